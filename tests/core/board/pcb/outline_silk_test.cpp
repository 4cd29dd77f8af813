// The board shape and the silkscreen without Zeziru: the outline parser's
// texts and pieces, the silkscreen state's conversions and the edit lines,
// and the inline board_shape and board_outline verbs against a scripted agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/board_fixtures.hpp"
#include "support/fake_port.hpp"
#include "board/board/board.hpp"
#include "board/board/internal.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

// Wraps the data in the envelope of a delivered command. The "ok" inside the data is separate from
// the outer "success", so a test can have the agent refuse a command that did reach it.
json agent_reply(json data) { return {{"success", true}, {"roundtripMs", 1}, {"data", std::move(data)}}; }

// The fake port answering every command with `answer`.
struct Recorder : FakePort {
  json answer = agent_reply({{"ok", true}});
  Recorder() {
    // The member is read when a command arrives, so a test can change `answer` between two calls
    // on the same recorder.
    otherwise = [this](const pcb::AgentCommand&) { return answer; };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
};

// An outline accepted by mistake comes back as "pieces: ..." and not as an empty text, so a failed
// comparison shows what the parser made of it.
std::string outline_error(const json& v) {
  const auto parsed = pcb::parse_outline(v);
  return parsed ? "pieces: " + *parsed : parsed.error().value("error", "");
}

// Pieces are separated by semicolons with none at the end, hence the + 1. A refusal gives 0, which
// no accepted outline can give.
std::size_t pieces(const json& v) {
  const auto parsed = pcb::parse_outline(v);
  return parsed ? static_cast<std::size_t>(std::ranges::count(*parsed, ';') + 1) : 0;
}

}  // namespace

TEST(Outline, ParserTextsAndPieces) {
  const std::string rect_text = "outline.rect is [x0, y0, w, h] in mm with w, h > 0";
  const std::string form_text = "outline is {rect:[x0,y0,w,h], cornerRadius?} or {points:[[x,y]...]}";
  // A height of 0 and a fifth number are both refused. The corner radius must be strictly under
  // half the shorter side: with a side of 5, 2.5 fails and 2.49 passes further down.
  EXPECT_EQ(outline_error({{"rect", {0, 0, 10, 0}}}), rect_text);
  EXPECT_EQ(outline_error({{"rect", {0, 0, 10, 5, 7}}}), rect_text);
  EXPECT_EQ(outline_error({{"rect", {0, 0, 10, 5}}, {"cornerRadius", 2.5}}),
            "cornerRadius must be under half the shorter side");
  EXPECT_EQ(outline_error({{"points", {{0, 0}, {1, 1}}}}), "outline.points needs 3 or more [x,y]");
  // These braces build the JSON object {"a": 1} and not a list with one point, so the answer is
  // the general form text.
  EXPECT_EQ(outline_error({{"points", {{"a", 1}}}}), form_text);
  EXPECT_EQ(outline_error("square"), form_text);
  // The text is dropped and leaves [0, 0, 10, 5]. Below, rounding adds an arc per corner, 4 + 4 =
  // 8 pieces, and a negative radius counts as none. A usable rect wins over points; one that is
  // not a list gives way to them.
  EXPECT_EQ(pieces({{"rect", {0, "a", 0, 10, 5}}}), 4u);
  EXPECT_EQ(pieces({{"rect", {0, 0, 10, 5}}, {"cornerRadius", 2.49}}), 8u);
  EXPECT_EQ(pieces({{"rect", {0, 0, 10, 5}}, {"cornerRadius", -1}}), 4u);
  EXPECT_EQ(pieces({{"rect", {0, 0, 10, 5}}, {"points", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}}}}), 4u);
  EXPECT_EQ(pieces({{"rect", "no"}, {"points", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}}}}), 5u);
  // A missing y is 0, and 1.5 mm is 590551.18 units, rounded to 590551.
  EXPECT_EQ(*pcb::parse_outline({{"points", {{1.5}, {1, 0}, {1, 1}}}}), "590551,0,0;393701,0,0;393701,393701,0");

  const auto rounded = pcb::parse_outline({{"rect", {0, 0, 10, 5}}, {"cornerRadius", 1}});
  ASSERT_TRUE(rounded);
  // A straight piece is x, y, 0. An arc is x, y, 1, centre, radius and two angles in thousandths
  // of a degree: this one starts at (9, 0) mm around (9, 1). The last arc below runs from 180 to
  // 270 degrees around (1, 1) and so ends at (1, 0), where the first piece starts.
  EXPECT_TRUE(rounded->starts_with("393701,0,0;3543307,0,1,3543307,393701,393701,270000,360000;"));
  EXPECT_TRUE(rounded->ends_with(";0,393701,1,393701,393701,393701,180000,270000"));
  // Angles are cut, not rounded: 12345.6 thousandths become 12345, and the negative one is cut
  // towards zero as well.
  EXPECT_EQ(pcb::outline_arc(1, {0, 0}, {0, 0}, 12.3456, -12.3456), "0,0,1,0,0,393701,12345,-12345");
}

