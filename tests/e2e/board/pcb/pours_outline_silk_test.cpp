// Pours, the board shape and the silkscreen end to end on the stand-in's demo
// board: a relief pour repoured outside the script engine (the agent loop
// stops, the X2.exe helper repours, the loop comes back), a rounded outline
// read back and drawn on a mechanical layer, and a designator moved.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// A repour outside the script engine stops and starts the agent loop within
// the call, which takes longer than the client's default read time-out.
class PoursE2e : public DemoE2e {
 protected:
  void SetUp() override {
    DemoE2e::SetUp();
    if (client) client->set_read_timeout(std::chrono::seconds(60));
  }
};

const json* zone(const json& reply, const std::string& id) {
  for (const json& z : reply["zones"]) {
    if (z["id"] == id) return &z;
  }
  return nullptr;
}

}  // namespace

// The service starts the agent loop itself here, as it starts it again after the repour.
TEST_F(PoursE2e, AReliefPourIsRepouredOutsideTheScriptEngine) {
  const json board = verb("zeziru_routing_state");
  ASSERT_EQ(board["success"], true) << board.dump().substr(0, 300);
  const auto started = std::chrono::steady_clock::now();
  const json applied = verb(
      "zeziru_apply_pours",
      {{"expectedRevision", board["revision"]},
       {"cutouts", {{{"layer", "F.Cu"}, {"points", {{3, 3}, {5, 3}, {5, 5}, {3, 5}}}, {"name", "hole"}}}},
       {"pours",
        {{{"net", "GND"}, {"layer", "F.Cu"}, {"name", "GND top"}, {"connect", "relief"}, {"reliefWidth", 0.3},
          {"points", {{1, 1}, {21, 1}, {21, 16}, {1, 16}}}}}}});
  ASSERT_EQ(applied["success"], true) << applied.dump().substr(0, 600);
  std::cout << "apply_pours with the outside repour took "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
  EXPECT_EQ(applied["results"], json({"ok:Ovix hole", "ok:GND top"}));
  const json& repoured = applied["repouredOutsideScript"];
  EXPECT_EQ(repoured["success"], true) << repoured;
  EXPECT_EQ(repoured["helperExited"], true);
  EXPECT_EQ(repoured["agentStart"], true);
  const json* top = zone(applied, "GND top");
  ASSERT_NE(top, nullptr) << applied["zones"];
  EXPECT_EQ((*top)["filled"], true);
  // The cutout and the clearances round the other nets' copper are holes in it.
  EXPECT_LT((*top)["filledMm2"].get<double>(), 300.0 - 4.0);
  EXPECT_GT((*top)["filledMm2"].get<double>(), 250.0);
  EXPECT_NE(applied["revision"], board["revision"]);
  const json forwarded = control({{"action", "forwarded"}})["forwarded"];
  EXPECT_TRUE(std::ranges::any_of(forwarded, [](const json& f) { return f["process"] == "PCB:ChangeObject"; }))
      << forwarded;

  // The loop is back: the pour verbs answer through it.
  const json state = verb("zeziru_pour_state");
  ASSERT_EQ(state["success"], true) << state.dump().substr(0, 300);
  ASSERT_NE(zone(state, "GND top"), nullptr);
  const json repour = verb("zeziru_repour");
  EXPECT_EQ(repour["success"], true) << repour.dump().substr(0, 600);
  EXPECT_EQ(repour["run"]["helperExited"], true);
  EXPECT_TRUE(repour["unfilled"].empty()) << repour["unfilled"];

  // A net that would add a line is refused before anything is sent.
  const json refused = verb("zeziru_apply_pours", {{"pours", {{{"net", "GND\nC|1|0,0;1,0;1,1|x"}, {"points", {{0, 0}, {1, 0}, {1, 1}}}}}}});
  EXPECT_EQ(refused["errorCode"], "bad_args");
}

TEST_F(PoursE2e, ARoundedOutlineReadsBackAndIsDrawnOnAMechanicalLayer) {
  start_agent();
  const json set = verb("zeziru_set_outline", {{"outline", {{"rect", {0, 0, 40, 30}}, {"cornerRadius", 2}}}});
  ASSERT_EQ(set["success"], true) << set.dump().substr(0, 400);
  EXPECT_EQ(set["vertices"], 8);
  ASSERT_EQ(set["outlineEdges"].size(), 8u);
  EXPECT_EQ(std::ranges::count_if(set["outlineEdges"], [](const json& e) { return e["kind"] == "arc"; }), 4);

  const json drawn = verb("zeziru_board_outline", {{"mech", 40}});
  ASSERT_EQ(drawn["success"], true) << drawn;
  EXPECT_EQ(drawn["layer"], "Mechanical 16");
  EXPECT_EQ(drawn["drawn"], 8);
  const json again = verb("zeziru_board_outline", {{"mech", 40}});
  EXPECT_EQ(again["drawn"], 0);
  EXPECT_EQ(again["alreadyThere"], 8);
  EXPECT_TRUE(again["_hint"].get<std::string>().starts_with("Nothing drawn"));

  const json shape = verb("zeziru_board_shape", {{"wMm", 20.5}, {"hMm", "10"}});
  ASSERT_EQ(shape["success"], true) << shape;
  const json board = verb("zeziru_routing_state");
  ASSERT_EQ(board["outline"].size(), 4u) << board["outline"];
  EXPECT_EQ(board["outline"][2], json({20.5, 10.0}));
}

TEST_F(PoursE2e, AMovedDesignatorShowsInAfter) {
  start_agent();
  const json silk = verb("zeziru_silk_state");
  ASSERT_EQ(silk["success"], true) << silk.dump().substr(0, 300);
  ASSERT_FALSE(silk["components"].empty());
  const std::string ref = silk["components"][0]["ref"];
  EXPECT_EQ(silk["components"][0]["name"]["text"], ref);
  const json moved = verb("zeziru_apply_silkscreen",
                          {{"names", {{{"ref", ref}, {"x", 5}, {"y", 6}, {"rotation", 44.5}, {"size", 1}}}},
                           {"texts", {{{"text", "REV A"}, {"x", 1}, {"y", 1}, {"side", "bottom"}}}}});
  ASSERT_EQ(moved["success"], true) << moved.dump().substr(0, 400);
  const json& after = moved["after"];
  const json& name = after["components"][0]["name"];
  EXPECT_EQ(name["x"], 5.0);
  EXPECT_EQ(name["y"], 6.0);
  EXPECT_EQ(name["rotation"], 45);
  // The board's own top overlay note, and the new text on the bottom.
  ASSERT_EQ(after["texts"].size(), 2u) << after["texts"];
  EXPECT_EQ(after["texts"][0]["text"], "REV A: draft");
  EXPECT_EQ(after["texts"][1]["side"], "bottom");
  EXPECT_EQ(after["texts"][1]["mirror"], true);

  // The raw handle names the text for its removal.
  const json removed = verb("zeziru_apply_silkscreen", {{"remove", {{"texts", {after["texts"][1]["raw"]}}}}});
  ASSERT_EQ(removed["success"], true) << removed.dump().substr(0, 400);
  ASSERT_EQ(removed["after"]["texts"].size(), 1u);
  EXPECT_EQ(removed["after"]["texts"][0]["text"], "REV A: draft");
}
