#include "impedance.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "input.hpp"
#include "text.hpp"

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

double r3(double v) { return input::round_scaled(v, 1000.0); }
double r1(double v) { return input::round_scaled(v, 10.0); }

std::optional<double> number_arg(const json& args, std::string_view key) {
  const json* v = input::member(args, key);
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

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
    m.height = m.h1 + m.h2 + m.t;  // the plane spacing b of the coupled-line form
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
template <class F>
std::optional<double> solve(F f, double target, double dk) {
  if (!(dk >= 1.0)) return std::nullopt;
  const double at_min = f(kMinWidthMm);
  const double at_max = f(kMaxWidthMm);
  if (!(at_max <= target && target <= at_min)) return std::nullopt;
  double lo = kMinWidthMm, hi = kMaxWidthMm;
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

double stripline_z0(double w, double h1, double h2, double t, double dk) {
  const double z1 = centered_stripline_z0(w, 2.0 * h1 + t, t, dk);
  const double z2 = centered_stripline_z0(w, 2.0 * h2 + t, t, dk);
  return 2.0 * z1 * z2 / (z1 + z2);
}

double line_z0(const LineModel& m, double w) {
  return m.stripline ? stripline_z0(w, m.h1, m.h2, m.t, m.dk) : microstrip_z0(w, m.h1, m.t, m.dk);
}

double differential_z(const LineModel& m, double w, std::optional<double> gap) {
  // The published edge-coupled forms: microstrip 0.48 and 0.96 over h,
  // stripline 0.347 and 2.9 over the plane spacing b.
  const double k = m.stripline ? 0.347 : 0.48;
  const double coupling = m.stripline ? 2.9 : 0.96;
  const double s = gap.value_or(w);
  return 2.0 * line_z0(m, w) * (1.0 - k * std::exp(-coupling * s / m.height));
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