TEST(Outline, SetOutlineSendsThePiecesAndNothingOnARefusal) {
  Recorder agent;
  EXPECT_EQ(pcb::set_outline({{"outline", "x"}}, agent)["errorCode"], "bad_args");
  agent.sent.clear();
  // A missing outline has its own text, apart from the one for an unreadable form. The check below
  // rules out just set_outline, so other commands may be sent.
  EXPECT_EQ(pcb::set_outline(json::object(), agent)["error"], "outline is required");
  EXPECT_TRUE(std::ranges::none_of(agent.sent, [](const auto& c) { return c.command == "set_outline"; }));
}

TEST(Silk, StateConversions) {
  EXPECT_EQ(pcb::units_to_mm4(393701), 1.0);
  // 12345 units are 0.03136 mm, kept to four places. A value that is not a number reads as 0.
  EXPECT_EQ(pcb::units_to_mm4(12345), 0.0314);
  EXPECT_EQ(pcb::units_to_mm4("1"), 0.0);
  EXPECT_EQ(pcb::units_list_to_mm(json::array({393701, "x"})), json({1.0, 0.0}));
  const json data = {{"ok", true},
                     {"comps", {{"R1", "0603", 393701, 0, 90, 1, {0, 0, 393701, 393701}}}},
                     {"texts", {{33, "A", 393701, 12345, 393701, 0, false, json::array()}, {57, "B", 1, 2, 3, 0, false}}},
                     {"lines", {{34, 1, 2, 3, 4, 5}}}};
  const json reply = pcb::silk_state_reply(data);
  const json& r1 = reply["components"][0];
  EXPECT_EQ(r1["side"], "top");  // 1 is not true
  EXPECT_EQ(r1["body"], json({0.0, 0.0, 1.0, 1.0}));
  // The component array ends before its name entry, so numbers fall back to 0, the text and flags
  // to null and the box to an empty list.
  EXPECT_EQ(r1["name"], json({{"text", nullptr}, {"x", 0.0}, {"y", 0.0}, {"size", 0.0}, {"rotation", nullptr},
                              {"shown", nullptr}, {"box", json::array()}}));
  // Without top and bottom every free item is "other"; the raw handle keeps the agent's integers.
  EXPECT_EQ(reply["texts"][0]["side"], "other");
  EXPECT_EQ(reply["texts"][0]["raw"], json({{"layer", 33}, {"x", 393701}, {"y", 12345}}));
  EXPECT_EQ(reply["texts"][0]["y"], 0.0314);
  EXPECT_EQ(reply["lines"][0]["side"], "other");

  // The agent names its two silkscreen layers here, and a free item's side is found by comparing
  // its layer with them. Layer 57 is neither, so it stays "other".
  json sided = data;
  sided["top"] = 33;
  sided["bottom"] = 34;
  const json with_sides = pcb::silk_state_reply(sided);
  EXPECT_EQ(with_sides["texts"][0]["side"], "top");
  EXPECT_EQ(with_sides["texts"][1]["side"], "other");
  EXPECT_EQ(with_sides["lines"][0]["side"], "bottom");
  EXPECT_EQ(pcb::silk_side(34, "33", 33), "other");
}

TEST(Silk, EditLinesInGroupOrder) {
  const json args = {
      {"lines", {{{"x1", 0}, {"y1", 0}, {"x2", 1}, {"y2", 0}}, {{"width", -1}, {"side", "Bottom"}}, {{"width", 0.2}}}},
      {"texts", {{{"text", "R1|top\n"}, {"x", 1}, {"side", "bottom"}, {"size", 0.2}, {"rotation", -44.5}}}},
      {"comments", {{{"ref", "C1"}, {"show", false}}}},
      {"names", {{{"ref", "R1"}, {"x", 10}, {"y", 5}, {"rotation", 90}}, {{"ref", "R2"}, {"show", 0}, {"size", 1}, {"rotation", 44.5}}}},
      {"remove",
       {{"texts", {{{"layer", 33}, {"text", "A|B"}, {"x", 10}}}},
        {"lines", {{{"layer", 34}, {"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", "a|b"}}}}}}};
  // Removals come first, then names, comments, texts and lines, whatever the order of the
  // arguments. Bars and line breaks are taken out of texts. Sizes default to 118110 units (0.3
  // mm), and the 0.2 mm text is raised to that; a missing or negative width gives 59055 (0.15 mm).
  // Rotations round halves away from zero, so -44.5 is -45. Just the boolean false hides an item:
  // "show" 0 still gives 1. "Bottom" with a capital does not match and means the top.
  EXPECT_EQ(pcb::silk_lines(args),
            (std::vector<std::string>{"DT|33|AB|10|null", "DL|34|1|2|3|\"ab\"", "N|R1|3937008|1968504|118110|90|1",
                                      "N|R2|0|0|393701|45|1", "V|C1|0|0|118110|0|0", "T|B|R1top|393701|0|118110|-45",
                                      "L|T|0|0|393701|0|59055", "L|T|0|0|0|0|59055", "L|T|0|0|0|0|78740"}));
  EXPECT_TRUE(pcb::silk_lines({{"remove", {{"texts", json::array()}, {"lines", json::array()}}}}).empty());
  EXPECT_TRUE(pcb::silk_lines({{"remove", "all"}, {"names", "R1"}}).empty());

  Recorder agent;
  // With no edit line to send, the call is refused before the agent hears of it.
  EXPECT_EQ(pcb::apply_silkscreen({{"remove", {{"texts", json::array()}}}}, agent)["errorCode"], "nothing_to_do");
  EXPECT_TRUE(agent.sent.empty());
  // An absent failed count is not a success.
  agent.answer = agent_reply({{"ok", true}, {"applied", 1}, {"results", {"ok:R1"}}});
  const json reply = pcb::apply_silkscreen({{"names", {{{"ref", "R1"}}}}}, agent);
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(reply["failed"].is_null());
  EXPECT_EQ(agent.sent.front().command, "apply_silk");
  // The state is read after the edits, so the reply can describe the board as they left it.
  EXPECT_EQ(agent.sent.back().command, "silk_state");
}

