// The pour edit through a scripted agent: the property lines and their
// refusals (checked in byte order of the names, nothing sent on any), the
// selectors, the clearance rule, and when the board is repoured.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/design/editpours.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

namespace {

// Passed in as filePath and returned as file by both state answers, so the request and the agent
// name the same board.
constexpr const char* kBoard = "C:\\B.PcbDoc";

// Two pours: GND_TOP (GND, top layer) and P3V3 (+3V3, top layer).
struct PourBoard {
  ScriptedAgent agent;
  std::vector<json> rules;
  int repours = 0;

  PourBoard() {
    agent.answers["routing_state"] = [](const auto&) { return agent_ok({{"ok", true}, {"file", kBoard}}); };
    agent.answers["pour_state"] = [](const auto&) {
      const json square = {{0, 0, 0}, {393701, 0, 0}, {393701, 393701, 0}};
      return agent_ok({{"ok", true},
                       {"file", kBoard},
                       {"polys", {{"GND", 1, 0, square, json::array(), "GND_TOP", 0},
                                  {"+3V3", 1, 1, square, json::array(), "P3V3", 0}}}});
    };
    // Echoes the whole payload as one ok result, however many lines it holds.
    agent.answers["edit_pour"] = [](const pcb::AgentCommand& c) {
      return agent_ok({{"ok", true}, {"results", {"ok:" + c.payload.value_or("")}}});
    };
    agent.verbs["add_rule"] = [this](const json& args) {
      rules.push_back(args);
      return json{{"success", true}, {"name", args["name"]}};
    };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  PourBoard(const PourBoard&) = delete;
  PourBoard& operator=(const PourBoard&) = delete;

  // The repour's helper process, counted.
  pcb::HelperIo helper() {
    return {[] { return std::optional<std::string>("X2.exe"); }, [] { return json{{"success", true}}; },
            [](std::chrono::seconds) { return json{{"success", true}}; },
            [this](const std::string&, std::string_view, std::chrono::nanoseconds) -> std::expected<bool, std::string> {
              // Only this last callback counts, so repours tells how often the repour ran.
              ++repours;
              return true;
            }};
  }

  json edit(const json& pours, json extra = json::object()) {
    // Written after extra is taken in, so this path and these pours replace whatever extra held.
    extra["filePath"] = kBoard;
    extra["pours"] = pours;
    return design::edit_pours(extra, agent, helper());
  }
  std::string payload() const {
    const auto sent = agent.of("edit_pour");
    return sent.empty() ? "<none>" : sent[0]->payload.value_or("");
  }
};

json named(const char* name, json set) { return {{{"name", name}, {"set", std::move(set)}}}; }

}  // namespace

TEST(EditPours, PropertiesBecomeLines) {
  struct Case {
    json set;
    const char* payload;
  };
  // Lengths become about 393700.8 units per mm, rounded: 0.5 mm is 196850 and 0.25 mm is 98425.
  // Relief values left out fall back to 100000, 100000 and 4, and so does a reliefEntries of 2.0,
  // which is no integer. Lines follow the sorted property names, not the line keywords:
  // pourOverSameNet, priority, removeIslands gives over, index, islands.
  const Case cases[] = {
      {{{"connect", "Thermal"}}, "GND_TOP|connect|R,100000,100000,4"},
      {{{"connect", "direct"}, {"reliefEntries", 2}, {"reliefWidthMm", 0.5}}, "GND_TOP|connect|D,196850,100000,2"},
      {{{"connect", "relief"}, {"reliefEntries", 2.0}}, "GND_TOP|connect|R,100000,100000,4"},
      {{{"minWidthMm", 0.25}, {"neckMm", "x"}}, "GND_TOP|track|98425\nGND_TOP|neck|0"},
      {{{"pourOverSameNet", nullptr}, {"removeDead", nullptr}}, "GND_TOP|over|same\nGND_TOP|dead|0"},
      {{{"pourOverSameNet", false}, {"removeIslands", true}, {"priority", 3}},
       "GND_TOP|over|none\nGND_TOP|index|3\nGND_TOP|islands|1"},
      {{{"hatch", "45"}, {"net", "+3V3"}, {"layer", "B.Cu"}}, "GND_TOP|hatch|45\nGND_TOP|layer|32\nGND_TOP|net|+3V3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.dump());
    PourBoard board;
    const json reply = board.edit(named("GND_TOP", c.set), {{"repour", false}});
    ASSERT_EQ(reply["success"], true) << reply;
    // null and false differ for pourOverSameNet: null writes same, false writes none. For
    // removeDead, null writes 0.
    EXPECT_EQ(board.payload(), c.payload);
    EXPECT_EQ(reply["edited"], json{"GND_TOP"});
    EXPECT_EQ(reply["before"].size(), 1u);
  }
}

TEST(EditPours, RefusalsSendNothing) {
  struct Case {
    json pours;
    const char* error;
  };
  // In the first case hatch is reported rather than net because it sorts first. In the last, a
  // valid P3V3 entry precedes the refused GND_TOP one, so the pours have to be checked before any
  // line is sent.
  const Case cases[] = {
      {named("GND_TOP", {{"net", "X|Y"}, {"hatch", "diagonal"}}), "hatch is solid, 45, 90 or none"},
      {named("GND_TOP", {{"net", "X\rY"}}), "net is a name"},
      {named("GND_TOP", {{"net", 5}}), "net is a name"},
      {named("GND_TOP", {{"connect", "relief"}, {"reliefEntries", 3}}), "reliefEntries is 2 or 4"},
      {named("GND_TOP", {{"connect", "Spoke"}}), "connect is direct, relief or none (got spoke)"},
      {named("GND_TOP", {{"reliefGapMm", 0.3}}), "reliefGapMm goes with connect"},
      {named("GND_TOP", {{"layer", "Nowhere"}}), "unknown layer \"Nowhere\""},
      {named("GND_TOP", {{"pourIndex", 1.5}}), "pourIndex is an integer"},
      {named("GND_TOP", {{"clearanceMm", "0.3"}}), "clearanceMm is mm"},
      {named("GND_TOP", {{"colour", "red"}}), "colour is not a pour property this verb changes"},
      {named("GND_TOP", "solid"), "set is an object of the properties to change"},
      {{{{"name", "P3V3"}, {"set", {{"hatch", "90"}}}}, {{"name", "GND_TOP"}, {"set", {{"gridMm", "1"}}}}},
       "gridMm is mm"},
  };
  for (const Case& c : cases) {
    PourBoard board;
    const json reply = board.edit(c.pours);
    EXPECT_EQ(reply["errorCode"], "bad_args") << c.pours;
    EXPECT_EQ(reply["error"], c.error) << c.pours;
    EXPECT_EQ(reply["mutated"], false);
    // Position of the refused pour in the request: 0 for a single pour, 1 in the last case.
    EXPECT_EQ(reply["index"], c.pours.size() - 1);
    EXPECT_EQ(board.payload(), "<none>");
    EXPECT_TRUE(board.rules.empty());
  }
}

TEST(EditPours, SelectorsAndArguments) {
  PourBoard board;
  // An id that matches nothing is not rescued by a valid name; the refusal lists the board's pours
  // so the caller can choose.
  const json none = board.edit({{{"id", "nope"}, {"name", "GND_TOP"}, {"set", {{"hatch", "90"}}}}});
  EXPECT_EQ(none["errorCode"], "no_such_pour");
  EXPECT_EQ(none["index"], 0);
  ASSERT_EQ(none["pours"].size(), 2u);
  EXPECT_EQ(none["pours"][1]["name"], "P3V3");
  EXPECT_EQ(none["pours"][1]["net"], "+3V3");

  // A layer that does not resolve does not narrow a net selector; two
  // selectors of one pour give two sets of lines and one edited name.
  PourBoard twice;
  const json reply = twice.edit({{{"net", "GND"}, {"layer", "Nowhere"}, {"set", {{"hatch", "90"}}}},
                                 {{"name", "GND_TOP"}, {"set", {{"hatch", "none"}}}}},
                                {{"repour", false}});
  ASSERT_EQ(reply["success"], true) << reply;
  // Both entries go out in one payload, in request order.
  EXPECT_EQ(twice.payload(), "GND_TOP|hatch|90\nGND_TOP|hatch|none");
  EXPECT_EQ(reply["edited"], json{"GND_TOP"});

  // null stands for leaving filePath out. A schematic extension gets the same refusal as a missing
  // path.
  for (const json& path : {json("C:\\B.SchDoc"), json(nullptr)}) {
    PourBoard refused;
    json args = {{"pours", named("GND_TOP", {{"hatch", "90"}})}};
    if (!path.is_null()) args["filePath"] = path;
    EXPECT_EQ(design::edit_pours(args, refused.agent, refused.helper())["error"], "filePath (the .PcbDoc) is required");
  }
  PourBoard caps;
  // Reaching the pours message shows the path was accepted: the extension is compared ignoring
  // case. The empty list is what gets refused.
  EXPECT_EQ(design::edit_pours({{"filePath", "C:\\B.PCBDOC"}, {"pours", json::array()}}, caps.agent,
                               caps.helper())["error"],
            "pours: [{name (from pour_state) | net + layer?, set: {...}}] is required");
}

TEST(EditPours, AClearanceAloneWritesOneRuleAndRepours) {
  PourBoard board;
  const json reply = board.edit(named("GND_TOP", {{"clearanceMm", 0.3}}));
  ASSERT_EQ(reply["success"], true) << reply;
  // Clearance is written as a design rule, not as a property line, so edit_pour is not sent and
  // results is null.
  EXPECT_EQ(board.payload(), "<none>");
  EXPECT_EQ(reply["results"], nullptr);
  ASSERT_EQ(board.rules.size(), 1u);
  // The gap goes over in mm as given, not in the units of the payload lines, and scope1 picks the
  // pour by its name.
  EXPECT_EQ(board.rules[0], (json{{"kind", "clearance"}, {"name", "Pour GND_TOP"}, {"scope1", "IsNamedPolygon('GND_TOP')"},
                                  {"scope2", "All"}, {"gap", 0.3}}));
  EXPECT_EQ(reply["rulesWritten"][0]["rule"], "Pour GND_TOP") << "the rule as the board holds it";
  EXPECT_EQ(board.repours, 1);
}

TEST(EditPours, OnlyRepourFalseSkipsTheRepour) {
  // Only a literal false counts; null and the text no both leave the default of one repour.
  for (const auto& [repour, runs] : {std::pair{json(false), 0}, std::pair{json(nullptr), 1}, std::pair{json("no"), 1}}) {
    PourBoard board;
    const json reply = board.edit(named("P3V3", {{"hatch", "solid"}}), {{"repour", repour}});
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(board.repours, runs) << repour;
    // after is reported even when the repour was skipped.
    EXPECT_EQ(reply["after"].size(), 1u);
  }
}

TEST(EditPours, AgentRefusalsAndFailedLines) {
  PourBoard board;
  board.agent.answers["edit_pour"] = [](const auto&) { return agent_ok({{"ok", false}, {"error", "locked"}}); };
  // The request also holds a clearance, so the empty rules list proves that the lines are sent
  // first and that a refusal stops both the rule and the repour.
  const json refused = board.edit(named("P3V3", {{"hatch", "solid"}, {"clearanceMm", 0.2}}));
  EXPECT_EQ(refused["errorCode"], "edit_failed");
  EXPECT_EQ(refused["error"], "locked");
  EXPECT_TRUE(board.rules.empty());
  EXPECT_EQ(board.repours, 0);

  PourBoard partly;
  partly.agent.answers["edit_pour"] = [](const auto&) { return agent_ok({{"ok", true}, {"results", {"err:no net"}}}); };
  const json reply = partly.edit(named("P3V3", {{"net", "NOPE"}}));
  EXPECT_EQ(reply["success"], false);
  // The batch reached the agent, so mutated is true even though its single line failed.
  EXPECT_EQ(reply["mutated"], true);
}
