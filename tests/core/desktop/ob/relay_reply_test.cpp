// The relay client's pure steps: request body, URL, reply forms, approval state.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "desktop/ob/ob.hpp"

using nlohmann::json;

// An object without a caller gets the default one. An object that names its own caller is sent as
// it is, and null or an array passes through untouched, having no place for a member.
TEST(RelayRequest, CallerAddedOnlyToObjectsWithoutOne) {
  const json caller = {{"aiThread", "ferrolink"}, {"source", "bridge"}};
  EXPECT_EQ(ob::request_body("status", json::object()), json({{"args", {{"caller", caller}}}, {"command", "status"}}));
  const json own = {{"caller", "me"}, {"x", 1}};
  EXPECT_EQ(ob::request_body("op", own)["args"], own);
  EXPECT_EQ(ob::request_body("op", nullptr)["args"], nullptr);
  EXPECT_EQ(ob::request_body("op", json::array({1}))["args"], json::array({1}));
}

// The variable belongs to the whole process, so the test clears it before and after. relay_url
// must read it anew on each call: a value kept from the first call would fail the later checks.
TEST(RelayRequest, UrlFromEnvironmentWithoutTrailingSlashes) {
  ::unsetenv("OVIX_DIRECT_API_URL");
  EXPECT_EQ(ob::relay_url(), "http://127.0.0.1:24680/command");
  for (const char* base : {"http://127.0.0.1:9/", "http://127.0.0.1:9//", "http://127.0.0.1:9"}) {
    ::setenv("OVIX_DIRECT_API_URL", base, 1);
    EXPECT_EQ(ob::relay_url(), "http://127.0.0.1:9/command") << base;
  }
  ::setenv("OVIX_DIRECT_API_URL", "http://127.0.0.1:9/\xff", 1);
  // The byte 0xff cannot occur in UTF-8. The whole value is then ignored in favour of the default
  // address, not repaired or cut short.
  EXPECT_EQ(ob::relay_url(), "http://127.0.0.1:24680/command");
  ::unsetenv("OVIX_DIRECT_API_URL");
}

TEST(RelayRequest, TokenGoesOnlyToLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:24680/command", true}, {"http://127.8.9.1/command", true},
      {"http://localhost:9/command", true},     {"http://[::1]:9/command", true},
      {"http://relay.example.com/command", false}, {"http://10.0.0.5:24680/command", false},
      {"http://127.0.0.1.example.com/command", false}, {"not a url", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(ob::is_loopback_url(url), loopback) << url;
}

TEST(RelayReply, HttpFailureKeepsTheFirst200Characters) {
  const std::string body(1000, 'x');
  const json reply = ob::reply_from_answer(500, body);
  EXPECT_EQ(reply, json({{"success", false},
                         {"errorCode", "ob_callback_failed"},
                         {"error", "ob HTTP 500: " + std::string(200, 'x')}}));
  // Characters, not bytes; a body that is not text counts as empty.
  EXPECT_EQ(ob::reply_from_answer(404, std::string(250, 'e') + "\xc3\xa9")["error"], "ob HTTP 404: " + std::string(200, 'e'));
  // 199 letters and one two-byte character make 200 characters in 201 bytes. The accented letter
  // must survive whole and "zz" must go; a cut at 200 bytes would split the letter and leave
  // invalid UTF-8.
  EXPECT_EQ(ob::reply_from_answer(502, std::string(199, 'a') + "\xc3\xa9zz")["error"],
            "ob HTTP 502: " + std::string(199, 'a') + "\xc3\xa9");
  EXPECT_EQ(ob::reply_from_answer(400, "\xff\xfe")["error"], "ob HTTP 400: ");
}

// The HTTP status was fine, so no errorCode is set, unlike the failure above. Only the start of
// the message is compared, since the rest is the detail of the parse error.
TEST(RelayReply, BodyThatIsNotJson) {
  const json reply = ob::reply_from_answer(200, "<html>");
  EXPECT_EQ(reply["success"], false);
  EXPECT_FALSE(reply.contains("errorCode"));
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("ob reply not JSON: Failed to read JSON: ")) << reply;
}

// Output that is text holding a JSON object replaces the reply. From the outer reply only success,
// status, error and errorCode are carried over, and only where the inner object lacks them:
// "extra" is lost, and the inner error wins over "outer". Output that is plain text, a JSON array
// in text or already an object leaves the reply as it came.
TEST(RelayReply, OutputUnwrappingAndEverythingElseUnchanged) {
  const std::pair<const char*, json> cases[] = {
      {R"({"success":true,"output":"{\"hwnd\":5}"})", {{"hwnd", 5}, {"success", true}}},
      {R"({"success":true,"output":"{\"success\":false}"})", {{"success", false}}},
      {R"({"success":false,"status":"error","error":"E","errorCode":"C","extra":1,"output":"{\"a\":1}"})",
       {{"a", 1}, {"error", "E"}, {"errorCode", "C"}, {"status", "error"}, {"success", false}}},
      {R"({"success":true,"output":"{\"error\":\"inner\"}","error":"outer"})", {{"error", "inner"}, {"success", true}}},
      {R"({"success":true,"output":"not json"})", {{"output", "not json"}, {"success", true}}},
      {R"({"success":true,"output":"[1,2]"})", {{"output", "[1,2]"}, {"success", true}}},
      {R"({"success":true,"output":{"hwnd":5}})", {{"output", {{"hwnd", 5}}}, {"success", true}}},
      {R"({"windows":[]})", {{"windows", json::array()}}},
      {R"([1,2])", json::array({1, 2})},
      {R"("text")", "text"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(ob::reply_from_answer(200, body), expected) << body;
}

// Either autoApproved true or willPrompt false is enough, so the third case passes on willPrompt
// alone. Both must be real booleans: the text "true" and the number 0 do not count. Missing
// members, members outside "shell", an error reply or an array all mean not approved.
TEST(ShellPermission, ApprovedOnlyByTheTwoMembers) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"permissions":{"shell":{"autoApproved":true}}})", true},
      {R"({"permissions":{"shell":{"willPrompt":false}}})", true},
      {R"({"permissions":{"shell":{"autoApproved":false,"willPrompt":false}}})", true},
      {R"({"permissions":{"shell":{"autoApproved":false,"willPrompt":true}}})", false},
      {R"({"permissions":{"shell":{}}})", false},
      {R"({"permissions":{"shell":{"autoApproved":"true","willPrompt":0}}})", false},
      {R"({"permissions":{"autoApproved":true}})", false},
      {R"({"success":false,"errorCode":"ob_unreachable"})", false},
      {R"([])", false},
  };
  for (const auto& [reply, approved] : cases) EXPECT_EQ(ob::shell_permission_state(json::parse(reply)), approved) << reply;
}
