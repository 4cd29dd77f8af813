// The relay client against the stand-in relay: what it sends and how it reads
// each kind of answer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <future>

#include "base/clocks/deadline.hpp"
#include "support/eventually.hpp"
#include "support/live_standin.hpp"
#include "desktop/ob/ob.hpp"
#include "base/trace/trace.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

TEST(RelayClient, SendsOperationArgsAndHeaders) {
  LiveStandin s(json::object());
  ::setenv("OVIX_DIRECT_API_URL", (s->base_url() + "//").c_str(), 1);
  // The address was set with two trailing slashes, and the operation must still reach the relay.
  const json reply = ob::call_relay("desktop_get_foreground", json::object(), 10);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["status"], "ok");
  EXPECT_TRUE(reply["hwnd"].is_number_integer()) << reply;  // unwrapped from `output`

  const auto calls = s->relay_calls("desktop_get_foreground");
  ASSERT_EQ(calls.size(), 1u);
  // The arguments were an empty object; the client adds the caller entry itself.
  EXPECT_EQ(calls[0].args, json({{"caller", {{"aiThread", "ferrolink"}, {"source", "bridge"}}}}));
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_EQ(calls[0].header("X-Ovix-Caller-Thread"), "ferrolink");
  EXPECT_EQ(calls[0].header("X-Ovix-Caller-Delegate"), "zeziru");
  EXPECT_EQ(calls[0].header("X-Ovix-Bridge-Token"), std::nullopt);

  (void)ob::call_relay("desktop_list_windows", {{"caller", "someone"}}, 10);
  (void)ob::call_relay("desktop_list_windows", nullptr, 10);
  const auto listed = s->relay_calls("desktop_list_windows");
  ASSERT_EQ(listed.size(), 2u);
  // A caller entry the arguments already hold is left as it is.
  EXPECT_EQ(listed[0].args, json({{"caller", "someone"}}));
  // Null arguments go out as null, since there is no object to add a caller to.
  EXPECT_EQ(listed[1].args, nullptr);
}

TEST(RelayClient, TokenOnlyWhenSet) {
  // The second argument is the token this relay demands; the client has none yet, so its first
  // call is refused.
  LiveStandin s(json::object(), "s3cret");
  const json refused = ob::call_relay("status", json::object(), 10);
  EXPECT_EQ(refused["errorCode"], "ob_callback_failed");
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("ob HTTP 401: ")) << refused;
  // A refused call is recorded too, so index 0 is the call without the token and index 1 the one
  // with it.
  EXPECT_EQ(s->relay_calls("status").at(0).header("X-Ovix-Bridge-Token"), std::nullopt);

  ::setenv("OVIX_BRIDGE_TOKEN", "s3cret", 1);
  const json answered = ob::call_relay("status", json::object(), 10);
  EXPECT_EQ(answered["success"], true) << answered;
  EXPECT_EQ(s->relay_calls("status").at(1).header("X-Ovix-Bridge-Token"), "s3cret");
}

TEST(RelayClient, TokenWithheldFromAnAddressThatIsNotLoopback) {
  LiveStandin s(json::object());
  // The trace goes to the test's own folder so that it can be read back below.
  trace::set_log_folder(s.dir.path());
  ::setenv("OVIX_BRIDGE_TOKEN", "s3cret", 1);
  // Linux delivers 0.0.0.0 to this machine, yet the text names no loopback
  // address, so the token must stay at home.
  ::setenv("OVIX_DIRECT_API_URL", fmt::format("http://0.0.0.0:{}", s->port()).c_str(), 1);
  // Only the token is held back: the call itself is still made, and this relay asks for no token.
  EXPECT_EQ(ob::call_relay("status", json::object(), 10)["success"], true);
  (void)ob::call_relay("status", json::object(), 10);
  const auto calls = s->relay_calls("status");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("X-Ovix-Bridge-Token"), std::nullopt);
  EXPECT_EQ(calls[1].header("X-Ovix-Bridge-Token"), std::nullopt);
  const std::string trace_text = TempDir::read(trace::trace_log_path());
  const auto first = trace_text.find("relay token withheld");
  ASSERT_NE(first, std::string::npos) << trace_text;
  // Two calls were made to the same address, so a search starting just past the first line must
  // find no second one.
  EXPECT_EQ(trace_text.find("relay token withheld", first + 1), std::string::npos) << "one line per address";
  // The trace may say that a token was withheld but must not show its value.
  EXPECT_EQ(trace_text.find("s3cret"), std::string::npos);
}

