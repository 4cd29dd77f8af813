// The 3D bodies of the open board as plain boxes in millimetres (the body box
// model every 3D check reads), and the verbs that hand them with the board
// model to the checks engine.
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <string>

#include "zeziru/agent/commands.hpp"
#include "board/bodies/bodies.hpp"
#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"
#include "zeziru/zeziru/port.hpp"

namespace bodies {
namespace {

using nlohmann::json;

// Returned as `_hint` with a successful bodies reply. The verb names are written out with their
// prefix because the bodies verb answers without passing through run_checks_engine, whose
// rewriting adds it.
constexpr std::string_view kHint =
    "One box per 3D body: x0..x1, y0..y1 in the board frame (mm, as zeziru_routing_state), z0..z1 above the surface "
    "the part sits on (a bottom part measures down from the bottom). A part made of several bodies has several "
    "boxes. noBody lists parts with no 3D body: give them one with zeziru_add_body. zeziru_height_check answers fit "
    "and clash questions from these boxes.";
constexpr std::chrono::seconds kOpenTimeout{60};

using eda_checks::round3;
// Internal units to millimetres, 3 decimals; 0 for what is not a number.
double mm3(const json& v) { return v.is_number() ? round3(v.get<double>() / pcb::kUnitsPerMm) : 0.0; }
double number_or_zero(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Needs a list or null as `record`. A field past the end reads as null, so short records fall back
// to 0 or "top" in the readers below. The null is static because the function returns a reference.
const json& at(const json& record, std::size_t i) {
  static const json kNull;
  return i < record.size() ? record[i] : kNull;
}

// Only a boolean true counts: a missing member, a number or the text "true" is a failure, and so
// is a reply that is not an object.
bool succeeded(const json& reply) {
  const auto ok = reply.is_object() ? reply.find("success") : reply.end();
  return reply.is_object() && ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = eda_checks::text::ascii_upper(c);
  return out;
}

// The box of a body turned off the axes, in its own frame: centre, size and rotation.
void add_turned_box(json& box, const json& record) {
  // Field 9 holds the outline points and field 8 the rotation in thousandths of a degree. With
  // fewer than three points the box keeps only its axis-aligned members.
  if (record.size() < 10 || !record[9].is_array() || record[9].size() < 3) return;
  const double rot = number_or_zero(at(record, 8)) / 1000.0;
  // Distance from the nearest quarter turn; fmod keeps the sign, hence the shift. -30000 gives
  // -30, then 60, and min(60, 30) = 30 goes on; 180000 gives 0 and returns without turned members.
  double f = std::fmod(rot, 90.0);
  if (f < 0) f += 90.0;
  if (std::min(f, 90.0 - f) < 0.000001) return;
  const double a = rot * 0.017453292519943295;
  const double c = std::cos(a), s = std::sin(a);
  double lo_x = INFINITY, hi_x = -INFINITY, lo_y = INFINITY, hi_y = -INFINITY;
  for (const json& p : record[9]) {
    const double x = number_or_zero(at(p.is_array() ? p : json::array(), 0)) / pcb::kUnitsPerMm;
    const double y = number_or_zero(at(p.is_array() ? p : json::array(), 1)) / pcb::kUnitsPerMm;
    // Turns the point by -rot into the body's own frame, where the extremes give its true size. At
    // 45 degrees, the corners (1,0), (0,1), (-1,0), (0,-1) span 2 mm along the board axes, but w
    // and h come out as 1.414.
    const double u = c * x + s * y, v = c * y - s * x;
    lo_x = std::min(lo_x, u);
    hi_x = std::max(hi_x, u);
    lo_y = std::min(lo_y, v);
    hi_y = std::max(hi_y, v);
  }
  // The midpoint is still in the turned frame, so it is turned back by +rot to give cx and cy in
  // board coordinates. Rounding waits until here so that it does not build up.
  const double mx = (lo_x + hi_x) / 2.0, my = (lo_y + hi_y) / 2.0;
  box["cx"] = round3(c * mx - s * my);
  box["cy"] = round3(s * mx + c * my);
  box["w"] = round3(hi_x - lo_x);
  box["h"] = round3(hi_y - lo_y);
  box["rotation"] = round3(rot);
}

}  // namespace

// Record fields by index: 0 designator, 1 layer (32 is bottom, anything else top), 2 upper and 3
// lower height, 4 to 7 x0, y0, x1, y1, then rotation and outline. The heights come upper first, so
// z1 reads field 2 and z0 field 3.
json component_body_boxes(const json& records) {
  json boxes = json::array();
  if (!records.is_array()) return boxes;
  for (const json& record : records) {
    if (!record.is_array() || record.empty() || !record[0].is_string() || record[0] == "-") continue;
    const json& layer = at(record, 1);
    json box = {{"ref", record[0]},
                {"side", layer.is_number_integer() && layer.get<std::int64_t>() == 32 ? "bottom" : "top"},
                {"x0", mm3(at(record, 4))},
                {"y0", mm3(at(record, 5))},
                {"x1", mm3(at(record, 6))},
                {"y1", mm3(at(record, 7))},
                {"z0", mm3(at(record, 3))},
                {"z1", mm3(at(record, 2))}};
    add_turned_box(box, record);
    boxes.push_back(std::move(box));
  }
  return boxes;
}

json read_component_bodies(const json& args, const json* board, zeziru::Port& io) {
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto failed = io.open_document(*path, kOpenTimeout)) return std::move(*failed);
  }
  const json reply = pcb::call_agent(io, pcb::AgentCommand{agent::cmd::bodies, {}, std::nullopt, agent::cmd::bodies.timeout, {}});
  const auto data = reply.is_object() ? reply.find("data") : reply.end();
  if (data == reply.end() || !data->is_object() || !data->contains("ok") || (*data)["ok"] != true) return reply;

