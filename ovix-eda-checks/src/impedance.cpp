#include "eda_checks/impedance.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string_view>

#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::impedance {
namespace {

using nlohmann::json;

constexpr double kMinWidthMm = 0.01;
constexpr double kMaxWidthMm = 20.0;
constexpr int kBisectionSteps = 80;
constexpr double kThinDielectricMm = 0.05;
constexpr double kNarrowestFabMm = 0.075;
constexpr std::string_view kNoDielectric = "no dielectric next to this layer in the stack";
constexpr std::string_view kHint =
    "Widths are for uncoated copper: solder mask lowers an outer layer's impedance by about 1 to 3 ohm. Inner layers "
    "assume planes on both neighbours. Within a few percent of a field solver; send the fab the target and let its "
    "stack-up tune it. apply:{scope} answers one width or diffpair rule per layer at +/-10% for add_rule.";
constexpr std::string_view kPlanNote =
    "A plan only: nothing changed. Run add_rule once per rule; each is scoped to its layer and to scope.";
constexpr std::string_view kBadScope =
    "apply.scope is the tool's query for what the rule covers (Zeziru: InNetClass('RF'); KiCad: A.NetClass == 'RF')";

constexpr auto& r3 = eda_checks::round3;
constexpr auto& r1 = eda_checks::round1;

constexpr auto& number_arg = input::number_member;

double coth(double x) { return std::cosh(x) / std::sinh(x); }

std::optional<LineModel> line_model(const ImpedanceLayer& layer) {
  if (!layer.above && !layer.below) return std::nullopt;
  LineModel m;
  m.t = layer.copper_mm;
  if (layer.above && layer.below) {
    m.stripline = true;
    m.h1 = layer.above->thickness_mm;
    m.h2 = layer.below->thickness_mm;
    m.dk = (layer.above->dk * m.h1 + layer.below->dk * m.h2) / (m.h1 + m.h2);
    m.height = m.h1 + m.h2 + m.t;  // the plane spacing b
  } else {
    const Dielectric& d = layer.above ? *layer.above : *layer.below;
    m.h1 = d.thickness_mm;
    m.dk = d.dk;
    m.height = d.thickness_mm;
  }
  return m;
}

// The width in 0.01 to 20 mm at which the falling function meets the target;
// none when the target lies outside the function's values at those ends. A Dk
// below 1 is outside the formulas: its layer reaches no target.
//
// The impedance of a pair whose gap follows its width does not fall all the
// way: as the two lines narrow they also close in, and below some width the
// coupling wins and the impedance falls again. Where the function rises from
// the narrowest width, the search keeps to its falling side, from its peak
// (found by golden section on the logarithm of the width) to the widest.
template <class F>
std::optional<double> solve(F f, double target, double dk) {
  if (!(dk >= 1.0)) return std::nullopt;
  double lo = kMinWidthMm, hi = kMaxWidthMm;
  double at_min = f(kMinWidthMm);
  if (f(kMinWidthMm * 1.001) > at_min) {
    constexpr double kGolden = 0.6180339887498949;
    double a = std::log(kMinWidthMm), b = std::log(kMaxWidthMm);
    double c = b - kGolden * (b - a), d = a + kGolden * (b - a);
    double fc = f(std::exp(c)), fd = f(std::exp(d));
    for (int i = 0; i < 40; ++i) {
      if (fc > fd) {
        b = d, d = c, fd = fc;
        c = b - kGolden * (b - a);
        fc = f(std::exp(c));
      } else {
        a = c, c = d, fc = fd;
        d = a + kGolden * (b - a);
        fd = f(std::exp(d));
      }
    }
    lo = std::exp((a + b) / 2.0);
    at_min = f(lo);
  }
  const double at_max = f(kMaxWidthMm);
  if (!(at_max <= target && target <= at_min)) return std::nullopt;
  for (int i = 0; i < kBisectionSteps; ++i) {
    const double mid = (lo + hi) / 2.0;
    if (f(mid) > target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const double w = (lo + hi) / 2.0;
  if (!std::isfinite(f(w))) return std::nullopt;
  return w;
}

json dielectric_mm(const std::optional<Dielectric>& d) { return d ? json(r3(d->thickness_mm)) : json(nullptr); }

}  // namespace

double um_to_mm(const json& value) { return value.is_number() ? value.get<double>() / 1000.0 : 0.0; }

std::optional<Dielectric> read_dielectric(const json& entry) {
  const json* um = input::member(entry, "dielectricUm");
  const double thickness = um ? um_to_mm(*um) : 0.0;
  if (!(thickness > 0.0)) return std::nullopt;
  const json* dk = input::member(entry, "dk1000");
  return Dielectric{thickness, dk && dk->is_number() ? dk->get<double>() / 1000.0 : 4.3};
}

std::vector<ImpedanceLayer> impedance_layers(const json& stack) {
  std::vector<ImpedanceLayer> out;
  const json* layers = input::member(stack, "layers");
  if (!layers || !layers->is_array()) return out;
  for (std::size_t i = 0; i < layers->size(); ++i) {
    const json& entry = (*layers)[i];
    ImpedanceLayer layer;
    layer.name = std::string(input::get_str(entry, "name"));
    if (i > 0) layer.above = read_dielectric((*layers)[i - 1]);
    layer.below = read_dielectric(entry);
    const json* copper = input::member(entry, "copperUm");
    layer.copper_mm = std::max(0.0, copper ? um_to_mm(*copper) : 0.0);
    out.push_back(std::move(layer));
  }
  return out;
}

std::vector<StackCopperLayer> stack_copper_layers(const json& stack) {
  std::vector<StackCopperLayer> out;
  const json* layers = input::member(stack, "layers");
  if (!layers || !layers->is_array()) return out;
  const std::size_t n = layers->size();
  for (std::size_t i = 0; i < n; ++i) {
    const json& entry = (*layers)[i];
    StackCopperLayer layer;
    if (const json* name = input::member(entry, "layer"); name && name->is_string()) {
      layer.name = name->get<std::string>();
    } else if (i == 0) {
      layer.name = "F.Cu";
    } else if (i + 1 == n) {
      layer.name = "B.Cu";
    } else {
      layer.name = "In" + std::to_string(i) + ".Cu";
    }
    const json* kind = input::member(entry, "kind");
    layer.plane = kind && kind->is_string() && kind->get_ref<const std::string&>() == "plane";
    if (layer.plane) layer.net = std::string(input::get_str(entry, "net"));
    out.push_back(std::move(layer));
  }
  return out;
}

std::vector<std::string> lowercase_strings(const json& array) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto item = input::next_string_item(array, pos)) out.push_back(text::ascii_lower(*item));
  return out;
}

