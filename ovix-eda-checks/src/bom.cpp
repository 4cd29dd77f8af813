/*
 * Turns the parts found on schematic sheets, with an optional board, into a bill of materials, a
 * set of checks and CSV files for assembly and ordering. Sheet parts are first folded into one
 * record per designator, ignoring ASCII case, and board components then add position, side and
 * footprint. A variant may mark records as not fitted before they are grouped into JSON lines, and
 * the CSV writers read those lines back by member name. The placement file is the exception and is
 * written from the records. The cross check uses the same records but stops at comparing sheets
 * with board.
 */
#include "eda_checks/bom.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::bom {
namespace {

using nlohmann::json;
using input::member;

// ---- Alias lists of the parameters a sheet may name a field by -------------

constexpr std::array<std::string_view, 12> kMpnNames = {
    "MPN",         "Manufacturer Part Number", "Manufacturer Part Number 1", "Mfr Part #",
    "Mfr. Part Number", "MFR PN",              "MFR_PN",                     "MANUFACTURER_PART_NUMBER",
    "MANUFACTURER_PN",  "Part Number",         "PartNumber",                 "Part_Number"};
// In these lists the order is a priority: find_param tries the names from left to right, so an
// earlier alias wins when a part carries several.
constexpr std::array<std::string_view, 6> kManufacturerNames = {
    "Manufacturer", "Manufacturer 1", "Manufacturer Name", "Mfr", "MANUFACTURER", "MANUFACTURER_NAME"};
constexpr std::array<std::string_view, 5> kMouserNames = {"Mouser Part #", "Mouser Part Number", "Mouser PN",
                                                          "MOUSER_PN", "Mouser"};
constexpr std::array<std::string_view, 7> kDigikeyNames = {"DigiKey Part #", "Digi-Key Part Number",
                                                           "DigiKey Part Number", "Digikey PN", "DIGIKEY_PN",
                                                           "DigiKey", "Digi-Key_PN"};
constexpr std::array<std::string_view, 7> kLcscNames = {"LCSC Part #", "LCSC",        "LCSC Part", "LCSC_PN",
                                                        "JLCPCB Part #", "JLC Part #", "JLCPCB"};
constexpr std::array<std::string_view, 2> kValueNames = {"Value", "VALUE"};
constexpr std::array<std::string_view, 2> kDescriptionNames = {"Description", "DESCRIPTION"};
constexpr std::array<std::string_view, 3> kPackageNames = {"Package", "Case/Package", "PACKAGE"};
constexpr std::array<std::string_view, 4> kDnpNames = {"DNP", "Do Not Populate", "DNF", "Do Not Fit"};
// Opposite sense to the list above: here the text "false" marks a part as not fitted, and other
// values have no effect.
constexpr std::array<std::string_view, 1> kFittedNames = {"Fitted"};

// The five number fields of a line, each with its alias list.
struct NumberField {
  // Member name in the JSON line. The CSV writers read the same name back with line_text, so a
  // change here must be made there too.
  std::string_view key;
  // A view of one of the constexpr arrays above, which live as long as the program.
  std::span<const std::string_view> names;
};
// The order here is also the order in which findings for one line are added to
// checks.inconsistent.
const std::array<NumberField, 5> kNumberFields = {{{"mpn", kMpnNames},
                                                   {"manufacturer", kManufacturerNames},
                                                   {"mouser", kMouserNames},
                                                   {"digikey", kDigikeyNames},
                                                   {"lcsc", kLcscNames}}};

constexpr std::string_view kBomHint =
    "One line per manufacturer part number. Write files[] (bom.csv, bom-jlcpcb.csv + cpl-jlcpcb.csv for JLCPCB "
    "assembly, bom-mouser.csv and bom-digikey.csv for those sites' BOM tools). checks: parts with no MPN or "
    "distributor number (find them with ovix-parts-search and write them back with sheet_params), lines that mix "
    "values for one part number (checks.inconsistent), JLCPCB lines with no LCSC number, and parts on the sheets but "
    "not the board or the other way round.";
constexpr std::string_view kCrossCheckHint =
    "onSheetNotOnBoard: update the board from the schematic (update_pcb). onBoardNotOnSheet: parts placed by hand or "
    "left after a schematic change; remove them (remove_parts) or add them to a sheet. Parts kept out of the BOM by "
    "kind are not counted as missing from the board.";

// ---- Small readers -------------------------------------------------------------

// A value as text: a string unchanged, null the empty text, else compact JSON.
std::string value_as_text(const json& value) {
  // Strings must skip the JSON dump, which would put quotes round them and spoil designator and
  // alias comparisons.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return jsonio::dump(value);
}

// A missing member, a null and an empty string all come back as empty text, so callers need only
// one test.
std::string text_of(const json& object, std::string_view name) {
  const json* value = member(object, name);
  return value ? value_as_text(*value) : std::string();
}

// The first non-empty text of the names, in order.
std::string first_text(const json& object, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    // A member that is present but empty does not stop the search, so an empty comment still falls
    // through to value.
    if (std::string text = text_of(object, name); !text.empty()) return text;
  }
  return {};
}

