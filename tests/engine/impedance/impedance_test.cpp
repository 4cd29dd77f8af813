// The impedance model against numbers computed once by an independent script
// (standin/fixtures/demo/stackup-impedance.py, the same stack-up as the
// four-layer fixture board) for the closed forms, and by the field solver of
// stripline_field_test.cpp for the striplines; the stack readers, and the
// check's arguments, warnings and rule plan.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/impedance.hpp"

using nlohmann::json;
namespace imp = eda_checks::impedance;

namespace {

// Top Layer 35 um over 200 um of Dk 4.2, a GND plane, In2.Cu over 200 um, Bottom.
const json kStack = json::parse(R"({"ok": true, "copperLayers": 4, "totalUm": 1605, "layers": [
  {"name": "Top Layer", "copperUm": 35, "dielectricUm": 200, "dk1000": 4200, "kind": "signal"},
  {"name": "GND Plane", "copperUm": 35, "dielectricUm": 1065, "dk1000": 4500, "kind": "plane", "net": "GND"},
  {"name": "Mid Layer 2", "copperUm": 35, "dielectricUm": 200, "dk1000": 4200, "kind": "signal"},
  {"name": "Bottom Layer", "copperUm": 35, "kind": "signal"}]})");

json run(json args, json stack = kStack) {
  return eda_checks::run("impedance", {{"args", std::move(args)}, {"stack", std::move(stack)}});
}

}  // namespace

TEST(ImpedanceModel, FormulasMatchTheReferenceScript) {
  const double dk_in2 = (4.5 * 1.065 + 4.2 * 0.2) / 1.265;
  EXPECT_NEAR(imp::microstrip_z0(0.3, 0.2, 0.035, 4.2), 55.677395891749015, 1e-9);
  EXPECT_NEAR(imp::microstrip_z0(0.01, 0.2, 0.035, 4.2), 140.6166865769267, 1e-9);
  EXPECT_NEAR(imp::microstrip_z0(20, 0.2, 0.035, 4.2), 1.782383448385829, 1e-9);
  // Two centred lines combined (the script's closed form) give 56.87 ohm
  // here; the field solution's width for 50 ohm on this layer is 0.2322 mm.
  EXPECT_NEAR(imp::stripline_z0(0.2, 1.065, 0.2, 0.035, dk_in2), 53.2089691139024, 1e-9);
  EXPECT_NEAR(imp::centered_stripline_z0(0.2, 0.5, 0.035, 4.3), 46.80064852281849, 1e-9);
}

TEST(ImpedanceModel, SolvedWidthsMatchTheReferenceScript) {
  const auto layers = imp::impedance_layers(kStack);
  const json se = imp::solve_layer(layers, 50.0, std::nullopt, std::nullopt);
  EXPECT_EQ(se[0]["model"], "microstrip");
  EXPECT_EQ(se[0]["width"], 0.366);  // 0.36612009882120056
  EXPECT_EQ(se[0]["z0"], 50.0);
  EXPECT_EQ(se[2]["model"], "stripline");
  EXPECT_EQ(se[2]["width"], 0.232);  // the field solution: 0.23218
  EXPECT_EQ(se[3]["dielectricMm"], json::parse("[0.2, null]"));
  EXPECT_EQ(se[0]["dielectricMm"], json::parse("[null, 0.2]"));
  EXPECT_EQ(se[0]["copperUm"], 35.0);

  const json pair = imp::solve_layer(layers, std::nullopt, 90.0, std::nullopt);
  EXPECT_EQ(pair[0]["diffWidth"], 0.383);  // 0.3834555543732071, the gap equal to it
  EXPECT_EQ(pair[0]["diffGap"], 0.383);
  EXPECT_EQ(pair[0]["zdiff"], 90.0);
  EXPECT_EQ(pair[0]["diffZ0"], 48.7);  // 48.711191453622796
  EXPECT_FALSE(pair[0].contains("width"));
  const json gapped = imp::solve_layer(layers, std::nullopt, 90.0, 0.15);
  EXPECT_EQ(gapped[2]["diffWidth"], 0.124);  // the field solution: 0.12380
  EXPECT_EQ(gapped[2]["diffGap"], 0.15);
  // With the gap equal to the width, 90 ohm is beyond what a pair between
  // these planes reaches (about 84 ohm at 0.2 mm): no width is offered.
  EXPECT_EQ(pair[2]["diffError"], "90 ohm differential is out of reach on this layer with that gap");
  EXPECT_FALSE(pair[2].contains("diffWidth"));
}

