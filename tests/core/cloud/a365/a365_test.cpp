// The Zeziru 365 client without a network: its encoders, the token store and
// its protection, configure, the settings that say where secrets may go, and
// the verbs' answers that come before any request.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "cloud/a365/a365.hpp"
#include "cloud/a365/internal.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {

// Building from ints allows zero bytes and values above 127, which a plain string literal would
// cut short or make awkward to write.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

// Each test has its own bridge cache and data folder.
class A365Store : public ::testing::Test {
 protected:
  // Must stay the first member: the two environment settings below take their paths from it while
  // they are being constructed.
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").c_str()};
  ScopedEnv profile{"USERPROFILE", (dir.path() / "profile").c_str()};

  // A missing file and an empty one both read as "", so the tests that need the file to be absent
  // ask the file system instead.
  std::string file() const { return std::filesystem::exists(a365::store_path()) ? TempDir::read(a365::store_path()) : ""; }
  // Goes round save_store on purpose, so a test can plant malformed text or members in plain form.
  // It makes the folder itself because no save may have run yet.
  void write(const std::string& text) const {
    std::filesystem::create_directories(a365::store_path().parent_path());
    std::ofstream(a365::store_path(), std::ios::binary) << text;
  }
};

}  // namespace

TEST(A365Encoders, Base64UrlAndTheLenientDecoder) {
  EXPECT_EQ(a365::base64url_encode(""), "");
  // The three bytes split into the six-bit values 62, 63, 62, 63, which are the two places where
  // the URL alphabet differs from the ordinary one; that would give "+/+/".
  EXPECT_EQ(a365::base64url_encode(bytes({0xFB, 0xFF, 0xBF})), "-_-_");
  EXPECT_EQ(a365::base64url_encode("Ma"), "TWE");
  EXPECT_EQ(a365::base64url_encode("M"), "TQ");
  // 32 bytes need 42.7 characters, so 43 with the one "=" of padding left off; 16 bytes need 21.3,
  // so 22 without the two.
  EXPECT_EQ(a365::base64url_encode(std::string(32, 'x')).size(), 43u);
  EXPECT_EQ(a365::base64url_encode(std::string(16, 'x')).size(), 22u);

  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Both alphabets are taken, and "=" is skipped wherever it stands, even in the middle. A single
  // character left over still gives a byte: the last Q is 010000, filled up with zeros to
  // 01000000, which is "@". Other characters, a space or a line end among them, make the whole
  // text undecodable, while empty text decodes to an empty string.
  const Case cases[] = {
      {"TWE=", "Ma"},       {"TWE", "Ma"},          {"-_8", bytes({0xFB, 0xFF})}, {"+/8", bytes({0xFB, 0xFF})},
      {"QQ", "A"},          {"TWFu" "Q", "Man@"},   {"", ""},                     {"T=W=E", "Ma"},
      {"TW E", std::nullopt}, {"TW.E", std::nullopt}, {"TWE\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(a365::base64_decode_lenient(c.text), c.bytes) << c.text;
}

TEST(A365Encoders, FormEncodingOfOneByteAndOfPairs) {
  const std::pair<int, const char*> cases[] = {{' ', "+"}, {'~', "~"}, {'*', "%2A"}, {0xC3, "%C3"},
                                               {'a', "a"}, {'-', "-"}, {'/', "%2F"}, {'=', "%3D"}};
  // The cast keeps 0xC3 a positive byte value where plain char is signed, so the escape has two
  // digits.
  for (const auto& [byte, text] : cases) EXPECT_EQ(a365::form_encode_byte(static_cast<unsigned char>(byte)), text) << byte;
  // The serializer keeps "*" and escapes "~".
  EXPECT_EQ(a365::form_serialize({{"a b", "x*~&="}, {"c", ""}}), "a+b=x*%7E%26%3D&c=");
}

TEST(A365Encoders, JwtClaimsCopyOnlyTheSummaryMembers) {
  // The claims go into the middle part, the one that jwt_claims decodes; the other two are fixed
  // text.
  const auto token = [](const json& claims) {
    return "eyJhbGciOiJub25lIn0." + a365::base64url_encode(claims.dump()) + ".sig";
  };
  // No dot, a character that can't be decoded, a payload that is an array and one that is no JSON
  // all give an empty object, so callers need no error path.
  EXPECT_EQ(a365::jwt_claims("no-dot"), json::object());
  EXPECT_EQ(a365::jwt_claims("a.b@d.c"), json::object());
  EXPECT_EQ(a365::jwt_claims("a." + a365::base64url_encode("[1]") + ".c"), json::object());
  EXPECT_EQ(a365::jwt_claims("a." + a365::base64url_encode("not json")), json::object());
  // "sub" is the member that is left out. A summary member whose value is null is kept as null, as
  // the next check shows.
  EXPECT_EQ(a365::jwt_claims(token({{"iss", "i"}, {"exp", 5}, {"sub", "s"}, {"workspaceId", "w"}, {"client_id", "c"}})),
            (json{{"iss", "i"}, {"exp", 5}, {"workspaceId", "w"}, {"client_id", "c"}}));
  EXPECT_EQ(a365::jwt_claims(token({{"scope", nullptr}})), (json{{"scope", nullptr}}));
}

TEST(A365Encoders, StateUuidTakesBothDigitsAfterTheThirdDashFromB8) {
  std::string b = bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x6F, 0x77, 0xAB, 0x99, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5});
  // The seventh byte, 6F, keeps its low digit and gets the version 4 in front. Of AB just the low
  // digit B counts: (B & 3) | 8 gives b and B itself gives the second b, hence "bb" where masking
  // the whole byte would give "ab". In the same way 00 gives 80 and FF gives bf.
  EXPECT_EQ(a365::state_uuid(b), "00112233-4455-4f77-bb99-a0b1c2d3e4f5");
  b[8] = static_cast<char>(0x00);
  EXPECT_EQ(a365::state_uuid(b), "00112233-4455-4f77-8099-a0b1c2d3e4f5");
  b[8] = static_cast<char>(0xFF);
  EXPECT_EQ(a365::state_uuid(b), "00112233-4455-4f77-bf99-a0b1c2d3e4f5");
}

