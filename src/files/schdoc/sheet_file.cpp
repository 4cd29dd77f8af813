// The verb zeziru_read_sheet_file: a saved binary sheet's parts, read from disk
// without Zeziru; and the UniqueIDs of a saved sheet's components.
#include <nlohmann/json.hpp>

#include <chrono>

#include "files/schdoc/schdoc.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace schdoc {
namespace {

constexpr std::string_view kHint =
    "Read from the saved file, without Zeziru: unsaved edits in an open Zeziru are not here (zeziru_schematic_data "
    "reads the live sheet). Coordinates are mil; pins are each part's own plus the shared part 0.";

// A saved sheet a caller names: a regular file within the document limit; one
// that does not start with the compound signature answers only its first bytes.
constexpr support::FileRule kSheetRule{
    .absolute = false, .max_bytes = support::kMaxDocumentBytes, .signature = kCompoundSignature};

nlohmann::json failure(std::string_view code, std::string_view error) {
  return {{"success", false}, {"errorCode", code}, {"error", error}};
}

// UniqueIDs of the component records of bytes that are not a readable binary
// sheet: every "|RECORD=1|" up to the next NUL, its "|UniqueID=" value.
std::vector<std::string> scan_unique_ids(std::string_view bytes) {
  constexpr std::string_view kRecord = "|RECORD=1|";
  constexpr std::string_view kUniqueId = "|UniqueID=";
  std::vector<std::string> ids;
  std::size_t pos = 0;
  while (true) {
    const std::size_t marker = bytes.find(kRecord, pos);
    if (marker == std::string_view::npos) return ids;
    // The record starts at the marker's closing bar, so that a UniqueID written
    // right after RECORD=1 is found as well.
    const std::size_t begin = marker + kRecord.size() - 1;
    std::size_t end = bytes.find('\0', begin);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view record = bytes.substr(begin, end - begin);
    pos = end;
    const std::size_t key = record.find(kUniqueId);
    if (key == std::string_view::npos) continue;
    const std::size_t from = key + kUniqueId.size();
    const std::string_view value = record.substr(from, record.find('|', from) - from);
    if (!value.empty()) ids.push_back(latin1_to_utf8(value));
  }
}

}  // namespace

nlohmann::json read_sheet_file(const nlohmann::json& args) {
  const auto given = support::text_arg_of(args, {"path", "filePath"});
  if (!given) return failure("bad_args", support::text_member(given.error(), "error"));
  const auto& path = *given;
  if (!path || !eda_checks::text::ends_with_ascii_nocase(*path, ".schdoc")) return failure("bad_args", "path (a .SchDoc) is required");

  const auto started = std::chrono::steady_clock::now();
  const auto bytes = support::read_caller_file(*path, kSheetRule);
  if (!bytes) {
    return failure(support::text_member(bytes.error(), "errorCode"), support::text_member(bytes.error(), "error"));
  }
  const CompoundFile file = read_compound_file(*bytes);
  if (!file.ok()) {
    auto reply = failure("not_a_schdoc", file.error);
    reply["_hint"] = "Only binary .SchDoc files (Zeziru's default) are read; an ASCII-format sheet is not.";
    return reply;
  }
  const auto stream = file_header_stream(file.streams);
  if (!stream) return failure("not_a_schdoc", "no FileHeader stream");

  const std::vector<SchRecord> records = parse_records(*stream);
  nlohmann::json components =
      parse_components(records, {.pins = support::flag_not_off(args, "pins"), .params = support::flag_on(args, "params")});
  const std::string* format = records.empty() ? nullptr : record_value(records.front(), "HEADER");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const std::size_t count = components.size();
  return {{"_hint", kHint},
          {"components", std::move(components)},
          {"count", count},
          {"elapsedMs", elapsed.count()},
          {"format", format ? *format : std::string()},
          {"path", *path},
          {"records", records.size()},
          {"success", true}};
}

std::optional<std::vector<std::string>> read_sheet_unique_ids(std::string_view path) {
  // Whole (within the size limit): a sheet that is not a compound file is scanned raw.
  const auto bytes = support::read_caller_file(path, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes) return std::nullopt;
  const CompoundFile file = read_compound_file(*bytes);
  if (file.ok()) {
    if (const auto stream = file_header_stream(file.streams)) {
      const nlohmann::json components = parse_components(parse_records(*stream), {});
      std::vector<std::string> ids;
      std::size_t pos = 0;
      while (auto id = support::first_unique_id(components, pos)) ids.push_back(std::move(*id));
      return ids;
    }
  }
  return scan_unique_ids(*bytes);
}

}  // namespace schdoc