// The strip's thickness corrects the effective permittivity only: on a thin
// prepreg with heavy copper a field solver puts 50 ohm at 0.359 mm (0.2 mm of
// Dk 4.3, 35 um); corrected in the impedance too, the width came out 0.374.
TEST(ImpedanceModel, ThicknessCorrectsThePermittivityOnly) {
  const json stack = json::parse(R"({"layers": [{"name": "Top", "copperUm": 35, "dielectricUm": 200, "dk1000": 4300},
                                                {"name": "Bottom", "copperUm": 35}]})");
  const json se = imp::solve_layer(imp::impedance_layers(stack), 50.0, std::nullopt, std::nullopt);
  EXPECT_NEAR(se[0]["width"].get<double>(), 0.359, 0.359 * 0.01);
}

TEST(ImpedanceModel, ReachIsInclusiveAtBothEndsAndTextsUseTheShortestForm) {
  const auto layers = imp::impedance_layers(kStack);
  const double at_min = imp::microstrip_z0(0.01, 0.2, 0.035, 4.2);
  const double at_max = imp::microstrip_z0(20, 0.2, 0.035, 4.2);
  EXPECT_TRUE(imp::solve_layer(layers, at_min, std::nullopt, std::nullopt)[0].contains("width"));
  EXPECT_TRUE(imp::solve_layer(layers, at_max, std::nullopt, std::nullopt)[0].contains("width"));
  const json high = imp::solve_layer(layers, std::nextafter(at_min, 1e9), std::nullopt, std::nullopt)[0];
  EXPECT_FALSE(high.contains("width"));
  EXPECT_TRUE(high.contains("z0Error"));

  struct Case {
    double target;
    const char* z0_text;
  };
  for (const Case& c : {Case{500, "500 ohm is out of reach on this layer (0.01 to 20 mm)"},
                        Case{0.5, "0.5 ohm is out of reach on this layer (0.01 to 20 mm)"}}) {
    EXPECT_EQ(imp::solve_layer(layers, c.target, std::nullopt, std::nullopt)[0]["z0Error"], c.z0_text);
  }
  EXPECT_EQ(imp::solve_layer(layers, std::nullopt, 1042.5, std::nullopt)[0]["diffError"],
            "1042.5 ohm differential is out of reach on this layer with that gap");
}

TEST(ImpedanceModel, ADkBelowOneReachesNoTarget) {
  // A Dk below 1 is outside the formulas: the layer reaches no target and
  // reports none of the non-finite numbers they would give.
  const json stack = json::parse(R"({"layers": [{"name": "L1", "dielectricUm": 100, "dk1000": 0},
                                                {"name": "L2", "dielectricUm": 100, "dk1000": 500}]})");
  const json r = imp::solve_layer(imp::impedance_layers(stack), 50.0, 42.5, std::nullopt);
  for (const json& layer : r) {
    EXPECT_EQ(layer["z0Error"], "50 ohm is out of reach on this layer (0.01 to 20 mm)");
    EXPECT_EQ(layer["diffError"], "42.5 ohm differential is out of reach on this layer with that gap");
    EXPECT_FALSE(layer.contains("width"));
  }
}

