// The calls that use the stored bearer token against the user's workspace:
// GraphQL queries and file uploads to the Files Service; and configure, which
// stores the workspace and a developer token.
#include <fmt/format.h>

#include <fstream>

#include "cloud/a365/a365.hpp"
#include "eda_base/jsonio.hpp"
#include "cloud/a365/internal.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"

namespace a365 {
namespace {

using nlohmann::json;

constexpr std::string_view kGraphqlPath = "/svc/napi/gateway/graphql/";
constexpr std::string_view kUploadPath = "/svc/napi/files/File/Upload";
constexpr std::uint64_t kDefaultQuerySecs = 60;
constexpr std::uint64_t kDefaultUploadSecs = 120;
// 100 MiB (100 * 1024 * 1024).
constexpr std::uint64_t kDefaultMaxBytes = 104857600;
// The most one upload reads into memory, whatever `maxBytes` allows.
constexpr std::uint64_t kUploadCeilingBytes = 1024ull * 1024 * 1024;
constexpr std::string_view kRetryHint = "Check zeziru_a365_status; refresh or sign in again if the token expired.";

// An absent or unreadable `timeout` gives the fallback, and so do arguments that are no object.
std::uint64_t timeout_arg(const json& args, std::uint64_t fallback) {
  const json* value = args.is_object() && args.contains("timeout") ? &args["timeout"] : nullptr;
  return value ? support::uint_value(*value).value_or(fallback) : fallback;
}

// The workspace host and the token of the store, or the reply that refuses.
struct Target {
  std::string host;
  std::string token;
};

// The shared first step of query and upload. The caller supplies the refusal for a missing
// workspace or token, so each verb keeps its own hint.
std::expected<Target, json> workspace_target(const json& not_configured) {
  const json store = load_store();
  const std::string workspace = support::text_member(store, "workspace");
  const auto token = stored_token(store);
  if (workspace.empty() || !token) return std::unexpected(not_configured);
  std::string host = workspace_host(workspace);
  if (!is_valid_workspace_host(host)) {
    return std::unexpected(json{{"success", false},
                                {"errorCode", "a365_bad_workspace"},
                                {"error", "The stored workspace is not a host name with an optional port."},
                                {"_hint", "zeziru_a365_configure {workspace} with the workspace's domain, e.g. "
                                          "acme.365.zeziru.com."}});
  }
  return Target{std::move(host), *token};
}

// The name ends up between double quotes in a part header, where a quote of its own would end it
// early: a"b.step becomes a_b.step. A path without a last component gives "upload".
std::string upload_file_name(const std::string& path_text) {
  std::string name = support::path_text(support::utf8_path(path_text).filename());
  name = eda_checks::jsonio::lossy_utf8(name);
  if (name.empty()) return "upload";
  for (char& c : name) {
    if (c == '"') c = '_';
  }
  return name;
}

// Removes every quote at both ends and leaves inner ones. A text of quotes alone becomes empty,
// since the second loop stops at `start`.
std::string trim_quotes(std::string text) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == '"') ++start;
  std::size_t end = text.size();
  while (end > start && text[end - 1] == '"') --end;
  return text.substr(start, end - start);
}

// Accepts an ID as bare text, as a JSON string or as another JSON value: the number 12345 gives
// "12345". An empty object gives "{}", which the caller treats as no ID.
std::string file_id_of(const json& body) {
  if (body.is_object()) {
    // Text that was not JSON arrives as an object with `_raw` as its only member; the size test
    // keeps a real JSON object that happens to have such a member out of this branch.
    if (const auto raw = body.find("_raw"); raw != body.end() && raw->is_string() && body.size() == 1) {
      return trim_quotes(std::string(support::trim_unicode(raw->get_ref<const std::string&>())));
    }
  }
  if (body.is_string()) return body.get<std::string>();
  return trim_quotes(eda_checks::jsonio::dump(body));
}

}  // namespace

