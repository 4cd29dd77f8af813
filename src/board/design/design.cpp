// Board design helpers and the layer stack editor.
#include "board/design/design.hpp"
#include "eda_base/geom/path.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "zeziru/agent/agent.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "eda_base/rounding.hpp"

namespace design {
namespace {

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;
namespace geom = eda_checks::geom;

constexpr std::uint64_t kOpenTimeoutSecs = 60;
// Bounds only the search for a free number in add_layer; a number the caller gives is passed to
// the agent as it stands.
constexpr int kMaxLayerNumber = 30;
// The thinnest even dielectric that spread_thickness accepts, in um; exactly 50 still passes.
constexpr double kMinDielectricUm = 50;

constexpr std::string_view kEditHint =
    "The stack is changed on the board in memory: zeziru_save keeps it. Planes connect to their net's pads and vias "
    "through Zeziru's Power Plane Connect rule (relief by default); check with zeziru_run_drc. Inner signal layers "
    "route with zeziru_route_net {layer}. Fab-quote thickness is totalUm.";

using support::member;

using support::member_or_null;

// Tells an absent or non-text member (none) from an empty text, which is returned as it is.
std::optional<std::string> text(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

constexpr auto& number = support::number_member;

// A number as the whole-number text the agent takes: halves away from zero,
// saturating at the 64-bit range, NaN as 0.
std::string whole(double v) {
  // The NaN and range tests must come before the cast, which is undefined for such values. The
  // upper literal rounds to 2^63 as a double, hence >= rather than >. For ordinary values, 35.5
  // gives "36" and -2.5 gives "-3".
  if (std::isnan(v)) return "0";
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (r <= -9223372036854775808.0) return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(r));
}

// A list argument: one object is a list of one, an array is taken in order.
std::vector<json> list_arg(const json& args, std::string_view key) {
  // An absent key or a value of another type gives an empty list, so the loops in
  // edit_layer_stack_steps simply skip that kind of edit.
  const json* v = member(args, key);
  if (v == nullptr) return {};
  if (v->is_object()) return {*v};
  if (v->is_array()) return v->get<std::vector<json>>();
  return {};
}

// Returns a copy, which stays valid when a later edit replaces the editor's stack.
json stack_layers(const json& stack) {
  const json* layers = member(stack, "layers");
  return layers != nullptr && layers->is_array() ? *layers : json::array();
}

// Carries the stack as it stood after the last edit that landed. Earlier edits of the same call
// are not rolled back, so this is how the caller sees what has already changed.
json failure(std::string_view code, std::string error, const json& stack) {
  return {{"success", false}, {"errorCode", code}, {"error", std::move(error)}, {"stack", stack}};
}

// The agent edits one step at a time; each answer is the whole stack after it.
struct StackEditor {
  // Held by reference: the callable must outlive the editor, as the parameter of
  // edit_layer_stack_steps does.
  const AgentCall& call;
  json stack;
  json steps = json::array();

