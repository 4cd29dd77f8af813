// The value grammars of SVG attributes: lengths with their units, number lists
// in their compact forms ("1.5.5" is 1.5 and .5, "10-5" is 10 and -5),
// transform lists folded into one matrix, and path data given back as
// absolute moves, lines, cubics, quadratics and closes (relative commands,
// implicit repeats, the smooth and shorthand forms and elliptical arcs already
// converted). Pure functions on texts; failures are messages, never throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/point.hpp"
#include "eda_checks/writers/svgresult.hpp"

namespace eda_checks::writers::svgvalue {

using geom::Point;

// A number with its unit as written: "", "px", "in", "cm", "mm", "pt", "pc",
// "em", "ex" or "%" (units compared ignoring ASCII case, given in lower case).
struct Length {
  double value = 0.0;
  std::string unit;
};
// One length, blanks around it allowed; anything else after the number, or an
// unknown unit, is a message.
Result<Length> parse_length(std::string_view text);

// The numbers of a list separated by blanks and commas, read up to the first
// text that is not a number (what follows it is dropped, as a renderer would).
std::vector<double> parse_numbers(std::string_view text);

// The affine matrix (a, b, c, d, e, f): (x, y) maps to (a x + c y + e, b x + d y + f).
struct Matrix {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;
  friend constexpr bool operator==(const Matrix&, const Matrix&) = default;
};
// m x n: n applies first, then m.
Matrix multiply(const Matrix& m, const Matrix& n);
Point apply(const Matrix& m, Point p);
// A transform list (matrix, translate, scale, rotate, skewX, skewY, separated
// by blanks or commas) folded in order: the rightmost applies first. An empty
// list is the identity.
Result<Matrix> parse_transform(std::string_view text);

struct PathSegment {
  enum class Kind { move, line, cubic, quadratic, close };
  Kind kind = Kind::move;
  Point c1;  // first control point (cubic, quadratic)
  Point c2;  // second control point (cubic)
  Point to;  // end point (move, line, cubic, quadratic; the subpath start for close)
};
// Path data as absolute segments. Elliptical arcs become cubics of at most 90
// degrees each (radii scaled up when too small for the end points, a zero
// radius as a line, equal end points as nothing). Data that breaks anywhere is
// a message, not its readable first part.
Result<std::vector<PathSegment>> parse_path(std::string_view text);

}  // namespace eda_checks::writers::svgvalue
