// Zeziru's command catalogue read from ".rcs" resource files: the record
// format, the merging of a command declared in several files, the filters and
// the hour-long cache.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "zeziru/misc/internal.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using Attributes = std::vector<std::pair<std::string, std::string>>;

namespace {

struct LineCase {
  const char* line;
  std::optional<Attributes> attributes;
};

TEST(RcsRecords, LinesAreReadAsTheResourceFormatSays) {
  const LineCase cases[] = {
      {"PL 0 Command='PCB:Zoom' Caption='Zoom &All' End", Attributes{{"Command", "PCB:Zoom"}, {"Caption", "Zoom &All"}}},
      // A doubled quote inside a value stands for one quote.
      {"  PL 0 Description='Don''t clear' End  ", Attributes{{"Description", "Don't clear"}}},
      // The first occurrence of a name counts; a name without =' is skipped.
      {"PL 0 A='1' Flag A='2' B='3' End", Attributes{{"A", "1"}, {"B", "3"}}},
      // A value without its closing quote ends the scan; the items before count.
      {"PL 0 A='1' B='open End", Attributes{{"A", "1"}}},
      // Consecutive white space gives empty pieces: the third piece starts after the second blank.
      {"PL  Command='X:Y' End", Attributes{{"Command", "X:Y"}}},
      {"PL Command='X:Y'End", std::nullopt},  // one blank: only two pieces
      {"// PL 0 Command='X:Y' End", std::nullopt},
      {"PM 0 Command='X:Y' End", std::nullopt},
      {"PL 0 Command='X:Y'", std::nullopt},  // no End
  };
  for (const auto& c : cases) {
    EXPECT_EQ(misc::rcs_record_attributes(c.line), c.attributes) << c.line;
  }
}

TEST(RcsRecords, OnlyRcsFilesAreListed) {
  const std::vector<std::string> listing = {"/s/a.RCS", "/s/b.txt", "/s/rcs", "/s/c.rcs"};
  std::size_t pos = 0;
  EXPECT_EQ(misc::rcs_files_next(listing, pos), "/s/a.RCS");
  EXPECT_EQ(misc::rcs_files_next(listing, pos), "/s/c.rcs");
  EXPECT_EQ(misc::rcs_files_next(listing, pos), std::nullopt);
}

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    misc::clear_command_catalogue();
    dir.write("System/B.rcs",
              "PL 0 Command='PCB:Zoom' Caption='Zoom &In' Params='Action=In' Shortcut1='PgUp' End\r\n"
              "PL 0 Command='Sch:Undo' Caption='&Undo' Shortcut1='Ctrl+Z' Shortcut2='Alt+Backspace' End\n");
    dir.write("System/A.rcs",
              "PL 0 Command='PCB:Zoom' Caption='Zoom &All' Params='Action=All' Shortcut1='Ctrl+PgDn' "
              "Description='Fit the board' End\n"
              "PL 0 Command='PCB:Zoom' Caption='Zoom All' End\n"
              "PL 0 Command='Standalone' Caption='Solo' End\n"
              "PL 0 Caption='No command' End\n"
              "PL 0 Command='' Caption='Empty command' End\n"
              "PL 0 Command='Sch:Zoom' Caption='Fit All' Description='Fit every object' End\n");
    dir.write("System/notes.txt", "PL 0 Command='Hidden:Cmd' End\n");
  }
  void TearDown() override { misc::clear_command_catalogue(); }

  json reply(const json& args) { return misc::command_catalogue_reply((dir.path() / "System").string(), args); }

  TempDir dir;
  clocks::TestClock clock;
};

TEST_F(Catalogue, CommandsOfAllFilesMergeWithoutRepeats) {
  const json r = reply(json::object());
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["total"], 4);
  EXPECT_EQ(r["count"], 4);
  EXPECT_EQ(r["servers"], json({{"PCB", 1}, {"Sch", 2}, {"Standalone", 1}}));
  EXPECT_EQ(r["query"], "");
  EXPECT_EQ(r["server"], nullptr);
  // A.rcs is read before B.rcs (sorted paths); "&" is removed; repeats are dropped.
  EXPECT_EQ(r["hits"][0], json({{"captions", {"Zoom All", "Zoom In"}},
                                {"command", "PCB:Zoom"},
                                {"descriptions", {"Fit the board"}},
                                {"params", {"Action=All", "Action=In"}},
                                {"server", "PCB"},
                                {"shortcuts", {"Ctrl+PgDn", "PgUp"}}}));
  EXPECT_EQ(r["hits"][1]["shortcuts"], json({"Ctrl+Z", "Alt+Backspace"}));
  EXPECT_EQ(r["hits"][3]["server"], "Standalone");
}

TEST_F(Catalogue, QueryServerAndLimitFilterTheHits) {
  struct Case {
    json args;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {{{"query", "ZOOM"}}, {"PCB:Zoom", "Sch:Zoom"}},
      {{{"query", "fit every"}}, {"Sch:Zoom"}},      // descriptions are searched
      {{{"query", "action=in"}}, {"PCB:Zoom"}},      // and parameter strings
      {{{"server", "Sch"}}, {"Sch:Undo", "Sch:Zoom"}},
      {{{"server", "sch"}}, {}},                     // the server filter keeps letter case
      {{{"query", "zoom"}, {"limit", 0}}, {"PCB:Zoom"}},  // the limit is checked after a hit
      {{{"limit", 1}}, {"PCB:Zoom"}},
      {{{"limit", "1"}}, {"PCB:Zoom", "Sch:Undo", "Sch:Zoom", "Standalone"}},  // a text counts as 50
  };
  for (const auto& c : cases) {
    const json r = reply(c.args);
    std::vector<std::string> got;
    for (const auto& hit : r["hits"]) got.push_back(hit["command"]);
    EXPECT_EQ(got, c.commands) << c.args;
    EXPECT_EQ(r["count"], c.commands.size());
    EXPECT_EQ(r["total"], 4);
  }
  EXPECT_EQ(reply({{"query", "ZOOM"}})["query"], "zoom");
  EXPECT_EQ(reply({{"server", "Sch"}})["server"], "Sch");
}

TEST_F(Catalogue, IsKeptForAnHour) {
  EXPECT_EQ(reply(json::object())["total"], 4);
  dir.write("System/C.rcs", "PL 0 Command='New:One' End\n");
  clock.advance(std::chrono::seconds(3599));
  EXPECT_EQ(reply(json::object())["total"], 4) << "the changed files are not read again";
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(reply(json::object())["total"], 5);
  // Another folder is never answered from the cache.
  EXPECT_EQ(misc::command_catalogue_reply((dir.path() / "missing").string(), json::object())["total"], 0);
}

}  // namespace
