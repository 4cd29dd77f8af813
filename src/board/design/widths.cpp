// The impedance widths of the open board's stack-up, warnings on thin
// dielectrics and unmakeable widths, and the rules `apply` writes.
#include "board/design/impedance.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"

#include "zeziru/agent/commands.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "eda_base/rounding.hpp"

namespace design {
namespace {

using nlohmann::json;
namespace engine = eda_checks::impedance;

constexpr double kThinDielectricMm = 0.05;
constexpr double kNarrowestFabMm = 0.075;
constexpr std::uint64_t kOpenTimeoutSecs = 60;
constexpr std::string_view kHint =
    "Widths are for uncoated copper: solder mask lowers an outer layer's impedance by about 1 to 3 ohm. Inner layers "
    "assume planes on both neighbours. Within a few percent of a field solver; send the fab the target and let its "
    "stack-up tune it. apply:{scope} writes one width or diffpair rule per layer (OnLayer) at +/-10%.";
constexpr std::string_view kBadScope =
    "apply.scope is the Zeziru query the rule covers, e.g. InNetClass('RF') or InDifferentialPair('USB')";

constexpr auto& r3 = eda_checks::round3;

constexpr auto& number_arg = support::number_member;

using support::number_member;

// Pairs layers and results by index, so both must be in the same order; the loop ends with the
// shorter of the two. The warnings only inform and do not keep write_rules from using a width.
json warnings_of(const std::vector<StackLayer>& layers, const json& results) {
  json warnings = json::array();
  for (std::size_t i = 0; i < layers.size() && i < results.size(); ++i) {
    const StackLayer& layer = layers[i];
    // Looks at the dielectric above and then below, skipping a side that has none. The break
    // limits this to one warning per layer even when both sides are thin.
    for (const auto* side : {&layer.above, &layer.below}) {
      if (*side && (*side)->thickness_mm < kThinDielectricMm) {
        warnings.push_back(layer.name + ": a " + eda_checks::text::plain_number(r3((*side)->thickness_mm)) +
                           " mm dielectric next to it (a flex coverlay or a stack-up typo?): check the stack in the "
                           "Layer Stack Manager");
        break;
      }
    }
    for (const char* key : {"width", "diffWidth", "diffGap"}) {
      // A key without a number, such as a target that was not solved, gives no warning. The limit
      // itself passes: 0.075 is accepted and 0.07 is reported.
      if (const auto v = number_member(results[i], key); v && *v < kNarrowestFabMm) {
        warnings.push_back(layer.name + ": " + key + " " + eda_checks::text::plain_number(*v) +
                           " mm is below what most fabs make (0.075 to 0.1 mm)");
      }
    }
  }
  return warnings;
}

// One rule per layer result that solved its target; the applied records, or
// null when no rule was written.
json write_rules(const json& apply, const json& results, bool differential, zeziru::Port& io) {
  // Expects a text scope, which impedance_widths_steps checks before calling. The name is optional
  // and becomes the prefix of each rule name, so the layer suffix is what tells the rules apart.
  const std::string scope = support::text_member(apply, "scope");
  const json* name = support::member(apply, "name");
  const std::string base = name != nullptr && name->is_string() ? name->get<std::string>() : "Impedance";
  json applied = json::array();
  for (const json& result : results) {
    const std::string layer = support::text_member(result, "layer");
    // The parentheses keep the layer condition on the whole scope. For a layer named Top, "A Or B"
    // becomes "(A Or B) And OnLayer('Top')"; without them, And would bind to B alone and A would
    // apply on all layers.
    json rule = {{"name", base + " " + layer}, {"scope1", "(" + scope + ") And OnLayer('" + layer + "')"}};
    if (differential) {
      const auto w = number_member(result, "diffWidth");
      const auto g = number_member(result, "diffGap");
      // A pair rule needs both width and gap, so a layer with just one of them gets no rule and no
      // applied record.
      if (!w || !g) continue;
      // The limits are 10 percent to either side, rounded to three decimals: a width of 0.2 gives
      // 0.18 and 0.22.
      rule.update({{"kind", "diffpair"}, {"width", *w}, {"gap", *g}, {"minWidth", r3(0.9 * *w)},
                   {"maxWidth", r3(1.1 * *w)}, {"minGap", r3(0.9 * *g)}, {"maxGap", r3(1.1 * *g)}});
    } else {
      const auto w = number_member(result, "width");
      if (!w) continue;
      rule.update({{"kind", "width"}, {"min", r3(0.9 * *w)}, {"preferred", *w}, {"max", r3(1.1 * *w)}});
    }
    // Each rule is written by its own call. A failure is recorded for its layer and the loop goes
    // on, so some rules may be in place while others are not; the applied records show which.
    const json reply = pcb::add_rule(rule, io);
    const json* ok = support::member(reply, "success");
    applied.push_back({{"layer", layer},
                       {"rule", rule["name"]},
                       {"success", ok != nullptr && ok->is_boolean() ? *ok : json(false)},
                       {"error", support::member_or_null(reply, "error")}});
  }
  return applied.empty() ? json(nullptr) : applied;
}

}  // namespace

std::vector<StackLayer> stack_layers(const json& stack) { return engine::impedance_layers(stack); }

json solve_layer_widths(const std::vector<StackLayer>& layers, std::optional<double> z0, std::optional<double> diff,
                        std::optional<double> gap_mm) {
  return engine::solve_layer(layers, z0, diff, gap_mm);
}

// Only the name is lowered here, so the set must already hold lowercase entries, as
// lowercase_strings provides for the layer filter.
bool name_in_set(std::string_view name, const std::vector<std::string>& set) {
  return std::ranges::find(set, eda_checks::text::ascii_lower(name)) != set.end();
}

double differential_z0(const engine::LineModel& model, double width, std::optional<double> gap_mm) {
  return engine::differential_z(model, width, gap_mm);
}

// Works on the document that is already open and does no readiness check; impedance_widths takes
// care of both first. It reads the stack, solves the chosen layers, collects warnings and writes
// rules last, if asked.
json impedance_widths_steps(const json& args, zeziru::Port& io) {
  std::optional<double> z0 = number_arg(args, "z0");
  const std::optional<double> diff = number_arg(args, "diff");
  const std::optional<double> gap = number_arg(args, "gapMm");
  // The 50 ohm default applies when neither target is given. A request with just diff leaves z0
  // empty, and the reply shows it as null.
  if (!z0 && !diff) z0 = 50.0;

  const json* apply = support::member(args, "apply");
  const json reply = pcb::call_agent(io, pcb::AgentCommand{std::string(agent::cmd::layer_stack.name), {}, std::nullopt,
                                                         agent::cmd::layer_stack.timeout, {}});
  const json* data = support::member(reply, "data");
  // A reply without data or without a true "ok" is handed back unchanged, so the caller sees the
  // agent's own error.
  if (data == nullptr || !support::true_member(*data, "ok")) return reply;

  std::vector<StackLayer> layers = stack_layers(*data);
  if (const json* wanted = support::member(args, "layers"); wanted != nullptr && wanted->is_array()) {
    const std::vector<std::string> set = engine::lowercase_strings(*wanted);
    // Layers are dropped before solving, so results, warnings and rules all cover the same set.
    // Names are compared without regard to ASCII case, names matching no layer are ignored, and an
    // empty list leaves no layers.
    std::erase_if(layers, [&](const StackLayer& l) { return !name_in_set(l.name, set); });
  }
  const json results = solve_layer_widths(layers, z0, diff, gap);
  json warnings = warnings_of(layers, results);

  json applied = nullptr;
  if (apply != nullptr) {
    const json* scope = support::member(*apply, "scope");
    // Checked before the first rule is written, so a bad scope changes nothing on the board.
    if (scope == nullptr || !scope->is_string()) return support::error_reply("bad_args", kBadScope, "");
    // The presence of diff decides the kind of rule: when both targets are given, differential
    // pair rules are written and the single-ended widths appear in the results alone.
    applied = write_rules(*apply, results, diff.has_value(), io);
  }
  // Keeps absent targets in the reply as null instead of leaving their keys out.
  const auto opt = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  return {{"success", true},
          {"targets", {{"z0", opt(z0)}, {"diff", opt(diff)}, {"gapMm", opt(gap)}}},
          {"layers", results},
          {"applied", std::move(applied)},
          {"warnings", std::move(warnings)},
          {"stack", {{"copperLayers", support::member_or_null(*data, "copperLayers")},
                     {"totalUm", support::member_or_null(*data, "totalUm")}}},
          {"_hint", kHint}};
}

// The order matters: readiness is checked before a file is opened, and the file is opened before
// the stack is read, so that the widths belong to the requested board. The first step that fails
// supplies the reply.
json impedance_widths(const json& args, zeziru::Port& io) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto failed = zeziru::open_or_error_reply(*path, kOpenTimeoutSecs)) return std::move(*failed);
  }
  return impedance_widths_steps(args, io);
}

}  // namespace design
