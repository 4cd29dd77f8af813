// Documents in projects: the document list of a project file (adding one
// document block under a per-project lock, Zeziru's copy of the project closed
// and reopened around the write), the key two document paths are compared by,
// and the finder that picks one path of a list by path or by name.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/schsheet/schsheet.hpp"

namespace board {
struct ProjectIo;
}  // namespace board

namespace hier {

// The comparison key of a document path: '/' turned into '\', then lower-cased
// (Unicode). Two paths name the same document when their keys are equal.
std::string path_key(std::string_view path);

// The first entry (in list order) that matches: its key equals the wanted
// path's, or else its file name up to the first '.' equals the wanted name,
// both lower-cased. None when nothing matches or neither is given.
std::optional<std::string> find_document_by_path(std::span<const std::string> paths,
                                                 const std::optional<std::string>& path,
                                                 const std::optional<std::string>& name);

// The iteration step over a project text's lines from `pos` on: the number of
// the next "[Document<N>]" head (trimmed, N a 32-bit unsigned decimal); `pos`
// moves past its line. None at the end of the text.
std::optional<std::uint32_t> document_numbers_next(std::string_view text, std::size_t& pos);

// The project text with a new [Document<N>] block listing `value`: N one above
// the largest numbered head, the block after the last document section, CR LF
// line ends, every other byte as it was. None when a DocumentPath entry
// already names `value` (by path_key).
std::optional<std::string> add_document_block(std::string_view text, std::string_view value);

// Serialises the edits of one project file: held from the read of the file to
// the reopen in Zeziru by every verb that rewrites a project file.
std::unique_lock<std::mutex> lock_project_file(std::string_view project_path);

// Lists the document in the project file: true when the block was written,
// false when the project already listed it, or the failure reply
// (project_not_found, project_has_unlisted_documents, write_failed).
std::expected<bool, nlohmann::json> edit_project_documents(std::string_view project_path,
                                                           std::string_view document_path,
                                                           const board::ProjectIo& io);

}  // namespace hier

// ---------------------------------------------------------------------------
// The sheet's own parameters, its paper and its title block

namespace hier {

// Sets the focused sheet's parameters ("Name=Value"; an empty value removes
// one) through the agent, and answers its parameter list afterwards; with no
// line it only reads. The caller opens the sheet first.
std::expected<nlohmann::json, nlohmann::json> doc_params(std::span<const std::string> lines);

// The value of the first parameter {name, value} whose name equals `name`
// (ASCII case aside); the empty text when there is none.
std::string param_value(const nlohmann::json& params, std::string_view name);

// The paper of a dumped page ({style, custom, cx, cy, orientation}) with `k`
// sheet units an inch: {heightMm, orientation, paper, widthMm}.
nlohmann::json page_description(const nlohmann::json& page, double k);

// What the page verb sends: the "A" line (none without paper and orientation)
// and the title-block settings; or the bad_args reply.
struct PagePlan {
  std::optional<std::string> step;
  std::vector<std::string> set;
};
std::expected<PagePlan, nlohmann::json> page_plan(const nlohmann::json& args, double k);

// zeziru_sch_page: reads or sets a sheet's paper, orientation and title block.
nlohmann::json sch_page(const nlohmann::json& args);

}  // namespace hier

// ---------------------------------------------------------------------------
// The hierarchy verb

namespace hier {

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

// What the renumbering writes through: the readiness guard, opening a sheet,
// setting the focused sheet's parameters and saving it.
struct HierarchyIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<std::optional<nlohmann::json>(const std::string& path)> open;
  std::function<std::expected<nlohmann::json, nlohmann::json>(std::span<const std::string> lines)> set_params;
  std::function<bool(const nlohmann::json& args, std::string_view path)> save;
};
HierarchyIo live_hierarchy_io();

// zeziru_sch_hierarchy: the tree read from the saved files, its problems and
// duplicate pages, and on request the renumbering.
nlohmann::json sch_hierarchy(const nlohmann::json& args, const HierarchyIo& io);

}  // namespace hier

// ---------------------------------------------------------------------------
// Sheet symbols

namespace hier {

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

// zeziru_sch_sheet_symbol: places a sheet symbol for a child sheet on the
// parent, creating the child from the template and listing it in the project
// when asked, and places the child's matching ports.
nlohmann::json sch_sheet_symbol(const nlohmann::json& args, const board::ProjectIo& io);

}  // namespace hier

// ---------------------------------------------------------------------------
// New sheets

namespace hier {

// A saved sheet's own page number (its SheetNumber, blanks trimmed, a signed
// 64-bit integer); none when unreadable or without one.
std::optional<std::int64_t> sheet_number_of_file(const std::string& path);
// The page of a new sheet: 1 without a project, else one above the largest
// page of the project's sheets, or 2 when none carries one.
std::int64_t next_page_number(std::span<const std::string> sheets);

// zeziru_sch_create: a new sheet from Zeziru's template, paged, numbered,
// saved, listed in the project and placed on its root sheet.
nlohmann::json sch_create(const nlohmann::json& args, const board::ProjectIo& io);

}  // namespace hier

// ---------------------------------------------------------------------------
// Sheet entries

namespace schwire {
struct SheetItem;
}  // namespace schwire

namespace hier {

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

// zeziru_sch_sheet_pins: lists, validates, imports, adds, edits and deletes
// the entries of a sheet symbol against its child's ports.
nlohmann::json sch_sheet_pins(const nlohmann::json& args);

}  // namespace hier

// ---------------------------------------------------------------------------
// The project netlist

namespace hier {

// The texts of an array, upper-cased, without duplicates, in byte order.
std::vector<std::string> pin_set(const nlohmann::json& value);

// The nets compared with an expected netlist: each expected net whose pins
// differ ({net, missing, extra}), then each unexpected net of two pins or more
// ({net, unexpected}).
nlohmann::json net_mismatches(const nlohmann::json& nets, const nlohmann::json& expect);

// zeziru_netlist: compiles the project in Zeziru and answers its nets,
// filtered by `net` and compared with `expect` when given.
nlohmann::json netlist(const nlohmann::json& args);

}  // namespace hier