// Merges the given texts into the store and reports what the store then holds. The three variables
// carry results out of the lambda, which runs before `change_store` returns.
json configure(const json& args) {
  std::string workspace;
  bool has_token = false;
  bool configured = false;
  const auto saved = change_store([&](json& store) {
    if (args.is_object()) {
      // Only text values overwrite. A member that is absent or of another type leaves the stored
      // one, so a null cannot clear a token.
      for (const char* key : {"workspace", "token"}) {
        if (const auto it = args.find(key); it != args.end() && it->is_string()) store[key] = *it;
      }
    }
    // Read after the merge, so a call that gives only a token succeeds when a workspace is already
    // stored.
    workspace = support::text_member(store, "workspace");
    configured = !workspace.empty();
    has_token = store.contains("token") && !store["token"].is_null();
    // False skips the save: without a workspace, a token given alone is not written.
    return configured;
  });
  // Tested before `saved`, because `change_store` reports success when the change declines to
  // save.
  if (!configured) return {{"success", false}, {"error", "workspace is required, e.g. 'acme.365.zeziru.com'"}};
  if (!saved) {
    return support::error_reply("a365_store_write_failed", "The token store could not be written: " + saved.error(),
                                "Check that the bridge cache folder is writable, then call zeziru_a365_configure again.");
  }
  return {{"success", true},
          {"workspace", workspace},
          {"hasToken", has_token},
          {"_hint", "zeziru_a365_status to verify; zeziru_a365_query {query} to run GraphQL."}};
}

json query(const json& args) {
  const auto target = workspace_target({{"success", false},
                                        {"errorCode", "a365_not_configured"},
                                        {"_hint", "zeziru_a365_oauth_begin {clientId, workspace} or zeziru_a365_configure "
                                                  "{workspace, token}"}});
  if (!target) return target.error();
  const std::string text = args.is_object() ? support::text_member(args, "query") : std::string();
  if (text.empty()) {
    return {{"success", false},
            {"error", "query (GraphQL) is required"},
            {"_hint", "e.g. { desProjects(first:10){ nodes { name } } }"}};
  }
  json variables = json::object();
  // `args` is known to be an object here, since a non-empty query text can only have come from
  // one. The variables are passed on as given, whatever their type.
  if (const auto it = args.find("variables"); it != args.end()) variables = *it;
  const json body = {{"query", text}, {"variables", std::move(variables)}};
  // `body` has to outlive the call, as the request refers to it by pointer.
  const auto answer = send_http({workspace_url(target->host, kGraphqlPath),
                                 {{"Authorization", "Bearer " + target->token}},
                                 timeout_arg(args, kDefaultQuerySecs)},
                                HttpBody::of_json(body));
  if (!answer) return support::error_reply("a365_network_error", answer.error(), kRetryHint);
  if (answer->status != 200) {
    return support::error_reply("a365_graphql_http", fmt::format("GraphQL returned HTTP {}.", answer->status), kRetryHint);
  }
  // An object with `_refused` as its only member stands for an answer that was turned down, not
  // for data. Without this test it would pass below as a success with null data.
  if (const auto refused = answer->json.is_object() ? answer->json.find("_refused") : answer->json.end();
      refused != answer->json.end() && answer->json.size() == 1) {
    return support::error_reply("a365_bad_answer",
                                fmt::format("The gateway's answer was refused: {}.", support::json_text(*refused)),
                                kRetryHint);
  }
  // A body that is not JSON passes as success with no data; its text is not passed on.
  const bool readable = !(answer->json.is_object() && answer->json.contains("_raw") && answer->json.size() == 1);
  const json data = readable ? support::member_or_null(answer->json, "data") : json(nullptr);
  // The mere presence of `errors` makes the reply a failure, even when it is null or an empty
  // array. `data` is still passed along, so a partly answered query keeps its results.
  const bool has_errors = readable && answer->json.is_object() && answer->json.contains("errors");
  const json errors = readable ? support::member_or_null(answer->json, "errors") : json(nullptr);
  return {{"success", !has_errors},
          {"data", data},
          {"errors", errors},
          {"_hint", "Explore the workspace's GraphQL schema at https://<workspace>/api/voyager, or call "
                    "zeziru_a365_library_schema for the library fields."}};
}

