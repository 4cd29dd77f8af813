// The separation marks of a panel as board edit lines on Mechanical 1: V-cut
// lines across the panel with their "V-CUT" labels, or the rout path around
// every copy with mouse-bite tabs (five 0.6 mm holes each) that hold the
// copies in the frame. Every coordinate is rounded in the panel frame, then
// shifted by the panel's origin and turned into Zeziru units.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "outputs/panel/internal.hpp"

namespace panel {
namespace {

using nlohmann::json;

constexpr std::int64_t kMechanical1 = 57;
constexpr std::int64_t kMultiLayer = 74;
constexpr std::int64_t kLineWidth = 39370;   // 0.1 mm
constexpr std::int64_t kLabelHeight = 393701;  // 1 mm
constexpr std::int64_t kLabelStroke = 47244;   // 0.12 mm
constexpr std::int64_t kBiteSize = 236220;     // 0.6 mm, pad and hole
constexpr std::string_view kLabel = "V-CUT";
constexpr std::string_view kBitePrefix = "MB";  // the holes are named MB1, MB2, ...

// A label sits this far beside its cut and wants this much room past it.
constexpr double kLabelGap = 0.4;
constexpr double kLabelRoom = 5.0;
constexpr double kLabelEdgeRoom = 0.5;
// Rails this wide hold the labels; narrower ones leave them outside the panel.
constexpr double kRailForLabels = 3.0;

constexpr double kMinTabEdge = 6.0;
constexpr double kTwoTabEdge = 15.0;
constexpr double kTabPitch = 55.0;
constexpr double kTabHalfWidth = 2.5;
constexpr double kBitePitch = 1.0;
constexpr double kBiteOutset = 0.1;  // the holes' centres outside the board edge

struct Segment {
  double x1, y1, x2, y2;
};

// The text of a board edit line, composed in place: the kind code, then each
// field after a '|', as pcb::EditLine writes them. A panel has tens of
// thousands of lines: each is written straight into its script.
class LineText {
 public:
  LineText() = default;
  explicit LineText(char kind) : size_(1) { text_[0] = kind; }
  LineText& num(std::int64_t v) { return raw("|").digits(v); }
  LineText& text(std::string_view v) { return raw("|").raw(v); }
  // Text with no separator before it.
  LineText& raw(std::string_view v) {
    std::memcpy(text_.data() + size_, v.data(), v.size());
    size_ += v.size();
    return *this;
  }
  LineText& digits(std::int64_t v) {
    char* const end = std::to_chars(text_.data() + size_, text_.data() + text_.size(), v).ptr;
    size_ = static_cast<std::size_t>(end - text_.data());
    return *this;
  }
  std::string_view view() const { return {text_.data(), size_}; }
  std::string str() const { return std::string(view()); }

 private:
  // Room for the longest line written here: the code, at most six numbers of
  // up to 20 characters each and the fixed fields, with their separators.
  std::array<char, 192> text_;
  std::size_t size_ = 0;
};

// The lines of a panel in the order they are made, in panel millimetres.
// What follows the coordinates of a line of each kind is the same in every
// line but a hole's number, so it is written once.
class LineWriter {
 public:
  explicit LineWriter(Point origin)
      : origin_(origin),
        track_fields_(LineText().num(kLineWidth).num(kMechanical1).text("").str()),
        label_fields_(LineText().num(kLabelHeight).num(kLabelStroke).num(kMechanical1).str()),
        bite_fields_(
            LineText().num(kBiteSize).num(kBiteSize).num(0).num(kMultiLayer).text("").text(kBitePrefix).str()) {}

