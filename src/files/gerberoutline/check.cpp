// Reading outline Gerbers into draws, joining them into groups and judging
// which groups close and whether one is the board shape.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <numbers>
#include <string>

#include "eda_base/geom/grid.hpp"
#include "files/gerberoutline/gerberoutline.hpp"
#include "base/support/disjoint_sets.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace gerberoutline {
namespace {

using nlohmann::json;

// Millimetres, applied to x and y separately; also the step width of grid_id.
constexpr double kMeet = 0.01;
// Millimetres by which a loop's width and its height may each differ from the board's.
constexpr double kBoardTolerance = 0.1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_piece(std::string_view s) {
  const auto strip = [](char c) { return c == '%' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

using eda_checks::round3;

// The decimals digit two places after the first `letter`, 4 when it is not a
// digit; none when the letter is missing (the value is kept).
std::optional<int> format_decimals(std::string_view rest, char letter) {
  // In "LAX24Y24" the letter X is followed by 2 and then 4, so X has 4 decimals.
  const auto at = rest.find(letter);
  if (at == std::string_view::npos) return std::nullopt;
  if (at + 2 >= rest.size() || !is_digit(rest[at + 2])) return 4;
  return rest[at + 2] - '0';
}

// A coordinate divided by 10^decimals and scaled to millimetres, or `fallback`.
double coordinate(std::string_view rest, char letter, int decimals, double scale, double fallback) {
  // With 3 decimals and inches, "X1500" is 1500 / 1000 * 25.4 = 38.1 mm. The fallback serves both
  // a missing letter and a number that cannot be parsed.
  const auto v = coord_value(rest, letter);
  return v ? *v / std::pow(10.0, decimals) * scale : fallback;
}

// A point identified by its position in 0.01 mm steps, for counting ends.
std::int64_t grid_id(double v) {
  const double q = v / kMeet;
  // NaN and values near the limits of 64 bits are settled first, because llround has no defined
  // result for them. An ordinary 12.344 mm gives step 1234.
  if (std::isnan(q)) return 0;
  if (q >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (q <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return std::llround(q);
}

bool any_ends_meet(const OutlineDraw& a, const OutlineDraw& b) {
  return ends_meet(a.start, b.start) || ends_meet(a.start, b.end) || ends_meet(a.end, b.start) || ends_meet(a.end, b.end);
}

void add_draw(ParsedOutline& out, int mode, Point from, Point to, std::string_view rest, int xd, int yd, double scale) {
  OutlineDraw draw{{}, from, to};
  if (mode == 1) {
    draw.points = {from, to};
  } else {
    const double i = coordinate(rest, 'I', xd, scale, 0.0);
    const double j = coordinate(rest, 'J', yd, scale, 0.0);
    const Point centre{from.x + i, from.y + j};
    const double r = std::hypot(from.x - centre.x, from.y - centre.y);
    const double a0 = std::atan2(from.y - centre.y, from.x - centre.x);
    const double a1 = std::atan2(to.y - centre.y, to.x - centre.x);
    // The sweep is measured in the direction of travel and made positive by adding full turns.
    // Counter-clockwise from 170 to -170 degrees gives -340, then 20. Equal start and end angles
    // give a full circle instead of nothing.
    double sweep = mode == 3 ? a1 - a0 : a0 - a1;
    while (sweep <= 1e-9) sweep += 2 * std::numbers::pi;
    double step = 2 * std::numbers::pi;
    // A chord over this angle strays 0.001 mm from the arc, unless the lower limit of 0.01 radian
    // applies. For r = 10 the step is about 0.0283, so a full circle takes 223 segments. A zero
    // radius keeps the full-turn step and avoids the division.
    if (r != 0) step = std::max(2 * std::acos(std::clamp(1 - 0.001 / r, -1.0, 1.0)), 0.01);
    const double ratio = sweep / step;
    // The finite test must come before the cast, since converting NaN or infinity to an integer is
    // undefined. The segment count stays between 1 and 720.
    std::size_t n = std::isfinite(ratio) ? static_cast<std::size_t>(std::clamp(std::ceil(ratio), 1.0, 720.0)) : 720;
    const double s = mode == 3 ? sweep : -sweep;
    draw.points.reserve(n + 1);
    for (std::size_t k = 0; k <= n; ++k) push_arc_point(draw, centre, r, a0, s, k, n);
  }
  out.draws.push_back(std::move(draw));
}

std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string three_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Sorts the joined groups of one file into closed loops and open draws and describes them.
// `present` is shared by all layers and only ever set to true here, so one fitting layer is enough
// and a later one cannot undo it.
json layer_record(const std::string& name, const ParsedOutline& parsed, std::optional<std::pair<double, double>> board,
                  bool& present) {
  const auto& draws = parsed.draws;
  auto parent = join_draws(draws);
  std::map<std::size_t, std::vector<std::size_t>> groups;
  // An entry of `parent` may point to another draw that is not the root, so each index has to go
  // through find_root before grouping.
  for (std::size_t i = 0; i < draws.size(); ++i) groups[find_root(parent, i)].push_back(i);
  json loops = json::array();
  std::size_t open_draws = 0;
  std::vector<std::pair<double, double>> sizes;
  for (const auto& [root, members] : groups) {
    bool closed = false;
    if (members.size() == 1) {
      const auto& d = draws[members.front()];
      // A lone draw closes only as an arc: a very short straight line also has meeting ends, but
      // just two points.
      closed = ends_meet(d.start, d.end) && d.points.size() > 2;
    } else {
      std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> count;
      for (const auto m : members) {
        ++count[{grid_id(draws[m].start.x), grid_id(draws[m].start.y)}];
        ++count[{grid_id(draws[m].end.x), grid_id(draws[m].end.y)}];
      }
      // A group is closed when an even number of ends lies on every grid point. A square of four
      // lines has two ends at each corner. A stub added to one corner makes that corner 3 and its
      // free end 1, and then all five draws count as open.
      closed = std::ranges::all_of(count, [](const auto& c) { return c.second % 2 == 0; });
    }
    if (!closed) {
      open_draws += members.size();
      continue;
    }
    // The box is taken over the path points, arc points included, and adds nothing for line width.
    double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (const auto m : members) {
      for (const auto& p : draws[m].points) {
        // The comma joins both updates into one statement under the `if`; a semicolon there would
        // let NaN reach the second one.
        if (!std::isnan(p.x)) min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        if (!std::isnan(p.y)) min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
      }
    }
    // If no usable coordinate was seen, the maximum is still below the minimum and the size
    // becomes 0 instead of minus infinity.
    const double w = max_x >= min_x ? round3(max_x - min_x) : 0.0;
    const double h = max_y >= min_y ? round3(max_y - min_y) : 0.0;
    sizes.emplace_back(w, h);
    loops.push_back({{"widthMm", w}, {"heightMm", h}, {"draws", members.size()}});
  }
  std::string note;
  if (sizes.empty()) {
    note = "no closed loop";
  } else {
    note = plural(sizes.size(), "closed loop") + " (";
    // The note shows at most four sizes, while its count and "closedLoops" cover all of them.
    for (std::size_t i = 0; i < sizes.size() && i < 4; ++i) {
      if (i > 0) note += ", ";
      note += json(sizes[i].first).dump() + " x " + json(sizes[i].second).dump();
    }
    note += " mm)";
  }
  if (open_draws != 0) note += ", " + plural(open_draws, "draw") + " that close nothing";
  json shape = nullptr;
  if (board) {
    // Width is compared with width and height with height, so a 50 x 30 loop does not match a 30 x
    // 50 board.
    const bool match = std::ranges::any_of(sizes, [&](const auto& s) {
      return std::abs(s.first - board->first) <= kBoardTolerance && std::abs(s.second - board->second) <= kBoardTolerance;
    });
    shape = match;
    note += (match ? ": one is the board shape (" : ", none the board shape (") + three_decimals(board->first) + " x " +
            three_decimals(board->second) + " mm)";
    if (match) present = true;
  } else if (!sizes.empty()) {
    // Without a board size to compare with, any closed loop counts as an outline and "boardShape"
    // stays null.
    present = true;
  }
  return {{"file", name},           {"draws", draws.size()}, {"flashes", parsed.flashes}, {"closedLoops", std::move(loops)},
          {"openDraws", open_draws}, {"boardShape", shape},  {"note", std::move(note)}};
}

bool is_outline_file(std::string_view name) {
  const auto dot = name.rfind('.');
  // A name without a dot is taken whole as the extension, so a file called just "GKO" qualifies.
  const std::string ext = eda_checks::text::ascii_upper(dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (ext == "GKO" || ext == "GM1" || ext == "GML") return true;
  return ext == "GBR" && eda_checks::text::ascii_lower(name).find("outline") != std::string::npos;
}

}  // namespace

std::optional<double> coord_value(std::string_view command, char letter) {
  const auto at = command.find(letter);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at + 1;
  while (end < command.size() && (is_digit(command[end]) || command[end] == '-' || command[end] == '+')) ++end;
  // Only digits and signs directly after the first such letter are taken: "X-1500Y200D01" gives
  // -1500 for X. The format's decimals are applied later, in coordinate.
  return support::parse_float_text(command.substr(at + 1, end - at - 1));
}

void push_arc_point(OutlineDraw& draw, Point centre, double r, double a0, double s, std::size_t k, std::size_t n) {
  const double theta = a0 + static_cast<double>(k) * s / static_cast<double>(n);
  draw.points.push_back({centre.x + r * std::cos(theta), centre.y + r * std::sin(theta)});
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) { return support::find_root(parent, i); }

// Each axis is tested on its own, so ends 0.009 mm apart in both x and y meet although their
// distance is about 0.013 mm.
bool ends_meet(Point a, Point b) { return std::abs(a.x - b.x) <= kMeet && std::abs(a.y - b.y) <= kMeet; }

// Runs through the commands between "*" marks. Decimals, unit, drawing mode and current point
// carry over from one command to the next, so a format or unit command affects only the
// coordinates after it. Until one appears, 4 decimals and millimetres apply.
ParsedOutline parse_outline(std::string_view text) {
  ParsedOutline out;
  int xd = 4, yd = 4, mode = 1;
  double scale = 1.0;
  Point current;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto star = text.find('*', pos);
    std::string_view piece =
        trim_piece(text.substr(pos, star == std::string_view::npos ? std::string_view::npos : star - pos));
    // Without a further "*" the position moves past the end, so an unterminated last command is
    // still handled once.
    pos = star == std::string_view::npos ? text.size() + 1 : star + 1;
    if (piece.empty()) continue;
    if (piece.starts_with("FS")) {
      const auto rest = piece.substr(2);
      if (const auto d = format_decimals(rest, 'X')) xd = *d;
      if (const auto d = format_decimals(rest, 'Y')) yd = *d;
      continue;
    }
    if (piece.starts_with("MOMM")) {
      scale = 1.0;
      continue;
    }
    if (piece.starts_with("MOIN")) {
      scale = 25.4;
      continue;
    }
    // These commands can hold the letters looked for below. In "ADD10R,1X2" the X2 would otherwise
    // be read as a coordinate and move the current point.
    if (std::ranges::any_of(std::array<std::string_view, 7>{"AD", "AM", "LP", "TF", "TA", "TO", "TD"},
                            [&](std::string_view p) { return piece.starts_with(p); })) {
      continue;
    }
    // Several G codes may lead one command, and the coordinates may follow directly: "G01X100D01"
    // sets mode 1 and leaves "X100D01". Codes other than 1 to 3 are removed without effect.
    while (piece.starts_with('G')) {
      std::size_t digits = 1;
      while (digits < piece.size() && is_digit(piece[digits])) ++digits;
      const std::string_view code = piece.substr(1, digits - 1);
      if (code == "01" || code == "1") mode = 1;
      if (code == "02" || code == "2") mode = 2;
      if (code == "03" || code == "3") mode = 3;
      piece.remove_prefix(digits);
    }
    if (piece.find_first_of("XYD") == std::string_view::npos) continue;
    std::optional<std::uint32_t> d_code;
    if (const auto at = piece.find('D'); at != std::string_view::npos) {
      std::uint64_t value = 0;
      std::size_t i = at + 1;
      bool fits = i < piece.size() && is_digit(piece[i]);
      for (; i < piece.size() && is_digit(piece[i]); ++i) {
        value = value * 10 + static_cast<std::uint64_t>(piece[i] - '0');
        if (value > 0xFFFFFFFFULL) fits = false;
        // The cap keeps a long run of digits from overflowing 64 bits. It lies above the 32-bit
        // limit, and `fits` is already false by then.
        if (value > 0xFFFFFFFFFFULL) value = 0xFFFFFFFFFFULL;
      }
      if (fits) d_code = static_cast<std::uint32_t>(value);
    }
    // An axis that is not given keeps its current value, so "Y50D01" draws straight up or down in
    // mode 1.
    const Point next{coordinate(piece, 'X', xd, scale, current.x), coordinate(piece, 'Y', yd, scale, current.y)};
    if (d_code == 3u) ++out.flashes;
    // The draw has to be added before `current` moves, because `current` is its start point.
    // Commands with another D code, or none, only move the point.
    if (d_code == 1u) add_draw(out, mode, current, next, piece, xd, yd, scale);
    current = next;
  }
  return out;
}

// Compares each pair of draws, so the work grows with the square of their number. The joins are
// made in the same order as in join_draws, by i and then by rising j.
std::vector<std::size_t> join_draws_pairwise(const std::vector<OutlineDraw>& draws) {
  std::vector<std::size_t> parent(draws.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (std::size_t i = 0; i < draws.size(); ++i) {
    for (std::size_t j = i + 1; j < draws.size(); ++j) {
      // Roots are linked, not the draws themselves, so everything joined earlier to either draw
      // comes along.
      if (any_ends_meet(draws[i], draws[j])) parent[find_root(parent, i)] = find_root(parent, j);
    }
  }
  return parent;
}

// Every draw's two ends (2i and 2i + 1 for draw i) go into the engine's grid;
// each end asks for the ends within twice the meeting distance, a box that
// holds every end it meets. An end with a coordinate that is not finite meets
// nothing, so it is left out.
std::vector<std::size_t> join_draws(const std::vector<OutlineDraw>& draws) {
  std::vector<std::size_t> parent(draws.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  const auto end_box = [](Point p) {
    // The empty box keeps the end's place in the list; leaving the entry out would shift the ids,
    // and id / 2 would name the wrong draw.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return eda_checks::geom::BBox::empty();
    return eda_checks::geom::BBox::of({p.x, p.y}, {p.x, p.y});
  };
  std::vector<eda_checks::geom::BBox> ends;
  ends.reserve(draws.size() * 2);
  for (const OutlineDraw& d : draws) {
    ends.push_back(end_box(d.start));
    ends.push_back(end_box(d.end));
  }
  const eda_checks::geom::Grid grid = eda_checks::geom::Grid::over(ends);
  std::vector<std::size_t> later;
  for (std::size_t i = 0; i < draws.size(); ++i) {
    later.clear();
    for (std::size_t e = 2 * i; e < 2 * i + 2; ++e) {
      grid.visit(ends[e].inflated(2 * kMeet), [&](eda_checks::geom::Grid::Id id, const eda_checks::geom::BBox&) {
        // End 5 belongs to draw 2. Taking only draws after i tests each pair once.
        if (id / 2 > i) later.push_back(id / 2);
      });
    }
    // Both ends of a draw can find the same neighbour, so duplicates go, and sorting makes the
    // joins run in rising order.
    std::ranges::sort(later);
    const auto dup = std::ranges::unique(later);
    later.erase(dup.begin(), dup.end());
    for (const auto j : later) {
      // The search box is wider than the meeting distance, so a hit is only a candidate and the
      // exact test decides.
      if (any_ends_meet(draws[i], draws[j])) parent[find_root(parent, i)] = find_root(parent, j);
    }
  }
  return parent;
}

json check_outline_gerber(const json& run_reply, std::optional<std::pair<double, double>> board_mm) {
  const std::string dir = support::text_member(run_reply, "outputDir");
  json layers = json::array();
  bool present = false;
  const auto files_it = run_reply.is_object() ? run_reply.find("files") : run_reply.end();
  if (run_reply.is_object() && files_it != run_reply.end() && files_it->is_array()) {
    for (const auto& f : *files_it) {
      const std::string name = f.is_string() ? f.get<std::string>() : std::string();
      // An entry that is not a text has become an empty name, which fails this test.
      if (!is_outline_file(name)) continue;
      const auto bytes = support::read_caller_bytes(support::join_path_text(dir, name));
      // An unreadable file is parsed as empty text, so it still gets a record, with no draws and
      // no closed loop.
      const ParsedOutline parsed = parse_outline(bytes ? std::string_view(*bytes) : std::string_view());
      layers.push_back(layer_record(name, parsed, board_mm, present));
    }
  }
  // "present" is null when there is neither an outline file nor an output folder, and false when a
  // folder is named but nothing fits. layers.empty() has to be read before `layers` is moved; the
  // left-to-right order of a braced list ensures that.
  json out{{"present", layers.empty() && dir.empty() ? json(nullptr) : json(present)}, {"layers", std::move(layers)}};
  if (board_mm) out["boardMm"] = json::array({round3(board_mm->first), round3(board_mm->second)});
  return out;
}

}  // namespace gerberoutline
