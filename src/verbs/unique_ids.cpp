/*
 * Detects schematic sheets whose component ids were replaced while a verb ran and puts a warning
 * in that verb's reply. unique_id_sheets picks the files to watch from the arguments, and
 * snapshot_sheet_unique_ids must read them before the verb runs, since add_unique_id_warning reads
 * the same files again afterwards and compares. Both readings come from the saved files, so a
 * change not yet saved does not show. The snapshot is the only state carried between them.
 */
#include "files/schdoc/schdoc.hpp"
#include "verbs/unique_ids.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "files/bom/bom.hpp"
#include "eda_base/jsonio.hpp"
#include "files/schsheet/schsheet.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "verbs/manifest.hpp"

namespace verbs {
namespace {

constexpr std::string_view kWarning =
    "Components on these sheets came back with NEW UniqueIDs. The board links each part by that id, so Update PCB "
    "would delete and re-add them instead of updating them. Zeziru does this when a sheet shares ids with another "
    "sheet in the project (a Save Copy As of a sheet that is still in the project). Before Update PCB, re-link them in "
    "Zeziru (Project > Component Links), or remove the duplicate sheet and restore the copy from before this verb.";

// The ids of `first`, in order, that `second` does not hold.
nlohmann::json ids_not_in(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  // The copy is sorted for the lookup while first keeps its order; {A, B, C} against {C, A} gives
  // [B].
  std::vector<std::string> sorted = second;
  std::ranges::sort(sorted);
  auto out = nlohmann::json::array();
  std::size_t pos = 0;
  while (auto id = schsheet::first_not_contained(first, pos, sorted)) out.push_back(std::move(*id));
  return out;
}

}  // namespace

bool is_schematic_edit(std::string_view name) { return verb_flag(name, &VerbRow::schematic_edit); }

std::vector<std::string> schdoc_arg(const nlohmann::json& args) {
  std::vector<std::string> out;
  for (const std::string_view key : {"sheet", "filePath"}) {
    const auto value = support::text_arg(args, key);
    if (value && *value && eda_checks::text::ends_with_ascii_nocase(**value, ".schdoc")) out.push_back(**value);
  }
  return out;
}

std::vector<std::string> unique_id_sheets(std::string_view name, const nlohmann::json& args) {
  if (!is_schematic_edit(name)) return {};
  std::vector<std::string> sheets = schdoc_arg(args);
  if (const auto project = support::text_arg(args, "projectPath"); project && *project) {
    const auto bytes =
        support::read_caller_file(**project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
    // An unreadable project file is no error here: the sheets named in the arguments are still
    // compared.
    if (bytes) {
      auto info = bom::read_project_variants(eda_checks::jsonio::lossy_utf8(*bytes), bom::parent_folder_text(**project));
      std::ranges::move(info.schematic_documents, std::back_inserter(sheets));
    }
  }
  // unique removes only neighbouring duplicates, so the sort must come first. Paths that differ in
  // letter case stay separate.
  std::ranges::sort(sheets);
  sheets.erase(std::unique(sheets.begin(), sheets.end()), sheets.end());
  return sheets;
}

UniqueIdSnapshot snapshot_sheet_unique_ids(const std::vector<std::string>& sheets) {
  UniqueIdSnapshot snapshot;
  for (const auto& sheet : sheets) {
    if (auto ids = schdoc::read_sheet_unique_ids(sheet)) snapshot.push_back({sheet, std::move(*ids)});
  }
  return snapshot;
}

std::vector<nlohmann::json> reissued_unique_ids(const UniqueIdSnapshot& before) {
  std::vector<nlohmann::json> entries;
  for (const auto& [sheet, ids] : before) {
    const auto after = schdoc::read_sheet_unique_ids(sheet);
    if (!after) continue;
    nlohmann::json lost = ids_not_in(ids, *after);
    nlohmann::json fresh = ids_not_in(*after, ids);
    // Both sides are needed: deleting a part only loses ids and adding one only gains them. With
    // A, B before and A, C after, the entry has lost [B] and new [C].
    if (lost.empty() || fresh.empty()) continue;
    entries.push_back({{"lost", std::move(lost)}, {"new", std::move(fresh)}, {"sheet", sheet}});
  }
  return entries;
}

void add_unique_id_warning(nlohmann::json& reply, const UniqueIdSnapshot& before) {
  // An empty snapshot ends here without reading any sheet again.
  if (before.empty()) return;
  auto entries = reissued_unique_ids(before);
  if (entries.empty() || !reply.is_object()) return;
  reply["uniqueIdsReissued"] = std::move(entries);
  reply["uniqueIdWarning"] = kWarning;
}

}  // namespace verbs