TEST(RelayClient, UnreachableRelay) {
  std::string closed;
  {
    LiveStandin s(json::object());
    closed = s->base_url();
  }
  ::setenv("OVIX_DIRECT_API_URL", closed.c_str(), 1);
  const json reply = ob::call_relay("status", json::object(), 10);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "ob_unreachable");
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("ob unreachable: ")) << reply;
  ::unsetenv("OVIX_DIRECT_API_URL");
}

TEST(RelayClient, ScriptedAnswersOfEveryForm) {
  LiveStandin s(json::object());
  s->script("desktop_ui_text", {500, std::string(1000, 'z')});
  s->script("desktop_ui_text", {200, "not json at all"});
  s->script("desktop_ui_text", {200, R"({"success":true,"output":"{\"hwnd\":5}"})"});
  // The inner text lacks its closing brace, while the outer reply is valid JSON.
  s->script("desktop_ui_text", {200, R"({"success":true,"output":"{\"hwnd\":5"})"});
  // The 1000-character body is cut to its first 200 characters in the error text.
  EXPECT_EQ(ob::call_relay("desktop_ui_text", json::object(), 10)["error"], "ob HTTP 500: " + std::string(200, 'z'));
  EXPECT_TRUE(ob::call_relay("desktop_ui_text", json::object(), 10)["error"].get<std::string>().starts_with(
      "ob reply not JSON: Failed to read JSON: "));
  // The object held as text in output is unpacked into the reply, and output itself disappears.
  EXPECT_EQ(ob::call_relay("desktop_ui_text", json::object(), 10), json({{"hwnd", 5}, {"success", true}}));
  // An output that does not parse is no error: it stays in the reply as plain text beside success.
  EXPECT_EQ(ob::call_relay("desktop_ui_text", json::object(), 10),
            json({{"output", "{\"hwnd\":5"}, {"success", true}}));
  // The scripts are used up: the stand-in relay answers as itself again.
  EXPECT_EQ(ob::call_relay("desktop_ui_text", json::object(), 10)["errorCode"], "window_not_found");
}

TEST(RelayClient, TimeOutCoversTheWholeExchange) {
  LiveStandin s(json::object());
  // The two hangs stop at different points: this one before anything is sent, the next one partway
  // through the body.
  s->script("status", {200, "{}", standin::Scripted::Hang::before_reply});
  s->script("desktop_list_windows", {200, R"({"success":true,"windows":[1,2,3,4,5,6,7,8]})", standin::Scripted::Hang::mid_body});
  const json silent = ob::call_relay_within("status", json::object(), 150ms);
  // No answer at all within the 150 ms counts as an unreachable relay.
  EXPECT_EQ(silent["errorCode"], "ob_unreachable") << silent;
  const json half = ob::call_relay_within("desktop_list_windows", json::object(), 150ms);
  EXPECT_EQ(half["success"], false);
  // Here the relay did begin to answer, so the failure is reported as an unreadable reply, without
  // the unreachable code.
  EXPECT_FALSE(half.contains("errorCode")) << half;
  EXPECT_TRUE(half["error"].get<std::string>().starts_with("ob reply not JSON: ")) << half;
  // The error must give another reason than the parser's, which would hide that the body was cut
  // short.
  EXPECT_EQ(half["error"].get<std::string>().find("Failed to read JSON"), std::string::npos) << half;
  s->release_hangs();
}

// The call's own time-out ends a relay exchange sooner than the operation's,
// and once it has passed no operation is sent.
TEST(RelayClient, TheCallsOwnTimeOutEndsTheExchange) {
  LiveStandin s(json::object());
  s->script("status", {200, "{}", standin::Scripted::Hang::before_reply});
  {
    // These 200 ms run out long before the operation's own limit of 30. The code is then timeout
    // instead of ob_unreachable, so a caller can tell its own limit from a relay that is down.
    const clocks::CallDeadline call(200ms);
    const json cut = ob::call_relay("status", json::object(), 30);
    EXPECT_EQ(cut["errorCode"], "timeout") << cut;
    EXPECT_EQ(cut["operation"], "status");
    EXPECT_EQ(cut["error"], "the call's own timeout passed before the relay answered status");
    // Emptying the record means that whatever it holds afterwards was sent by the next call.
    s->clear_received();
    EXPECT_EQ(ob::call_relay("desktop_get_foreground", json::object(), 10)["errorCode"], "timeout");
    EXPECT_TRUE(s->received().empty()) << "nothing is sent past the call's own time-out";
  }
  s->release_hangs();
  // The call's time-out ended with its block, so operations are sent again.
  EXPECT_EQ(ob::call_relay("desktop_get_foreground", json::object(), 10)["success"], true);
}

// Within a connection scope a thread's calls share one open connection,
// closed when the scope ends; without one each call has its own. Calls made
// at once do not wait on each other: one of them has the kept connection.
TEST(RelayClient, CallsOfAConnectionScopeShareOneConnection) {
  LiveStandin s(json::object());
  const auto port_of_call = [&](std::size_t n) { return s->relay_calls("status").at(n).header("REMOTE_PORT"); };
  {
    const ob::ConnectionScope scope;
    EXPECT_EQ(ob::call_relay("status", json::object(), 10)["success"], true);
    {
      const ob::ConnectionScope inner;
      EXPECT_EQ(ob::call_relay("status", json::object(), 10)["success"], true);
    }
    EXPECT_EQ(ob::call_relay("status", json::object(), 10)["success"], true);
    ASSERT_TRUE(port_of_call(0));
    EXPECT_EQ(port_of_call(0), port_of_call(1));
    EXPECT_EQ(port_of_call(0), port_of_call(2)) << "an inner scope's end leaves the connection open";

    // The held answer keeps the other thread's exchange open while this thread makes its own call.
    s->script("desktop_list_windows", {200, R"({"success":true,"windows":[]})", standin::Scripted::Hang::before_reply});
    auto held = std::async(std::launch::async, [] {
      // A connection is kept per thread, so the other thread opens a scope of its own.
      const ob::ConnectionScope own;
      return ob::call_relay("desktop_list_windows", json::object(), 10);
    });
    // Waits until the relay has the held request; otherwise the status call below might run before
    // the two overlap.
    ASSERT_TRUE(eventually([&] { return s->relay_calls("desktop_list_windows").size() == 1; }));
    // The held answer is released only after this call, so a client that made calls queue up would
    // stall here.
    EXPECT_EQ(ob::call_relay("status", json::object(), 10)["success"], true);
    s->release_hangs();
    EXPECT_EQ(held.get(), json({{"success", true}, {"windows", json::array()}}));
    // Index 3 is the status call made while the other exchange was held.
    EXPECT_NE(s->relay_calls("desktop_list_windows").at(0).header("REMOTE_PORT"), port_of_call(3));

    // The relay ends a kept connection after some requests: the next call opens another.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ob::call_relay("status", json::object(), 10)["success"], true) << i;

    // An exchange cut by its time-out leaves no connection to reuse: the next call opens one.
    s->script("desktop_ui_text", {200, "{}", standin::Scripted::Hang::before_reply});
    EXPECT_EQ(ob::call_relay_within("desktop_ui_text", json::object(), 150ms)["errorCode"], "ob_unreachable");
    EXPECT_EQ(ob::call_relay("desktop_get_foreground", json::object(), 10)["success"], true);
    s->release_hangs();
  }
  EXPECT_EQ(ob::call_relay("status", json::object(), 10)["success"], true);
  EXPECT_EQ(ob::call_relay("status", json::object(), 10)["success"], true);
  // Three calls around the inner scope, one during the held exchange, six in the loop and two
  // outside make 12, so indexes 10 and 11 are the two outside and 9 is the loop's last.
  ASSERT_EQ(s->relay_calls("status").size(), 12u);
  EXPECT_NE(port_of_call(10), port_of_call(11)) << "outside a scope each call has its own";
  EXPECT_NE(port_of_call(10), port_of_call(9)) << "the scope's end closed its connection";
}

TEST(ShellApproval, AlreadyApprovedAsksOnce) {
  LiveStandin s(json{{"approval", {{"approved", true}}}});
  // An empty result means approval stands; a refusal comes back as the JSON reply for the caller.
  EXPECT_EQ(ob::request_shell_approval("answer Zeziru's export dialogs"), std::nullopt);
  EXPECT_EQ(s->relay_calls("status").size(), 1u);
  EXPECT_TRUE(s->relay_calls("request_shell_approval").empty());
}

TEST(ShellApproval, PersonApproves) {
  LiveStandin s(json{{"approval", {{"approved", false}, {"answer", "approve"}}}});
  EXPECT_EQ(ob::request_shell_approval("answer Zeziru's export dialogs"), std::nullopt);
  const auto asked = s->relay_calls("request_shell_approval");
  ASSERT_EQ(asked.size(), 1u);
  json args = asked[0].args;
  // The client adds the caller entry to object arguments, and it is not part of what is compared
  // here.
  args.erase("caller");
  EXPECT_EQ(args, json({{"reason", "answer Zeziru's export dialogs"}, {"timeoutSec", 90}, {"wait", true}}));
  // A yes to the prompt settles it, so status is not asked a second time.
  EXPECT_EQ(s->relay_calls("status").size(), 1u);
}

TEST(ShellApproval, RefusedAfterTheSecondLook) {
  LiveStandin s(json{{"approval", {{"approved", false}, {"answer", "deny"}}}});
  const auto refused = ob::request_shell_approval("answer Zeziru's Import Wizard");
  ASSERT_TRUE(refused);
  // The reason is set into both sentences, after "needs approval first:" and after "needs your OK
  // to", so it has to be worded as an action, such as "answer Zeziru's Import Wizard".
  EXPECT_EQ(*refused,
            json({{"success", false},
                  {"errorCode", "needs_approval"},
                  {"error", "Ovix Bridge needs approval first: answer Zeziru's Import Wizard. Nothing was opened."},
                  {"tellUser", "Ovix Bridge needs your OK to answer Zeziru's Import Wizard: click Approve (1 hr, 24 hr or "
                               "Auto) in the Ovix Bridge window, on its notification, or in Corvane."},
                  {"_hint", "The approval prompt has been raised. Once a person approves, call this again."}}));
  // One look comes before the prompt and one after its refusal; the prompt itself is raised once.
  EXPECT_EQ(s->relay_calls("status").size(), 2u);
  EXPECT_EQ(s->relay_calls("request_shell_approval").size(), 1u);
}

TEST(ShellApproval, ApprovedMeanwhileCountsAtTheSecondLook) {
  LiveStandin s(json{{"approval", {{"approved", false}, {"answer", "deny"}}}});
  // The person approved in the relay's own window while the prompt stood.
  s->script("request_shell_approval", {200, R"({"success":true,"output":"{\"granted\":false}"})"});
  // The two status answers are used in order: the first look finds that a prompt is needed, and
  // the second, after the prompt came back not granted, finds that it no longer is.
  s->script("status", {200, R"({"success":true,"output":"{\"permissions\":{\"shell\":{\"willPrompt\":true}}}"})"});
  s->script("status", {200, R"({"success":true,"output":"{\"permissions\":{\"shell\":{\"willPrompt\":false}}}"})"});
  // The second look outweighs the prompt's granted:false, so the result is approval.
  EXPECT_EQ(ob::request_shell_approval("drive the dialogs"), std::nullopt);
}
