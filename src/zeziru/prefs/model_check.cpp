// The 3D model check: the agent lists the current board's parts (or the
// current footprint library's footprints) with their bodies; the saved
// document's bytes say which models it holds embedded; each part becomes one
// row with its issues.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "eda_base/jsonio.hpp"
#include "zeziru/prefs/prefs.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "eda_base/rounding.hpp"

namespace prefs {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;

// Each record is searched for in the raw document as this mark, a flag, a bar and then the name
// field, as in EMBED=TRUE|MODEL.NAME=a.step.
constexpr std::string_view kEmbedMark = "EMBED=";
// Bounds how much of one record is looked at when no NUL byte ends it sooner.
constexpr std::size_t kEmbedRecordBytes = 400;
constexpr std::string_view kModelName = "MODEL.NAME=";
constexpr double kMmPerUnit = 2.54e-6;  // Zeziru's internal unit is 1/10000 mil
constexpr std::size_t kDefaultLimit = 50;

constexpr std::string_view kIssueNoModel = "no 3D model";
constexpr std::string_view kIssueNotFound = "a linked model's file is not found";
constexpr std::string_view kIssueNoGeometry = "a model holds no geometry";

constexpr std::string_view kHint =
    "location says how the saved document holds each model: an embedded model draws whether or not its source file "
    "still exists, a linked one (file) needs its file, and notFound names the parts whose linked file is gone. "
    "sourceFileFound is null where Zeziru recorded only a file name, which cannot be looked up. noModel lists parts "
    "with no 3D body at all, noGeometry parts with a body of no height or size. ok and checked cover every part; "
    "parts lists up to limit rows, those with issues first. zeziru_bodies says whether each body sits where the board "
    "puts its part.";

// A missing or non-numeric entry reads as 0, so a short record ends up as a body without geometry
// instead of raising an error.
double number_at(const json& item, std::size_t i) {
  return item.is_array() && i < item.size() && item[i].is_number() ? item[i].get<double>() : 0.0;
}

using eda_checks::round3;

// Tells a full path from a bare file name: a drive with either slash, a network path or a leading
// slash counts. For a name such as a.step the answer is false, and body_of then reports
// sourceFileFound as null.
bool path_like(std::string_view path) {
  return path.find(":\\") != std::string_view::npos || path.find(":/") != std::string_view::npos ||
         path.starts_with("\\\\") || path.starts_with("/");
}

// The error_code overload makes a failed lookup count as not existing instead of throwing.
bool path_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(support::local_path(path), ec);
}

// Whether the model's file exists as written or beside the document.
bool model_file_exists(const std::string& path, const std::string& document) {
  if (path_exists(path)) return true;
  const std::string folder = support::path_folder_text(document);
  return !folder.empty() && path_exists(support::join_path_text(folder, path));
}

// Falls back to 50 for a limit that is absent, not a number, negative or fractional: 12.0 gives
// 12, while 12.5 and -1 give 50. A limit of 0 is kept and yields no rows, though the counts and
// name lists still cover every part.
std::size_t limit_arg(const json& args) {
  const json* limit = support::member(args, "limit");
  if (limit == nullptr || !limit->is_number()) return kDefaultLimit;
  if (limit->is_number_unsigned()) return limit->get<std::uint64_t>();
  if (limit->is_number_integer()) {
    const auto v = limit->get<std::int64_t>();
    return v < 0 ? kDefaultLimit : static_cast<std::size_t>(v);
  }
  // The upper bound keeps the cast to an integer within range.
  const double v = limit->get<double>();
  return v < 0 || std::floor(v) != v || v > 1e15 ? kDefaultLimit : static_cast<std::size_t>(v);
}

// Puts refs and footprint into one lower-cased list, which model_check_reply compares with whole
// part names. An empty list means no filter, also when refs holds no strings.
std::vector<std::string> filter_list(const json& args) {
  std::vector<std::string> names;
  if (const json* refs = support::member(args, "refs"); refs != nullptr && refs->is_array()) {
    for (const json& r : *refs) {
      if (r.is_string()) names.push_back(ascii_lower(r.get<std::string>()));
    }
  }
  if (const auto footprint = support::arg_text(args, "footprint")) names.push_back(ascii_lower(*footprint));
  return names;
}