  // None when the edit landed (the stack is the answer), else the failure reply.
  std::optional<json> send(const Params& params) {
    AgentCheck checked = check_agent_reply(call(agent::cmd::layer_stack_edit.name, params, agent::cmd::layer_stack_edit.timeout));
    if (!checked.ok) return std::move(checked.value);
    // Replaced only after a success, so a refused edit leaves the last good stack for the failure
    // reply and for numbering.
    stack = std::move(checked.value);
    return std::nullopt;
  }
};

// Planes and inner signal layers are numbered separately, so plane 1 and signal 1 can stand side
// by side. Only the numbers of the kind being added are collected, from the stack as the previous
// edit left it.
std::optional<json> add_layer(StackEditor& ed, const json& entry) {
  const std::string kind = text(entry, "kind").value_or("signal");
  if (kind != "plane" && kind != "signal") return failure("bad_args", "add.kind is plane or signal", ed.stack);
  std::set<std::int64_t> used;
  for (const json& layer : stack_layers(ed.stack)) {
    if (const json* n = member(layer, kind == "plane" ? "plane" : "mid")) {
      if (const auto v = support::int_value(*n)) used.insert(*v);
    }
  }
  std::optional<std::int64_t> n;
  // A given n that does not read as an integer is treated like an absent one and a free number is
  // picked.
  if (const json* given = member(entry, "n")) n = support::int_value(*given);
  if (!n) {
    // Takes the lowest free number: with 1, 2 and 4 in use it picks 3. If 1 to 30 are all taken it
    // stays at 1, and the test below refuses it as layer_exists.
    n = 1;
    for (int k = 1; k <= kMaxLayerNumber; ++k) {
      if (!used.contains(k)) {
        n = k;
        break;
      }
    }
  }
  if (used.contains(*n)) {
    return failure("layer_exists", kind + " " + std::to_string(*n) + " is already in the stack", ed.stack);
  }
  Params params = {{"op", "insert"}, {"kind", kind}, {"n", std::to_string(*n)}};
  if (auto net = text(entry, "net")) params.emplace_back("net", std::move(*net));
  if (auto name = text(entry, "name")) params.emplace_back("name", std::move(*name));
  if (auto failed = ed.send(params)) return failed;
  ed.steps.push_back({{"added", kind}, {"n", *n}});
  return std::nullopt;
}

// Finds the layer by name without regard to ASCII case and turns it into the kind and number the
// agent's remove command takes.
std::optional<json> remove_layer(StackEditor& ed, const json& entry) {
  const std::string name = text(entry, "name").value_or("");
  // A local copy kept for the whole function, because found points into it.
  const json layers = stack_layers(ed.stack);
  const json* found = nullptr;
  for (const json& layer : layers) {
    const auto layer_name = text(layer, "name");
    if (layer_name && eda_checks::text::iequals_ascii(*layer_name, name)) {
      found = &layer;
      break;
    }
  }
  if (found == nullptr) return failure("layer_not_found", "no layer named " + name, ed.stack);
  std::string kind;
  std::optional<std::int64_t> n;
  // The assignment inside the condition tests whether a number was read, not its value, so 0 would
  // count too. A plane number that does not read leaves n empty and lets the mid test try.
  if (const json* plane = member(*found, "plane"); plane != nullptr && (n = support::int_value(*plane))) {
    kind = "plane";
  } else if (const json* mid = member(*found, "mid"); mid != nullptr && (n = support::int_value(*mid))) {
    kind = "signal";
  } else {
    // A layer with neither a plane nor a mid number is taken as an outer one and is not removable
    // here.
    return failure("outer_layer", "the top and bottom layers stay", ed.stack);
  }
  if (auto failed = ed.send({{"op", "remove"}, {"kind", kind}, {"n", std::to_string(*n)}})) return failed;
  ed.steps.push_back({{"removed", name}});
  return std::nullopt;
}

// Copies one text member under the agent's name for it, as with rename, which is sent as name. An
// absent or non-text member adds nothing, so that property is not mentioned in the request.
void add_text_param(Params& params, const json& entry, std::string_view key, std::string_view as) {
  if (auto v = text(entry, key)) params.emplace_back(std::string(as), std::move(*v));
}

// The scale carries fractions through the whole-number format: a dk of 4.2 is sent as dk1000 =
// 4200. A value that does not read as a number adds nothing.
void add_number_param(Params& params, const json& entry, std::string_view key, std::string_view as,
                      double scale = 1) {
  if (const auto v = number(entry, key)) params.emplace_back(std::string(as), whole(*v * scale));
}

// Handles the set entries that give copperUm without dielectricUm. They run before the thickness
// is spread, because spread_thickness subtracts the copper found in the stack.
std::optional<json> set_copper_only(StackEditor& ed, const json& entry) {
  const std::string target = text(entry, "name").value_or("");
  // A thickness that does not read is refused: writing a stock value in its
  // place would change the layer to something nobody asked for.
  const auto copper = number(entry, "copperUm");
  if (!copper) return failure("bad_args", "set.copperUm is the copper thickness in um", ed.stack);
  Params params = {{"op", "set"}, {"target", target}, {"copperUm", whole(*copper)}};
  add_number_param(params, entry, "pullbackUm", "pullbackUm");
  add_text_param(params, entry, "material", "material");
  add_text_param(params, entry, "net", "net");
  add_text_param(params, entry, "rename", "name");
  add_number_param(params, entry, "dk", "dk1000", 1000);
  if (auto failed = ed.send(params)) return failed;
  ed.steps.push_back({{"set", target}});
  return std::nullopt;
}

// Handles the remaining set entries, including those spread_thickness appends. Each property is
// optional; only the name is required, and rename sends the new one.
std::optional<json> set_layer(StackEditor& ed, const json& entry) {
  const auto target = text(entry, "name");
  if (!target) return failure("bad_args", "set entries need name", ed.stack);
  Params params = {{"op", "set"}, {"target", *target}};
  add_number_param(params, entry, "copperUm", "copperUm");
  add_number_param(params, entry, "dielectricUm", "dielectricUm");
  add_number_param(params, entry, "dk", "dk1000", 1000);
  add_number_param(params, entry, "pullbackUm", "pullbackUm");
  add_text_param(params, entry, "material", "material");
  add_text_param(params, entry, "net", "net");
  add_text_param(params, entry, "rename", "name");
  if (auto failed = ed.send(params)) return failed;
  ed.steps.push_back({{"set", *target}});
  return std::nullopt;
}

// The dielectric entries that spread `total_mm` evenly over the stack, added
// to `others` except where the caller already sets that layer's dielectric.
std::optional<json> spread_thickness(const json& stack, double total_mm, std::vector<json>& others) {
  // With c layers there are c - 1 dielectrics between them. Four layers of 35 um copper in 1.6 mm
  // give (1600 - 140) / 3 = 486.67, rounded to 487 um each.
  const json layers = stack_layers(stack);
  const std::size_t c = layers.size();
  double copper = 0;
  for (const json& layer : layers) copper += number(layer, "copperUm").value_or(0);
  // Fewer than two layers have no dielectric between them; the 0 avoids dividing by zero and is
  // refused as too_thin just below.
  const double per = c >= 2 ? std::round((total_mm * 1000 - copper) / static_cast<double>(c - 1)) : 0.0;
  // The negated form refuses a NaN as well, along with a total smaller than the copper, which
  // makes the share negative.
  if (!(per >= kMinDielectricUm)) {
    return failure("too_thin",
                   eda_checks::text::plain_number(total_mm) + " mm leaves " + eda_checks::text::plain_number(per) +
                       " um per dielectric",
                   stack);
  }
  // Stops before the last layer, as each entry sets the dielectric that follows its layer and the
  // last has none after it.
  for (std::size_t k = 0; k + 1 < c; ++k) {
    const std::string name = text(layers[k], "name").value_or("");
    const bool set_by_caller = std::ranges::any_of(others, [&](const json& e) {
      const auto n = text(e, "name");
      return n && eda_checks::text::iequals_ascii(*n, name) && member(e, "dielectricUm") != nullptr;
    });
    if (!set_by_caller) others.push_back({{"name", name}, {"dielectricUm", per}});
  }
  return std::nullopt;
}

}  // namespace

// The callable that reaches the running agent. edit_layer_stack_steps takes any callable of this
// form, so the editing logic does not depend on how the commands are delivered.
AgentCall live_agent_call() {
  return [](std::string_view command, const Params& params, std::chrono::seconds timeout) {
    return agent::call_agent(agent::AgentRequest{std::string(command), params, std::nullopt, timeout});
  };
}

std::expected<std::optional<std::string>, json> board_file_arg(const json& args) {
  const json* given = member(args, "filePath");
  // A text keeps the path checks (no NUL); any other value names the path
  // its JSON text spells, as the open command would receive it.
  if (given == nullptr || given->is_string()) return support::text_arg(args, "filePath");
  return support::arg_text(args, "filePath");
}

// None means the caller may go on; a value is the reply to return instead. Readiness is tested
// before the path is read, and without a path the board already open is used.
std::optional<json> preflight_board_file(const json& args) {
  if (auto refused = zeziru::require_zeziru_ready()) return refused;
  const auto path_arg = board_file_arg(args);
  if (!path_arg) return path_arg.error();
  const auto& path = *path_arg;
  if (!path) return std::nullopt;
  return zeziru::open_or_error_reply(*path, kOpenTimeoutSecs);
}

// On success the value is the agent's data alone; otherwise it is a reply ready to return. A reply
// without data is handed back whole, and data whose ok is not a boolean true becomes a failure
// that keeps the agent's answer under reply.
AgentCheck check_agent_reply(const json& reply) {
  const json* data = member(reply, "data");
  if (data == nullptr) return {false, reply};
  const json* ok = member(*data, "ok");
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) return {true, *data};
  const json* code = member(*data, "errorCode");
  // The agent's own error code is kept where there is one, so callers such as diff_pairs can test
  // for it.
  return {false,
          {{"success", false},
           {"errorCode", code != nullptr ? *code : json("agent_error")},
           {"error", member_or_null(*data, "error")},
           {"reply", *data}}};
}

