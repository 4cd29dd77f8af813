// Impedance widths from the layer stack: the microstrip and stripline solves,
// the out-of-reach texts, the warnings, the layer filter and the rules `apply`
// writes, against a scripted agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "board/design/impedance.hpp"
#include "board/pcb/pcb.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;

namespace {

// Checks impedance_widths_steps from the layer stack it reads to the rules it writes. A fake port
// plays both ends: it hands out a prepared stack and records the parameters of the rules that are
// added. Layer entries are listed from the top down, and the dielectric of an entry is the one
// below its copper, so a last layer has 0. Thicknesses go in as micrometres and the results are
// compared in mm.
json entry(std::string name, json copper_um, json dielectric_um, json dk1000 = 4300) {
  json e = {{"name", std::move(name)}, {"copperUm", std::move(copper_um)}, {"dielectricUm", std::move(dielectric_um)}};
  // A null constant leaves the key out altogether, which is not the same input as a key holding
  // null.
  if (!dk1000.is_null()) e["dk1000"] = std::move(dk1000);
  return e;
}

// Two copper layers over 0.2 mm of Dk 4.3: both microstrips.
json two_layer() { return json::array({entry("Top", 35, 200), entry("Bottom", 35, 0)}); }
// Three: the middle one between 0.2 mm on each side is a stripline.
json three_layer() { return json::array({entry("Top", 35, 200), entry("Mid", 35, 200), entry("Bottom", 35, 0)}); }

// The fake port answering the layer stack with `stack_reply` and recording
// the parameters of each rule added.
struct Agent : FakePort {
  // The whole reply is held, not just the layers, so a test can also make the stack read fail.
  json stack_reply;
  // Filled in the order the rules are sent, one entry per add_rule command.
  std::vector<json> rules;
  explicit Agent(json stack) : stack_reply(std::move(stack)) {
    answers["layer_stack"] = [this](const pcb::AgentCommand&) { return stack_reply; };
    answers["add_rule"] = [this](const pcb::AgentCommand& c) -> json {
      json params = json::object();
      for (const auto& [k, v] : c.params) params[k] = v;
      rules.push_back(params);
      return {{"success", true}, {"data", {{"ok", true}, {"name", params["name"]}}}};
    };
    // Any other command gets a failure that names it, so an unexpected step shows up in the reply
    // instead of passing unnoticed.
    otherwise = [](const pcb::AgentCommand& c) -> json {
      return {{"success", false}, {"error", "unexpected " + c.command}};
    };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
};

json stack_ok(json layers) {
  // The two totals are fixed and don't follow the layers passed in. 270 is the sum of the
  // two-layer stack, 35 + 200 + 35; the solve tests with other stacks don't look at them.
  return {{"success", true}, {"data", {{"ok", true}, {"layers", std::move(layers)}, {"copperLayers", 2}, {"totalUm", 270}}}};
}

json run(const json& args, Agent& agent) { return design::impedance_widths_steps(args, agent); }

}  // namespace

TEST(ImpedanceWidths, SolvesTheModelsOfEachLayer) {
  struct Case {
    json layers;
    json args;
    std::size_t row;
    json expect;  // members of that layer's result
  };
  // With no arguments the target is 50 ohm. A pair without a given gap gets a gap equal to its
  // width, 0.374, and that width alone is 48.9 ohm, a little below 50 because it is wider than
  // 0.359. An unreachable target or a layer without a dielectric is reported in that layer's row,
  // while the call as a whole still succeeds.
  const Case cases[] = {
      {two_layer(), json::object(), 0,
       {{"layer", "Top"}, {"model", "microstrip"}, {"width", 0.359}, {"z0", 50.0}, {"copperUm", 35.0},
        {"dielectricMm", {nullptr, 0.2}}}},
      {two_layer(), {{"diff", 90}}, 0, {{"diffWidth", 0.374}, {"diffGap", 0.374}, {"zdiff", 90.0}, {"diffZ0", 48.9}}},
      {three_layer(), {{"z0", 50}}, 1, {{"layer", "Mid"}, {"model", "stripline"}, {"width", 0.143}}},
      {two_layer(), {{"z0", 200}}, 0, {{"z0Error", "200 ohm is out of reach on this layer (0.01 to 20 mm)"}}},
      {json::array({entry("Lone", 35, 0)}), json::object(), 0,
       {{"layer", "Lone"}, {"error", "no dielectric next to this layer in the stack"}}},
  };
  for (const Case& c : cases) {
    Agent agent{stack_ok(c.layers)};
    const json reply = run(c.args, agent);
    ASSERT_EQ(reply["success"], true) << c.args;
    const json& row = reply["layers"][c.row];
    // Just the members named by the case are compared, so a row may hold more.
    for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(row[key], value) << c.args << " " << key;
  }
}

TEST(ImpedanceWidths, TargetsDefaultsAndLayerFilter) {
  Agent agent{stack_ok(two_layer())};
  // The target may come as text and is read as the number 50; layer names are matched without
  // regard to case, and the reply keeps the stack's own spelling.
  json reply = run({{"z0", "50"}, {"layers", {"TOP"}}}, agent);
  EXPECT_EQ(reply["targets"], json({{"z0", 50.0}, {"diff", nullptr}, {"gapMm", nullptr}}));
  ASSERT_EQ(reply["layers"].size(), 1u);
  EXPECT_EQ(reply["layers"][0]["layer"], "Top");
  // Without a diff target the pair members are left out of the row, whereas the unused targets
  // above are shown as null.
  EXPECT_FALSE(reply["layers"][0].contains("diffWidth"));
  EXPECT_EQ(reply["applied"], nullptr);
  EXPECT_EQ(reply["stack"], json({{"copperLayers", 2}, {"totalUm", 270}}));
  // An empty list selects no layer; it doesn't mean that the filter is off.
  EXPECT_EQ(run({{"layers", json::array()}}, agent)["layers"], json::array());
}

TEST(ImpedanceWidths, WarnsOnThinDielectricsAndNarrowWidths) {
  // The filter keeps Top and Bottom, which touch the same 30 um dielectrics, out of the warnings.
  // Core has a thin one on both sides and still gets a single warning.
  Agent thin{stack_ok(json::array({entry("Top", 35, 30), entry("Core", 35, 30), entry("Bottom", 35, 0)}))};
  EXPECT_EQ(run({{"layers", {"core"}}}, thin)["warnings"],
            json({"Core: a 0.03 mm dielectric next to it (a flex coverlay or a stack-up typo?): check the stack in the "
                  "Layer Stack Manager"}));
  Agent agent{stack_ok(two_layer())};
  const json reply = run({{"z0", 120}, {"layers", {"top"}}}, agent);
  // The message below is built from the solved width, so a failed solve has to stop the test here.
  ASSERT_TRUE(reply["layers"][0]["width"].is_number()) << reply["layers"];
  // Taking the width from the reply ties the text to the value shown to the user without fixing
  // the number in the test.
  EXPECT_EQ(reply["warnings"], json({"Top: width " + reply["layers"][0]["width"].dump() +
                                     " mm is below what most fabs make (0.075 to 0.1 mm)"}));
}

TEST(ImpedanceWidths, ApplyWritesOneRulePerLayer) {
  struct Case {
    json args;
    std::string kind;
  };
  // The first case gives no name and no diff: the rules are of kind width and named "Impedance"
  // plus the layer. The second asks for both targets, and the pair decides the kind; there is
  // still one rule per layer, not two.
  for (const Case& c : {Case{{{"apply", {{"scope", "InNetClass('RF')"}}}}, "width"},
                        Case{{{"z0", 50}, {"diff", 90}, {"apply", {{"scope", "InNetClass('RF')"}, {"name", "RF"}}}}, "diffpair"}}) {
    Agent agent{stack_ok(two_layer())};
    const json reply = run(c.args, agent);
    ASSERT_EQ(agent.rules.size(), 2u) << c.args;
    EXPECT_EQ(agent.rules[0]["kind"], c.kind);
    const std::string base = c.kind == "width" ? "Impedance" : "RF";
    EXPECT_EQ(agent.rules[0]["name"], base + " Top");
    // The caller's scope is bracketed before the layer condition is added, so a compound query
    // stays one operand of the And.
    EXPECT_EQ(agent.rules[1]["scope1"], "(InNetClass('RF')) And OnLayer('Bottom')");
    EXPECT_EQ(reply["applied"][0], json({{"layer", "Top"}, {"rule", base + " Top"}, {"success", true}, {"error", nullptr}}));
  }
  // No layer solved: nothing written and `applied` null.
  Agent none{stack_ok(two_layer())};
  // 500 ohm is out of reach on both layers, so there is no width to put in a rule.
  EXPECT_EQ(run({{"z0", 500}, {"apply", {{"scope", "All"}}}}, none)["applied"], nullptr);
  EXPECT_TRUE(none.rules.empty());
}

TEST(ImpedanceWidths, Failures) {
  Agent agent{stack_ok(two_layer())};
  // A missing scope is refused before anything is written; otherwise a rule would have no nets to
  // cover.
  const json refused = run({{"apply", {{"name", "X"}}}}, agent);
  EXPECT_EQ(refused["errorCode"], "bad_args");
  EXPECT_EQ(refused["error"],
            "apply.scope is the Zeziru query the rule covers, e.g. InNetClass('RF') or InDifferentialPair('USB')");
  EXPECT_TRUE(agent.rules.empty());
  const json failed = {{"success", false}, {"data", {{"ok", false}, {"error", "no board"}}}};
  Agent broken{failed};
  // A failed stack read is handed back exactly as it came, with its data, and isn't wrapped in
  // another error.
  EXPECT_EQ(run(json::object(), broken), failed);
}