  void track(const Segment& s) {
    tracks_.add(LineText('T').num(x(s.x1)).num(y(s.y1)).num(x(s.x2)).num(y(s.y2)).raw(track_fields_).view());
  }
  void label(double lx, double ly, int rotation) {
    others_.add(LineText('X').num(x(lx)).num(y(ly)).raw(label_fields_).num(rotation).text(kLabel).view());
  }
  void bite(double bx, double by) {
    const auto number = static_cast<std::int64_t>(++bites_);
    others_.add(LineText('P').num(x(bx)).num(y(by)).raw(bite_fields_).digits(number).text("").view());
  }
  // Room for about this many track lines and other lines, so that the
  // scripts are not copied as they grow.
  void reserve(std::size_t tracks, std::size_t others) {
    constexpr std::size_t kLineRoom = 56;  // a line of ten-digit coordinates and its line feed
    tracks_.text.reserve((tracks + others) * kLineRoom);  // take() appends the others here
    others_.text.reserve(others * kLineRoom);
  }
  std::size_t tracks() const { return tracks_.lines; }
  std::size_t bites() const { return bites_; }
  // Every track line, then the labels or holes.
  pcb::EditScript take() && {
    tracks_.append(others_);
    return std::move(tracks_);
  }

 private:
  std::int64_t x(double mm) const { return zeziru_units(origin_.x + mm); }
  std::int64_t y(double mm) const { return zeziru_units(origin_.y + mm); }

  Point origin_;
  std::string track_fields_, label_fields_, bite_fields_;
  pcb::EditScript tracks_, others_;
  std::size_t bites_ = 0;
};

std::vector<double> cut_positions(double rail, double pitch, std::uint64_t n) {
  std::vector<double> cuts;
  GridOffsets grid{rail, pitch, n};
  while (const auto cut = next_grid_offset(grid)) cuts.push_back(*cut);
  return cuts;
}

// Where a label goes along its cut's axis: beside the cut, or on its other
// side when the room beside it would pass the panel's far edge.
double label_along(double cut, double extent) {
  const bool room = !(cut + kLabelGap + kLabelRoom > extent - kLabelEdgeRoom);
  return round_mm(room ? cut + kLabelGap : cut - kLabelGap - kLabelRoom);
}

enum class Side : std::uint8_t { bottom, top, left, right };

// One edge of a copy: a line at `fixed` (y for bottom and top, x for left and
// right) from `start` over `length`, with the gap beyond it at `outward`.
struct Edge {
  Side side;
  double fixed, start, length;
  double outward;  // -1 or +1
  bool rail_side;
  bool horizontal() const { return side == Side::bottom || side == Side::top; }
  Segment across(double along, double from, double to) const {
    return horizontal() ? Segment{along, from, along, to} : Segment{from, along, to, along};
  }
  Segment along(double a, double b) const {
    return horizontal() ? Segment{a, fixed, b, fixed} : Segment{fixed, a, fixed, b};
  }
  Point point(double along, double off) const { return horizontal() ? Point{along, off} : Point{off, along}; }
};

Segment rounded(const Segment& s) { return {round_mm(s.x1), round_mm(s.y1), round_mm(s.x2), round_mm(s.y2)}; }

}  // namespace

Marks vscore_marks(const PanelSpec& spec, const PanelFacts& facts, Point origin) {
  const double w = facts.size[0], h = facts.size[1], rail = spec.rail;
  const std::vector<double> xs = cut_positions(rail, spec.bw, spec.cols);
  const std::vector<double> ys = cut_positions(rail, spec.bh, spec.rows);
  LineWriter out(origin);
  for (const double x : xs) out.track({x, 0, x, h});
  for (const double y : ys) out.track({0, y, w, y});
  const bool on_rails = rail >= kRailForLabels;
  const double below = round_mm(on_rails ? rail - 1.3 : -2.0), above = round_mm(on_rails ? h - rail + 0.3 : h + 1.0);
  for (const double x : xs) {
    const double lx = label_along(x, w);
    out.label(lx, below, 0);
    out.label(lx, above, 0);
  }
  const double left = round_mm(on_rails ? rail - 0.3 : -1.0), right = round_mm(on_rails ? w - rail + 1.3 : w + 2.0);
  for (const double y : ys) {
    const double ly = label_along(y, h);
    out.label(left, ly, 90);
    out.label(right, ly, 90);
  }
  Marks marks;
  marks.cuts_x = xs.size();
  marks.cuts_y = ys.size();
  marks.members = {{"cutsX", xs}, {"cutsY", ys}};
  marks.script = std::move(out).take();
  return marks;
}

std::size_t tab_count(double length) {
  if (length < kMinTabEdge) return 0;
  if (length < kTwoTabEdge) return 1;
  return std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(length / kTabPitch)));
}

