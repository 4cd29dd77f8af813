// Layout replication and the selection read through a scripted agent: the
// channel example, the rotation remainder, the all-or-nothing lookups and the
// one move call; board and sheet items in the move verbs' units.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

namespace {

// Drives replicate_layout and selection against a scripted agent and checks both the JSON reply
// and the commands that reached the agent. The layout tests describe a small board as component
// rows, let replicate_layout read it through the routing_state answer, then look at the planned
// moves and at the edit_board script. The selection tests script the selection answer and compare
// the rows after conversion. Lengths go in as board units through this helper and come back in
// millimetres, so expected values are written in mm.
std::int64_t U(double mm) { return pcb::mm_to_units(mm); }

// The row's order is what the code under test reads by index: ref, x, y, rotation, and the
// footprint pattern in sixth place. Rotation is in thousandths of a degree, so 90 is sent as
// 90000. The tests that don't look at footprints leave the pattern at "P", which keeps source and
// target alike.
json comp(const std::string& ref, double x, double y, double rotation, const std::string& pattern = "P") {
  return json::array({ref, U(x), U(y), static_cast<std::int64_t>(rotation * 1000), 1, pattern, 1, "L"});
}

ScriptedAgent board_agent(json comps) {
  ScriptedAgent agent;
  // The closure keeps its own copy of the rows, so the agent can be returned by value and asked
  // for the board more than once.
  agent.answers["routing_state"] = [comps](const auto&) {
    return agent_ok({{"ok", true}, {"file", "C:\\b\\Ch.PcbDoc"}, {"comps", comps}, {"pads", json::array()},
                     {"tracks", json::array()}, {"vias", json::array()}, {"outline", json::array()}});
  };
  return agent;
}

}  // namespace

TEST(ReplicateLayout, TargetsTakeTheSourceOffsetsTurnedByTheAnchors) {
  // Offsets are taken from the first ref of a group, its anchor. R1 lies (2, 0) from U1; U2 is
  // turned 90 degrees against U1, so the offset becomes (0, 2) and R2 goes to (50, 22) with
  // rotation 90 + 90 = 180. C1's (0, 3) becomes (-3, 0), giving (47, 20) at 90. Where R2 and C2
  // stood before has no part in the result.
  ScriptedAgent agent = board_agent({comp("U1", 10, 10, 0), comp("R1", 12, 10, 90), comp("C1", 10, 13, 0),
                                     comp("U2", 50, 20, 90), comp("R2", 30, 30, 0), comp("C2", 35, 35, 0, "Q")});
  const json reply = design::replicate_layout({{"source", {"U1", "R1", "C1"}}, {"targets", {{"U2", "R2", "C2"}}}},
                                              agent);
  const json expected_moves = {{{"ref", "R2"}, {"x", 50.0}, {"y", 22.0}, {"rotation", 180.0}},
                               {{"ref", "C2"}, {"x", 47.0}, {"y", 20.0}, {"rotation", 90.0}}};
  EXPECT_EQ(reply["moves"], expected_moves) << reply;
  EXPECT_EQ(reply["moved"], 2);
  // A differing footprint is reported but doesn't stop the move: C2 has pattern Q against C1's P
  // and is still among the two moved.
  EXPECT_EQ(reply["footprintMismatches"],
            json::array({{{"footprint", "Q"}, {"ref", "C2"}, {"source", "C1"}, {"sourceFootprint", "P"}}}));
  // One edit script moves both (the anchor stays).
  ASSERT_EQ(agent.of("edit_board").size(), 1u);
  // The payload is optional; an absent one becomes an empty script, so the searches below fail
  // with a message instead of throwing.
  const std::string script = agent.of("edit_board")[0]->payload.value_or("");
  EXPECT_NE(script.find("M|R2|"), std::string::npos) << script;
  EXPECT_NE(script.find("M|C2|"), std::string::npos) << script;
  EXPECT_EQ(script.find("U2"), std::string::npos) << script;
}

TEST(ReplicateLayout, RotationsWrapIntoOneTurn) {
  struct Case {
    double target_anchor, expected;
  };
  // R1 sits at 350 against an anchor at 0. With the target anchor at 20 the sum is 370 and wraps
  // to 10; at -360 it is -10 and wraps up to 350, so the remainder has to be made non-negative
  // too.
  for (const Case c : {Case{20, 10}, Case{-360, 350}}) {
    ScriptedAgent agent =
        board_agent({comp("U1", 0, 0, 0), comp("R1", 1, 0, 350), comp("U2", 0, 0, c.target_anchor), comp("R2", 5, 5, 0)});
    // Groups may also be given as one string, with either a comma or a semicolon between the refs.
    const json reply = design::replicate_layout({{"source", "U1,R1"}, {"targets", {"U2;R2"}}}, agent);
    ASSERT_EQ(reply["moves"].size(), 1u) << reply;
    EXPECT_NEAR(reply["moves"][0]["rotation"].get<double>(), c.expected, 1e-9);
  }
}