// Turns one agent record, laid out as path, top, bottom, x size and y size, into the object whose
// keys any_body and the name lists read. All keys are set on every body, because those readers
// index them without checking.
json body_of(const json& record, const std::map<std::string, bool>& embedded, const std::string& document) {
  const json& first = record.is_array() && !record.empty() ? record[0] : json();
  const std::string path = first.is_string() ? first.get<std::string>() : std::string();
  const auto listed = embedded.find(path);
  // Only a name the table lists with a false flag is linked; one it does not list counts as
  // embedded and so as found. The lookup is exact, including case.
  const bool linked = !path.empty() && listed != embedded.end() && !listed->second;
  const bool like = path_like(path);
  // The file system is asked only where the answer is used.
  const bool exists = (linked || like) && model_file_exists(path, document);
  // With top 1000000 and bottom 0 the height is 1000000 * 2.54e-6 = 2.54 mm. A body has geometry
  // only if top lies strictly above bottom and both sizes are positive.
  const double top = number_at(record, 1), bottom = number_at(record, 2);
  const double size_x = number_at(record, 3), size_y = number_at(record, 4);
  return {{"path", path.empty() ? json(nullptr) : json(path)},
          {"location", linked ? "file" : "embedded"},
          {"found", linked ? exists : true},
          {"hasGeometry", top > bottom && size_x > 0 && size_y > 0},
          {"kind", path.empty() ? "extruded" : "model"},
          {"sourceFileFound", like ? json(exists) : json(nullptr)},
          {"heightMm", round3((top - bottom) * kMmPerUnit)}};
}

// True when at least one body differs from the value. An empty list gives false, so a part without
// bodies gets the no-model issue alone.
bool any_body(const json& bodies, std::string_view key, const json& value) {
  return std::ranges::any_of(bodies, [&](const json& b) { return b[key] != value; });
}

}  // namespace

// Scans the raw bytes for marks, without parsing the document's structure.
// EMBED=TRUE|MODEL.NAME=a.step|... gives the entry a.step with true.
std::map<std::string, bool> embedded_models(std::string_view bytes) {
  std::map<std::string, bool> table;
  std::size_t i = 0;
  while (true) {
    const std::size_t at = bytes.find(kEmbedMark, i);
    if (at == std::string_view::npos || at + kEmbedMark.size() >= bytes.size()) break;
    const std::size_t begin = at + kEmbedMark.size();
    const std::string_view rest = bytes.substr(begin, kEmbedRecordBytes);
    const std::string_view record = rest.substr(0, rest.find('\0'));
    // The search resumes behind this record, so a mark inside it is not taken for a new one. Since
    // begin already lies past the mark, even an empty record moves the scan forward.
    i = begin + record.size();
    const std::string text = eda_checks::jsonio::lossy_utf8(record);
    const std::size_t bar = text.find('|');
    if (bar == std::string::npos) continue;
    const bool flag = eda_checks::text::iequals_ascii(std::string_view(text).substr(0, bar), "TRUE");
    const std::size_t next = text.find('|', bar + 1);
    // Without a second bar the count is npos, which takes the rest of the record as the field.
    const std::string_view second = std::string_view(text).substr(bar + 1, next == std::string::npos ? next : next - bar - 1);
    // The name must be the second field and must not be empty; other records are skipped.
    if (!second.starts_with(kModelName) || second.size() == kModelName.size()) continue;
    // A new entry starts as false and the flags are or-ed, so FALSE and TRUE records for one name
    // give true in either order.
    bool& entry = table[std::string(second.substr(kModelName.size()))];
    entry = entry || flag;
  }
  return table;
}

