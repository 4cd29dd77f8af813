// The board editor's view, selection and report rows through the compiled
// template on the demo board: what the template selects is what the board
// holds as selected, counted by kind as the board holds its objects.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "support/live_agent.hpp"
#include "template_rows.hpp"

using nlohmann::json;

namespace {

using enum json::value_t;

const FamilyRows kBoardRows{{
    {"zoom_rect", {{{"l", "0"}, {"b", "0"}, {"r", "1000000"}, {"t", "2000000"}}, std::nullopt, {}}},
    {"select_net", {{{"net", "GND"}}, std::nullopt, {{"selected", number_unsigned}, {"byKind", object}}}},
    {"gloss_select",
     {{{"protect", "1"}},
      "GND\nX|+5V\n",
      {{"selected", number_unsigned}, {"lengthNets", array}, {"pairNets", array}, {"lockedTracks", number_unsigned},
       {"lockedNets", array}}}},
    {"pcb_report", {{{"name", "n"}, {"want", "summary"}}, std::nullopt, {{"report", object}}}},
}};

std::size_t count_of(const json& items, const std::function<bool(const json&)>& pick) {
  std::size_t n = 0;
  for (const json& item : items) n += pick(item) ? 1 : 0;
  return n;
}

json focused_view(LiveStandin& live) {
  const json listed = live.machine().control({{"action", "documents"}});
  for (const json& d : listed["documents"]) {
    if (d["focused"] == true) return d["view"];
  }
  return nullptr;
}

}  // namespace

// select_net counts the net's objects by kind as the board holds them;
// gloss_select selects the tracks of the nets asked for (less those left out),
// and a dry run selects nothing; zoom_rect frames the board view; pcb_report
// counts the board's objects.
TEST(AgentCommandTable, TheTemplateSelectsAndReportsTheBoardsObjects) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const json state = agent_send("routing_state", {});
  const auto on_net = [](std::size_t at, const char* net) { return [=](const json& item) { return item[at] == net; }; };
  const json net = agent_send("select_net", {{"net", "GND"}});
  ASSERT_EQ(net.value("ok", false), true) << net;
  const json by_kind = {{"tracks", count_of(state["tracks"], on_net(6, "GND"))},
                        {"arcs", count_of(state["arcs"], on_net(7, "GND"))},
                        {"vias", count_of(state["vias"], on_net(6, "GND"))},
                        {"pads", count_of(state["pads"], on_net(9, "GND"))},
                        {"pours", count_of(state["polys"], on_net(0, "GND"))},
                        {"other", 0}};
  EXPECT_EQ(net["byKind"], by_kind);
  EXPECT_EQ(agent_send("select_net", {{"net", "NOPE"}})["selected"], 0);

  const std::size_t gnd_tracks = count_of(state["tracks"], on_net(6, "GND"));
  const std::size_t with_net = count_of(state["tracks"], [](const json& t) { return t[6] != ""; });
  const std::size_t five_volt = count_of(state["tracks"], on_net(6, "+5V"));
  ASSERT_GT(five_volt, 0u);
  EXPECT_EQ(agent_send("gloss_select", {{"dry", "1"}}, "GND\n")["selected"], gnd_tracks);
  EXPECT_EQ(agent_send("gloss_select", {{"all", "1"}, {"dry", "1"}}, "X|+5V\n")["selected"], with_net - five_volt);
  const json protect = agent_send("gloss_select", {{"protect", "1"}}, "GND\n");
  EXPECT_EQ(protect["selected"], gnd_tracks) << protect;
  EXPECT_EQ(protect["lengthNets"], json::array());
  EXPECT_EQ(protect["lockedTracks"], 0);

  EXPECT_EQ(agent_send("zoom_rect", {{"l", "100"}, {"b", "200"}, {"r", "300"}, {"t", "400"}})["ok"], true);
  EXPECT_EQ(focused_view(live)["rect"], json({100, 200, 300, 400}));

  const json report = agent_send("pcb_report", {{"want", "summary"}})["report"];
  EXPECT_EQ(report["want"], "summary");
  EXPECT_EQ(report["components"], state["comps"].size());
  EXPECT_EQ(report["tracks"], state["tracks"].size());
  EXPECT_EQ(report["vias"], state["vias"].size());
  EXPECT_EQ(report["pads"], state["pads"].size());
  stop_live_agent();
}
