// The STEP import over injected seams: the argument checks in their order, the
// agent command's nine parameters, the millimetres of the agent's answer and
// the bodies it meets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "outputs/geom3d/geom3d.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;

namespace {

// Calls import_step with a fake port in place of the agent and the board, and checks the refusal
// of bad arguments, the command sent to the agent, and the reply made from the agent's data and
// the list of bodies. The agent's lengths are in units of which kUnits make one millimetre, so a
// box edge of 10 * kUnits has to come back as 10.0, while the bodies are given in millimetres
// already.
constexpr double kUnits = 393700.78740157484;

// The fake port answering the agent with `data` and the bodies verb with `bodies`.
struct Fake : FakePort {
  json data = {{"ok", true}, {"id", 7}, {"box", {0, 0, 10 * kUnits, 10 * kUnits}}, {"standoff", 1 * kUnits},
               {"height", 5 * kUnits}};
  json bodies = {{"bodies", json::array()}};

  // Both lambdas read data and bodies when called, so a test may replace either after
  // construction.
  Fake() {
    otherwise = [this](const pcb::AgentCommand&) { return json{{"success", true}, {"data", data}}; };
    verbs["bodies"] = [this](const json&) { return bodies; };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  Fake(const Fake&) = delete;
  Fake& operator=(const Fake&) = delete;
};

// The numbers go in as x0, y0, x1, y1, then z0, z1; as they are all doubles, a swapped pair
// compiles unnoticed.
json body(std::string ref, double x0, double y0, double x1, double y1, double z0, double z1, std::string side = "top") {
  return {{"ref", std::move(ref)}, {"side", std::move(side)}, {"x0", x0}, {"y0", y0}, {"x1", x1},
          {"y1", y1},              {"z0", z0},                {"z1", z1}};
}

}  // namespace

TEST(ImportStep, ChecksTheArgumentsInTableOrder) {
  struct Case {
    json args;
    const char* error;
  };
  // The first three requests each hold more than one fault, and the reply has to name the
  // earliest: a missing filePath hides the .txt step path and the side left. 0 and 17 lie just
  // outside the layer range.
  const Case cases[] = {
      {{{"stepPath", "a.txt"}, {"side", "left"}}, "filePath (the .PcbDoc) is required"},
      {{{"filePath", "b.PcbDoc"}, {"stepPath", "a.txt"}, {"side", "left"}},
       "stepPath (a .step or .stp file on this machine) is required"},
      {{{"filePath", "b.PcbDoc"}, {"path", "a.step"}, {"side", "left"}, {"layer", 0}}, "side is top or bottom"},
      {{{"filePath", "b.PcbDoc"}, {"stepPath", "a.STP"}, {"layer", 0}}, "layer is a mechanical layer number, 1 to 16"},
      {{{"filePath", "b.PcbDoc"}, {"stepPath", "a.STP"}, {"layer", 17}}, "layer is a mechanical layer number, 1 to 16"},
  };
  for (const Case& c : cases) {
    Fake fake;
    const json reply = geom3d::import_step(c.args, fake);
    EXPECT_EQ(reply, (json{{"success", false}, {"errorCode", "bad_args"}, {"error", c.error}})) << c.args;
    EXPECT_TRUE(fake.opened.empty());
  }
}

TEST(ImportStep, SendsNineParametersInShortestDecimalForm) {
  struct Case {
    json args;
    std::vector<std::pair<std::string, std::string>> params;
    const char* layer;
  };
  // Layer numbers go out 56 higher: 16 becomes 72 and 1 becomes 57. Values of the wrong kind are
  // not refused but fall back: the text 3 and the number 2.5 give layer 1, the text turned gives
  // no rotation, and at with one number leaves y at 0.
  const Case cases[] = {
      {{{"filePath", "C:\\b.PcbDoc"}, {"stepPath", "C:\\M\\Lid.STP"}, {"at", {12.5, 0.0001}}, {"rotation", {90, 0, -45.25}},
        {"standoffMm", 3}, {"side", "Bottom"}, {"layer", 16}},
       {{"path", "C:\\M\\Lid.STP"}, {"x", "12.5"}, {"y", "0.0001"}, {"rx", "90"}, {"ry", "0"}, {"rz", "-45.25"},
        {"standoff", "3"}, {"side", "bottom"}, {"layer", "72"}},
       "Mechanical 16"},
      {{{"filePath", "C:\\b.pcbdoc"}, {"path", "lid.step"}, {"at", {5}}, {"rotation", "turned"}, {"standoffMm", "2"},
        {"layer", "3"}},
       {{"path", "lid.step"}, {"x", "5"}, {"y", "0"}, {"rx", "0"}, {"ry", "0"}, {"rz", "0"}, {"standoff", "0"},
        {"side", "top"}, {"layer", "57"}},
       "Mechanical 1"},
      {{{"filePath", "C:\\b.PcbDoc"}, {"stepPath", "lid.step"}, {"at", "here"}, {"layer", 2.5}},
       {{"path", "lid.step"}, {"x", "0"}, {"y", "0"}, {"rx", "0"}, {"ry", "0"}, {"rz", "0"}, {"standoff", "0"},
        {"side", "top"}, {"layer", "57"}},
       "Mechanical 1"},
  };
  for (const Case& c : cases) {
    Fake fake;
    const json reply = geom3d::import_step(c.args, fake);
    ASSERT_EQ(reply["success"], true) << reply;
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].command, "import_step");
    // A list of pairs, so the order of the nine is compared as well as their values.
    EXPECT_EQ(fake.sent[0].params, c.params);
    EXPECT_EQ(fake.sent[0].timeout, std::chrono::seconds(120));
    EXPECT_EQ(reply["layer"], c.layer);
  }
}

