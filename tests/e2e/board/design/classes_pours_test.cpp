// Net and component classes, differential pairs, the auto-classification and
// the pour edit over HTTP against the demo machine's four-layer classes board.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Changes classes, differential pairs and pours of one board through the verbs, then reads the
// board back through the listing verbs, so an edit's own answer is not the only evidence. The
// tests share this path and named(), which picks an entry out of a listing. Those that call
// start_agent() have the loop running beforehand; the pour test leaves that to the service.
const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Classes\\Classes.PcbDoc";

// The pointer leads into the list passed in, so a caller that keeps it must keep the reply too. A
// reply that is a temporary will do only where the result is compared within the same expression.
// Entries that are no objects are passed over.
const json* named(const json& list, const std::string& name) {
  for (const json& e : list) {
    if (e.is_object() && e.value("name", "") == name) return &e;
  }
  return nullptr;
}

// The pour edit repours outside the script engine: the agent loop stops and
// starts within the call, longer than the client's default read time-out.
class ClassesE2e : public DemoE2e {
 protected:
  void SetUp() override {
    DemoE2e::SetUp();
    // A fatal gtest failure in the base SetUp would only return to here, so client may still be
    // unset.
    if (client) client->set_read_timeout(std::chrono::seconds(60));
  }
};

}  // namespace

TEST_F(ClassesE2e, NetClassWithRulesThenListed) {
  start_agent();
  // Net names match without regard to case, and a net the board lacks is reported in notOnBoard
  // without failing the call. Width and clearance each make a rule named after the class, hence
  // two rules.
  const json made = verb("zeziru_net_classes", {{"filePath", kBoard}, {"name", "USB"}, {"nets", "usb_dp;USB_DN;NOPE"},
                                                {"width", 0.3}, {"clearance", 0.2}});
  ASSERT_EQ(made["success"], true) << made.dump();
  // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(made["members"], (json{"USB_DP", "USB_DN"}));
  EXPECT_EQ(made["notOnBoard"], json{"NOPE"});
  ASSERT_EQ(made["rules"].size(), 2u);
  const json listed = verb("zeziru_net_classes");
  ASSERT_EQ(listed["success"], true) << listed.dump();
  const json* usb = named(listed["classes"], "USB");
  ASSERT_NE(usb, nullptr) << listed.dump();
  EXPECT_EQ((*usb)["nets"], (json{"USB_DP", "USB_DN"}));
  const json rules = verb("zeziru_read_rules");
  EXPECT_NE(named(rules["data"]["rules"], "USB width"), nullptr) << rules.dump().substr(0, 600);
  EXPECT_NE(named(rules["data"]["rules"], "USB clearance"), nullptr);

  const json removed = verb("zeziru_net_classes", {{"name", "USB"}, {"remove", true}});
  ASSERT_EQ(removed["success"], true) << removed.dump();
  EXPECT_EQ(removed["rules"][0]["removed"], true);
  // Removing the class has to take its rules along, so they are read afresh from the board.
  EXPECT_EQ(named(verb("zeziru_read_rules")["data"]["rules"], "USB width"), nullptr);

  const json room = verb("zeziru_component_classes", {{"name", "CLK"}, {"members", {"y1", "U1"}}, {"room", true}});
  ASSERT_EQ(room["success"], true) << room.dump();
  EXPECT_EQ(room["members"], (json{"Y1", "U1"}));
  EXPECT_TRUE(room["room"].is_string());
}

TEST_F(ClassesE2e, AutoClassesWritesWhatTheListsShow) {
  start_agent();
  const json applied = verb("zeziru_auto_classes", {{"filePath", kBoard}, {"apply", true}});
  ASSERT_EQ(applied["success"], true) << applied.dump();
  EXPECT_EQ(applied["proposal"]["classes"]["Power"], (json{"+3V3", "VBUS"}));
  const json classes = verb("zeziru_net_classes");
  ASSERT_EQ(classes["success"], true) << classes.dump();
  for (const char* name : {"Clock", "GND", "HighSpeed", "Power"}) EXPECT_NE(named(classes["classes"], name), nullptr) << name;
  const json pairs = verb("zeziru_diff_pairs");
  ASSERT_EQ(pairs["success"], true) << pairs.dump();
  EXPECT_EQ(pairs["pairs"], (json{{{"name", "ETH_TX"}, {"neg", "ETH_TX_N"}, {"pos", "ETH_TX_P"}},
                                  {{"name", "USB"}, {"neg", "USB_DN"}, {"pos", "USB_DP"}}}));
  // Unlike a net class, a pair with a missing net is refused as a whole, since it cannot do with
  // one side.
  const json missing = verb("zeziru_diff_pairs", {{"name", "X"}, {"pos", "USB_DP"}, {"neg", "NOPE"}});
  EXPECT_EQ(missing["errorCode"], "net_not_on_board") << missing.dump();
  EXPECT_TRUE(missing["_hint"].is_string());
}

// The service starts the agent loop itself here, as it starts it again after the repour.
TEST_F(ClassesE2e, PourEditedInPlace) {
  const json edited = verb("zeziru_edit_pours",
                           {{"filePath", kBoard},
                            {"pours", {{{"name", "P3V3_IN1"}, {"set", {{"net", "VBUS"}, {"pourIndex", 5}, {"clearanceMm", 0.4}}}}}}});
  ASSERT_EQ(edited["success"], true) << edited.dump().substr(0, 800);
  // Three settings went in but two results come back: the clearance becomes a rule and is reported
  // in rulesWritten. Its name is then looked up among the board's rules, where the scope must name
  // this one pour.
  EXPECT_EQ(edited["results"], (json{"ok:net", "ok:index"}));
  ASSERT_EQ(edited["before"].size(), 1u);
  EXPECT_EQ(edited["before"][0]["net"], "+3V3");
  EXPECT_EQ(edited["after"][0]["net"], "VBUS");
  EXPECT_EQ(edited["after"][0]["pourIndex"], 5);
  EXPECT_EQ(edited["rulesWritten"][0]["ok"], true) << edited["rulesWritten"];
  const json rules = verb("zeziru_read_rules");
  EXPECT_EQ(edited["rulesWritten"][0]["rule"], "Pour P3V3_IN1") << "the rule the board holds";
  const json* rule = named(rules["data"]["rules"], "Pour P3V3_IN1");
  ASSERT_NE(rule, nullptr) << rules.dump().substr(0, 600);
  EXPECT_EQ((*rule)["scope1"], "IsNamedPolygon('P3V3_IN1')");
}
