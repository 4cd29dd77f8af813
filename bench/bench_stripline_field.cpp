// A small 2-D field solver for striplines, run by hand to make the reference
// table of tests/engine/impedance/stripline_field_test.cpp (about two and a
// half minutes); it shares no code with the engine's stripline model.
//
// The cross-section between two ground planes (y = 0 and y = b) is a
// rectangular grid, graded finer towards the strip's edges and corners. The
// strip is held at potential 1, the planes and a far side wall (6 b beyond
// the strip, where the field has fallen by e^-6pi) at 0. Only the half x >= 0
// is solved: x = 0 is a mirror for a single strip, and for the odd mode of a
// pair it is the electric wall midway between the two strips. The
// five-point Laplace equation is solved exactly (banded Cholesky), and the
// capacitance per length over the permittivity is the field energy
// sum over the grid links of (dual cell width / link length) * (step in
// potential)^2. In one dielectric, Z = eta0 / (sqrt(Dk) * C / eps). Each
// geometry is solved on three nested grids and extrapolated; checked against
// the conformal-map value of a thin centred strip (w / b 0.03 to 2), the
// answer is within 0.07 %.
//
// Usage: bench_stripline_field
//   prints the check below, then one line per case {h1, h2, t, dk, z, gap,
//   width}: the width (mm) at which the field solution meets the target.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEta0 = 376.730313668;  // ohm, the impedance of free space

// Grid lines over [keys.front(), keys.back()] through every key: the spacing
// is `fine` at each key and grows by `growth` times the distance to the
// nearer key, up to `coarse`.
std::vector<double> graded(std::vector<double> keys, double fine, double coarse, double growth) {
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end(), [](double a, double b) { return std::abs(a - b) < 1e-12; }),
             keys.end());
  std::vector<double> out{keys.front()};
  for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
    const double p = keys[k], q = keys[k + 1];
    const auto step_at = [&](double x) { return std::min(coarse, fine + growth * std::min(x - p, q - x)); };
    std::vector<double> xs;
    for (double x = p + step_at(p); x < q - 0.5 * step_at(x); x += step_at(x)) xs.push_back(x);
    const double last = xs.empty() ? p : xs.back();
    const double stretch = (q - p) / (last - p + step_at(last));  // the last step ends on q
    for (const double x : xs) out.push_back(p + (x - p) * stretch);
    out.push_back(q);
  }
  return out;
}

// Every interval cut into `parts` equal ones: the finer grids hold the
// coarser, so that the answers converge smoothly and can be extrapolated.
std::vector<double> split(const std::vector<double>& lines, int parts) {
  std::vector<double> out{lines.front()};
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    for (int k = 1; k <= parts; ++k) out.push_back(lines[i] + (lines[i + 1] - lines[i]) * k / parts);
  }
  return out;
}

// One strip, or one of a pair at edge gap `gap` (below 0: a single strip):
// its bottom h2 above the lower plane, its top h1 below the upper one.
struct Strip {
  double w, t, h1, h2;
  double gap = -1.0;
};

