// zeziru_assembly_check: the BOM's LCSC numbers, each part's 3D body size
// and the layer stack gathered for the engine's check "assembly_check", and
// its reply touched up (the panelize verb named, a BOM failure shown, the
// hint completed).
#include "outputs/order/assembly.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "board/bodies/bodies.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"

namespace order {
namespace {

using nlohmann::json;

// Starts with a space because assembly_check appends it directly to the engine's hint.
constexpr std::string_view kHintTail =
    " Pass projectPath to check LCSC numbers and list them for the PCBA Type look-up; bodyMm comes from each part's 3D "
    "body (zeziru_add_body for a part without one). zeziru_bom writes the JLCPCB BOM, zeziru_export_manufacturing the "
    "pick-and-place.";

using eda_checks::round3;

// A missing or non-numeric member counts as 0. In body_sizes a box without any corners thus
// measures 0 by 0 and is dropped at the end.
double num(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// The search resumes behind the inserted text, so a replacement is never scanned again. `from`
// must not be empty, as an empty one would match at every step and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

json lcsc_numbers(const json& lines) {
  std::vector<std::string> numbers;
  if (lines.is_array()) {
    for (const json& line : lines) {
      // Only an explicit false leaves a line out; a line without "purchase" counts as purchased.
      if (support::false_member(line, "purchase")) continue;
      const json* lcsc = support::member(line, "lcsc");
      if (lcsc == nullptr || !lcsc->is_string()) continue;
      const std::string_view trimmed = support::trim_unicode(lcsc->get_ref<const std::string&>());
      if (!trimmed.empty()) numbers.emplace_back(trimmed);
    }
  }
  // Sorting comes first because unique drops only neighbouring equals. ["C2", "C10", "C2"] becomes
  // ["C10", "C2"], in byte order rather than by number.
  std::ranges::sort(numbers);
  numbers.erase(std::ranges::unique(numbers).begin(), numbers.end());
  return numbers;
}

json body_sizes(const json& boxes) {
  struct Extent {
    double x0, y0, x1, y1;
  };
  std::map<std::string, std::pair<double, double>> sizes;
  std::map<std::string, Extent> extents;
  for (const json& box : boxes.is_array() ? boxes : json::array()) {
    const json* ref = support::member(box, "ref");
    if (ref == nullptr || !ref->is_string()) continue;
    const std::string& name = ref->get_ref<const std::string&>();
    const json* w = support::member(box, "w");
    const json* h = support::member(box, "h");
    if (w != nullptr && h != nullptr && w->is_number() && h->is_number()) {
      const double a = w->get<double>(), b = h->get<double>();
      auto& [longer, shorter] = sizes[name];
      // Several sized boxes of one designator are merged side by side, not added: 3 x 1 and 2 x 2
      // give 3 and 2. A new entry starts at 0, 0.
      longer = std::max(longer, std::max(a, b));
      shorter = std::max(shorter, std::min(a, b));
      continue;
    }
    const Extent e{num(box, "x0"), num(box, "y0"), num(box, "x1"), num(box, "y1")};
    // Boxes without a size are merged by position instead. The first is stored as it is, and each
    // later one widens it: x from 0 to 2 and x from 1 to 5 give 0 to 5.
    const auto [it, first] = extents.try_emplace(name, e);
    if (!first) {
      it->second = {std::min(it->second.x0, e.x0), std::min(it->second.y0, e.y0), std::max(it->second.x1, e.x1),
                    std::max(it->second.y1, e.y1)};
    }
  }
  json out = json::object();
  const auto put = [&](const std::string& ref, double a, double b) {
    const double longer = round3(std::max(a, b)), shorter = round3(std::min(a, b));
    // Tested after rounding, so a side of 0.0004 becomes 0 and the part gets no size.
    if (longer > 0 && shorter > 0) out[ref] = {longer, shorter};
  };
  for (const auto& [ref, e] : extents) put(ref, e.x1 - e.x0, e.y1 - e.y0);
  // Sizes are put last so that they overwrite the extent of the same designator. A size that
  // rounds to 0 is not put, and the extent then stays.
  for (const auto& [ref, s] : sizes) put(ref, s.first, s.second);
  return out;
}

void name_panelize_verb(json& value) {
  if (value.is_string()) {
    replace_all(value.get_ref<std::string&>(), "(panelize", "(zeziru_panelize");
  } else if (value.is_array() || value.is_object()) {
    for (json& item : value) name_panelize_verb(item);
  }
}

json assembly_check(const json& args, const AssemblyIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  json engine_args = json::object();
  if (const json* panel = support::member(args, "panelMm"); panel && panel->is_array()) engine_args["panelMm"] = *panel;

  // A BOM failure does not stop the check. It is kept here and shown in the reply once the engine
  // has answered.
  json bom_error = nullptr;
  if (const auto project = support::arg_text(args, "projectPath")) {
    const json bom = io.bom({{"projectPath", *project}, {"write", false}});
    if (support::true_member(bom, "success")) {
      const json* checks = support::member(bom, "checks");
      const json* jlcpcb = checks != nullptr ? support::member(*checks, "jlcpcb") : nullptr;
      const json* missing = jlcpcb != nullptr ? support::member(*jlcpcb, "linesWithoutLcsc") : nullptr;
      // Both LCSC members are set only after a successful BOM read, so the engine arguments lack
      // them when no project was given or the read failed.
      engine_args["lcscMissing"] = missing != nullptr && missing->is_array() ? *missing : json::array();
      engine_args["lcscNumbers"] = lcsc_numbers(support::member_or_null(bom, "lines"));
    } else {
      const json* error = support::member(bom, "error");
      bom_error = error != nullptr ? *error : json("the BOM could not be read");
    }
  }
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto refused = io.open(*path, 60)) return std::move(*refused);
  }
  json board = io.routing_state();
  if (!support::true_member(board, "success")) return board;

