// View animation: a choreography of Zeziru's own view commands (zooms, 2D/3D,
// camera positions, orbits, rolls, pans, a board flip) played on the current
// document, one process command a step, each followed by its pause. Zeziru
// animates each camera transition itself; this only paces the steps.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace surfaces {

using nlohmann::json;

namespace {

using namespace std::chrono_literals;

// Plays a list of named view steps: a preset's steps, the caller's own, or both joined. Each name
// is looked up in the table of the lane, its process command goes to the agent, and the call
// sleeps for the step's pause before the next one. The tables and presets are constant and shared
// by calls, so a preset is copied before own steps are added. A name the lane does not know is
// collected and reported at the end instead of stopping the run.
struct StepCommand {
  std::string_view name;
  std::string_view process;
  std::string_view params;
};

// The schematic editor knows only its zoom steps.
constexpr std::array<StepCommand, 5> kSchSteps = {{
    {"zoom_all", "Sch:Zoom", "Action=All"},
    {"zoom_in", "Sch:Zoom", "Action=ZoomIn"},
    {"zoom_out", "Sch:Zoom", "Action=ZoomOut"},
    {"zoom_level_2", "Sch:Zoom", "ZoomLevel=2"},
    {"zoom_level_4", "Sch:Zoom", "ZoomLevel=4"},
}};

// The array size must match the rows. With fewer rows than the size, the rest would be rows with
// an empty name, and a step without a name would match one and send an empty process.
constexpr std::array<StepCommand, 31> kPcbSteps = {{
    {"zoom_all", "PCB:Zoom", "Action=All"},
    {"zoom_in", "PCB:Zoom", "Action=In"},
    {"zoom_out", "PCB:Zoom", "Action=Out"},
    {"micro_in", "PCB:Zoom", "Action=MicroIn"},
    {"micro_out", "PCB:Zoom", "Action=MicroOut"},
    {"view_2d", "PCB:SwitchTo2D", ""},
    {"view_3d", "PCB:SwitchTo3D", ""},
    {"isometric", "PCB:ResetCamera", "To=ISOMETRIC"},
    {"top", "PCB:ResetCamera", "To=Top"},
    {"bottom", "PCB:ResetCamera", "To=Bottom"},
    {"front", "PCB:ResetCamera", "To=Front"},
    {"back", "PCB:ResetCamera", "To=Back"},
    {"left", "PCB:ResetCamera", "To=Left"},
    {"right", "PCB:ResetCamera", "To=Right"},
    {"rotate90", "PCB:ResetCamera", "To=Rotate90"},
    {"ortho", "PCB:ResetCamera", "To=RotateOrtho"},
    {"orbit_left", "PCB:SetCamera", "To=30DegreeLeft"},
    {"orbit_right", "PCB:SetCamera", "To=30DegreeRight"},
    {"orbit_up", "PCB:SetCamera", "To=30DegreeUp"},
    {"orbit_down", "PCB:SetCamera", "To=30DegreeDown"},
    {"rotate_fit_left", "PCB:SetCamera", "To=RotateFit_Left"},
    {"rotate_fit_right", "PCB:SetCamera", "To=RotateFit_Right"},
    {"rotate_fit_up", "PCB:SetCamera", "To=RotateFit_Up"},
    {"rotate_fit_down", "PCB:SetCamera", "To=RotateFit_Down"},
    {"roll_left", "PCB:SetCamera", "To=RollFit_Left"},
    {"roll_right", "PCB:SetCamera", "To=RollFit_Right"},
    {"pan_left", "PCB:SetCamera", "To=500MilLeft"},
    {"pan_right", "PCB:SetCamera", "To=500MilRight"},
    {"pan_up", "PCB:SetCamera", "To=500MilUp"},
    {"pan_down", "PCB:SetCamera", "To=500MilDown"},
    {"flip", "PCB:FlipBoard", ""},
}};

// Owns its name, since the name may come from the caller's arguments; the pause follows the
// command.
struct Step {
  std::string name;
  std::uint64_t pause_ms;
};

struct Preset {
  std::string_view name;
  std::vector<Step> steps;
};

// Built once on first use and kept until the program ends, so the reference stays valid. A preset
// is bound to no lane: punch_in uses only names that both tables have, while the others need the
// PCB table. The pauses set the least running time: punch_in waits 1000 + 1800 + 1400 + 800 = 5000
// ms, finale 14500 ms, with the commands' own time on top.
const std::vector<Preset>& presets() {
  static const std::vector<Preset> all = {
      {"punch_in", {{"zoom_all", 1000}, {"zoom_in", 1800}, {"zoom_out", 1400}, {"zoom_all", 800}}},
      {"showcase3d",
       {{"view_3d", 1400}, {"zoom_all", 900}, {"isometric", 1500}, {"orbit_left", 1000}, {"orbit_left", 1000},
        {"orbit_left", 1000}, {"orbit_up", 1100}, {"isometric", 1000}}},
      {"orbit", {{"isometric", 1400}, {"orbit_left", 1000}, {"orbit_left", 1000}, {"orbit_left", 1000}, {"orbit_left", 1000}}},
      {"flip", {{"flip", 2000}, {"flip", 1800}}},
      {"finale",
       {{"view_3d", 1400}, {"zoom_all", 900}, {"isometric", 1500}, {"orbit_left", 1000}, {"orbit_left", 1000},
        {"orbit_left", 1000}, {"orbit_left", 1000}, {"orbit_down", 1100}, {"flip", 2000}, {"flip", 1800},
        {"isometric", 1200}, {"zoom_all", 600}}},
  };
  return all;
}

// Read from the preset table, so the refusals name a new preset without further change.
json preset_names() {
  json names = json::array();
  for (const auto& p : presets()) names.push_back(p.name);
  return names;
}

// Only "sch" selects the schematic table; another lane text is looked up among the PCB steps. The
// match is exact, case included, and none means the name is unknown in that lane.
std::optional<StepCommand> command_of(std::string_view lane, std::string_view name) {
  // Generic because the two tables differ in size and so in type.
  const auto find_in = [name](const auto& table) -> std::optional<StepCommand> {
    const auto it = std::ranges::find(table, name, &StepCommand::name);
    return it != table.end() ? std::optional<StepCommand>(*it) : std::nullopt;
  };
  return lane == "sch" ? find_in(kSchSteps) : find_in(kPcbSteps);
}

// A number that is a non-negative whole number, else the fallback.
std::uint64_t pause_or(const json& object, std::string_view key, std::uint64_t fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() ? support::uint_value(*it).value_or(fallback) : fallback;
}

}  // namespace

