// The board edit verbs' lines and replies, against a scripted agent.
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

json agent_reply(json data) { return {{"success", true}, {"roundtripMs", 3}, {"data", std::move(data)}}; }

std::vector<std::string> lines_of(const board::EditLines& out) { return out ? *out : std::vector<std::string>{}; }
std::string error_of(const board::EditLines& out) { return out ? "" : out.error()["error"].get<std::string>(); }

// The fake port answering the board reads from `board` (the edited board once
// a script was sent) and an edit script by applying nothing but `edit_answer`.
struct ScriptedBoard : FakePort {
  json board, after;
  json edit_answer;
  bool edited = false;
  explicit ScriptedBoard(json board_, json after_ = {}, json edit_answer_ = {})
      : board(std::move(board_)), after(std::move(after_)), edit_answer(std::move(edit_answer_)) {
    answers["layer_stack"] = [](const pcb::AgentCommand&) {
      return agent_reply(stack_of({{{"layerId", 1}}, {{"layerId", 32}}}));
    };
    answers["routing_state"] = [this](const pcb::AgentCommand&) { return agent_reply(edited ? after : board); };
    otherwise = [this](const pcb::AgentCommand&) {
      edited = true;
      return edit_answer;
    };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  ScriptedBoard(const ScriptedBoard&) = delete;
  ScriptedBoard& operator=(const ScriptedBoard&) = delete;
};

json one_track_board(double width) {
  return {{"ok", true}, {"file", "C:\\b.PcbDoc"}, {"tracks", {track(0, 0, 10, 0, width, 1, "N")}}};
}

}  // namespace

TEST(BoardEditVerbs, PlaceViasLines) {
  EXPECT_EQ(lines_of(board::place_vias_lines({{"vias", {{{"x", 1}, {"y", 1}}}}})),
            std::vector<std::string>{"V|393701|393701|236220|118110|1|32|"});
  EXPECT_EQ(lines_of(board::place_vias_lines({{"vias", {{{"x", 1}, {"y", -2.5}, {"size", 0.8}, {"diameter", 0.5},
                                                         {"drill", 0.4}, {"net", "GND"}}}}})),
            std::vector<std::string>{"V|393701|-984252|314961|157480|1|32|GND"});
  EXPECT_EQ(lines_of(board::place_vias_lines({{"vias", {{{"x", 0}, {"y", 0}, {"size", "0.8"}, {"diameter", 0.5}}}}})),
            std::vector<std::string>{"V|0|0|236220|118110|1|32|"});
  EXPECT_EQ(lines_of(board::place_vias_lines({{"vias", {{"x", 1}}}})), std::vector<std::string>{});
  EXPECT_EQ(error_of(board::place_vias_lines({{"vias", {{{"x", 1}, {"y", "1"}}}}})), "each via needs x and y (mm)");
  EXPECT_EQ(error_of(board::place_vias_lines({{"vias", {{{"x", 1}, {"y", 1}}, {{"x", 1}, {"y", 1}},
                                                        {{"x", 1}, {"y", 1}, {"net", "A\nN|GND"}}}}})),
            "vias[2].net must not hold '|' or a line break");
  // Sizes no via can have, a drill not below its via, and places past any board.
  const std::pair<json, std::string> refused[] = {
      {{{"x", 1}, {"y", 1}, {"size", -1}, {"drill", 5}}, "vias[0].size must be above 0 mm and at most 10000 mm"},
      {{{"x", 1}, {"y", 1}, {"diameter", 0}}, "vias[0].size must be above 0 mm and at most 10000 mm"},
      {{{"x", 1}, {"y", 1}, {"drill", -0.1}}, "vias[0].drill must be above 0 mm and at most 10000 mm"},
      {{{"x", 1}, {"y", 1}, {"size", 0.6}, {"drill", 5}}, "vias[0].drill must be smaller than the size it is drilled in"},
      {{{"x", 1}, {"y", 1}, {"drill", 0.6}}, "vias[0].drill must be smaller than the size it is drilled in"},
      {{{"x", 1e308}, {"y", 1}}, "vias[0].x must be within 10000 mm of the origin"},
      {{{"x", 1}, {"y", -20000}}, "vias[0].y must be within 10000 mm of the origin"},
  };
  for (const auto& [via, error] : refused) EXPECT_EQ(error_of(board::place_vias_lines({{"vias", {via}}})), error) << via;
}

