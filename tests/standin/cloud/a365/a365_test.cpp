// The Zeziru 365 client against the stand-in of the cloud services, in
// process: every outcome of the sign-in thread, the workspace verbs, the
// upload's body, and the refresh and logout of the grant.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "cloud/a365/a365.hpp"
#include "cloud/a365/internal.hpp"
#include "cloud/cloud.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;
using standin::cloud::Replacement;

namespace {

// Runs the a365 verbs against an in-process cloud that the environment variables point the client
// at. A sign-in goes from a365_oauth_begin, which returns a URL, through the consent request to a
// background flow that polls the relay, exchanges the code at the authority and writes the store;
// the later verbs work from that store. The flow record outlives a fixture, while the cloud and
// the temp folder are new for each test, so set-up and tear-down both reset the record. Tests
// steer the cloud by settings or replaced answers, then check the reply, the store and the
// requests received.
class A365Cloud : public ::testing::Test {
 protected:
  void SetUp() override {
    a365::reset_oauth_flow_for_tests();
    // A short hold on the relay's answer keeps empty polls quick, so tests that count polls or
    // wait for a cancel settle soon.
    cloud.control({{"action", "settings"}, {"awaitHoldMs", 50}});
  }
  void TearDown() override {
    // A flow still waiting ends before the next test starts one.
    if (a365::oauth_flow_status()["status"] == "waiting") {
      a365::oauth_cancel();
      // A cancel only asks the flow to end. Without this wait its thread could still be polling
      // while the fixture's cloud and environment are taken down.
      EXPECT_TRUE(eventually([] { return a365::oauth_flow_status()["status"] != "waiting"; }));
    }
    // An empty function brings back the normal thread starter, in case a test left its own in
    // place.
    a365::set_thread_starter_for_tests({});
    a365::reset_oauth_flow_for_tests();
  }

  json verb(const std::string& name, const json& args = json::object()) { return verbs::dispatch_verb(name, args); }

  // The user opens the authorize URL and consents.
  void consent(const std::string& url) {
    // The origin is checked and then cut off the URL, so the client sends just the path and query.
    // A failed ASSERT leaves only this helper, not the calling test.
    const std::string origin = cloud.authority_origin();
    ASSERT_TRUE(url.starts_with(origin)) << url;
    httplib::Client client(origin);
    const auto r = client.Get(url.substr(origin.size()));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }

  json settled_flow() {
    // This relies on the status staying "waiting" until the flow has ended; a status in between
    // would let the wait return early.
    EXPECT_TRUE(eventually([] { return a365::oauth_flow_status()["status"] != "waiting"; }));
    return verb("a365_oauth_status");
  }

  // The workspace must already be configured, because the default arguments name only the client.
  json sign_in(const json& args = {{"clientId", "client-1"}}) {
    const json begun = verb("a365_oauth_begin", args);
    EXPECT_EQ(begun["success"], true) << begun;
    consent(begun.value("authorizeUrl", ""));
    return settled_flow();
  }

