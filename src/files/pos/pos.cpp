// zeziru_export_pos: the open board's placement, filtered, in Zeziru's Pick
// Place column layout (CSV or aligned text) and JLCPCB's placement list,
// written into "Pick Place" beside the board.
#include "files/pos/pos.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <numeric>
#include <set>
#include <system_error>
#include <unordered_map>

#include "files/bom/designators.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/agent_path.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace pos {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;
using eda_checks::text::ascii_upper;
using eda_checks::text::iequals_ascii;

// One divided by 25.4; multiplying by it turns millimetres into inches.
constexpr double kInchesPerMm = 0.03937007874015748;

constexpr std::string_view kHint =
    "Positions are each part's reference point from the board origin, as Zeziru's own Pick Place output gives them. "
    "DNP is per variant in Zeziru: name the variant to leave its not-fitted parts out. Check rotations in the "
    "assembler's preview (JLCPCB's package orientation can differ from Zeziru's).";

json bad_args(std::string_view error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", error}}; }

json failure(std::string_view code, std::string_view error) {
  return {{"success", false}, {"errorCode", code}, {"error", error}};
}

// These readers treat a row as loose data: a missing, short or wrongly typed cell gives an empty
// text, false or null instead of an exception.
std::string text_at(const json& row, std::size_t i) {
  return row.is_array() && i < row.size() && row[i].is_string() ? row[i].get<std::string>() : std::string();
}

// Only a JSON true counts; the number 1 does not compare equal to it.
bool true_at(const json& row, std::size_t i) { return row.is_array() && i < row.size() && row[i] == true; }

json at(const json& row, std::size_t i) { return row.is_array() && i < row.size() ? row[i] : json(); }

// Counts the bytes that do not continue a UTF-8 sequence, which gives the number of code points.
// "10µF" is five bytes but counts four, so padding by this figure keeps the columns aligned.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

using Cells = std::array<std::string, 7>;

// The order here must match the cells record_texts returns, since header and records are written
// by the same position-based code.
Cells header_cells(bool inches) {
  const std::string unit = inches ? "in" : "mm";
  return {"Designator", "Comment", "Layer", "Footprint", "Center-X(" + unit + ")", "Center-Y(" + unit + ")", "Rotation"};
}

bool needs_csv_quotes(std::string_view cell) {
  return std::ranges::any_of(cell, [](char c) { return c == ',' || c == '"' || c == '\n'; });
}

// Appends a cell as CSV writes it (csv_quote) without a copy of its own.
void append_csv_cell(std::string& out, std::string_view cell) {
  if (!needs_csv_quotes(cell)) {
    out += cell;
    return;
  }
  out += '"';
  for (char c : cell) {
    // A quote inside a quoted cell is doubled, so the text 0.1" pitch is written as "0.1"" pitch".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Number texts written into a buffer of the caller's, as
// eda_checks::text::fixed_number and plain_number write them.
using NumberBuffer = std::array<char, 400>;

// The view returned points into the caller's buffer and holds only until that buffer is written
// again. With the four decimals used here even the largest double needs fewer than 400 characters;
// "0" is the fallback if the conversion fails.
std::string_view fixed_chars(NumberBuffer& buf, double value, int decimals) {
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  return ec == std::errc{} ? std::string_view(buf.data(), end) : std::string_view("0");
}

// The rotation in [0, 360) rounded to thousandths, shortest text.
std::string_view rotation_chars(NumberBuffer& buf, double degrees) {
  double r = std::fmod(degrees, 360.0);
  // fmod keeps the sign of its argument, so -90 arrives as -90 and becomes 270 here.
  if (r < 0) r += 360.0;
  r = eda_checks::round3(r);
  // Rounding can reach the full turn again: 359.9996 rounds to 360 and has to be written as 0 to
  // stay inside the range.
  if (r >= 360.0) r = 0;
  // No precision is given, so the shortest digits that read back to the same value are written:
  // 270 gives "270" and 45.5 gives "45.5".
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), r, std::chars_format::fixed);
  return ec == std::errc{} ? std::string_view(buf.data(), end) : std::string_view("0");
}

// The seven cells of a record in column order, its numbers written into
// buffers of the caller's.
struct RecordTexts {
  // Three separate buffers, because the views of all three numbers are in use at the same time.
  NumberBuffer x, y, rotation;
};

// Copies no text: the cells are views into the record, the buffers and literals. They must be used
// before the same buffers serve another record, and the record must outlive them.
std::array<std::string_view, 7> record_texts(const PlacementRecord& r, bool inches, RecordTexts& buffers) {
  const double scale = inches ? kInchesPerMm : 1.0;
  return {r.designator,
          r.comment,
          r.bottom ? "BottomLayer" : "TopLayer",
          r.footprint,
          fixed_chars(buffers.x, r.x_mm * scale, 4),
          fixed_chars(buffers.y, r.y_mm * scale, 4),
          rotation_chars(buffers.rotation, r.rotation)};
}

// Takes both the header's strings and a record's views, so both go through the same quoting and
// line ending.
template <class Row>
void append_csv_line(std::string& out, const Row& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_cell(out, cells[i]);
  }
  out += "\r\n";
}

