// Schematic record streams: framing, the |KEY=VALUE| bodies, typed readers and
// the parts of a saved sheet.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "eda_base/jsonio.hpp"
#include "files/schdoc/schdoc.hpp"
#include "eda_base/text_ascii.hpp"

namespace schdoc {
namespace {

constexpr std::string_view kUtf8Prefix = "%UTF8%";

// Cuts the body at each bar and each piece at its first '=', so a value may itself hold '='. A
// repeated key keeps its last value. Prefixed entries wait in a side list until the end: TEXT=a
// and %UTF8%TEXT=b leave TEXT holding b, in whichever order the two came.
SchRecord parse_body(std::string_view body) {
  SchRecord record;
  std::vector<std::pair<std::string, std::string>> overrides;
  std::size_t begin = 0;
  // With <=, an empty body or one that ends in a bar gives a last empty piece, which has no '='
  // and is skipped; begin then passes the size and ends the loop.
  while (begin <= body.size()) {
    std::size_t end = body.find('|', begin);
    if (end == std::string_view::npos) end = body.size();
    std::string_view piece = body.substr(begin, end - begin);
    begin = end + 1;
    // A NUL closing the body would otherwise stay in the last value and break exact comparisons
    // such as the one in record_is.
    if (!piece.empty() && piece.back() == '\0') piece.remove_suffix(1);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = eda_checks::jsonio::lossy_utf8(piece.substr(0, eq));
    for (char& c : key) c = eda_checks::text::ascii_upper(c);
    const std::string_view value = piece.substr(eq + 1);
    if (key.starts_with(kUtf8Prefix)) {
      overrides.emplace_back(key.substr(kUtf8Prefix.size()), eda_checks::jsonio::lossy_utf8(value));
    } else {
      record.insert_or_assign(std::move(key), latin1_to_utf8(value));
    }
  }
  for (auto& [key, value] : overrides) record.insert_or_assign(std::move(key), std::move(value));
  return record;
}

std::string text_or_empty(const SchRecord& record, std::string_view key) {
  const std::string* v = record_value(record, key);
  return v ? *v : std::string();
}

}  // namespace

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Two bytes carry the eight bits: 0xE9 gives 0xC3 from its top two bits and 0xA9 from its
      // low six.
      out += static_cast<char>(0xC0 | b >> 6);
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::vector<SchRecord> parse_records(std::string_view stream) {
  std::vector<SchRecord> records;
  std::size_t pos = 0;
  // One to three leftover bytes cannot hold a header and are ignored. Each round moves pos by at
  // least four, so a zero length cannot stall the loop.
  while (pos + 4 <= stream.size()) {
    std::uint32_t header = 0;
    // The header is little-endian, built from its last byte down: 05 00 00 01 becomes 0x01000005,
    // a length of 5 in the low 24 bits under a form byte of 1, which marks the record as not text.
    for (int i = 3; i >= 0; --i) header = header << 8 | static_cast<unsigned char>(stream[pos + static_cast<std::size_t>(i)]);
    const std::size_t length = header & 0xFFFFFF;
    const std::size_t body = pos + 4;
    // substr shortens a length that runs past the stream, so a truncated last record is still
    // parsed. An empty body adds an empty record and so takes a position.
    if (header >> 24 == 0) records.push_back(parse_body(stream.substr(body, length)));
    pos = body + length;
  }
  return records;
}

bool has_header_key(const SchRecord& record) { return record.contains("HEADER"); }

std::optional<std::string_view> file_header_stream(const CompoundFileStreams& streams) {
  const auto it = streams.find(std::string_view("FileHeader"));
  if (it == streams.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Keys are matched exactly as stored, so callers pass them in capitals. The pointer refers into
// the record and lasts only as long as that entry.
const std::string* record_value(const SchRecord& record, std::string_view key) {
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &it->second;
}

bool record_is(const SchRecord& record, std::string_view kind) {
  const std::string* v = record_value(record, "RECORD");
  return v && *v == kind;
}

bool is_component_named(const SchRecord& record, std::string_view name) {
  const std::string* libref = record_value(record, "LIBREFERENCE");
  return record_is(record, "1") && libref != nullptr && eda_checks::text::iequals_ascii(*libref, name);
}

std::optional<std::int64_t> parse_int_text(std::string_view digits_text) {
  // from_chars takes a leading '-' but not '+'; a sign must be followed by a digit.
  std::string_view digits = digits_text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Only a plus is dropped; the minus stays so that from_chars yields the negative value itself,
  // down to the smallest 64-bit one. A number that does not fit gives none, not a clamped value.
  const std::string_view number = digits_text.front() == '+' ? digits : digits_text;
  std::int64_t value = 0;
  const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
  if (r.ec != std::errc() || r.ptr != number.data() + number.size()) return std::nullopt;
  return value;
}

std::int64_t record_int(const SchRecord& record, std::string_view key) {
  const std::string* v = record_value(record, key);
  return v ? parse_int_text(*v).value_or(0) : 0;
}

double record_mils(const SchRecord& record, std::string_view key) {
  const double whole = static_cast<double>(record_int(record, key));
  const double frac = static_cast<double>(record_int(record, std::string(key) + "_FRAC"));
  // A value of 12 with a _FRAC of 50000 gives (12 + 0.5) x 10 = 125 mils; the fraction is added
  // with its own sign.
  return (whole + frac / 100000.0) * 10.0;
}

std::vector<const SchRecord*> record_pointers(const std::vector<SchRecord>& records) {
  std::vector<const SchRecord*> out;
  out.reserve(records.size());
  for (const SchRecord& r : records) out.push_back(&r);
  return out;
}

std::optional<std::string> parameter_text(RecordRefs records, std::string_view name) {
  for (const SchRecord* r : records) {
    if (!record_is(*r, "41")) continue;
    const std::string* n = record_value(*r, "NAME");
    if (!n || !eda_checks::text::iequals_ascii(*n, name)) continue;
    const std::string* value = record_value(*r, "TEXT");
    // The first record with the name decides, even without TEXT; later ones of the same name are
    // not consulted.
    if (!value) return std::nullopt;
    return *value;
  }
  return std::nullopt;
}

nlohmann::json parameters_of_records(RecordRefs records) {
  auto out = nlohmann::json::array();
  for (const SchRecord* r : records) {
    if (!record_is(*r, "41")) continue;
    const std::string* n = record_value(*r, "NAME");
    if (!n) continue;
    out.push_back({{"name", *n}, {"value", text_or_empty(*r, "TEXT")}});
  }
  return out;
}

nlohmann::json pin_json(RecordRefs records, std::int64_t part_id, std::int64_t display_mode) {
  auto out = nlohmann::json::array();
  for (const SchRecord* r : records) {
    if (!record_is(*r, "2")) continue;
    const std::int64_t owner = record_int(*r, "OWNERPARTID");
    // record_int gives 0 for an absent key, so a pin without OWNERPARTID counts as shared and one
    // without a display mode belongs to mode 0.
    if ((owner != 0 && owner != part_id) || record_int(*r, "OWNERPARTDISPLAYMODE") != display_mode) continue;
    out.push_back({{"electrical", record_int(*r, "ELECTRICAL")},
                   {"name", text_or_empty(*r, "NAME")},
                   {"number", text_or_empty(*r, "DESIGNATOR")}});
  }
  return out;
}

nlohmann::json parse_components(const std::vector<SchRecord>& records, ComponentFields fields) {
  // OWNERINDEX counts from the record after the header. With a header at records[0], a component
  // at records[1] is owner 0, hence the i - first in the lookup below.
  const std::size_t first = !records.empty() && has_header_key(records.front()) ? 1 : 0;
  std::unordered_map<std::int64_t, std::vector<const SchRecord*>> owned;
  for (std::size_t i = first; i < records.size(); ++i) {
    const std::string* owner = record_value(records[i], "OWNERINDEX");
    if (!owner) continue;
    // Grouping the children in a pass of their own lets a child stand before or after its owner,
    // and spares a scan of the whole list for each component.
    if (const auto index = parse_int_text(*owner)) owned[*index].push_back(&records[i]);
  }
  auto out = nlohmann::json::array();
  // A named empty list for components that own nothing, because children is a reference and needs
  // an object that outlives the lookup.
  const std::vector<const SchRecord*> none;
  for (std::size_t i = first; i < records.size(); ++i) {
    const SchRecord& part = records[i];
    if (!record_is(part, "1")) continue;
    const auto it = owned.find(static_cast<std::int64_t>(i - first));
    const std::vector<const SchRecord*>& children = it == owned.end() ? none : it->second;
    const std::int64_t part_id = std::max<std::int64_t>(record_int(part, "CURRENTPARTID"), 1);
    // The stored count is reported less one, and never below 1: 3 gives 2, while 2, 0 or an absent
    // key give 1.
    const std::int64_t part_count = record_int(part, "PARTCOUNT");
    std::string designator;
    for (const SchRecord* child : children) {
      if (record_is(*child, "34")) {
        designator = text_or_empty(*child, "TEXT");
        break;
      }
    }
    const std::string lib_ref = text_or_empty(part, "LIBREFERENCE");
    nlohmann::json c = {
        {"comment", parameter_text(children, "Comment").value_or("")},
        {"description", text_or_empty(part, "COMPONENTDESCRIPTION")},
        {"designator", std::move(designator)},
        {"libRef", lib_ref},
        {"libReference", lib_ref},
        {"orientation", record_int(part, "ORIENTATION")},
        {"partCount", part_count > 2 ? static_cast<std::uint64_t>(part_count - 1) : std::uint64_t{1}},
        {"partId", part_id},
        {"sourceLibrary", text_or_empty(part, "SOURCELIBRARYNAME")},
        {"uniqueId", text_or_empty(part, "UNIQUEID")},
        {"value", parameter_text(children, "Value").value_or("")},
        {"xMil", std::round(record_mils(part, "LOCATION.X"))},
        {"yMil", std::round(record_mils(part, "LOCATION.Y"))},
    };
    if (fields.params) c["params"] = parameters_of_records(children);
    // Uses the part_id already raised to at least 1, so a component without CURRENTPARTID gets the
    // pins of part 1 and the shared ones.
    if (fields.pins) c["pins"] = pin_json(children, part_id, record_int(part, "DISPLAYMODE"));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace schdoc