TEST(BoardShape, ParametersDefaultsAndTimeOut) {
  struct Case {
    json args;
    std::vector<std::pair<std::string, std::string>> params;
    std::int64_t timeout;
  };
  // A text is accepted as the time-out but not as the flag: "300" becomes 300 seconds, while
  // "true" leaves mechOutline at "0". A time-out of 0 is raised to 1.
  const Case cases[] = {
      {json::object(), {{"x0Mm", "0"}, {"y0Mm", "0"}, {"wMm", "15"}, {"hMm", "15"}, {"mechOutline", "0"}}, 120},
      {{{"wMm", 20.5}, {"mechOutline", "true"}, {"timeout", "300"}},
       {{"x0Mm", "0"}, {"y0Mm", "0"}, {"wMm", "20.5"}, {"hMm", "15"}, {"mechOutline", "0"}}, 300},
      {{{"mechOutline", true}, {"timeout", 0}},
       {{"x0Mm", "0"}, {"y0Mm", "0"}, {"wMm", "15"}, {"hMm", "15"}, {"mechOutline", "1"}}, 1},
  };
  for (const Case& c : cases) {
    Recorder agent;
    board::board_shape(c.args, agent);
    ASSERT_EQ(agent.sent.size(), 1u);
    EXPECT_EQ(agent.sent[0].command, "board_shape");
    EXPECT_EQ(agent.sent[0].params, c.params) << c.args;
    EXPECT_EQ(agent.sent[0].timeout.count(), c.timeout) << c.args;
  }
  Recorder agent;
  board::board_shape({{"pcbPath", "C:/p/B.PcbDoc"}}, agent);
  EXPECT_EQ(agent.opened, std::vector<std::string>{"C:/p/B.PcbDoc"});
}

TEST(BoardOutline, ParametersAndHints) {
  struct Case {
    json args;
    std::vector<std::pair<std::string, std::string>> params;
  };
  // The mechanical layer is held between 1 and 16: -3 becomes 1 and 40 becomes 16, while 4.0 is
  // not an integer and falls back to 1. The default width of 39370 units is 0.1 mm. Unless replace
  // is the boolean true, the parameter is left out altogether.
  const Case cases[] = {
      {json::object(), {{"op", "draw"}, {"mech", "1"}, {"width", "39370"}}},
      {{{"mech", 0}, {"replace", "true"}}, {{"op", "draw"}, {"mech", "1"}, {"width", "39370"}}},
      {{{"mech", -3}, {"widthMm", 0.5}}, {{"op", "draw"}, {"mech", "1"}, {"width", "196850"}}},
      {{{"mech", 40}, {"replace", true}}, {{"op", "draw"}, {"mech", "16"}, {"width", "39370"}, {"replace", "1"}}},
      {{{"mech", 4.0}}, {{"op", "draw"}, {"mech", "1"}, {"width", "39370"}}},
  };
  for (const Case& c : cases) {
    Recorder agent;
    board::board_outline(c.args, agent);
    ASSERT_EQ(agent.sent.size(), 1u);
    EXPECT_EQ(agent.sent[0].params, c.params) << c.args;
    EXPECT_EQ(agent.sent[0].timeout.count(), 60);
  }
  Recorder agent;
  agent.answer = agent_reply({{"ok", true}, {"layer", "Mechanical 1"}, {"drawn", 4}, {"outlineVertices", 4}});
  json reply = board::board_outline(json::object(), agent);
  EXPECT_EQ(reply["drawn"], 4);
  EXPECT_TRUE(reply["alreadyThere"].is_null());
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("The outline is on the board in memory"));
  // The count must be a number: the text "4" reads as 0, which also selects the other hint.
  agent.answer = agent_reply({{"ok", true}, {"drawn", "4"}, {"alreadyThere", 9}});
  reply = board::board_outline(json::object(), agent);
  EXPECT_EQ(reply["drawn"], 0);
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("Nothing drawn"));
  // The command was delivered, but the agent's own "ok" is false, and that alone turns the reply
  // into an error.
  agent.answer = agent_reply({{"ok", false}, {"error", "no board"}});
  reply = board::board_outline(json::object(), agent);
  EXPECT_EQ(reply["errorCode"], "agent_error");
}
