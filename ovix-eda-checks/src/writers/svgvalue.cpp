/*
 * Turns the text of SVG attributes into values: lengths, number lists, transform lists and path
 * data. Each parser runs a Scanner over its text from left to right, and a failure comes back as a
 * message, except in parse_numbers, which just stops. For a path, parse_path reads one argument
 * set at a time and apply_command hands it to a PathBuilder, which carries the current point, the
 * subpath start and the last curve controls from one command to the next. The segments that come
 * out are in absolute coordinates, with arcs already turned into cubics or lines.
 */
#include "eda_checks/writers/svgvalue.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

namespace eda_checks::writers::svgvalue {
namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A piece of the input as a message shows it: printable ASCII as it is, every
// other byte as \xNN, so that a message is always valid UTF-8 whatever it quotes.
std::string shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string at_offset(std::string_view what, std::size_t pos) { return std::string(what) + " at offset " + std::to_string(pos); }

// Reads the value grammars left to right; every reader leaves `pos` after what it took.
struct Scanner {
  std::string_view s;
  std::size_t pos = 0;

  bool at_end() const { return pos >= s.size(); }
  // Gives '\0' at the end, so callers can compare the next character without a bounds check.
  char peek() const { return at_end() ? '\0' : s[pos]; }
  void skip_blanks() {
    while (!at_end() && is_blank(s[pos])) ++pos;
  }
  // Blanks, at most one comma, blanks; true when a comma was taken.
  bool skip_separator() {
    skip_blanks();
    if (peek() != ',') return false;
    ++pos;
    skip_blanks();
    return true;
  }
  // Looks at one character only, so a lone "-" passes here and is refused by number().
  bool at_number() const {
    const char c = peek();
    return is_digit(c) || c == '.' || c == '-' || c == '+';
  }

  // A number: sign, digits with at most one point, an exponent only when digits
  // follow the "e" (so "1em" is 1 and a unit). Stops before a second point.
  Result<double> number() {
    // The scan works on a copy of the position; `pos` moves only once a number has been read.
    const std::size_t start = pos;
    std::size_t i = pos;
    bool negative = false;
    // std::from_chars does not accept a leading "+", so the sign is taken here and applied to the
    // result at the end.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t body = i;
    bool digits = false;
    while (i < s.size() && is_digit(s[i])) ++i, digits = true;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && is_digit(s[i])) ++i, digits = true;
    }
    if (!digits) return Failure(at_offset("expected a number", start));
    bool negative_exponent = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      std::size_t j = i + 1;
      // The sign of the exponent is kept because from_chars reports too large and too small with
      // the same error code.
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) negative_exponent = s[j++] == '-';
      if (j < s.size() && is_digit(s[j])) {
        while (j < s.size() && is_digit(s[j])) ++j;
        i = j;
      } else {
        negative_exponent = false;
      }
    }
    double value = 0.0;
    const char* first = s.data() + body;
    const char* last = s.data() + i;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      // Too small to hold is zero; too large is refused rather than infinite.
      if (!negative_exponent) return Failure(at_offset("a number out of range", start));
      value = 0.0;
    } else if (ec != std::errc() || end != last) {
      return Failure(at_offset("expected a number", start));
    }
    pos = i;
    return negative ? -value : value;
  }

  // An arc flag: one "0" or "1", which may stand right before the next number.
  Result<bool> flag() {
    // Taking a single character lets "01.5.5" in an arc read as the flags 0 and 1 and then the
    // numbers .5 and .5.
    const char c = peek();
    if (c != '0' && c != '1') return Failure(at_offset("expected an arc flag 0 or 1", pos));
    ++pos;
    return c == '1';
  }
};

// ---- Path data ----------------------------------------------------------------

struct PathBuilder {
  std::vector<PathSegment> out;
  Point current;
  Point start;
  std::optional<Point> last_cubic_control;  // the second control of a C or S just before
  std::optional<Point> last_quad_control;   // the control of a Q or T just before

