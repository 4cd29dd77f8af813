// The Zeziru 365 verbs. The session verbs, the free query and the upload are
// the client's own routines; status, the library overview and the library
// schema are built here on the client's query.
#include "verbs/a365.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "cloud/a365/a365.hpp"
#include "base/support/support.hpp"
#include "verbs/branches.hpp"

namespace verbs {

using nlohmann::json;

// Picks the fields whose name holds one of the words anywhere, in any ASCII case, so "part" also
// matches "department". A null pointer or a value that is no array gives an empty list, which lets
// callers pass a failed lookup straight in. Matches keep their order and are copied whole.
std::vector<json> schema_fields_matching(const json* fields) {
  static constexpr std::array<std::string_view, 6> kWords = {"lib", "component", "symbol", "footprint", "part",
                                                             "datasheet"};
  std::vector<json> out;
  if (fields == nullptr || !fields->is_array()) return out;
  for (const json& field : *fields) {
    std::string name = support::text_member(field, "name");
    // Only this copy of the name is lowered; the field returned keeps its spelling. The unsigned
    // char parameter matters because tolower is undefined for negative values.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::ranges::any_of(kWords, [&name](std::string_view word) { return name.find(word) != std::string::npos; })) {
      out.push_back(field);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kStatusProbe = "{ desProjects(first: 1) { totalCount } }";
constexpr std::string_view kLibraryOverview =
    "query GetLibraryOverview { desLibrary { name description updatedAt components { nodes { id name } } footprints { "
    "totalCount } symbols { totalCount } } }";
// `ofType` is followed one level only, so for a list inside a non-null type the reply names no
// element type.
constexpr std::string_view kLibrarySchema =
    "query LibrarySchema {\n"
    "  __schema {\n"
    "    queryType { fields { name description } }\n"
    "    mutationType { fields { name description args { name type { kind name ofType { kind name } } } } }\n"
    "  }\n"
    "}";

// These handlers only pass the call on. Those with an unnamed Call ignore any arguments sent.
json a365_configure(const Call& call) { return a365::configure(call.args); }
json a365_oauth_begin(const Call& call) { return a365::oauth_begin(call.args); }
json a365_oauth_status(const Call&) { return a365::oauth_status_reply(); }
json a365_oauth_cancel(const Call&) { return a365::oauth_cancel(); }
json a365_refresh(const Call&) { return a365::refresh(); }
json a365_logout(const Call&) { return a365::logout(); }
json a365_query(const Call& call) { return a365::query(call.args); }
json a365_files_upload(const Call& call) { return a365::files_upload(call.args); }

json a365_status(const Call&) {
  const json store = a365::load_store();
  const json* workspace = support::member(store, "workspace");
  const bool configured = workspace != nullptr && workspace->is_string();
  // Tells only whether a value is stored, so that the refresh token and the client id themselves
  // stay out of the reply.
  const auto present = [&store](const char* key) {
    const json* value = support::member(store, key);
    return value != nullptr && !value->is_null();
  };
  const bool has_token = a365::stored_token(store).has_value();
  // `workspace` is dereferenced only under `configured`, which has shown it to be a non-null
  // pointer to a string.
  json reply = {{"success", true},
                {"configured", configured},
                {"workspace", configured ? *workspace : json(nullptr)},
                {"hasToken", has_token},
                {"hasRefreshToken", present("refreshToken")},
                {"clientConfigured", present("clientId")},
                {"endpoint", configured ? json("https://" + workspace->get<std::string>() + "/svc/napi/gateway/graphql/")
                                        : json(nullptr)}};
  // Without a token the probe is skipped, so such a reply has neither `tokenLive` nor `probe`.
  if (!has_token) {
    reply["_hint"] =
        "No access token. Preferred path: register an Zeziru public OAuth client, then zeziru_a365_oauth_begin "
        "{clientId, workspace}; open authorizeUrl only after the verb returns. Manual Admin \u2192 Developer tokens "
        "remain supported by zeziru_a365_configure.";
    return reply;
  }
  // A failed probe leaves `success` true: the status itself could be told, and `tokenLive` carries
  // the outcome. `probe` then shows the data if there is any, else the error, else null.
  const json probe = a365::query({{"query", kStatusProbe}});
  reply["tokenLive"] = support::true_member(probe, "success");
  if (const json* data = support::member(probe, "data")) {
    reply["probe"] = *data;
  } else if (const json* error = support::member(probe, "error")) {
    reply["probe"] = *error;
  } else {
    reply["probe"] = nullptr;
  }
  return reply;
}

json a365_library_overview(const Call&) { return a365::query({{"query", kLibraryOverview}}); }

json a365_library_schema(const Call& call) {
  std::uint64_t timeout = 60;
  // A value that is no non-negative whole number, such as the text "30" or -5, gives 60 like an
  // absent one.
  if (const json* value = support::member(call.args, "timeout")) timeout = support::uint_value(*value).value_or(60);
  json reply = a365::query({{"query", kLibrarySchema}, {"timeout", timeout}});
  // A failed query goes back unchanged, so the caller sees the client's own error.
  if (!support::true_member(reply, "success")) return reply;
  const json* data = support::member(reply, "data");
  const json* schema = data ? support::member(*data, "__schema") : nullptr;
  // Each missing level yields a null pointer instead of an error. A schema without a mutationType
  // therefore ends as an empty `mutations` list.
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

// Ties each verb name to its handler. A new verb needs a row here besides its function; the rows
// stand in name order.
constexpr std::array kBranches = {
    Branch{"a365_configure", &a365_configure},
    Branch{"a365_files_upload", &a365_files_upload},
    Branch{"a365_library_overview", &a365_library_overview},
    Branch{"a365_library_schema", &a365_library_schema},
    Branch{"a365_logout", &a365_logout},
    Branch{"a365_oauth_begin", &a365_oauth_begin},
    Branch{"a365_oauth_cancel", &a365_oauth_cancel},
    Branch{"a365_oauth_status", &a365_oauth_status},
    Branch{"a365_query", &a365_query},
    Branch{"a365_refresh", &a365_refresh},
    Branch{"a365_status", &a365_status},
};

}  // namespace

namespace families {
// The span refers to a table with static storage, so it stays valid for the whole run.
std::span<const Branch> a365() { return kBranches; }
}  // namespace families

}  // namespace verbs
