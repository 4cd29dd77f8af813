// The sheet and project of a simulation, the netlist's lines, and the run
// with the agent, the dialogs and time played through the seams.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/clocks/clocks.hpp"
#include "simulation/sim/internal.hpp"
#include "simulation/sim/sim.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Parent folders are made first, so a test can name a nested path such as sub/a.nsx directly.
// Binary mode keeps "\r\n" and raw number bytes exactly as given, and an older file is emptied
// before the write.
void write_all(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Builds the eight bytes of a double with the lowest byte first by shifting its bit pattern, so
// the result doesn't depend on the byte order of the machine. For 1.0 the pattern is
// 0x3FF0000000000000, which gives six zero bytes, then F0, then 3F.
std::string f64(double v) {
  std::string out;
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

// Each case puts the same Amp.SchDoc into a new folder beside other projects. A project whose text
// names the sheet wins, whatever the letter case; a lone project is taken even when it names
// another sheet; two projects that both fail to name it give no_project. The last case pins that
// the name also matches at the end of a longer one, "preamp.SchDoc".
TEST(SimSheet, ProjectChoice) {
  const struct {
    std::vector<std::pair<const char*, const char*>> projects;
    const char* chosen;  // null: no_project
  } cases[] = {
      {{{"A.PrjPcb", "DocumentPath=Other.SchDoc"}, {"B.PrjPcb", "DocumentPath=AMP.schdoc"}}, "B.PrjPcb"},
      {{{"A.PrjPcb", "DocumentPath=Other.SchDoc"}}, "A.PrjPcb"},
      {{{"A.PrjPcb", "x"}, {"B.PrjPcb", "y"}}, nullptr},
      {{{"A.PrjPcb", "DocumentPath=preamp.SchDoc"}, {"B.prjpcb", "y"}}, "A.PrjPcb"},
  };
  for (const auto& c : cases) {
    TempDir d;
    write_all(d.path() / "Amp.SchDoc", "sheet");
    for (const auto& [name, text] : c.projects) write_all(d.path() / name, text);
    const auto r = sim::resolve_sim_sheet({{"filePath", (d.path() / "Amp.SchDoc").string()}});
    if (c.chosen) {
      ASSERT_TRUE(r) << r.error().dump();
      EXPECT_EQ(r->project, (d.path() / c.chosen).string());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error()["errorCode"], "no_project");
      EXPECT_TRUE(r.error()["_hint"].is_string());
    }
  }
  // These three refusals come in order: no path at all, a wrong extension, a file that isn't
  // there. The last path ends in ".schdoc" and still reaches the existence check, so the extension
  // is compared without regard to case. The texts show the path with backslashes although it was
  // given with slashes.
  EXPECT_EQ(sim::resolve_sim_sheet(json::object()).error()["error"],
            "schematic is the .SchDoc to simulate (filePath works too)");
  EXPECT_EQ(sim::resolve_sim_sheet({{"schematic", "C:/Work/Amp.PcbDoc"}}).error()["error"],
            "C:\\Work\\Amp.PcbDoc: give the .SchDoc sheet to simulate");
  EXPECT_EQ(sim::resolve_sim_sheet({{"schematic", "C:/Work/Amp.schdoc"}}).error()["error"],
            "C:\\Work\\Amp.schdoc does not exist");
}

// The first line of a netlist is its title, so "R1 1 2 10" is dropped although it reads like an
// element. Dot commands are matched as whole words in any letter case: ".TRAN" is an analysis,
// ".ACX" is not. The "+" continuation, the comment and the ".model" line land in none of the
// lists, and kept lines lose their outer blanks.
TEST(SimSheet, NetlistSorting) {
  const auto parts = sim::split_spice_netlist(
      "R1 1 2 10\r\n.tran 1u 1m\n.TRAN\n.include models.lib\n.LIB x.lib\n.model D1N4148 D\nR1 IN OUT 1k\n+ 1k\n"
      "* note\n\n.ACX\nSWEEP x\n  C1 OUT 0 1u  \n.end\n");
  EXPECT_EQ(parts.elements, (std::vector<std::string>{"R1 IN OUT 1k", "C1 OUT 0 1u"}));
  EXPECT_EQ(parts.analyses, (std::vector<std::string>{".tran 1u 1m", ".TRAN"}));
  EXPECT_EQ(parts.includes, (std::vector<std::string>{".include models.lib", ".LIB x.lib"}));
  // The first word of an element line loses its leading type letter and is put in upper case:
  // "RR1" gives R1 and "cc1", ended by a tab, gives C1. "X" has nothing left after its letter and
  // is skipped.
  EXPECT_EQ(sim::netlist_designators({"RR1 a b 1k", "X", "cc1\tout 0"}), (std::vector<std::string>{"R1", "C1"}));
}

namespace {

// The text of a path as the agent is given it: every "/" a "\".
std::string backslashed(std::string text) {
  std::ranges::replace(text, '/', '\\');
  return text;
}

// A project folder and a run whose agent, dialogs and files the test plays.
class SimRun : public ::testing::Test {
 protected:
  // The project text names Rc.SchDoc, so the sheet resolves to this project. The handlers capture
  // the fixture and read its members when they are called, which lets a test change the answers
  // after this has run, even between two runs.
  void SetUp() override {
    write_all(dir.path() / "Rc.SchDoc", "sheet");
    write_all(dir.path() / "Rc.PrjPcb", "[Document1]\r\nDocumentPath=Rc.SchDoc\r\n");
    // The hook runs before the answer is returned, so the files it writes are already on disk when
    // the run is reported as started.
    port.answers["sim_run"] = [this](const pcb::AgentCommand&) {
      if (on_run) on_run();
      return run_answer;
    };
    // Each poll for results is counted here, which is how the tests measure the length of the
    // wait. The path sent back is whatever sdf holds at that moment.
    port.answers["sim_collect"] = [this](const pcb::AgentCommand&) {
      ++collects;
      if (on_collect) on_collect();
      return json{{"success", true}, {"data", {{"ok", true}, {"sdf", sdf}}}};
    };
    port.verbs["read_sheet_file"] = [this](const json&) { return components; };
  }
  json simulate(const json& a) { return sim::simulate(a, port, scan); }
  json export_spice(const json& a) { return sim::export_spice(a, port, scan); }
  // The documents the agent was asked to save, in order.
  std::vector<std::string> saved_docs() const {
    std::vector<std::string> out;
    for (const auto* c : port.of("save_doc")) out.push_back(c->params.at(0).second);
    return out;
  }
  // The schematic is set last, so it replaces one given in extra. The argument is taken by value
  // and the caller's object stays as it was.
  json args(json extra = json::object()) {
    extra["schematic"] = (dir.path() / "Rc.SchDoc").string();
    return extra;
  }
  void write_netlist(std::string_view text) { write_all(dir.path() / "Rc.nsx", text); }
  // Writes a transient chart with one wave of two points, each stored as x then y: (0, 0) and (1,
  // 0.5). The block takes 4 * 8 = 32 bytes, and the second block, after WaveDataStart, is half as
  // long, 16 bytes. Setting sdf at the end makes the next poll report the file.
  void write_results() {
    std::string block = f64(0) + f64(0) + f64(1) + f64(0.5);
    const std::string body = "SDF:\n#ChartSetupsEnd\nChart: Transient Analysis\nWave: v(out)_p1\nWavePoints: 2\n"
                             "WaveSuffix: _p1\nWaveExtendedDataStart\n" + block + "\nWaveDataStart\n" +
                             std::string(block.size() / 2, '\0') + "\n";
    write_all(dir.path() / "Rc.sdf", body);
    sdf = (dir.path() / "Rc.sdf").string();
  }

  TempDir dir;
  // It isn't passed to simulate, yet the run's waiting is read from it through elapsed(), so 95
  // seconds of polling need not take real time.
  clocks::TestClock clock;
  FakePort port;
  // The scan looks at dialogs on each call, so a test can set them after the fixture is built.
  sim::DialogScan scan = [this] { return dialogs; };
  json run_answer = {{"success", true}, {"data", {{"ok", true}}}};
  std::function<void()> on_run, on_collect;
  std::string sdf;
  json dialogs = json::array();
  // The list is uneven on purpose: r1 is in lower case, U2 comes twice and the order is mixed.
  // Replies must name U2 once and in sorted order.
  json components = {{"success", true},
                     {"components", {{{"designator", "r1"}}, {{"designator", "C1"}}, {{"designator", "J1"}},
                                     {{"designator", "U2"}}, {{"designator", "R10"}}, {{"designator", "U2"}}}}};
  int collects = 0;
};

}  // namespace

// Nothing sets a results path here, so the wait goes its full length. Poll number n falls at (n -
// 1) * 0.8 s: the 119th at 94.4 s is the last inside the limit, as the next would fall at 95.2 s.
TEST_F(SimRun, TheWaitEndsAfter95sOfPollsAt800ms) {
  const json reply = simulate(args());
  EXPECT_EQ(reply["errorCode"], "simulation_failed");
  EXPECT_EQ(reply["error"], "the run left no results (.sdf) within 95 s");
  // With no netlist on disk the reply holds a null.
  EXPECT_EQ(reply["netlist"], nullptr);
  EXPECT_EQ(collects, 119);  // 0, 0.8, ... 94.4 s
  EXPECT_GE(clock.elapsed(), 95s);
}

// The netlist has a title, an analysis and an end but no element, so there is nothing to simulate
// and the long wait is cut short. Polls fall at 0, 0.8, 1.6, 2.4 and 3.2 s, which makes five, the
// last being the first one past 3 s.
TEST_F(SimRun, AnEmptyNetlistStopsTheWaitAfter3s) {
  on_run = [this] { write_netlist("* title\n.tran 1u 1m\n.end\n"); };
  const json reply = simulate(args());
  EXPECT_EQ(reply["errorCode"], "no_model");
  EXPECT_EQ(reply["error"], "no part of the sheet has a simulation model: the netlist holds no elements");
  // The order is by character code, so the lower-case r1 comes after all the upper-case names.
  EXPECT_EQ(reply["parts"], json::array({"C1", "J1", "R10", "U2", "r1"}));
  EXPECT_EQ(collects, 5);
  EXPECT_LT(clock.elapsed(), 5s);
}

// Here the agent does name a results file, but it doesn't exist, so one poll is enough. The
// netlist holds R1 and C1; r1 of the sheet matches R1 without regard to case, which leaves J1, R10
// and U2 as the parts to report.
TEST_F(SimRun, AMissingResultsPathEndsTheWaitAtOnceAndNamesTheUnsimulated) {
  on_run = [this] { write_netlist("* title\nRR1 in out 1k\nCC1 out 0 1u\n.end\n"); };
  sdf = (dir.path() / "gone.sdf").string();
  const json reply = simulate(args());
  EXPECT_EQ(collects, 1);
  EXPECT_EQ(reply["errorCode"], "no_model");
  EXPECT_EQ(reply["error"], "J1, R10, U2 has no simulation model");
  EXPECT_EQ(reply["parts"], json::array({"J1", "R10", "U2"}));
  EXPECT_EQ(reply["netlist"], (dir.path() / "Rc.nsx").string());
}

// The dialog is there from the start, so the run ends after its first poll instead of waiting out
// the limit, and the scan's list is passed on unchanged in the reply.
TEST_F(SimRun, ADialogEndsTheRun) {
  dialogs = json::array({{{"title", "Error"}}});
  const json reply = simulate(args());
  EXPECT_EQ(reply["errorCode"], "simulation_failed");
  EXPECT_EQ(reply["error"], "Zeziru raised a dialog during the run");
  EXPECT_EQ(reply["dialogs"], dialogs);
  EXPECT_EQ(collects, 1);
}

// The inner ok must be the boolean true: the text "true" and the number 1 are both refused. An
// errorCode inside data is passed on ("busy"), while one at the top level, agent_timeout, becomes
// simulation_failed with its error text kept. The reply carries the agent's whole answer in each
// case.
TEST_F(SimRun, RunRefusals) {
  const struct {
    json answer;
    json code;
    json error;
  } cases[] = {
      {{{"success", true}, {"data", {{"ok", "true"}}}}, "simulation_failed", nullptr},
      {{{"success", true}, {"data", {{"ok", 1}}}}, "simulation_failed", nullptr},
      {{{"success", false}, {"errorCode", "agent_timeout"}, {"error", "no answer"}}, "simulation_failed", "no answer"},
      {{{"success", true}, {"data", {{"ok", false}, {"errorCode", "busy"}, {"error", "x"}}}}, "busy", "x"},
  };
  for (const auto& c : cases) {
    run_answer = c.answer;
    const json reply = simulate(args());
    EXPECT_EQ(reply["errorCode"], c.code) << c.answer.dump();
    EXPECT_EQ(reply["error"], c.error) << c.answer.dump();
    EXPECT_EQ(reply["agent"], c.answer);
  }
}

// The key's presence counts, not its value: even a null sweep, temperatures or monteCarlo is
// refused when no analysis is given. The refusal must come before the configuration file is
// written and before the agent is asked to run.
TEST_F(SimRun, SweepWithoutAnalysisIsRefusedBeforeAnything) {
  bool ran = false;
  on_run = [&] { ran = true; };
  for (const char* key : {"sweep", "temperatures", "monteCarlo"}) {
    json a = args();
    a[key] = nullptr;
    EXPECT_EQ(simulate(a)["error"], "a sweep runs an analysis again for each value: give the analysis too");
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fs::exists(dir.path() / "project_sim_config.simcfg"));
}

TEST_F(SimRun, SuccessProbesPointsAndSaves) {
  on_run = [this] {
    write_netlist("* t\nRR1 in out 1k\nCC1 out 0 1u\n.end\n");
    write_results();
  };
  // The first probe names a net and becomes v(out), which the results hold. The second is plain
  // text with a quote and a backslash that matches no wave, so it comes back under missing without
  // failing the run.
  json a = args({{"analysis", {{"type", "tran"}, {"step", 1e-5}, {"stop", 1e-3}}},
                 {"probes", {{{"net", "OUT"}}, "v(\"q\\)"}},
                 {"points", 2}});
  const json reply = simulate(a);
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["analysis"], "tran");
  // The wave is stored as v(out)_p1, but with a single pass the suffix says nothing and is
  // dropped.
  EXPECT_EQ(reply["signals"][0]["signal"], "v(out)");
  EXPECT_EQ(reply["signals"][0]["y"], json::array({0, 0.5}));
  EXPECT_EQ(reply["missing"], json::array({"v(\"q\\)"}));
  EXPECT_EQ(reply["notSimulated"], json::array({"J1", "R10", "U2"}));
  // The project and the configuration are saved by different routes: the project through the
  // port's save, the configuration through a save_doc command whose path has backslashes.
  const std::vector<json> project_saved{{{"filePath", (dir.path() / "Rc.PrjPcb").string()}}};
  EXPECT_EQ(port.saved, project_saved);
  EXPECT_EQ(saved_docs(), std::vector<std::string>{backslashed((dir.path() / "project_sim_config.simcfg").string())});
  EXPECT_EQ(port.of("sim_run").at(0)->params.at(0).second, (dir.path() / "Rc.SchDoc").string());
  EXPECT_EQ(port.opened.at(0), (dir.path() / "Rc.PrjPcb").string());
  EXPECT_EQ(port.ran.at(0), (std::pair<std::string, json>{
                                "read_sheet_file", {{"path", (dir.path() / "Rc.SchDoc").string()}, {"pins", false}}}));

  // When not one probe matches, the run fails instead of giving an empty success. The error shows
  // the list as JSON, so the quote and the backslash in the probe appear escaped.
  a["probes"] = json::array({"v(\"q\\)"});
  const json none = simulate(a);
  EXPECT_EQ(none["errorCode"], "no_such_probe");
  EXPECT_EQ(none["error"], "none of [\"v(\\\"q\\\\)\"] is in the run");

  // The runs above have recorded their saves, so the list is cleared first. Without an analysis
  // the design's own setup is used and the project isn't saved.
  port.saved.clear();
  const json carried = simulate(args());
  EXPECT_EQ(carried["analysis"], "as the design carries it");
  EXPECT_TRUE(port.saved.empty());
}

