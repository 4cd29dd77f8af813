// Board-level graphics against a scripted agent: the agent's lines read into
// records, the ids, the filters and their refusals, the dry run and the
// removal script.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

namespace {

// The edit_board answer reads the command's payload and reports one applied edit per script line,
// so an applied count in a reply follows from the script really sent. The lines are captured by
// value because the handlers run after this function has returned. The handler dereferences the
// payload, so edit_board must come with one.
ScriptedAgent graphics_agent(json lines) {
  ScriptedAgent agent;
  agent.answers["routing_state"] = [](const auto&) { return agent_ok({{"ok", true}, {"file", "B.PcbDoc"}}); };
  agent.answers["board_graphics"] = [lines](const auto&) { return agent_ok({{"ok", true}, {"graphics", lines}}); };
  agent.answers["edit_board"] = [](const pcb::AgentCommand& c) {
    const auto n = static_cast<std::int64_t>(std::ranges::count(*c.payload, '\n') + 1);
    return agent_ok({{"ok", true}, {"applied", n}, {"failed", 0}, {"results", json::array()}});
  };
  return agent;
}

// One millimetre is 393700.78740157484 agent units, so the first line runs from (0, 0) to (10, 5)
// mm. The rest are a text with a colon in its body, a complete arc, an arc cut short, a kind with
// no numbers, and a number where a text belongs. Tests pick these by index and expect a count of
// six, so adding or moving an item changes several expectations.
const json kLines = {"line:21:0,0,3937007.8740157484,1968503.937", "text:33:393700.78740157484,0:REV: A",
                     "arc:57:0,0,393700.78740157484,0,90000", "arc:57:0,0,1", "logo:21:", 5};

}  // namespace

