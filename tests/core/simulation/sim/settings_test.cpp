// The analysis arguments of a simulation run as configuration items.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "simulation/sim/internal.hpp"
#include "simulation/sim/sim.hpp"

using nlohmann::json;

namespace {

// Returns the value of the first item with the key. The marker for a missing key differs from an
// empty value, so a test can also check that an item was left out.
std::string value_of(const sim::AnalysisSettings& s, std::string_view key) {
  for (const auto& item : s.items) {
    if (item.key == key) return item.value;
  }
  return "<absent>";
}

// Gives a null JSON value when the settings are accepted. A null pointer means that the sweep, the
// temperatures or the Monte Carlo argument was not given.
json settings_error(const json& analysis, const json* sweep = nullptr, const json* temps = nullptr,
                    const json* mc = nullptr, std::vector<std::string> probes = {}) {
  const auto s = sim::analysis_settings(analysis, probes, sweep, temps, mc);
  return s ? json() : s.error();
}

}  // namespace

// The whole list is compared, so order counts: every other analysis is switched off first, then
// the tran items follow. The start time wasn't given and becomes 0, and the step also serves as
// the largest step. Each time is written twice, once under its own key and once under the same key
// with _UserValue.
TEST(SimSettings, TranGivesTheFlagsThenItsItemsWithTheirTwins) {
  const auto s = sim::analysis_settings({{"type", "tran"}, {"step", 0.000001}, {"stop", 0.001}}, {}, nullptr, nullptr,
                                        nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type, "tran");
  std::vector<sim::SimConfigItem> expected = {
      {"OP_Analysis", "False"},        {"DC_Analysis", "False"},        {"AC_Analysis", "False"},
      {"ParamSweep_Analysis", "False"}, {"MonteCarlo_Analysis", "False"}, {"TempSweep_Analysis", "False"},
      {"Noise_Analysis", "False"},     {"PZ_Analysis", "False"},        {"TF_Analysis", "False"},
      {"TRAN_FourierAnalysis", "False"}, {"TRAN_Analysis", "True"},      {"TRAN_StartTime", "0"},
      {"TRAN_StartTime_UserValue", "0"}, {"TRAN_StopTime", "0.001"},     {"TRAN_StopTime_UserValue", "0.001"},
      {"TRAN_StepTime", "0.000001"},   {"TRAN_StepTime_UserValue", "0.000001"}, {"TRAN_MaxStepTime", "0.000001"},
      {"TRAN_MaxStepTime_UserValue", "0.000001"}, {"TRAN_AlwaysSetDefaults", "False"}};
  EXPECT_EQ(s->items, expected);
  // Without probes there are no older items to clear.
  EXPECT_TRUE(s->removal_prefixes.empty());
}

// Numbers are written as plain decimals, with no exponent and no trailing zeros: 1e-12 becomes a 1
// in the twelfth decimal place, and 20 has no point at all.
TEST(SimSettings, NumberTexts) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{20, "20"}, {0.000001, "0.000001"}, {2500000, "2500000"}, {-1.5, "-1.5"}, {1e-12, "0.000000000001"}};
  for (const auto& c : cases) EXPECT_EQ(sim::number_text(c.value), c.text) << c.text;
}

