// Proof placements: a built symbol placed on a sheet, footprints placed on a
// board, one display mode of a symbol shown in its editor; and the display
// modes of a symbol built from a spec file.
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "base/support/support.hpp"

namespace library {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string text(const json& args, std::string_view key, std::string_view fallback = "") {
  return support::arg_text_or(args, key, fallback);
}

// Treats an absent key and an empty string alike, so a required path given as "" is refused here
// instead of going on to the agent.
bool missing(const json& args, std::string_view key) {
  const auto value = support::arg_text(args, key);
  return !value || value->empty();
}

// Works on its own copy, so the caller keeps the path as it was written: "C:/parts/a.SchLib"
// becomes "C:\parts\a.SchLib", and a path without forward slashes comes back unchanged.
std::string backslashed(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// Drops the agent's reply, so a run through here only prepares or tidies the editor; symbol_mode
// takes its answer from a separate agent command.
void run_process(const Ports& ports, std::string process, std::string params) {
  ports.call_agent({agent::cmd::run_process, {{"process", std::move(process)}, {"params", std::move(params)}}, std::nullopt, 30s});
}

}  // namespace

// Readiness, the required argument and the opening of the library are checked in that order, and
// each can return its own refusal before the agent places anything. The title block values are
// gathered once and used twice: as agent parameters and to name the empty ones in the hint.
json place_on_sch(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (missing(args, "libraryPath")) return {{"success", false}, {"error", "libraryPath (.SchLib) required"}};
  const std::string library = text(args, "libraryPath");
  if (auto failed = ports.open_or_error(library, 60)) return *failed;
  const std::string sch = text(args, "schPath");
  // An empty schPath still goes to the agent as it is; there is just no folder to prepare for it.
  if (!sch.empty()) ensure_parent_dir(sch);
  // Each key is both the argument name the caller uses and the agent's parameter name, so a field
  // added here reaches the parameters and the hint together.
  const std::pair<const char*, std::string> block[] = {{"title", text(args, "title")},
                                                       {"number", text(args, "number")},
                                                       {"revision", text(args, "revision")},
                                                       {"drawnBy", text(args, "drawnBy")},
                                                       {"description", text(args, "description")}};
  Params params = {{"sch", sch}, {"libref", text(args, "symbolName", "CH340G")}};
  for (const auto& [key, value] : block) params.emplace_back(key, value);
  // The agent gets the path with backslashes, while open_or_error above got the caller's own
  // spelling.
  params.emplace_back("libraryPath", backslashed(library));
  json reply = attach_background_shot(
      ports, ports.call_agent({agent::cmd::place_on_sch, std::move(params), std::nullopt, support::timeout_duration(args, 120)}));
  // Returned untouched because nlohmann::json throws when a string key is set on an array or a
  // plain value such as a string, as the hints below would do.
  if (!reply.is_object()) return reply;
  std::string empty;
  // Collects the names of the empty fields in table order: with only title and revision empty, the
  // text becomes "title, revision".
  for (const auto& [key, value] : block) {
    if (!value.empty()) continue;
    if (!empty.empty()) empty += ", ";
    empty += key;
  }
  // Chosen from the arguments alone, not from the sheet: the "filled" wording needs all five
  // values to be non-empty, and one empty value is enough for the other.
  const std::string title_hint =
      !empty.empty()
          ? "TITLE BLOCK INCOMPLETE: pass " + empty +
                " on this verb. The AI writes them: title = what the sheet is, number = the project or page id, "
                "revision, drawnBy = the AI thread on behalf of the user, description = two or three sentences from "
                "the datasheets or the wiki component page saying what the parts are and what the sheet demonstrates. "
                "An empty title block and '*' comments read as an unfinished design."
          : "Title block filled (Title, DocumentNumber, Revision, DrawnBy) and the description placed as a text frame "
            "inside the drawing frame along the top; designators sit above each body, part numbers below.";
  reply["_hints"] = json::array(
      {"The sheet is sized for the part count (A4 up to two parts, B from three) and every part sits inside the drawing "
       "frame as U1..Un with its part number as the Comment.",
       "Prove it with zeziru_show_schematic {filePath: schPath}; after a re-run close the stale sheet first "
       "(zeziru_close_document {path}) or the capture shows the OLD document.",
       title_hint});
  confirm_saved_file(reply, sch);
  return reply;
}

// Only libraryPath is required; an absent pcbPath or footprintName goes to the agent as empty
// text. The agent's reply passes through the picture step and is returned without added hints.
json place_on_pcb(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (missing(args, "libraryPath")) return {{"success", false}, {"error", "libraryPath (.PcbLib) required"}};
  if (auto failed = ports.open_or_error(text(args, "libraryPath"), 60)) return *failed;
  return attach_background_shot(
      ports, ports.call_agent({agent::cmd::place_on_pcb, {{"pcb", text(args, "pcbPath")}, {"footprint", text(args, "footprintName")}},
                               std::nullopt, support::timeout_duration(args, 90)}));
}

// Unlike the placement verbs, this one accepts a call without libraryPath and then skips the
// opening step. The reply gets no picture here; the hints point to the 3D verb, which needs the
// board saved under pcbPath.
json test_board(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (const auto library = support::arg_text(args, "libraryPath")) {
    if (auto failed = ports.open_or_error(*library, 60)) return *failed;
  }
  const std::string pcb = text(args, "pcbPath");
  if (!pcb.empty()) ensure_parent_dir(pcb);
  // The sizes travel as text and are not parsed or range-checked here; "15" stands in for a width
  // or height that is not given.
  json reply = ports.call_agent({agent::cmd::test_board,
                                 {{"footprint", text(args, "footprintName")},
                                  {"wMm", text(args, "wMm", "15")},
                                  {"hMm", text(args, "hMm", "15")},
                                  {"pcb", pcb},
                                  {"assigns", text(args, "assigns")},
                                  {"stubs", text(args, "stubs")}},
                                 std::nullopt,
                                 support::timeout_duration(args, 240)});
  // The lines below set keys on the reply, which needs an object.
  if (!reply.is_object()) return reply;
  confirm_saved_file(reply, pcb);
  reply["windowEtiquette"] = "background";
  reply["_hints"] = json::array(
      {"footprintName takes a ';' list: every part lands on ONE board, spread evenly along X inside the wMm x hMm "
       "outline; pass pcbPath so the board is saved and zeziru_show_3d_board {filePath} can prove it.",
       "APPEND: when pcbPath names an existing .PcbDoc the parts are ADDED to it - placed to the right of the "
       "current parts, designators continuing from the existing count - and the outline/layers are left alone (wMm/hMm "
       "ignored). The reply carries appended:true and existingParts.",
       "Give a new board an outline that fits the parts (roughly 12 mm of width per 6 mm part plus margins) and check "
       "the 3D frame: bodies come from the PcbLib (zeziru_add_body), a missing body means the footprint has none."});
  return reply;
}

json symbol_mode(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  std::uint64_t mode = 0;
  // Only a JSON integer selects a mode. A missing mode, a string such as "2" or a fraction leaves
  // it at 0, and so does an integer that uint_value cannot turn into an unsigned number.
  if (const json* given = support::member(args, "mode"); given && (given->is_number_integer() || given->is_number_unsigned())) {
    mode = support::uint_value(*given).value_or(0);
  }
  // Each step is one agent round trip of up to 30 s: a mode beyond any
  // symbol's display modes would hold the agent for hours.
  if (mode > kMaxSymbolMode) {
    // Refused before the library is opened or a process is run, so a bad mode leaves the editor as
    // it was.
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "mode must be at most " + std::to_string(kMaxSymbolMode) + " (got " + std::to_string(mode) + ")"},
            {"_hint", "zeziru_read_symbol answers displayModeCount; modes count from 0."}};
  }
  if (const auto library = support::arg_text(args, "libraryPath")) {
    if (auto failed = ports.open_or_error(*library, 60)) return *failed;
  }
  // The editor is stepped, not set: going back to Mode0 first gives the steps a known start, since
  // "Next" moves on from whatever mode is showing. Mode 2 therefore runs Mode0, Next, Next, and
  // mode 0 runs no Next at all.
  run_process(ports, "Sch:ToggleComponentDisplayMode", "Action=Mode0");
  for (std::uint64_t i = 0; i < mode; ++i) run_process(ports, "Sch:ToggleComponentDisplayMode", "Action=Next");
  // Sent after the stepping, with the mode as text, and its reply is the one the caller gets.
  json reply = ports.call_agent({agent::cmd::symbol_mode, {{"mode", std::to_string(mode)}}, std::nullopt,
                                 support::timeout_duration(args, 60)});
  // The zoom has to come before the wait and the picture, so that the repaint being waited for
  // already shows the whole symbol.
  run_process(ports, "Sch:Zoom", "Action=All");
  clocks::sleep_for(800ms);  // the editor repaints before the picture
  return attach_background_shot(ports, std::move(reply));
}

// The library is not opened here as in the other verbs; its path goes to the agent as given,
// together with the path of the staged spec.
json build_symbol_modes(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (missing(args, "libraryPath") || missing(args, "spec")) {
    return {{"success", false},
            {"error", "libraryPath (.SchLib) and spec (Windows path to a symbol_modes spec) are required"}};
  }
  // The agent is given the path that staging returns, not the caller's own, so it reads the spec
  // from the staged text file with its byte order mark.
  const std::string spec = agent::stage_text_file_with_bom(text(args, "spec"));
  return attach_background_shot(ports, ports.call_agent({agent::cmd::build_symbol_modes,
                                                         {{"libraryPath", text(args, "libraryPath")}, {"spec", spec}},
                                                         std::nullopt, support::timeout_duration(args, 240)}));
}

}  // namespace library
