// Editing one footprint of a footprint library in place: read it, build the
// edit script, answer it as a plan (dry run) or run it through "edit_fp", add
// the 3D models one by one through the add-body verb, save the library and
// read the footprint back.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/support/agent_path.hpp"
#include "zeziru/agent/agent.hpp"
#include "files/layermap/layermap.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"

namespace project {
namespace {

using nlohmann::json;

// The order stated here has to match the one apply_pad_operations builds; models come last because
// they are added after the script has run.
constexpr const char* kPlanHint =
    "Nothing changed. The operations run in this order: pads, addPads, renumber, graphics, metadata, models.";
// Sent with each finished edit, whether or not some operations failed.
constexpr const char* kResultHint =
    "changes[] answers each operation in order (err: ones did not land). Boards that already use the footprint keep "
    "their own copy: update them with zeziru_swap_footprint.";

// Puts a line feed between lines and none at the end: "a" and "b" become "a", line feed, "b". The
// result is a json string, which the caller unwraps.
json joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

// The library is opened and the footprint read before the script is built, because the script
// depends on the pads already there. Up to the dry run nothing is edited.
json edit_footprint(const json& args, const FootprintEditIo& io) {
  const auto library = support::arg_text(args, "libraryPath");
  const auto name = support::arg_text(args, "name");
  if (!library || !name) return bad_args_reply("libraryPath (.PcbLib) and name are required");
  const bool dry_run = support::flag_on(args, "dryRun");
  if (auto refusal = io.ready()) return *refusal;
  if (auto refused = io.open(*library)) return *refused;

  // Used for the read before and the read after, so both look at the same footprint.
  const json read_args = {{"libraryPath", *library}, {"name", *name}};
  const json before = io.read(read_args);
  // A failed first read ends the call with that reply as it is, so an unreadable footprint is
  // never edited.
  if (!support::true_member(before, "success")) return before;
  const std::vector<std::string> existing = pad_number_texts(before);

  // Without a layer map the shorter overload is called, so an empty function is not passed on.
  auto script = io.layer_map ? apply_pad_operations(args, existing, io.layer_map) : apply_pad_operations(args, existing);
  if (!script) return std::move(script.error());

  const json* models = support::member(args, "models");
  const json* list_value = models != nullptr ? support::member(*models, "list") : nullptr;
  // A missing list, or one that is no array, becomes an empty one, and the loops below then do
  // nothing.
  const json list = list_value != nullptr && list_value->is_array() ? *list_value : json::array();
  const std::string mode = models != nullptr ? support::text_member(*models, "mode") : std::string();

  std::vector<std::string> not_applied = script->not_applied;
  for (const json& entry : list) {
    // These placement keys are not sent to the add-body verb. They are named in notApplied, and
    // the model itself is still added.
    for (const char* key : {"offset", "scale", "rotate"}) {
      if (support::member(entry, key) != nullptr) {
        not_applied.push_back("models." + std::string(key) + " (the body is aligned onto the pads)");
      }
    }
  }
  not_applied.erase(std::unique(not_applied.begin(), not_applied.end()), not_applied.end());

  // Models alone are enough to go on, even when the script has no lines.
  if (script->lines.empty() && list.empty()) {
    return {{"success", false}, {"errorCode", "nothing_to_do"}, {"error", "no edits in the request"}};
  }
  // Shows the very lines a real run would send, since they were built from the footprint as it is
  // now.
  if (dry_run) {
    return {{"_hint", kPlanHint},
            {"dryRun", true},
            {"models", list},
            {"notApplied", not_applied},
            {"operations", script->lines},
            {"success", true}};
  }

  json changes = json::array();
  std::int64_t failed = 0;
  // A request with models only skips the edit command and starts with no failures.
  if (!script->lines.empty()) {
    auto data = agent::agent_reply_data(io.edit_fp(*name, support::agent_path_text(*library), joined(script->lines).get<std::string>()));
    // If the command as a whole fails, the call ends here and neither adds models nor saves.
    // Single operations that fail are counted in failed instead, and the run goes on.
    if (!data) return std::move(data.error());
    if (const auto n = support::int_value(support::member_or_null(*data, "failed"))) failed = *n;
    if (const json* results = support::member(*data, "results"); results != nullptr && results->is_array()) {
      for (const json& r : *results) changes.push_back(r);
    }
  }

  // Runs after the script because bodies are aligned onto the pads, which the script may have
  // moved or added.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json* path = support::member(list[i], "path");
    if (path == nullptr || !path->is_string()) continue;
    const std::string step = path->get<std::string>();
    // Unless the mode is append, the first entry asks for existing bodies to be replaced and later
    // ones ask to keep them, or each would push out the one before. Three entries send false,
    // true, true; with append all three send true.
    const json reply = io.add_body({{"libraryPath", *library},
                                    {"footprintName", *name},
                                    {"step", step},
                                    {"keepExisting", mode == "append" || i > 0}});
    // Only an explicit false counts as a failure. It is recorded and the next model is still
    // tried.
    if (support::false_member(reply, "success")) {
      const json* error = support::member(reply, "error");
      changes.push_back("err:model " + step + ": " +
                        (error != nullptr && error->is_string() ? error->get<std::string>() : std::string("not added")));
      ++failed;
    } else {
      changes.push_back("ok:model " + step);
    }
  }

  (void)io.open(*library);
  // Saved even when some operations failed, so those that landed are kept. The outcome is reported
  // under saved and does not alter success.
  const json saved = io.save(*library);
  // Read again after the save so that the summary shows the footprint as it now stands, not as it
  // was planned.
  const json after = io.read(read_args);
  const bool read_back = support::true_member(after, "success");
  // When the second read fails, the summary holds nulls and the edit's own result stays as it was.
  const json* pads = read_back ? support::member(after, "pads") : nullptr;
  json footprint = {{"pads", pads != nullptr && pads->is_array() ? json(pads->size()) : json()},
                    {"graphics", read_back ? support::member_or_null(after, "graphics") : json()},
                    {"courtyardMm", read_back ? support::member_or_null(after, "courtyardMm") : json()}};
  // One failed operation is enough to make success false, though the others may have landed;
  // changes tells which.
  return {{"_hint", kResultHint},
          {"changes", std::move(changes)},
          {"failed", failed},
          {"footprint", std::move(footprint)},
          {"notApplied", not_applied},
          {"saved", support::member_or_null(saved, "success")},
          {"success", failed == 0}};
}

}  // namespace project