// Microstrip: Hammerstad and Jensen's closed form with their strip-thickness
// correction.
double microstrip_z01(double x) {
  constexpr double kTwoPiLessSix = 0.28318530717958623;
  return 60.0 * std::log((6.0 + kTwoPiLessSix * std::exp(-std::pow(30.666 / x, 0.7528))) / x + std::sqrt(1.0 + 4.0 / (x * x)));
}

double microstrip_z0(double w, double h, double t, double dk) {
  constexpr double kFourE = 10.87312731383618;
  const double u = w / h;
  const double T = t / h;
  double du1 = 0.0;
  if (T > 0.0) {
    const double c = coth(std::sqrt(6.517 * u));
    du1 = (T / std::numbers::pi) * std::log(1.0 + kFourE / (T * c * c));
  }
  const double dur = 0.5 * (1.0 + 1.0 / std::cosh(std::sqrt(dk - 1.0))) * du1;
  const double ur = u + dur;
  const double ur4 = ur * ur * ur * ur;
  const double a = 1.0 + std::log((ur4 + std::pow(ur / 52.0, 2.0)) / (ur4 + 0.432)) / 49.0 +
                   std::log(1.0 + std::pow(ur / 18.1, 3.0)) / 18.7;
  const double b = 0.564 * std::pow((dk - 0.9) / (dk + 3.0), 0.053);
  const double e_eff = (dk + 1.0) / 2.0 + (dk - 1.0) / 2.0 * std::pow(1.0 + 10.0 / ur, -a * b);
  // The strip's thickness widens it (ur) for both the air impedance and the
  // effective permittivity. The correction (Z01(u1) / Z01(ur))^2 belongs to
  // the permittivity the wave travels in, not to the impedance.
  return microstrip_z01(ur) / std::sqrt(e_eff);
}

