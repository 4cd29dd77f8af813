// Net classes and differential pairs proposed from net names.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/autoclass.hpp"
#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

// Net names go in, and proposed net classes and differential pairs come out. classes() wraps a
// list of names as a board and runs the engine's auto_classes check, while the naming rule is also
// called directly. The reply carries its results twice, as a proposal to read and as applyArgs to
// pass on, and the tests check both forms.
json classes(json nets, json args = json::object()) {
  return eda_checks::run("auto_classes", {{"board", {{"nets", std::move(nets)}}}, {"args", std::move(args)}});
}

}  // namespace

TEST(AutoClasses, ClassifiesNames) {
  // Some names could fit two classes and so fix which rule wins: USB_VBUS is Power, not HighSpeed.
  // An empty expected string stands for no class.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GND", "GND"},
      {"VSSA", "GND"},
      {"SIGNAL_GND_SENSE", "GND"},
      {"/SHEET1/GND", "GND"},
      {"+GND_ISO", "GND"},
      {"0V", "GND"},
      {"USB_VBUS", "Power"},
      {"+3V3", "Power"},
      {"vdd_io", "Power"},
      {"V5", "Power"},
      {"5V0", "Power"},
      {"VOUT_ADJ", "Power"},
      {"USB_DP", "HighSpeed"},
      {"eth_tx", "HighSpeed"},
      {"EMMC_D0", "HighSpeed"},
      {"MCLK", "Clock"},
      {"XTAL_IN", "Clock"},
      {"SPI_SCK", "Clock"},
      {"OSC32", "Clock"},
      {"V", ""},
      {"LED1", ""},
      {"SCK_EN", ""},
      {"", ""},
  };
  for (const auto& [name, want] : cases) {
    const auto got = eda_checks::autoclass::classify_net_name(name);
    EXPECT_EQ(got ? std::string(*got) : std::string(), want) << name;
  }
}

TEST(AutoClasses, Pairs) {
  struct Case {
    json nets;
    json pairs;
  };
  // Pairs match without regard to case, are sorted by name and keep the nets' own spelling. Where
  // several nets compete, X_DN is kept over X_DM, A+ and A- over A_P and A_N, and q_p over Q_P. A
  // name with nothing before its suffix makes no pair, and entries that are not strings are
  // skipped.
  const std::vector<Case> cases = {
      {{"USB_DP", "USB_DN"}, {{{"name", "USB"}, {"neg", "USB_DN"}, {"pos", "USB_DP"}}}},
      {{"usb_dp", "usb_dn"}, {{{"name", "USB"}, {"neg", "usb_dn"}, {"pos", "usb_dp"}}}},
      {{"CLK+", "CLK-", "TXP", "TXN", "D_P", "D_N"},
       {{{"name", "CLK"}, {"neg", "CLK-"}, {"pos", "CLK+"}},
        {{"name", "D"}, {"neg", "D_N"}, {"pos", "D_P"}},
        {{"name", "TX"}, {"neg", "TXN"}, {"pos", "TXP"}}}},
      {{"X_DP", "X_DN", "X_DM"}, {{{"name", "X"}, {"neg", "X_DN"}, {"pos", "X_DP"}}}},
      {{"A_P", "A_N", "A+", "A-"}, {{{"name", "A"}, {"neg", "A-"}, {"pos", "A+"}}}},
      {{"DP", "P", "_P", "_N", "__DP", "__DN"}, json::array()},
      {{"Q_P", 5, nullptr, "q_p", "Q_N"}, {{{"name", "Q"}, {"neg", "Q_N"}, {"pos", "q_p"}}}},
  };
  for (const Case& c : cases) {
    const json reply = classes(c.nets);
    EXPECT_EQ(reply["proposal"]["pairs"], c.pairs) << c.nets.dump();
    EXPECT_EQ(reply["applyArgs"]["diff_pairs"], c.pairs) << c.nets.dump();
  }
}

TEST(AutoClasses, ReplyAndPowerWidth) {
  // The 3 and the null are skipped without counting as unclassified; VCC is listed twice because
  // duplicates are not merged.
  const json reply = classes({"GND", "VCC", 3, nullptr, "SDA", "VCC", "CLK"});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["applied"], false);
  EXPECT_EQ(reply["proposal"]["classes"], (json{{"Clock", {"CLK"}}, {"GND", {"GND"}}, {"Power", {"VCC", "VCC"}}}));
  EXPECT_EQ(reply["proposal"]["unclassified"], 1);
  EXPECT_EQ(reply["applyArgs"]["net_classes"], (json{{{"name", "Clock"}, {"nets", {"CLK"}}},
                                                     {{"name", "GND"}, {"nets", {"GND"}}},
                                                     {{"name", "Power"}, {"nets", {"VCC", "VCC"}}, {"width", 0.5}}}));
  EXPECT_EQ(classes({"VCC"}, {{"powerWidthMm", 0.3}})["applyArgs"]["net_classes"][0]["width"], 0.3);
  // A width given as a string is ignored and the default 0.5 stays.
  EXPECT_EQ(classes({"VCC"}, {{"powerWidthMm", "0.3"}})["applyArgs"]["net_classes"][0]["width"], 0.5);

  const json empty = eda_checks::run("auto_classes", {{"board", {{"pads", json::array()}}}});
  EXPECT_EQ(empty["proposal"], (json{{"classes", json::object()}, {"pairs", json::array()}, {"unclassified", 0}}));
  EXPECT_EQ(empty["applyArgs"], (json{{"diff_pairs", json::array()}, {"net_classes", json::array()}}));
  EXPECT_EQ(eda_checks::run("auto_classes", json::object())["errorCode"], "bad_args");
}