// True only for a real JSON boolean. A missing member, or a text such as "false", matches neither
// value of want, so it can't exclude a part by accident.
bool is_bool(const json& object, std::string_view name, bool want) {
  const json* value = member(object, name);
  return value && value->is_boolean() && value->get<bool>() == want;
}

double number_or_zero(const json& object, std::string_view name) { return input::get_f64_or(object, name, 0.0); }

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = text::ascii_upper(c);
  return out;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Without Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // The decoder moves next past the code point, while begin follows only if that was white
    // space. It therefore stops on the first byte of the first character to keep.
    std::size_t next = begin;
    if (!is_unicode_space(text::decode_utf8(s, next))) break;
    begin = next;
  }
  // The scan runs forward because UTF-8 is decoded from the lead byte. Inner spaces are kept,
  // since a later visible character moves end past them. For text that is all white space begin is
  // already at the end and the result is empty.
  std::size_t end = begin;  // one past the last code point that is not white space
  for (std::size_t pos = begin; pos < s.size();) {
    if (!is_unicode_space(text::decode_utf8(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

// The parameters of a sheet part: an array of {name, value} objects (one
// without a value passed over) or an object of name to value.
Params read_params(const json& part) {
  Params out;
  const json* params = member(part, "params");
  if (!params) return out;
  if (params->is_array()) {
    for (const json& p : *params) {
      const json* value = member(p, "value");
      if (!value) continue;
      out.emplace_back(text_of(p, "name"), value_as_text(*value));
    }
  } else if (params->is_object()) {
    for (const auto& [name, value] : params->items()) out.emplace_back(name, value_as_text(value));
  }
  return out;
}

// A non-negative integer member, else 0.
std::uint64_t kind_of(const json& part) {
  const json* kind = member(part, "kind");
  if (!kind) return 0;
  // Both integer forms of the JSON library are accepted. A floating number such as 2.0 is not an
  // integer there and gives 0.
  if (kind->is_number_unsigned()) return kind->get<std::uint64_t>();
  if (kind->is_number_integer() && kind->get<std::int64_t>() >= 0) return kind->get<std::uint64_t>();
  return 0;
}

// The names already in into win, and only unknown names are added. As into grows during the loop,
// a second spelling within from, such as "mpn" after "MPN", is dropped too.
void merge_params(Params& into, Params&& from) {
  for (auto& [name, value] : from) {
    const bool known = std::ranges::any_of(into, [&](const auto& p) { return text::iequals_ascii(p.first, name); });
    if (!known) into.emplace_back(std::move(name), std::move(value));
  }
}

bool is_not_fitted_word(std::string_view value) {
  // A part without the parameter arrives here as empty text, which matches no word and so leaves
  // the part fitted.
  const std::string v = text::ascii_lower(text::trim(value));
  return v == "1" || v == "true" || v == "yes" || v == "y" || v == "dnp" || v == "x";
}

void sort_designators(std::vector<std::string>& refs) {
  // Each key is worked out once here instead of on every comparison of the sort.
  std::vector<std::pair<DesignatorKey, std::string>> keyed;
  keyed.reserve(refs.size());
  // std::move is only a cast, so the key is still read from the intact string; the string is moved
  // out when the pair is built, after both arguments are ready.
  for (auto& r : refs) keyed.emplace_back(designator_sort_key(r), std::move(r));
  std::ranges::stable_sort(keyed, {}, &std::pair<DesignatorKey, std::string>::first);
  for (std::size_t i = 0; i < refs.size(); ++i) refs[i] = std::move(keyed[i].second);
}

json designator_array(std::vector<std::string> refs) {
  sort_designators(refs);
  return json(std::move(refs));
}

// Fitted, in the BOM and to be bought. These are the same three tests by which build_bom_lines
// picks the records it checks for missing numbers.
bool is_active(const BomPartRecord& r) { return !r.dnp && !r.excluded && !is_not_purchased(r); }

// ---- CSV texts --------------------------------------------------------------

std::string line_text(const json& line, std::string_view key) { return text_of(line, key); }

// Reads the purchase flag that build_bom_lines stored. A line without that flag counts as not
// purchased.
bool line_purchased(const json& line) { return is_bool(line, "purchase", true); }

// A quantity member that is a non-negative integer, else 0.
std::uint64_t line_quantity(const json& line) {
  const json* q = member(line, "quantity");
  if (q && q->is_number_unsigned()) return q->get<std::uint64_t>();
  if (q && q->is_number_integer() && q->get<std::int64_t>() >= 0) return q->get<std::uint64_t>();
  return 0;
}

// The rotation reduced into [0, 360), rounded to 0.001 degrees, shortest form.
std::string rotation_text(double r) {
  // fmod keeps the sign of its first argument, hence the correction below: -90 stays -90 and
  // becomes 270, while 450 gives 90 directly.
  double turned = std::fmod(r, 360.0);
  if (turned < 0) turned += 360.0;
  const double rounded = round3(turned);
  char buf[64];
  // to_chars ignores the locale, so the decimal sign stays a point. It writes no terminating zero,
  // which is why the string is built from the end pointer.
  const auto end = std::to_chars(buf, buf + sizeof buf, rounded).ptr;
  return std::string(buf, end);
}

std::string mm4(double v) {
  char buf[64];
  // Adding 0.0 turns a negative zero into a positive one, which would otherwise print as
  // -0.0000mm.
  std::snprintf(buf, sizeof buf, "%.4fmm", v + 0.0);
  return buf;
}

// The full list: lines that are not purchased are kept, and the quantity is for one board, not
// multiplied by the number of boards.
std::string bom_csv(const std::vector<json>& lines) {
  std::vector<std::vector<std::string>> rows = {{"Line", "Quantity", "Designators", "Value", "Comment", "Description",
                                                 "Footprint", "Package", "MPN", "Manufacturer", "Mouser Part #",
                                                 "DigiKey Part #", "LCSC Part #"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json& l = lines[i];
    // Line numbers start at 1 and follow the order of lines, so they match the positions in the
    // reply.
    rows.push_back({std::to_string(i + 1), line_text(l, "quantity"), designators_text(l), line_text(l, "value"),
                    line_text(l, "comment"), line_text(l, "description"), line_text(l, "footprint"),
                    line_text(l, "package"), line_text(l, "mpn"), line_text(l, "manufacturer"),
                    line_text(l, "mouser"), line_text(l, "digikey"), line_text(l, "lcsc")});
  }
  return csv_text(rows);
}

std::string jlcpcb_bom_csv(const std::vector<json>& lines) {
  std::vector<std::vector<std::string>> rows = {{"Comment", "Designator", "Footprint", "LCSC Part #"}};
  for (const json& l : lines) {
    if (!line_purchased(l)) continue;
    // The Comment column carries the value of the line, not its comment member.
    rows.push_back({line_text(l, "value"), designators_text(l), line_text(l, "footprint"), line_text(l, "lcsc")});
  }
  return csv_text(rows);
}

// Works from the records because each part needs a row with its own position, which a grouped line
// no longer has.
std::string jlcpcb_cpl_csv(std::span<const BomPartRecord> records) {
  std::vector<const BomPartRecord*> placed;
  for (const auto& r : records) {
    // A record whose side is none was not found on the board and has no position to write.
    if (is_active(r) && r.side != BomPartRecord::Side::none) placed.push_back(&r);
  }
  // The records arrive in plain text order, where R10 comes before R2, so they are sorted again by
  // designator key.
  std::ranges::stable_sort(placed, {}, [](const BomPartRecord* r) { return designator_sort_key(r->designator); });
  std::vector<std::vector<std::string>> rows = {{"Designator", "Mid X", "Mid Y", "Layer", "Rotation"}};
  for (const BomPartRecord* r : placed) {
    rows.push_back({r->designator, mm4(r->x), mm4(r->y), r->side == BomPartRecord::Side::bottom ? "Bottom" : "Top",
                    rotation_text(r->rotation)});
  }
  return csv_text(rows);
}

std::string distributor_csv(const std::vector<json>& lines, std::string_view field, std::string_view header,
                            std::uint64_t boards) {
  std::vector<std::vector<std::string>> rows = {
      {std::string(header), "Manufacturer Part Number", "Manufacturer", "Quantity", "Customer Reference"}};
  for (const json& l : lines) {
    const std::string number = line_text(l, field);
    const std::string mpn = line_text(l, "mpn");
    // One of the two numbers is enough to order by. A line with neither is left out of the file
    // and has to be found through the checks.
    if (!line_purchased(l) || (number.empty() && mpn.empty())) continue;
    // The order quantity covers all boards: 4 parts per board and 10 boards give 40.
    rows.push_back({number, mpn, line_text(l, "manufacturer"), std::to_string(line_quantity(l) * boards),
                    designators_text(l)});
  }
  return csv_text(rows);
}

// ---- The variant --------------------------------------------------------------

// Applies `variant` to the records and answers the alternates it gave.
json apply_variant(const json& variant, std::vector<BomPartRecord>& records) {
  json alternates = json::array();
  std::set<std::string> not_fitted;
  if (const json* list = member(variant, "notFitted"); list && list->is_array()) {
    // Upper-cased like the record designators below, so "r5" in the variant matches R5 on the
    // sheet.
    for (const json& d : *list) not_fitted.insert(upper_ascii(value_as_text(d)));
  }
  std::map<std::string, std::string> parts;  // upper-cased designator to alternate part; the later pair wins
  if (const json* alt = member(variant, "alternates")) {
    if (alt->is_array()) {
      for (const json& a : *alt) {
        if (!a.is_object()) continue;
        const json* part = member(a, "part");
        // A missing or null part falls back to fields. If that is an object, value_as_text makes
        // it compact JSON text.
        if (!part || part->is_null()) part = member(a, "fields");
        parts[upper_ascii(text_of(a, "designator"))] = part ? value_as_text(*part) : std::string();
      }
    } else if (alt->is_object()) {
      for (const auto& [designator, part] : alt->items()) parts[upper_ascii(designator)] = value_as_text(part);
    }
  }
  for (BomPartRecord& r : records) {
    const std::string key = upper_ascii(r.designator);
    // The variant can only take parts out. A record already marked as not fitted stays so, even if
    // the variant does not name it.
    if (not_fitted.contains(key)) r.dnp = true;
    if (const auto it = parts.find(key); it != parts.end()) {
      r.alternate_part = it->second;
      // Written in record order and with the spelling of the sheet. An alternate for a designator
      // that matches no record does not appear in the answer.
      alternates.push_back({{"designator", r.designator}, {"alternatePart", it->second}});
    }
  }
  return alternates;
}

}  // namespace

// ---- Part records ---------------------------------------------------------------

const json* read_sheet_parts(const json& input) {
  // Accepts either an object holding a components array or the bare array itself. Any other shape
  // gives nullptr, which bom and cross_check answer with a bad_args error.
  const json* parts = input::companion(input, "sheetParts");
  if (!parts) return nullptr;
  if (const json* list = member(*parts, "components"); list && list->is_array()) return list;
  return parts->is_array() ? parts : nullptr;
}

std::string find_param(const Params& params, std::span<const std::string_view> names) {
  // Names are the outer loop, so the order of the aliases decides and not the order of the
  // parameters on the part.
  for (const std::string_view name : names) {
    for (const auto& [pname, value] : params) {
      if (!text::iequals_ascii(pname, name)) continue;
      const std::string_view v = trim_unicode(value);
      // A blank value, or one containing an equals sign, does not end the search. With MPN set to
      // "=X" and Part Number set to "ABC1", the result is "ABC1".
      if (v.empty() || v.find('=') != std::string_view::npos) continue;
      return std::string(v);
    }
  }
  return {};
}

// Splits at the first run of digits: "r10A" gives prefix R, number 10 and rest A. Holding the
// number as an integer is what lets R2 come before R10. Text without digits goes into the prefix
// as a whole.
DesignatorKey designator_sort_key(std::string_view designator) {
  DesignatorKey key;
  std::size_t i = 0;
  while (i < designator.size() && !(designator[i] >= '0' && designator[i] <= '9')) ++i;
  key.prefix = upper_ascii(designator.substr(0, i));
  std::size_t j = i;
  while (j < designator.size() && designator[j] >= '0' && designator[j] <= '9') ++j;
  if (j > i) {
    std::uint64_t n = 0;
    const auto r = std::from_chars(designator.data() + i, designator.data() + j, n);
    // A run of digits too long for 64 bits makes from_chars report an error, and the number is
    // then 0.
    key.number = r.ec == std::errc() ? n : 0;
  }
  // Only the first run of digits is split off, so "U1B2" keeps "B2" here, with its letter case
  // unchanged.
  key.rest = std::string(designator.substr(j));
  return key;
}

// Works in passes: sheet parts are merged by designator, board components are laid over them, and
// the parameters are judged for fitting last, once they are complete.
PartRecords read_part_records(const json& sheet_parts, const json* board) {
  std::map<std::string, BomPartRecord> by_key;
  if (sheet_parts.is_array()) {
    for (const json& part : sheet_parts) {
      std::string designator = text_of(part, "designator");
      // Designators with a question mark have no final number. Several parts named "R?" would
      // otherwise collapse into one record.
      if (designator.empty() || designator.find('?') != std::string::npos) continue;
      const std::uint64_t kind = kind_of(part);
      const bool excluded =
          kind == 2 || kind == 4 || kind == 5 || is_bool(part, "inBom", false) || is_bool(part, "excludeFromBom", true);
      const bool dnp = is_bool(part, "dnp", true);
      // try_emplace leaves an existing record alone, so r is either a new record or the one begun
      // by an earlier entry with the same designator.
      auto [it, fresh] = by_key.try_emplace(upper_ascii(designator));
      BomPartRecord& r = it->second;
      // The descriptive fields and the excluded flag come from the first entry of a designator.
      // Later entries can add parameters, set dnp or fill in an empty footprint.
      if (fresh) {
        r.designator = std::move(designator);
        r.comment = first_text(part, {"comment", "value"});
        r.description = text_of(part, "description");
        r.lib_reference = first_text(part, {"libRef", "libReference", "libId"});
        r.source_library = text_of(part, "sourceLibrary");
        r.excluded = excluded;
        r.managed = !text_of(part, "itemGuid").empty();
      }
      merge_params(r.params, read_params(part));
      if (dnp) r.dnp = true;
      if (r.footprint.empty()) r.footprint = first_text(part, {"footprint", "pattern"});
    }
  }

  PartRecords out;
  const json* components = board ? member(*board, "components") : nullptr;
  if (components && components->is_array()) {
    for (const json& c : *components) {
      std::string ref = text_of(c, "ref");
      if (ref.empty()) continue;
      const auto it = by_key.find(upper_ascii(ref));
      // The component has no sheet part, or its sheet part was passed over in the first loop.
      if (it == by_key.end()) {
        out.board_only.push_back(std::move(ref));
        continue;
      }
      BomPartRecord& r = it->second;
      // The board has the last word on the footprint, but an empty pattern leaves the one from the
      // sheet.
      if (std::string pattern = text_of(c, "pattern"); !pattern.empty()) r.footprint = std::move(pattern);
      r.x = number_or_zero(c, "x");
      r.y = number_or_zero(c, "y");
      r.rotation = number_or_zero(c, "rotation");
      const json* side = member(c, "side");
      // Anything but the exact text "bottom" counts as top, even a missing side. A matched record
      // thus never keeps side none, which bom and cross_check rely on to tell matched parts from
      // unmatched ones.
      r.side = side && side->is_string() && side->get_ref<const std::string&>() == "bottom" ? BomPartRecord::Side::bottom
                                                                                          : BomPartRecord::Side::top;
    }
  }

  out.records.reserve(by_key.size());
  for (auto& [key, r] : by_key) {
    // Tested only now because the parameter may come from any of the merged entries of a
    // designator.
    if (is_not_fitted_word(find_param(r.params, kDnpNames)) ||
        text::iequals_ascii(find_param(r.params, kFittedNames), "false")) {
      r.dnp = true;
    }
    out.records.push_back(std::move(r));
  }
  sort_designators(out.board_only);
  return out;
}

// ---- Lines -----------------------------------------------------------------------

std::string find_mpn_field(const Params& params) { return find_param(params, kMpnNames); }

std::string part_value(const BomPartRecord& record) {
  std::string value = find_param(record.params, kValueNames);
  // The comment itself falls back to the sheet's value member when the part is read, so this
  // covers parts with no Value parameter.
  return value.empty() ? record.comment : value;
}

bool is_not_purchased(const BomPartRecord& record) {
  // The braced list holds copies of both texts that live until the loop ends, so the reference
  // stays valid.
  for (const std::string& found : {find_mpn_field(record.params), find_param(record.params, kManufacturerNames)}) {
    const std::string v = text::ascii_lower(trim_unicode(found));
    // Short words must match as a whole, so a part number such as "NA555" is not caught by "na".
    // Empty text matches nothing: a part with no number still counts as purchased and shows up in
    // missingMpn.
    if (v.starts_with("none") || v == "n/a" || v == "na" || v == "-" || v.find("pcb copper") != std::string::npos ||
        v.find("not purchased") != std::string::npos || v.find("no part") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> refs_missing(std::span<const BomPartRecord* const> records,
                                      std::span<const std::string_view> names) {
  std::vector<std::string> out;
  for (const BomPartRecord* r : records) {
    // Missing in the sense of find_param, so a blank value or one with an equals sign is reported
    // like an absent parameter.
    if (find_param(r->params, names).empty()) out.push_back(r->designator);
  }
  sort_designators(out);
  return out;
}

DesignatorKey line_sort_key(const json& line) {
  const json* designators = member(line, "designators");
  if (designators && designators->is_array() && !designators->empty()) {
    // build_bom_lines stores the designators sorted, so the front one is the lowest of the line.
    return designator_sort_key(value_as_text(designators->front()));
  }
  return designator_sort_key("");
}

// Replaces whatever lines and checks held before. Records that are not fitted or excluded get no
// line, while parts that are not purchased keep theirs with purchase set to false.
void build_bom_lines(std::span<const BomPartRecord> records, std::vector<json>& lines, json& checks) {
  // Groups of the fitted records in the BOM, keyed by part number and maker,
  // else (after every such key) by value and footprint.
  std::map<std::string, std::vector<const BomPartRecord*>> groups;
  for (const BomPartRecord& r : records) {
    if (r.dnp || r.excluded) continue;
    const std::string mpn = find_mpn_field(r.params);
    // Part number "abc1" from "Acme" gives "ABC1|ACME"; a part without a number, value "100n" and
    // footprint "0402", gives "~100N|0402". One part number with two makers, or with the maker
    // missing on some parts, makes separate lines.
    const std::string key =
        mpn.empty() ? "~" + upper_ascii(part_value(r)) + "|" + upper_ascii(r.footprint)
                    : upper_ascii(mpn) + "|" + upper_ascii(find_param(r.params, kManufacturerNames));
    groups[key].push_back(&r);
  }

  std::vector<json> unsorted;
  json inconsistent = json::array();
  for (auto& [key, group] : groups) {
    // Must come before the fields are read: it fixes the order of the designators and makes
    // group.front() the lowest one, which supplies the value and the other single fields.
    std::ranges::stable_sort(group, {}, [](const BomPartRecord* r) { return designator_sort_key(r->designator); });
    std::vector<std::string> designators;
    for (const BomPartRecord* r : group) designators.push_back(r->designator);
    json line = {{"quantity", group.size()}, {"designators", designators}};
    // The smallest distinct value of a field; a finding when they disagree.
    const auto settle = [&](std::string_view field, auto&& value_of) {
      std::set<std::string> values;
      for (const BomPartRecord* r : group) {
        // Empty values are ignored, so a part that lacks a number does not count as disagreeing
        // with one that has it.
        if (std::string v = value_of(*r); !v.empty()) values.insert(std::move(v));
      }
      // Values are compared with their letter case although the group key is not. "Acme" and
      // "ACME" share a line, yet are reported here, and the line takes "ACME" because capitals
      // sort first.
      if (values.size() >= 2) {
        inconsistent.push_back({{"field", field}, {"designators", designators}, {"values", values}});
      }
      line[std::string(field)] = values.empty() ? std::string() : *values.begin();
    };
    for (const NumberField& f : kNumberFields) {
      settle(f.key, [&](const BomPartRecord& r) { return find_param(r.params, f.names); });
    }
    settle("footprint", [](const BomPartRecord& r) { return r.footprint; });
    // From here on the fields are taken from the lowest designator alone, without the comparison
    // that settle makes.
    const BomPartRecord& first = *group.front();
    line["value"] = part_value(first);
    line["comment"] = first.comment;
    line["description"] = first.description.empty() ? find_param(first.params, kDescriptionNames) : first.description;
    line["package"] = find_param(first.params, kPackageNames);
    line["libReference"] = first.lib_reference;
    line["sourceLibrary"] = first.source_library;
    line["managed"] = first.managed;
    line["purchase"] = !is_not_purchased(first);
    unsorted.push_back(std::move(line));
  }
  // Sorts small pairs of key and index, so that each JSON line is moved just once, into its final
  // place.
  std::vector<std::pair<DesignatorKey, std::size_t>> order;
  for (std::size_t i = 0; i < unsorted.size(); ++i) order.emplace_back(line_sort_key(unsorted[i]), i);
  std::ranges::stable_sort(order, {}, &std::pair<DesignatorKey, std::size_t>::first);
  lines.clear();
  lines.reserve(order.size());
  for (const auto& [k, i] : order) lines.push_back(std::move(unsorted[i]));

  std::vector<const BomPartRecord*> active;
  std::vector<std::string> dnp, excluded_kinds, not_purchased;
  for (const BomPartRecord& r : records) {
    // The order of the tests is the order of precedence, and each record lands in exactly one
    // list. A part both not fitted and excluded is listed under dnp only.
    if (r.dnp) {
      dnp.push_back(r.designator);
    } else if (r.excluded) {
      excluded_kinds.push_back(r.designator);
    } else if (is_not_purchased(r)) {
      not_purchased.push_back(r.designator);
    } else {
      active.push_back(&r);
    }
  }
  json without_lcsc = json::array();
  for (const json& l : lines) {
    if (line_purchased(l) && line_text(l, "lcsc").empty()) {
      // Reading members of a const JSON object requires them to exist, which holds because the
      // loop above sets all three on each line.
      without_lcsc.push_back({{"designators", l["designators"]}, {"mpn", l["mpn"]}, {"value", l["value"]}});
    }
  }
  // Braced lists are evaluated from left to right, so ready reads without_lcsc before the next
  // entry moves it away. With no purchased line lacking an LCSC number, ready is true, even for an
  // empty BOM.
  checks = {
      {"missingMpn", refs_missing(active, kMpnNames)},
      {"missingManufacturer", refs_missing(active, kManufacturerNames)},
      {"missingPartNumbers",
       {{"mouser", refs_missing(active, kMouserNames)},
        {"digikey", refs_missing(active, kDigikeyNames)},
        {"lcsc", refs_missing(active, kLcscNames)}}},
      {"inconsistent", std::move(inconsistent)},
      {"dnp", designator_array(std::move(dnp))},
      {"excludedKinds", designator_array(std::move(excluded_kinds))},
      {"notPurchased", designator_array(std::move(not_purchased))},
      {"jlcpcb", {{"ready", without_lcsc.empty()}, {"linesWithoutLcsc", std::move(without_lcsc)}}},
  };
}

// ---- Files and checks ----------------------------------------------------------------

std::string csv_text(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      const std::string& field = row[i];
      // Only a field holding a comma, a quote or a line break needs quoting. The designators R1,R2
      // thus become "R1,R2" and stay in one column.
      if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        continue;
      }
      out += '"';
      for (const char c : field) {
        // A quote inside a field is doubled: 3" pipe is written as "3"" pipe".
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    // The last row gets a line end as well, and a table with only its header is still one complete
    // row.
    out += "\r\n";
  }
  return out;
}

std::string designators_text(const json& line) {
  const json* designators = member(line, "designators");
  if (!designators || !designators->is_array()) return {};
  std::string out;
  bool first = true;
  for (const json& d : *designators) {
    // A flag instead of a test for empty output, so that the comma is kept even if the first
    // designator is empty text.
    if (!first) out += ',';
    first = false;
    out += value_as_text(d);
  }
  return out;
}

json bom(const json& input) {
  const json* sheet_parts = read_sheet_parts(input);
  if (!sheet_parts) {
    return input::error_reply("bad_args", "pass the sheets' parts (every sheet, with their parameters) as sheetParts");
  }
  // The board is optional here. Without it no record gets a position, and the placement file holds
  // only its header.
  const json* board = input::companion(input, "board");
  PartRecords parts = read_part_records(*sheet_parts, board);

  const json& args = input::args_of(input);
  json variant_name = nullptr;
  json alternates = json::array();
  if (const json* variant = member(args, "variant"); variant && variant->is_object()) {
    if (const json* name = member(*variant, "name")) variant_name = *name;
    // Must run before the lines, checks and files are built, since they all read the dnp flags it
    // sets.
    alternates = apply_variant(*variant, parts.records);
  }

  std::vector<json> lines;
  json checks;
  build_bom_lines(parts.records, lines, checks);
  std::vector<std::string> sheet_not_on_board;
  // Without a board there is nothing to compare with, and the list stays empty instead of naming
  // the parts on the sheets.
  if (board) {
    for (const BomPartRecord& r : parts.records) {
      if (r.side == BomPartRecord::Side::none && !r.excluded) sheet_not_on_board.push_back(r.designator);
    }
  }
  // Added after build_bom_lines because that call assigns checks as a whole and would drop members
  // set earlier.
  checks["sheetNotOnBoard"] = designator_array(std::move(sheet_not_on_board));
  checks["boardNotOnSheet"] = parts.board_only;

  // Parts that are not purchased are counted too, so this can be more than the number of parts to
  // order.
  const auto fitted = std::ranges::count_if(parts.records, [](const BomPartRecord& r) { return !r.dnp && !r.excluded; });
  std::uint64_t boards = 1;
  if (const json* b = member(args, "boards")) {
    if (b->is_number_unsigned() || (b->is_number_integer() && b->get<std::int64_t>() >= 0)) {
      boards = b->get<std::uint64_t>();
    }
  }
  // Zero boards still gives order files for one board, while the reply repeats the number that was
  // passed.
  const std::uint64_t multiplier = boards == 0 ? 1 : boards;

  // The files must be written before the reply is built, because the reply moves lines away.
  json files = json::array({
      {{"name", "bom.csv"}, {"text", bom_csv(lines)}},
      {{"name", "bom-jlcpcb.csv"}, {"text", jlcpcb_bom_csv(lines)}},
      {{"name", "cpl-jlcpcb.csv"}, {"text", jlcpcb_cpl_csv(parts.records)}},
      {{"name", "bom-mouser.csv"}, {"text", distributor_csv(lines, "mouser", "Mouser Part Number", multiplier)}},
      {{"name", "bom-digikey.csv"},
       {"text", distributor_csv(lines, "digikey", "Digi-Key Part Number", multiplier)}},
  });
  const std::size_t line_count = lines.size();
  return {{"success", true},
          {"variant", std::move(variant_name)},
          {"lines", std::move(lines)},
          {"lineCount", line_count},
          {"fittedParts", fitted},
          {"checks", std::move(checks)},
          {"alternates", std::move(alternates)},
          {"boards", boards},
          {"files", std::move(files)},
          {"_hint", kBomHint}};
}

// Uses the same reader as bom but needs a board and ignores variants, so it compares the sheets as
// drawn.
json cross_check(const json& input) {
  const json* sheet_parts = read_sheet_parts(input);
  if (!sheet_parts) return input::error_reply("bad_args", "pass the sheets' parts as sheetParts");
  const auto board = input::require_board(input);
  if (!board) return board.error();
  PartRecords parts = read_part_records(*sheet_parts, *board);
  std::vector<std::string> missing;
  std::size_t matched = 0;
  for (const BomPartRecord& r : parts.records) {
    if (r.side != BomPartRecord::Side::none) {
      // An excluded part that is on the board still counts as matched; only its absence goes
      // unreported. With 10 sheet parts, 8 of them on the board and 1 of the other 2 excluded, a
      // single part is listed as missing.
      ++matched;
    } else if (!r.excluded) {
      missing.push_back(r.designator);
    }
  }
  // Taken before the reply moves the list out. Added to matched, it gives the boardComponents
  // figure.
  const std::size_t board_only = parts.board_only.size();
  return {{"success", true},
          {"schematicComponents", parts.records.size()},
          {"matched", matched},
          {"boardComponents", matched + board_only},
          {"onSheetNotOnBoard", designator_array(std::move(missing))},
          {"onBoardNotOnSheet", std::move(parts.board_only)},
          {"_hint", kCrossCheckHint}};
}

}  // namespace eda_checks::bom