TEST(A365Encoders, S256ChallengeOfTheKnownVerifier) {
  // The verifier and challenge of RFC 7636's appendix B.
  EXPECT_EQ(a365::s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(A365Settings, SecretsGoOnlyToHttpsOriginsAndToLoopbackHttpWithTheStandIn) {
  // Clears the variable for this test, so a value in the developer's own environment can't change
  // the first half.
  ScopedEnv off("FERROLINK_A365_STANDIN", nullptr);
  // The final slash is dropped and a port is kept, so origins can be compared and joined with a
  // path as plain text.
  EXPECT_EQ(a365::acceptable_origin("https://auth.example.com/"), "https://auth.example.com");
  EXPECT_EQ(a365::acceptable_origin("https://auth.example.com:8443"), "https://auth.example.com:8443");
  // In order: plain http even on loopback, user info, a path, a query, a fragment, another scheme,
  // no scheme, and a space in the host.
  for (const char* bad : {"http://127.0.0.1:9000", "https://u:p@auth.example.com", "https://auth.example.com/x",
                          "https://auth.example.com?x", "https://auth.example.com#x", "ftp://auth.example.com",
                          "auth.example.com", "https://auth example.com"}) {
    EXPECT_FALSE(a365::acceptable_origin(bad)) << bad;
  }
  EXPECT_FALSE(a365::url_allowed("http://127.0.0.1:9000/connect/token"));
  {
    ScopedEnv setting("FERROLINK_A365_AUTHORITY", "http://127.0.0.1:9000");
    EXPECT_EQ(a365::authority_origin(), "https://auth.zeziru.com");  // refused: the built-in origin
  }
  // With the variable set, http is accepted for loopback hosts alone; another host still needs
  // https, private addresses included. workspace_url follows the same rule when it picks the
  // scheme for a bare host.
  ScopedEnv on("FERROLINK_A365_STANDIN", "1");
  EXPECT_EQ(a365::acceptable_origin("http://127.0.0.1:9000"), "http://127.0.0.1:9000");
  EXPECT_FALSE(a365::acceptable_origin("http://auth.example.com"));
  EXPECT_TRUE(a365::url_allowed("http://localhost:9000/await"));
  EXPECT_FALSE(a365::url_allowed("http://10.0.0.1/await"));
  EXPECT_EQ(a365::workspace_url("127.0.0.1:7000", "/p"), "http://127.0.0.1:7000/p");
  EXPECT_EQ(a365::workspace_url("acme.365.zeziru.com", "/p"), "https://acme.365.zeziru.com/p");
}

TEST(A365Settings, StoredEndpointsCountOnlyOnTheAuthorityOrigin) {
  ScopedEnv authority("FERROLINK_A365_AUTHORITY", "https://auth.example.com");
  const std::string fallback = a365::token_endpoint_url();
  EXPECT_EQ(fallback, "https://auth.example.com/connect/token");
  // The whole origin has to match: scheme, host and port. The second case begins with the
  // authority's text and is still another host, so comparing prefixes would not do.
  const std::pair<const char*, bool> cases[] = {
      {"https://auth.example.com/other/token", true},     {"https://auth.example.com.evil.test/connect/token", false},
      {"https://evil.test/connect/token", false},          {"http://auth.example.com/connect/token", false},
      {"https://x@auth.example.com/connect/token", false}, {"https://auth.example.com:444/connect/token", false},
  };
  for (const auto& [stored, kept] : cases) {
    // A stored endpoint that fails the check is replaced by the fallback without an error.
    EXPECT_EQ(a365::endpoint_on_authority({{"tokenEndpoint", stored}}, "tokenEndpoint", fallback), kept ? stored : fallback)
        << stored;
  }
  EXPECT_EQ(a365::endpoint_on_authority({{"tokenEndpoint", 5}}, "tokenEndpoint", fallback), fallback);
}

TEST(A365Settings, WorkspaceHostIsCleanedThenMustBeAHostWithAnOptionalPort) {
  EXPECT_EQ(a365::workspace_host("https://https://acme.365.zeziru.com//"), "acme.365.zeziru.com");
  EXPECT_EQ(a365::workspace_host("http://acme.365.zeziru.com/"), "acme.365.zeziru.com");
  // Cleaning removes schemes and final slashes but not spaces. The leading space stays, and the
  // validity check below refuses such a host.
  EXPECT_EQ(a365::workspace_host(" acme"), " acme");
  for (const char* good : {"acme.365.zeziru.com", "127.0.0.1:8080", "[::1]:9000", "localhost"}) {
    EXPECT_TRUE(a365::is_valid_workspace_host(good)) << good;
  }
  // A port must be there once its colon is, stay within range and come just once; an IPv6 address
  // needs its closing bracket.
  for (const char* bad : {"", "evil.test@acme.com", "acme.com/x", "acme.com?x", "acme.com#x", " acme.com", "acme .com",
                          "acme.com:", "acme.com:99999", "acme.com:80:80", "[::1", "-acme.com"}) {
    EXPECT_FALSE(a365::is_valid_workspace_host(bad)) << bad;
  }
}

TEST(A365Schema, FieldsAreFilteredByTheLibraryWordsInLowerCase) {
  const json fields = json::array({{{"name", "createLibraryComponent"}},
                                   {{"name", "updateProject"}},
                                   {{"name", "DataSheetById"}, {"args", {1}}},
                                   {{"name", 5}},
                                   {{"description", "no name"}},
                                   {{"name", "addPartChoice"}}});
  const auto kept = a365::schema_fields_matching(&fields);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0]["name"], "createLibraryComponent");
  // A field that is kept comes back whole, with its args and not just its name. Entries without a
  // name, or with one that is no string, are passed over.
  EXPECT_EQ(kept[1], fields[2]);
  EXPECT_EQ(kept[2]["name"], "addPartChoice");
  // An object in place of the array, or no schema at all, gives an empty list.
  const json object = json::object();
  EXPECT_TRUE(a365::schema_fields_matching(&object).empty());
  EXPECT_TRUE(a365::schema_fields_matching(nullptr).empty());
}

