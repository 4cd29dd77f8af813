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

namespace zeziru {
class Port;
}  // namespace zeziru

namespace hier {

// The first entry (in list order) that matches: its key equals the wanted
// path's, or else its file name up to the first '.' equals the wanted name,
// both lower-cased. None when nothing matches or neither is given.
std::optional<std::string> find_document_by_path(std::span<const std::string> paths,
                                                 const std::optional<std::string>& path,
                                                 const std::optional<std::string>& name);

// uninstall_library: the readiness guard, the registered libraries listed by
// the agent, those matching `libraryPath` or `libraryName` (as above) removed
// by the agent (or named only, with dryRun).
nlohmann::json uninstall_library(zeziru::Port& port, const nlohmann::json& args);

// Serialises the edits of one project file: held from the read of the file to
// the reopen in Zeziru by every verb that rewrites a project file.
std::unique_lock<std::mutex> lock_project_file(std::string_view project_path);

// Lists the document in the project file: true when the block was written,
// false when the project already listed it, or the failure reply
// (project_not_found, project_has_unlisted_documents, write_failed).
std::expected<bool, nlohmann::json> edit_project_documents(std::string_view project_path,
                                                           std::string_view document_path,
                                                           zeziru::Port& io);

}  // namespace hier

// ---------------------------------------------------------------------------
// The sheet's own parameters, its paper and its title block

namespace hier {

// Sets the focused sheet's parameters ("Name=Value"; an empty value removes
// one) through the agent, and answers its parameter list afterwards; with no
// line it only reads. The caller opens the sheet first.
std::expected<nlohmann::json, nlohmann::json> doc_params(std::span<const std::string> lines);

// The paper of a dumped page ({style, custom, cx, cy, orientation}) with `k`
// sheet units an inch: {heightMm, orientation, paper, widthMm}.
nlohmann::json page_description(const nlohmann::json& page, double k);

// zeziru_sch_page: reads or sets a sheet's paper, orientation and title block.
nlohmann::json sch_page(const nlohmann::json& args);

}  // namespace hier

// ---------------------------------------------------------------------------
// The hierarchy verb

namespace hier {

// What the renumbering writes through: the readiness guard, opening a sheet,
// setting the focused sheet's parameters and saving it. Its own seam: the
// project verbs renumber through it with no port at hand.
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

// zeziru_sch_sheet_symbol: places a sheet symbol for a child sheet on the
// parent, creating the child from the template and listing it in the project
// when asked, and places the child's matching ports.
nlohmann::json sch_sheet_symbol(const nlohmann::json& args, zeziru::Port& io);

}  // namespace hier

// ---------------------------------------------------------------------------
// New sheets

namespace hier {

// zeziru_sch_create: a new sheet from Zeziru's template, paged, numbered,
// saved, listed in the project and placed on its root sheet.
nlohmann::json sch_create(const nlohmann::json& args, zeziru::Port& io);

}  // namespace hier

// ---------------------------------------------------------------------------
// Sheet entries

namespace hier {

// zeziru_sch_sheet_pins: lists, validates, imports, adds, edits and deletes
// the entries of a sheet symbol against its child's ports.
nlohmann::json sch_sheet_pins(const nlohmann::json& args);

}  // namespace hier

// ---------------------------------------------------------------------------
// The project netlist

namespace hier {

// zeziru_netlist: compiles the project in Zeziru and answers its nets,
// filtered by `net` and compared with `expect` when given.
nlohmann::json netlist(const nlohmann::json& args);

}  // namespace hier
