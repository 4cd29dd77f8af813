// The hierarchy verb: the sheet tree of a project read from the saved files
// (no Zeziru needed), the problems met on the way, the page numbers more than
// one instance carries, and the renumbering of the sheets depth-first from
// the root, written into each sheet as SheetNumber and SheetTotal.
#include <nlohmann/json.hpp>

#include <map>

#include "board/hier/hier.hpp"
#include "board/hier/internal.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace hier {
namespace {

using nlohmann::json;

// Reads a project's sheet tree and can renumber its pages. sch_hierarchy finds the root, and
// walk_sheet returns the tree while filling the problem list and one page entry per sheet
// instance. Those entries feed both the duplicate count and renumber_plan, which is a pure
// calculation. The plan is then carried out through HierarchyIo, so the logic here does not depend
// on a running Zeziru until that point.
constexpr std::string_view kHint =
    "Read from the saved files, without Zeziru. A file used by two sheet symbols appears twice (one instance each). "
    "renumber:true writes SheetNumber depth-first from the root.";

}  // namespace

// Files already carrying the right number use up a number but get no plan entry. Example: A (1), B
// (3), A again, C (none) gives B from 3 to 2, C from none to 3, and total 3.
std::vector<SheetRenumbering> renumber_plan(std::span<const schsheet::SheetPageEntry> pages, std::int64_t& total) {
  std::vector<SheetRenumbering> plan;
  std::vector<std::string> numbered;
  for (const schsheet::SheetPageEntry& entry : pages) {
    const std::string key = eda_checks::text::ascii_lower(entry.file);
    if (std::ranges::find(numbered, key) != numbered.end()) continue;
    numbered.push_back(key);
    const auto to = static_cast<std::int64_t>(numbered.size());
    // An absent page compares unequal to every number, so an unnumbered sheet is always planned.
    if (entry.page != to) plan.push_back({entry.instance_path, entry.file, entry.page, to});
  }
  total = static_cast<std::int64_t>(numbered.size());
  return plan;
}

HierarchyIo live_hierarchy_io() {
  // The initialisers fill HierarchyIo by position, so they must keep the order of its fields:
  // ready, open, set_params, save.
  return {[] { return zeziru::require_zeziru_ready(); },
          [](const std::string& path) { return zeziru::open_or_error_reply(path, 60); },
          [](std::span<const std::string> lines) { return doc_params(lines); },
          [](const json& args, std::string_view path) { return sch::save_if_asked(args, path); }};
}

json sch_hierarchy(const json& args, const HierarchyIo& io) {
  std::string root;
  // A given sheet is taken as the root directly and the project arguments are then not looked at.
  if (auto sheet = support::arg_text(args, "sheet")) {
    root = std::move(*sheet);
  } else {
    auto project = support::arg_text(args, "project");
    if (!project) project = support::arg_text(args, "projectPath");
    if (!project) return schwire::bad_args_reply("give sheet (the root sheet) or project");
    auto found = schsheet::find_root_sheet(*project);
    if (!found) return std::move(found.error());
    root = std::move(*found);
  }
  const std::string name = support::path_file_stem(root);
  std::vector<std::string> branch;
  json problems = json::array();
  std::vector<schsheet::SheetPageEntry> pages;
  json tree = schsheet::walk_sheet(root, name, "/" + name, branch, problems, pages, nullptr);

  std::map<std::int64_t, int> counts;
  for (const auto& entry : pages) {
    // Counts instances, not files: one file with page 2 under two symbols makes 2 a duplicate. The
    // map keeps the reported pages in ascending order.
    if (entry.page) ++counts[*entry.page];
  }
  json duplicates = json::array();
  for (const auto& [page, count] : counts) {
    if (count > 1) duplicates.push_back(page);
  }
  // Built before any renumbering, so tree and duplicatePages show the numbers as found.
  json reply = {{"_hint", kHint},
                {"duplicatePages", std::move(duplicates)},
                {"problems", std::move(problems)},
                {"root", root},
                {"success", true},
                {"tree", json::array({std::move(tree)})}};
  if (support::member_or_null(args, "renumber") != true) return reply;

  std::int64_t total = 0;
  const std::vector<SheetRenumbering> plan = renumber_plan(pages, total);
  json renumbered = json::array();
  for (const auto& change : plan) {
    renumbered.push_back({{"from", change.from ? json(*change.from) : json(nullptr)},
                          {"sheet", change.instance_path},
                          {"to", change.to}});
  }
  reply["renumbered"] = std::move(renumbered);
  // Returns the plan before io.ready is called, so a preview works with Zeziru stopped.
  if (support::member_or_null(args, "dryRun") == true) {
    reply["dryRun"] = true;
    return reply;
  }
  if (auto refused = io.ready()) return std::move(*refused);
  for (const auto& change : plan) {
    // The order open, set, save matters: set_params writes to the focused sheet, which open has to
    // establish. The first error ends the loop, and sheets handled earlier keep their new numbers.
    if (auto refused = io.open(change.file)) return std::move(*refused);
    const std::string lines[] = {"SheetNumber=" + std::to_string(change.to), "SheetTotal=" + std::to_string(total)};
    if (auto set = io.set_params(lines); !set) return std::move(set.error());
    (void)io.save(args, change.file);
  }
  return reply;
}

}  // namespace hier
