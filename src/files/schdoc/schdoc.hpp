// Saved schematic files read without Zeziru: the compound-file container that
// binary sheets (.SchDoc) and libraries (.SchLib, .PcbLib) are kept in, the
// |KEY=VALUE| record streams inside them, and the parts of a saved sheet.
//
// The readers are pure functions over bytes the caller has read. They never
// fail on damage inside a file: the compound-file reader answers one of four
// error texts when the file cannot be read at all, and degrades quietly
// (shorter or empty streams) otherwise; the record parser never fails.
//
// This header deliberately stays free of <expected>: the fuzz target builds the
// readers with clang, whose standard library here lacks it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace schdoc {

// The first eight bytes of every compound file.
inline constexpr std::string_view kCompoundSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// Every stream of a compound file by its path (storage names from the root
// down and the stream's name, joined by "/"), in byte order of the paths.
using CompoundFileStreams = std::map<std::string, std::string, std::less<>>;

// What reading a compound file gives: the streams, or why the file could not be
// read ("not a compound file (no OLE signature)", "bad DIFAT sector",
// "bad FAT sector", "no root entry").
struct CompoundFile {
  CompoundFileStreams streams;
  std::string error;  // empty when the file was read
  bool ok() const { return error.empty(); }
};

// Reads a whole compound file (Microsoft Compound File Binary format) from its
// bytes. Work and memory are linear in the size of the bytes, whatever they hold.
CompoundFile read_compound_file(std::string_view bytes);

// One text record of a schematic stream: keys upper-cased (ASCII letters), both
// keys and values UTF-8.
using SchRecord = std::map<std::string, std::string, std::less<>>;

// Each byte to the character of the same code (U+0000 to U+00FF), as UTF-8:
// how plain record values are decoded.
std::string latin1_to_utf8(std::string_view bytes);

// The text records of a stream, in stream order; binary records are skipped and
// take no position. Never fails.
std::vector<SchRecord> parse_records(std::string_view stream);

bool has_header_key(const SchRecord& record);
// The stream whose path is exactly "FileHeader", or none.
std::optional<std::string_view> file_header_stream(const CompoundFileStreams& streams);

// The value under `key`, or none when the key is absent.
const std::string* record_value(const SchRecord& record, std::string_view key);
// True when the record's RECORD value is exactly `kind`.
bool record_is(const SchRecord& record, std::string_view kind);
// True for a component record (RECORD 1) whose LIBREFERENCE equals the name,
// ASCII letters compared without regard to case.
bool is_component_named(const SchRecord& record, std::string_view name);
// An optional sign and decimal digits that fit a signed 64-bit number; none otherwise.
std::optional<std::int64_t> parse_int_text(std::string_view text);
// The value as a signed 64-bit integer; 0 when absent or not an integer.
std::int64_t record_int(const SchRecord& record, std::string_view key);
// A coordinate in mils: (KEY + KEY_FRAC / 100000) x 10.
double record_mils(const SchRecord& record, std::string_view key);

// The records a part owns are handed over as pointers into the record list.
using RecordRefs = std::span<const SchRecord* const>;
std::vector<const SchRecord*> record_pointers(const std::vector<SchRecord>& records);

// TEXT of the first parameter record (RECORD 41) whose NAME equals `name`
// ignoring ASCII case; none when there is none or that record has no TEXT.
std::optional<std::string> parameter_text(RecordRefs records, std::string_view name);
// The parameter records that have a NAME, as [{"name", "value"}].
nlohmann::json parameters_of_records(RecordRefs records);
// The pins (RECORD 2) of one part view, as [{"electrical", "name", "number"}]:
// pins of `part_id` or of the shared part 0, in `display_mode`.
nlohmann::json pin_json(RecordRefs records, std::int64_t part_id, std::int64_t display_mode);

// Which optional members each component gets.
struct ComponentFields {
  bool pins = false;
  bool params = false;
};
// One JSON object per placed part (RECORD 1) of a sheet's record list, in
// stream order, with its designator, parameters and pins from the records it owns.
nlohmann::json parse_components(const std::vector<SchRecord>& records, ComponentFields fields);

// The verb zeziru_read_sheet_file: {path | filePath, pins, params} -> reply.
nlohmann::json read_sheet_file(const nlohmann::json& args);

// The UniqueIDs of the components of a saved schematic sheet, in file order
// (duplicates kept); none when the file cannot be read. A file that is not a
// binary sheet is scanned raw for component records.
std::optional<std::vector<std::string>> read_sheet_unique_ids(std::string_view path);

}  // namespace schdoc
