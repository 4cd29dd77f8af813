// The Zeziru 365 lane through the HTTP service against the stand-in of the
// cloud services: configure, sign-in with consent through the authorize URL,
// status, the library schema, an upload, refresh and logout. Afterwards no
// reply and no log of the service holds a token, a code or a verifier, and
// the stand-in saw each token only at the authority or the workspace.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <set>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Reads at most 20 lines of the child's output and returns what follows the prefix on the first
// line that starts with it, or an empty string when the output ends or the 20 lines are used up.
// Lines read on the way are gone for later calls, so callers must ask for the prefixes in the
// order the child prints them.
std::string line_value(ChildProcess& process, const std::string& prefix) {
  for (int i = 0; i < 20; ++i) {
    const auto line = process.read_line();
    if (!line) break;
    if (line->starts_with(prefix)) return line->substr(prefix.size());
  }
  return {};
}

// The text between `name=` and the next "&" of a form body.
std::string form_value(const std::string& body, const std::string& name) {
  // The equals sign is part of the search, so "code" doesn't stop at "code_verifier=". In
  // "code=ab&code_verifier=xy" the value starts at 5, the next "&" is at 7, and two characters
  // come back. For the last field find gives npos, and substr cuts the huge length down to the end
  // of the body. Values are returned still percent-encoded.
  const auto at = body.find(name + "=");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 1;
  return body.substr(start, body.find('&', start) - start);
}

}  // namespace