TEST(BoardGraphics, LinesReadIntoRecords) {
  struct Case {
    std::string line;
    json want;
  };
  // Angles arrive in thousandths of a degree: 1500 becomes 1.5. With five numbers an arc gets its
  // radius and angles; with three it keeps just its centre. A text's body starts after the third
  // colon, so later colons stay in it. A layer that is absent or not a number reads as 0.
  const Case cases[] = {
      {"line:21:0,0,3937007.8740157484,1968503.937", {{"kind", "line"}, {"layerId", 21}, {"points", {{0.0, 0.0}, {10.0, 5.0}}}}},
      // A non-numeric item is skipped and the numbers after it move up.
      {"rect:1:0,x,0,393700.78740157484,393700.78740157484", {{"kind", "rect"}, {"layerId", 1}, {"points", {{0.0, 0.0}, {1.0, 1.0}}}}},
      {"arc:57:0,0,1", {{"kind", "arc"}, {"layerId", 57}, {"points", {{0.0, 0.0}}}}},
      {"arc:57:0,0,393700.78740157484,1500,90000",
       {{"kind", "arc"}, {"layerId", 57}, {"points", {{0.0, 0.0}}}, {"radius", 1.0}, {"startAngle", 1.5}, {"endAngle", 90.0}}},
      {"text:33:0,0:a: b:c", {{"kind", "text"}, {"layerId", 33}, {"points", {{0.0, 0.0}}}, {"text", "a: b:c"}}},
      {"logo:x:1,2,3,4", {{"kind", "logo"}, {"layerId", 0}, {"points", json::array()}}},
      {"line", {{"kind", "line"}, {"layerId", 0}, {"points", json::array()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    json got = pcb::board_graphic_json(pcb::parse_board_graphic(c.line));
    const std::string id = got["id"];
    // The 11 are a dash and ten more characters: an id for "line" has 4 + 11 = 15.
    EXPECT_EQ(id.size(), c.want["kind"].get<std::string>().size() + 11);
    EXPECT_TRUE(id.starts_with(c.want["kind"].get<std::string>() + "-"));
    EXPECT_EQ(got["layer"], pcb::layer_name(c.want["layerId"]));
    // Both were checked above. With them gone the comparison is exact, so an unexpected member,
    // such as a radius on the short arc, fails too.
    got.erase("id");
    got.erase("layer");
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(pcb::parse_board_graphic("line:21:0,0,1,1").id, pcb::parse_board_graphic("line:21:0,0,1,1").id);
  EXPECT_NE(pcb::parse_board_graphic("line:21:0,0,1,1").id, pcb::parse_board_graphic("line:21:0,0,1,2").id);
  // A text's line breaks and bars would split the script: they become blanks.
  EXPECT_EQ(pcb::graphic_removal_line("text:33:0,0:a|b\r\nc"), "G|text:33:0,0:a b  c");
}

TEST(BoardGraphics, ListsWithoutAFilterWithIdsEqualAcrossReads) {
  ScriptedAgent agent = graphics_agent(kLines);
  const json first = pcb::board_graphics(json::object(), agent);
  const json second = pcb::board_graphics(json::object(), agent);
  ASSERT_EQ(first["success"], true) << first;
  // Nothing is dropped: the short arc and the item that is not text count as well.
  EXPECT_EQ(first["count"], 6);
  EXPECT_EQ(first["graphics"][5]["kind"], "");  // a line that is not text reads as an empty line
  EXPECT_EQ(first["_hint"], "Listed only: pass ids, or layer and kinds, to remove (dry-run a filter first).");
  EXPECT_EQ(first, second);
  EXPECT_TRUE(agent.of("edit_board").empty());
}

TEST(BoardGraphics, Selections) {
  // The ids are computed from the same lines instead of being written out, which works because an
  // id depends on the line's content and not on the read.
  const std::string line_id = pcb::parse_board_graphic(kLines[0].get<std::string>()).id;
  const std::string text_id = pcb::parse_board_graphic(kLines[1].get<std::string>()).id;
  struct Case {
    json args;
    std::vector<std::string> kinds;  // of the removed records, in order; empty: nothing_to_do
  };
  // Removed records keep the agent's order, not the order of the ids: text then line is asked for,
  // line then text comes back. An empty kinds list is a filter that nothing passes, while ids
  // holding just empty texts fall through to the other filters.
  const Case cases[] = {
      {{{"ids", {text_id, line_id}}}, {"line", "text"}},
      {{{"ids", {line_id}}, {"layer", "F.Cu"}, {"kinds", {"arc"}}}, {"line"}},  // ids win over the filters
      {{{"ids", {""}}, {"kinds", {"arc"}}}, {"arc", "arc"}},                    // only empty ids count as none
      {{{"kinds", {"arc", "logo"}}}, {"arc", "arc", "logo"}},                   // every layer
      {{{"kinds", json::array()}}, {}},
      {{{"layer", "21"}}, {"line", "logo"}},                                    // a number text
      {{{"layer", pcb::layer_name(57)}, {"kinds", {"arc"}}}, {"arc", "arc"}},
      {{{"layer", "B.Cu"}}, {}},                                               // a layer no graphic uses
      {{{"layer", "F.SilkS"}}, {"text"}},                                      // a board layer name
      {{{"layer", "L33"}}, {"text"}},                                          // the listing's name
      {{{"layer", "B.SilkS"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ScriptedAgent agent = graphics_agent(kLines);
    json args = c.args;
    args["dryRun"] = true;
    const json reply = pcb::board_graphics(args, agent);
    if (c.kinds.empty()) {
      EXPECT_EQ(reply, json({{"success", false}, {"errorCode", "nothing_to_do"}, {"error", "no graphic matches"}}));
      continue;
    }
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["dryRun"], true);
    EXPECT_TRUE(reply["revision"].is_string());
    std::vector<std::string> kinds;
    for (const json& r : reply["removed"]) kinds.push_back(r["kind"]);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_TRUE(agent.of("edit_board").empty());
  }
  // A layer that is not text counts as absent: with no other filter the call lists.
  ScriptedAgent agent = graphics_agent(kLines);
  // The number 21 lists six graphics, where the text "21" above selected two.
  EXPECT_EQ(pcb::board_graphics({{"layer", 21}}, agent)["count"], 6);
}

TEST(BoardGraphics, UnknownIdsRefuseEverything) {
  ScriptedAgent agent = graphics_agent(kLines);
  const std::string known = pcb::parse_board_graphic(kLines[0].get<std::string>()).id;
  // The known id does not save the call: one unknown id is enough to refuse it. The error names
  // just the unknown ones as a JSON list, so the quote and the backslash come back escaped and the
  // number 7 becomes a text.
  const json reply = pcb::board_graphics({{"ids", {known, "line-\"x\\", 7}}}, agent);
  EXPECT_EQ(reply, json({{"success", false},
                         {"errorCode", "unknown_ids"},
                         {"error", R"(no board graphic ["line-\"x\\", "7"])"},
                         {"_hint", "Call with no filter to list the graphics and their ids."}}));
  EXPECT_TRUE(agent.of("edit_board").empty());
}

TEST(BoardGraphics, RemovesThroughOneScript) {
  ScriptedAgent agent = graphics_agent(kLines);
  const json reply = pcb::board_graphics({{"kinds", {"text"}}}, agent);
  ASSERT_EQ(reply["success"], true) << reply;
  const auto edits = agent.of("edit_board");
  ASSERT_EQ(edits.size(), 1u);
  // The script is the agent's own line behind "G|", colon included and without a closing newline.
  // The scripted agent therefore counts 0 newlines + 1 = 1 applied edit.
  EXPECT_EQ(*edits[0]->payload, "G|text:33:393700.78740157484,0:REV: A");
  EXPECT_FALSE(reply.contains("state"));
  EXPECT_EQ(reply["removed"].size(), 1u);
  EXPECT_EQ(reply["removed"][0]["points"], json({{1.0, 0.0}}));
  EXPECT_EQ(reply["applied"], 1);
  EXPECT_EQ(reply["_hint"],
            "Board-level graphics only (not in a part, not on a net). Removing the outline layer's lines removes the "
            "board shape.");
}