// C / eps of the half cross-section, on the base grid with every interval
// cut into `parts`.
double half_capacitance(const Strip& s, int parts) {
  const double b = s.h1 + s.h2 + s.t;
  const bool pair = s.gap >= 0.0;
  const double x0 = pair ? s.gap / 2.0 : 0.0, x1 = pair ? x0 + s.w : s.w / 2.0;
  double fine = std::min({s.w / 3.0, s.h1 / 3.0, s.h2 / 3.0});
  if (s.t > 0.0) fine = std::min(fine, s.t);
  if (pair) fine = std::min(fine, s.gap / 3.0);
  const double coarse = b / 6.0, growth = 0.5;
  std::vector<double> kx = {0.0, x1, x1 + 6.0 * b};
  if (pair) kx.push_back(x0);
  const std::vector<double> xs = split(graded(kx, fine, coarse, growth), parts);
  const std::vector<double> ys = split(graded({0.0, s.h2, s.h2 + s.t, b}, fine, coarse, growth), parts);
  const std::size_t n = xs.size(), m = ys.size(), total = n * m;
  const auto at = [m](std::size_t i, std::size_t j) { return i * m + j; };  // band m

  std::vector<double> value(total, 0.0);
  std::vector<char> fixed(total, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      const double x = xs[i], y = ys[j];
      const std::size_t k = at(i, j);
      if (x >= x0 - 1e-12 && x <= x1 + 1e-12 && y >= s.h2 - 1e-12 && y <= s.h2 + s.t + 1e-12) {
        fixed[k] = 1;
        value[k] = 1.0;
      } else if (j == 0 || j + 1 == m || i + 1 == n || (pair && i == 0)) {
        fixed[k] = 1;
      }
    }
  }
  const auto dual = [](const std::vector<double>& v, std::size_t i) {
    return ((i + 1 < v.size() ? v[i + 1] : v[i]) - (i > 0 ? v[i - 1] : v[i])) / 2.0;
  };
  // Link weights: east from (i, j) to (i + 1, j), north to (i, j + 1).
  const auto east = [&](std::size_t i, std::size_t j) { return dual(ys, j) / (xs[i + 1] - xs[i]); };
  const auto north = [&](std::size_t i, std::size_t j) { return dual(xs, i) / (ys[j + 1] - ys[j]); };

  // The symmetric banded system, lower band: band[k * (m + 1) + d] is the
  // entry (k, k - d). Fixed nodes are rows of the identity.
  std::vector<double> band(total * (m + 1), 0.0), rhs(total, 0.0);
  const auto entry = [&](std::size_t r, std::size_t c) -> double& { return band[r * (m + 1) + (r - c)]; };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t k = at(i, j);
      if (fixed[k]) {
        entry(k, k) = 1.0;
        rhs[k] = value[k];
        continue;
      }
      const auto link = [&](std::size_t other, double weight) {
        entry(k, k) += weight;
        if (fixed[other]) {
          rhs[k] += weight * value[other];
        } else if (other < k) {
          entry(k, other) -= weight;
        }
      };
      if (i + 1 < n) link(at(i + 1, j), east(i, j));
      if (i > 0) link(at(i - 1, j), east(i - 1, j));
      if (j + 1 < m) link(at(i, j + 1), north(i, j));
      if (j > 0) link(at(i, j - 1), north(i, j - 1));
    }
  }
  // Cholesky in the band (row k's entries reach back m columns), then the
  // two triangular solves.
  for (std::size_t k = 0; k < total; ++k) {
    const std::size_t first = k > m ? k - m : 0;
    for (std::size_t c = first; c < k; ++c) {
      double sum = entry(k, c);
      for (std::size_t p = first; p < c; ++p) sum -= entry(k, p) * entry(c, p);
      entry(k, c) = sum / entry(c, c);
    }
    double diag = entry(k, k);
    for (std::size_t p = first; p < k; ++p) diag -= entry(k, p) * entry(k, p);
    entry(k, k) = std::sqrt(diag);
  }
  std::vector<double> phi(rhs);
  for (std::size_t k = 0; k < total; ++k) {
    for (std::size_t d = 1; d <= m && d <= k; ++d) phi[k] -= entry(k, k - d) * phi[k - d];
    phi[k] /= entry(k, k);
  }
  for (std::size_t k = total; k-- > 0;) {
    phi[k] /= entry(k, k);
    for (std::size_t d = 1; d <= m && d <= k; ++d) phi[k - d] -= entry(k, k - d) * phi[k];
  }

  double energy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t k = at(i, j);
      if (i + 1 < n) energy += east(i, j) * std::pow(phi[at(i + 1, j)] - phi[k], 2);
      if (j + 1 < m) energy += north(i, j) * std::pow(phi[at(i, j + 1)] - phi[k], 2);
    }
  }
  return energy;
}

// Single-ended impedance, or the differential one (twice the odd mode's), at
// Dk: solved on three grids, each twice as fine as the last, and
// extrapolated to the limit (Aitken) from the rate at which the answers close.
double field_impedance(const Strip& s, double dk) {
  const auto z_at = [&](int parts) {
    const double c = half_capacitance(s, parts);
    return (s.gap < 0.0 ? kEta0 / (2.0 * c) : 2.0 * kEta0 / c) / std::sqrt(dk);
  };
  const double z2 = z_at(2), z4 = z_at(4), z8 = z_at(8);
  const double ratio = (z4 - z2) / (z8 - z4);
  return z8 + (z8 - z4) / (ratio - 1.0);
}

// The width at which the field solution meets the target: regula falsi
// (Illinois) on ln(width), where the impedance is nearly straight, inside a
// bracket that holds the answer. The bracket is found stepping down from a
// wide strip, so that of a pair whose gap follows its width (its impedance
// falls again as the two narrow and close in) the wider answer is taken.
double field_width(Strip s, double dk, double target, bool gap_is_width) {
  const auto z_less_target = [&](double lw) {
    s.w = std::exp(lw);
    if (gap_is_width) s.gap = s.w;
    return field_impedance(s, dk) - target;
  };
  const double b = s.h1 + s.h2 + s.t;
  double c = std::log(5.0 * b), fc = z_less_target(c);
  double a = c - std::log(1.5), fa = z_less_target(a);
  while (fa < 0.0 && a > std::log(0.01 * b)) {
    c = a, fc = fa;
    a -= std::log(1.5);
    fa = z_less_target(a);
  }
  if (!(fa > 0.0 && fc < 0.0)) return std::nan("");
  int side = 0;
  for (int i = 0; i < 60; ++i) {
    const double m = (a * fc - c * fa) / (fc - fa);
    const double fm = z_less_target(m);
    if (std::abs(fm) < 1e-5 * target) return std::exp(m);
    if (fm > 0.0) {
      a = m, fa = fm;
      if (side == 1) fc /= 2.0;
      side = 1;
    } else {
      c = m, fc = fm;
      if (side == -1) fa /= 2.0;
      side = -1;
    }
  }
  return std::exp((a + c) / 2.0);
}

