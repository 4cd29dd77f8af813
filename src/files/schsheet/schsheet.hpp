// The sheet hierarchy of a project read from its saved files, without Zeziru:
// the sheets a project lists, the sheet symbols on each sheet and the child
// sheets they stand for, the root sheet, and the tree of sheet instances.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/schdoc/schdoc.hpp"

namespace schsheet {

struct SheetEntryRecord {
  std::string name;
  std::int64_t side = 0;
  double distance_from_top = 0;  // mils
  std::int64_t io_type = 0;
};

// One sheet symbol (RECORD 15) with what it owns: its sheet name, the child
// sheet's file as the symbol stores it, and its entries.
struct SheetSymbolRecord {
  std::string name;
  std::string file;
  std::vector<SheetEntryRecord> entries;
  double x = 0, y = 0, width = 0, height = 0;  // mils
};

// One sheet instance that was read: its file, its instance path, its page number.
struct SheetPageEntry {
  std::string file;
  std::string instance_path;
  std::optional<std::int64_t> page;
};

// The records of a saved sheet's "FileHeader" stream without the leading
// header record, or an error text ("<path>: <system text>", the compound-file
// reader's text, or "no FileHeader stream").
std::expected<std::vector<schdoc::SchRecord>, std::string> read_sheet_records(std::string_view file);

// The sheet's own SheetNumber parameter text (not one owned by a part).
std::optional<std::string> sheet_number_param(const std::vector<schdoc::SchRecord>& records);

std::vector<SheetSymbolRecord> sheet_symbols(const std::vector<schdoc::SchRecord>& records);

// A document path value resolved against a folder (bom::join_document_path).
std::filesystem::path resolve_document_path(std::string_view folder, std::string_view value);

// The iteration step over a project text's lines from `pos` on: the next
// "DocumentPath=" value (in any section) that names a .SchDoc, resolved against
// `folder`; `pos` moves past its line. None at the end of the text.
std::optional<std::string> project_sheet_paths_next(std::string_view text, std::size_t& pos, std::string_view folder);

// The project's schematic sheets in file order, or the project_not_found reply.
std::expected<std::vector<std::string>, nlohmann::json> project_sheets(std::string_view project);

// The first sheet of the project that no sheet symbol of another sheet places,
// or a failure reply (project_not_found, no_root).
std::expected<std::string, nlohmann::json> find_root_sheet(std::string_view project);

// Walks one sheet instance and everything below it, depth first. `branch`
// holds the files on the way down (restored on return); problems and page
// entries are appended in pre-order. `symbol` is the sheet symbol that leads
// here, none for the root.
nlohmann::json walk_sheet(const std::string& sheet, const std::string& name, const std::string& instance_path,
                          std::vector<std::string>& branch, nlohmann::json& problems,
                          std::vector<SheetPageEntry>& pages, const SheetSymbolRecord* symbol);

// The iteration step over `first` from `pos` on: the next text that `second`
// does not hold (exact comparison); `pos` moves past it. None at the end.
// `second` must be sorted in byte order (it is searched by halving).
std::optional<std::string> first_not_contained(std::span<const std::string> first, std::size_t& pos,
                                               std::span<const std::string> second);

}  // namespace schsheet