// Blocks until the last pause is over. An unknown name makes success false even though the known
// steps ran, so a caller has to read stepsRun and unknownSteps to see what was played.
json animate_view(const json& args) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  const std::string lane = support::arg_text_or(args, "lane", "pcb");
  // Applies to own steps that bring no usable pause; preset steps keep the pauses of their table.
  const std::uint64_t default_pause = pause_or(args, "pauseMs", 1000);
  const std::string preset = support::arg_text_or(args, "preset", "");

  std::vector<Step> steps;
  if (!preset.empty()) {
    const auto it = std::ranges::find(presets(), std::string_view(preset), &Preset::name);
    if (it == presets().end()) {
      // An unknown preset refuses the whole call, even when valid own steps came with it, and
      // nothing has been played yet.
      return {{"success", false}, {"error", "unknown preset " + preset}, {"presets", preset_names()}};
    }
    // Copies the steps, because own steps are appended below and the preset table is shared.
    steps = it->steps;
  }
  if (args.is_object()) {
    // Own steps come after those of the preset. A "steps" value that is no array is passed over,
    // which without a preset ends in the refusal below.
    if (const auto own = args.find("steps"); own != args.end() && own->is_array()) {
      for (const auto& element : *own) {
        if (element.is_string()) {
          steps.push_back({element.get<std::string>(), default_pause});
        } else if (element.is_object()) {
          const auto name = element.find("step");
          // An object without a text "step" is kept under an empty name. No table row has that
          // name, so it shows up among the unknown steps instead of vanishing.
          steps.push_back({name != element.end() && name->is_string() ? name->get<std::string>() : std::string(),
                           pause_or(element, "pauseMs", default_pause)});
        }
      }
    }
  }
  // Also reached when elements were given but none was a text or an object: steps [5, null]
  // without a preset adds nothing.
  if (steps.empty()) {
    return {{"success", false},
            {"error", "pass preset and/or steps[]"},
            {"presets", preset_names()},
            {"steps", {"zoom_all", "zoom_in", "zoom_out", "view_2d", "view_3d", "isometric", "top", "bottom",
                       "front", "back", "left", "right", "rotate90", "ortho", "orbit_left", "orbit_right",
                       "orbit_up", "orbit_down", "roll_left", "roll_right", "pan_left", "pan_right", "pan_up",
                       "pan_down", "flip"}},
            {"_hint", "lane:'sch' for schematic docs (zoom steps only). Steps are strings or {step, pauseMs}. Zeziru "
                      "animates each camera transition itself."}};
  }

  const double start = support::now_unix_secs();
  std::uint64_t run = 0;
  json unknown = json::array();
  for (const auto& step : steps) {
    const auto command = command_of(lane, step.name);
    if (!command) {
      unknown.push_back(step.name);
      // Skips the pause too, so an unknown step costs no time.
      continue;
    }
    // A rejected command is not detected: the picture, when needed, is the caller's.
    (void)agent::call_agent({agent::cmd::run_process,
                             {{"process", std::string(command->process)}, {"params", std::string(command->params)}},
                             std::nullopt,
                             30s});
    // Counts commands sent, not commands Zeziru carried out.
    ++run;
    // Clamped to the longest wait the service honours, so no pause overflows the clock.
    const auto most = static_cast<std::uint64_t>(std::chrono::milliseconds(support::kMaxTimeout).count());
    // The minimum is taken on the unsigned number, before it becomes a signed duration; a huge
    // pause would otherwise already be out of range in the conversion.
    clocks::sleep_for(std::chrono::milliseconds(std::min(step.pause_ms, most)));
  }
  json reply = {{"_hint", "Choreography ran on the CURRENT document. For a show the user watches: zeziru_foreground "
                          "first, and play narration over the motion (the whole call takes ~elapsedSec)."},
                {"elapsedSec", support::secs_since(start)},
                {"lane", lane},
                {"stepsRun", run},
                {"success", unknown.empty()},
                {"windowEtiquette", "unchanged"}};
  // Must come after the reply is built, because success is read from the list that is moved away
  // here.
  if (!unknown.empty()) {
    std::string names;
    // Joins the names in quotes: spin and dive become "spin", "dive".
    for (const auto& n : unknown) names += (names.empty() ? "\"" : ", \"") + n.get<std::string>() + "\"";
    reply["error"] = "unknown steps for lane " + lane + ": [" + names + "] — every OTHER step still ran";
    reply["unknownSteps"] = std::move(unknown);
  }
  return reply;
}

}  // namespace surfaces