// JLCPCB's placement line: positions in mm whatever the placement list's unit.
void append_cpl_line(std::string& out, const PlacementRecord& r, std::string_view x_mm, std::string_view y_mm,
                     std::string_view rotation) {
  // Only the designator can hold a comma or a quote; the other fields are numbers and fixed words
  // and go in unquoted. A line reads like R1,12.5000mm,3.0000mm,Top,90.
  append_csv_cell(out, r.designator);
  out += ',';
  out += x_mm;
  out += "mm,";
  out += y_mm;
  out += "mm,";
  out += r.bottom ? "Bottom" : "Top";
  out += ',';
  out += rotation;
  out += "\r\n";
}

// Goes over the rows twice, first for the widest cell of each column and then to write them. This
// is why placement_texts gathers all the rows before calling it. The header is one of the rows and
// so counts towards the widths.
std::string ascii_text(const std::vector<Cells>& rows, bool inches) {
  std::array<std::size_t, 7> widths{};
  for (const Cells& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], scalar_count(row[i]));
  }
  std::string out = "Pick and place, units " + std::string(inches ? "in" : "mm") + ", from the board origin\r\n\r\n";
  std::string line;
  for (const Cells& row : rows) {
    line.clear();
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      // The subtraction cannot wrap below zero, because each width is the maximum over these same
      // rows. The padding after the last cell is trimmed off again below.
      line.append(widths[i] - scalar_count(row[i]), ' ');
    }
    while (!line.empty() && is_blank(line.back())) line.pop_back();
    out += line;
    out += "\r\n";
  }
  return out;
}

// The project that holds the board: the first .PrjPcb of the board's folder
// with a document line naming the board's file.
std::optional<std::string> project_beside(std::string_view board) {
  const std::string folder = support::path_folder_text(board);
  const std::string name = ascii_lower(support::path_file_name(board));
  // Without a folder there is nothing to search, and an empty name would match every document
  // line.
  if (folder.empty() || name.empty()) return std::nullopt;
  std::error_code ec;
  // With the error code a folder that cannot be opened yields an empty listing, and so no project,
  // instead of an exception. Entries come in the order the file system gives them, so which
  // project is first is not fixed when several list the board.
  for (const auto& entry : std::filesystem::directory_iterator(support::local_path(folder), ec)) {
    const std::string file = support::path_text(entry.path().filename());
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || !iequals_ascii(std::string_view(file).substr(dot + 1), "PrjPcb")) continue;
    const std::string path = support::join_path_text(folder, file);
    const auto bytes = support::read_caller_file(path, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
    // A project that cannot be read does not end the search; the next one is tried.
    if (!bytes) continue;
    // The whole text is lowered, as the board's name was, so the comparison ignores ASCII case.
    const std::string text = ascii_lower(eda_checks::jsonio::lossy_utf8(*bytes));
    std::size_t pos = 0;
    while (pos <= text.size()) {
      // Either line-end character ends a line, so a CR LF pair gives an extra empty line that
      // matches nothing. The minimum turns "not found" into the end of the text for a last line
      // without an ending.
      const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
      const std::string_view line = std::string_view(text).substr(pos, end - pos);
      // The document path may carry folders before the file name, hence the test on the end of the
      // line.
      if (line.starts_with("documentpath=") && line.ends_with(name)) return path;
      pos = end + 1;
    }
  }
  return std::nullopt;
}