TEST_F(A365Store, MalformedFilesReadAsEmptyAndConfigureThenWritesOneMember) {
  for (const char* text : {"", "[]", "not json", "{\"a\":"}) {
    write(text);
    EXPECT_EQ(a365::load_store(), json::object()) << text;
  }
  // The last malformed text is still on disk here, so this also shows that configure replaces a
  // file it can't parse.
  const json reply = verbs::dispatch_verb("zeziru_a365_configure", {{"workspace", "acme.365.zeziru.com"}});
  EXPECT_EQ(reply, (json{{"success", true},
                         {"workspace", "acme.365.zeziru.com"},
                         {"hasToken", false},
                         {"_hint", "zeziru_a365_status to verify; zeziru_a365_query {query} to run GraphQL."}}));
  EXPECT_EQ(file(), R"({"workspace":"acme.365.zeziru.com"})");
}

TEST_F(A365Store, StoredTokenRule) {
  // A token that is neither a string nor null ends the search without a look at accessToken. Null
  // counts as absent and falls through, while an empty string counts as a token.
  EXPECT_EQ(a365::stored_token({{"token", 5}, {"accessToken", "a"}}), std::nullopt);
  EXPECT_EQ(a365::stored_token({{"accessToken", "a"}}), "a");
  EXPECT_EQ(a365::stored_token({{"token", "t"}, {"accessToken", "a"}}), "t");
  EXPECT_EQ(a365::stored_token({{"token", nullptr}, {"accessToken", "a"}}), "a");
  EXPECT_EQ(a365::stored_token({{"token", ""}}), "");
}