// Wheeler's closed form for a strip of finite thickness centred between
// planes. The layer model solves striplines from their field instead
// (stripline_z0); this stays for callers that want the published figure.
double centered_stripline_z0(double w, double b, double t, double dk) {
  const double x = t / b;
  double dw = 0.0;
  if (x > 0.0) {
    const double m = 2.0 / (1.0 + (2.0 / 3.0) * x / (1.0 - x));
    dw = (b - t) * x / (std::numbers::pi * (1.0 - x)) *
         (1.0 - 0.5 * std::log(std::pow(x / (2.0 - x), 2.0) + std::pow(0.0796 * x / (w / b + 1.1 * x), m)));
  }
  const double w_eff = w + dw;
  const double A = 4.0 * (b - t) / (std::numbers::pi * w_eff);
  const double B = 8.0 * (b - t) / (std::numbers::pi * w_eff);
  return (30.0 / std::sqrt(dk)) * std::log(1.0 + A * (B + std::sqrt(B * B + 6.27)));
}

namespace {

// A stripline from its field: the potential of a line charge between two
// grounded planes b apart is known exactly (its images in both planes sum to
// a logarithm of cosh and cos), so the strip's surface charge at potential 1
// is solved for on panels of its outline (constant on each panel, the
// potential matched at each panel's middle). The charge is the capacitance
// per length over the permittivity, and in one dielectric
// Z = eta0 / (sqrt(Dk) * C / eps). Against a finite-difference solution of
// the cross-section (bench/bench_stripline_field.cpp) it is within 0.1 % for
// centred and offset strips and for pairs. The closed forms it replaces were
// far off for an offset strip: two centred lines of spacings 2 h1 + t and
// 2 h2 + t combined put the width up to 30 % off on the table of
// stripline_field_test.cpp, and the edge-coupled form 2 Z0 (1 - 0.347
// exp(-2.9 s / b)) the pair's width up to 36 %.
constexpr double kEta0 = 376.730313668;  // ohm, the impedance of free space
constexpr int kFacePanels = 8;             // per face and half width
constexpr int kSidePanels = 4;
constexpr int kMaxPanels = 2 * (2 * kFacePanels + kSidePanels);
constexpr std::array<double, 2> kGaussNodes = {-0.5773502691896257, 0.5773502691896257};
constexpr std::array<double, 2> kGaussWeights = {1.0, 1.0};

struct Panel {
  double x0, y0, x1, y1;
};

// ln(cosh d - cos e), without overflow for a large d and without the loss of
// digits near d = e = 0: cosh d - cos e = 2 (sinh^2(d / 2) + sin^2(e / 2)).
double log_cosh_less_cos(double d, double e) {
  const double a = std::abs(d);
  if (a > 30.0) return a - std::numbers::ln2 + std::log1p(std::exp(-2.0 * a) - 2.0 * std::cos(e) * std::exp(-a));
  const double sh = std::sinh(a / 2.0), sn = std::sin(e / 2.0);
  return std::log(2.0 * (sh * sh + sn * sn));
}

// The integral of ln(r) along the segment from (x0, y0) to (x1, y1), r the
// distance from (x, y).
double log_distance_integral(double x, double y, double x0, double y0, double x1, double y1) {
  const double len = std::hypot(x1 - x0, y1 - y0);
  const double ux = (x1 - x0) / len, uy = (y1 - y0) / len;
  const double a = (x - x0) * ux + (y - y0) * uy;         // along the segment
  const double h = std::abs((x - x0) * uy - (y - y0) * ux);  // off it
  // The antiderivative of ln(sqrt(v^2 + h^2)) in v.
  const auto f = [h](double v) {
    const double r2 = v * v + h * h;
    const double log_part = r2 > 0.0 ? v * std::log(r2) / 2.0 : 0.0;
    return log_part - v + (h > 0.0 ? h * std::atan(v / h) : 0.0);
  };
  return f(len - a) - f(-a);
}

// The charge of the strips at potential 1, over the permittivity, for the
// panels of one strip. `mirror` adds the strip mirrored in x = 0 with the
// same charge (+1: the other half of a single strip) or the opposite one
// (-1: the other line of a pair in the odd mode).
double panel_charge(std::span<const Panel> panels, double b, double mirror) {
  const std::size_t n = panels.size();
  const double k = std::numbers::pi / b;
  // The potential over the permittivity at (x, y) of a unit line charge at
  // (xp, yp) with its images in both planes is -ln(r) / 2 pi plus this
  // smooth rest; the logarithm is integrated over each panel exactly, the
  // rest by Gauss-Legendre.
  const auto smooth = [&](double x, double y, double xp, double yp) {
    const double d = k * (x - xp);
    const double r2 = (x - xp) * (x - xp) + (y - yp) * (y - yp);
    if (std::abs(d) > 30.0) {
      return (log_cosh_less_cos(d, k * (y + yp)) - log_cosh_less_cos(d, k * (y - yp)) + std::log(r2)) /
             (4.0 * std::numbers::pi);
    }
    // cosh d - cos e = 2 (sinh^2(d / 2) + sin^2(e / 2)) for the charge's
    // images (e from y + yp) and the charge itself (e from y - yp).
    const double sh = std::sinh(d / 2.0), far = std::sin(k * (y + yp) / 2.0), own = std::sin(k * (y - yp) / 2.0);
    const double own_over_r2 = r2 > 0.0 ? (sh * sh + own * own) / r2 : k * k / 4.0;
    return std::log((sh * sh + far * far) / own_over_r2) / (4.0 * std::numbers::pi);
  };
  std::array<double, kMaxPanels * (kMaxPanels + 1)> m{};
  const std::size_t cols = n + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = (panels[i].x0 + panels[i].x1) / 2.0, y = (panels[i].y0 + panels[i].y1) / 2.0;
    for (std::size_t j = 0; j < n; ++j) {
      const Panel& p = panels[j];
      const double len = std::hypot(p.x1 - p.x0, p.y1 - p.y0);
      double v = 0.0;
      for (std::size_t g = 0; g < kGaussNodes.size(); ++g) {
        const double f = (kGaussNodes[g] + 1.0) / 2.0;
        const double xp = p.x0 + (p.x1 - p.x0) * f, yp = p.y0 + (p.y1 - p.y0) * f;
        v += kGaussWeights[g] * (smooth(x, y, xp, yp) + mirror * smooth(x, y, -xp, yp));
      }
      v *= len / 2.0;
      v -= (log_distance_integral(x, y, p.x0, p.y0, p.x1, p.y1) +
            mirror * log_distance_integral(x, y, -p.x0, p.y0, -p.x1, p.y1)) /
           (2.0 * std::numbers::pi);
      m[i * cols + j] = v;
    }
    m[i * cols + n] = 1.0;
  }
  // Gaussian elimination with partial pivoting.
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::abs(m[r * cols + c]) > std::abs(m[pivot * cols + c])) pivot = r;
    }
    if (pivot != c) {
      for (std::size_t q = c; q < cols; ++q) std::swap(m[c * cols + q], m[pivot * cols + q]);
    }
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = m[r * cols + c] / m[c * cols + c];
      for (std::size_t q = c; q < cols; ++q) m[r * cols + q] -= f * m[c * cols + q];
    }
  }
  double total = 0.0;
  std::array<double, kMaxPanels> q{};
  for (std::size_t r = n; r-- > 0;) {
    double v = m[r * cols + n];
    for (std::size_t c = r + 1; c < n; ++c) v -= m[r * cols + c] * q[c];
    q[r] = v / m[r * cols + r];
    const Panel& p = panels[r];
    total += q[r] * std::hypot(p.x1 - p.x0, p.y1 - p.y0);
  }
  return total;
}

