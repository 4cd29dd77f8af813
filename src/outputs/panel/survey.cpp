// What matters of the source board once it is repeated and cut out: how close
// copper comes to its edge, which copper lies outside its outline (every copy
// would repeat it into the rails and the neighbouring boards), whether its
// outline is drawn as tracks on a mechanical layer, whether the outline has
// arcs, and how thick the board is. Works on the typed board model, whose
// items are plain values: the survey of tens of thousands of items reads them
// where they lie, and only the few samples it reports become JSON.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

// The checks engine's panel predicates. Named in angle brackets: in quotes this
// folder's own panel.hpp would be found first.
#include "eda_checks/panel.hpp"

#include "outputs/panel/internal.hpp"
#include "base/support/support.hpp"

namespace panel {
namespace {

using nlohmann::json;
using pcb::AgentValue;
using pcb::BoardModel;
namespace geom = eda_checks::geom;

// A value of the model as a text: a text as it stands, null as the empty
// text, any other value as its JSON text.
std::string text_of(const AgentValue& v) {
  const json value = pcb::agent_value_json(v);
  if (value.is_string()) return value.get<std::string>();
  return value.is_null() ? std::string() : support::json_text(value);
}

// What a sample belongs to: the kind of item and its index in the model's
// list of that kind.
enum class Kind : std::uint8_t { track, arc, via, pad, pour };
struct Item {
  Kind kind;
  std::size_t index;
};

// The label of a sample: what the point belongs to, its values as the model's
// JSON form has them.
json label(const BoardModel& board, Item item) {
  const auto net_and_layer = [](std::string_view kind, const auto& copper) {
    return json{{kind, pcb::agent_value_json(copper.net)}, {"layer", copper.layer}};
  };
  switch (item.kind) {
    case Kind::track: return net_and_layer("track", board.tracks[item.index]);
    case Kind::arc: return net_and_layer("arc", board.arcs[item.index]);
    case Kind::via: return {{"via", pcb::agent_value_json(board.vias[item.index].net)}};
    case Kind::pad: {
      const pcb::Pad& pad = board.pads[item.index];
      const std::string ref = text_of(pad.ref), name = text_of(pad.name);
      return {{"pad", ref.empty() ? name : ref + "." + name}};
    }
    case Kind::pour: return net_and_layer("pour", board.pours[item.index]);
  }
  return json::object();
}

// One pass over the samples in order: the held nearest sample (its label made
// only at the end) and the first outside samples.
class Pass {
 public:
  Pass(const BoardModel& board, const Bounds& box) : board_(board), box_(box) {}

  void sample(Item item, geom::Point at, double r) {
    const double x = at.x, y = at.y;
    if (x >= box_.min_x && x <= box_.max_x && y >= box_.min_y && y <= box_.max_y) {
      const double raw = std::min({x - box_.min_x, box_.max_x - x, y - box_.min_y, box_.max_y - y}) - r;
      // Rounding keeps the order of values: a sample no nearer than the held
      // one before rounding cannot be nearer after it.
      if (held_ && !(raw < held_raw_)) return;
      // Distances are compared as reported, to 0.001 mm: the first of equal
      // samples stays, also when their unrounded values differ in the last
      // bits (1 - 0.8 and 50 - 49 - 0.8).
      const double d = round_mm(raw);
      if (!held_ || held_mm_ > d) {
        held_ = Held{item, x, y};
        held_mm_ = d;
        held_raw_ = raw;
      }
    } else if (survey_.outside.size() < kMaxOutsideSamples) {
      json entry = label(board_, item);
      entry["at"] = {round_mm(x), round_mm(y)};
      survey_.outside.push_back(std::move(entry));
    }
  }

  Survey finish() && {
    if (held_) {
      survey_.nearest = label(board_, held_->item);
      survey_.nearest["at"] = {round_mm(held_->x), round_mm(held_->y)};
      survey_.nearest["mm"] = held_mm_;
      survey_.nearest_mm = held_mm_;
    }
    return std::move(survey_);
  }

 private:
  struct Held {
    Item item;
    double x, y;
  };
  const BoardModel& board_;
  Bounds box_;
  std::optional<Held> held_;
  double held_mm_ = 0.0;
  double held_raw_ = 0.0;  // the held sample's distance before rounding
  Survey survey_;
};

bool copper(std::string_view layer) { return eda_checks::panel::is_copper_layer_name(layer); }

// "L57" to "L72": the board model's name of Mechanical 1 to 16.
bool mechanical_layer(std::string_view name) {
  if (name.size() != 3 || name[0] != 'L') return false;
  int number = 0;
  const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
  return ec == std::errc() && end == name.data() + name.size() && number >= 57 && number <= 72;
}

}  // namespace

Survey survey_copper(const BoardModel& board, const Bounds& box) {
  Pass pass(board, box);
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    const pcb::Track& t = board.tracks[i];
    if (!copper(t.layer)) continue;
    const double r = t.width / 2;
    pass.sample({Kind::track, i}, t.start, r);
    pass.sample({Kind::track, i}, t.end, r);
  }
  for (std::size_t i = 0; i < board.arcs.size(); ++i) {
    const pcb::ArcItem& a = board.arcs[i];
    if (!copper(a.layer)) continue;
    const double start = a.start_angle, end = a.end_angle, r = a.width / 2;
    const double sweep = end > start ? end - start : end + 360 - start;
    for (int k = 0; k <= 8; ++k) {
      const double angle = (start + sweep * k / 8) * std::numbers::pi / 180;
      const geom::Point at{a.centre.x + a.radius * std::cos(angle), a.centre.y + a.radius * std::sin(angle)};
      pass.sample({Kind::arc, i}, at, r);
    }
  }
  for (std::size_t i = 0; i < board.vias.size(); ++i) {
    pass.sample({Kind::via, i}, board.vias[i].position, board.vias[i].size / 2);
  }
  for (std::size_t i = 0; i < board.pads.size(); ++i) {
    const pcb::Pad& p = board.pads[i];
    pass.sample({Kind::pad, i}, p.centre, std::max(p.size_x, p.size_y) / 2);
  }
  for (std::size_t i = 0; i < board.pours.size(); ++i) {
    if (!copper(board.pours[i].layer)) continue;
    for (const geom::Point point : board.pours[i].points) pass.sample({Kind::pour, i}, point, 0);
  }
  return std::move(pass).finish();
}

bool outline_on_mechanical_layer(const BoardModel& board, const Bounds& box) {
  const std::array<double, 4> edges = {box.min_x, box.max_x, box.min_y, box.max_y};
  return std::ranges::any_of(board.tracks, [&](const pcb::Track& t) {
    return mechanical_layer(t.layer) && eda_checks::panel::on_panel_edge(edges, t.start.x, t.start.y) &&
           eda_checks::panel::on_panel_edge(edges, t.end.x, t.end.y);
  });
}

bool outline_has_arcs(const BoardModel& board) {
  return std::ranges::any_of(board.outline_edges, &pcb::OutlineEdge::arc);
}

std::optional<double> stack_thickness_mm(const json& stack_reply) {
  const json* data = support::member(stack_reply, "data");
  if (data == nullptr) return std::nullopt;
  const json* total = support::member(*data, "totalUm");
  if (total == nullptr || !total->is_number()) return std::nullopt;
  return total->get<double>() / 1000;
}

}  // namespace panel
