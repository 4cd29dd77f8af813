// The open sheet through the stand-in's resident agent: the dump read into
// the sheet model, one batch of edit ops with a refused line, and the sheet
// saved to its binary file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/sch/sch.hpp"
#include "files/schdoc/schdoc.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "support/live_agent.hpp"
#include "support/paths.hpp"

using nlohmann::json;

namespace {

// The demo sheet lies two levels above the fixtures folder. That folder has to be given without a
// trailing slash, because parent_path() on "a/b/" strips only the slash.
const std::string kDemoSheet =
    (std::filesystem::path(FERROLINK_FIXTURES).parent_path().parent_path() / "standin/fixtures/demo/demo-sheet.json").string();

std::filesystem::path sheet_path(const std::filesystem::path& folder) {
  return folder / "drive_c/Users/Public/Documents/Zeziru/ADDevelop/Main.SchDoc";
}

class SheetThroughTheAgent : public ::testing::Test {
 protected:
  void SetUp() override { start_live_agent(live); }
  void TearDown() override { stop_live_agent(); }

  // The extra braces make installs, instances and documents arrays of objects; with one pair
  // fewer, nlohmann::json would read a lone entry as an object.
  LiveStandin live{[](const std::filesystem::path& folder) {
    return json{{"installs", {{{"key", "ADDevelop"}}}},
                {"instances",
                 {{{"install", "ADDevelop"},
                   {"documents", {{{"name", "Other.PcbDoc"}},
                                  {{"name", "Main.SchDoc"}, {"path", sheet_path(folder).string()}, {"sheet", kDemoSheet}}}}}}}};
  }};
  std::string sheet() { return sheet_path(live.dir.path() / "machine").string(); }
};

}  // namespace

TEST_F(SheetThroughTheAgent, DumpOpsAndSave) {
  // The saved file was written at load.
  const json saved = schdoc::read_sheet_file({{"path", sheet()}});
  ASSERT_EQ(saved["success"], true) << saved;
  EXPECT_EQ(saved["count"], 3);

  const auto dump = schwire::read_sheet_dump({{"sheet", sheet()}});
  ASSERT_TRUE(dump.has_value()) << dump.error();
  EXPECT_EQ(dump->k, 10000000.0);
  EXPECT_EQ(dump->items.size(), 19u);
  EXPECT_EQ(dump->components.size(), 3u);
  EXPECT_EQ(dump->pins.size(), 8u);
  EXPECT_EQ(dump->items[0].key, "W:13000000,20000000,20000000,20000000");
  // A key is built from kind and position, so it is not unique: items of one kind at the same
  // point share it.
  EXPECT_EQ(dump->items[1].key, dump->items[2].key);  // two labels on one another
  EXPECT_EQ(dump->page["style"], 3);
  ASSERT_TRUE(dump->components[0].box.has_value());

  // Counted over the adding lines of the batch below: J is the first add, X the second and so
  // refused, N the third and accepted.
  ASSERT_EQ(live.machine().control({{"action", "sheet_misbehave"}, {"refuseAdd", 2}})["ok"], true);
  // Fields are split at "|" and each op is one line, so free text has to be flattened first:
  // "A|B\nC" arrives as "A B C".
  const std::vector<std::string> lines = {"J|1|2",
                                          "V|" + dump->items[0].key + "|13000000,20000000,21000000,20000000",
                                          "X|5|5",
                                          "D|N:1,1",
                                          "C|R1|100000|0",
                                          "N|" + sch::flatten_field("A|B\nC") + "|7|8|1|"};
  // A failing line does not end the batch. Each line gets a result at its own index.
  const auto results = schwire::run_sch_ops({{"timeout", 30}}, lines);
  ASSERT_TRUE(results.has_value()) << results.error();
  ASSERT_EQ(results->size(), 6u);
  EXPECT_EQ((*results)[0], json({{"result", "ok"}, {"key", "J:1,2"}}));
  EXPECT_EQ((*results)[1]["key"], "W:13000000,20000000,21000000,20000000");  // reshaped: a new key
  EXPECT_NE((*results)[2]["result"], "ok");
  EXPECT_EQ((*results)[3]["result"], "no item N:1,1");
  EXPECT_EQ((*results)[4], json({{"result", "ok"}}));
  // The refused X and the D whose key names nothing.
  EXPECT_EQ(schwire::failed_results(*results).size(), 2u);
  // J, V and N answer with a key; C succeeds without one.
  EXPECT_EQ(schwire::result_ids(*results).size(), 3u);

  const auto after = schwire::read_sheet_dump({{"sheet", sheet()}});
  ASSERT_TRUE(after.has_value());
  // 19 items plus the added J and N. V reshapes its wire in place, and X and D change nothing.
  EXPECT_EQ(after->items.size(), 21u);
  EXPECT_EQ(after->items.back().text, "A B C");
  EXPECT_EQ(after->components[0].x, 11100000);
  EXPECT_EQ(after->pins[0].x, 9100000);  // the part's pins move with it

  // Saving writes the sheet in memory to its binary file.
  EXPECT_TRUE(sch::save_if_asked(json::object(), sheet()));
  // The ops changed only the sheet in memory, so the move shows here only after the save.
  // Coordinates are 10000 to the mil: 11100000 reads back as 1110.0.
  const json file = schdoc::read_sheet_file({{"path", sheet()}, {"params", true}});
  ASSERT_EQ(file["success"], true) << file;
  EXPECT_EQ(file["components"][0]["designator"], "R1");
  EXPECT_EQ(file["components"][0]["xMil"], 1110.0);
  EXPECT_FALSE(sch::save_if_asked({{"save", false}}, sheet()));
}

TEST_F(SheetThroughTheAgent, MovedItemsGetNewKeysAndTheOldKeyIsGone) {
  const auto dump = schwire::read_sheet_dump({{"sheet", sheet()}});
  ASSERT_TRUE(dump.has_value()) << dump.error();
  const std::string label = dump->items[1].key;  // the two VOUT labels drawn on one another
  ASSERT_EQ(label, "N:16000000,20000000");
  // All three lines use the same key, and each op takes one item. G shifts one label by 1000 to
  // 16001000, L then finds the other still under the key and moves it to 21000000, and D finds
  // none.
  const std::vector<std::string> lines = {"G|" + label + "|1000|0", "L|" + label + "|VX|16000000|21000000|", "D|" + label};
  const auto results = schwire::run_sch_ops({{"timeout", 30}}, lines);
  ASSERT_TRUE(results.has_value()) << results.error();
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0], json({{"result", "ok"}, {"key", "N:16001000,20000000"}}));
  EXPECT_EQ((*results)[1], json({{"result", "ok"}, {"key", "N:16000000,21000000"}}));
  EXPECT_EQ((*results)[2]["result"], "no item " + label);  // both labels moved away: nothing is left to delete
}