// The panels of a strip's outline from x = left to x = right, its bottom at
// y0 and its top at y0 + t; a strip of no thickness is one face. Panels
// shrink towards the corners as the cosine spacing of Chebyshev nodes
// does, where the charge crowds. With `half`, only the right half of the
// strip (left is its centre line) is laid out.
std::size_t strip_panels(std::span<Panel> out, double left, double right, double y0, double t, bool half) {
  // A strip of no thickness has its charge on one face only: it gets that
  // face's panels twice over.
  const int across = (half ? kFacePanels : 2 * kFacePanels) * (t > 0.0 ? 1 : 2);
  const auto face_x = [&](int i) {
    const double f = static_cast<double>(i) / across;
    return half ? left + (right - left) * std::sin(std::numbers::pi / 2.0 * f)
                : left + (right - left) * (1.0 - std::cos(std::numbers::pi * f)) / 2.0;
  };
  const auto side_y = [&](int i) {
    return y0 + t * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i) / kSidePanels)) / 2.0;
  };
  std::size_t n = 0;
  for (int i = 0; i < across; ++i) out[n++] = {face_x(i), y0 + t, face_x(i + 1), y0 + t};
  if (!(t > 0.0)) return n;
  for (int i = 0; i < kSidePanels; ++i) out[n++] = {right, side_y(i), right, side_y(i + 1)};
  for (int i = across; i > 0; --i) out[n++] = {face_x(i), y0, face_x(i - 1), y0};
  if (!half) {
    for (int i = kSidePanels; i > 0; --i) out[n++] = {left, side_y(i), left, side_y(i - 1)};
  }
  return n;
}

}  // namespace

