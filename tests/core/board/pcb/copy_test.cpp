// Copy routing against a scripted agent: the box and offset, the part pairs
// and the net map they give, what is copied and what skipped, the dry run,
// and the rule check with its rollback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

namespace {

// Runs pcb::copy_routing against a scripted agent that holds one small fixed board, and checks
// both the JSON reply and the edit scripts the agent receives. A case builds its arguments,
// usually from base(), and a CopyAgent, which answers the board read, the rule checks and the
// edits in call order. Those answers are set before the call, so a case picks its outcome by
// changing the error counts or edit answers first. Lengths are written in mm and go through u()
// wherever raw board units are expected.
std::int64_t u(double mm) { return pcb::mm_to_units(mm); }

json comp(const char* ref, double x) { return {ref, u(x), 0, 0, 1, "0603", 1, "L"}; }
json pad(const char* ref, const char* name, double x, const char* net) {
  return {ref, name, u(x), 0, u(0.5), u(0.5), 0, 1, 0, net, 1};
}
json track(double x1, double y1, double x2, double y2, int layer, const char* net) {
  return {u(x1), u(y1), u(x2), u(y2), u(0.25), layer, net};
}

// U1 and its twin U5 20 mm to the right; inside the box 0..10: a SIG_A track
// along the edge, a GND track on the bottom, a CH1_N track, a through via, a
// blind via and an arc; a SIG_A track crosses the box edge.
json copy_board() {
  // U5 has no pad 9, so SIG_C gets no partner from the U1 to U5 pair, and CH1_R7 has no CH2_R7 to
  // pair with. Cases rely on both gaps, and on the exact order of the tracks and vias.
  return {{"ok", true},
          {"file", "B.PcbDoc"},
          {"comps", {comp("U1", 0), comp("U5", 20), comp("CH1_R4", 3), comp("CH2_R4", 23), comp("CH1_R7", 4)}},
          {"pads",
           {pad("U1", "3", 1, "SIG_A"), pad("U1", "1", 0, "GND"), pad("U1", "9", 2, "SIG_C"), pad("U5", "3", 21, "SIG_B"),
            pad("U5", "1", 20, "GND"), pad("CH1_R4", "1", 3, "CH1_N"), pad("CH2_R4", "1", 23, "CH2_N")}},
          {"tracks",
           {track(0, 0, 10, 0, 1, "SIG_A"), track(5, 5, 15, 5, 1, "SIG_A"), track(1, 1, 2, 2, 32, "GND"),
            track(1, 2, 3, 2, 1, "CH1_N")}},
          {"vias", {{u(5), u(1), u(0.6), u(0.3), 1, 32, "SIG_A"}, {u(6), u(1), u(0.6), u(0.3), 1, 2, "GND"}}},
          {"arcs", {{u(3), u(3), u(1), 0, 90000, u(0.25), 1, "GND"}}}};
}

// The handlers capture this, so an instance has to stay where it was constructed; a copy's
// handlers would still count in the original.
struct CopyAgent {
  ScriptedAgent agent;
  // Error counts by call: the first is the check before the copy, the second the one after it. It
  // must never be empty, since the index is clamped to the last entry.
  std::vector<std::int64_t> drc_errors = {3, 5};
  std::vector<json> edit_answers;  // one a script; "ok" for every line past the end
  std::size_t drc_calls = 0, edits = 0;