double spanning_tree_length(std::span<const geom::Point> points) { return geom::spanning_tree_length(points); }

// Groups the pads by net and writes each net's spanning tree length into the reply's data,
// changing it in place. A reply that is not an object or has no data is left untouched, and one
// without pads gets an empty airlineMm.
void add_airline_mm(json& reply) {
  if (!reply.is_object()) return;
  const auto data = reply.find("data");
  if (data == reply.end()) return;
  std::map<std::string, std::vector<geom::Point>> nets;
  if (const json* pads = member(*data, "pads"); pads != nullptr && pads->is_array()) {
    for (const json& pad : *pads) {
      const auto net = text(pad, "net");
      // Pads without a net are skipped; grouping them under an empty name would join unrelated
      // pads.
      if (!net || net->empty()) continue;
      // Mil to mm: 100 mil is 2.54 mm. A missing coordinate counts as 0.
      nets[*net].push_back({number(pad, "xMil").value_or(0) * 0.0254, number(pad, "yMil").value_or(0) * 0.0254});
    }
  }
  json airline = json::object();
  for (const auto& [net, points] : nets) airline[net] = eda_checks::round2(design::spanning_tree_length(points));
  if (!data->is_object()) return;  // a data value that is not an object has no member to set
  (*data)["airlineMm"] = std::move(airline);
}