double stripline_z0(double w, double h1, double h2, double t, double dk) {
  std::array<Panel, kMaxPanels> panels{};
  const std::size_t n = strip_panels(panels, 0.0, w / 2.0, h2, t, true);
  const double charge = 2.0 * panel_charge(std::span(panels.data(), n), h1 + h2 + t, 1.0);
  return kEta0 / (std::sqrt(dk) * charge);
}

double stripline_odd_z(double w, double s, double h1, double h2, double t, double dk) {
  std::array<Panel, kMaxPanels> panels{};
  const std::size_t n = strip_panels(panels, s / 2.0, s / 2.0 + w, h2, t, false);
  const double charge = panel_charge(std::span(panels.data(), n), h1 + h2 + t, -1.0);
  return kEta0 / (std::sqrt(dk) * charge);
}

double line_z0(const LineModel& m, double w) {
  return m.stripline ? stripline_z0(w, m.h1, m.h2, m.t, m.dk) : microstrip_z0(w, m.h1, m.t, m.dk);
}

double differential_z(const LineModel& m, double w, std::optional<double> gap) {
  const double s = gap.value_or(w);
  // A pair between planes: twice the odd mode's impedance, from the same
  // field solution as one strip.
  if (m.stripline) return 2.0 * stripline_odd_z(w, s, m.h1, m.h2, m.t, m.dk);
  // The published edge-coupled microstrip form: 0.48 and 0.96 over h.
  return 2.0 * line_z0(m, w) * (1.0 - 0.48 * std::exp(-0.96 * s / m.height));
}