Marks tab_marks(const PanelSpec& spec, const PanelFacts& facts, Point origin) {
  const double w = facts.size[0], h = facts.size[1], rail = spec.rail, gap = spec.gap;
  LineWriter out(origin);
  // A copy has at most this many tabs, each of five holes and at most three
  // rout lines, and an edge one rout line more than its tabs.
  const std::size_t copy_tabs = 2 * (tab_count(spec.bw) + tab_count(spec.bh));
  out.reserve(facts.boards.size() * (3 * copy_tabs + 4), facts.boards.size() * 5 * copy_tabs);
  std::array<std::vector<Span>, 4> rail_tabs;  // by Side
  std::size_t tabs = 0;
  std::vector<Span> edge_tabs;
  for (std::size_t k = 0; k < facts.boards.size(); ++k) {
    const std::uint64_t i = k / spec.cols, j = k % spec.cols;
    const auto [bx, by] = facts.boards[k];
    const Edge edges[] = {
        {Side::bottom, by, bx, spec.bw, -1, i == 0},
        {Side::top, by + spec.bh, bx, spec.bw, 1, i + 1 == spec.rows},
        {Side::left, bx, by, spec.bh, -1, j == 0},
        {Side::right, bx + spec.bw, by, spec.bh, 1, j + 1 == spec.cols},
    };
    for (const Edge& edge : edges) {
      // Without rails an outer edge is the panel's own: no rout, no tabs.
      if (edge.rail_side && rail <= 0) continue;
      const std::size_t count = tab_count(edge.length);
      tabs += count;
      edge_tabs.clear();
      for (std::size_t t = 0; t < count; ++t) {
        const double c = edge.start + edge.length * (static_cast<double>(t) + 0.5) / static_cast<double>(count);
        edge_tabs.emplace_back(c - kTabHalfWidth, c + kTabHalfWidth);
      }
      for (const auto& [a, b] : free_spans(edge.start, edge.start + edge.length, edge_tabs)) {
        out.track(rounded(edge.along(a, b)));
      }
      // Bottom and left edges between two boards leave the gap's closing
      // segments to the neighbour's top or right edge.
      const bool closes = edge.side == Side::top || edge.side == Side::right || edge.rail_side;
      const double beyond = edge.fixed + edge.outward * gap;
      const double bites_at = round_mm(edge.fixed + edge.outward * kBiteOutset);
      for (const auto& [a, b] : edge_tabs) {
        if (closes) {
          out.track(rounded(edge.across(a, edge.fixed, beyond)));
          out.track(rounded(edge.across(b, edge.fixed, beyond)));
        }
        if (edge.rail_side) rail_tabs[static_cast<std::size_t>(edge.side)].emplace_back(a, b);
        const double c = (a + b) / 2;
        for (const double step : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
          const Point p = edge.point(round_mm(c + step * kBitePitch), bites_at);
          out.bite(p.x, p.y);
        }
      }
    }
  }
  if (rail > 0) {
    const auto rout = [&](Side side, double from, double to, auto segment) {
      for (const auto& [a, b] : free_spans(from, to, rail_tabs[static_cast<std::size_t>(side)])) {
        out.track(rounded(segment(a, b)));
      }
    };
    rout(Side::bottom, rail, w - rail, [&](double a, double b) { return Segment{a, rail, b, rail}; });
    rout(Side::top, rail, w - rail, [&](double a, double b) { return Segment{a, h - rail, b, h - rail}; });
    rout(Side::left, rail, h - rail, [&](double a, double b) { return Segment{rail, a, rail, b}; });
    rout(Side::right, rail, h - rail, [&](double a, double b) { return Segment{w - rail, a, w - rail, b}; });
  }
  Marks marks;
  marks.members = {{"tabs", tabs}, {"holes", out.bites()}, {"routLines", out.tracks()}};
  marks.script = std::move(out).take();
  return marks;
}

}  // namespace panel
