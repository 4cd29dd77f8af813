// The played fabrication and assembly files of a board: RS-274X copper
// Gerbers (apertures, pad and via flashes, track and arc draws, pour regions),
// the Excellon drill file, the pick-and-place list and the bill of materials.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "fields.hpp"
#include "played/clip.hpp"
#include "played/played.hpp"

namespace standin::played {
namespace {

using nlohmann::json;

// Gerber coordinates: mm with 6 decimals, as whole numbers (format 4.6).
std::string xy(double x, double y) {
  // Rounds to whole millionths of a mm: 2.54 mm becomes 2540000. The 4.6 format in the header of
  // `GerberLayer` must agree with this scale.
  return fmt::format("X{}Y{}", std::llround(x / kUnitsPerMm * 1e6), std::llround(y / kUnitsPerMm * 1e6));
}

std::string mm6(double units) { return fmt::format("{:.6f}", units / kUnitsPerMm); }

// Builds one Gerber file in two strings: `head_` takes the aperture definitions, `body_` the
// drawing. An aperture first needed halfway through the drawing is thus still defined ahead of its
// use when `text()` joins them.
class GerberLayer {
 public:
  explicit GerberLayer(const std::string& title) {
    head_ = "G04 " + title + "*\n%FSLAX46Y46*%\n%MOMM*%\n";
  }
  // The D code of an aperture ("C,0.200000", "R,1.000000X0.500000").
  int aperture(const std::string& form) {
    // Codes start at 10, since Gerber keeps the lower D codes for operations. The size is read
    // before the insertion, so the first form gets D10 and the second D11; a known form returns
    // its old code and adds no definition.
    const auto [it, added] = apertures_.try_emplace(form, 10 + static_cast<int>(apertures_.size()));
    if (added) head_ += fmt::format("%ADD{}{}*%\n", it->second, form);
    return it->second;
  }
  // Selects an aperture only on a change. `current_` starts at 0, which no aperture has, so the
  // first call writes its code.
  void use(int code) {
    if (code != current_) body_ += fmt::format("D{}*\n", code), current_ = code;
  }
  // `dark_` mirrors the file's current polarity and starts true because Gerber files start dark; a
  // first `polarity(true)` writes nothing.
  void polarity(bool dark) {
    if (dark != dark_) body_ += dark ? "%LPD*%\n" : "%LPC*%\n", dark_ = dark;
  }
  // Moves to point 0 and draws through the others back to it: with four points the draws go to 1,
  // 2, 3 and, by the modulo, 0. A ring of fewer than three points encloses nothing and is dropped.
  void region(const std::vector<Point>& ring) {
    if (ring.size() < 3) return;
    body_ += "G36*\n" + xy(static_cast<double>(ring[0][0]), static_cast<double>(ring[0][1])) + "D02*\n";
    for (std::size_t k = 1; k <= ring.size(); ++k) {
      const Point& p = ring[k % ring.size()];
      body_ += xy(static_cast<double>(p[0]), static_cast<double>(p[1])) + "D01*\n";
    }
    body_ += "G37*\n";
  }
  void draw(double x1, double y1, double x2, double y2) { body_ += xy(x1, y1) + "D02*\n" + xy(x2, y2) + "D01*\n"; }
  void arc(double cx, double cy, double r, double a0, double a1) {
    const double s0 = a0 * std::numbers::pi / 180, s1 = a1 * std::numbers::pi / 180;
    const double sx = cx + r * std::cos(s0), sy = cy + r * std::sin(s0);
    body_ += xy(sx, sy) + "D02*\nG75*\nG03" + xy(cx + r * std::cos(s1), cy + r * std::sin(s1)) +
             fmt::format("I{}J{}", std::llround((cx - sx) / kUnitsPerMm * 1e6), std::llround((cy - sy) / kUnitsPerMm * 1e6)) +
             "D01*\nG01*\n";
  }
  void flash(double x, double y) { body_ += xy(x, y) + "D03*\n"; }
  std::string text() const { return head_ + "G01*\n" + body_ + "M02*\n"; }