// The default value stands for no variant: a null name, which goes into the reply as it is, and no
// part left out.
struct VariantChoice {
  json name = nullptr;
  std::set<std::string> not_fitted;  // upper-cased designators
};

// Gives the variant to apply, or the whole failure reply as the error, which export_pos returns
// unchanged.
std::expected<VariantChoice, json> choose_variant(const json& args, std::string_view board) {
  const std::optional<std::string> variant = support::arg_text(args, "variant");
  if (!variant) return VariantChoice{};
  const std::string_view trimmed = support::trim_unicode(*variant);
  // A blank text or "none" means the same as leaving the argument out, and no project is looked
  // for.
  if (trimmed.empty() || iequals_ascii(trimmed, "none")) return VariantChoice{};
  std::optional<std::string> project = support::arg_text(args, "projectPath");
  // The folder is searched only when the caller names no project, so an explicit projectPath wins.
  if (!project) project = project_beside(board);
  if (!project) {
    return std::unexpected(failure(
        "no_project", "a variant needs the board's project: none beside the board lists it (pass projectPath)"));
  }
  // A project that cannot be read is passed on as empty text and does not fail at this point.
  const auto bytes = support::read_caller_file(*project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  const bom::ProjectVariantInfo info = bom::read_project_variants(
      bytes ? eda_checks::jsonio::lossy_utf8(*bytes) : std::string(), bom::parent_folder_text(*project));
  const auto it = std::ranges::find_if(info.variants,
                                       [&](const bom::ProjectVariant& v) { return iequals_ascii(v.description, *variant); });
  if (it == info.variants.end()) {
    // The reply lists the variants the project does have, so that the caller can pick one of them.
    json reply = failure("variant_not_found", "no variant named " + *variant);
    reply["variants"] = json::array();
    for (const bom::ProjectVariant& v : info.variants) reply["variants"].push_back(v.description);
    return std::unexpected(std::move(reply));
  }
  // The name is taken as the project spells it, which can differ in case from what the caller
  // wrote.
  VariantChoice choice{it->description, {}};
  // With excludeDnp switched off the set stays empty: the variant is still named in the reply, but
  // no part is dropped for it.
  if (support::flag_not_off(args, "excludeDnp")) {
    for (const auto& [designator, variation] : it->variations) {
      // Upper-cased because export_pos looks designators up in upper case; both sides have to
      // change together.
      if (variation.first == 1) choice.not_fitted.insert(ascii_upper(designator));
    }
  }
  return choice;
}

}  // namespace

// Turns the agent's positional rows into records, keeping their order. Cell positions are fixed: 0
// is the designator, 1 the comment, 2 and 3 the coordinates, 4 the rotation and 6 the footprint.
// Anything but an array gives an empty list.
std::vector<PlacementRecord> placement_records(const json& rows) {
  std::vector<PlacementRecord> records;
  if (!rows.is_array()) return records;
  records.reserve(rows.size());
  for (const json& row : rows) {
    std::string designator = text_at(row, 0);
    // A row without a designator cannot be placed or sorted, so it is dropped.
    if (designator.empty()) continue;
    const json rotation = at(row, 4);
    // The rotation arrives in thousandths of a degree, so 90000 becomes 90.0; one that is not a
    // number counts as 0.
    records.push_back({std::move(designator), text_at(row, 1), text_at(row, 6), bom::coord_mm(at(row, 2)),
                       bom::coord_mm(at(row, 3)), rotation.is_number() ? rotation.get<double>() / 1000.0 : 0.0,
                       true_at(row, 5), true_at(row, 7)});
  }
  return records;
}

// Builds both keys at each call, which suits short lists; sorted_by_designator builds each key
// once for the long ones.
bool designator_less(std::string_view a, std::string_view b) {
  return bom::designator_sort_key(a) < bom::designator_sort_key(b);
}

bool record_designator_less(const PlacementRecord& a, const PlacementRecord& b) {
  return designator_less(a.designator, b.designator);
}

