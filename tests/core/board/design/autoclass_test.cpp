// The net name classification, the pair detection and the verb's proposal
// and apply order through a scripted agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "board/design/autoclass.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

// Many names fit several classes, and the first test that matches wins. GND comes before HighSpeed
// (GND_USB), Power before HighSpeed (USB_VBUS), and HighSpeed before Clock, so QSPI_SCK is
// HighSpeed while SPI_SCK is Clock. A null class means the name stays unclassified: "V" has no
// digit, and VSSA is not VSS.
TEST(AutoClass, ClassifiesInTestOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"USB_VBUS", "Power"}, {"QSPI_SCK", "HighSpeed"}, {"SDIO_CLK", "HighSpeed"}, {"GND_USB", "GND"},
      {"+GND_A", "GND"},     {"VSSA", nullptr},         {"VSS", "GND"},           {"agnd", "GND"},
      {"+3V3", "Power"},     {"/VCC", "Power"},         {"3V3", "Power"},         {"V5", "Power"},
      {"12V", "Power"},      {"V", nullptr},            {"CLK_25M", "Clock"},     {"SPI_SCK", "Clock"},
      {"eth_tx_p", "HighSpeed"}, {"LED1", nullptr},     {"", nullptr},            {"MOTOR_GND", "GND"},
  };
  for (const auto& [net, cls] : cases) {
    const auto got = design::classify_net_name(net);
    EXPECT_EQ(got.has_value(), cls != nullptr) << net;
    // EXPECT_EQ lets the test go on after a mismatch, so both sides are checked before the
    // optional is read and the C string compared.
    if (got && cls != nullptr) {
      EXPECT_EQ(*got, cls) << net;
    }
  }
}

// Halves are matched without regard to letter case: the pair's name is upper case, while pos and
// neg keep the board's spelling. With both DN and DM present, DN is the partner. A half without
// its partner gives no pair, nor does a name with nothing before the P or N.
TEST(AutoClass, DetectsPairs) {
  struct Case {
    std::vector<std::string> nets;
    std::vector<std::array<std::string, 3>> pairs;  // name, pos, neg
  };
  const Case cases[] = {
      {{"USB_DP", "USB_DN", "USB_DM"}, {{"USB", "USB_DP", "USB_DN"}}},
      {{"usb_dp", "usb_dn"}, {{"USB", "usb_dp", "usb_dn"}}},
      {{"ETH_TX_P", "ETH_TX_N", "ETH_RX_P"}, {{"ETH_TX", "ETH_TX_P", "ETH_TX_N"}}},
      {{"D+", "D-"}, {{"D", "D+", "D-"}}},
      // USB_P yields the name USB again: no second pair.
      {{"USB_DP", "USB_DN", "USB_P", "USB_N"}, {{"USB", "USB_DP", "USB_DN"}}},
      // A later net of the same key stays in the map.
      {{"clk_p", "CLK_P", "CLK_N"}, {{"CLK", "CLK_P", "CLK_N"}}},
      {{"P", "N", "_P"}, {}},
  };
  for (const Case& c : cases) {
    const auto pairs = design::detect_pairs(c.nets);
    // Stops here on a wrong count, as the loop indexes both lists.
    ASSERT_EQ(pairs.size(), c.pairs.size()) << c.nets.front();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].name, c.pairs[i][0]);
      EXPECT_EQ(pairs[i].pos, c.pairs[i][1]);
      EXPECT_EQ(pairs[i].neg, c.pairs[i][2]);
    }
  }
}

namespace {

// One pad per net is enough, since the board's nets are read from its pads. The net name sits at
// index 9; at index 1 it merely gives each pad a distinct number.
ScriptedAgent net_board(const std::vector<std::string>& nets) {
  ScriptedAgent agent;
  agent.answers["routing_state"] = [nets](const auto&) {
    json pads = json::array();
    for (const std::string& n : nets) pads.push_back({"U1", n, 0, 0, 100, 100, 0, 1, 0, n, 1});
    return agent_ok({{"ok", true}, {"file", "B.PcbDoc"}, {"pads", pads}});
  };
  return agent;
}

}  // namespace

TEST(AutoClass, ProposalAndApplyOrder) {
  ScriptedAgent agent = net_board({"VBUS", "USB_DP", "USB_DN", "GND", "CLK_25M", "LED"});
  // Only the boolean true applies; "yes" yields the proposal alone, and no class command may reach
  // the agent. LED is the single unclassified net.
  const json proposal = design::auto_classes({{"apply", "yes"}}, agent);
  ASSERT_EQ(proposal["success"], true) << proposal;
  EXPECT_EQ(proposal["applied"], false);
  EXPECT_EQ(proposal["proposal"]["unclassified"], 1);
  EXPECT_EQ(proposal["proposal"]["pairs"], (json{{{"name", "USB"}, {"neg", "USB_DN"}, {"pos", "USB_DP"}}}));
  EXPECT_TRUE(agent.of("net_classes").empty());

  agent = net_board({"VBUS", "USB_DP", "USB_DN", "GND", "CLK_25M"});
  // The width is a string, not a number, so it is ignored and the default of 0.5 mm reaches the
  // rule below.
  const json applied = design::auto_classes({{"apply", true}, {"powerWidthMm", "1"}}, agent);
  ASSERT_EQ(applied["success"], true) << applied;
  std::vector<std::string> order;
  for (const auto& c : agent.sent) {
    // Parameters are read by position: index 1 must hold the name in both commands.
    if (c.command == "net_classes") order.push_back(c.params.at(1).second);
    if (c.command == "diff_pairs") order.push_back("pair " + c.params.at(1).second);
  }
  // Classes go out in alphabetical order, and pairs follow after all of them.
  EXPECT_EQ(order, (std::vector<std::string>{"Clock", "GND", "HighSpeed", "Power", "pair USB"}));
  // The class's own rule of an earlier call is removed before it is added.
  std::vector<const pcb::AgentCommand*> rules;
  for (const auto* c : agent.of("add_rule")) {
    const bool removal = std::ranges::any_of(c->params, [](const auto& p) { return p.first == "remove"; });
    if (!removal) rules.push_back(c);
  }
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]->params.at(1).second, "Power width");
  EXPECT_EQ(rules[0]->params.at(5).second, std::to_string(pcb::mm_to_units(0.5)));
  // `written` keeps that order: Power is the fourth class, with VBUS as its one net, and the pair
  // comes at index 4.
  EXPECT_EQ(applied["written"][3], (json{{"class", "Power"}, {"error", nullptr}, {"nets", 1}, {"success", true}}));
  EXPECT_EQ(applied["written"][4], (json{{"error", nullptr}, {"pair", "USB"}, {"success", true}}));
}

// Applying to an empty board is a success with nothing written, not an error. The proposal keeps
// its shape, with an empty object for classes and an empty array for pairs.
TEST(AutoClass, ABoardWithoutNetsAppliesNothing) {
  ScriptedAgent agent = net_board({});
  const json reply = design::auto_classes({{"apply", true}}, agent);
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["written"], json::array());
  EXPECT_EQ(reply["proposal"], (json{{"classes", json::object()}, {"pairs", json::array()}, {"unclassified", 0}}));
}