  void move(Point p) {
    out.push_back({PathSegment::Kind::move, {}, {}, p});
    // A move also opens a new subpath, so it sets the point that close() returns to.
    current = start = p;
  }
  void line(Point p) {
    out.push_back({PathSegment::Kind::line, {}, {}, p});
    current = p;
  }
  void cubic(Point c1, Point c2, Point p) {
    out.push_back({PathSegment::Kind::cubic, c1, c2, p});
    current = p;
  }
  void quadratic(Point c, Point p) {
    out.push_back({PathSegment::Kind::quadratic, c, {}, p});
    current = p;
  }
  void close() {
    out.push_back({PathSegment::Kind::close, {}, {}, start});
    // After a close the current point is the start of the subpath, so a relative command that
    // follows is measured from there.
    current = start;
  }

  // The elliptical arc from the current point to p as cubics of at most 90
  // degrees, following the end-point to centre conversion of the SVG notes.
  void arc(double rx, double ry, double rotation_deg, bool large, bool sweep, Point p) {
    // Segments move `current` as they are added, so the starting point is saved first.
    const Point p0 = current;
    if (p0 == p) return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    // With a zero radius there is no ellipse, and the divisions below would fail; the arc becomes
    // a straight line.
    if (rx == 0.0 || ry == 0.0) {
      line(p);
      return;
    }
    const double phi = rotation_deg * std::numbers::pi / 180.0;
    const double cp = std::cos(phi), sp = std::sin(phi);
    // Half the chord, turned into the axes of the ellipse, so that the rotation drops out of the
    // steps up to the centre.
    const double hx = (p0.x - p.x) / 2.0, hy = (p0.y - p.y) / 2.0;
    const double x1 = cp * hx + sp * hy;
    const double y1 = -sp * hx + cp * hy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Radii too small to span the chord are enlarged until they just reach. With both radii 1 and
    // end points 4 apart, lambda is 4 and both radii become 2.
    if (lambda > 1.0) {
      const double k = std::sqrt(lambda);
      rx *= k;
      ry *= k;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    double coef = den > 0.0 ? (rx2 * ry2 - den) / den : 0.0;
    // When the radii only just reach, rounding can leave a slightly negative value, whose square
    // root would be NaN.
    coef = coef > 0.0 ? std::sqrt(coef) : 0.0;
    // Two ellipses pass through both points, one on each side of the chord; the two flags together
    // pick the centre.
    if (large == sweep) coef = -coef;
    const double cxp = coef * rx * y1 / ry;
    const double cyp = -coef * ry * x1 / rx;
    const Point centre{cp * cxp - sp * cyp + (p0.x + p.x) / 2.0, sp * cxp + cp * cyp + (p0.y + p.y) / 2.0};
    const auto angle = [](double ux, double uy, double vx, double vy) {
      // The signed angle from u to v, from their cross and dot products, between -pi and pi.
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
    const double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
    const double theta1 = angle(1.0, 0.0, ux, uy);
    double delta = angle(ux, uy, vx, vy);
    // The sweep flag fixes the direction, so an angle of the wrong sign goes the other way round.
    // From (1,0) to (0,1) with radii 1 and the centre at the origin, delta is pi/2 for large 0 and
    // sweep 1, but -3pi/2 for large 1 and sweep 0.
    if (!sweep && delta > 0.0) delta -= 2.0 * std::numbers::pi;
    if (sweep && delta < 0.0) delta += 2.0 * std::numbers::pi;
    // Very large input can overflow on the way here. Converting a value that is not finite to the
    // int below would be undefined, so a line is drawn instead.
    if (!std::isfinite(delta) || !std::isfinite(centre.x) || !std::isfinite(centre.y)) {
      line(p);
      return;
    }
    const double quarter = std::numbers::pi / 2.0;
    // The small allowance keeps rounding from adding a piece: a quarter turn gives 1 and three
    // quarters give 3, even when delta comes out a hair too big.
    int pieces = static_cast<int>(std::ceil(std::abs(delta) / quarter - 1e-9));
    if (pieces < 1) pieces = 1;
    const double step = delta / pieces;
    // The length of the control handles relative to the tangent, about 0.5523 for a quarter turn.
    // It is negative when delta is, which makes the handles follow the direction of travel.
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    const auto on = [&](double t) {
      const double ex = rx * std::cos(t), ey = ry * std::sin(t);
      return Point{centre.x + cp * ex - sp * ey, centre.y + sp * ex + cp * ey};
    };
    const auto tangent = [&](double t) {
      const double ex = -rx * std::sin(t), ey = ry * std::cos(t);
      return Point{cp * ex - sp * ey, sp * ex + cp * ey};
    };
    Point from = p0;
    for (int i = 0; i < pieces; ++i) {
      const double ta = theta1 + step * i, tb = theta1 + step * (i + 1);
      // The last piece ends exactly on p, so rounding does not shift where the next command
      // starts.
      const Point to = i + 1 == pieces ? p : on(tb);
      const Point da = tangent(ta), db = tangent(tb);
      cubic(from + da * k, to - db * k, to);
      from = to;
    }
  }
};

constexpr std::string_view kCommands = "MmZzLlHhVvCcSsQqTtAa";

std::size_t arguments_of(char cmd) {
  switch (ascii_lower(cmd)) {
    case 'm':
    case 'l':
    case 't': return 2;
    case 'h':
    case 'v': return 1;
    case 'c': return 6;
    case 's':
    case 'q': return 4;
    case 'a': return 7;
    default: return 0;
  }
}

// Reads one argument set of a command (arc flags as flags) into `args`.
std::optional<std::string> read_arguments(Scanner& sc, char cmd, std::array<double, 7>& args) {
  const std::size_t count = arguments_of(cmd);
  const bool arc = ascii_lower(cmd) == 'a';
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) sc.skip_separator();
    if (arc && (k == 3 || k == 4)) {
      auto f = sc.flag();
      if (!f) return f.error();
      args[k] = *f ? 1.0 : 0.0;
    } else {
      auto v = sc.number();
      if (!v) return v.error();
      args[k] = *v;
    }
  }
  return std::nullopt;
}