TEST_F(SimRun, NetlistThresholdAndNewestWins) {
  write_all(dir.path() / "old.nsx", "* old\n");
  fs::last_write_time(dir.path() / "old.nsx", fs::file_time_type::clock::now() - 10s);
  write_all(dir.path() / "sub/a.nsx", "* a\n");
  write_all(dir.path() / "b.NSX", "* b\n");
  fs::last_write_time(dir.path() / "sub/a.nsx", fs::file_time_type::clock::now() + 5s);
  const auto threshold = fs::file_time_type::clock::now() - 2s;
  EXPECT_EQ(sim::find_netlist_file(dir.path(), threshold), dir.path() / "sub/a.nsx");
  fs::remove(dir.path() / "sub/a.nsx");
  EXPECT_EQ(sim::find_netlist_file(dir.path(), threshold), dir.path() / "b.NSX");
  fs::remove(dir.path() / "b.NSX");
  EXPECT_EQ(sim::find_netlist_file(dir.path(), threshold), std::nullopt);
}

TEST_F(SimRun, ExportSpiceCopiesTheNetlist) {
  // The line ends are "\r\n" so that the comparison below shows a copy made byte for byte, while
  // the lists in the reply hold the lines without their ends.
  const std::string text = "* t\r\nRR1 in out 1k\r\n.tran 1u 1m\r\n.include m.lib\r\n.end\r\n";
  on_run = [&] {
    write_netlist(text);
    write_results();
  };
  // Copies go outside the project's folder, where the run looks for netlists.
  TempDir other;
  // Neither out nor sub exists yet, so the export has to make both folders.
  const fs::path out = other.path() / "out/sub/amp.nsx";
  const json reply = export_spice(args({{"outputPath", out.string()}}));
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["path"], out.string());
  EXPECT_EQ(reply["elements"], json::array({"RR1 in out 1k"}));
  EXPECT_EQ(reply["analyses"], json::array({".tran 1u 1m"}));
  EXPECT_EQ(reply["includes"], json::array({".include m.lib"}));
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

  // A plain file stands where the output folder would have to be, so the folder can't be made and
  // the export reports write_failed.
  write_all(other.path() / "blocker", "file");
  const json failed = export_spice(args({{"outputPath", (other.path() / "blocker/x.nsx").string()}}));
  EXPECT_EQ(failed["errorCode"], "write_failed");

  // The run now removes the netlist left by the earlier exports, so there is nothing to copy. The
  // results path names a missing file, which ends the wait at once.
  on_run = [this] { fs::remove(dir.path() / "Rc.nsx"); };
  sdf = (dir.path() / "none.sdf").string();
  EXPECT_EQ(export_spice(args())["errorCode"], "export_failed");
}
