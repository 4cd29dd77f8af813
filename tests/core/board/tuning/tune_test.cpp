// Meander length tuning: the planner on small board models (the worked
// example, bump counts, amplitude limits, obstacles, the outline) and the
// verb's answers, dry run and edit script against a scripted agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/tuning/lengthtune.hpp"
#include "support/board_fixtures.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

json model_track(double x1, double y1, double x2, double y2, const char* net, double w = 0.2) {
  return {{"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}, {"width", w}, {"layer", "F.Cu"}, {"net", net}};
}
// The outline is a 20 mm square, from -5 to 15 in x and -10 to 10 in y, so a track along y = 0 has
// 10 mm free on both sides. Members of extra replace those of the same name, the outline and
// tracks included.
json model_board(json tracks, json extra = json::object()) {
  json b = {{"outline", {{-5, -10}, {15, -10}, {15, 10}, {-5, 10}}}, {"tracks", std::move(tracks)}};
  b.update(extra);
  return b;
}
// A plan comes back as a Meander and a refusal as a JSON list of the tracks tried, so a null here
// means that the planner refused.
const tuning::Meander* plan_of(const tuning::MeanderResult& r) { return std::get_if<tuning::Meander>(&r); }

}  // namespace

TEST(MeanderPlanner, TheWorkedExample) {
  const auto result = tuning::plan_meander(model_board(json::array({model_track(0, 0, 10, 0, "S")})), "S", 4, 0.2, json::object());
  const auto* m = plan_of(result);
  ASSERT_NE(m, nullptr);
  // The one bump stands 2 mm high, and its two legs add 2 * 2 = 4 mm: 4.4 + 2 + 0.6 + 2 + 5 = 14.
  // Its top is 0.6 mm wide, half the 1.2 mm pitch. Left is seen along the track, so for one
  // running towards +x it is +y.
  EXPECT_EQ(m->plan["points"], json({{0, 0}, {4.4, 0}, {4.4, 2}, {5, 2}, {5, 0}, {10, 0}}));
  EXPECT_EQ(m->plan["addsMm"], 4.0);
  EXPECT_EQ(m->plan["bumps"], 1);
  EXPECT_EQ(m->plan["pitchMm"], 1.2);
  EXPECT_EQ(m->plan["side"], "left");
  EXPECT_EQ(m->plan["replaces"], json({{0, 0}, {10, 0}}));
}

TEST(MeanderPlanner, BumpsSidesAndRefusals) {
  const json s = model_track(0, 0, 10, 0, "S");
  const json arc_left = {{"center", {{"x", 5}, {"y", 1}}}, {"radius", 0.5}, {"startAngle", 0}, {"endAngle", 180},
                         {"width", 0.2}, {"layer", "F.Cu"}, {"net", "ARC"}};
  struct Case {
    const char* what;
    json board;
    double need;
    json args;
    json bumps;  // null: no plan
    double amplitude = 0;
    const char* side = "left";
    const char* why = "";
  };
  // A bump adds twice its amplitude: 7 mm over two bumps is 7 / 4 = 1.75, while 5 mm fits one bump
  // of 2.5. The case of 30000 mm at amplitude 1 needs 15000 bumps, which at a pitch of 0.0001 take
  // just 1.5 mm of the track, so it is their number that is refused and not the room. The
  // obstacles all lie where the left bump would run, between x = 4.4 and 5 and below y = 2. A
  // board without an outline has no clear room at all.
  const Case cases[] = {
      {"need 7", model_board(json::array({s})), 7, json::object(), 2, 1.75},
      {"need 5", model_board(json::array({s})), 5, json::object(), 1, 2.5},
      {"need 50: 9 bumps, room for 7", model_board(json::array({s})), 50, json::object(), nullptr, 0, "", "too short for the bumps this needs at this amplitude"},
      {"no amplitude", model_board(json::array({s})), 1, {{"maxAmplitudeMm", 0}}, nullptr, 0, "", "too short for the bumps this needs at this amplitude"},
      {"more bumps than one meander is planned with", model_board(json::array({s})), 30000, {{"pitchMm", 0.0001}, {"maxAmplitudeMm", 1}},
       nullptr, 0, "", "too short for the bumps this needs at this amplitude"},
      {"parallel track on the left", model_board({s, model_track(0, 1, 10, 1, "O")}), 4, json::object(), 1, 2, "right"},
      {"another net's arc on the left", model_board(json::array({s}), {{"arcs", {arc_left}}}), 4, json::object(), 1, 2, "right"},
      {"a via on another layer blocks", model_board(json::array({s}), {{"vias", {{{"position", {{"x", 4.7}, {"y", 1}}}, {"size", 0.6}, {"net", "V"}}}}}),
       4, json::object(), 1, 2, "right"},
      {"a pad on B.Cu does not", model_board(json::array({s}), {{"pads", {{{"x", 4.7}, {"y", 1}, {"sizeX", 1}, {"sizeY", 1}, {"layer", "B.Cu"}, {"net", "P"}}}}}),
       4, json::object(), 1, 2, "left"},
      {"no outline", {{"tracks", {s}}}, 4, json::object(), nullptr, 0, "", "no clear room on either side for the bumps"},
  };
  for (const Case& c : cases) {
    const auto result = tuning::plan_meander(c.board, "S", c.need, 0.2, c.args);
    if (c.bumps.is_null()) {
      const json* tried = std::get_if<json>(&result);
      ASSERT_NE(tried, nullptr) << c.what;
      // The refused boards hold a single track of S, hence a single entry with its reason.
      ASSERT_EQ(tried->size(), 1u) << c.what;
      EXPECT_EQ((*tried)[0]["why"], c.why) << c.what;
      continue;
    }
    const auto* m = plan_of(result);
    ASSERT_NE(m, nullptr) << c.what;
    EXPECT_EQ(m->plan["bumps"], c.bumps) << c.what;
    // Exact comparison works because 1.75, 2.5 and 2 have exact binary forms.
    EXPECT_EQ(m->plan["amplitudeMm"], c.amplitude) << c.what;
    EXPECT_EQ(m->plan["side"], c.side) << c.what;
  }
}

TEST(MeanderPlanner, CandidatesLongestFirstAndTriedCoordinates) {
  // The shorter track is given first, so the order of the answer comes from the planner's sorting
  // and not from the board.
  const json board = model_board({model_track(0, 0, 0.3333333, 0, "S"), model_track(0, 1, 0.5, 1, "S")});
  const auto result = tuning::plan_meander(board, "S", 4, 0.2, json::object());
  const json* tried = std::get_if<json>(&result);
  ASSERT_NE(tried, nullptr);
  ASSERT_EQ(tried->size(), 2u);
  EXPECT_EQ((*tried)[0]["track"], json({{0, 1}, {0.5, 1}}));
  EXPECT_EQ((*tried)[1]["track"][1][0], 0.3333333);  // a too-short track as read
}

namespace {

// The bar is also the field separator of the edit script, so a net name holding one shows that the
// script writer drops it: the new tracks are written with the net SG.
const char* kNet = "S|G";

// A board with S|G's 10 mm track, and after an edit the same with 4 mm more.
ScriptedAgent tune_agent(double extra_after = 4.0) {
  ScriptedAgent agent;
  // Both handlers hold this flag through the shared pointer, so it outlives the function and stays
  // common to them when the agent is returned by value.
  auto edited = std::make_shared<bool>(false);
  agent.answers["routing_state"] = [edited, extra_after](const pcb::AgentCommand&) {
    json tracks = {track(0, 0, 10, 0, 0.2, 1, kNet), track(0, 5, 10.011, 5, 0.2, 1, "LONG"),
                   track(0, 6, 10.005, 6, 0.2, 1, "NEAR")};
    // The second track stands for the result of the edit, whatever the script says. A net's length
    // is the sum of its tracks, so S|G then measures 10 + extra_after.
    if (*edited) tracks.push_back(track(0, -5, extra_after, -5, 0.2, 1, kNet));
    return agent_ok({{"ok", true},
                     {"tracks", tracks},
                     {"vias", {via(1, 1, 0.6, "VIAS")}},
                     {"outline", {vertex(-5, -10), vertex(15, -10), vertex(15, 10), vertex(-5, 10)}}});
  };
  agent.answers["layer_stack"] = [](const pcb::AgentCommand&) {
    return agent_ok(stack_of({{{"layerId", 1}}, {{"layerId", 32}}}));
  };
  agent.answers["edit_board"] = [edited](const pcb::AgentCommand& c) {
    *edited = true;
    // The script has no line end after its last line, so its line count is one more than its line
    // ends. Reporting that count as applied tells the verb that nothing failed.
    const auto lines = std::ranges::count(c.payload.value_or(""), '\n') + 1;
    return agent_ok({{"ok", true}, {"applied", lines}, {"failed", 0}, {"results", json::array()}});
  };
  return agent;
}

}  // namespace

TEST(LengthTune, EarlyAnswersAndFailures) {
  ScopedLayerTable table;
  struct Case {
    json args;
    json expect;  // members of the reply
  };
  // NEAR is 0.005 mm longer than S|G and counts as already matched, while LONG at 0.011 mm more
  // gets a plan. VIAS has a via but no track: it passes as routed and then has no candidates, so
  // tried is empty. The last case names no net and still answers stale_board, so the revision is
  // checked before the arguments.
  const Case cases[] = {
      {{{"targetMm", 10}}, {{"errorCode", "bad_args"}, {"error", "net is the net to lengthen"}}},
      {{{"net", "NONE"}, {"targetMm", 10}}, {{"errorCode", "not_routed"}, {"error", "NONE has no routed track"}}},
      {{{"net", kNet}, {"targetMm", "12"}}, {{"errorCode", "bad_args"}, {"error", "targetMm (mm) or matchTo (a net) says how long it should be"}}},
      {{{"net", kNet}, {"matchTo", "NONE"}}, {{"errorCode", "not_routed"}, {"error", "NONE has no routed track to match"}}},
      {{{"net", kNet}, {"matchTo", "NEAR"}}, {{"success", true}, {"changed", false}, {"lengthMm", 10.0}, {"targetMm", 10.005}}},
      {{{"net", kNet}, {"matchTo", kNet}}, {{"success", true}, {"changed", false}}},
      {{{"net", kNet}, {"matchTo", "LONG"}, {"dryRun", true}}, {{"success", true}, {"dryRun", true}, {"targetMm", 10.011}}},
      {{{"net", "VIAS"}, {"targetMm", 1}}, {{"errorCode", "no_room"}, {"tried", json::array()}, {"error", "no track of VIAS has room for 1.00 mm more"}}},
      {{{"expectedRevision", "stale"}}, {{"errorCode", "stale_board"}}},
  };
  for (const Case& c : cases) {
    // A fresh agent for each case keeps the edited flag of one from reaching the next.
    ScriptedAgent agent = tune_agent();
    const json reply = tuning::length_tune(c.args, agent);
    for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(reply[key], value) << c.args << " " << reply;
    EXPECT_TRUE(agent.of("edit_board").empty()) << c.args;
  }
}

TEST(LengthTune, EditsInInternalUnitsAndMeasuresAfter) {
  ScopedLayerTable table;
  // Only the boolean true asks for a dry run; the string "true" leads to a real edit just as false
  // does.
  for (const json& dry_run : {json("true"), json(false)}) {
    ScriptedAgent agent = tune_agent();
    const json reply = tuning::length_tune({{"net", kNet}, {"targetMm", 14}, {"dryRun", dry_run}}, agent);
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["changed"], true);
    EXPECT_EQ(reply["lengthBeforeMm"], 10.0);
    EXPECT_EQ(reply["lengthMm"], 14.0);
    EXPECT_EQ(reply["errorMm"], 0.0);
    EXPECT_EQ(reply["plan"]["addsMm"], 4.0);
    const auto edits = agent.of("edit_board");
    ASSERT_EQ(edits.size(), 1u);
    const std::string script = edits[0]->payload.value_or("");
    // Coordinates are in units of 1/10000 mil, rounded: 10 mm is 3937007.9 and becomes 3937008,
    // 4.4 mm becomes 1732283 and the 0.2 mm width 78740. The old track is deleted first, then the
    // five segments between the plan's six points are added, which makes six lines with five line
    // ends.
    EXPECT_EQ(script.substr(0, script.find('\n')), "D|T|0|0|3937008|0|1");
    EXPECT_NE(script.find("\nT|0|0|1732283|0|78740|1|SG\n"), std::string::npos) << script;
    EXPECT_EQ(std::ranges::count(script, '\n'), 5);
  }
  // Here the board grows by 3 mm although the plan adds 4. The error is measured minus target, 13
  // - 14 = -1, which shows that the length is read from the board after the edit and not taken
  // from the plan.
  ScriptedAgent shorter = tune_agent(3.0);
  const json reply = tuning::length_tune({{"net", kNet}, {"targetMm", 14}}, shorter);
  EXPECT_EQ(reply["errorMm"], -1.0);
}