TEST(BoardEditVerbs, RemoveItemsAndRipupLines) {
  ScopedLayerTable table;
  const json t = {{"start", {{"x", 0}, {"y", 0}}}, {"end", {{"x", 1}, {"y", 0}}}};
  json by_id = t, by_name = t;
  by_id.update({{"layerId", 32}, {"layer", "F.Cu"}});
  by_name.update({{"layer", "B.Cu"}});
  const json args = {{"vias", {{{"position", {{"x", 1}, {"y", 1}}}}, {{"x", 1}, {"y", 1}}}},
                     {"tracks", {by_id, by_name, t}}};
  EXPECT_EQ(lines_of(board::remove_items_lines(args)),
            (std::vector<std::string>{"D|T|0|0|393701|0|32", "D|T|0|0|393701|0|32", "D|T|0|0|393701|0|1",
                                      "D|V|393701|393701", "D|V|393701|393701"}));
  EXPECT_EQ(error_of(board::remove_items_lines({{"tracks", {{{"start", {{"x", 0}}}, {"end", {{"x", 1}, {"y", 0}}}}}}})),
            "a track needs start{x,y} and end{x,y}");
  EXPECT_EQ(error_of(board::remove_items_lines({{"vias", {{{"position", {{"x", 0}}}}}}})), "a via needs x,y");
  EXPECT_EQ(lines_of(board::ripup_nets_lines({{"nets", {"GND", 5, "VCC"}}})), (std::vector<std::string>{"N|GND", "N|VCC"}));
  EXPECT_EQ(error_of(board::ripup_nets_lines({{"nets", {"A|B"}}})), "nets[0] must not hold '|' or a line break");
}

TEST(BoardEditVerbs, RemovePoursLines) {
  ScopedLayerTable table;
  struct Case {
    json args;
    std::vector<std::string> lines;
    std::string error;
  };
  const Case cases[] = {
      {{{"pours", "all"}}, {"*"}, ""},
      {{{"cutouts", {json::object()}}}, {"C|0"}, ""},
      {{{"pours", {{{"name", "GND|Top"}}, {{"net", "GND"}, {"layer", "B.Cu"}}, {{"net", "VCC"}}}}, {"cutouts", "all"}},
       {"=GNDTop|0", "GND|32", "VCC|0", "C|0"}, ""},
      {{{"cutouts", {{{"layer", 1}}}}, {"pours", {{{"net", "A"}}}}}, {"A|0", "C|1"}, ""},
      {{{"pours", "ALL"}, {"cutouts", 3}}, {}, "pours is \"all\" or [{net, layer?} | {name}]"},
      {{{"cutouts", "none"}}, {}, "cutouts is \"all\" or [{layer}]"},
      {json::object(), {}, "nothing to remove: pass pours and/or cutouts"},
      {{{"pours", {{{"net", "A"}}, {{"net", "X\n*"}}}}}, {}, "pours[1].net must not hold '|' or a line break"},
  };
  for (const Case& c : cases) {
    const auto out = board::remove_pours_lines(c.args);
    EXPECT_EQ(lines_of(out), c.lines) << c.args;
    EXPECT_EQ(error_of(out), c.error) << c.args;
  }
}

TEST(BoardEditVerbs, RemovePoursAnswersFromTheAgentAndTheReRead) {
  ScopedLayerTable table;
  ScriptedBoard a{one_track_board(0.25), one_track_board(0.25),
                  agent_reply({{"ok", true}, {"removed", {"GND"}}, {"cutoutsRemoved", 1}})};
  const json reply = board::remove_pours({{"pours", "all"}, {"cutouts", "all"}}, a);
  ASSERT_EQ(a.sent[2].command, "remove_pours");
  EXPECT_EQ(*a.sent[2].payload, "*\nC|0");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["removed"], json({"GND"}));
  EXPECT_EQ(reply["cutoutsRemoved"], 1);
  EXPECT_TRUE(reply["rulesRemoved"].is_null());
  EXPECT_EQ(reply["revision"], reply["revisionBefore"]);
  EXPECT_EQ(reply["counts"]["tracks"], 1);
  a.edit_answer = agent_reply({{"ok", false}, {"error", "busy"}});
  EXPECT_EQ(board::remove_pours({{"pours", "all"}}, a), a.edit_answer);
}

