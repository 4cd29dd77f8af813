// The simulation copy of a project through the service against the stand-in:
// the RC project copied with a pulse source on IN and a 10k load on OUT, every
// placed pin checked on its net, the copy simulated by ngspice with the loaded
// step response, and the design's own files untouched.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds a simulation copy of a project twice, simulates it and compares the output with values
// worked out from the loaded RC circuit. The design's files are read into a map before the first
// copy and again at the end, and the two maps must be equal. The simulation takes its schematic
// path from the second reply, so it runs on the rebuilt copy. A separate test points the verb at a
// folder holding someone else's file and expects a refusal that leaves the file as it was.
class SimCopyE2e : public DemoE2e {
 protected:
  fs::path folder() const { return dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Examples/SimCopy"; }
  std::string sheet() const { return (folder() / "RcCopy.SchDoc").string(); }
};

// Binary mode keeps the bytes as they are, including the CRLF that the project check looks for. A
// file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of the design's folder but the copies, with its bytes.
std::map<std::string, std::string> design_files(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Relative paths with forward slashes make the prefix test below work the same on every
    // platform.
    const std::string rel = fs::relative(e.path(), folder).generic_string();
    if (e.is_regular_file() && !rel.starts_with("OvixSim/")) out[rel] = read(e.path());
  }
  return out;
}

// Returns the x of the first crossing, linearly interpolated, or NaN when the level is not
// reached. NaN fails EXPECT_NEAR, so a flat or empty signal cannot pass.
double crossing(const json& signal, double level) {
  const json& xs = signal["x"];
  const json& ys = signal["y"];
  for (std::size_t i = 1; i < ys.size(); ++i) {
    const double y0 = ys[i - 1].get<double>(), y1 = ys[i].get<double>();
    // A positive product means both points lie on the same side of the level. Equal values are
    // skipped because they would divide by zero below.
    if ((y0 - level) * (y1 - level) > 0 || y0 == y1) continue;
    const double x0 = xs[i - 1].get<double>(), x1 = xs[i].get<double>();
    return x0 + (level - y0) / (y1 - y0) * (x1 - x0);
  }
  return NAN;
}

}  // namespace

TEST_F(SimCopyE2e, LoadedRcStepResponseFromTheCopy) {
  start_agent();
  const auto before = design_files(folder());
  // The extra brace pair around each source and load makes a JSON array with one object in it.
  const json args = {{"schematic", sheet()},
                     {"sources", {{{"plus", "IN"}, {"pulse", {{"v1", 0}, {"v2", 5}, {"width", 1}, {"period", 2}}}}}},
                     {"loads", {{{"plus", "OUT"}, {"value", "10k"}}}}};
  json reply = verb("zeziru_sim_copy", args);
  ASSERT_EQ(reply["success"], true) << reply.dump(1).substr(0, 4000);
  EXPECT_EQ(reply["errorCode"], nullptr);
  // Two parts with two pins each give four checks.
  ASSERT_EQ(reply["checks"].size(), 4u);
  for (const json& check : reply["checks"]) EXPECT_EQ(check["ok"], true) << check.dump();
  // The request gives v1, v2, width and period; the delay of 0, the 1n edges and the minus node 0
  // are filled in.
  EXPECT_EQ(reply["parts"][0]["spice"], "VVSIM1 IN 0 PULSE(0 5 0 1n 1n 1 2)");
  EXPECT_EQ(reply["parts"][1]["spice"], "RRSIM1 OUT 0 10k");
  const fs::path copy_dir = folder() / "OvixSim" / "RcCopy";
  EXPECT_EQ(reply["copy"]["dir"], copy_dir.string());
  EXPECT_EQ(reply["copy"]["schematic"], (copy_dir / "RcCopy_sim.SchDoc").string());
  EXPECT_TRUE(fs::exists(copy_dir / "Sheets" / "Bias_sim.SchDoc"));
  EXPECT_TRUE(fs::exists(copy_dir / "Device" / "Clamp_sim.SchDoc"));
  EXPECT_TRUE(fs::exists(copy_dir / "ovix-sim-copy.json"));
  ASSERT_EQ(reply["genericPassives"].size(), 2u);
  EXPECT_EQ(reply["genericPassives"][0]["result"], "ok");
  EXPECT_EQ(reply["passivesWithoutValue"], json::array());
  const std::string project = read(copy_dir / "RcCopy_sim.PrjPcb");
  // The copied project keeps Windows separators and line ends, and must list the renamed sheet,
  // not the design's own.
  EXPECT_NE(project.find("DocumentPath=Sheets\\Bias_sim.SchDoc\r\n"), std::string::npos) << project;
  EXPECT_EQ(project.find("PcbDoc"), std::string::npos) << project;

  // Built again from the design: the old copy is closed and replaced.
  reply = verb("zeziru_sim_copy", args);
  ASSERT_EQ(reply["success"], true) << reply.dump(1).substr(0, 4000);

  // The run lasts 10 ms, about eleven time constants, while the pulse stays high for 1 s, so the
  // last point is the settled value.
  const json sim = verb("zeziru_simulate", {{"schematic", reply["copy"]["schematic"]},
                                            {"analysis", {{"type", "tran"}, {"step", 1e-5}, {"stop", 1e-2}}},
                                            {"probes", {{{"net", "OUT"}}}},
                                            {"points", 5000}});
  ASSERT_EQ(sim["success"], true) << sim.dump().substr(0, 2000);
  ASSERT_EQ(sim["signals"].size(), 1u);
  const json& out = sim["signals"][0];
  // The series 1k and the 10k load divide 5 V to about 4.545 V. Without the load it would be 5 V,
  // well outside the 2 % tolerance.
  const double final_value = 5 * 10e3 / 11e3;
  // The capacitor sees 1k parallel to 10k, about 909 ohms, so with 1 uF tau is about 0.909 ms. The
  // unloaded 1 ms would also miss the tolerance.
  const double tau = (1e3 * 10e3 / 11e3) * 1e-6;
  EXPECT_NEAR(out["y"].back().get<double>(), final_value, 0.02 * final_value);
  // After one time constant the output has covered 1 - 1/e of its way, here about 2.873 V.
  EXPECT_NEAR(crossing(out, final_value * (1 - std::exp(-1.0))), tau, 0.02 * tau) << out.dump().substr(0, 800);

  // Comparing whole maps catches added and removed files as well as changed bytes.
  EXPECT_EQ(design_files(folder()), before);
}

TEST_F(SimCopyE2e, FolderThatIsNotACopyIsLeftAlone) {
  start_agent();
  const fs::path foreign = dir.path() / "foreign";
  fs::create_directories(foreign);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // verb looks at the folder.
  std::ofstream(foreign / "notes.txt") << "mine";
  const json reply = verb("zeziru_sim_copy", {{"schematic", sheet()}, {"copyDir", foreign.string()}});
  EXPECT_EQ(reply["errorCode"], "copy_dir_not_ours") << reply.dump();
  EXPECT_EQ(read(foreign / "notes.txt"), "mine");
}
