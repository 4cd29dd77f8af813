// The one path layer (drive paths on the drive root) and the one way to write
// a file a caller names (what a write may replace).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string code_of(const std::expected<fs::path, json>& result) {
  return result ? "" : support::text_member(result.error(), "errorCode");
}

}  // namespace

TEST(HostPath, DrivePathsLieUnderTheDriveRoot) {
  ScopedEnv root("FERROLINK_DRIVE_ROOT", "/played");
  const struct {
    std::string text;
    std::string path;  // empty: refused
  } cases[] = {
      {"C:\\Users\\Public\\a.PrjPcb", "/played/drive_c/Users/Public/a.PrjPcb"},
      {"c:/designs/Buck.PrjPcb", "/played/drive_c/designs/Buck.PrjPcb"},
      {"D:\\x\\..\\y.txt", "/played/drive_d/y.txt"},
      // Windows never goes above a drive's root.
      {"C:\\..\\..\\etc\\passwd", "/played/drive_c/etc/passwd"},
      {"C:\\", "/played/drive_c/"},
      {"/tmp/board.PcbDoc", "/tmp/board.PcbDoc"},
      {"relative.txt", ""},
      {"C:drive-relative.txt", ""},
      {"\\\\server\\share\\a.txt", ""},
  };
  for (const auto& c : cases) {
    const auto mapped = support::host_path(c.text, true);
    EXPECT_EQ(mapped ? mapped->string() : "", c.path) << c.text;
    if (!mapped) {
      EXPECT_EQ(support::text_member(mapped.error(), "errorCode"), "bad_args") << c.text;
    }
  }
  // A relative path where the caller allows one stays relative.
  EXPECT_EQ(support::host_path("a/b.txt", false).value_or(fs::path()), fs::path("a/b.txt"));
}

TEST(HostPath, DrivePathWithoutDriveRootNamesTheSetting) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/root"}) {
    ScopedEnv root("FERROLINK_DRIVE_ROOT", value);
    const auto mapped = support::host_path("C:\\work\\Buck.PrjPcb", true);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(support::text_member(mapped.error(), "errorCode"), "no_drive_root");
    const std::string error = support::text_member(mapped.error(), "error");
    EXPECT_TRUE(error.starts_with("C:\\work\\Buck.PrjPcb: ")) << error;
    EXPECT_NE(error.find("FERROLINK_DRIVE_ROOT"), std::string::npos) << error;
    // Never taken as a relative path of the working directory.
    EXPECT_EQ(support::local_path("C:\\work\\Buck.PrjPcb"), fs::path());
  }
}

TEST(HostPath, SamePathTextTakesBothSeparatorsAndAnyCase) {
  EXPECT_TRUE(support::same_path_text("C:\\Designs\\Demo.PcbDoc", "c:/designs/demo.pcbdoc"));
  EXPECT_TRUE(support::same_path_text("/a/b", "\\a\\b"));
  EXPECT_FALSE(support::same_path_text("C:\\Designs\\Demo.PcbDoc", "C:\\Designs\\Demo.PcbDoc2"));
  EXPECT_FALSE(support::same_path_text("C:\\a", "D:\\a"));
}

TEST(OutputFile, RefusesWhatItMayNotReplace) {
  TempDir dir;
  const fs::path existing = dir.write("old.step", "ISO-10303-21;");
  const fs::path board = dir.write("Demo.PcbDoc", "board bytes");
  const std::string fifo = (dir.path() / "pipe.step").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device_link = dir.path() / "null.step";
  fs::create_symlink("/dev/null", device_link);
  const fs::path file_link = dir.path() / "link.step";
  fs::create_symlink(existing, file_link);
  fs::create_directory(dir.path() / "folder.step");
  const struct {
    std::string path;
    bool overwrite;
    std::string code;  // empty: written
  } cases[] = {
      {existing.string(), false, "exists"},
      {existing.string(), true, ""},
      {board.string(), false, "exists"},
      // The open design's own file is never taken for the verb's output.
      {board.string(), true, "exists"},
      {fifo, false, "not_a_file"},
      {fifo, true, "not_a_file"},
      {"/dev/null", true, "not_a_file"},
      {device_link.string(), true, "not_a_file"},
      {file_link.string(), true, "not_a_file"},
      {(dir.path() / "folder.step").string(), true, "not_a_file"},
      {"body.step", true, "bad_args"},
      {"out/body.step", false, "bad_args"},
      {(dir.path() / "new.step").string(), false, ""},
      {(dir.path() / "missing" / "new.step").string(), false, "write_failed"},
  };
  for (const auto& c : cases) {
    const support::OutputRule rule{.overwrite = c.overwrite, .formats = {".step", ".stp"}};
    // Answers at once: the FIFO is never opened.
    const auto written = support::write_output_file(c.path, "STEP", rule);
    EXPECT_EQ(code_of(written), c.code) << c.path << " overwrite " << c.overwrite;
    if (!written && c.code != "bad_args") {
      EXPECT_TRUE(support::text_member(written.error(), "error").starts_with(c.path + ": ")) << c.path;
    }
  }
  EXPECT_EQ(TempDir::read(existing), "STEP");
  EXPECT_EQ(TempDir::read(board), "board bytes");
  EXPECT_EQ(TempDir::read(dir.path() / "new.step"), "STEP");
  struct stat st{};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(device_link));
  EXPECT_TRUE(fs::is_symlink(file_link));
  // Nothing but the files asked for: no temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 7u);
}

TEST(OutputFile, DrivePathIsWrittenOnTheDriveRootAndItsFoldersMade) {
  TempDir dir;
  ScopedEnv root("FERROLINK_DRIVE_ROOT", dir.path().c_str());
  const support::OutputRule rule{.formats = {".step"}, .make_folders = true};
  const auto written = support::write_output_file("C:/lib/SOIC8.step", "STEP", rule);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir.path() / "drive_c" / "lib" / "SOIC8.step");
  EXPECT_EQ(TempDir::read(*written), "STEP");
  // The second write of the same name needs overwrite.
  EXPECT_EQ(code_of(support::write_output_file("C:\\lib\\SOIC8.step", "STEP2", rule)), "exists");
  EXPECT_EQ(support::output_rule(json{{"overwrite", true}}, {".step"}).overwrite, true);
  EXPECT_EQ(support::output_rule(json{{"overwrite", "true"}}, {".step"}).overwrite, false);
}

TEST(OutputFile, CopyOfAMadeFileFollowsTheSameRule) {
  TempDir dir;
  const fs::path made = dir.write("made/out.pdf", "%PDF-1.7");
  const fs::path target = dir.write("Demo.SchDoc", "sheet");
  EXPECT_EQ(code_of(support::copy_to_output(made, target.string(), {.overwrite = true, .formats = {".pdf"}})), "exists");
  EXPECT_EQ(TempDir::read(target), "sheet");
  const auto copied = support::copy_to_output(made, (dir.path() / "out.pdf").string(), {.formats = {".pdf"}});
  ASSERT_TRUE(copied);
  EXPECT_EQ(TempDir::read(*copied), "%PDF-1.7");
}
