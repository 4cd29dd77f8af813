// The SPICE text the simulation verbs write, run in ngspice: every model
// fixture's clean copy included, an element made from its netlist template,
// a source of each form and a load with an initial condition. ngspice must
// report no error and answer an operating-point voltage for every node.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <set>

#include "simulation/simcopy/internal.hpp"
#include "simulation/simcopy/simcopy.hpp"
#include "simulation/simmodel/internal.hpp"
#include "simulation/simmodel/simmodel.hpp"
#include "support/fake_port.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// The netlist template of a model file's model as add_sim_model plans it,
// with its clean copy written beside a library in `folder`.
struct Planned {
  // The fields are the parts of the add_sim_model reply that the deck needs; copy is the full path
  // that goes into the .include line.
  std::string netlist, prefix, model, copy;
};
// Runs the real add_sim_model against canned agent answers, so the template and the clean copy
// come from the service and not from text typed into the test.
Planned plan(const std::string& model_file, const std::filesystem::path& folder, std::size_t pins) {
  json pin_list = json::array();
  // Each pin is a [designator, name] pair; designators count from 1 and names stay empty.
  for (std::size_t i = 1; i <= pins; ++i) pin_list.push_back(json::array({std::to_string(i), ""}));
  FakePort port;
  port.answers["lib_symbol_pins"] = [&](const pcb::AgentCommand&) -> json {
    return {{"data", {{"ok", true}, {"pins", pin_list}}}};
  };
  port.answers["add_sim"] = [](const pcb::AgentCommand&) -> json {
    return {{"data", {{"ok", true}, {"replaced", 0}, {"models", {"SIM"}}}}};
  };
  const json reply = simmodel::add_sim_model(
      {{"libraryPath", (folder / "Parts.SchLib").string()}, {"symbolName", "P"}, {"modelPath", model_file}}, port);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns a struct.
  EXPECT_EQ(reply["success"], true) << reply.dump();
  // A null or other non-string value becomes an empty text, where get would throw and hide the
  // failed expectation above.
  const auto text = [](const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  return {text(reply["zeziru"]["netlist"]), text(reply["zeziru"]["spicePrefix"]), text(reply["model"]["name"]),
          text(reply["file"])};
}

// The template with the designator, the nodes and the model name put in.
std::string element(const Planned& p, const std::string& designator, const std::vector<std::string>& nodes) {
  std::string line = p.netlist;
  const auto put = [&](const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // can't make the loop run forever.
    for (auto at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size())) line.replace(at, from.size(), to);
  };
  put("@DESIGNATOR", designator);
  put("@MODEL", p.model);
  // Counts down so that %1 can't match the start of %10. For the diode, "@DESIGNATOR %1 %2 @MODEL"
  // with D1 and the nodes DA and 0 becomes "D1 DA 0 D1N4148".
  for (std::size_t i = nodes.size(); i >= 1; --i) put("%" + std::to_string(i), nodes[i - 1]);
  return line;
}

}  // namespace

TEST(SimSpiceInNgspice, ServiceOutputRunsAndAnswersEveryNode) {
  TempDir dir;
  const std::string fixtures = std::string(FERROLINK_FIXTURES) + "/sim/";
  const Planned diode = plan(fixtures + "D1N4148.mdl", dir.path(), 2);
  const Planned npn = plan(fixtures + "2N3904.lib", dir.path(), 3);
  const Planned amp = plan(fixtures + "OPA1.ckt", dir.path(), 3);

  // Loads without a minus go to ground. The resistors and the inductor give the device nodes their
  // bias, so the operating point has a DC answer for each node checked at the end.
  const json args = {
      {"sources",
       {{{"plus", "VIN"}, {"dc", 5}},
        {{"plus", "VS"}, {"sin", {{"amplitude", 1}, {"frequency", "1k"}}}},
        {{"plus", "VP"}, {"pulse", {{"v1", 0}, {"v2", 5}, {"width", "1u"}, {"period", "2u"}}}},
        {{"plus", "VA"}, {"ac", 1}, {"dc", 1}}}},
      {"loads",
       {{{"plus", "VIN"}, {"minus", "DA"}, {"value", "1k"}},
        {{"type", "capacitor"}, {"plus", "VS"}, {"value", "1u"}, {"ic", 0}},
        {{"plus", "VP"}, {"value", 1000}},
        {{"type", "inductor"}, {"plus", "VA"}, {"minus", "LA"}, {"value", "1m"}},
        {{"plus", "LA"}, {"value", "1k"}},
        {{"plus", "VIN"}, {"minus", "QC"}, {"value", "1k"}},
        {{"plus", "VIN"}, {"minus", "QB"}, {"value", "100k"}},
        {{"plus", "VIN"}, {"minus", "XO"}, {"value", "1k"}},
        {{"plus", "XOUT"}, {"value", "10k"}}}}};
  const auto parts = simcopy::build_parts(args);
  ASSERT_TRUE(parts) << parts.error().dump();

  // SPICE takes the first line of a deck as its title, so without this line the first .include
  // would be swallowed.
  std::string deck = "* service output\n";
  for (const Planned* p : {&diode, &npn, &amp}) deck += ".include '" + p->copy + "'\n";
  for (const auto& part : *parts) deck += simcopy::part_result(part, nullptr)["spice"].get<std::string>() + "\n";
  deck += element(diode, "D1", {"DA", "0"}) + "\n";
  deck += element(npn, "Q1", {"QC", "QB", "0"}) + "\n";
  deck += element(amp, "X1", {"VIN", "XO", "XOUT"}) + "\n";
  deck += ".op\n.end\n";
  const auto file = dir.path() / "deck.cir";
  // The temporary stream closes at the end of the statement, so the whole deck is on disk before
  // ngspice opens it.
  std::ofstream(file) << deck;

  // Batch mode runs the deck and exits. popen reads standard output only, so standard error is
  // merged in to reach the log.
  FILE* pipe = ::popen(("ngspice -b '" + file.string() + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string log;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) log.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << log;
  // Without its first letter the word matches both "Error" and "error".
  EXPECT_EQ(log.find("rror"), std::string::npos) << deck << log;
  for (const char* node : {"vin", "vs", "vp", "va", "da", "la", "qc", "qb", "xo", "xout"}) {
    // ngspice prints node names in lower case. The tab before and the space after make the match
    // whole, so the row of xout can't pass for xo.
    const std::string row = std::string("\t") + node + " ";
    EXPECT_NE(log.find(row), std::string::npos) << node << "\n" << deck << log;
  }
}