json files_upload(const json& args) {
  const auto target = workspace_target(
      {{"success", false}, {"errorCode", "a365_not_configured"}, {"_hint", "Complete zeziru_a365_oauth_begin first."}});
  if (!target) return target.error();
  const std::string path_text = args.is_object() ? support::text_member(args, "filePath") : std::string();
  if (path_text.empty()) return {{"success", false}, {"errorCode", "a365_file_required"}, {"error", "filePath is required"}};
  std::uint64_t max_bytes = kDefaultMaxBytes;
  // Reached only with a non-empty file path, so `args` is an object and can be indexed.
  if (args.contains("maxBytes")) max_bytes = support::uint_value(args["maxBytes"]).value_or(kDefaultMaxBytes);
  // A caller may lower the limit freely but not raise it past the ceiling: 2147483648 is cut to
  // 1073741824.
  max_bytes = std::min(max_bytes, kUploadCeilingBytes);

  const json not_found = {{"success", false},
                          {"errorCode", "a365_file_not_found"},
                          {"error", "Upload file does not exist: " + path_text}};
  // File calls take the path as a C string and would stop at the NUL, so a different, shorter path
  // would be opened than the one named.
  if (path_text.find('\0') != std::string::npos) return not_found;
  const auto path = support::local_path(path_text);
  std::error_code ec;
  // Follows symbolic links, so a link to a regular file is accepted.
  const auto status = std::filesystem::status(path, ec);
  // Regular files only: a folder, a pipe or a device is not an upload.
  if (ec || !std::filesystem::is_regular_file(status)) return not_found;
  // This one size serves the limit, the buffer and the read; a file that grows afterwards is sent
  // only up to it.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return not_found;
  if (size > max_bytes) {
    return {{"success", false},
            {"errorCode", "a365_file_too_large"},
            {"error", fmt::format("Upload is {} bytes; limit is {} bytes.", size, max_bytes)}};
  }

  // The boundary must not occur inside the file, and 16 random bytes (22 characters) make that
  // practically impossible. When no random bytes can be had, the fixed prefix is used alone.
  const auto random = random_bytes(16);
  std::string boundary = "----ovix-a365-";
  if (random) {
    std::string suffix = base64url_encode(*random);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    boundary += suffix;
  }
  // The empty line ends the part's headers; the file's bytes must follow directly, as anything in
  // between would become part of the upload.
  const std::string head = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\nContent-Type: "
      "application/octet-stream\r\n\r\n",
      boundary, upload_file_name(path_text));
  // The leading line break belongs to the delimiter and not to the file; the two dashes after the
  // boundary mark the end of the whole body.
  const std::string tail = fmt::format("\r\n--{}--\r\n", boundary);

  // The body is built once, the file read straight into its middle (the
  // buffer is not cleared first: every byte of it is written).
  std::string body;
  bool read_whole = false;
  // The callback's return value becomes the string's length. After a failed or short read it is 0,
  // so no unwritten bytes of the buffer are ever exposed.
  body.resize_and_overwrite(head.size() + size + tail.size(), [&](char* out, std::size_t n) {
    std::copy(head.begin(), head.end(), out);
    std::ifstream in(path, std::ios::binary);
    in.read(out + head.size(), static_cast<std::streamsize>(size));
    // The count must match exactly, so a file that shrank since its size was taken is refused. An
    // empty file passes, with 0 bytes wanted and 0 read.
    read_whole = in && in.gcount() == static_cast<std::streamsize>(size);
    if (!read_whole) return std::size_t{0};
    std::copy(tail.begin(), tail.end(), out + head.size() + size);
    return n;
  });
  if (!read_whole) {
    // A read that merely reaches the end early sets no errno; EIO then stands in, so the reply
    // does not carry a message of success.
    const std::string why = std::generic_category().message(errno != 0 ? errno : EIO);
    return {{"success", false}, {"errorCode", "a365_file_not_found"}, {"error", why}};
  }

  // The header must name the same boundary as the body. The bytes are not copied, so `body` has to
  // stay unchanged until the call returns.
  const auto answer = send_http({workspace_url(target->host, kUploadPath),
                                 {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                                  {"Authorization", "Bearer " + target->token}},
                                 timeout_arg(args, kDefaultUploadSecs)},
                                HttpBody::of_raw(body));
  if (!answer) return {{"success", false}, {"errorCode", "a365_network_error"}, {"error", answer.error()}};
  if (answer->status != 200) {
    return {{"success", false},
            {"errorCode", "a365_file_upload_failed"},
            {"error", fmt::format("Files Service returned HTTP {}.", answer->status)}};
  }
  const std::string id = file_id_of(answer->json);
  // An empty response body is read as {}, which `file_id_of` turns into the text "{}"; a 200
  // without an ID is therefore still a failure.
  if (id.empty() || id == "{}") {
    return {{"success", false}, {"errorCode", "a365_file_upload_failed"}, {"error", "Files Service returned an empty id."}};
  }
  return {{"success", true},
          {"fileId", id},
          {"expiresAfterHoursInactive", 24},
          {"_hint", "Temporary opaque file ID. Pass it to the matching library mutation; do not parse or persist it."}};
}

}  // namespace a365
