// The Zeziru log tail: capturing Zeziru's log files into the journal and
// paging through the journal by byte offset.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/fake_desktop.hpp"
#include "zeziru/zeziru/logtail.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

TEST(LogTail, Levels) {
  const std::pair<const char*, const char*> cases[] = {
      {"Warning", "warning"},          {"08:00 WARN low memory", "warning"},
      {"ACCESS Violation at 0041", "error"}, {"Fatal: out of handles", "error"},
      {"EExternalException", "error"}, {"Project opened", "info"},
      {"", "info"},
  };
  for (const auto& [text, level] : cases) EXPECT_STREQ(zeziru::classify_log_line(text), level) << text;
}

TEST(LogTail, NewMessagesOfThePanel) {
  using V = std::vector<std::string>;
  EXPECT_EQ(zeziru::first_new_message({}, {"a", "b"}), 0u);
  EXPECT_EQ(zeziru::first_new_message({"a", "b"}, {"a", "b", "c"}), 2u) << "one added";
  EXPECT_EQ(zeziru::first_new_message({"a", "b"}, {"a", "b"}), 2u) << "nothing new";
  EXPECT_EQ(zeziru::first_new_message({"a", "b", "c"}, {"d", "e"}), 0u) << "cleared, two new";
  EXPECT_EQ(zeziru::first_new_message(V{"a", "b"}, V{"x", "b", "c"}), 0u) << "changed";
}

class LogTailFiles : public ::testing::Test {
 protected:
  fs::path log_folder() const { return dir.path() / "local" / "Zeziru" / "Zeziru Designer Develop 25.3.1"; }
  json verb(const json& args) { return verbs::dispatch_verb("zeziru_log_tail", args); }

  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").c_str()};
  ScopedEnv profile{"USERPROFILE", (dir.path() / "profile").c_str()};
  FakeDesktop desktop;  // no Zeziru runs
};

TEST_F(LogTailFiles, CapturesNewLinesOnceAndPagesThroughThem) {
  dir.write("local/Zeziru/Zeziru Designer Develop 25.3.1/X2.log",
            "--- session ---\r\n08:00 Loading\r\n\r\n  08:01 Warning: slow  \n08:02 Access violation\n");
  dir.write("local/Zeziru/Zeziru Designer Develop 25.3.1/Notes.txt", "08:00 Error in a text file\n");
  dir.write("local/Zeziru/Updater/Updater.log", "08:00 Error: not Zeziru Designer's\n");

  json reply = verb(json::object());
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["sources"], json({{"captured", 3}, {"logFiles", 1}, {"messagesPanel", "not running"}}));
  ASSERT_EQ(reply["entries"].size(), 3u) << reply;
  EXPECT_EQ(reply["entries"][1]["text"], "08:01 Warning: slow");
  EXPECT_EQ(reply["entries"][1]["level"], "warning");
  EXPECT_EQ(reply["entries"][1]["source"], "X2.log");
  EXPECT_TRUE(reply["entries"][1]["at"].is_number_float());
  EXPECT_EQ(reply["entries"][2]["level"], "error");
  EXPECT_EQ(reply["truncated"], false);
  const auto next = reply["next"].get<std::uint64_t>();
  EXPECT_EQ(next, fs::file_size(zeziru::log_tail_journal_path()));

  // Nothing new: nothing captured, nothing to page.
  reply = verb({{"sinceOffset", next}});
  EXPECT_EQ(reply["sources"]["captured"], 0);
  EXPECT_EQ(reply["entries"], json::array());
  EXPECT_EQ(reply["next"], next);

  // Without the info lines, which are still read past.
  reply = verb({{"errorsOnly", true}});
  ASSERT_EQ(reply["entries"].size(), 2u);
  EXPECT_EQ(reply["entries"][0]["level"], "warning");
  EXPECT_EQ(reply["entries"][1]["text"], "08:02 Access violation");
  EXPECT_EQ(reply["next"], next);

  // A file replaced by a shorter one is read again from its start.
  dir.write("local/Zeziru/Zeziru Designer Develop 25.3.1/X2.log", "09:00 Fresh\n");
  reply = verb({{"sinceOffset", next}});
  ASSERT_EQ(reply["entries"].size(), 1u) << reply;
  EXPECT_EQ(reply["entries"][0]["text"], "09:00 Fresh");

  // A line cut off at the end comes now, its rest as a line of its own later.
  std::ofstream(log_folder() / "X2.log", std::ios::app) << "09:01 Half";
  const auto before = verb(json::object())["next"].get<std::uint64_t>();
  std::ofstream(log_folder() / "X2.log", std::ios::app) << " done\n";
  reply = verb({{"sinceOffset", before}});
  ASSERT_EQ(reply["entries"].size(), 1u);
  EXPECT_EQ(reply["entries"][0]["text"], "done");
}

TEST_F(LogTailFiles, JournalPaging) {
  const std::string first = "{\"level\":\"info\",\"text\":\"\xc3\xa9t\xc3\xa9\"}";
  const std::string lines = first + "\n" + "not json\n" + R"({"level":"error","text":"b"})" + "\n" +
                            R"({"text":"no level"})" + "\n" + R"({"level":"warning","text":"half)";
  std::ofstream(zeziru::log_tail_journal_path(), std::ios::binary) << lines;
  const std::uint64_t whole = lines.rfind('\n') + 1;
  struct Case {
    std::uint64_t offset, budget;
    bool errors_only;
    std::size_t entries;
    std::uint64_t next;
    bool truncated;
  };
  const Case cases[] = {
      {0, 200000, false, 3, whole, false},          // the half-written last line is left
      {0, 200000, true, 2, whole, false},           // "info" dropped, no level kept
      {0, 5, false, 0, 0, true},                    // the first line is over the budget
      {0, first.size() + 1, false, 1, first.size() + 1, true},  // stops before the next line
      {1000, 200000, false, 0, lines.size(), false},  // beyond the end
      {2, 200000, false, 2, whole, false},          // inside a line: its rest does not parse
  };
  for (const auto& c : cases) {
    const auto page = zeziru::read_journal_since(c.offset, c.budget, c.errors_only);
    EXPECT_EQ(page.entries.size(), c.entries) << c.offset << " " << c.budget << " " << page.entries;
    EXPECT_EQ(page.next, c.next) << c.offset << " " << c.budget;
    EXPECT_EQ(page.truncated, c.truncated) << c.offset << " " << c.budget << " " << page.entries;
  }
  // An offset inside a two-byte character moves on to the next character.
  const std::uint64_t inside = first.find("\xc3\xa9") + 1;
  const auto moved = zeziru::read_journal_since(inside, 200000, false);
  EXPECT_EQ(moved.entries.size(), 2u);
  EXPECT_EQ(moved.next, whole);
}

}  // namespace