TEST(ReplicateLayout, RefusalsMoveNothing) {
  // One agent serves all the cases, so the check after the loop covers every refusal at once. U2
  // and R2 are a valid target group: the later cases pair it with a bad group to show that the
  // good one isn't moved either.
  ScriptedAgent agent = board_agent({comp("U1", 0, 0, 0), comp("R1", 1, 0, 0), comp("U2", 9, 9, 0), comp("R2", 5, 5, 0),
                                     comp("U3", 20, 20, 0)});
  struct Case {
    json args;
    std::string code, error;
  };
  // The last case spells its groups with json::array because nlohmann reads a braced list of pairs
  // that each begin with a string as an object. In the case before it {"U3"} has one element, so
  // the braces stay an array there.
  const Case cases[] = {
      {{{"source", {"U1"}}, {"targets", {{"U2"}}}},
       "bad_args",
       "source: [refs] (2 or more) and targets: [[refs], ...] in the same order are required"},
      {{{"source", {"U1", "R1"}}, {"targets", json::array()}},
       "bad_args",
       "source: [refs] (2 or more) and targets: [[refs], ...] in the same order are required"},
      {{{"source", {"U1", "R1"}}, {"targets", {{"U2", "R2"}, {"U3"}}}}, "bad_args", "target [\"U3\"] has 1 parts, the source 2"},
      {{{"source", {"U1", "R1"}}, {"targets", json::array({json::array({"U2", "R2"}), json::array({"U3", "R3"})})}},
       "part_not_found",
       "R3 is not on the board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const json reply = design::replicate_layout(c.args, agent);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errorCode"], c.code);
    EXPECT_EQ(reply["error"], c.error);
  }
  EXPECT_TRUE(agent.of("edit_board").empty());
}

TEST(Selection, BoardItemsInMillimetresAndDegrees) {
  ScriptedAgent agent;
  agent.answers["selection"] = [](const auto&) {
    // The row is ref, x, y, rotation in thousandths of a degree, bottom flag, footprint, width and
    // height. 393700.787 units are 1 mm, and the width of 15000 units is 0.0381 mm, which the
    // reply rounds to 0.038.
    return agent_ok({{"ok", true},
                     {"kind", "board"},
                     {"document", "B.PcbDoc"},
                     {"selected", {json::array({"U1", 393700.78740157484, 0, 90000, true, "SOIC-8", 15000, 393700.787})}}});
  };
  // R9 is asked for but the agent's answer holds U1 alone; the count follows the answer, not the
  // request.
  const json reply = design::selection({{"select", {"U1", "R9"}}}, agent);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["count"], 1);
  EXPECT_EQ(reply["kind"], "board");
  const json expected = {{"footprint", "SOIC-8"}, {"heightMm", 1.0}, {"ref", "U1"},  {"rotation", 90.0},
                         {"side", "bottom"},      {"widthMm", 0.038}, {"x", 1.0},    {"y", 0.0}};
  EXPECT_EQ(reply["selected"][0], expected);
  EXPECT_EQ(reply["_hint"],
            "Board positions in mm (Zeziru's frame), as zeziru_move_parts takes them: move these with {ref, x, y} or "
            "{ref, dx, dy}.");
  // The selection is replaced before the read.
  ASSERT_EQ(agent.sent.size(), 1u);
  ASSERT_EQ(agent.sent[0].params.size(), 1u);
  // Setting and reading travel in one command: the refs are joined with semicolons into its "set"
  // parameter.
  EXPECT_EQ(agent.sent[0].params[0], (std::pair<std::string, std::string>("set", "U1;R9")));
}

TEST(Selection, SheetItemsUnchangedAndNothingSelected) {
  ScriptedAgent agent;
  agent.answers["selection"] = [](const auto&) {
    // Sheet rows have another order: designator, x, y, orientation, library reference, comment.
    // Values pass through with the type they came in, so the text "100" stays text beside the
    // number 200, and no unit conversion takes place.
    return agent_ok({{"ok", true}, {"kind", "sheet"}, {"document", "S.SchDoc"}, {"selected", {json::array({"U1", "100", 200, 90, "LM", 7})}}});
  };
  const json reply = design::selection({{"filePath", "C:\\p\\S.SchDoc"}}, agent);
  const json expected = {{"comment", 7}, {"designator", "U1"}, {"libReference", "LM"}, {"orientation", 90}, {"xMil", "100"}, {"yMil", 200}};
  EXPECT_EQ(reply["selected"][0], expected) << reply;
  EXPECT_EQ(agent.opened, std::vector<std::string>{"C:\\p\\S.SchDoc"});
  // Without a select argument no "set" parameter is sent, so the user's own selection is left as
  // it is.
  EXPECT_TRUE(agent.sent[0].params.empty());

  // Replacing the answer on the same agent is enough for the next call, since the answer is looked
  // up when the command arrives.
  agent.answers["selection"] = [](const auto&) {
    return agent_ok({{"ok", true}, {"kind", "board"}, {"document", "B.PcbDoc"}, {"selected", json::array()}});
  };
  const json none = design::selection(json::object(), agent);
  EXPECT_EQ(none["count"], 0);
  EXPECT_EQ(none["_hint"],
            "Nothing is selected in the current document. Select parts in Zeziru (or zeziru_select_net / "
            "zeziru_sch_zoom select), then ask again.");

  // An answer whose ok is false must come back as a failure with agent_error, not as an empty
  // selection.
  agent.answers["selection"] = [](const auto&) { return agent_ok({{"ok", false}, {"error", "no current document"}}); };
  const json failed = design::selection(json::object(), agent);
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["errorCode"], "agent_error");
}