TEST(ImpedanceModel, StackReaders) {
  EXPECT_EQ(imp::um_to_mm(json(250)), 0.25);
  EXPECT_EQ(imp::um_to_mm(json(12.5)), 0.0125);
  EXPECT_EQ(imp::um_to_mm(json("250")), 0.0);
  EXPECT_FALSE(imp::read_dielectric(json::parse(R"({"dielectricUm": 0})")));
  EXPECT_FALSE(imp::read_dielectric(json::parse(R"({"dk1000": 4000})")));
  EXPECT_EQ(imp::read_dielectric(json::parse(R"({"dielectricUm": 100})"))->dk, 4.3);
  EXPECT_EQ(imp::read_dielectric(json::parse(R"({"dielectricUm": 100, "dk1000": 0})"))->dk, 0.0);

  const json unnamed = json::parse(R"({"layers": [{}, {"kind": "plane", "net": "GND"}, {"layer": "X.Cu"}, {}]})");
  const auto names = imp::stack_copper_layers(unnamed);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0].name, "F.Cu");
  EXPECT_EQ(names[1].name, "In1.Cu");
  EXPECT_TRUE(names[1].plane);
  EXPECT_EQ(names[1].net, "GND");
  EXPECT_EQ(names[2].name, "X.Cu");
  EXPECT_EQ(names[3].name, "B.Cu");
  EXPECT_EQ(imp::stack_copper_layers(json::parse(R"({"layers": [{}]})"))[0].name, "F.Cu");
  EXPECT_TRUE(imp::stack_copper_layers(json::parse(R"({"layers": {}})")).empty());
  EXPECT_TRUE(imp::impedance_layers(json::parse(R"({"layers": 3})")).empty());

  // Without copperUm the thickness corrections are off and copperUm reads 0.
  const json bare = json::parse(R"({"layers": [{"name": "T", "dielectricUm": 200}, {"name": "B"}]})");
  const json r = imp::solve_layer(imp::impedance_layers(bare), 50.0, std::nullopt, std::nullopt);
  EXPECT_EQ(r[0]["copperUm"], 0.0);
  EXPECT_EQ(r[1]["model"], "microstrip");
  const json lone = imp::solve_layer(imp::impedance_layers(json::parse(R"({"layers": [{"name": "T"}]})")), 50.0,
                                     std::nullopt, std::nullopt);
  EXPECT_EQ(lone[0], json::parse(R"({"error": "no dielectric next to this layer in the stack", "layer": "T"})"));
  EXPECT_EQ(imp::lowercase_strings(json::parse(R"(["F.Cu", 3, "ÄB"])")), (std::vector<std::string>{"f.cu", "Äb"}));
}

TEST(ImpedanceCheck, TargetsAndLayerFilter) {
  const json plain = run(json::object());
  EXPECT_EQ(plain["success"], true);
  EXPECT_EQ(plain["targets"], json::parse(R"({"z0": 50, "diff": null, "gapMm": null})"));
  EXPECT_EQ(plain["apply"], nullptr);
  EXPECT_EQ(plain["stack"], json::parse(R"({"copperLayers": 4, "totalUm": 1605})"));
  ASSERT_EQ(plain["layers"].size(), 4u);
  for (const json& l : plain["layers"]) {
    EXPECT_TRUE(l.contains("width"));
    EXPECT_FALSE(l.contains("diffWidth"));
  }
  EXPECT_EQ(plain["layers"][1]["boardLayer"], "In1.Cu");

  const json diff_only = run({{"diff", 90}});
  EXPECT_EQ(diff_only["targets"]["z0"], nullptr);
  EXPECT_FALSE(diff_only["layers"][0].contains("width"));
  EXPECT_TRUE(diff_only["layers"][0].contains("diffWidth"));

  const json top = run({{"layers", {"f.cu"}}});
  ASSERT_EQ(top["layers"].size(), 1u);
  EXPECT_EQ(top["layers"][0]["layer"], "Top Layer");
  EXPECT_EQ(run({{"layers", {"BOTTOM layer"}}})["layers"][0]["boardLayer"], "B.Cu");
  const json none = run({{"layers", json::array()}});
  EXPECT_EQ(none["success"], true);
  EXPECT_EQ(none["layers"], json::array());
  EXPECT_EQ(run({{"layers", "F.Cu"}})["layers"].size(), 4u);  // not an array: no filter
}

TEST(ImpedanceCheck, Failures) {
  EXPECT_EQ(eda_checks::run("impedance", {{"args", json::object()}})["errorCode"], "no_stack");
  for (const json& stack : {json::parse(R"({"ok": false, "layers": [{}]})"), json::parse(R"({"layers": []})")}) {
    const json r = run(json::object(), stack);
    EXPECT_EQ(r["errorCode"], "no_stack");
    EXPECT_EQ(r["error"], "the stack has no layers");
  }
  const json r = run({{"apply", {{"name", "X"}}}});
  EXPECT_EQ(r["errorCode"], "bad_args");
  EXPECT_EQ(r["error"], "apply.scope is the tool's query for what the rule covers (Zeziru: InNetClass('RF'); KiCad: "
                        "A.NetClass == 'RF')");
}