  explicit CopyAgent(json board = copy_board()) {
    agent.answers["routing_state"] = [board](const auto&) { return agent_ok(board); };
    agent.answers["routing_drc"] = [this](const auto&) {
      // With {3, 5} the calls give 3, 5, 5 and so on, so extra checks repeat the last count.
      const std::int64_t n = drc_errors[std::min(drc_calls++, drc_errors.size() - 1)];
      return agent_ok({{"ok", true}, {"violationCount", n}, {"unrouted", 0}, {"violations", json::array()}});
    };
    agent.answers["edit_board"] = [this](const pcb::AgentCommand& c) {
      if (edits < edit_answers.size()) return agent_ok(edit_answers[edits++]);
      ++edits;
      json results = json::array();
      // Lines are joined by newlines with none at the end, so there is one more line than
      // newlines; hence <=.
      for (std::size_t i = 0; i <= static_cast<std::size_t>(std::ranges::count(*c.payload, '\n')); ++i) results.push_back("ok:");
      return agent_ok({{"ok", true}, {"applied", results.size()}, {"failed", 0}, {"results", results}});
    };
  }
  FakePort& io() { return agent; }
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto* c : agent.of("edit_board")) out.push_back(*c->payload);
    return out;
  }
};

json run(json args, CopyAgent& agent) { return pcb::copy_routing(args, agent.io()); }

