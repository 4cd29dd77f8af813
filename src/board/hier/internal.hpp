// The declarations of src/board/hier/ that only the module itself and its tests
// use: the project text edits, the page and symbol plans, the entry slots and
// the netlist comparison behind the verbs. Other modules include hier.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/hier/hier.hpp"
#include "files/schsheet/schsheet.hpp"

namespace schwire {
struct SheetItem;
}  // namespace schwire

namespace hier {

// ---------------------------------------------------------------------------
// Documents in projects

// The comparison key of a document path: '/' turned into '\', then lower-cased
// (Unicode). Two paths name the same document when their keys are equal.
std::string path_key(std::string_view path);

// The iteration step over a project text's lines from `pos` on: the number of
// the next "[Document<N>]" head (trimmed, N a 32-bit unsigned decimal); `pos`
// moves past its line. None at the end of the text.
std::optional<std::uint32_t> document_numbers_next(std::string_view text, std::size_t& pos);

// The project text with a new [Document<N>] block listing `value`: N one above
// the largest numbered head, the block after the last document section, CR LF
// line ends, every other byte as it was. None when a DocumentPath entry
// already names `value` (by path_key).
std::optional<std::string> add_document_block(std::string_view text, std::string_view value);

// ---------------------------------------------------------------------------
// The sheet's own parameters, its paper and its title block

// The value of the first parameter {name, value} whose name equals `name`
// (ASCII case aside); the empty text when there is none.
std::string param_value(const nlohmann::json& params, std::string_view name);

// What the page verb sends: the "A" line (none without paper and orientation)
// and the title-block settings; or the bad_args reply.
struct PagePlan {
  std::optional<std::string> step;
  std::vector<std::string> set;
};
std::expected<PagePlan, nlohmann::json> page_plan(const nlohmann::json& args, double k);

// ---------------------------------------------------------------------------
// The hierarchy verb

// One planned page number: the instance path, the file, the old number.
struct SheetRenumbering {
  std::string instance_path;
  std::string file;
  std::optional<std::int64_t> from;
  std::int64_t to = 0;
};
// Numbers every file once, at its first instance in walk order (files
// compared without ASCII case); `total` is the number of files numbered.
std::vector<SheetRenumbering> renumber_plan(std::span<const schsheet::SheetPageEntry> pages, std::int64_t& total);

// ---------------------------------------------------------------------------
// Sheet symbols

// "left" or "right" from `side` (ASCII case aside), else from `io`: left for
// "input", right otherwise.
std::string entry_side(const nlohmann::json& entry);

// The symbol's geometry in mils: position rounded toward zero to 100 (default
// 2000, 8000), width (default 1400), height 100 x the larger side count + 100,
// at least 400.
struct SymbolGeometry {
  std::int64_t x = 2000, y = 8000, w = 1400, h = 400;
};
SymbolGeometry symbol_geometry(const nlohmann::json& args, std::span<const nlohmann::json> entries);

// ---------------------------------------------------------------------------
// New sheets

// A saved sheet's own page number (its SheetNumber, blanks trimmed, a signed
// 64-bit integer); none when unreadable or without one.
std::optional<std::int64_t> sheet_number_of_file(const std::string& path);
// The page of a new sheet: 1 without a project, else one above the largest
// page of the project's sheets, or 2 when none carries one.
std::int64_t next_page_number(std::span<const std::string> sheets);

// ---------------------------------------------------------------------------
// Sheet entries

// Side codes 0 left, 1 right, 2 top, 3 bottom; kind codes 0 passive,
// 1 output, 2 input, 3 bidirectional ("tri_state" is stored as 3).
std::string_view entry_side_name(std::int64_t code);
std::int64_t entry_side_code(std::string_view text);
std::string_view io_kind_name(std::int64_t code);
std::int64_t io_kind_code(std::string_view text);

// The spacing of entry slots, 0.1 inch in sheet units: round(k x 2.54 / 25.4),
// never below one unit.
std::int64_t entry_pitch(double k);

struct EntrySlot {
  std::int64_t side = 0;
  std::int64_t distance = 0;
};
// The first multiple of the pitch on the side that no used slot of that side
// lies within half a pitch of; at or beyond the side's length it is taken.
std::int64_t next_free_entry_distance(const schwire::SheetItem& symbol, std::int64_t pitch, std::int64_t side,
                                      std::span<const EntrySlot> used);
// The slot nearest a point in millimetres: the given side, else the nearest
// edge (left, right, top, bottom on a tie), the offset rounded to the pitch.
EntrySlot entry_slot_from_point(const schwire::SheetItem& symbol, double k, std::int64_t pitch, double x_mm,
                                double y_mm, std::optional<std::int64_t> given_side);

// The hierarchical ports of a child sheet, from its saved file.
struct ChildPort {
  std::string name;
  std::int64_t kind = 0;
};
std::expected<std::vector<ChildPort>, std::string> read_child_ports(std::string_view file, std::string_view folder);

// ---------------------------------------------------------------------------
// The project netlist

// The texts of an array, upper-cased, without duplicates, in byte order.
std::vector<std::string> pin_set(const nlohmann::json& value);

// The nets compared with an expected netlist: each expected net whose pins
// differ ({net, missing, extra}), then each unexpected net of two pins or more
// ({net, unexpected}).
nlohmann::json net_mismatches(const nlohmann::json& nets, const nlohmann::json& expect);
}  // namespace hier
