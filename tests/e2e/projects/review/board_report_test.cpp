// zeziru_board_report end to end: the demo project's board reported through
// the stand-in, the page written beside the project with the window picture.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/demo_machine.hpp"

using nlohmann::json;

// Has the service build an HTML report of the demo board and checks both the JSON reply and the
// page left on disk. The project path comes from the running machine, and the board and page paths
// are built from its folder, so the agent must be started first. A last call without a board path
// checks the refusal.
TEST_F(DemoE2e, BoardReportWritesThePageWithTheWindowPicture) {
  client->set_read_timeout(std::chrono::seconds(280));
  start_agent();
  const std::string project = verb("zeziru_document_info")["project"];
  const std::filesystem::path folder = std::filesystem::path(project).parent_path();
  const std::string board = (folder / "Demo.PcbDoc").string();

  const json reply = verb("zeziru_board_report", {{"projectPath", project}, {"pcbPath", board}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 3000);
  const std::filesystem::path page = folder / "Demo report.html";
  EXPECT_EQ(reply["report"], page.string());
  ASSERT_EQ(reply["sections"].size(), 9u);
  EXPECT_EQ(reply["sections"][0]["title"], "Design rules (Zeziru DRC)");
  EXPECT_EQ(reply["sections"][7]["title"], "Copper balance") << reply["sections"][7];
  EXPECT_EQ(reply["picture"], true);
  const std::string html = TempDir::read(page);
  EXPECT_TRUE(html.starts_with("<!doctype html>"));
  // Base64 of a PNG signature begins with iVBOR, so this match shows that image data is embedded
  // in the page, not just that an img tag exists.
  EXPECT_NE(html.find("<img alt=\"the board in Zeziru\" src=\"data:image/png;base64,iVBOR"), std::string::npos);
  EXPECT_NE(html.find("<h1>Demo</h1>"), std::string::npos);

  const json refused = verb("zeziru_board_report", {{"projectPath", project}});
  EXPECT_EQ(refused["errorCode"], "bad_args");
  EXPECT_EQ(refused["error"], "projectPath (.PrjPcb) and pcbPath (.PcbDoc) are required");
}