  std::vector<standin::cloud::Request> calls(std::string_view service, std::string_view path) {
    std::vector<standin::cloud::Request> out;
    // Service and path must match exactly, and the matches keep the order of the cloud's record,
    // so tests can index them as first and second request.
    for (auto& r : cloud.received()) {
      if (r.service == service && r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  // Members are built in the order declared, so the cloud and the temp folder must stand before
  // the ScopedEnv members whose initialisers use them.
  standin::cloud::Cloud cloud;
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").c_str()};
  ScopedEnv profile{"USERPROFILE", (dir.path() / "profile").c_str()};
  ScopedEnv authority{"FERROLINK_A365_AUTHORITY", cloud.authority_origin().c_str()};
  ScopedEnv relay{"FERROLINK_A365_RELAY", cloud.relay_origin().c_str()};
  ScopedEnv plain{"FERROLINK_A365_STANDIN", "1"};
};

std::string file_of(const std::filesystem::path& p) { return TempDir::read(p); }

}  // namespace

TEST_F(A365Cloud, SignInThrough408sEndsAuthorizedWithTheStoreWritten) {
  ASSERT_EQ(verb("a365_configure", {{"workspace", cloud.workspace_host()}})["success"], true);
  cloud.replace("relay", "/await", Replacement{.status = 408, .body = "{}", .times = 2});
  // The blanks around the id must be trimmed before use: the URL, the claims and the store are all
  // expected to hold plain "abc".
  const json begun = verb("a365_oauth_begin", {{"clientId", "  abc \t"}});
  ASSERT_EQ(begun["success"], true) << begun;
  EXPECT_EQ(begun["status"], "waiting");
  EXPECT_EQ(begun["workspace"], cloud.workspace_host());

  // The authorize URL: its pairs in order, each byte form-encoded.
  const std::string url = begun["authorizeUrl"];
  const std::string query = url.substr(url.find('?') + 1);
  std::vector<std::string> names;
  // Takes the name before each '='. For "a=1&b=2" the first '&' is at 3, giving "a" and moving to
  // 4; the second search finds none, so the size 7 stands in, giving "b", and 8 ends the loop.
  for (std::size_t at = 0; at < query.size();) {
    const auto amp = std::min(query.find('&', at), query.size());
    names.push_back(query.substr(at, query.find('=', at) - at));
    at = amp + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "response_type", "scope", "redirect_uri", "code_challenge",
                                             "code_challenge_method", "state", "selectWorkspace"}));
  EXPECT_NE(url.find("client_id=abc&response_type=code&scope=openid+profile+offline_access&redirect_uri=http%3A%2F%2F"),
            std::string::npos)
      << url;
  EXPECT_NE(url.find("&selectWorkspace=strict"), std::string::npos);
  EXPECT_EQ(verb("a365_oauth_status")["status"], "waiting");
  // This must come before the consent, while the first flow still waits, or the second begin would
  // be allowed.
  EXPECT_EQ(verb("a365_oauth_begin", {{"clientId", "abc"}})["errorCode"], "a365_oauth_in_progress");

  consent(url);
  const json status = settled_flow();
  EXPECT_EQ(status["status"], "authorized") << status;
  EXPECT_EQ(status["success"], true);
  EXPECT_EQ(status["claims"]["client_id"], "abc");
  EXPECT_EQ(status["claims"]["workspaceId"], "ws-standin-0001");
  // Two 408s and the poll that brings the code make three; more are allowed, since polls may also
  // come back empty before the consent.
  EXPECT_GE(calls("relay", "/await").size(), 3u);