  const json bodies = io.call_agent("bodies", 120);
  const json* data = support::member(bodies, "data");
  json sizes = json::object();
  // Body sizes are optional: when the agent's answer is not ok, `sizes` stays empty and the
  // components go to the engine without bodyMm.
  if (data != nullptr && support::true_member(*data, "ok")) {
    const json* records = support::member(*data, "bodies");
    sizes = body_sizes(bodies::component_body_boxes(records != nullptr && records->is_array() ? *records : json::array()));
  }
  const json stack = support::member_or_null(io.call_agent("layer_stack", 60), "data");

  // The contains test matters because operator[] on a mutable object would insert a null
  // "components" into the board.
  if (json* components = board.is_object() && board.contains("components") ? &board["components"] : nullptr;
      components != nullptr && components->is_array()) {
    for (json& component : *components) {
      const json* ref = support::member(component, "ref");
      if (ref == nullptr || !ref->is_string()) continue;
      const auto it = sizes.find(ref->get_ref<const std::string&>());
      if (it != sizes.end()) component["bodyMm"] = *it;
    }
  }
  json reply =
      bodies::run_checks_engine("assembly_check", {{"board", std::move(board)}, {"stack", stack}, {"args", std::move(engine_args)}});
  // Runs before the success test, so that the engine's failure texts name the right verb too.
  name_panelize_verb(reply);
  if (!support::true_member(reply, "success")) return reply;
  // Replaces whatever the engine put under this key, since it was given no BOM data to judge.
  if (!bom_error.is_null()) reply["linesWithoutLcsc"] = {{"bomError", std::move(bom_error)}};
  if (json* hint = reply.contains("_hint") ? &reply["_hint"] : nullptr; hint != nullptr && hint->is_string()) {
    hint->get_ref<std::string&>() += kHintTail;
  }
  return reply;
}

}  // namespace order