// Covers letter case, defaults and limits. "OP" and "Oct" are taken in any case, an oct sweep
// without points gets 20, and points of 0 are raised to 1. An ac analysis without a sweep is DEC.
// Noise measures against node 0 by default and keeps its frequency range under the AC keys.
TEST(SimSettings, TypesSweepsAndScales) {
  const struct {
    json analysis;
    const char* key;
    const char* value;
  } cases[] = {
      {{{"type", "OP"}}, "OP_Analysis", "True"},
      {{{"type", "ac"}, {"sweep", "Oct"}, {"start", 10}, {"stop", 1000}}, "AC_TestPoints", "20"},
      {{{"type", "ac"}, {"sweep", "Oct"}, {"start", 10}, {"stop", 1000}}, "AC_SweepType", "OCT"},
      {{{"type", "ac"}, {"points", 0}, {"start", 10}, {"stop", 1000}}, "AC_TestPoints", "1"},
      {{{"type", "ac"}, {"points", 0.2}, {"start", 10}, {"stop", 1000}}, "AC_SweepType", "DEC"},
      {{{"type", "noise"}, {"source", "V1"}, {"output", "OUT"}, {"start", 1}, {"stop", 1e6}}, "Noise_Reference_UserValue", "0"},
      {{{"type", "noise"}, {"source", "V1"}, {"output", "OUT"}, {"start", 1}, {"stop", 1e6}}, "AC_StopFrequency", "1000000"},
      {{{"type", "dc"}, {"source", "V1"}, {"start", 0}, {"stop", 5}, {"step", 0.5}}, "DC_PrimaryStep_UserValue", "0.5"},
  };
  // The analysis is printed with each failure, as several cases share a key and the key alone
  // wouldn't tell which one failed.
  for (const auto& c : cases) {
    const auto s = sim::analysis_settings(c.analysis, {}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(s) << c.analysis.dump();
    EXPECT_EQ(value_of(*s, c.key), c.value) << c.analysis.dump();
  }
}

// The form is checked before the content: a bare string is no analysis, and a number as source or
// a text as step gets the line that shows the right form. Names with a reserved character are
// refused, not escaped, so "V1|X=1" can't bring a further key into the configuration. The message
// names the field at fault.
TEST(SimSettings, RefusedAnalyses) {
  const struct {
    json analysis;
    const char* code;
    const char* text;
  } cases[] = {
      {"tran", "bad_args", "analysis.type is op, dc, ac, tran, noise or raw"},
      {{{"type", "dc"}, {"source", 1}, {"start", 0}, {"stop", 5}, {"step", 1}}, "bad_args",
       "a dc analysis is {type: \"dc\", source: \"V1\", start, stop, step}"},
      {{{"type", "tran"}, {"step", "5"}, {"stop", 1}}, "bad_args", "a tran analysis is {type: \"tran\", step, stop, start?} (s)"},
      {{{"type", "ac"}, {"sweep", "log"}, {"start", 1}, {"stop", 2}}, "bad_args", "sweep is dec, oct or lin"},
      {{{"type", "raw"}}, "not_supported",
       "Zeziru simulates the schematic through its own netlister: raw SPICE text is not taken"},
      {{{"type", "dc"}, {"source", "V1|X=1"}, {"start", 0}, {"stop", 5}, {"step", 1}}, "bad_args",
       "analysis.source must not hold \"|\", \"<\", \"&\" or a line break"},
      {{{"type", "noise"}, {"source", "V1"}, {"output", "OUT</Config>"}, {"start", 1}, {"stop", 2}}, "bad_args",
       "analysis.output must not hold \"|\", \"<\", \"&\" or a line break"},
  };
  for (const auto& c : cases) {
    const json e = settings_error(c.analysis);
    EXPECT_EQ(e["errorCode"], c.code) << c.analysis.dump();
    EXPECT_EQ(e["error"], c.text) << c.analysis.dump();
  }
}

TEST(SimSettings, SweepsTemperaturesAndMonteCarlo) {
  // This analysis is valid by itself, so a refusal below can only come from the extra argument.
  const json tran = {{"type", "tran"}, {"step", 1e-6}, {"stop", 1e-3}};
  // Runs are counted with both ends: 0 to 1 by 0.02 is 51 and refused, by 0.025 is 41 and passes;
  // temperatures 0 to 100 by 2 and by 2.5 give the same two counts. Monte Carlo runs are rounded
  // before the range check, so 100.4 passes as 100, while a tolerance of 100.5 is refused. A value
  // of the wrong kind is treated as not given: "text" gets the defaults, and the tolerance "5"
  // writes no item.
  const struct {
    const char* which;
    json value;
    const char* error;  // null: passes
    const char* key;
    const char* expected;
  } cases[] = {
      {"sweep", {{"parameter", "R1"}, {"start", 0}, {"stop", 1}, {"step", 0.02}}, "the sweep makes 51 runs: 50 at most", nullptr, nullptr},
      {"sweep", {{"parameter", "R1"}, {"start", 0}, {"stop", 1}, {"step", 0.025}}, nullptr, "ParamSweep_Type1", "LIN"},
      {"sweep", {{"parameter", "R1"}, {"start", 1}, {"stop", 1000}, {"step", 10}, {"scale", "dec"}}, nullptr, "ParamSweep_CustomType0", "DEC"},
      {"sweep", {{"parameter", "R1"}, {"start", 0}, {"stop", 1000}, {"step", 10}, {"scale", "DEC"}}, "a dec or oct sweep runs over positive values", nullptr, nullptr},
      {"sweep", {{"parameter", "R1"}, {"start", 1}, {"stop", 2}, {"step", 0}}, "sweep.step is above 0", nullptr, nullptr},
      {"sweep", {{"parameter", "R1"}, {"start", 1}, {"stop", 2}, {"step", 1}, {"scale", "log"}}, "sweep.scale is lin, dec or oct", nullptr, nullptr},
      {"sweep", {{"parameter", "R1&"}, {"start", 1}, {"stop", 2}, {"step", 1}}, "sweep.parameter must not hold \"|\", \"<\", \"&\" or a line break", nullptr, nullptr},
      {"temperatures", {{"start", 0}, {"stop", 100}, {"step", 2}}, "temperatures: a step above 0, and 50 runs at most", nullptr, nullptr},
      {"temperatures", {{"start", 0}, {"stop", 100}, {"step", 2.5}}, nullptr, "TempSweep_Step", "2.5"},
      {"temperatures", {{"start", 0}}, "temperatures is {start, stop, step} in degrees C", nullptr, nullptr},
      {"monteCarlo", {{"runs", 0}}, "monteCarlo.runs is 1 to 100", nullptr, nullptr},
      {"monteCarlo", {{"runs", 101}}, "monteCarlo.runs is 1 to 100", nullptr, nullptr},
      {"monteCarlo", {{"runs", 100.4}}, nullptr, "MonteCarlo_NumberOfRuns", "100"},
      {"monteCarlo", json::object(), nullptr, "MonteCarlo_NumberOfRuns", "10"},
      {"monteCarlo", json::object(), nullptr, "MonteCarlo_DistributionType", "GAUSS"},
      {"monteCarlo", json::object(), nullptr, "MonteCarlo_Seed", "-1"},
      {"monteCarlo", "text", nullptr, "MonteCarlo_NumberOfRuns", "10"},
      {"monteCarlo", {{"distribution", "cauchy"}}, "monteCarlo.distribution is gauss or uniform", nullptr, nullptr},
      {"monteCarlo", {{"tolerances", {{"resistor", 100}}}}, nullptr, "MonteCarlo_ResistorTolerance_UserValue", "100%"},
      {"monteCarlo", {{"tolerances", {{"resistor", 100.5}}}}, "a tolerance is a percent, 0 to 100", nullptr, nullptr},
      {"monteCarlo", {{"tolerances", {{"resistor", "5"}}}}, nullptr, "MonteCarlo_ResistorTolerance", "<absent>"},
  };
  for (const auto& c : cases) {
    const std::string which = c.which;
    // Just one of the three pointers is set in each case and the other two stay null. They point
    // into the table, which outlives the call.
    const json* sweep = which == "sweep" ? &c.value : nullptr;
    const json* temps = which == "temperatures" ? &c.value : nullptr;
    const json* mc = which == "monteCarlo" ? &c.value : nullptr;
    const auto s = sim::analysis_settings(tran, {}, sweep, temps, mc);
    if (c.error) {
      ASSERT_FALSE(s) << c.value.dump();
      EXPECT_EQ(s.error()["error"], c.error) << c.value.dump();
    } else {
      // The streamed error is evaluated only when the assertion fails, so it isn't read from a
      // result that holds a value.
      ASSERT_TRUE(s) << c.value.dump() << " " << s.error().dump();
      EXPECT_EQ(value_of(*s, c.key), c.expected) << c.value.dump();
    }
  }
}

// Probes are written as items for tran, ac and dc. For op and noise they are accepted without an
// error but leave no item and no prefix.
TEST(SimSettings, ProbeItemsOnlyForAcTranAndDc) {
  const std::vector<std::string> probes = {"v(out)"};
  const struct {
    json analysis;
    bool items;
  } cases[] = {
      {{{"type", "tran"}, {"step", 1}, {"stop", 2}}, true},
      {{{"type", "ac"}, {"start", 1}, {"stop", 2}}, true},
      {{{"type", "dc"}, {"source", "V1"}, {"start", 0}, {"stop", 1}, {"step", 1}}, true},
      {{{"type", "op"}}, false},
      {{{"type", "noise"}, {"source", "V1"}, {"output", "OUT"}, {"start", 1}, {"stop", 2}}, false},
  };
  for (const auto& c : cases) {
    const auto s = sim::analysis_settings(c.analysis, probes, nullptr, nullptr, nullptr);
    ASSERT_TRUE(s);
    // op and noise have no prefix of their own here and fall through to DC. That works because
    // DC_Variable0 must be absent for them too.
    const std::string w = c.analysis["type"] == "tran" ? "TRAN" : c.analysis["type"] == "ac" ? "AC" : "DC";
    // Compares two booleans, so the same line checks that the item is there when expected and
    // missing when not.
    EXPECT_EQ(value_of(*s, w + "_Variable0") == "v(out)", c.items) << c.analysis.dump();
    // With probes there are two prefixes of items to remove, so that variables of an earlier run
    // don't stay beside the new ones; without probes there are none.
    EXPECT_EQ(s->removal_prefixes.size(), c.items ? 2u : 0u);
    if (c.items) {
      EXPECT_EQ(value_of(*s, w + "_VariableColor0"), "8421504");
      // Unlike the times and sources, a probe has no _UserValue twin.
      EXPECT_EQ(value_of(*s, w + "_Variable0_UserValue"), "<absent>");
    }
  }
  // Probes follow the same rule on reserved characters as the analysis fields, and the message
  // gives the position of the bad one, counted from 0.
  EXPECT_EQ(settings_error({{"type", "tran"}, {"step", 1}, {"stop", 2}}, nullptr, nullptr, nullptr, {"v(a)|X=1"})["error"],
            "probes[0] must not hold \"|\", \"<\", \"&\" or a line break");
}