TEST(BoardEditVerbs, EditTracksRefusals) {
  ScopedLayerTable table;
  ScriptedBoard a{one_track_board(0.25)};
  const std::string id = pcb::track_id(one_track_board(0.25)["tracks"][0]);
  struct Case {
    json tracks;
    std::string code, error;
  };
  const Case cases[] = {
      {json::array(), "bad_args", "tracks: [{id, width?, layer?, start?, end?}] is required"},
      {{{{"id", "track-0"}, {"width", 1}}}, "not_found", "tracks[0]: no track track-0 on the board"},
      {{{{"id", id}}}, "bad_args", "tracks[0]: name something to change: width, layer, start or end"},
      {{{{"id", id}, {"width", 0}}}, "bad_args", "tracks[0]: width is mm, above 0"},
      {{{{"id", id}, {"width", "0.2"}}}, "bad_args", "tracks[0]: width is mm, above 0"},
      {{{{"id", id}, {"width", 0}, {"end", {1}}}}, "bad_args", "tracks[0]: end is [x, y] mm"},
      {{{{"id", id}, {"layer", "Mid"}}}, "bad_args", "tracks[0]: unknown layer \"Mid\""},
      {{{{"id", id}, {"net", "GND"}}}, "bad_args",
       "tracks[0]: net is not a track property this verb changes: width, layer, start, end"},
  };
  for (const Case& c : cases) {
    const json reply = board::edit_tracks({{"tracks", c.tracks}}, a);
    EXPECT_EQ(reply["errorCode"], c.code) << c.tracks;
    EXPECT_EQ(reply["error"], c.error) << c.tracks;
  }
  EXPECT_EQ(board::edit_tracks({{"tracks", {{{"id", "x"}, {"width", 1}}}}}, a)["_hint"],
            "Ids change when a track changes: read zeziru_routing_state again.");
  for (const auto& c : a.sent) EXPECT_NE(c.command, "edit_board");
}

TEST(BoardEditVerbs, EditTracksDryRunAndVerification) {
  ScopedLayerTable table;
  ScriptedBoard a{one_track_board(0.25), one_track_board(0.3),
                  agent_reply({{"ok", true}, {"applied", 2}, {"failed", 0}, {"results", {"ok:D", "ok:T"}}})};
  const std::string id = pcb::track_id(one_track_board(0.25)["tracks"][0]);
  const json edits = {{{"id", id}, {"width", 0.3}, {"start", {{"x", 0.0}, {"y", 0.0}}}}};
  const json dry = board::edit_tracks({{"tracks", edits}, {"dryRun", true}}, a);
  EXPECT_EQ(dry["mutated"], false);
  EXPECT_EQ(dry["edits"], edits);
  EXPECT_EQ(dry["before"], json({{{"start", {0.0, 0.0}}, {"end", {10.0, 0.0}}, {"width", 0.25}, {"layer", "F.Cu"}}}));
  EXPECT_EQ(a.sent.size(), 2u);

  const json reply = board::edit_tracks({{"tracks", edits}}, a);
  ASSERT_EQ(a.sent[4].command, "edit_board");
  EXPECT_EQ(*a.sent[4].payload, "D|T|0|0|3937008|0|1\nT|0|0|3937008|0|118110|1|N");
  EXPECT_EQ(reply["verified"], true);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["edited"], 1);
  EXPECT_EQ(reply["changes"][0]["newId"], pcb::track_id(one_track_board(0.3)["tracks"][0]));
  EXPECT_EQ(reply["changes"][0]["after"]["width"], 0.3);

  // The redrawn track is not on the re-read board: not verified.
  ScriptedBoard missing{one_track_board(0.25), one_track_board(0.5), a.edit_answer};
  const json unverified = board::edit_tracks({{"tracks", edits}}, missing);
  EXPECT_EQ(unverified["success"], false);
  EXPECT_TRUE(unverified["changes"][0]["newId"].is_null());
  EXPECT_TRUE(unverified["changes"][0]["after"].is_null());
}
