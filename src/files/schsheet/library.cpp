// Symbol libraries read from their saved files: which files may hold a part's
// symbol, the symbol's stream found by its library reference, the field
// positions and the pin numbers it records.
#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "files/schsheet/library.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace schsheet {
namespace {

namespace fs = std::filesystem;

std::int64_t int_or_zero(const schdoc::SchRecord& r, std::string_view key) { return schdoc::record_int(r, key); }

// Tests only the tail of the whole path, and with exact case, so the stream may lie at any storage
// depth.
bool is_data_stream(std::string_view path) { return path.ends_with("Data"); }

// The LIBREFERENCE of the first component record (RECORD 1) of a stream.
std::optional<std::string> first_component_libref(const std::vector<schdoc::SchRecord>& records) {
  for (const auto& r : records) {
    if (!schdoc::record_is(r, "1")) continue;
    const std::string* libref = schdoc::record_value(r, "LIBREFERENCE");
    // The first component record settles the answer; one without a LIBREFERENCE ends the search.
    if (libref == nullptr) return std::nullopt;
    return *libref;
  }
  return std::nullopt;
}

// Little-endian and without a bounds check: the caller makes sure that four bytes exist from at
// on.
std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// The designator of a binary pin record's body, none for any other record
// or one whose strings run past the body.
std::optional<std::string> binary_pin_designator(std::string_view body) {
  // The first four bytes must hold 2, and the strings begin after a 12-byte fixed part. With a
  // 3-byte description and a 2-byte name, the description starts at 12, the name at 16 + 13 = 29
  // and the designator at 32.
  if (body.size() < 12 || u32_at(body, 0) != 2) return std::nullopt;
  std::size_t pos = 12;
  // The text is discarded; the call is made for its effect on pos, which it moves past the string.
  if (!pascal_string_at(body, pos)) return std::nullopt;  // description
  pos += 13;
  if (pos > body.size() || !pascal_string_at(body, pos)) return std::nullopt;  // name
  return pascal_string_at(body, pos);
}

}  // namespace

LibraryFieldPosition field_position(const schdoc::SchRecord* record) {
  if (record == nullptr) return {};
  return {schdoc::record_mils(*record, "LOCATION.X"), schdoc::record_mils(*record, "LOCATION.Y"),
          int_or_zero(*record, "ORIENTATION"), int_or_zero(*record, "JUSTIFICATION")};
}

std::vector<std::string> find_schlib(std::string_view lib_path, std::string_view sheet) {
  std::error_code ec;
  // An embedded NUL would cut the path short in the system call and test a different file, so such
  // a path goes to the folder search.
  if (!lib_path.empty() && lib_path != "*" && lib_path.find('\0') == std::string_view::npos) {
    const fs::path given{std::string(lib_path)};
    // symlink_status does not follow links, so a symbolic link is not a regular file here and also
    // leads to the folder search.
    const fs::file_status status = fs::symlink_status(given, ec);
    if (!ec && fs::is_regular_file(status)) return {std::string(lib_path)};
  }
  const std::string sheet_text(sheet);
  const std::size_t cut = sheet_text.find_last_of("/\\");
  // A cut at 0 keeps the slash itself: "/a.SchDoc" gives "/", while a bare "a.SchDoc" gives ".".
  const std::string folder = cut == std::string::npos ? std::string(".") : sheet_text.substr(0, cut == 0 ? 1 : cut);
  std::vector<std::string> found;
  fs::directory_iterator it(fs::path(folder), ec), end;
  // An error on opening or stepping ends the loop without failing the call; the names found so far
  // are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || !eda_checks::text::iequals_ascii(std::string_view(name).substr(dot + 1), "schlib")) continue;
    found.push_back(support::join_path_text(folder, name));
  }
  std::ranges::sort(found);
  return found;
}

std::optional<std::string> pascal_string_at(std::string_view body, std::size_t& pos) {
  if (pos >= body.size()) return std::nullopt;
  const std::size_t length = static_cast<unsigned char>(body[pos]);
  // Written as a subtraction from the size, which cannot wrap because pos is below it. On failure
  // pos stays where it was.
  if (body.size() - pos - 1 < length) return std::nullopt;
  std::string text = schdoc::latin1_to_utf8(body.substr(pos + 1, length));
  pos += 1 + length;
  return text;
}

std::optional<std::string> designator_record(const schdoc::SchRecord& record) {
  if (!schdoc::record_is(record, "2")) return std::nullopt;
  const std::string* designator = schdoc::record_value(record, "DESIGNATOR");
  if (designator == nullptr) return std::nullopt;
  return *designator;
}

std::vector<std::string> library_pin_numbers(std::string_view stream) {
  std::vector<std::string> numbers;
  for (const auto& record : schdoc::parse_records(stream)) {
    if (auto number = designator_record(record)) numbers.push_back(std::move(*number));
  }
  // parse_records drops the binary records, so the stream is walked a second time with the same
  // framing to reach those of form 1.
  std::size_t pos = 0;
  while (pos + 4 <= stream.size()) {
    const std::size_t length = static_cast<unsigned char>(stream[pos]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(stream[pos + 1])) << 8 |
                               static_cast<std::size_t>(static_cast<unsigned char>(stream[pos + 2])) << 16;
    const auto form = static_cast<unsigned char>(stream[pos + 3]);
    const std::size_t body = pos + 4;
    if (form == 1) {
      if (auto number = binary_pin_designator(stream.substr(body, length))) numbers.push_back(std::move(*number));
    }
    pos = body + length;
  }
  // Sorting puts equal numbers side by side, which the step function needs to drop repeats. The
  // order is by bytes, so "10" comes before "2".
  std::ranges::sort(numbers);
  std::vector<std::string> unique;
  std::size_t at = 0;
  while (auto v = values_for_key_next(numbers, at)) unique.push_back(std::move(*v));
  return unique;
}

std::optional<std::string> values_for_key_next(std::span<const std::string> values, std::size_t& pos) {
  while (pos < values.size()) {
    const std::size_t i = pos++;
    // Comparing with the element before needs no state beyond pos: for "1", "1", "2" the calls
    // give "1", then "2", then none.
    if (i == 0 || values[i] != values[i - 1]) return values[i];
  }
  return std::nullopt;
}

const std::string* LibraryCache::symbol_stream(const std::string& path, std::string_view symbol) {
  auto it = libraries_.find(path);
  if (it == libraries_.end()) {
    Library library;
    const auto bytes = support::read_caller_file(
        path, {.absolute = false, .max_bytes = support::kMaxDocumentBytes, .signature = schdoc::kCompoundSignature});
    if (bytes) {
      schdoc::CompoundFile file = schdoc::read_compound_file(*bytes);
      if (file.ok()) {
        library.readable = true;
        library.streams = std::move(file.streams);
      }
    }
    // The library is stored before it is indexed, because by_symbol points into its streams. Map
    // nodes do not move when other libraries are added, so returned pointers last as long as the
    // cache. A file that could not be read is stored too, and is not tried again.
    it = libraries_.emplace(path, std::move(library)).first;
    for (const auto& [stream_path, stream] : it->second.streams) {
      if (!is_data_stream(stream_path)) continue;
      if (auto libref = first_component_libref(schdoc::parse_records(stream))) {
        it->second.by_symbol.emplace(eda_checks::text::ascii_lower(*libref), &stream);
      }
    }
  }
  if (!it->second.readable) return nullptr;
  const auto found = it->second.by_symbol.find(eda_checks::text::ascii_lower(symbol));
  return found == it->second.by_symbol.end() ? nullptr : found->second;
}

}  // namespace schsheet