void apply_command(PathBuilder& b, char cmd, const std::array<double, 7>& a) {
  const bool rel = cmd >= 'a' && cmd <= 'z';
  // For an absolute command the base is the origin, so pt() serves both forms.
  const Point base = rel ? b.current : Point{};
  const auto pt = [&](double x, double y) { return Point{base.x + x, base.y + y}; };
  // These stay empty unless the command is a curve of that kind. Storing them at the end therefore
  // also clears the controls after any other command.
  std::optional<Point> cubic_control, quad_control;
  switch (ascii_lower(cmd)) {
    case 'm': b.move(pt(a[0], a[1])); break;
    case 'l': b.line(pt(a[0], a[1])); break;
    // Only one coordinate is given, so the other comes from the current point; pt() would take it
    // as zero in the absolute form.
    case 'h': b.line({rel ? b.current.x + a[0] : a[0], b.current.y}); break;
    case 'v': b.line({b.current.x, rel ? b.current.y + a[0] : a[0]}); break;
    case 'c': {
      const Point c2 = pt(a[2], a[3]);
      b.cubic(pt(a[0], a[1]), c2, pt(a[4], a[5]));
      cubic_control = c2;
      break;
    }
    case 's': {
      // The first control mirrors the previous one about the current point: from (10,0) with a
      // last control of (8,3) it is (12,-3). Without a cubic just before, it is the current point
      // itself.
      const Point c1 = b.last_cubic_control ? b.current + (b.current - *b.last_cubic_control) : b.current;
      const Point c2 = pt(a[0], a[1]);
      b.cubic(c1, c2, pt(a[2], a[3]));
      cubic_control = c2;
      break;
    }
    case 'q': {
      const Point c = pt(a[0], a[1]);
      b.quadratic(c, pt(a[2], a[3]));
      quad_control = c;
      break;
    }
    case 't': {
      const Point c = b.last_quad_control ? b.current + (b.current - *b.last_quad_control) : b.current;
      b.quadratic(c, pt(a[0], a[1]));
      // The derived control is stored as well, so each T in a run mirrors the one before it.
      quad_control = c;
      break;
    }
    // The arc adds cubics, but no control is recorded for them, so an S right after it starts from
    // the current point.
    case 'a': b.arc(a[0], a[1], a[2], a[3] != 0.0, a[4] != 0.0, pt(a[5], a[6])); break;
    default: break;
  }
  b.last_cubic_control = cubic_control;
  b.last_quad_control = quad_control;
}

