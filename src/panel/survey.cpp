// What matters of the source board once it is repeated and cut out: how close
// copper comes to its edge, which copper lies outside its outline (every copy
// would repeat it into the rails and the neighbouring boards), whether its
// outline is drawn as tracks on a mechanical layer, whether the outline has
// arcs, and how thick the board is. Works on the board model's JSON form.
#include <charconv>
#include <cmath>
#include <numbers>

// The checks engine's panel predicates. Named in angle brackets: in quotes this
// folder's own panel.hpp would be found first.
#include <panel.hpp>

#include "panel/panel.hpp"
#include "support/support.hpp"

namespace panel {
namespace {

using nlohmann::json;

const json kNull;
const json kEmpty = json::array();

// The member of an object, null when it is missing or the value is no object.
// Kept here, inline: the survey reads some ten members of each of tens of
// thousands of items.
const json& value(const json& obj, std::string_view key) {
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it != obj.end() ? *it : kNull;
}

double number(const json& obj, std::string_view key) {
  const json& v = value(obj, key);
  return v.is_number() ? v.get<double>() : 0.0;
}

const json& list(const json& obj, std::string_view key) {
  const json& v = value(obj, key);
  return v.is_array() ? v : kEmpty;
}

Point xy(const json& obj) { return {number(obj, "x"), number(obj, "y")}; }

double element(const json& pair, std::size_t i) {
  return pair.is_array() && pair.size() > i && pair[i].is_number() ? pair[i].get<double>() : 0.0;
}

bool copper(const json& item) { return eda_checks::panel::is_copper_layer(value(item, "layer")); }

// A text of the model as it stands; other values as their JSON text.
std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? std::string() : support::json_text(v);
}

// The label of a sample: what the point belongs to.
enum class Kind : std::uint8_t { track, arc, via, pad, pour };

json label(Kind kind, const json& item) {
  switch (kind) {
    case Kind::track:
      return {{"track", value(item, "net")}, {"layer", value(item, "layer")}};
    case Kind::arc:
      return {{"arc", value(item, "net")}, {"layer", value(item, "layer")}};
    case Kind::via:
      return {{"via", value(item, "net")}};
    case Kind::pad: {
      const std::string ref = text_of(value(item, "ref")), name = text_of(value(item, "name"));
      return {{"pad", ref.empty() ? name : ref + "." + name}};
    }
    case Kind::pour:
      return {{"pour", value(item, "net")}, {"layer", value(item, "layer")}};
  }
  return json::object();
}

// One pass over the samples in order: the held nearest sample (its label made
// only at the end) and the first outside samples.
class Pass {
 public:
  explicit Pass(const Bounds& box) : box_(box) {}

  void sample(Kind kind, const json& item, double x, double y, double r) {
    if (x >= box_.min_x && x <= box_.max_x && y >= box_.min_y && y <= box_.max_y) {
      // Distances are compared as reported, to 0.001 mm: the first of equal
      // samples stays, also when their unrounded values differ in the last
      // bits (1 - 0.8 and 50 - 49 - 0.8).
      const double d = round_mm(std::min({x - box_.min_x, box_.max_x - x, y - box_.min_y, box_.max_y - y}) - r);
      if (!held_ || held_mm_ > d) {
        held_ = Held{kind, &item, x, y};
        held_mm_ = d;
      }
    } else if (survey_.outside.size() < kMaxOutsideSamples) {
      json entry = label(kind, item);
      entry["at"] = {round_mm(x), round_mm(y)};
      survey_.outside.push_back(std::move(entry));
    }
  }

  Survey finish() && {
    if (held_) {
      survey_.nearest = label(held_->kind, *held_->item);
      survey_.nearest["at"] = {round_mm(held_->x), round_mm(held_->y)};
      survey_.nearest["mm"] = held_mm_;
      survey_.nearest_mm = held_mm_;
    }
    return std::move(survey_);
  }

 private:
  struct Held {
    Kind kind;
    const json* item;
    double x, y;
  };
  Bounds box_;
  std::optional<Held> held_;
  double held_mm_ = 0.0;
  Survey survey_;
};

// "L57" to "L72": the board model's name of Mechanical 1 to 16.
bool mechanical_layer(const json& layer) {
  if (!layer.is_string()) return false;
  const std::string& name = layer.get_ref<const std::string&>();
  if (name.size() != 3 || name[0] != 'L') return false;
  int number = 0;
  const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
  return ec == std::errc() && end == name.data() + name.size() && number >= 57 && number <= 72;
}

}  // namespace

Survey survey_copper(const json& board, const Bounds& box) {
  Pass pass(box);
  for (const json& t : list(board, "tracks")) {
    if (!copper(t)) continue;
    const double r = number(t, "width") / 2;
    const Point a = xy(value(t, "start")), b = xy(value(t, "end"));
    pass.sample(Kind::track, t, a.x, a.y, r);
    pass.sample(Kind::track, t, b.x, b.y, r);
  }
  for (const json& a : list(board, "arcs")) {
    if (!copper(a)) continue;
    const Point c = xy(value(a, "center"));
    const double radius = number(a, "radius"), r = number(a, "width") / 2;
    const double start = number(a, "startAngle"), end = number(a, "endAngle");
    const double sweep = end > start ? end - start : end + 360 - start;
    for (int k = 0; k <= 8; ++k) {
      const double angle = (start + sweep * k / 8) * std::numbers::pi / 180;
      pass.sample(Kind::arc, a, c.x + radius * std::cos(angle), c.y + radius * std::sin(angle), r);
    }
  }
  for (const json& v : list(board, "vias")) {
    const Point p = xy(value(v, "position"));
    pass.sample(Kind::via, v, p.x, p.y, number(v, "size") / 2);
  }
  for (const json& p : list(board, "pads")) {
    pass.sample(Kind::pad, p, number(p, "x"), number(p, "y"), std::max(number(p, "sizeX"), number(p, "sizeY")) / 2);
  }
  for (const json& poly : list(board, "polygons")) {
    if (!copper(poly)) continue;
    for (const json& point : list(poly, "points")) pass.sample(Kind::pour, poly, element(point, 0), element(point, 1), 0);
  }
  return std::move(pass).finish();
}

bool outline_on_mechanical_layer(const json& board, const Bounds& box) {
  const std::array<double, 4> edges = {box.min_x, box.max_x, box.min_y, box.max_y};
  for (const json& t : list(board, "tracks")) {
    if (!mechanical_layer(value(t, "layer"))) continue;
    const Point a = xy(value(t, "start")), b = xy(value(t, "end"));
    if (eda_checks::panel::on_panel_edge(edges, a.x, a.y) && eda_checks::panel::on_panel_edge(edges, b.x, b.y)) {
      return true;
    }
  }
  return false;
}

bool outline_has_arcs(const json& board) {
  for (const json& edge : list(board, "outlineEdges")) {
    const json& kind = value(edge, "kind");
    if (kind.is_string() && kind.get_ref<const std::string&>() == "arc") return true;
  }
  return false;
}

std::optional<double> stack_thickness_mm(const json& stack_reply) {
  const json* data = support::member(stack_reply, "data");
  if (data == nullptr) return std::nullopt;
  const json& total = value(*data, "totalUm");
  if (!total.is_number()) return std::nullopt;
  return total.get<double>() / 1000;
}

}  // namespace panel
