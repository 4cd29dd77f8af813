// Framing Zeziru's board view: on a rectangle, on parts or on a net, with a
// margin, through the agent's "zoom_rect" in internal units. Only the view
// changes, never the design.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>

#include "zeziru/agent/commands.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::member;

constexpr std::string_view kZoomHint =
    "The view is framed on rect (mm, Zeziru's y-up frame). desktop_screenshot_window shows it.";

// Bounding box in mm, kept as minimum corner then maximum corner. zoom_to fills it by braces in
// this member order, so reordering the fields would swap edges.
struct Box {
  // Starts inverted, +infinity for the minimums and -infinity for the maximums, so the first
  // grow() sets all four edges and a box that never grew still reads as empty. y1, x2 and y2 are
  // derived from x1, which must stay declared first.
  double x1 = std::numeric_limits<double>::infinity(), y1 = x1;
  double x2 = -x1, y2 = -x1;
  bool empty() const { return x1 > x2; }
  void grow(double x, double y, double half) {
    x1 = std::min(x1, x - half);
    y1 = std::min(y1, y - half);
    x2 = std::max(x2, x + half);
    y2 = std::max(y2, y + half);
  }
};

// A missing point counts as 0.0, so such an item pulls the box towards the board origin instead of
// failing the call.
double xy(const json& obj, std::string_view point, std::string_view axis) {
  const json* p = member(obj, point);
  return p != nullptr ? get_f64_or_zero(*p, axis) : 0.0;
}

}  // namespace

// Arguments are tried in a fixed order: an array `rect` wins and needs no board read, otherwise
// `ref`, or `refs` when `ref` is not a string, is combined with `net`.
json zoom_to(const json& args, zeziru::Port& io) {
  const json* margin_arg = member(args, "margin");
  const double margin = margin_arg != nullptr && margin_arg->is_number() ? margin_arg->get<double>() : 1.0;
  Box box;
  if (const json* rect = member(args, "rect"); rect != nullptr && rect->is_array()) {
    std::vector<double> n;
    for (const json& v : *rect) {
      if (v.is_number()) n.push_back(v.get<double>());
    }
    if (n.size() != 4) return support::error_reply("bad_args", "rect is [x1, y1, x2, y2] in mm", "");
    // Corners may come in either order: [20, 15, 10, 5] becomes 10, 5, 20, 15.
    box = {std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
  } else {
    std::set<std::string> refs;
    if (const json* ref = member(args, "ref"); ref != nullptr && ref->is_string()) {
      refs.insert(ref->get<std::string>());
    } else {
      for (const json& r : json_array(args, "refs")) {
        if (r.is_string()) refs.insert(r.get<std::string>());
      }
    }
    const json* net_arg = member(args, "net");
    const std::optional<std::string> net =
        net_arg != nullptr && net_arg->is_string() ? std::optional(net_arg->get<std::string>()) : std::nullopt;
    if (refs.empty() && !net) {
      return support::error_reply("bad_args", "pass rect, ref, refs or net",
                                  "e.g. {\"ref\":\"U1\"} or {\"net\":\"SW\"} or {\"rect\":[10,5,20,15]}");
    }
    const json state = routing_state(json::object(), io);
    if (!support::true_member(state, "success")) return state;
    // False for every item when no net was asked for, which lets the pad loop below serve a call
    // that has only refs. Names must match exactly, including case.
    const auto on_net = [&](const json& item) {
      const json* n = member(item, "net");
      return net && n != nullptr && n->is_string() && n->get_ref<const std::string&>() == *net;
    };
    for (const json& pad : json_array(state, "pads")) {
      const json* ref = member(pad, "ref");
      const bool listed = ref != nullptr && ref->is_string() && refs.contains(ref->get<std::string>());
      // Refs and net add up: a pad is framed when either one matches.
      if (!listed && !on_net(pad)) continue;
      // Half the longer side is used on both axes, since the pad's rotation is not read here: a 2
      // x 0.5 mm pad grows the box by 1 mm each way.
      box.grow(get_f64_or_zero(pad, "x"), get_f64_or_zero(pad, "y"),
               std::max(get_f64_or_zero(pad, "sizeX"), get_f64_or_zero(pad, "sizeY")) / 2);
    }
    if (net) {
      for (const json& track : json_array(state, "tracks")) {
        if (!on_net(track)) continue;
        const double half = get_f64_or_zero(track, "width") / 2;
        box.grow(xy(track, "start", "x"), xy(track, "start", "y"), half);
        box.grow(xy(track, "end", "x"), xy(track, "end", "y"), half);
      }
      for (const json& via : json_array(state, "vias")) {
        if (on_net(via)) box.grow(xy(via, "position", "x"), xy(via, "position", "y"), get_f64_or_zero(via, "size") / 2);
      }
    }
    // Checked before the margin is applied, as the edges are still infinite here and have no value
    // in units.
    if (box.empty()) {
      return support::error_reply("not_found", "nothing on the board matched",
                                  "Check the ref or net name against zeziru_routing_state.");
    }
  }
  // y points up, so the bottom is the smaller y. Rect [10, 5, 20, 15] with the default margin of 1
  // gives 9, 4, 21, 16.
  const double l = box.x1 - margin, b = box.y1 - margin, r = box.x2 + margin, t = box.y2 + margin;
  const auto units = [](double mm) { return std::to_string(mm_to_units(mm)); };
  json reply = pcb::call_agent(io, AgentCommand{
      agent::cmd::zoom_rect, {{"l", units(l)}, {"b", units(b)}, {"r", units(r)}, {"t", units(t)}}, std::nullopt,
      agent::cmd::zoom_rect.timeout});
  if (agent_data(reply) == nullptr) return reply;
  // The rect returned is the framed one in mm, margin included, not the one passed in.
  return {{"success", true}, {"rect", {l, b, r, t}}, {"_hint", kZoomHint}};
}

}  // namespace pcb