// Builds a row for every matching part, draws the name lists and the count from all of them, and
// only then sorts and cuts the rows. Cutting earlier would drop parts from noModel, notFound and
// the other lists.
json model_check_reply(const json& data, const std::map<std::string, bool>& embedded, const json& args) {
  const std::vector<std::string> filter = filter_list(args);
  const std::string document = support::text_member(data, "document");
  const json* parts = support::member(data, "parts");
  std::vector<json> rows;
  for (const json& part : parts != nullptr && parts->is_array() ? *parts : json::array()) {
    // A part is an array of name, footprint and body records. The conditional yields a temporary
    // here, and binding it to the reference keeps it alive for the whole iteration.
    const json& name = part.is_array() && !part.empty() ? part[0] : json();
    if (!filter.empty() && (!name.is_string() || std::ranges::find(filter, ascii_lower(name.get<std::string>())) ==
                                                     filter.end())) {
      continue;
    }
    json bodies = json::array();
    const json& records = part.is_array() && part.size() > 2 ? part[2] : json();
    if (records.is_array()) {
      for (const json& record : records) bodies.push_back(body_of(record, embedded, document));
    }
    // The issues are worked out before the row takes the bodies by move.
    json issues = json::array();
    if (bodies.empty()) issues.push_back(kIssueNoModel);
    if (any_body(bodies, "found", true)) issues.push_back(kIssueNotFound);
    if (any_body(bodies, "hasGeometry", true)) issues.push_back(kIssueNoGeometry);
    rows.push_back({{"name", name},
                    {"footprint", part.is_array() && part.size() > 1 ? part[1] : json()},
                    {"models", std::move(bodies)},
                    {"issues", std::move(issues)}});
  }
  // Only a filter that matches nothing is an error; if some of its names match, the reply covers
  // those and does not mention the others.
  if (!filter.empty() && rows.empty()) {
    std::string list = "[";
    for (const std::string& n : filter) list += (list.size() > 1 ? ", " : "") + json(n).dump();
    return {{"success", false},
            {"errorCode", "not_found"},
            {"error", "none of " + list + "] is on this document"},
            {"document", support::member_or_null(data, "document")}};
  }
  json no_model = json::array(), no_geometry = json::array(), not_found = json::array(), missing = json::array();
  for (const json& row : rows) {
    // A row without a text name stays in parts and in checked, but enters no list and so does not
    // affect ok.
    if (!row["name"].is_string()) continue;
    const json& bodies = row["models"];
    if (bodies.empty()) no_model.push_back(row["name"]);
    if (any_body(bodies, "found", true)) not_found.push_back(row["name"]);
    if (any_body(bodies, "hasGeometry", true)) no_geometry.push_back(row["name"]);
    // Null is not equal to false, so bare file names are left out. Embedded models with a vanished
    // source file do count here, which is why this list has no part in ok.
    if (std::ranges::any_of(bodies, [](const json& b) { return b["sourceFileFound"] == false; })) {
      missing.push_back(row["name"]);
    }
  }
  const std::size_t checked = rows.size();
  // Stable, so the agent's order survives within both groups: with A and C fine, B and D with
  // issues and a limit of 3, the rows are B, D, A.
  std::ranges::stable_partition(rows, [](const json& row) { return !row["issues"].empty(); });
  // The minimum matters because resize would otherwise pad the list with null rows.
  rows.resize(std::min(rows.size(), limit_arg(args)));
  const bool ok = no_model.empty() && no_geometry.empty() && not_found.empty();
  return {{"success", true},
          {"ok", ok},
          {"kind", support::member_or_null(data, "kind")},
          {"document", support::member_or_null(data, "document")},
          {"checked", checked},
          {"parts", std::move(rows)},
          {"noModel", std::move(no_model)},
          {"noGeometry", std::move(no_geometry)},
          {"notFound", std::move(not_found)},
          {"sourceFileMissing", std::move(missing)},
          {"_hint", kHint}};
}

// The steps depend on each other: the named file is opened first because the agent reports on
// whatever is current, and its answer names the document whose bytes are then read. filePath wins
// over library.
json model_check(const json& args) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  std::optional<std::string> file = support::arg_text(args, "filePath");
  if (!file) file = support::arg_text(args, "library");
  if (file) {
    if (auto failed = zeziru::open_or_error_reply(*file, 60)) return std::move(*failed);
  }
  json reply = agent::call_agent(agent::AgentRequest{agent::cmd::model_check, {}, std::nullopt, agent::cmd::model_check.timeout});
  const json* data = support::member(reply, "data");
  // error points into reply. Braced lists are evaluated from left to right, so its text is copied
  // before reply is moved away in the last entry.
  if (data == nullptr || !support::true_member(*data, "ok")) {
    const json* error = data != nullptr ? support::member(*data, "error") : nullptr;
    return {{"success", false},
            {"errorCode", "no_document"},
            {"error", error != nullptr ? *error : json("no board or footprint library is current")},
            {"reply", std::move(reply)}};
  }
  // The table comes from the file on disk, so it reflects the last save. If the bytes cannot be
  // read the table is empty, and body_of then reports each model as embedded.
  const auto bytes = support::read_caller_bytes(support::text_member(*data, "document"));
  return model_check_reply(*data, bytes ? embedded_models(*bytes) : std::map<std::string, bool>{}, args);
}

}  // namespace prefs