TEST(ImportStep, AnswersTheBodyInMillimetresAndTheBodiesItMeets) {
  Fake fake;
  // The placed body covers 0 to 10 mm in x and y and starts 1 mm up. U1 spans 2 to 4 in plan and
  // reaches 2 in height, hence an overlap of 2, 2 and 2 - 1 = 1.
  fake.bodies = {{"bodies",
                  {body("U1", 2, 2, 4, 4, 0, 2),                 // inside in plan and height
                   body("U2", 9.99, 0, 12, 4, 0, 2),             // exactly 0.01 mm in x: not listed
                   body("U3", 0, 0, 4, 4, 0.5, 1.0001),          // 0.0001 mm into the body's bottom
                   body("U4", 0, 0, 4, 4, 0, 2, "bottom"),       // the other side
                   body("", 0, 0, 4, 4, 0, 2),                   // no designator
                   body("U5", 0, 0, 4, 4, 6, 9)}}};              // above the body
  fake.bodies["bodies"][1].erase("side");  // an absent side counts as top
  const json reply = geom3d::import_step({{"filePath", "C:\\b.PcbDoc"}, {"stepPath", "lid.step"}}, fake);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["boxMm"], (json{0.0, 0.0, 10.0, 10.0}));
  EXPECT_EQ(reply["standoffMm"], 1.0);
  EXPECT_EQ(reply["heightMm"], 5.0);
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["mutated"], true);
  EXPECT_EQ(reply["partsChecked"], 6);
  // U3 reaches in by 1.0001 - 1 = 0.0001 mm, which is listed although the reply rounds it to 0.0.
  EXPECT_EQ(reply["meets"], (json{{{"overlapMm", {2.0, 2.0, 2.0 - 1.0}}, {"ref", "U1"}},
                                  {{"overlapMm", {4.0, 4.0, 0.0}}, {"ref", "U3"}}}));
}

TEST(ImportStep, AnAgentThatPlacedNothingIsAFailure) {
  Fake fake;
  // With no code or text from the agent the reply uses its own; when the agent gives both, they
  // are passed on unchanged and its data is kept under reply.
  fake.data = {{"ok", false}};
  json reply = geom3d::import_step({{"filePath", "C:\\b.PcbDoc"}, {"stepPath", "lid.step"}}, fake);
  EXPECT_EQ(reply["errorCode"], "import_failed");
  EXPECT_EQ(reply["error"], "the STEP was not placed");
  fake.data = {{"ok", false}, {"errorCode", "step_unreadable"}, {"error", "cannot read"}};
  reply = geom3d::import_step({{"filePath", "C:\\b.PcbDoc"}, {"stepPath", "lid.step"}}, fake);
  EXPECT_EQ(reply["errorCode"], "step_unreadable");
  EXPECT_EQ(reply["error"], "cannot read");
  EXPECT_EQ(reply["reply"]["data"], fake.data);
}

TEST(ImportStep, PathKeysCompareWithoutSeparatorsOrCase) {
  EXPECT_EQ(geom3d::backslashes_to_slashes("C:\\Proj\\Board.X_T"), "c:/proj/board.x_t");
  EXPECT_EQ(geom3d::backslashes_to_slashes("c:/Proj/board.X_T"), geom3d::backslashes_to_slashes("C:\\proj\\Board.x_t"));
  // Ä is not lowered, though the backslash beside it is still changed.
  EXPECT_EQ(geom3d::backslashes_to_slashes("Ä\\b"), "Ä/b");
}