// The preflight must come first, as it opens the file the steps then edit.
json edit_layer_stack(const json& args) {
  if (auto refused = preflight_board_file(args)) return std::move(*refused);
  return edit_layer_stack_steps(args, live_agent_call());
}

// Reads the stack, then adds, removes, sets copper, spreads the total thickness and applies the
// other settings. The spread comes after the layer count and the copper-only settings because it
// computes from both. The first failure ends the call, and edits that already landed stay.
json edit_layer_stack_steps(const json& args, const AgentCall& call) {
  AgentCheck read = check_agent_reply(call(agent::cmd::layer_stack.name, {}, agent::cmd::layer_stack.timeout));
  if (!read.ok) return std::move(read.value);
  StackEditor ed{call, std::move(read.value)};

  for (const json& entry : list_arg(args, "add")) {
    if (auto failed = add_layer(ed, entry)) return std::move(*failed);
  }
  // Removals run on the stack as the additions left it, so a number freed here is not reused by an
  // automatic add in the same call.
  for (const json& entry : list_arg(args, "remove")) {
    if (auto failed = remove_layer(ed, entry)) return std::move(*failed);
  }
  std::vector<json> copper_only, others;
  for (json& entry : list_arg(args, "set")) {
    // Worked out before the entry is moved into one of the lists, as the moved-from entry can no
    // longer be asked.
    const bool copper = member(entry, "copperUm") != nullptr && member(entry, "dielectricUm") == nullptr;
    (copper ? copper_only : others).push_back(std::move(entry));
  }
  for (const json& entry : copper_only) {
    if (auto failed = set_copper_only(ed, entry)) return std::move(*failed);
  }
  // Only extends others; nothing is sent to the agent until the loop below, so a too_thin refusal
  // comes before any dielectric is changed.
  if (const auto total = number(args, "totalMm")) {
    if (auto failed = spread_thickness(ed.stack, *total, others)) return std::move(*failed);
  }
  for (const json& entry : others) {
    if (auto failed = set_layer(ed, entry)) return std::move(*failed);
  }
  // The layers and the total come from the agent's answer to the last edit, or from the first read
  // when no edit was asked for, not from the numbers requested.
  return {{"success", true},
          {"steps", std::move(ed.steps)},
          {"copperLayers", member_or_null(ed.stack, "copperLayers")},
          {"layers", member_or_null(ed.stack, "layers")},
          {"totalUm", member_or_null(ed.stack, "totalUm")},
          {"_hint", kEditHint}};
}

}  // namespace design
