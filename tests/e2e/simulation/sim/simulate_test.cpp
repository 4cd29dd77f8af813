// Simulation end to end: the demo machine's RC low-pass simulated by the
// stand-in's simulator (ngspice) through the service, its transient and AC
// answers checked against the circuit's time constant, and the exported
// netlist run through ngspice again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Simulates one RC low-pass in time and in frequency and derives the same constant from both: 1k
// times 1 uF is 1 ms. Both tests find a level crossing between sampled points and allow 2 % of
// error. The export test hands the written netlist to a separate ngspice process. The failure test
// first sets how the simulator should misbehave, then checks the error code the verb gives.
constexpr double kRc = 1e3 * 1e-6;

class SimulateE2e : public DemoE2e {
 protected:
  std::filesystem::path folder() const {
    return dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Examples/Simulation";
  }
  std::string sheet() const { return (folder() / "RcFilter.SchDoc").string(); }
};

// The x where the signal first crosses the level, linearly between points
// (in log x when `log_x`); NaN when it never does.
double crossing(const json& signal, const char* key, double level, bool log_x) {
  const json& xs = signal["x"];
  const json& ys = signal[key];
  for (std::size_t i = 1; i < ys.size(); ++i) {
    const double y0 = ys[i - 1].get<double>(), y1 = ys[i].get<double>();
    // Skips steps that stay on one side of the level, and flat ones, which would make the slope
    // below divide by zero.
    if ((y0 - level) * (y1 - level) > 0 || y0 == y1) continue;
    double x0 = xs[i - 1].get<double>(), x1 = xs[i].get<double>();
    // A frequency sweep is spaced evenly in log x, so interpolating there follows the curve
    // better. It needs x above zero, which a sweep starting at 1 Hz gives.
    if (log_x) {
      x0 = std::log(x0);
      x1 = std::log(x1);
    }
    const double x = x0 + (level - y0) / (y1 - y0) * (x1 - x0);
    return log_x ? std::exp(x) : x;
  }
  return NAN;
}

}  // namespace

TEST_F(SimulateE2e, TransientReachesTheTimeConstant) {
  start_agent();
  const json reply = verb("zeziru_simulate", {{"schematic", sheet()},
                                              {"analysis", {{"type", "tran"}, {"step", 1e-5}, {"stop", 5e-3}}},
                                              {"probes", {{{"net", "OUT"}}}},
                                              {"points", 5000}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  EXPECT_EQ(reply["analysis"], "tran");
  // A part left out of the simulation is named in the reply instead of making the run fail.
  EXPECT_EQ(reply["notSimulated"], json::array({"J1"}));
  ASSERT_EQ(reply["signals"].size(), 1u);
  const json& out = reply["signals"][0];
  EXPECT_EQ(out["signal"], "v(out)");
  EXPECT_EQ(out["xUnit"], "s");
  // For a unit step the output reaches 1 - 1/e, about 0.632, after one RC, here 1 ms. The 10 us
  // step is 1 % of that.
  const double t = crossing(out, "y", 1 - std::exp(-1.0), false);
  EXPECT_NEAR(t, kRc, 0.02 * kRc) << out.dump().substr(0, 800);
  EXPECT_TRUE(std::filesystem::exists(folder() / "project_sim_config.simcfg"));
}

TEST_F(SimulateE2e, AcCrossesMinus3dBAndMinus45DegreesAtTheCorner) {
  start_agent();
  const json reply = verb("zeziru_simulate", {{"schematic", sheet()},
                                              {"analysis", {{"type", "ac"}, {"sweep", "dec"}, {"points", 50},
                                                            {"start", 1}, {"stop", 100000}}},
                                              {"probes", {{{"net", "OUT"}}}},
                                              {"points", 1000}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  const json& out = reply["signals"][0];
  EXPECT_EQ(out["yUnit"], "dB");
  // The corner lies at about 159.2 Hz. At 50 points per decade neighbouring points are about 4.7 %
  // apart, so the 2 % tolerance depends on the interpolation.
  const double corner = 1 / (2 * M_PI * kRc);
  // Half the power is -10 log10(2), about -3.01 dB.
  EXPECT_NEAR(crossing(out, "y", -10 * std::log10(2.0), true), corner, 0.02 * corner);
  // A single RC pole lags by 45 degrees at this same frequency, so the phase confirms the corner
  // independently of the magnitude.
  EXPECT_NEAR(crossing(out, "phase", -45, true), corner, 0.02 * corner);
}

TEST_F(SimulateE2e, ExportedNetlistRunsInNgspice) {
  start_agent();
  // Nothing here creates exports/sub, so the verb has to make the missing folders itself.
  const std::filesystem::path out = dir.path() / "exports/sub/rc.nsx";
  const json reply = verb("zeziru_export_spice", {{"schematic", sheet()}, {"outputPath", out.string()}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  EXPECT_EQ(reply["path"], out.string());
  EXPECT_EQ(reply["elements"].size(), 3u);
  ASSERT_TRUE(std::filesystem::exists(out));
  // Single quotes keep a path with spaces as one shell word. popen reads standard output alone, so
  // 2>&1 is needed to get the error messages into the log.
  const std::string command = "ngspice -b '" + out.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string log;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) log.append(buf, n);
  // The output is read to its end first, so ngspice cannot block on a full pipe while pclose waits
  // for it.
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << log;
  // Both spellings are searched for because a message in the log counts as a failure even when the
  // exit status is 0.
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

TEST_F(SimulateE2e, FailuresOfTheRun) {
  start_agent();
  // A null sweep is refused as a bad argument, before any misbehaviour has been set.
  EXPECT_EQ(verb("zeziru_simulate", {{"schematic", sheet()}, {"sweep", nullptr}})["errorCode"], "bad_args");
  // Each case pairs the switches sent to the simulator with the error code the verb must turn them
  // into.
  const struct {
    json behaviour;
    const char* code;
  } cases[] = {
      {{{"emptyNetlist", true}}, "no_model"},
      {{{"dialog", true}, {"noResults", true}}, "simulation_failed"},
  };
  for (const auto& c : cases) {
    // The case is const, so a copy takes the added action member.
    json action = c.behaviour;
    action["action"] = "sim_behaviour";
    ASSERT_EQ(control(action)["ok"], true);
    const json reply = verb("zeziru_simulate", {{"schematic", sheet()}});
    EXPECT_EQ(reply["errorCode"], c.code) << reply.dump().substr(0, 800);
  }
}
