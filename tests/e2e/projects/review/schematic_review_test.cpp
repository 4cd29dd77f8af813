// The schematic review of the demo project end to end: its saved sheet read
// from disk, the sheet's live drawing through the stand-in's agent, the
// compiled netlist, and the engine's findings with the sheets listed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

class SchematicReviewE2e : public DemoE2e {
 protected:
  std::string project() const {
    return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Demo.PrjPcb").string();
  }
};

}  // namespace

TEST_F(SchematicReviewE2e, ReviewOfTheDemoProject) {
  start_agent();
  const json reply = verb("zeziru_schematic_review", {{"projectPath", project()}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 800);
  ASSERT_EQ(reply["sheets"].size(), 1u) << reply["sheets"];
  EXPECT_TRUE(reply["sheets"][0].get<std::string>().ends_with("Demo.SchDoc"));
  EXPECT_EQ(reply["unreadSheets"], json::array()) << reply["unreadSheets"];
  EXPECT_TRUE(reply["pins"].is_number_integer()) << reply.dump().substr(0, 800);
  EXPECT_GT(reply["pins"].get<int>(), 0);
  EXPECT_TRUE(reply["errors"].is_array());
  EXPECT_TRUE(reply["warnings"].is_array());
  EXPECT_TRUE(reply.contains("compileErrors"));
  EXPECT_EQ(reply["drawingChecked"], true);

  // Without drawings the engine says which drawing checks it could not run.
  const json bare = verb("zeziru_schematic_review", {{"projectPath", project()}, {"drawing", false}});
  ASSERT_EQ(bare["success"], true) << bare.dump().substr(0, 800);
  EXPECT_EQ(bare["sheets"], reply["sheets"]);
  EXPECT_EQ(bare["drawingChecked"], false);
  EXPECT_EQ(bare["unread"], json::array({"dangling_wire_end", "floating_label", "overlap"}));

  EXPECT_EQ(verb("zeziru_schematic_review", json::object())["errorCode"], "bad_args");
  EXPECT_EQ(verb("zeziru_schematic_review", {{"projectPath", project() + ".gone"}})["errorCode"], "project_not_found");
}