 private:
  std::string head_, body_;
  std::map<std::string, int> apertures_;
  int current_ = 0;
  bool dark_ = true;
};

// A right angle turn (0, 90, 180 or 270 degrees): whether it swaps the sides.
std::optional<bool> square_turn(double millidegrees) {
  // The double `fmod` brings negative turns into range: -90000 becomes -90, then 270, which swaps
  // the sides. The entry 360 catches values a rounding error below a full turn.
  const double d = std::fmod(std::fmod(millidegrees / 1000.0, 360.0) + 360.0, 360.0);
  for (const double q : {0.0, 90.0, 180.0, 270.0, 360.0}) {
    if (std::abs(d - q) < 1e-6) return q == 90.0 || q == 270.0;
  }
  return std::nullopt;
}

}  // namespace

std::string gerber_copper(const json& board, std::int64_t layer, const std::string& title) {
  GerberLayer g(title);
  // The pours first, the last poured first (an earlier pour's fill lies in
  // the holes of a later one), each region's holes cleared; then the items.
  const json& polys = json_list(routing_state_of(board), "polys");
  // The test comes before the decrement, so the unsigned index reaches 0 without wrapping and an
  // empty list runs no pass.
  for (std::size_t i = polys.size(); i-- > 0;) {
    for (const Copper& fill : pour_fills(board, i)) {
      if (!fill.on(layer)) continue;
      // Set anew for each fill, since the holes of the fill before leave the polarity clear.
      // Clearing erases everything drawn so far inside a hole, so the tracks, arcs, vias and pads
      // have to come after all pours.
      g.polarity(true);
      g.region(fill.path);
      g.polarity(false);
      for (const auto& hole : fill.holes) g.region(hole);
    }
  }
  // Without this the items would be drawn in clear polarity after a last fill with holes.
  g.polarity(true);
  const json& state = routing_state_of(board);
  for (const json& t : json_list(state, "tracks")) {
    if (number_at(t, 5) != static_cast<double>(layer)) continue;
    g.use(g.aperture("C," + mm6(number_at(t, 4))));
    g.draw(number_at(t, 0), number_at(t, 1), number_at(t, 2), number_at(t, 3));
  }
  for (const json& a : json_list(state, "arcs")) {
    if (number_at(a, 6) != static_cast<double>(layer)) continue;
    g.use(g.aperture("C," + mm6(number_at(a, 5))));
    g.arc(number_at(a, 0), number_at(a, 1), number_at(a, 2), number_at(a, 3) / 1000.0, number_at(a, 4) / 1000.0);
  }
  for (const json& v : json_list(state, "vias")) {
    // The two layers of a via may be stored in either order; sorted, they give an inclusive range
    // to test the layer against.
    const double l1 = std::min(number_at(v, 4), number_at(v, 5)), l2 = std::max(number_at(v, 4), number_at(v, 5));
    if (static_cast<double>(layer) < l1 || static_cast<double>(layer) > l2) continue;
    g.use(g.aperture("C," + mm6(number_at(v, 2))));
    g.flash(number_at(v, 0), number_at(v, 1));
  }
  const std::vector<Copper> items = copper_items(board);
  for (const json& p : json_list(state, "pads")) {
    const double pl = number_at(p, 7);
    if (pl != static_cast<double>(layer) && pl != static_cast<double>(kMultiLayer)) continue;
    const double sx = number_at(p, 4), sy = number_at(p, 5);
    const auto swap = square_turn(number_at(p, 6));
    const int shape = static_cast<int>(number_at(p, 10));
    const bool round = shape == 1 || shape == 4;
    if (!swap) {
      // Turned by another angle: the pad's outline as a region.
      const auto found = std::ranges::find_if(items, [&](const Copper& c) {
        return c.kind == Copper::Kind::pad && c.ref == text_at_or_empty(p, 0) && c.name == text_at_or_empty(p, 1) &&
               c.path.size() && std::abs(static_cast<double>(c.path[0][0]) - number_at(p, 2)) < sx + sy;
      });
      if (found != items.end()) {
        for (const auto& ring : outline_of(*found, 0)) g.region(ring);
      }
      continue;
    }
    // An aperture has no turn of its own: a pad of 2 by 1 mm turned by 90 degrees is flashed as 1
    // by 2.
    const double w = *swap ? sy : sx, h = *swap ? sx : sy;
    // Round shapes whose sides differ by less than half a unit become a circle, other round ones
    // an obround, and the remaining shapes a rectangle.
    const std::string form = round && std::abs(w - h) < 0.5 ? "C," + mm6(w)
                             : round                        ? "O," + mm6(w) + "X" + mm6(h)
                                                            : "R," + mm6(w) + "X" + mm6(h);
    g.use(g.aperture(form));
    g.flash(number_at(p, 2), number_at(p, 3));
  }
  return g.text();
}

std::string excellon_drill(const json& board) {
  const json& state = routing_state_of(board);
  std::vector<std::pair<double, std::pair<double, double>>> holes;  // drill, (x, y)
  for (const json& v : json_list(state, "vias")) {
    // A drill of zero means no hole, as for a pad on one surface.
    if (number_at(v, 3) > 0) holes.push_back({number_at(v, 3), {number_at(v, 0), number_at(v, 1)}});
  }
  for (const json& p : json_list(state, "pads")) {
    if (number_at(p, 8) > 0) holes.push_back({number_at(p, 8), {number_at(p, 2), number_at(p, 3)}});
  }
  std::map<std::string, std::vector<std::pair<double, double>>> by_tool;  // size text in mm
  // Grouping by the printed size lets drills that differ only beyond three decimals share a tool.
  // The map sorts these keys as text, so 10.000 gets a lower tool number than 2.000.
  for (const auto& [drill, at] : holes) by_tool[fmt::format("{:.3f}", drill / kUnitsPerMm)].push_back(at);
  std::string head = "M48\n;Zeziru Designer NC drill\nMETRIC,TZ\n", body;
  int tool = 0;
  // Header and body grow in the same pass, which keeps each tool number tied to its size and its
  // hits.
  for (const auto& [size, hits] : by_tool) {
    ++tool;
    head += fmt::format("T{:02}C{}\n", tool, size);
    body += fmt::format("T{:02}\n", tool);
    for (const auto& [x, y] : hits) body += fmt::format("X{:.4f}Y{:.4f}\n", x / kUnitsPerMm, y / kUnitsPerMm);
  }
  return head + "%\nG90\nG05\n" + body + "M30\n";
}

namespace {
// Quotes each field and doubles the quotes inside it, so 5" becomes "5""". The quoting also keeps
// the commas of a joined designator list within one column.
std::string csv(const std::string& field) {
  std::string out = "\"";
  for (const char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string comment_of(const json& board, const std::string& ref) {
  if (!board.is_object()) return {};
  const auto parts = board.find("parts");
  if (parts == board.end() || !parts->is_object()) return {};
  const auto part = parts->find(ref);
  return part != parts->end() ? text_of(*part, "comment") : std::string();
}
}  // namespace

std::string pick_place_csv(const json& board) {
  std::string out = "Designator,Mid X,Mid Y,Layer,Rotation\n";
  for (const json& c : json_list(routing_state_of(board), "comps")) {
    const std::string ref = text_at_or_empty(c, 0);
    if (ref.empty()) continue;
    // Brings the rotation into 0 to 360 degrees: -90000 is listed as 270.
    const double rot = std::fmod(std::fmod(number_at(c, 3) / 1000.0, 360.0) + 360.0, 360.0);
    out += fmt::format("{},{:.4f}mm,{:.4f}mm,{},{}\n", csv(ref), number_at(c, 1) / kUnitsPerMm, number_at(c, 2) / kUnitsPerMm,
                       number_at(c, 4) == static_cast<double>(kBottomLayer) ? "Bottom" : "Top", fmt::format("{:g}", rot));
  }
  return out;
}

std::string bom_csv(const json& board) {
  // One line per comment and footprint, the designators in board order.
  std::vector<std::pair<std::pair<std::string, std::string>, std::vector<std::string>>> lines;
  for (const json& c : json_list(routing_state_of(board), "comps")) {
    const std::string ref = text_at_or_empty(c, 0);
    if (ref.empty()) continue;
    const std::pair<std::string, std::string> key{comment_of(board, ref), text_at_or_empty(c, 5)};
    // A linear search keeps the lines in the order their first part appears, which a map would
    // sort. R1, C1, R2 with equal values for R1 and R2 give the line "R1, R2" with quantity 2,
    // then C1.
    auto it = std::ranges::find_if(lines, [&](const auto& l) { return l.first == key; });
    if (it == lines.end()) it = lines.insert(lines.end(), {key, {}});
    it->second.push_back(ref);
  }
  std::string out = "Comment,Designator,Footprint,Quantity\n";
  for (const auto& [key, refs] : lines) {
    std::string names;
    for (const std::string& r : refs) names += (names.empty() ? "" : ", ") + r;
    out += csv(key.first) + "," + csv(names) + "," + csv(key.second) + "," + std::to_string(refs.size()) + "\n";
  }
  return out;
}

}  // namespace standin::played
