// Panels over HTTP against the demo machine: a 1 x 2 tab panel of the demo
// board with 5 mm rails is made, saved on disk with its marks, holes and
// fiducials, closed in Zeziru and listed by the demo project, and a second
// run without overwrite is refused; the panel board's survey warns of its
// copper; a board drawing its outline on Mechanical 1 cannot hold tabs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

class PanelE2e : public DemoE2e {
 protected:
  std::filesystem::path documents() const { return dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop"; }
  std::string path(const std::string& name) const { return (documents() / name).string(); }

  bool open_in_zeziru(const std::string& file) {
    // The reply kept whole: a loop over a member of the temporary would
    // outlive the temporary.
    const json listed = control({{"action", "documents"}});
    for (const json& doc : listed["documents"]) {
      if (doc["path"] == file) return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(PanelE2e, TabsPanelOfTheDemoBoardIsSavedClosedAndListedByTheProject) {
  start_agent();
  const json args = {{"pcbPath", path("Demo.PcbDoc")},      {"panelPath", path("Demo.Panel.PcbDoc")},
                     {"separation", "tabs"},                {"railMm", 5},
                     {"projectPath", path("Demo.PrjPcb")}};
  const json reply = verb("zeziru_panelize", args);
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  // The demo board is 50 x 40 mm with a rounded corner.
  EXPECT_EQ(reply["boardMm"], (json{50.0, 40.0}));
  EXPECT_EQ(reply["panelMm"], (json{116.0, 54.0}));
  EXPECT_EQ(reply["boardsAt"], (json{{7.0, 7.0}, {59.0, 7.0}}));
  EXPECT_EQ(reply["separation"]["tabs"], 16);
  EXPECT_EQ(reply["separation"]["holes"], 80);
  EXPECT_EQ(reply["separation"]["failed"], 0);
  EXPECT_EQ(reply["separation"]["applied"], reply["separation"]["holes"].get<int>() + reply["separation"]["routLines"].get<int>());
  EXPECT_EQ(reply["outline"]["success"], true);
  EXPECT_GT(reply["outline"]["drawnOnMech1"].get<int>(), 4);  // the frame and both copies' outlines
  EXPECT_EQ(reply["toolingHoles"]["applied"], 6);
  EXPECT_EQ(reply["saved"], true);
  EXPECT_EQ(reply["project"], (json{{"path", path("Demo.PrjPcb")}, {"added", true}}));
  EXPECT_EQ(reply["jlcpcb"]["rules"].size(), 6u);
  EXPECT_TRUE(reply["nearestCopperToEdge"].is_object());

  // On disk: the copies, the rout path and outlines on Mechanical 1, the
  // mouse bites, tooling holes and fiducials.
  const json saved = json::parse(TempDir::read(documents() / "Demo.Panel.PcbDoc"), nullptr, false);
  ASSERT_TRUE(saved.is_object());
  const json& state = saved["routing_state"];
  std::size_t mech = 0, bites = 0, holes = 0, fiducials = 0;
  for (const json& t : state["tracks"]) mech += t[5] == 57;
  for (const json& p : state["pads"]) {
    const std::string name = p[1].get<std::string>();
    bites += name.starts_with("MB");
    holes += name.starts_with("MH");
    fiducials += name.starts_with("FID");
  }
  EXPECT_GE(mech, reply["separation"]["routLines"].get<std::size_t>());
  EXPECT_EQ(bites, 80u);
  EXPECT_EQ(holes, 3u);
  EXPECT_EQ(fiducials, 3u);
  EXPECT_EQ(state["comps"].size(), 54u);  // two copies of the demo board's 27 parts

  EXPECT_FALSE(open_in_zeziru(path("Demo.Panel.PcbDoc")));
  EXPECT_NE(TempDir::read(documents() / "Demo.PrjPcb").find("DocumentPath=Demo.Panel.PcbDoc\r\n"), std::string::npos);

  const json again = verb("zeziru_panelize", args);
  EXPECT_EQ(again["success"], false);
  EXPECT_EQ(again["errorCode"], "panel_exists") << again;

}

TEST_F(PanelE2e, OverwriteReplacesAnEarlierPanel) {
  start_agent();
  json args = {{"pcbPath", path("Demo.PcbDoc")}, {"panelPath", path("Demo.Panel.PcbDoc")}, {"separation", "vscore"}};
  const json first = verb("zeziru_panelize", args);
  ASSERT_EQ(first["success"], true) << first.dump().substr(0, 1000);
  EXPECT_EQ(first["separation"]["cutsX"], (json{5.0, 55.0, 105.0}));
  EXPECT_EQ(first["project"], nullptr);
  // The demo board's rounded corner cannot be V-cut.
  EXPECT_EQ(first["jlcpcb"]["rules"][6]["ok"], false);

  args["separation"] = "tabs";
  args["overwrite"] = true;
  const json second = verb("zeziru_panelize", args);
  ASSERT_EQ(second["success"], true) << second.dump().substr(0, 1000);
  const json saved = json::parse(TempDir::read(documents() / "Demo.Panel.PcbDoc"), nullptr, false);
  ASSERT_TRUE(saved.is_object());
  std::size_t bites = 0;
  for (const json& p : saved["routing_state"]["pads"]) bites += p[1].get<std::string>().starts_with("MB");
  EXPECT_EQ(bites, 80u);
  EXPECT_FALSE(open_in_zeziru(path("Demo.Panel.PcbDoc")));
}

TEST_F(PanelE2e, TheSurveyWarnsOfCopperNearAndOutsideTheEdge) {
  start_agent();
  const json reply = verb("zeziru_panelize", {{"pcbPath", path("Examples/Panel/Panel.PcbDoc")},
                                              {"panelPath", path("Examples/Panel/Panel-2x2.PcbDoc")},
                                              {"rows", 2},
                                              {"cols", 2},
                                              {"separation", "vscore"}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  EXPECT_EQ(reply["nearestCopperToEdge"], (json{{"pad", "J1.1"}, {"at", {39.2, 15.0}}, {"mm", 0.3}}));
  ASSERT_EQ(reply["warnings"].size(), 1u);
  EXPECT_EQ(reply["warnings"][0]["copperOutsideOutline"],
            (json{{{"track", "SIG"}, {"layer", "F.Cu"}, {"at", {42.0, 20.0}}}}));
  const json& rules = reply["jlcpcb"]["rules"];
  EXPECT_EQ(rules[2]["ok"], false);
  EXPECT_EQ(rules[2]["detail"], "nearest copper 0.3 mm from the board edge");
  EXPECT_EQ(reply["jlcpcb"]["fits"], false);
  EXPECT_EQ(reply["panelMm"], (json{90.0, 70.0}));
  EXPECT_TRUE(std::filesystem::is_regular_file(documents() / "Examples/Panel/Panel-2x2.PcbDoc"));
}

TEST_F(PanelE2e, AnOutlineOnMechanicalOneCannotHoldTabs) {
  start_agent();
  const json reply = verb("zeziru_panelize", {{"pcbPath", path("Examples/Panel/MechOutline.PcbDoc")},
                                              {"panelPath", path("Examples/Panel/Mech-Panel.PcbDoc")},
                                              {"separation", "tabs"}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "outline_on_mechanical_layer") << reply;
  EXPECT_FALSE(std::filesystem::exists(documents() / "Examples/Panel/Mech-Panel.PcbDoc"));
}