TEST(A365E2e, SignInQueryUploadRefreshLogoutAndNoSecretLeaks) {
  TempDir dir;
  const std::filesystem::path bin(FERROLINK_BIN_DIR);
  dir.write("fixture/machine.json", "{}");
  ChildProcess standin((bin / "standin/zeziru-standin").string(),
                       {"--fixture", (dir.path() / "fixture").string(), "--folder", (dir.path() / "machine").string()});
  const std::string standin_url = line_value(standin, "[standin] listening on ");
  const std::string authority = line_value(standin, "[standin] cloud authority=");
  const std::string relay = line_value(standin, "[standin] cloud relay=");
  const std::string workspace = line_value(standin, "[standin] cloud workspace=");
  // The workspace line is asked for last, so an earlier prefix that never came will usually have
  // used up the output and left this one empty too.
  ASSERT_FALSE(workspace.empty());

  // The program runs from a copy inside the temporary folder, because the trace and crash logs
  // searched at the end are looked for beside it.
  const auto exe = dir.path() / "ferrolink";
  place_program(bin / "ferrolink", exe);
  // Port 0 lets the system pick a free port, which the first output line then tells. The folder
  // variables keep the service's files inside the temporary folder, where the token store and the
  // journal are read later.
  ChildProcess service(exe.string(), {"--port", "0"},
                       {{"OVIX_DIRECT_API_URL", standin_url},
                        {"FERROLINK_STANDIN_DESKTOP", standin_url},
                        {"FERROLINK_A365_AUTHORITY", authority},
                        {"FERROLINK_A365_RELAY", relay},
                        {"FERROLINK_A365_STANDIN", "1"},
                        {"LOCALAPPDATA", (dir.path() / "local").string()},
                        {"APPDATA", (dir.path() / "roaming").string()},
                        {"USERPROFILE", (dir.path() / "profile").string()},
                        {"HOME", (dir.path() / "profile").string()}});
  const auto line = service.read_line();
  ASSERT_TRUE(line);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(\[zeziru\] bridge \S+ listening on 127\.0\.0\.1:(\d+))")));
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  client.set_read_timeout(120s);
  httplib::Client control(standin_url);

  std::string replies;
  // The raw body is kept before parsing, so a reply that isn't valid JSON is still searched for
  // secrets. A request without an answer gives a null value, which fails the caller's check on
  // "success".
  const auto verb = [&](const std::string& name, const json& args = json::object()) {
    const auto r = client.Post("/command", json{{"args", args}, {"command", name}}.dump(), "application/json");
    if (!r) return json();
    replies += r->body + "\n";
    return json::parse(r->body, nullptr, false);
  };
  // These answers stay out of the collected replies: the "received" answer repeats the secrets
  // themselves and would fail the search.
  const auto cloud = [&](const json& request) {
    const auto r = control.Post("/standin/cloud", request.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  };
  ASSERT_EQ(cloud({{"action", "settings"}, {"awaitHoldMs", 200}})["ok"], true);

  ASSERT_EQ(verb("zeziru_a365_configure", {{"workspace", workspace}})["success"], true);
  const json begun = verb("zeziru_a365_oauth_begin", {{"clientId", "e2e-client"}});
  ASSERT_EQ(begun["success"], true) << begun;
  const std::string url = begun["authorizeUrl"];
  ASSERT_TRUE(url.starts_with(authority));
  httplib::Client browser(authority);
  // This client plays the user's browser. It doesn't follow redirects unless told to, so the 200
  // must come from the authority's own answer to the authorize URL.
  const auto consent = browser.Get(url.substr(authority.size()));
  ASSERT_TRUE(consent);
  ASSERT_EQ(consent->status, 200);
  json flow;
  // Any status other than "waiting" ends the polling, a failed sign-in too, so the result is
  // checked separately below.
  ASSERT_TRUE(eventually([&] {
    flow = verb("zeziru_a365_oauth_status");
    return flow["status"] != "waiting";
  }, 20s));
  ASSERT_EQ(flow["status"], "authorized") << flow;

  const json status = verb("zeziru_a365_status");
  EXPECT_EQ(status["tokenLive"], true) << status;
  const json schema = verb("zeziru_a365_library_schema");
  EXPECT_EQ(schema["success"], true) << schema;
  EXPECT_FALSE(schema["mutations"].empty());
  const auto file = dir.write("work/Part.SchLib", "symbol library bytes");
  const json uploaded = verb("zeziru_a365_files_upload", {{"filePath", file.string()}});
  EXPECT_EQ(uploaded["success"], true) << uploaded;
  EXPECT_EQ(uploaded["fileId"], "file-0001-20");  // the stand-in names the file by the bytes it took in
  const json refreshed = verb("zeziru_a365_refresh");
  EXPECT_EQ(refreshed["success"], true) << refreshed;
  // Besides proving that the refreshed token works, this call makes the workspace see it, which
  // the count of at least two access tokens below depends on.
  const json after_refresh = verb("zeziru_a365_query", {{"query", "{ desProjects(first: 1) { totalCount } }"}});
  EXPECT_EQ(after_refresh["success"], true) << after_refresh;
  const json out = verb("zeziru_a365_logout");
  EXPECT_EQ(out["success"], true) << out;
  EXPECT_EQ(out["revoked"], true);
  EXPECT_EQ(verb("zeziru_a365_status")["hasToken"], false);

  // Every secret the stand-in was sent, and where.
  const json calls = cloud({{"action", "received"}})["calls"];
  std::set<std::string> access, refresh, codes, verifiers;
  for (const json& c : calls) {
    const std::string body = c["body"];
    if (c["path"] == "/connect/token") {
      // Empty values are left out, since an empty string is found in every text and would fail
      // each search below.
      if (const auto code = form_value(body, "code"); !code.empty()) codes.insert(code);
      if (const auto v = form_value(body, "code_verifier"); !v.empty()) verifiers.insert(v);
      if (const auto r = form_value(body, "refresh_token"); !r.empty()) refresh.insert(r);
    }
    if (c["path"] == "/connect/revocation") refresh.insert(form_value(body, "token"));
    if (c["service"] == "workspace") {
      const std::string auth = c["headers"].value("Authorization", "");
      if (auth.starts_with("Bearer ")) access.insert(auth.substr(7));
    }
  }
  // One sign-in redeems one code with one verifier. Sets drop repeats, so a second value here
  // would mean a second exchange with different secrets.
  ASSERT_EQ(codes.size(), 1u);
  ASSERT_EQ(verifiers.size(), 1u);
  ASSERT_GE(access.size(), 2u);  // the first access token and the refreshed one
  ASSERT_GE(refresh.size(), 1u);

  std::set<std::string> secrets;
  secrets.insert(access.begin(), access.end());
  secrets.insert(refresh.begin(), refresh.end());
  secrets.insert(codes.begin(), codes.end());
  secrets.insert(verifiers.begin(), verifiers.end());
  for (const json& c : calls) {
    // The whole recorded call is searched as text, so a secret in a path or a header counts as
    // much as one in a body.
    const std::string seen = c.dump();
    for (const auto& token : access) {
      if (seen.find(token) != std::string::npos) {
        EXPECT_EQ(c["service"], "workspace") << c["path"];
      }
    }
    for (const auto& token : refresh) {
      if (seen.find(token) != std::string::npos) {
        EXPECT_EQ(c["service"], "authority") << c["path"];
      }
    }
    // In PKCE the verifier is sent only when the code is redeemed, so the authorize request must
    // not show it.
    for (const auto& v : verifiers) {
      if (seen.find(v) != std::string::npos) {
        EXPECT_EQ(c["path"], "/connect/token");
      }
    }
    if (c["service"] == "relay") {
      for (const auto& s : secrets) EXPECT_EQ(seen.find(s), std::string::npos) << "the relay saw a secret";
    }
  }

  // The replies, the trace and crash logs beside the service and the verb-times
  // journal hold none of them.

  std::vector<std::pair<std::string, std::string>> texts = {{"replies", replies}};
  for (const auto& p : {dir.path() / "ferrolink-trace.log", dir.path() / "ferrolink-crash.log",
                        dir.path() / "profile" / ".ovix" / "zeziru-verb-times.jsonl"}) {
    if (std::filesystem::exists(p)) texts.emplace_back(p.filename().string(), TempDir::read(p));
  }
  // At least one log besides the replies must have been found; otherwise the search would pass
  // without having read any file.
  ASSERT_GE(texts.size(), 2u);
  for (const auto& [name, text] : texts) {
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << name << " holds a secret";
  }
  // And the store on disk holds them only protected.
  const auto store = dir.path() / "local" / "Ovix Bridge" / "bridges-cache" / "zeziru" / "a365.json";
  // This is read after the logout, so the store file has to outlive it.
  ASSERT_TRUE(std::filesystem::exists(store));
  const std::string stored = TempDir::read(store);
  for (const auto& s : secrets) EXPECT_EQ(stored.find(s), std::string::npos);
}