namespace {

// The ranks of texts in byte order: equal texts share a rank, and rank order
// is the texts' order, so that comparing ranks compares the texts.
std::vector<std::uint32_t> text_ranks(const std::vector<std::string_view>& texts) {
  // Each distinct text gets an id in order of appearance; the ids are then
  // ranked by sorting the few distinct texts alone.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  // Holds the distinct texts by id, as views, so the callers' texts must stay in place until the
  // ranks are done.
  std::vector<std::string_view> distinct;
  std::vector<std::uint32_t> out;
  out.reserve(texts.size());
  for (const std::string_view t : texts) {
    const auto [it, fresh] = ids.try_emplace(t, static_cast<std::uint32_t>(distinct.size()));
    if (fresh) distinct.push_back(t);
    out.push_back(it->second);
  }
  std::vector<std::uint32_t> by_text(distinct.size());
  std::iota(by_text.begin(), by_text.end(), 0u);
  // Sorts ids and not texts. No two distinct texts are equal, so a stable sort is not needed.
  std::ranges::sort(by_text, [&](std::uint32_t a, std::uint32_t b) { return distinct[a] < distinct[b]; });
  std::vector<std::uint32_t> rank(distinct.size());
  // Inverts the sorted list into a rank per id. For the texts R, C, R the ids are 0, 1, 0 and the
  // sorted ids 1, 0; so C gets rank 0, R gets rank 1, and the result is 1, 0, 1.
  for (std::uint32_t r = 0; r < by_text.size(); ++r) rank[by_text[r]] = r;
  for (std::uint32_t& v : out) v = rank[v];
  return out;
}

}  // namespace

std::vector<const PlacementRecord*> sorted_by_designator(std::span<const PlacementRecord* const> records) {
  // The keys are built once; their texts are then replaced by their ranks, so
  // that the stable sort moves and compares small fixed records in place of
  // reaching for the texts of keys elsewhere in memory at every comparison.
  std::vector<bom::DesignatorSortKey> keys;
  keys.reserve(records.size());
  for (const PlacementRecord* r : records) keys.push_back(bom::designator_sort_key(r->designator));
  // These views refer to the keys, so the key list is complete before they are taken and must not
  // grow while they are in use.
  std::vector<std::string_view> prefixes, rests;
  prefixes.reserve(keys.size());
  rests.reserve(keys.size());
  for (const bom::DesignatorSortKey& k : keys) {
    prefixes.push_back(k.prefix);
    rests.push_back(k.rest);
  }
  const std::vector<std::uint32_t> prefix_rank = text_ranks(prefixes), rest_rank = text_ranks(rests);
  struct Ranked {
    std::uint32_t prefix;
    std::uint32_t rest;
    std::uint64_t number;
    const PlacementRecord* record;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) ranked.push_back({prefix_rank[i], rest_rank[i], keys[i].number, records[i]});
  // Compares prefix, then number, then the rest. Within one prefix number 2 comes before 10, which
  // plain text order would reverse. Being stable, the sort leaves records with equal keys in the
  // order they came in.
  std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.number != b.number) return a.number < b.number;
    return a.rest < b.rest;
  });
  std::vector<const PlacementRecord*> out;
  out.reserve(ranked.size());
  for (const Ranked& r : ranked) out.push_back(r.record);
  return out;
}

std::string normalize_rotation(double degrees) {
  NumberBuffer buf;
  // The text must be copied out, because the view points into a buffer that ends with this call.
  return std::string(rotation_chars(buf, degrees));
}

std::string csv_quote(std::string_view cell) {
  std::string out;
  append_csv_cell(out, cell);
  return out;
}