// K(k) of the complete elliptic integral, through the arithmetic-geometric mean.
double elliptic_k(double k) {
  double a = 1.0, g = std::sqrt(1.0 - k * k);
  for (int i = 0; i < 40; ++i) {
    const double next = (a + g) / 2.0;
    g = std::sqrt(a * g);
    a = next;
  }
  return kPi / (2.0 * a);
}

}  // namespace

int main() {
  // The check: a strip of no thickness centred between planes, whose exact
  // impedance is eta0 / 4 * K(k) / K(k') with k = sech(pi w / 2 b).
  for (const double w : {0.1, 0.5, 2.0}) {
    const double k = 1.0 / std::cosh(kPi * w / 2.0);
    const double exact = kEta0 / 4.0 * elliptic_k(k) / elliptic_k(std::sqrt(1.0 - k * k));
    const double field = field_impedance({w, 0.0, 0.5, 0.5}, 1.0);
    std::printf("# thin centred strip w/b %.2f: exact %.4f, field %.4f (%+.3f %%)\n", w, exact, field,
                100.0 * (field / exact - 1.0));
  }

  struct Case {
    double h1, h2, t, dk, z;
    double gap;  // differential cases: the edge gap, 0 for a gap equal to the width; below 0: single-ended
  };
  const Case cases[] = {
      // single-ended, symmetric
      {0.1, 0.1, 0.0175, 3.0, 40, -1},
      {0.2, 0.2, 0.035, 4.3, 50, -1},
      {0.5, 0.5, 0.035, 4.3, 50, -1},
      {0.5, 0.5, 0.07, 4.3, 40, -1},
      {1.0, 1.0, 0.035, 3.5, 75, -1},
      {1.5, 1.5, 0.035, 3.0, 100, -1},
      {0.3, 0.3, 0.0175, 10.2, 40, -1},
      {0.75, 0.75, 0.07, 10.2, 50, -1},
      // single-ended, offset
      {0.1, 0.2, 0.035, 3.0, 40, -1},
      {0.2, 0.1, 0.0175, 4.3, 40, -1},
      {0.2, 0.4, 0.0175, 4.3, 50, -1},
      {0.2, 1.065, 0.035, 4.45, 50, -1},
      {0.1, 1.5, 0.035, 4.3, 50, -1},
      {0.1, 1.5, 0.07, 4.3, 40, -1},
      {0.1, 0.5, 0.07, 3.5, 45, -1},
      {0.5, 1.0, 0.07, 4.3, 50, -1},
      {1.5, 0.5, 0.035, 3.0, 75, -1},
      {1.5, 0.2, 0.0175, 3.0, 90, -1},
      {1.0, 1.5, 0.035, 10.2, 40, -1},
      {0.3, 0.6, 0.035, 3.0, 90, -1},
      {0.4, 0.15, 0.035, 4.3, 60, -1},
      {0.15, 0.8, 0.0175, 10.2, 45, -1},
      // differential, the gap equal to the width
      {0.1, 0.1, 0.0175, 3.0, 85, 0},
      {0.1, 0.2, 0.0175, 3.0, 85, 0},
      {0.2, 0.2, 0.035, 4.3, 80, 0},
      {0.5, 0.5, 0.0175, 3.0, 85, 0},
      {0.5, 0.5, 0.07, 3.0, 85, 0},
      {0.5, 1.0, 0.0175, 4.3, 100, 0},
      {1.5, 1.5, 0.0175, 4.3, 100, 0},
      {1.0, 1.5, 0.07, 3.0, 85, 0},
      {0.1, 1.5, 0.035, 4.3, 70, 0},
      // differential at a given gap
      {0.1, 0.1, 0.0175, 3.0, 85, 0.15},
      {0.2, 1.065, 0.035, 4.45, 90, 0.15},
      {0.5, 1.0, 0.07, 3.0, 85, 0.25},
      {0.2, 0.5, 0.035, 4.3, 100, 0.2},
      {0.3, 0.3, 0.035, 10.2, 60, 0.2},
      {1.5, 0.5, 0.035, 3.5, 100, 0.3},
  };
  for (const Case& c : cases) {
    const bool pair = c.gap >= 0.0;
    Strip s{0.0, c.t, c.h1, c.h2, pair ? c.gap : -1.0};
    const double w = field_width(s, c.dk, c.z, pair && c.gap == 0.0);
    std::printf("{%g, %g, %g, %g, %g, %g, %.5f},\n", c.h1, c.h2, c.t, c.dk, c.z, c.gap, w);
    std::fflush(stdout);
  }
}
