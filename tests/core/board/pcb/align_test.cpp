// Align and distribute against a scripted agent: the targets of each mode,
// the refusals, the overlap and outline checks, and the move they hand on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

namespace {

std::int64_t u(double mm) { return pcb::mm_to_units(mm); }

json comp(const char* ref, double x, double y, bool bottom = false) {
  return {ref, u(x), u(y), 0, bottom ? 32 : 1, "0603", 1, "L"};
}
json pad(const char* ref, double x, double y, double size, int layer = 1) {
  return {ref, "1", u(x), u(y), u(size), u(size), 0, layer, 0, "N", 1};
}

// A, B and C: 1 mm pads at their origins, boxes starting at x 10, 12 and 15.
// E a 2 mm top pad, D a 1 mm bottom pad beside it; N and M have no pads.
// The outline is the square 0..50.
json align_board() {
  return {{"ok", true},
          {"file", "B.PcbDoc"},
          {"comps",
           {comp("A", 10.5, 10), comp("B", 12.5, 15), comp("C", 15.5, 20), comp("E", 30, 15), comp("D", 31.5, 15, true),
            comp("N", 40, 40), comp("M", 40, 40)}},
          {"pads",
           {pad("A", 10.5, 10, 1), pad("B", 12.5, 15, 1), pad("C", 15.5, 20, 1), pad("E", 30, 15, 2),
            pad("D", 31.5, 15, 1, 32)}},
          {"outline", {{0, 0, 0}, {u(50), 0, 0}, {u(50), u(50), 0}, {0, u(50), 0}}}};
}

ScriptedAgent align_agent() {
  ScriptedAgent agent;
  agent.answers["routing_state"] = [](const auto&) { return agent_ok(align_board()); };
  agent.answers["edit_board"] = [](const auto&) {
    return agent_ok({{"ok", true}, {"applied", 2}, {"failed", 0}, {"results", {"ok:A", "ok:B"}}});
  };
  return agent;
}

json targets(std::initializer_list<std::tuple<const char*, double, double>> list) {
  json out = json::array();
  for (const auto& [ref, x, y] : list) out.push_back({{"ref", ref}, {"x", x}, {"y", y}});
  return out;
}

json dry(json args) {
  args["dryRun"] = true;
  ScriptedAgent agent = align_agent();
  json reply = pcb::align_parts(args, agent);
  EXPECT_TRUE(agent.of("edit_board").empty());
  return reply;
}

}  // namespace