// Sorts the lines once and writes both lists from that order, so the placement list and JLCPCB's
// list name the parts in the same sequence. The second text stays empty when with_cpl is false.
PlacementTexts placement_texts(std::span<const PlacementRecord* const> lines, Layout layout, bool inches,
                               bool with_cpl) {
  const std::vector<const PlacementRecord*> sorted = sorted_by_designator(lines);
  PlacementTexts texts;
  std::vector<Cells> rows;  // the aligned layout's cells, laid out once all are known
  if (layout == Layout::csv) {
    // An estimate that saves regrowing the text; a longer line only costs another allocation.
    texts.placement.reserve(64 * (sorted.size() + 1));
    append_csv_line(texts.placement, header_cells(inches));
  } else {
    rows.reserve(sorted.size() + 1);
    rows.push_back(header_cells(inches));
  }
  if (with_cpl) {
    texts.cpl.reserve(48 * (sorted.size() + 1));
    texts.cpl = "Designator,Mid X,Mid Y,Layer,Rotation\r\n";
  }
  // One pass over the records writes both lists' lines.
  RecordTexts buffers;
  // Used only when the placement list is in inches, since its own number cells then cannot serve
  // JLCPCB's list.
  NumberBuffer x_mm, y_mm;
  for (const PlacementRecord* r : sorted) {
    const std::array<std::string_view, 7> cells = record_texts(*r, inches, buffers);
    if (layout == Layout::csv) {
      append_csv_line(texts.placement, cells);
    } else {
      Cells& row = rows.emplace_back();
      // Copied into strings because the rows wait until the end, while the views' buffers are
      // overwritten by the next record.
      std::ranges::copy(cells, row.begin());
    }
    if (!with_cpl) continue;
    if (inches) {
      append_cpl_line(texts.cpl, *r, fixed_chars(x_mm, r->x_mm, 4), fixed_chars(y_mm, r->y_mm, 4), cells[6]);
    } else {
      // In millimetres the cells already hold the wanted texts and are reused; the rotation cell
      // serves in either unit.
      append_cpl_line(texts.cpl, *r, cells[4], cells[5], cells[6]);
    }
  }
  // Possible only now, as the column widths depend on every row.
  if (layout == Layout::ascii) texts.placement = ascii_text(rows, inches);
  return texts;
}

