// One disk for the service and the played Zeziru: drive paths a caller names
// are read and written on the played disk, nothing lands in the service's
// working folder, outputs never replace what they should not, and the open
// board answers the path it was opened from.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* const kWriters = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Writers\\Writers.PcbDoc";

bool folder_is_empty(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

}  // namespace

TEST_F(DemoE2e, DrivePathsAreReadAndWrittenOnThePlayedDisk) {
  const fs::path drive = dir.path() / "machine" / "drive_c";
  // A read: the OutJob the played Zeziru holds, named by its drive path.
  const json info =
      verb("zeziru_outjob_info", {{"outjobPath", "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\OutputJobs\\Fabrication.OutJob"}});
  EXPECT_EQ(info["success"], true) << info.dump().substr(0, 600);

  // A write: the catalogue's own example, forward slashes and all, lands on the played disk, once.
  const json args = {{"family", "soic"},
                     {"dimensionsMm", {{"pins", 8}, {"D", 4.9}, {"E1", 3.9}, {"E", 6.0}, {"A", 1.75}, {"e", 1.27}}},
                     {"outputPath", "C:/lib/SOIC8.step"}};
  const json body = verb("zeziru_generate_body", args);
  ASSERT_EQ(body["success"], true) << body.dump().substr(0, 600);
  EXPECT_EQ(body["stepPath"], "C:/lib/SOIC8.step");
  EXPECT_TRUE(fs::is_regular_file(drive / "lib" / "SOIC8.step"));
  EXPECT_EQ(verb("zeziru_generate_body", args)["errorCode"], "exists");
  json again = args;
  again["overwrite"] = true;
  EXPECT_EQ(verb("zeziru_generate_body", again)["success"], true);

  // A relative output is refused; nothing is written into the working folder.
  EXPECT_EQ(verb("zeziru_generate_body", {{"outputPath", "SOIC8.step"}, {"family", "soic"}})["errorCode"], "bad_args");
  EXPECT_TRUE(folder_is_empty(work_folder()));
}

TEST_F(DemoE2e, OutputsBesideTheBoardLandOnThePlayedDiskAndReplaceNothingUnasked) {
  start_agent();
  const fs::path folder = dir.path() / "machine" / "drive_c" / "Users" / "Public" / "Documents" / "Zeziru" / "ADDevelop" /
                          "Examples" / "Writers";
  // The default output goes beside the board, which was opened by its drive path.
  const json first = verb("zeziru_export_gencad", {{"filePath", kWriters}});
  ASSERT_EQ(first["success"], true) << first.dump().substr(0, 600);
  EXPECT_EQ(first["file"], "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Writers\\Writers.cad");
  EXPECT_TRUE(fs::is_regular_file(folder / "Writers.cad"));
  const json second = verb("zeziru_export_gencad", {{"filePath", kWriters}});
  EXPECT_EQ(second["errorCode"], "exists") << second.dump().substr(0, 600);
  EXPECT_EQ(verb("zeziru_export_gencad", {{"filePath", kWriters}, {"overwrite", true}})["success"], true);

  // The open board's own file is never an output, asked or not.
  const std::string board_size = std::to_string(fs::file_size(folder / "Writers.PcbDoc"));
  for (const bool overwrite : {false, true}) {
    const json refused = verb("zeziru_generate_body", {{"outputPath", kWriters}, {"family", "soic"}, {"overwrite", overwrite}});
    EXPECT_EQ(refused["errorCode"], "exists") << refused.dump().substr(0, 600);
  }
  EXPECT_EQ(std::to_string(fs::file_size(folder / "Writers.PcbDoc")), board_size);
  EXPECT_TRUE(folder_is_empty(work_folder()));
}

TEST_F(DemoE2e, TheBoardAnswersThePathItWasOpenedFrom) {
  start_agent();
  // The demo instance's own board: its identity is the document's path.
  const json current = verb("zeziru_routing_state");
  ASSERT_TRUE(current["file"].is_string()) << current.dump().substr(0, 600);
  const std::string own = current["file"];
  EXPECT_TRUE(own.ends_with("Demo.PcbDoc")) << own;
  EXPECT_TRUE(own.starts_with("C:\\")) << own;  // the drive path, as Zeziru knows it
  EXPECT_NE(verb("zeziru_routing_state", {{"expectPath", own}})["file"], nullptr);

  // A board opened by its drive path answers that path; "/" and "\" name it alike.
  const json writers = verb("zeziru_routing_state", {{"filePath", kWriters}});
  EXPECT_EQ(writers["file"], kWriters);
  std::string slashed = kWriters;
  std::ranges::replace(slashed, '\\', '/');
  const json expected = verb("zeziru_routing_state", {{"expectPath", slashed}});
  EXPECT_EQ(expected["file"], kWriters) << expected.dump().substr(0, 600);
  const json wrong = verb("zeziru_routing_state", {{"expectPath", own}});
  EXPECT_EQ(wrong["errorCode"], "wrong_board");
  // The error names both paths as they are, without doubled backslashes.
  EXPECT_EQ(wrong["error"], "the current board is " + std::string(kWriters) + ", not " + own);
}