TEST_F(A365Store, ConfigureCases) {
  // Only a token, no workspace anywhere: refused, nothing written.
  const json refused = verbs::dispatch_verb("a365_configure", {{"token", "dev-1"}});
  EXPECT_EQ(refused, (json{{"success", false}, {"error", "workspace is required, e.g. 'acme.365.zeziru.com'"}}));
  EXPECT_FALSE(std::filesystem::exists(a365::store_path()));
  // An empty workspace and one that is no string are treated like a missing one.
  EXPECT_EQ(verbs::dispatch_verb("a365_configure", {{"workspace", ""}})["success"], false);
  EXPECT_EQ(verbs::dispatch_verb("a365_configure", {{"workspace", 12}})["success"], false);
  EXPECT_FALSE(std::filesystem::exists(a365::store_path()));

  // An empty token still counts as present, in line with the stored token rule. The text searched
  // for below is the token of the refused call, which must not turn up in a later reply.
  const json stored = verbs::dispatch_verb("a365_configure", {{"workspace", "w.example"}, {"token", ""}});
  EXPECT_EQ(stored["hasToken"], true);
  EXPECT_EQ(stored.dump().find("dev-1"), std::string::npos);
  // Unknown members survive a rewrite.
  write(R"({"other":{"x":1},"workspace":"w.example"})");
  // The token alone is enough now because the workspace is already in the file: configure changes
  // the members it is given on top of the loaded store.
  ASSERT_EQ(verbs::dispatch_verb("a365_configure", {{"token", "dev-2"}})["success"], true);
  const json loaded = a365::load_store();
  EXPECT_EQ(loaded["other"], (json{{"x", 1}}));
  EXPECT_EQ(loaded["token"], "dev-2");
}