// Checks the arguments before the board is opened, so a bad call costs no work in Zeziru. After
// that it reads the placement, drops the variant's unfitted parts, filters by side and mounting,
// builds the texts in memory and only then creates the folder and files.
json export_pos(const json& args, const bom::MaterialsIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  std::optional<std::string> board = support::arg_text(args, "filePath");
  if (!board) board = support::arg_text(args, "pcbPath");
  // The test is on the ending alone and ignores case; a board that does not exist is not noticed
  // here.
  if (!board || !ascii_lower(*board).ends_with(".pcbdoc")) return bad_args("filePath (the .PcbDoc) is required");

  const std::string format = ascii_lower(support::arg_text_or(args, "format", "csv"));
  // Answered apart from the other unknown formats, so that the caller is told what to ask for
  // instead.
  if (format == "gerber") {
    return support::error_reply("unsupported", "Zeziru's Pick Place output writes CSV and text, not a Gerber placement file",
                                "Ask for format csv (default) or ascii.");
  }
  if (format != "csv" && format != "ascii") return bad_args("format '" + format + "' is not csv, ascii or gerber");
  const std::string side = ascii_lower(support::arg_text_or(args, "side", "both"));
  if (side != "both" && side != "front" && side != "back") return bad_args("side is both, front or back");
  const std::string units = ascii_lower(support::arg_text_or(args, "units", "mm"));
  if (units != "mm" && units != "in") return bad_args("units is mm or in");
  const std::optional<std::string> fab_arg = support::arg_text(args, "fab");
  const bool jlcpcb = fab_arg.has_value();
  // The argument may be left out or name jlcpcb; another value is refused, so its presence alone
  // decides whether the second list is written.
  if (fab_arg && ascii_lower(*fab_arg) != "jlcpcb") {
    return bad_args("fab '" + ascii_lower(*fab_arg) + "' is not one this bridge writes (jlcpcb)");
  }

  // The board has to be open before the agent is asked, since the placement call names no file.
  if (auto refused = io.open(*board, 60)) return std::move(*refused);
  json read = io.call_agent("bom_placement", {}, support::timeout_duration(args, 120));
  const json data = support::member_or_null(read, "data");
  // Points into data, which therefore has to stay alive and unchanged until the records are built.
  const json* rows = support::member(data, "comps");
  if (!support::true_member(data, "ok") || rows == nullptr || !rows->is_array()) {
    // The agent's whole reply is passed on, so the caller can see why the read gave no rows.
    return {{"success", false}, {"errorCode", "board_read_failed"}, {"board", *board}, {"reply", std::move(read)}};
  }
  const std::vector<PlacementRecord> records = placement_records(*rows);

  // The path helpers and the default output folder work on this copy with forward slashes; the
  // path as given is what was opened.
  std::string slashed = *board;
  std::ranges::replace(slashed, '\\', '/');
  auto variant = choose_variant(args, slashed);
  if (!variant) return std::move(variant.error());

  const bool smd_only = support::flag_on(args, "smdOnly");
  // Both lists point into records, which must not change from here on. The first holds all fitted
  // parts, the second those that pass the side and mounting filters and get a line.
  std::vector<const PlacementRecord*> kept, lines;
  std::vector<std::string> dnp;
  for (const PlacementRecord& r : records) {
    if (variant->not_fitted.contains(ascii_upper(r.designator))) {
      dnp.push_back(r.designator);
      continue;
    }
    kept.push_back(&r);
    // For a single side the two truths must differ: front (true) with a top part (bottom false)
    // passes, back (false) with a bottom part (true) passes, and the other two pairs fail.
    const bool on_side = side == "both" || (side == "front") != r.bottom;
    if (on_side && !(smd_only && r.through_hole)) lines.push_back(&r);
  }
  std::ranges::stable_sort(dnp, [](const std::string& a, const std::string& b) { return designator_less(a, b); });

  const bool inches = units == "in";
  const PlacementTexts texts = placement_texts(lines, format == "csv" ? Layout::csv : Layout::ascii, inches, jlcpcb);
  const std::string folder = support::path_folder_text(slashed);
  // Without an outputDir the files go to "Pick Place" beside the board, or to that name as a
  // relative path when the board's path has no folder.
  const std::string out_dir = support::arg_text(args, "outputDir")
                                  .value_or(folder.empty() ? std::string("Pick Place") : folder + "/Pick Place");
  std::string stem = support::path_file_name(slashed).empty() ? std::string("board")
                                                              : eda_checks::jsonio::lossy_utf8(support::path_file_stem(slashed));
  // Keeps the files of a one-sided run apart from those of a full run, which would otherwise have
  // the same names.
  const std::string suffix = side == "front" ? "-front" : side == "back" ? "-back" : "";

  const std::string placement_name = stem + "-pos" + suffix + (format == "csv" ? ".csv" : ".txt");
  const std::string cpl_name = stem + "-cpl-jlcpcb" + suffix + ".csv";
  std::error_code ec;
  std::filesystem::create_directories(support::local_path(out_dir), ec);
  if (ec) return failure("write_failed", out_dir + ": " + ec.message());
  const support::OutputRule rule = support::output_rule(args, {".csv", ".txt"});
  // Both files are judged before either is written.
  for (const std::string* name : {&placement_name, &cpl_name}) {
    // The second name is judged only when that file will be written, so it cannot block a run
    // without JLCPCB's list.
    if (name == &cpl_name && !jlcpcb) continue;
    if (auto refused = support::output_path(support::join_path_text(out_dir, *name), rule); !refused) {
      return std::move(refused.error());
    }
  }
  json files = json::array();
  // Gives the error reply on failure and nothing on success. A path joins the reply's file list
  // only after its text is written.
  const auto write = [&](const std::string& name, std::string_view text) -> std::optional<json> {
    const std::string path = support::join_path_text(out_dir, name);
    if (auto written = support::write_output_file(path, text, rule); !written) return std::move(written.error());
    files.push_back(support::agent_path_text(path));
    return std::nullopt;
  };
  if (auto failed = write(placement_name, texts.placement)) return std::move(*failed);
  if (jlcpcb) {
    if (auto failed = write(cpl_name, texts.cpl)) return std::move(*failed);
  }

  // Counted over the lines written, each of which is on one side or the other, so the back count
  // below is the remainder.
  const auto front = static_cast<std::size_t>(std::ranges::count_if(lines, [](const PlacementRecord* r) { return !r->bottom; }));
  json through_hole = json::array();
  if (smd_only) {
    // Goes over the fitted parts and not the written lines, so through-hole parts of both sides
    // are listed even for a one-sided run. Parts the variant leaves out appear under "dnp" only.
    for (const PlacementRecord* r : kept) {
      if (r->through_hole) through_hole.push_back(r->designator);
    }
  }
  return {{"success", true},
          {"files", std::move(files)},
          {"parts", {{"front", front}, {"back", lines.size() - front}, {"total", lines.size()}}},
          {"excluded", {{"dnp", dnp}, {"throughHole", std::move(through_hole)}}},
          {"variant", std::move(variant->name)},
          {"units", units},
          {"format", format},
          {"side", side},
          {"_hint", kHint}};
}

}  // namespace pos
