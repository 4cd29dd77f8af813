// The bill of materials and the schematic-to-board cross-check: the sheets'
// parts merged by designator with the board's placement laid over them, BOM
// lines per manufacturer part number with the checks that say what is missing
// before parts can be bought, and the five CSV texts the caller saves (full
// BOM, JLCPCB BOM and placement list, Mouser and DigiKey uploads).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eda_checks::bom {

// A part's parameters in order; no two names are equal ignoring ASCII case.
using Params = std::vector<std::pair<std::string, std::string>>;

// One schematic part by designator, with the board's placement laid over it.
struct BomPartRecord {
  std::string designator;  // as written on the first sheet part bearing it
  std::string comment;
  std::string description;
  std::string lib_reference;
  Params params;
  std::string footprint;  // the board's pattern replaces the sheet's
  std::string alternate_part;  // filled by a variant only
  std::string source_library;
  double x = 0.0, y = 0.0, rotation = 0.0;  // meaningful only when placed
  enum class Side { none, top, bottom } side = Side::none;
  bool excluded = false;  // kept out of the BOM (kind, inBom, excludeFromBom)
  bool dnp = false;       // not fitted
  bool managed = false;   // has an item GUID
};

struct PartRecords {
  std::vector<BomPartRecord> records;   // by upper-cased designator, ascending bytes
  std::vector<std::string> board_only;  // board refs no record names, as written, natural order
};

// The sheet part list of the `sheetParts` companion (its `components` member
// when it has one, else the companion), borrowed from the input; null when
// there is none or it is no array.
const nlohmann::json* read_sheet_parts(const nlohmann::json& input);

// Merges the sheet parts by designator (ignoring ASCII case) and places the
// records from the board's components when a board is given.
PartRecords read_part_records(const nlohmann::json& sheet_parts, const nlohmann::json* board);

// The first usable value (trimmed, non-empty, holding no "=") of the first
// name, in priority order, that a parameter matches ignoring ASCII case.
std::string find_param(const Params& params, std::span<const std::string_view> names);

// The natural order of designators: the prefix before the first digit with
// its ASCII letters upper-cased, the digit run as a number, the rest.
struct DesignatorKey {
  std::string prefix;
  std::uint64_t number = 0;
  std::string rest;
  auto operator<=>(const DesignatorKey&) const = default;
};
DesignatorKey designator_sort_key(std::string_view designator);

// ---- Lines -------------------------------------------------------------------

// One line per manufacturer part number (else per value and footprint) of the
// records that are fitted and in the BOM, in line order, and the checks object
// (missingMpn, missingManufacturer, ..., jlcpcb), both written to the outputs.
void build_bom_lines(std::span<const BomPartRecord> records, std::vector<nlohmann::json>& lines,
                     nlohmann::json& checks);

std::string find_mpn_field(const Params& params);
// The Value parameter, else the comment.
std::string part_value(const BomPartRecord& record);
// The part number or manufacturer marks the part as not bought (None, n/a,
// PCB Copper, ...).
bool is_not_purchased(const BomPartRecord& record);
// Designators of the records whose lookup of the names is empty, natural order.
std::vector<std::string> refs_missing(std::span<const BomPartRecord* const> records,
                                      std::span<const std::string_view> names);
DesignatorKey line_sort_key(const nlohmann::json& line);

// ---- Files and checks --------------------------------------------------------

// CSV rows joined by CR LF (after every row); fields holding ",", a double
// quote, CR or LF are quoted with inner quotes doubled.
std::string csv_text(const std::vector<std::vector<std::string>>& rows);
// The line's designators joined by "," (empty when it has no array of them).
std::string designators_text(const nlohmann::json& line);

// The engine check "bom": variant applied, lines, checks, the sheet-against-
// board lists and the five CSV texts.
nlohmann::json bom(const nlohmann::json& input);
// The engine check "cross_check": which designators only the sheets or only
// the board hold.
nlohmann::json cross_check(const nlohmann::json& input);

}  // namespace eda_checks::bom