TEST(AlignParts, TargetsByMode) {
  struct Case {
    json args;
    json targets;
  };
  const Case cases[] = {
      {{{"refs", {"A", "B", "C"}}, {"mode", "left"}}, targets({{"A", 10.5, 10}, {"B", 10.5, 15}, {"C", 10.5, 20}})},
      {{{"refs", {"A", "B", "C"}}, {"mode", "left"}, {"to", 5}}, targets({{"A", 5.5, 10}, {"B", 5.5, 15}, {"C", 5.5, 20}})},
      {{{"refs", {"c", "a"}}, {"mode", "right"}, {"to", "x"}}, targets({{"C", 15.5, 20}, {"A", 15.5, 10}})},
      {{{"refs", {"A", "B", "C"}}, {"mode", "centerY"}}, targets({{"A", 10.5, 15}, {"B", 12.5, 15}, {"C", 15.5, 15}})},
      {{{"refs", {"A", "B", "C"}}, {"mode", "top"}, {"by", "anchor"}, {"to", 12}},
       targets({{"A", 10.5, 12}, {"B", 12.5, 12}, {"C", 15.5, 12}})},
      // Sorted by centre, the equal keys (N and M) in the order of refs.
      {{{"refs", {"C", "M", "A", "N", "B"}}, {"mode", "distributeX"}, {"allowOverlap", true}},
       targets({{"A", 10.5, 10}, {"B", 17.875, 15}, {"C", 25.25, 20}, {"M", 32.625, 40}, {"N", 40, 40}})},
      {{{"refs", {"C", "A", "B"}}, {"mode", "distributeX"}, {"gapMm", 2}}, targets({{"A", 10.5, 10}, {"B", 12.5, 15}, {"C", 14.5, 20}})},
      {{{"refs", {"C", "A"}}, {"mode", "distributeX"}}, targets({{"A", 10.5, 10}, {"C", 15.5, 20}})},
      {{{"refs", {"A", "C"}}, {"mode", "distributeY"}, {"by", "anchor"}, {"gapMm", 1.0 / 3}},
       targets({{"A", 10.5, 10}, {"C", 15.5, 10.333}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const json reply = dry(c.args);
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["targets"], c.targets);
  }
}

TEST(AlignParts, Refusals) {
  const json two = {{"success", false}, {"errorCode", "bad_args"}, {"error", "align needs at least two parts"}};
  struct Case {
    json args;
    json reply;
  };
  const Case cases[] = {
      {{{"refs", {"A", "B"}}},
       {{"success", false},
        {"errorCode", "bad_args"},
        {"error", "mode is required: left, right, top, bottom, centerX, centerY, distributeX, distributeY"}}},
      {{{"refs", {"A"}}, {"mode", "middle"}}, two},
      {{{"refs", {"", nullptr}}, {"mode", "left"}}, two},
      {{{"refs", {"A", "q9"}}, {"mode", "middle"}}, {{"success", false}, {"errorCode", "part_not_found"}, {"error", "q9 is not on the board"}}},
      {{{"refs", {"A", "B"}}, {"mode", "middle"}},
       {{"success", false},
        {"errorCode", "bad_args"},
        {"error", "mode middle: left, right, top, bottom, centerX, centerY, distributeX or distributeY"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(dry(c.args), c.reply) << c.args;
}

TEST(AlignParts, OverlapAndOutline) {
  struct Case {
    json args;
    json problems;  // empty: allowed
  };
  const Case cases[] = {
      // B's box meets E's edge exactly and covers the bottom-side D: no overlap.
      {{{"refs", {"A", "B"}}, {"mode", "left"}, {"to", 31}}, json::array()},
      {{{"refs", {"A", "B"}}, {"mode", "left"}, {"to", 30.9}}, {{{"ref", "B"}, {"problem", "overlap"}, {"with", "E"}}}},
      // Two moved parts on one another are reported once, from the first.
      {{{"refs", {"E", "B"}}, {"mode", "left"}, {"to", 29.5}}, {{{"ref", "B"}, {"problem", "overlap"}, {"with", "E"}}}},
      {{{"refs", {"N", "M"}}, {"mode", "left"}}, json::array()},  // points without pads
      // A corner on the left edge is inside by the even-odd test, on the right edge outside.
      {{{"refs", {"A", "B"}}, {"mode", "left"}, {"to", 0}}, json::array()},
      {{{"refs", {"B", "A"}}, {"mode", "right"}, {"to", 50}},
       {{{"ref", "A"}, {"problem", "outside_board"}}, {{"ref", "B"}, {"problem", "outside_board"}}}},
      {{{"refs", {"B", "A"}}, {"mode", "right"}, {"to", 50}, {"allowOutside", true}}, json::array()},
      {{{"refs", {"A", "B"}}, {"mode", "left"}, {"to", 30.9}, {"allowOverlap", true}}, json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const json reply = dry(c.args);
    if (c.problems.empty()) {
      EXPECT_EQ(reply["success"], true) << reply;
      continue;
    }
    EXPECT_EQ(reply["errorCode"], "align_blocked");
    EXPECT_EQ(reply["error"], "the aligned parts would overlap or leave the board");
    EXPECT_EQ(reply["problems"], c.problems);
    EXPECT_EQ(reply["targets"].size(), c.args["refs"].size());
  }
}

TEST(AlignParts, MovesThroughMoveParts) {
  ScriptedAgent agent = align_agent();
  const json reply = pcb::align_parts({{"refs", {"a", "B"}}, {"mode", "left"}}, agent);
  const auto edits = agent.of("edit_board");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(*edits[0]->payload, "M|A|" + std::to_string(u(10.5)) + "|" + std::to_string(u(10)) + "|0|\nM|B|" +
                                    std::to_string(u(10.5)) + "|" + std::to_string(u(15)) + "|0|");
  EXPECT_EQ(reply["targets"], targets({{"A", 10.5, 10}, {"B", 10.5, 15}}));
  EXPECT_FALSE(reply.contains("state"));
}
