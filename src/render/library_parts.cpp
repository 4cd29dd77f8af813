// The footprint of a library symbol and the footprint library that holds it,
// read from the saved library files without Zeziru.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "render/render.hpp"
#include "support/support.hpp"
#include "text_ascii.hpp"

namespace render {
namespace {

namespace fs = std::filesystem;
using eda_checks::text::ends_with_ascii_nocase;
using eda_checks::text::iequals_ascii;

// Only the text before the first "/" is compared, so "SO-8/Data" counts for the footprint "SO-8".
// A path without a slash is compared whole.
bool holds_footprint(const schdoc::CompoundFileStreams& streams, std::string_view footprint) {
  for (const auto& [path, bytes] : streams) {
    const std::string_view first = std::string_view(path).substr(0, path.find('/'));
    if (iequals_ascii(first, footprint)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> find_sibling_pcblib(std::string_view folder, std::string_view footprint) {
  std::error_code ec;
  // An empty folder means the current directory. The error-code overload turns a folder that
  // cannot be opened into none instead of an exception.
  fs::directory_iterator it(support::utf8_path(folder.empty() ? std::string_view(".") : folder), ec);
  if (ec) return std::nullopt;
  for (const fs::directory_entry& entry : it) {
    const std::string name = support::path_text(entry.path().filename());
    // The cheap name test runs first, so the file type is asked only for names that fit; a
    // directory with that ending is passed over.
    if (!ends_with_ascii_nocase(name, ".pcblib") || !entry.is_regular_file(ec)) continue;
    const std::string path = support::path_text(entry.path());
    const auto bytes = support::read_caller_file(path, {.absolute = false, .max_bytes = support::kMaxDocumentBytes,
                                                        .signature = schdoc::kCompoundSignature});
    // A candidate that cannot be read is skipped rather than ending the search, since a later
    // library may still hold the footprint.
    if (!bytes) continue;
    const schdoc::CompoundFile file = schdoc::read_compound_file(*bytes);
    if (file.ok() && holds_footprint(file.streams, footprint)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> symbol_footprint_model_name(const schdoc::CompoundFileStreams& streams,
                                                       std::string_view part) {
  for (const auto& [path, bytes] : streams) {
    if (!path.ends_with("Data")) continue;
    const std::vector<schdoc::SchRecord> records = schdoc::parse_records(bytes);
    // Streams without the part are passed over, so a model record of another part's stream is not
    // picked up.
    if (std::ranges::none_of(records, [&](const schdoc::SchRecord& r) { return schdoc::is_component_named(r, part); })) continue;
    for (const schdoc::SchRecord& record : records) {
      const std::string* type = schdoc::record_value(record, "MODELTYPE");
      if (!schdoc::record_is(record, "45") || type == nullptr || !iequals_ascii(*type, "PCBLIB")) continue;
      const std::string* model = schdoc::record_value(record, "MODELNAME");
      // The first fitting model record decides: without a MODELNAME the answer is none, and later
      // records are not tried.
      return model != nullptr ? std::optional<std::string>(*model) : std::nullopt;
    }
    // The first stream holding the part is final as well, even when it names no footprint library
    // model.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace render