json solve_layer(const std::vector<ImpedanceLayer>& layers, std::optional<double> z0, std::optional<double> diff,
                 std::optional<double> gap) {
  json out = json::array();
  for (const ImpedanceLayer& layer : layers) {
    const auto model = line_model(layer);
    if (!model) {
      out.push_back({{"error", kNoDielectric}, {"layer", layer.name}});
      continue;
    }
    json r = {{"layer", layer.name},
              {"model", model->stripline ? "stripline" : "microstrip"},
              {"copperUm", r1(layer.copper_mm * 1000.0)},
              {"dielectricMm", json::array({dielectric_mm(layer.above), dielectric_mm(layer.below)})}};
    if (z0) {
      const auto single = [&](double w) { return line_z0(*model, w); };
      if (const auto w = solve(single, *z0, model->dk)) {
        r["width"] = r3(*w);
        r["z0"] = r1(single(*w));
      } else {
        r["z0Error"] = text::plain_number(*z0) + " ohm is out of reach on this layer (0.01 to 20 mm)";
      }
    }
    if (diff) {
      const auto pair = [&](double w) { return differential_z(*model, w, gap); };
      if (const auto w = solve(pair, *diff, model->dk)) {
        r["diffWidth"] = r3(*w);
        r["diffGap"] = r3(gap.value_or(*w));
        r["zdiff"] = r1(pair(*w));
        r["diffZ0"] = r1(line_z0(*model, *w));
      } else {
        r["diffError"] = text::plain_number(*diff) + " ohm differential is out of reach on this layer with that gap";
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

json impedance(const json& input) {
  const json& args = input::args_of(input);
  std::optional<double> z0 = number_arg(args, "z0");
  const std::optional<double> diff = number_arg(args, "diff");
  const std::optional<double> gap = number_arg(args, "gapMm");
  const bool z0_given = z0.has_value();
  if (!z0 && !diff) z0 = 50.0;

  const auto stack = input::read_stack(input);
  if (!stack) return input::error_reply("no_stack", "the input has no stack: pass the layer_stack companion as stack");
  const json* ok = input::member(*stack, "ok");
  const json* stack_layers = input::member(*stack, "layers");
  if ((ok && ok->is_boolean() && !ok->get<bool>()) || !stack_layers || !stack_layers->is_array() ||
      stack_layers->empty()) {
    return input::error_reply("no_stack", "the stack has no layers");
  }

  const std::vector<ImpedanceLayer> all = impedance_layers(*stack);
  const std::vector<StackCopperLayer> names = stack_copper_layers(*stack);
  std::vector<ImpedanceLayer> kept;
  std::vector<std::string> board_names;
  const json* filter = input::member(args, "layers");
  const std::vector<std::string> wanted =
      filter && filter->is_array() ? lowercase_strings(*filter) : std::vector<std::string>{};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& board_name = names[i].name;
    if (filter && filter->is_array()) {
      const std::string a = text::ascii_lower(all[i].name);
      const std::string b = text::ascii_lower(board_name);
      if (std::find_if(wanted.begin(), wanted.end(), [&](const std::string& w) { return w == a || w == b; }) ==
          wanted.end()) {
        continue;
      }
    }
    kept.push_back(all[i]);
    board_names.push_back(board_name);
  }

  json results = solve_layer(kept, z0, diff, gap);
  json warnings = json::array();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    json& r = results[i];
    r["boardLayer"] = board_names[i];
    const ImpedanceLayer& layer = kept[i];
    for (const auto* d : {&layer.above, &layer.below}) {
      if (*d && (*d)->thickness_mm < kThinDielectricMm) {
        warnings.push_back(layer.name + ": a " + text::plain_number(r3((*d)->thickness_mm)) +
                           " mm dielectric next to it (a flex coverlay or a stack-up typo?): check the stack-up in the tool");
        break;
      }
    }
    for (const char* key : {"width", "diffWidth", "diffGap"}) {
      const json* v = input::member(r, key);
      if (v && v->is_number() && v->get<double>() < kNarrowestFabMm) {
        warnings.push_back(layer.name + ": " + key + " " + text::plain_number(v->get<double>()) +
                           " mm is below what most fabs make (0.075 to 0.1 mm)");
      }
    }
  }

  json plan = nullptr;
  if (const json* apply = input::member(args, "apply"); apply && apply->is_object()) {
    const json* scope = input::member(*apply, "scope");
    if (!scope || !scope->is_string()) return input::error_reply("bad_args", kBadScope);
    const json* name = input::member(*apply, "name");
    const std::string prefix = name && name->is_string() ? name->get<std::string>() : "Impedance";
    json rules = json::array();
    for (const json& r : results) {
      if (input::member(r, "error")) continue;
      const std::string tool_layer(input::get_str(r, "layer"));
      json rule = {{"name", prefix + " " + tool_layer},
                   {"scope", *scope},
                   {"layer", r["boardLayer"]},
                   {"toolLayer", tool_layer}};
      const json* width = input::member(r, diff ? "diffWidth" : "width");
      if (!width || !width->is_number()) continue;
      const double w = width->get<double>();
      if (diff) {
        const json* gap_mm = input::member(r, "diffGap");
        if (!gap_mm || !gap_mm->is_number()) continue;
        const double g = gap_mm->get<double>();
        rule["kind"] = "diffpair";
        rule["width"] = w;
        rule["gap"] = g;
        rule["minWidth"] = r3(w * 0.9);
        rule["maxWidth"] = r3(w * 1.1);
        rule["minGap"] = r3(g * 0.9);
        rule["maxGap"] = r3(g * 1.1);
      } else {
        rule["kind"] = "width";
        rule["preferred"] = w;
        rule["min"] = r3(w * 0.9);
        rule["max"] = r3(w * 1.1);
      }
      rules.push_back(std::move(rule));
    }
    plan = {{"verb", "add_rule"}, {"rules", std::move(rules)}, {"note", kPlanNote}};
  }

  return {{"success", true},
          {"targets", {{"z0", z0_given ? *input::member(args, "z0") : z0 ? json(50) : json(nullptr)},
                       {"diff", diff ? *input::member(args, "diff") : json(nullptr)},
                       {"gapMm", gap ? *input::member(args, "gapMm") : json(nullptr)}}},
          {"layers", std::move(results)},
          {"apply", std::move(plan)},
          {"warnings", std::move(warnings)},
          {"stack", {{"copperLayers", input::member_or_null(*stack, "copperLayers")}, {"totalUm", input::member_or_null(*stack, "totalUm")}}},
          {"_hint", kHint}};
}

}  // namespace eda_checks::impedance