// ---- Transforms -----------------------------------------------------------------

Matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
Matrix rotate_deg(double deg) {
  const double r = deg * std::numbers::pi / 180.0;
  const double c = std::cos(r), s = std::sin(r);
  return {c, s, -s, c, 0, 0};
}

// `at` is the offset of the transform's name and serves only the messages.
Result<Matrix> transform_of(std::string_view name, const std::vector<double>& v, std::size_t at) {
  const auto count_error = [&](std::string_view counts) {
    return Failure(at_offset(std::string(name) + " takes " + std::string(counts) + " numbers", at));
  };
  const std::size_t n = v.size();
  if (name == "matrix") {
    if (n != 6) return count_error("6");
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  if (name == "translate") {
    if (n != 1 && n != 2) return count_error("1 or 2");
    return translate(v[0], n == 2 ? v[1] : 0.0);
  }
  if (name == "scale") {
    if (n != 1 && n != 2) return count_error("1 or 2");
    // A single factor scales both axes, whereas a missing second number of translate is 0.
    return Matrix{v[0], 0, 0, n == 2 ? v[1] : v[0], 0, 0};
  }
  if (name == "rotate") {
    if (n != 1 && n != 3) return count_error("1 or 3");
    if (n == 1) return rotate_deg(v[0]);
    // Moves the centre to the origin, turns, and moves back. For "rotate(90 10 0)" the point
    // (11,0) goes to (1,0), then (0,1), then (10,1).
    return multiply(multiply(translate(v[1], v[2]), rotate_deg(v[0])), translate(-v[1], -v[2]));
  }
  if (name == "skewX" || name == "skewY") {
    if (n != 1) return count_error("1");
    const double t = std::tan(v[0] * std::numbers::pi / 180.0);
    return name == "skewX" ? Matrix{1, 0, t, 1, 0, 0} : Matrix{1, t, 0, 1, 0, 0};
  }
  return Failure(at_offset("unknown transform '" + std::string(name) + "'", at));
}

}  // namespace

// The unit is lowered and returned beside the number without conversion: "12PX" gives 12 and "px",
// and a bare "12" has an empty unit. "5 px" is refused, since the unit must touch the number.
Result<Length> parse_length(std::string_view text) {
  Scanner sc{text};
  sc.skip_blanks();
  auto value = sc.number();
  if (!value) return Failure(value.error());
  std::string unit;
  while (!sc.at_end() && !is_blank(sc.peek())) unit += ascii_lower(sc.s[sc.pos++]);
  sc.skip_blanks();
  if (!sc.at_end()) return Failure(at_offset("unexpected text after the length", sc.pos));
  static constexpr std::array<std::string_view, 10> kUnits = {"", "px", "in", "cm", "mm", "pt", "pc", "em", "ex", "%"};
  for (const auto known : kUnits) {
    if (unit == known) return Length{*value, std::move(unit)};
  }
  return Failure("unknown unit '" + shown(unit) + "'");
}

// Stops at the first thing that is not a number and keeps what came before: "10 20 x 30" gives 10
// and 20. The caller is not told that the rest was dropped.
std::vector<double> parse_numbers(std::string_view text) {
  std::vector<double> out;
  Scanner sc{text};
  sc.skip_blanks();
  while (!sc.at_end()) {
    auto v = sc.number();
    if (!v) break;
    out.push_back(*v);
    sc.skip_separator();
  }
  return out;
}