TEST(ImpedanceCheck, Warnings) {
  // A 0.04 mm dielectric on both sides of the middle layer warns once for it.
  const json thin = json::parse(R"({"layers": [{"name": "A", "dielectricUm": 40}, {"name": "B", "dielectricUm": 40},
                                               {"name": "C"}]})");
  const json r = run(json::object(), thin);
  int for_b = 0;
  for (const json& w : r["warnings"]) for_b += w.get<std::string>().starts_with("B: a 0.04 mm dielectric");
  EXPECT_EQ(for_b, 1);
  // A width that solves to 0.062 mm warns; without a gap the pair gap warns too.
  const json narrow = json::parse(R"({"layers": [{"name": "T", "copperUm": 18, "dielectricUm": 100, "dk1000": 4300},
                                                 {"name": "B"}]})");
  const imp::LineModel model{false, 0.1, 0.0, 0.018, 4.3, 0.1};
  const json warned = run({{"z0", imp::line_z0(model, 0.062)},
                           {"diff", imp::differential_z(model, 0.062, std::nullopt)},
                           {"layers", {"T"}}},
                          narrow);
  ASSERT_EQ(warned["layers"][0]["width"], 0.062);
  ASSERT_EQ(warned["layers"][0]["diffWidth"], 0.062);
  EXPECT_EQ(warned["warnings"], json::parse(R"j([
    "T: width 0.062 mm is below what most fabs make (0.075 to 0.1 mm)",
    "T: diffWidth 0.062 mm is below what most fabs make (0.075 to 0.1 mm)",
    "T: diffGap 0.062 mm is below what most fabs make (0.075 to 0.1 mm)"])j"));
}

TEST(ImpedanceCheck, RulePlans) {
  const json widths = run({{"apply", {{"scope", "InNetClass('RF')"}}}});
  ASSERT_EQ(widths["apply"]["rules"].size(), 4u);
  const json& first = widths["apply"]["rules"][0];
  EXPECT_EQ(first["name"], "Impedance Top Layer");
  EXPECT_EQ(first["kind"], "width");
  EXPECT_EQ(first["preferred"], 0.366);
  EXPECT_EQ(first["min"], 0.329);
  EXPECT_EQ(first["max"], 0.403);
  EXPECT_EQ(first["layer"], "F.Cu");
  EXPECT_EQ(first["toolLayer"], "Top Layer");
  EXPECT_EQ(first["scope"], "InNetClass('RF')");
  EXPECT_EQ(widths["apply"]["verb"], "add_rule");

  for (const json& args : {json{{"diff", 90}, {"apply", {{"scope", "All"}, {"name", "USB"}}}},
                           json{{"z0", 50}, {"diff", 90}, {"apply", {{"scope", "All"}, {"name", "USB"}}}}}) {
    // The inner layers reach no 90 ohm pair with the gap equal to the width:
    // they get no rule.
    const json pairs = run(args);
    ASSERT_EQ(pairs["apply"]["rules"].size(), 2u);
    EXPECT_EQ(pairs["apply"]["rules"][1]["name"], "USB Bottom Layer");
    const json& rule = pairs["apply"]["rules"][0];
    EXPECT_EQ(rule["name"], "USB Top Layer");
    EXPECT_EQ(rule["kind"], "diffpair");
    EXPECT_EQ(rule["width"], 0.383);
    EXPECT_EQ(rule["gap"], 0.383);
    EXPECT_EQ(rule["minWidth"], 0.345);
    EXPECT_EQ(rule["maxGap"], 0.421);
  }
  // An out-of-reach layer gets no rule.
  EXPECT_EQ(run({{"z0", 500}, {"apply", {{"scope", "All"}}}})["apply"]["rules"], json::array());
  // apply that is no object counts as absent.
  EXPECT_EQ(run({{"apply", true}})["apply"], nullptr);
}