  // No `refs` list means no filter and every part passes; an empty list is a filter that nothing
  // passes. Entries that are not text are ignored.
  std::optional<std::set<std::string>> filter;
  if (const auto refs = args.is_object() ? args.find("refs") : args.end(); args.is_object() && refs != args.end() && refs->is_array()) {
    filter.emplace();
    for (const json& r : *refs) {
      if (r.is_string()) filter->insert(ascii_upper(r.get_ref<const std::string&>()));
    }
  }
  const auto passes = [&](std::string_view ref) { return !filter || filter->contains(ascii_upper(ref)); };

  static const json kNoRecords = json::array();
  const auto records = data->find("bodies");
  json kept = json::array();
  std::set<std::string> with_box;
  for (json& box : component_body_boxes(records != data->end() ? *records : kNoRecords)) {
    const std::string& ref = box["ref"].get_ref<const std::string&>();
    if (!passes(ref)) continue;
    with_box.insert(ref);
    kept.push_back(std::move(box));
  }

  // Declared outside the branch because `board` may point to it until the end. A board without a
  // components list leaves noBody empty, and the boxes are still answered.
  json read_board;
  if (board == nullptr) {
    read_board = pcb::routing_state(json::object(), io);
    board = &read_board;
  }
  json no_body = json::array();
  if (const auto comps = board->is_object() ? board->find("components") : board->end();
      board->is_object() && comps != board->end() && comps->is_array()) {
    for (const json& c : *comps) {
      const auto ref = c.is_object() ? c.find("ref") : c.end();
      if (!c.is_object() || ref == c.end() || !ref->is_string()) continue;
      const std::string& r = ref->get_ref<const std::string&>();
      if (passes(r) && !with_box.contains(r)) no_body.push_back(r);
    }
  }
  // Counts boxes, not parts: a part with two bodies adds 2. Taken before `kept` is moved into the
  // reply.
  const std::size_t count = kept.size();
  return {{"success", true}, {"units", "mm"},         {"count", count},  {"bodies", std::move(kept)},
          {"noBody", std::move(no_body)}, {"model", "quenmark/bodies"}, {"_hint", kHint}};
}

json bodies(const json& args, zeziru::Port& io) { return read_component_bodies(args, nullptr, io); }

// A failed body read is answered as it is, without running the engine. Otherwise the engine gets
// the whole bodies reply, already narrowed by `refs`, together with the unchanged arguments.
json height_check(const json& args, zeziru::Port& io) {
  json boxes = bodies(args, io);
  if (!succeeded(boxes)) return boxes;
  return run_checks_engine("height_check", json{{"bodies", std::move(boxes)}, {"args", args}});
}

namespace {

// The board model and its body boxes for a board check: the model, or the
// failure to answer; the boxes, or null when they could not be read.
json board_check(std::string_view check, json engine_args, zeziru::Port& io) {
  // The callers open any `filePath` beforehand, so both reads here work on the current board. The
  // empty arguments also mean no `refs` filter: the engine sees the bodies of all parts.
  json board = pcb::routing_state(json::object(), io);
  if (!succeeded(board)) return board;
  json boxes = read_component_bodies(json::object(), &board, io);
  // Missing bodies do not stop the check, unlike a missing board: the engine then gets null in
  // their place.
  if (!succeeded(boxes)) boxes = nullptr;
  return run_checks_engine(check, json{{"board", std::move(board)}, {"bodies", std::move(boxes)}, {"args", std::move(engine_args)}});
}

}  // namespace

json check_clearance(const json& args, zeziru::Port& io) {
  // The document has to be open before board_check reads anything; if opening fails, that reply is
  // the answer.
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto failed = io.open_document(*path, kOpenTimeout)) return std::move(*failed);
  }
  static constexpr std::string_view kNotForEngine[] = {"filePath"};
  return board_check("check_clearance", design::args_without_keys(args, kNotForEngine), io);
}

json placement_check(const json& args, zeziru::Port& io) {
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto failed = io.open_document(*path, kOpenTimeout)) return std::move(*failed);
  }
  // Unlike check_clearance, this hands the arguments on whole, `filePath` included.
  return board_check("placement_check", args, io);
}

}  // namespace bodies