// The product applies n first and then m, so apply(multiply(m, n), p) equals apply(m, apply(n, p))
// apart from rounding.
Matrix multiply(const Matrix& m, const Matrix& n) {
  return {m.a * n.a + m.c * n.b,       m.b * n.a + m.d * n.b,       m.a * n.c + m.c * n.d,
          m.b * n.c + m.d * n.d,       m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

Point apply(const Matrix& m, Point p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }

Result<Matrix> parse_transform(std::string_view text) {
  Scanner sc{text};
  Matrix out;
  sc.skip_blanks();
  while (!sc.at_end()) {
    const std::size_t at = sc.pos;
    std::size_t end = sc.pos;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z'))) ++end;
    if (end == sc.pos) return Failure(at_offset("expected a transform name", at));
    const std::string_view name = text.substr(sc.pos, end - sc.pos);
    sc.pos = end;
    sc.skip_blanks();
    if (sc.peek() != '(') return Failure(at_offset("expected '(' after " + std::string(name), sc.pos));
    ++sc.pos;
    sc.skip_blanks();
    std::vector<double> values;
    // In a list that is never closed, peek() gives '\0' here and number() then fails, so the loop
    // ends.
    while (sc.peek() != ')') {
      if (!values.empty()) sc.skip_separator();
      auto v = sc.number();
      if (!v) return Failure(v.error());
      values.push_back(*v);
      sc.skip_blanks();
      // No transform takes more than six numbers, so a long list is cut off early.
      if (values.size() > 6) return Failure(at_offset("too many numbers in " + std::string(name), sc.pos));
    }
    ++sc.pos;
    auto m = transform_of(name, values, at);
    if (!m) return Failure(m.error());
    // The transform written last acts first on a point: "translate(10,0) scale(2)" takes (1,0) to
    // (2,0) and then to (12,0).
    out = multiply(out, *m);
    sc.skip_separator();
  }
  return out;
}

// Blank text gives an empty path, not a failure. An error anywhere discards the segments already
// built.
Result<std::vector<PathSegment>> parse_path(std::string_view text) {
  Scanner sc{text};
  PathBuilder b;
  std::array<double, 7> args{};
  char cmd = '\0';
  sc.skip_blanks();
  while (!sc.at_end()) {
    const char c = sc.peek();
    if (kCommands.find(c) != std::string_view::npos) {
      if (cmd == '\0' && c != 'M' && c != 'm') return Failure(at_offset("the data does not start with a move", sc.pos));
      cmd = c;
      ++sc.pos;
      sc.skip_blanks();
      if (ascii_lower(cmd) == 'z') {
        b.close();
        // A close does not pass through apply_command, so the controls are cleared here.
        b.last_cubic_control.reset();
        b.last_quad_control.reset();
        continue;
      }
    } else if (cmd == '\0') {
      return Failure(at_offset("the data does not start with a move", sc.pos));
    } else if (!sc.at_number() || ascii_lower(cmd) == 'z') {
      return Failure(at_offset("unexpected character '" + shown(std::string_view(&c, 1)) + "'", sc.pos));
    }
    // One argument set, then the same command again while numbers follow; a
    // repeated move draws lines.
    for (;;) {
      if (auto error = read_arguments(sc, cmd, args)) return Failure(*error);
      apply_command(b, cmd, args);
      // "M0 0 10 0 10 10" is therefore one move and two lines.
      if (cmd == 'M') cmd = 'L';
      if (cmd == 'm') cmd = 'l';
      const bool comma = sc.skip_separator();
      if (!sc.at_number()) {
        if (comma) return Failure(at_offset("expected a number after ','", sc.pos));
        break;
      }
    }
  }
  return std::move(b.out);
}

}  // namespace eda_checks::writers::svgvalue
