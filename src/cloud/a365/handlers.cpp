// The Zeziru 365 verbs' handlers. The session verbs, the free query and the
// upload are the client's own routines; status, the library overview and the
// library schema are built here on the client's query. None needs a running
// Zeziru.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "cloud/a365/a365.hpp"
#include "cloud/a365/internal.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace a365 {

using nlohmann::json;

// Keeps the fields whose lowercased name contains one of the words anywhere, so "createLibrary" is
// kept through "lib" and "updateDepartment" through "part". A null pointer or a value that is no
// array gives an empty list, which lets library_schema pass on a missing branch unchecked.
std::vector<json> schema_fields_matching(const json* fields) {
  // The words must be lowercase, as they are compared with a lowercased name.
  static constexpr std::array<std::string_view, 6> kWords = {"lib", "component", "symbol", "footprint", "part",
                                                             "datasheet"};
  std::vector<json> out;
  if (fields == nullptr || !fields->is_array()) return out;
  for (const json& field : *fields) {
    std::string name = support::text_member(field, "name");
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // UTF-8 bytes can be as plain char.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::ranges::any_of(kWords, [&name](std::string_view word) { return name.find(word) != std::string::npos; })) {
      out.push_back(field);
    }
  }
  return out;
}

namespace {

// Asks for a single count, so status can find out whether the token is accepted without fetching
// project data.
constexpr std::string_view kStatusProbe = "{ desProjects(first: 1) { totalCount } }";
// Components are listed by id and name, while footprints and symbols are only counted.
constexpr std::string_view kLibraryOverview =
    "query GetLibraryOverview { desLibrary { name description updatedAt components { nodes { id name } } footprints { "
    "totalCount } symbols { totalCount } } }";
// Introspection limited to the top-level fields. Mutations also bring their argument types, with
// one ofType level, enough to see the type inside a non-null wrapper.
constexpr std::string_view kLibrarySchema =
    "query LibrarySchema {\n"
    "  __schema {\n"
    "    queryType { fields { name description } }\n"
    "    mutationType { fields { name description args { name type { kind name ofType { kind name } } } } }\n"
    "  }\n"
    "}";

}  // namespace

// The handlers with a Call and a Port share their names with the client's routines; the argument
// list picks the overload, so each of these forwards to the routine and does not call itself. The
// port stays unused.
json configure(const zeziru::Call& call, zeziru::Port&) { return configure(call.args); }
json oauth_begin(const zeziru::Call& call, zeziru::Port&) { return oauth_begin(call.args); }
json oauth_status(const zeziru::Call&, zeziru::Port&) { return oauth_status_reply(); }
json oauth_cancel(const zeziru::Call&, zeziru::Port&) { return oauth_cancel(); }
json refresh(const zeziru::Call&, zeziru::Port&) { return refresh(); }
json logout(const zeziru::Call&, zeziru::Port&) { return logout(); }
json query(const zeziru::Call& call, zeziru::Port&) { return query(call.args); }
json files_upload(const zeziru::Call& call, zeziru::Port&) { return files_upload(call.args); }

// Reports what the store holds and, when there is a token, tries it out with a live query. Of the
// tokens only their presence is told, never their text.
json status(const zeziru::Call&, zeziru::Port&) {
  const json store = load_store();
  const json* workspace = support::member(store, "workspace");
  const bool configured = workspace != nullptr && workspace->is_string();
  // A member holding null counts as absent, the same as a missing one.
  const auto present = [&store](const char* key) {
    const json* value = support::member(store, key);
    return value != nullptr && !value->is_null();
  };
  const bool has_token = stored_token(store).has_value();
  json reply = {{"success", true},
                {"configured", configured},
                {"workspace", configured ? *workspace : json(nullptr)},
                {"hasToken", has_token},
                {"hasRefreshToken", present("refreshToken")},
                {"clientConfigured", present("clientId")},
                {"endpoint", configured ? json("https://" + workspace->get<std::string>() + "/svc/napi/gateway/graphql/")
                                        : json(nullptr)}};
  // Returns before the probe, so a reply without a token has neither "tokenLive" nor "probe" and
  // costs no network call.
  if (!has_token) {
    reply["_hint"] =
        "No access token. Preferred path: register an Zeziru public OAuth client, then zeziru_a365_oauth_begin "
        "{clientId, workspace}; open authorizeUrl only after the verb returns. Manual Admin \u2192 Developer tokens "
        "remain supported by zeziru_a365_configure.";
    return reply;
  }
  // Goes through the ordinary query routine, so the result reflects the same path as a user's own
  // query. A failed probe does not fail the verb: "success" stays true and "tokenLive" becomes
  // false.
  const json probe = query(json{{"query", kStatusProbe}});
  reply["tokenLive"] = support::true_member(probe, "success");
  // Data wins over an error when the reply has both; with neither, null is set, so "probe" is
  // present whenever the probe ran.
  if (const json* data = support::member(probe, "data")) {
    reply["probe"] = *data;
  } else if (const json* error = support::member(probe, "error")) {
    reply["probe"] = *error;
  } else {
    reply["probe"] = nullptr;
  }
  return reply;
}

json library_overview(const zeziru::Call&, zeziru::Port&) { return query(json{{"query", kLibraryOverview}}); }

// Runs the introspection and narrows the result to library-related queries and mutations, as the
// full field list would be long.
json library_schema(const zeziru::Call& call, zeziru::Port&) {
  std::uint64_t timeout = 60;
  // A timeout that cannot be read as an unsigned number falls back to 60 seconds instead of
  // failing the call.
  if (const json* value = support::member(call.args, "timeout")) timeout = support::uint_value(*value).value_or(60);
  json reply = query(json{{"query", kLibrarySchema}, {"timeout", timeout}});
  // A failed query is handed on unchanged, keeping its own error code and hint.
  if (!support::true_member(reply, "success")) return reply;
  const json* data = support::member(reply, "data");
  const json* schema = data ? support::member(*data, "__schema") : nullptr;
  // Each step yields a null pointer when its member is missing. The pointers lead into reply,
  // which must therefore stay alive and unchanged until the lists are built.
  const auto fields_of = [schema](const char* type) -> const json* {
    const json* t = schema ? support::member(*schema, type) : nullptr;
    return t ? support::member(*t, "fields") : nullptr;
  };
  return {{"success", true},
          {"queries", schema_fields_matching(fields_of("queryType"))},
          {"mutations", schema_fields_matching(fields_of("mutationType"))},
          {"_hint", "Read-only schema map. Choose a mutation only after its input types and rollback/delete mutation "
                    "are understood."}};
}

}  // namespace a365
