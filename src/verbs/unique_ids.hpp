// The command front's check for schematic component ids that Zeziru reissued:
// the sheets a schematic-edit verb touches are read before it runs and again
// after, from the saved files, and a sheet that lost ids and gained others is
// reported in the reply.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace verbs {

// The UniqueIDs of one saved sheet before the verb ran.
struct SheetUniqueIds {
  std::string sheet;
  std::vector<std::string> ids;
};
using UniqueIdSnapshot = std::vector<SheetUniqueIds>;

// True for the verbs after which the front compares the sheets' ids: the
// schematic-edit flag of the verb's row.
bool is_schematic_edit(std::string_view name);

// The texts of `sheet`, then `filePath` (as support::arg_text gives them) that
// name a .SchDoc in any letter case.
std::vector<std::string> schdoc_arg(const nlohmann::json& args);

// The sheets whose ids the front compares for the verb: its schdoc_arg texts
// and, when `projectPath` names a readable project file, the project's
// schematic documents; sorted in byte order, exact duplicates dropped. Empty
// for a verb that is not a schematic edit.
std::vector<std::string> unique_id_sheets(std::string_view name, const nlohmann::json& args);

// For each sheet, in order, its UniqueIDs; sheets that cannot be read are left out.
UniqueIdSnapshot snapshot_sheet_unique_ids(const std::vector<std::string>& sheets);

// One {lost, new, sheet} entry per sheet of the snapshot that now lacks some of
// its ids and holds others; sheets that cannot be read now are passed over.
std::vector<nlohmann::json> reissued_unique_ids(const UniqueIdSnapshot& before);

// Compares the sheets again and, when some were reissued ids and the reply is
// an object, adds `uniqueIdsReissued` and `uniqueIdWarning` to it.
void add_unique_id_warning(nlohmann::json& reply, const UniqueIdSnapshot& before);

}  // namespace verbs