  const json store = a365::load_store();
  EXPECT_EQ(store["clientId"], "abc");
  EXPECT_EQ(store["workspace"], cloud.workspace_host());
  EXPECT_EQ(store["token"], store["accessToken"]);
  EXPECT_TRUE(store["refreshToken"].is_string());
  EXPECT_EQ(store["tokenEndpoint"], cloud.authority_origin() + "/connect/token");
  EXPECT_TRUE(store["expiresAt"].is_number_integer());
  // The exchange's form, in order.
  const auto exchange = calls("authority", "/connect/token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_TRUE(exchange[0].body.starts_with("grant_type=authorization_code&code=code-")) << exchange[0].body;
  EXPECT_NE(exchange[0].body.find("&code_verifier="), std::string::npos);
  EXPECT_TRUE(exchange[0].body.ends_with("&client_id=abc")) << exchange[0].body;
  EXPECT_EQ(exchange[0].header("Content-Type"), "application/x-www-form-urlencoded");

  // Status proves the token; the wait relay never saw it.
  const json live = verb("a365_status");
  EXPECT_EQ(live["tokenLive"], true) << live;
  EXPECT_EQ(live["probe"]["desProjects"]["totalCount"], 2);
  for (const auto& r : calls("relay", "/await")) {
    EXPECT_EQ(r.body.find(store["token"].get<std::string>()), std::string::npos);
    EXPECT_FALSE(r.header("Authorization"));
  }
}

TEST_F(A365Cloud, EveryFailedOutcomeOfTheThreadEndsInItsErrorRecordAndStoresNothing) {
  struct Case {
    const char* name;
    // A replaced relay answer ends the flow by itself, so these cases need no consent.
    std::optional<Replacement> await;
    std::optional<Replacement> token;
    // Cases that fail at the token exchange need a real consent first, because the flow gets there
    // only with a code and a matching state.
    bool consents;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"gone", Replacement{.status = 410}, {}, false, "a365_actionwait_gone", "ActionWait token was consumed or superseded."},
      {"relay 502", Replacement{.status = 502, .body = "<html>bad</html>", .content_type = "text/html"}, {}, false,
       "a365_actionwait_http", "ActionWait returned HTTP 502."},
      {"no code", Replacement{.body = R"({"data":{"state":"x"}})"}, {}, false, "a365_actionwait_shape",
       "ActionWait response omitted code or state."},
      {"other state", Replacement{.body = R"({"data":{"code":"c1","state":"not-the-flows"}})"}, {}, false,
       "a365_state_mismatch", "OAuth state mismatch; authorization was rejected."},
      {"invalid_grant", {}, Replacement{.status = 400, .body = R"({"error":"invalid_grant"})"}, true,
       "a365_token_exchange_failed", "Token exchange failed (invalid_grant)."},
      {"token 502", {}, Replacement{.status = 502, .body = "<html>down</html>", .content_type = "text/html"}, true,
       "a365_token_exchange_failed", "Token exchange failed (502)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the error record of the case before, so each case starts from an idle flow.
    a365::reset_oauth_flow_for_tests();
    // The replacements go in before the begin, as the flow may poll as soon as it starts.
    if (c.await) cloud.replace("relay", "/await", *c.await);
    if (c.token) cloud.replace("authority", "/connect/token", *c.token);
    // The workspace is passed as an argument rather than configured, because a365_configure would
    // write the store file whose absence is checked below.
    const json begun = verb("a365_oauth_begin", {{"clientId", "c"}, {"workspace", "w.example"}});
    ASSERT_EQ(begun["success"], true) << begun;
    if (c.consents) consent(begun["authorizeUrl"]);
    const json status = settled_flow();
    // The whole record is compared, so a stray member, such as the upstream HTML, would fail. The
    // brackets hold the answer's error name when its JSON has one, otherwise the HTTP status.
    EXPECT_EQ(status, (json{{"success", false}, {"status", "error"}, {"errorCode", c.code}, {"error", c.text}}));
    EXPECT_FALSE(std::filesystem::exists(a365::store_path()));
  }
}

TEST_F(A365Cloud, BeginChecksComeInOrderAndLeaveEverythingAlone) {
  // Workspace and client id are both absent here, and the workspace is the one reported, which
  // fixes the order of the checks.
  EXPECT_EQ(verb("a365_oauth_begin")["errorCode"], "a365_workspace_required");
  ASSERT_TRUE(a365::save_store({{"clientId", "stored"}, {"workspace", "w.example"}}));
  // A client id of the wrong type is refused even though the store holds a usable one; the stored
  // value does not stand in for it.
  EXPECT_EQ(verb("a365_oauth_begin", {{"clientId", 5}})["errorCode"], "a365_client_id_required");
  // The value is compared with its case: "strict" is the accepted spelling, and a capital letter
  // is enough to be refused.
  EXPECT_EQ(verb("a365_oauth_begin", {{"selectWorkspace", "Strict"}})["errorCode"], "a365_bad_workspace_selection");
  EXPECT_EQ(verb("a365_oauth_status"), (json{{"status", "idle"}, {"success", true}}));
  EXPECT_EQ(verb("a365_oauth_cancel"), (json{{"success", true}, {"alreadyStopped", true}, {"status", "idle"}}));

  // "none" leaves the parameter out of the URL altogether, and the client id now comes from the
  // store because no argument names one.
  const json none = verb("a365_oauth_begin", {{"selectWorkspace", "none"}, {"timeout", 0}});
  ASSERT_EQ(none["success"], true);
  EXPECT_EQ(none["authorizeUrl"].get<std::string>().find("selectWorkspace"), std::string::npos);
  EXPECT_NE(none["authorizeUrl"].get<std::string>().find("client_id=stored&"), std::string::npos);
  // A time-out of 0 ends the flow before any poll.
  EXPECT_EQ(settled_flow()["errorCode"], "a365_oauth_timeout");
  EXPECT_TRUE(calls("relay", "/await").empty());
  // Cancelling a flow that has already ended reports its final status and does not turn the error
  // into a cancel.
  EXPECT_EQ(verb("a365_oauth_cancel")["status"], "error");

  // Begins with a non-integer time-out wait the default 300 s.
  for (const json& timeout : {json(12.5), json("30")}) {
    ASSERT_EQ(verb("a365_oauth_begin", {{"timeout", timeout}})["success"], true);
    EXPECT_EQ(a365::oauth_flow_status()["expiresInSec"], 300);
    // The verb answers "cancelling" at once, and "cancelled" appears only when the flow has ended.
    // The next round's begin depends on that end, since a waiting flow blocks it.
    EXPECT_EQ(verb("a365_oauth_cancel")["status"], "cancelling");
    EXPECT_EQ(settled_flow(), (json{{"status", "cancelled"}, {"success", true}}));
  }
}

TEST_F(A365Cloud, AHugeTimeOutWaitsAndEndsByCancel) {
  // Read as a signed 64-bit number, UINT64_MAX is -1, and a deadline built from that would already
  // be past. The value has to be clamped or handled so that the flow keeps waiting.
  ASSERT_EQ(verb("a365_oauth_begin", {{"clientId", "c"}, {"workspace", "w"}, {"timeout", UINT64_MAX}})["success"], true);
  // Several empty polls pass without the flow timing out.
  EXPECT_TRUE(eventually([&] { return calls("relay", "/await").size() >= 3; }));
  EXPECT_EQ(a365::oauth_flow_status()["status"], "waiting");
  verb("a365_oauth_cancel");
  EXPECT_EQ(settled_flow()["status"], "cancelled");
}

TEST_F(A365Cloud, TwoBeginsAtOnceStartOneFlow) {
  // With client and workspace stored, every begin passes the argument checks, so only the rule of
  // one flow at a time can refuse it.
  ASSERT_TRUE(a365::save_store({{"clientId", "c"}, {"workspace", "w"}}));
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  // Eight threads race through the check for a running flow. Checking and claiming the flow must
  // be one step, or two could both find it idle. Tear-down cancels the winner.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (verb("a365_oauth_begin")["success"] == true) ++started;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
}

TEST_F(A365Cloud, AThreadThatCannotStartLeavesAnErrorRecord) {
  // This starter returns an error and never runs the function it is given, as when the system has
  // no thread to spare.
  a365::set_thread_starter_for_tests(
      [](std::function<void()>) -> std::expected<void, std::string> { return std::unexpected("no threads left"); });
  const json begun = verb("a365_oauth_begin", {{"clientId", "c"}, {"workspace", "w"}});
  EXPECT_EQ(begun["success"], false);
  EXPECT_EQ(begun["errorCode"], "a365_thread_failed");
  // The record must not stay "waiting", or later begins would be refused as in progress; the begin
  // below shows that a new flow can start.
  EXPECT_EQ(a365::oauth_flow_status()["status"], "error");
  a365::set_thread_starter_for_tests({});
  EXPECT_EQ(verb("a365_oauth_begin", {{"clientId", "c"}, {"workspace", "w"}, {"timeout", 0}})["success"], true);
}

TEST_F(A365Cloud, QueryStatusAndLibraryViews) {
  // Sets the bearer token the workspace accepts; another one gets HTTP 401, as the end of this
  // test shows.
  cloud.control({{"action", "settings"}, {"developerToken", "dev-token-7"}});
  ASSERT_EQ(verb("a365_configure", {{"workspace", "https://" + cloud.workspace_host() + "/"}, {"token", "dev-token-7"}})["success"],
            true);
  const json q = verb("a365_query", {{"query", "{ desProjects(first: 10) { nodes { name } } }"}});
  EXPECT_EQ(q["success"], true) << q;
  EXPECT_EQ(q["errors"], nullptr);
  ASSERT_EQ(verb("a365_query", {{"query", "{ desProjects { totalCount } }"}, {"variables", nullptr}})["success"], true);
  const auto sent = calls("workspace", "/svc/napi/gateway/graphql/");
  ASSERT_EQ(sent.size(), 2u);
  // Left-out variables are sent as an empty object, while an explicit null is passed on as null.
  EXPECT_EQ(json::parse(sent[0].body)["variables"], json::object());
  EXPECT_EQ(json::parse(sent[1].body)["variables"], nullptr);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer dev-token-7");

  // An errors member makes the query fail even when its list is empty, so success depends on the
  // member being there and not on its length. The data is still handed back.
  cloud.control({{"action", "settings"}, {"graphqlErrors", json::array()}});
  const json with_errors = verb("a365_query", {{"query", "{ desProjects { totalCount } }"}});
  EXPECT_EQ(with_errors["success"], false);
  EXPECT_EQ(with_errors["errors"], json::array());
  EXPECT_TRUE(with_errors["data"].is_object());
  cloud.control({{"action", "settings"}, {"graphqlErrors", nullptr}});

  // A replacement serves one request unless told otherwise, so the status check further on gets
  // the normal answer again. The body text is a marker that must not show up in the reply.
  cloud.replace("workspace", "/svc/napi/gateway/graphql/", Replacement{.status = 500, .body = "body-text-kept-out"});
  const json failed = verb("a365_query", {{"query", "{x}"}});
  EXPECT_EQ(failed["errorCode"], "a365_graphql_http");
  EXPECT_EQ(failed["error"], "GraphQL returned HTTP 500.");
  EXPECT_EQ(failed.dump().find("body-text-kept-out"), std::string::npos);

  const json status = verb("a365_status");
  EXPECT_EQ(status["tokenLive"], true);
  EXPECT_EQ(status["endpoint"], "https://https://" + cloud.workspace_host() + "//svc/napi/gateway/graphql/");
  EXPECT_FALSE(status.contains("_hint"));

  // A time-out that is not a number does not fail the call.
  const json overview = verb("a365_library_overview", {{"timeout", "x"}});
  EXPECT_EQ(overview["data"]["desLibrary"]["symbols"]["totalCount"], 7);
  const json schema = verb("a365_library_schema");
  ASSERT_EQ(schema["success"], true) << schema;
  EXPECT_EQ(schema["queries"].size(), 2u);  // desLibrary, DataSheetById
  ASSERT_EQ(schema["mutations"].size(), 2u);
  EXPECT_EQ(schema["mutations"][0]["args"][0]["type"]["ofType"]["name"], "CreateComponentInput");

  // Configuring the token alone keeps the stored workspace, so the next calls reach the same
  // service with a token it refuses.
  ASSERT_EQ(verb("a365_configure", {{"token", "wrong"}})["success"], true);
  const json refused = verb("a365_status");
  // The status verb succeeds even with a refused token and reports the refusal in tokenLive and
  // probe; the schema verb fails on the same answer.
  EXPECT_EQ(refused["success"], true);
  EXPECT_EQ(refused["tokenLive"], false);
  EXPECT_EQ(refused["probe"], "GraphQL returned HTTP 401.");
  EXPECT_EQ(verb("a365_library_schema")["errorCode"], "a365_graphql_http");
}

// Answers past the reader's bounds are refused whole, and the service goes on
// answering: data nested 100,000 deep, and a GraphQL answer of too many values.
TEST_F(A365Cloud, AQueryAnswerPastTheBoundsIsRefused) {
  cloud.control({{"action", "settings"}, {"developerToken", "dev"}});
  ASSERT_EQ(verb("a365_configure", {{"workspace", cloud.workspace_host()}, {"token", "dev"}})["success"], true);
  const std::string deep = R"({"data":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  std::string wide = R"({"data":[)";
  // Each round adds two values, so 4,100,000 rounds and the closing 0 make 8,200,001. The nesting
  // stays shallow, so only the number of values can trip a bound.
  for (int i = 0; i < 4'100'000; ++i) wide += "0,0,";
  wide += "0]}";
  for (const std::string* body : std::initializer_list<const std::string*>{&deep, &wide}) {
    cloud.replace("workspace", "/svc/napi/gateway/graphql/", Replacement{.body = *body});
    const json refused = verb("a365_query", {{"query", "{x}"}});
    // The printed reply is cut to 300 characters so that a failure does not flood the log.
    EXPECT_EQ(refused["errorCode"], "a365_bad_answer") << refused.dump().substr(0, 300);
    EXPECT_LT(refused.dump().size(), 2000u);
  }
  EXPECT_EQ(verb("a365_query", {{"query", "{ desProjects { totalCount } }"}})["success"], true);
}

TEST_F(A365Cloud, UploadSendsOneMultipartBodyAndReadsEveryIdForm) {
  cloud.control({{"action", "settings"}, {"developerToken", "dev"}});
  ASSERT_EQ(verb("a365_configure", {{"workspace", cloud.workspace_host()}, {"token", "dev"}})["success"], true);
  // The length is explicit because the text holds a NUL that would otherwise end it. The 14
  // written characters and the literal's closing NUL make 15, the number seen in the file id and
  // the part record. The line break and dashes imitate a boundary.
  const std::string content = std::string("lib\0bytes\r\n--x", 15);
  const auto file = dir.write("My \"Lib\".SchLib", content);
  const json up = verb("a365_files_upload", {{"filePath", file.string()}});
  EXPECT_EQ(up, (json{{"success", true},
                      {"fileId", "file-0001-15"},
                      {"expiresAfterHoursInactive", 24},
                      {"_hint", "Temporary opaque file ID. Pass it to the matching library mutation; do not parse or "
                                "persist it."}}));
  const auto sent = calls("workspace", "/svc/napi/files/File/Upload");
  ASSERT_EQ(sent.size(), 1u);
  const std::string type = sent[0].header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=----ovix-a365-")) << type;
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 36u);
  // Compares the boundary with its own lower-case copy, so any capital fails. The cast matters
  // because tolower is undefined for negative char values.
  EXPECT_EQ(boundary, [&] {
    std::string lower = boundary;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }());
  // The whole body: its framing around the file's bytes.
  const std::string head = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"My _Lib_.SchLib\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  // The 8 extra bytes are the line break and two dashes before the closing boundary, and the two
  // dashes and line break after it.
  EXPECT_EQ(sent[0].body_bytes, head.size() + content.size() + boundary.size() + 8);
  EXPECT_EQ(sent[0].body, "[part name=\"file\" filename=\"My _Lib_.SchLib\" type=\"application/octet-stream\" bytes=15]\n");

  // A null id means the upload must fail. Quotes and blanks around a plain id are stripped, an
  // object with content is kept as its raw text, and an empty body or empty object counts as no
  // id.
  const std::pair<Replacement, json> answers[] = {
      {Replacement{.body = " \"id-1\"\n", .content_type = "text/plain"}, "id-1"},
      {Replacement{.body = R"("id-2")"}, "id-2"},
      {Replacement{.body = R"({"id":"x"})"}, R"({"id":"x"})"},
      {Replacement{.body = ""}, nullptr},
      {Replacement{.body = "{}"}, nullptr},
      {Replacement{.status = 500}, nullptr},
  };
  for (const auto& [answer, id] : answers) {
    cloud.replace("workspace", "/svc/napi/files/File/Upload", answer);
    const json reply = verb("a365_files_upload", {{"filePath", file.string()}});
    if (id.is_null()) {
      EXPECT_EQ(reply["errorCode"], "a365_file_upload_failed") << answer.body;
      EXPECT_EQ(reply["error"], answer.status == 500 ? "Files Service returned HTTP 500." : "Files Service returned an empty id.");
    } else {
      EXPECT_EQ(reply["fileId"], id) << answer.body;
    }
  }
  cloud.control({{"action", "settings"}, {"fileIdForm", "text"}});
  EXPECT_EQ(verb("a365_files_upload", {{"filePath", file.string()}})["fileId"], "file-0002-15");
}

TEST_F(A365Cloud, RefreshKeepsOrRotatesAndLogoutRevokes) {
  ASSERT_EQ(verb("a365_configure", {{"workspace", cloud.workspace_host()}})["success"], true);
  ASSERT_EQ(sign_in()["status"], "authorized");
  const json first = a365::load_store();

  // The authority now sends neither a new refresh token nor a lifetime, so the old refresh token
  // must be kept.
  cloud.control({{"action", "settings"}, {"rotateRefresh", false}, {"expiresIn", nullptr}});
  const json kept = verb("a365_refresh");
  ASSERT_EQ(kept["success"], true) << kept;
  EXPECT_EQ(kept["workspace"], cloud.workspace_host());
  EXPECT_EQ(kept["claims"]["client_id"], "client-1");
  const json after_keep = a365::load_store();
  EXPECT_EQ(after_keep["refreshToken"], first["refreshToken"]);
  EXPECT_NE(after_keep["token"], first["token"]);
  // A missing lifetime counts as zero, so the expiry is about the present moment; five seconds
  // allow for a slow run.
  EXPECT_LE(std::abs(after_keep["expiresAt"].get<double>() - static_cast<double>(std::time(nullptr))), 5.0);

  cloud.control({{"action", "settings"}, {"rotateRefresh", true}, {"expiresIn", 3600}});
  ASSERT_EQ(verb("a365_refresh")["success"], true);
  EXPECT_NE(a365::load_store()["refreshToken"], first["refreshToken"]);
  EXPECT_EQ(verb("a365_status")["tokenLive"], true);

  cloud.replace("authority", "/connect/token", Replacement{.status = 400, .body = R"({"error":"invalid_grant"})"});
  // The file's exact bytes are kept, since neither the failed refresh nor the refused logout may
  // change the store. Tokens dropped before a confirmed revocation could no longer be revoked.
  const std::string before = file_of(a365::store_path());
  EXPECT_EQ(verb("a365_refresh"), (json{{"success", false},
                                        {"errorCode", "a365_refresh_failed"},
                                        {"error", "Token refresh failed (invalid_grant)."}}));
  cloud.replace("authority", "/connect/revocation", Replacement{.status = 400, .body = "{}"});
  const json refused = verb("a365_logout");
  EXPECT_EQ(refused["errorCode"], "a365_revoke_failed");
  EXPECT_EQ(refused["error"], "Token revocation returned HTTP 400.");
  EXPECT_EQ(file_of(a365::store_path()), before);

  const json out = verb("a365_logout");
  EXPECT_EQ(out, (json{{"success", true},
                       {"revoked", true},
                       {"workspace", cloud.workspace_host()},
                       {"_hint", "OAuth tokens were removed from the bridge cache."}}));
  const auto revocations = calls("authority", "/connect/revocation");
  // One request is the refused revocation and the other the accepted one, so the failed logout
  // could simply be repeated.
  ASSERT_EQ(revocations.size(), 2u);
  EXPECT_TRUE(revocations[1].body.starts_with("token=refresh-")) << revocations[1].body;
  EXPECT_TRUE(revocations[1].body.ends_with("&token_type_hint=refresh_token&client_id=client-1"));
  const json status = verb("a365_status");
  EXPECT_EQ(status["hasToken"], false);
  EXPECT_EQ(status["hasRefreshToken"], false);
  // Logout takes away the tokens but leaves workspace and client id, so a new sign-in needs no
  // fresh configuration.
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["clientConfigured"], true);
  // The revoked grant no longer refreshes.
  EXPECT_EQ(verb("a365_refresh")["errorCode"], "a365_refresh_not_configured");
}

TEST_F(A365Cloud, ARefreshOvertakenByAnotherGrantStoresNothing) {
  ASSERT_EQ(verb("a365_configure", {{"workspace", cloud.workspace_host()}})["success"], true);
  ASSERT_EQ(sign_in()["status"], "authorized");
  // While the refresh is at the authority, before it answers, a new grant is stored.
  std::atomic<bool> stored = false;
  // The hook runs when the refresh request arrives, so the store changes between the client's read
  // and its write. The refresh has to compare the grant again before saving, or the late tokens
  // would overwrite the newer one.
  cloud.replace("authority", "/connect/token",
                Replacement{.body = R"({"access_token":"late.token.x","refresh_token":"late-refresh"})",
                            .on_arrival = [&stored] {
                              stored = a365::change_store([](json& s) {
                                         s["refreshToken"] = "newer-grant";
                                         return true;
                                       }).has_value();
                            }});
  const json reply = verb("a365_refresh");
  // Shows that the hook ran and its change was saved; otherwise the checks below would prove
  // nothing about the overlap.
  EXPECT_TRUE(stored);
  EXPECT_EQ(reply["errorCode"], "a365_refresh_failed");
  EXPECT_EQ(a365::load_store()["refreshToken"], "newer-grant");
  EXPECT_NE(a365::load_store()["token"], "late.token.x");
}

// A token far past any real one is not stored: the refresh fails and the
// store stays as it was, still readable.
TEST_F(A365Cloud, AnOversizedTokenFromTheAuthorityLeavesTheStoreAsItWas) {
  ASSERT_EQ(verb("a365_configure", {{"workspace", cloud.workspace_host()}})["success"], true);
  ASSERT_EQ(sign_in()["status"], "authorized");
  const std::string before = file_of(a365::store_path());
  const std::string huge(5 * 1024 * 1024, 'a');
  // In the second answer only the refresh token is too large. The ordinary access token beside it
  // must not be stored either, so the change is made whole or not at all.
  for (const json& answer : {json{{"access_token", huge}}, json{{"access_token", "ok.token.x"}, {"refresh_token", huge}}}) {
    cloud.replace("authority", "/connect/token", Replacement{.body = answer.dump()});
    const json reply = verb("a365_refresh");
    EXPECT_EQ(reply["errorCode"], "a365_refresh_failed");
    EXPECT_LT(reply.dump().size(), 1000u);
    EXPECT_EQ(file_of(a365::store_path()), before);
  }
  EXPECT_EQ(verb("a365_status")["hasRefreshToken"], true);
}

TEST_F(A365Cloud, PlantedEndpointsAndPlainHttpNeverReceiveTheRefreshToken) {
  // This second server accepts a POST to any path and only counts it, so a single hit shows that a
  // stored endpoint was followed.
  httplib::Server elsewhere;
  std::atomic<int> hits{0};
  elsewhere.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  // Binding comes before the serving thread starts, because the port is needed for the planted
  // addresses.
  const int port = elsewhere.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { elsewhere.listen_after_bind(); });
  const std::string planted = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(a365::save_store({{"clientId", "c"},
                                {"refreshToken", "r-1"},
                                {"workspace", cloud.workspace_host()},
                                {"tokenEndpoint", planted + "/connect/token"},
                                {"revocationEndpoint", planted + "/connect/revocation"}}));
  // The replies do not matter here, only where the requests went: one each to the configured
  // authority and none to the planted server.
  verb("a365_refresh");
  verb("a365_logout");
  EXPECT_EQ(hits.load(), 0);
  EXPECT_EQ(calls("authority", "/connect/token").size(), 1u);
  EXPECT_EQ(calls("authority", "/connect/revocation").size(), 1u);
  {
    // Without the stand-in setting nothing goes over plain http at all.
    ScopedEnv off("FERROLINK_A365_STANDIN", nullptr);
    ASSERT_TRUE(a365::save_store({{"token", "t"}, {"workspace", cloud.workspace_host()}}));
    // Earlier requests are dropped from the record, so the empty check covers this query alone.
    cloud.clear_received();
    const json q = verb("a365_query", {{"query", "{x}"}});
    EXPECT_EQ(q["errorCode"], "a365_network_error");
    EXPECT_TRUE(cloud.received().empty());
  }
  // Stopping makes the listening call return, and only then can the join finish.
  elsewhere.stop();
  serving.join();
}

TEST_F(A365Cloud, LogoutOfADeveloperTokenAloneRemovesItWithoutARequest) {
  // With no refresh token stored there is no grant to revoke, so logout clears the token locally
  // and reports revoked as false.
  ASSERT_EQ(verb("a365_configure", {{"workspace", "w.example"}, {"token", "dev"}})["success"], true);
  const json out = verb("a365_logout");
  EXPECT_EQ(out["revoked"], false);
  EXPECT_EQ(out["workspace"], "w.example");
  EXPECT_FALSE(a365::load_store().contains("token"));
  EXPECT_TRUE(cloud.received().empty());
}