TEST_F(A365Store, TokensAreProtectedAtRestAndTheFileIsTheUsersAlone) {
  ASSERT_TRUE(a365::save_store({{"workspace", "w"}, {"token", "secret-token-1"}, {"refreshToken", "secret-refresh-1"}}));
  const std::string text = file();
  EXPECT_EQ(text.find("secret-"), std::string::npos) << text;
  const json raw = json::parse(text);
  EXPECT_TRUE(a365::is_protected_text(raw["token"].get<std::string>()));
  // The word struct is needed because stat is also the name of the function called on the next
  // line.
  struct stat info {};
  ASSERT_EQ(::stat(a365::store_path().c_str(), &info), 0);
  // Read and write for the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(a365::load_store()["token"], "secret-token-1");
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(a365::store_path().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // A member written plain is read as it is; a sealed one for another member
  // name, or one whose key is gone, counts as absent.
  json planted = raw;
  planted["accessToken"] = "plain-access";
  // This is a valid sealed text moved from "token" to "refreshToken". Sealing ties a text to its
  // member name, so it doesn't open here, while the same text under its own name still does.
  planted["refreshToken"] = raw["token"];
  write(planted.dump());
  const json loaded = a365::load_store();
  EXPECT_EQ(loaded["accessToken"], "plain-access");
  EXPECT_FALSE(loaded.contains("refreshToken"));
  EXPECT_EQ(loaded["token"], "secret-token-1");
  // The key lies in the profile folder, apart from the store. Without it the sealed token is
  // dropped on loading and the load itself goes on.
  std::filesystem::remove(dir.path() / "profile" / ".ovix" / "a365.key");
  EXPECT_FALSE(a365::load_store().contains("token"));
}

TEST_F(A365Store, AStoreThatCannotBeWrittenIsAFailure) {
  // The bridge cache's place is taken by a file: nothing can be written under it.
  std::filesystem::create_directories(dir.path() / "local");
  std::ofstream(dir.path() / "local" / "Ovix Bridge") << "x";
  const json reply = verbs::dispatch_verb("a365_configure", {{"workspace", "w"}, {"token", "t"}});
  EXPECT_EQ(reply["errorCode"], "a365_store_write_failed") << reply;
}

TEST_F(A365Store, VerbsAnswerWhatTheyCanWithoutARequest) {
  // No token: status gives the hint and makes no probe.
  ASSERT_EQ(verbs::dispatch_verb("a365_configure", {{"workspace", "https://w.example/"}})["success"], true);
  const json status = verbs::dispatch_verb("a365_status", json::object());
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["hasToken"], false);
  EXPECT_EQ(status["endpoint"], "https://https://w.example//svc/napi/gateway/graphql/");
  EXPECT_FALSE(status.contains("tokenLive"));
  EXPECT_FALSE(status.contains("probe"));
  EXPECT_TRUE(status["_hint"].get<std::string>().find("\u2192") != std::string::npos);

  const json q = verbs::dispatch_verb("a365_query", {{"query", "{x}"}});
  EXPECT_EQ(q, (json{{"success", false},
                     {"errorCode", "a365_not_configured"},
                     {"_hint", "zeziru_a365_oauth_begin {clientId, workspace} or zeziru_a365_configure {workspace, token}"}}));
  // The file doesn't exist, yet the answer is about the configuration: the token is looked for
  // before the arguments.
  EXPECT_EQ(verbs::dispatch_verb("a365_files_upload", {{"filePath", "/nope"}})["errorCode"], "a365_not_configured");
  EXPECT_EQ(verbs::dispatch_verb("a365_refresh", json::object()),
            (json{{"success", false},
                  {"errorCode", "a365_refresh_not_configured"},
                  {"_hint", "Complete zeziru_a365_oauth_begin first with offline_access."}}));

  // A workspace that is no host: refused before any request.
  ASSERT_EQ(verbs::dispatch_verb("a365_configure", {{"workspace", "evil.test/x?@acme"}, {"token", "t"}})["success"], true);
  EXPECT_EQ(verbs::dispatch_verb("a365_query", {{"query", "{x}"}})["errorCode"], "a365_bad_workspace");
  EXPECT_EQ(verbs::dispatch_verb("a365_files_upload", {{"filePath", "/x"}})["errorCode"], "a365_bad_workspace");

  // The token of the call before is kept, so with a valid host the verbs now get as far as
  // checking their own arguments.
  ASSERT_EQ(verbs::dispatch_verb("a365_configure", {{"workspace", "w.example"}})["success"], true);
  EXPECT_EQ(verbs::dispatch_verb("a365_query", json::object()),
            (json{{"success", false},
                  {"error", "query (GraphQL) is required"},
                  {"_hint", "e.g. { desProjects(first:10){ nodes { name } } }"}}));
  EXPECT_EQ(verbs::dispatch_verb("a365_files_upload", json::object())["errorCode"], "a365_file_required");
  // A folder exists but is not an upload file, so it is answered like a missing one.
  EXPECT_EQ(verbs::dispatch_verb("a365_files_upload", {{"filePath", dir.path().string()}}),
            (json{{"success", false},
                  {"errorCode", "a365_file_not_found"},
                  {"error", "Upload file does not exist: " + dir.path().string()}}));
  const auto one = dir.write("one.bin", "x");
  // A limit of 0 is a real limit and not "no limit": one byte is already too much.
  EXPECT_EQ(verbs::dispatch_verb("a365_files_upload", {{"filePath", one.string()}, {"maxBytes", 0}}),
            (json{{"success", false},
                  {"errorCode", "a365_file_too_large"},
                  {"error", "Upload is 1 bytes; limit is 0 bytes."}}));
}