// The box is given with its corners swapped, so each case built on it also needs the corners put
// in order. Keys in extra replace the whole value, and a null overwrites refMap rather than
// removing it. The dry run is on by default; cases that want edits erase it.
json base(json extra = json::object()) {
  json args = {{"box", {10, 10, 0, 0}}, {"offset", {20, 0}}, {"refMap", {{"U1", "U5"}}}, {"dryRun", true}};
  for (const auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

}  // namespace

TEST(CopyRouting, RefusesABadBoxOrOffset) {
  const json refusal = {{"success", false},
                        {"errorCode", "bad_args"},
                        {"error", "box: [x1, y1, x2, y2] and offset: [dx, dy] mm are required"}};
  for (const json& args : {json{{"box", {0, 0, 1, 1, 2}}, {"offset", {1, 1}}}, json{{"box", {0, 0, 1, 1}}},
                           json{{"box", {0, 0, 1, 1}}, {"offset", {1}}}, json{{"box", "0,0,1,1"}, {"offset", {1, 1}}}}) {
    CopyAgent agent;
    EXPECT_EQ(run(args, agent), refusal) << args;
    // The refusal must come before the board is even read.
    EXPECT_TRUE(agent.agent.sent.empty());
  }
  CopyAgent agent;
  // The entry that is not a number is dropped before the count, leaving 0, 0, 10, 10, whereas five
  // real numbers are refused above.
  EXPECT_EQ(run(base({{"box", {0, 0, "a", 10, 10}}}), agent)["copied"], json({{"tracks", 2}, {"vias", 1}}));
}

TEST(CopyRouting, PlansFromThePartPairs) {
  struct Case {
    json extra;
    json net_map;
    json copied;  // null: nothing_to_do
  };
  // In the first row pad 3 gives SIG_A to SIG_B and pad 1 gives GND to GND; the edge track, the
  // bottom track and the through via follow. A refPattern without a star pairs nothing. A null in
  // netMap overrides the pad pairing and copies SIG_A with no net, while keepUnmappedNets adds the
  // CH1_N track, making three, without listing CH1_N in the reply's map. The layers filter drops
  // the SIG_A track but not the through via.
  const Case cases[] = {
      {json::object(), {{"GND", "GND"}, {"SIG_A", "SIG_B"}}, {{"tracks", 2}, {"vias", 1}}},
      // Targets keep their case (none on the board as u5); sources do not.
      {{{"refMap", {{"U1", "u5"}}}}, json::object(), nullptr},
      {{{"refMap", {{"u1", "U5"}}}}, {{"GND", "GND"}, {"SIG_A", "SIG_B"}}, {{"tracks", 2}, {"vias", 1}}},
      {{{"refMap", nullptr}, {"refPattern", {{"from", "CH1_*"}, {"to", "CH2_*"}}}}, {{"CH1_N", "CH2_N"}},
       {{"tracks", 1}, {"vias", 0}}},
      {{{"refMap", nullptr}, {"refPattern", {{"from", "CH1_R4"}, {"to", "CH2_R4"}}}}, json::object(), nullptr},
      {{{"refMap", nullptr}, {"netMap", {{"GND", "GND"}}}}, {{"GND", "GND"}}, {{"tracks", 1}, {"vias", 0}}},
      {{{"netMap", {{"SIG_A", nullptr}}}, {"keepUnmappedNets", true}}, {{"GND", "GND"}, {"SIG_A", ""}},
       {{"tracks", 3}, {"vias", 1}}},
      {{{"layers", {"B.Cu"}}}, {{"GND", "GND"}, {"SIG_A", "SIG_B"}}, {{"tracks", 1}, {"vias", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    CopyAgent agent;
    const json reply = run(base(c.extra), agent);
    EXPECT_EQ(reply["netMap"], c.net_map) << reply;
    if (c.copied.is_null()) {
      EXPECT_EQ(reply["errorCode"], "nothing_to_do");
      EXPECT_EQ(reply["error"], "no track or via of a mapped net inside the box");
      EXPECT_TRUE(reply["skipped"].is_array() && !reply["skipped"].empty());
    } else {
      EXPECT_EQ(reply["success"], true);
      EXPECT_EQ(reply["dryRun"], true);
      EXPECT_EQ(reply["copied"], c.copied);
      EXPECT_TRUE(reply["revision"].is_string());
    }
    EXPECT_TRUE(agent.scripts().empty());
  }
}

TEST(CopyRouting, SkippedItems) {
  CopyAgent agent;
  const json reply = run(base(), agent);
  // The SIG_A track that crosses the box edge is left out without an entry here. The GND via is
  // listed although its net is mapped, because it spans layers 1 to 2 only.
  EXPECT_EQ(reply["skipped"],
            json({{{"item", "track"}, {"net", "CH1_N"}, {"why", "net not mapped (pass refMap, netMap or keepUnmappedNets)"}},
                  {{"item", "via"}, {"at", {6.0, 1.0}}, {"why", "blind or buried: only through vias are copied"}},
                  {{"item", "arc"}, {"why", "arcs are not copied yet"}}}));
}

TEST(CopyRouting, ConflictsAnswerBeforeAnyEdit) {
  json board = copy_board();
  // Pad 3 already maps SIG_A to SIG_B; this second pair maps it to SIG_D.
  board["pads"].push_back(pad("U1", "4", 1.5, "SIG_A"));
  board["pads"].push_back(pad("U5", "4", 21.5, "SIG_D"));
  CopyAgent agent(board);
  json args = base();
  // Without the dry run, the empty script list below proves that the conflict itself stopped the
  // edit.
  args.erase("dryRun");
  EXPECT_EQ(run(args, agent), json({{"success", false},
                                    {"errorCode", "net_map_conflict"},
                                    {"error", "a source net maps to two target nets"},
                                    {"conflicts", {"SIG_A -> SIG_B and SIG_D"}},
                                    {"_hint", "Settle each with netMap {source: target}."}}));
  EXPECT_TRUE(agent.scripts().empty());
  EXPECT_EQ(agent.drc_calls, 0u);
}

TEST(CopyRouting, CopiesAtTheOffset) {
  CopyAgent agent;
  const json reply = run({{"box", {0, 0, 10, 10}}, {"offset", {20, 0.5}}, {"refMap", {{"U1", "U5"}}}, {"validate", false}}, agent);
  // Fatal on purpose, since the next check reads the first script.
  ASSERT_EQ(agent.scripts().size(), 1u);
  const std::string w = std::to_string(u(0.25));
  // Both ends move by (20, 0.5): the edge track from (0, 0)-(10, 0) lands at (20, 0.5)-(30, 0.5).
  // Width and layer stay, and the net is the mapped one.
  EXPECT_EQ(agent.scripts()[0], "T|" + std::to_string(u(20)) + "|" + std::to_string(u(0.5)) + "|" + std::to_string(u(30)) +
                                    "|" + std::to_string(u(0.5)) + "|" + w + "|1|SIG_B\n" + "T|" + std::to_string(u(21)) +
                                    "|" + std::to_string(u(1.5)) + "|" + std::to_string(u(22)) + "|" + std::to_string(u(2.5)) +
                                    "|" + w + "|32|GND\n" + "V|" + std::to_string(u(25)) + "|" + std::to_string(u(1.5)) +
                                    "|" + std::to_string(u(0.6)) + "|" + std::to_string(u(0.3)) + "|1|32|SIG_B");
  EXPECT_EQ(agent.drc_calls, 0u);
  EXPECT_FALSE(reply.contains("drc"));
  EXPECT_FALSE(reply.contains("state"));
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["copied"], json({{"tracks", 2}, {"vias", 1}}));
}

TEST(CopyRouting, NewErrorsTakeTheLandedLinesBackOut) {
  CopyAgent agent;
  // The second line, the GND track, fails, so only the first track and the via are on the board
  // when the check runs.
  agent.edit_answers = {{{"ok", true}, {"applied", 2}, {"failed", 1}, {"results", {"ok:T", "err:bad", "ok:V"}}}};
  json args = base();
  args.erase("dryRun");
  const json reply = run(args, agent);
  const auto scripts = agent.scripts();
  ASSERT_EQ(scripts.size(), 2u);
  // Only lines answered with ok are undone; deleting the failed GND track would target something
  // the copy never placed.
  EXPECT_EQ(scripts[1], "D|T|" + std::to_string(u(20)) + "|0|" + std::to_string(u(30)) + "|0|1\nD|V|" +
                            std::to_string(u(25)) + "|" + std::to_string(u(1)));
  EXPECT_EQ(reply["drc"], json({{"ran", true}, {"before", 3}, {"after", 5}, {"newErrors", 2}}));
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "drc_errors");
  EXPECT_EQ(reply["rolledBack"], true);
  EXPECT_EQ(reply["error"], "the copy added 2 DRC errors and was taken back out");
  EXPECT_TRUE(reply["revision"].is_string());
  EXPECT_EQ(reply["violations"], json::array());
  EXPECT_FALSE(reply.contains("rollback"));

  // Here all three lines land, but one of the three deletes fails, so the reply must admit the
  // partial rollback and carry the agent's answer to it.
  CopyAgent stuck;
  stuck.edit_answers = {json{{"ok", true}, {"applied", 3}, {"failed", 0}, {"results", {"ok:T", "ok:T", "ok:V"}}},
                        json{{"ok", true}, {"applied", 2}, {"failed", 1}, {"results", {"ok:D", "err:no track there", "ok:D"}}}};
  const json failed = run(args, stuck);
  EXPECT_EQ(failed["rolledBack"], false);
  EXPECT_EQ(failed["error"], "the copy added 2 DRC errors and could not be fully taken back out");
  EXPECT_EQ(failed["rollback"], json({{"applied", 2}, {"failed", 1}, {"results", {"ok:D", "err:no track there", "ok:D"}}}));

  // Three errors before and three after: errors already on the board do not count against the
  // copy, so no undo script follows.
  CopyAgent steady;
  steady.drc_errors = {3, 3};
  const json kept = run(args, steady);
  EXPECT_EQ(kept["success"], true);
  EXPECT_EQ(kept["drc"]["newErrors"], 0);
  EXPECT_EQ(steady.scripts().size(), 1u);
}

TEST(CopyRouting, UndoLines) {
  // A track's undo keeps its ends and layer but drops width 5 and the net; a via's keeps only its
  // position. The M line yields no undo line.
  const std::vector<std::string> lines = {"T|1|2|3|4|5|6|N", "V|7|8|9|10|1|32|N", "M|U1|0|0|0|"};
  EXPECT_EQ(pcb::undo_lines(lines), (std::vector<std::string>{"D|T|1|2|3|4|6", "D|V|7|8"}));
}
