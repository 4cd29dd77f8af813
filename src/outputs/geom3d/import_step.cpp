// The STEP import: the arguments checked in a fixed order, the agent's
// import_step command with nine single-line parameters, the body's extent
// turned into millimetres, and the parts' bodies it overlaps in plan and
// height.
#include <algorithm>
#include <cmath>

#include "zeziru/agent/commands.hpp"
#include "outputs/geom3d/geom3d.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"
#include "eda_base/rounding.hpp"

namespace geom3d {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;

// Places a STEP body on a PCB document and reports where it landed and which part bodies it
// collides with. import_step settles each argument before it opens the document, sends the agent
// one command, then makes a second request for the board's bodies to compare with the returned
// box. The small readers ahead of it turn absent or non-numeric JSON into 0, so the geometry needs
// no error path of its own. Lengths in the agent's import reply are internal units and become
// millimetres before any comparison.
constexpr std::string_view kHint =
    "The STEP is a 3D body of the board (no part owns it), placed with its own origin at `at`. boxMm is its plan extent "
    "in the board model's frame; meets lists the parts' bodies it overlaps in plan and height. The board is not saved: "
    "zeziru_save keeps it, Edit > Undo takes it back. zeziru_render_board or zeziru_show_3d_board shows the fit.";

json bad_args(std::string_view error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", error}}; }

using eda_checks::round3;

// An agent length (internal units) in mm; anything but a number reads as 0.
double agent_mm(const json* v) {
  const double units = v != nullptr && v->is_number() ? v->get<double>() : 0.0;
  return round3(units / pcb::kUnitsPerMm);
}

// A short or mixed array is accepted: `at` given as [10] yields x = 10 and y = 0, and a null
// pointer yields 0 for each index.
double element(const json* array, std::size_t i) {
  if (array == nullptr || !array->is_array() || i >= array->size() || !(*array)[i].is_number()) return 0.0;
  return (*array)[i].get<double>();
}

double number_member(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

}  // namespace

// Also lowers ASCII letters, so the result is a key for comparing paths: "C:\Out\A.step" becomes
// "c:/out/a.step". The menu lane passes both the wanted and the displayed file name through it.
std::string backslashes_to_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c == '\\' ? '/' : eda_checks::text::ascii_lower(c);
  return out;
}

json import_step(const json& args, zeziru::Port& port) {
  if (auto refused = port.require_ready()) return std::move(*refused);
  const auto file_path = support::arg_text(args, "filePath");
  // Only the suffix test uses the lowered copy; the path goes on to open_document in the caller's
  // spelling.
  if (!file_path || !ascii_lower(*file_path).ends_with(".pcbdoc")) return bad_args("filePath (the .PcbDoc) is required");
  auto step = support::arg_text(args, "stepPath");
  // "path" is read only when "stepPath" gives no text, so stepPath wins when both are present.
  if (!step) step = support::arg_text(args, "path");
  if (!step || !(ascii_lower(*step).ends_with(".step") || ascii_lower(*step).ends_with(".stp"))) {
    return bad_args("stepPath (a .step or .stp file on this machine) is required");
  }
  // The lowered word is what the agent receives and what each body's side is compared with later,
  // so "Bottom" is accepted.
  const std::string side = ascii_lower(support::arg_text(args, "side").value_or("top"));
  if (side != "top" && side != "bottom") return bad_args("side is top or bottom");
  std::int64_t layer = 1;
  // Only a JSON integer is range-checked: 0 and 17 are refused, while 3.5 or "3" leaves the layer
  // at 1.
  if (const json* given = support::member(args, "layer"); given != nullptr && given->is_number_integer()) {
    const auto n = support::int_value(*given);
    if (!n || *n < 1 || *n > 16) return bad_args("layer is a mechanical layer number, 1 to 16");
    layer = *n;
  }
  const json* at = support::member(args, "at");
  const json* rotation = support::member(args, "rotation");
  const json* standoff_arg = support::member(args, "standoffMm");
  const double standoff_mm = standoff_arg != nullptr && standoff_arg->is_number() ? standoff_arg->get<double>() : 0.0;
  // Comes after the last argument check, so a bad_args reply never causes a document to be opened.
  if (auto refused = port.open_document(*file_path, std::chrono::seconds(60))) return std::move(*refused);

  using eda_checks::text::plain_number;
  const agent::Command& command = agent::cmd::import_step;
  // Values travel as text, numbers included. Mechanical layers are sent offset by 56: layer 1 goes
  // out as "57" and layer 16 as "72".
  const json reply = port.call_agent({std::string(command.name),
                                      {{"path", *step},
                                       {"x", plain_number(element(at, 0))},
                                       {"y", plain_number(element(at, 1))},
                                       {"rx", plain_number(element(rotation, 0))},
                                       {"ry", plain_number(element(rotation, 1))},
                                       {"rz", plain_number(element(rotation, 2))},
                                       {"standoff", plain_number(standoff_mm)},
                                       {"side", side},
                                       {"layer", std::to_string(56 + layer)}},
                                      std::nullopt,
                                      command.timeout});
  const json data = support::member_or_null(reply, "data");
  if (!support::true_member(data, "ok")) {
    // The most specific message wins: the agent's own error, then the error of the reply around
    // it, then a fixed text.
    json error = support::member_or_null(data, "error");
    if (error.is_null()) error = support::member_or_null(reply, "error");
    if (error.is_null()) error = "the STEP was not placed";
    // The contains test must come first, because operator[] on a const json object has no defined
    // result for a missing key.
    const json* code = data.is_object() && data.contains("errorCode") ? &data["errorCode"] : nullptr;
    return {{"success", false}, {"errorCode", code != nullptr ? *code : json("import_failed")}, {"error", error}, {"reply", reply}};
  }
  const json* box = support::member(data, "box");
  const auto box_mm = [&](std::size_t i) {
    return agent_mm(box != nullptr && box->is_array() && i < box->size() ? &(*box)[i] : nullptr);
  };
  const double x0 = box_mm(0), y0 = box_mm(1), x1 = box_mm(2), y1 = box_mm(3);
  const double standoff = agent_mm(support::member(data, "standoff"));
  const double height = agent_mm(support::member(data, "height"));
  // Keeps the height range from inverting: with standoff 2 and height 0 the top becomes 2, a range
  // of no thickness that meets nothing.
  const double top = std::max(height, standoff);

  const json listed = port.run_verb("bodies", json::object());
  const json* bodies = support::member(listed, "bodies");
  json meets = json::array();
  std::size_t checked = 0;
  if (bodies != nullptr && bodies->is_array()) {
    checked = bodies->size();
    for (const json& b : *bodies) {
      const json* body_side = support::member(b, "side");
      // A body without a side counts as top; a side that is not text becomes empty and matches
      // neither side.
      const std::string s = body_side == nullptr ? "top" : body_side->is_string() ? body_side->get<std::string>() : "";
      if (s != side) continue;
      const std::string ref = support::text_member(b, "ref");
      if (ref.empty()) continue;
      // Overlap is the smaller right edge minus the larger left edge: a box from 0 to 10 and a
      // body from 8 to 14 give 10 - 8 = 2. A gap gives a negative number.
      const double ox = std::min(x1, number_member(b, "x1")) - std::max(x0, number_member(b, "x0"));
      // Edges that merely touch, or overlap by up to 0.01 mm, do not count. The negated test also
      // drops NaN.
      if (!(ox > 0.01)) continue;
      const double oy = std::min(y1, number_member(b, "y1")) - std::max(y0, number_member(b, "y0"));
      if (!(oy > 0.01)) continue;
      // Height has no tolerance: 0.5 to 3 against 2 to 5 overlaps by 1, while faces that just
      // touch give 0 and are skipped.
      const double oz = std::min(top, number_member(b, "z1")) - std::max(standoff, number_member(b, "z0"));
      if (!(oz > 0)) continue;
      meets.push_back({{"ref", ref}, {"overlapMm", {round3(ox), round3(oy), round3(oz)}}});
    }
  }
  return {{"success", true},
          {"mutated", true},
          {"id", support::member_or_null(data, "id")},
          {"boxMm", {x0, y0, x1, y1}},
          {"standoffMm", standoff},
          {"heightMm", height},
          {"side", side},
          {"layer", "Mechanical " + std::to_string(layer)},
          {"meets", std::move(meets)},
          {"partsChecked", checked},
          {"_hint", kHint}};
}

}  // namespace geom3d
