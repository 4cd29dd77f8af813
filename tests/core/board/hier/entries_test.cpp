// Sheet entry slots: the next free distance with the half-pitch rule, the
// slot of a point, the pitch of a tiny k, the kind and side words; and the
// sheet symbol's geometry and a new sheet's page number.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/hier/hier.hpp"
#include "board/hier/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/schwire/schwire.hpp"
#include "support/compound_writer.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

constexpr std::int64_t P = 1000000;  // the pitch at 10,000,000 units an inch

// The point (x, y) is the symbol's top left corner: the tests place the top edge at y, and the
// body runs down from there to y - h.
schwire::SheetItem symbol(std::int64_t w, std::int64_t h) {
  schwire::SheetItem s;
  s.kind = 'S';
  s.x = 10 * P;
  s.y = 50 * P;
  s.w = w;
  s.h = h;
  return s;
}

TEST(SheetEntries, NextFreeDistanceHalfPitchRule) {
  EXPECT_EQ(hier::entry_pitch(10000000.0), P);
  struct Case {
    std::vector<hier::EntrySlot> used;
    std::int64_t side_length;
    std::int64_t want;
  };
  // Slots closer than half a pitch to a candidate block it. With slots at P and 1.6 P, P is taken
  // and 2 P is only 0.4 P from 1.6 P, so 3 P is the answer; with 1.4 P the gap to 2 P is 0.6 P and
  // 2 P is free.
  const Case cases[] = {
      {{{0, P}, {0, 2 * P}}, 10 * P, 3 * P},
      {{{0, P}, {0, 16 * P / 10}}, 10 * P, 3 * P},  // 1.6 P lies within half a pitch of 2 P
      {{{0, P}, {0, 14 * P / 10}}, 10 * P, 2 * P},
      {{{0, P}, {0, 2 * P}}, 25 * P / 10, 3 * P},   // a full side: beyond the edge
      {{{1, P}}, 10 * P, P},                         // another side's slot does not count
  };
  for (const Case& c : cases) {
    // The side length goes in as the height because the search is on side 0, the left edge, which
    // runs down the symbol. The width stays at 5 P in each case.
    EXPECT_EQ(hier::next_free_entry_distance(symbol(5 * P, c.side_length), P, 0, c.used), c.want);
  }
}

TEST(SheetEntries, SlotFromPointPicksTheNearestEdge) {
  // The body spans x from 10 P to 20 P and y from 42 P to 50 P, which is what the points below are
  // measured against.
  const auto s = symbol(10 * P, 8 * P);
  // P is a tenth of an inch, so multiplying a coordinate counted in pitches by this gives the
  // millimetres the function takes.
  const double mm = 25.4 / 10;  // one pitch in millimetres
  // Just below the top edge, 3.4 pitches from the left edge.
  const auto top = hier::entry_slot_from_point(s, 10000000.0, P, 13.4 * mm, 49.8 * mm, std::nullopt);
  EXPECT_EQ(top.side, 2);
  EXPECT_EQ(top.distance, 3 * P);
  // The point is 0.1 pitch inside the left edge and 3.4 pitches below the top. On the left side
  // the distance is counted down from the top edge, on the top side from the left edge.
  const auto left = hier::entry_slot_from_point(s, 10000000.0, P, 10.1 * mm, 46.6 * mm, std::nullopt);
  EXPECT_EQ(left.side, 0);
  EXPECT_EQ(left.distance, 3 * P);  // 3.4 pitches down, rounded
  // A side given by the caller wins over the nearest edge: the same point gave side 0 above.
  const auto given = hier::entry_slot_from_point(s, 10000000.0, P, 10.1 * mm, 46.6 * mm, 1);
  EXPECT_EQ(given.side, 1);
}

TEST(SheetEntries, PitchOfATinyKIsOneUnit) {
  // A tenth of an inch is 0.1 unit at one unit an inch, which would round to zero; the pitch is
  // held at 1 instead.
  EXPECT_EQ(hier::entry_pitch(1.0), 1);
  schwire::SheetItem s = symbol(0, 0);
  s.x = 0;
  s.y = 10;
  s.w = 10;
  s.h = 10;
  // 127 mm is 5 inches, so 5 units here. The top edge is at y = 10, which puts the point on the
  // left edge 5 units down.
  const auto slot = hier::entry_slot_from_point(s, 1.0, hier::entry_pitch(1.0), 0.0, 127.0, std::nullopt);
  EXPECT_EQ(slot.side, 0);
  EXPECT_EQ(slot.distance, 5);
  EXPECT_EQ(hier::next_free_entry_distance(s, 1, 0, {}), 1);
}

TEST(SheetEntries, KindAndSideWords) {
  EXPECT_EQ(hier::io_kind_code("tri_state"), 3);
  // Code and name are not a strict round trip: "tri_state" is taken as an input word but comes
  // back as "bidirectional".
  EXPECT_EQ(hier::io_kind_name(hier::io_kind_code("tri_state")), "bidirectional");
  EXPECT_EQ(hier::io_kind_code("Input"), 0);  // exact words only
  // Codes outside the known range fall back to a word instead of failing: 7 reads as "passive",
  // and side 9 below as "left".
  EXPECT_EQ(hier::io_kind_name(7), "passive");
  EXPECT_EQ(hier::entry_side_code("bottom"), 3);
  EXPECT_EQ(hier::entry_side_name(9), "left");
}

TEST(SheetSymbols, GeometryAndSides) {
  const json inputs = json::array({{{"name", "A"}, {"io", "input"}}, {{"name", "B"}, {"io", "INPUT"}},
                                   {{"name", "C"}, {"io", "input"}}, {{"name", "D"}, {"io", "output"}}});
  const auto list = inputs.get<std::vector<json>>();
  // Both coordinates go to the multiple of 100 nearer zero. Rounding down would turn -150 into
  // -200, and rounding halves away from zero would give 2200 for 2150.
  const auto g = hier::symbol_geometry({{"x", 2150}, {"y", -150}}, list);
  EXPECT_EQ(g.x, 2100);
  EXPECT_EQ(g.y, -100);
  EXPECT_EQ(g.h, 400);
  std::vector<json> five(5, json{{"name", "I"}, {"io", "input"}});
  // Five inputs need 600, while the four mixed entries above and the empty list below both give
  // 400.
  EXPECT_EQ(hier::symbol_geometry(json::object(), five).h, 600);
  // Values of the wrong type count as absent: the fractional x and the text width both give way to
  // the defaults, just as the missing y does.
  const auto fallback = hier::symbol_geometry({{"x", 3500.5}, {"widthMil", "9"}}, {});
  EXPECT_EQ(fallback.x, 2000);
  EXPECT_EQ(fallback.y, 8000);
  EXPECT_EQ(fallback.w, 1400);
  EXPECT_EQ(fallback.h, 400);
  // A side that is given beats the one the io kind would suggest, and its case does not matter.
  EXPECT_EQ(hier::entry_side({{"side", "Right"}, {"io", "input"}}), "right");
  EXPECT_EQ(hier::entry_side(json::object()), "right");
}

TEST(NewSheets, PageNumberFromTheProjectSheets) {
  TempDir dir;
  const auto numbered = [&](const std::string& name, const std::string& page) {
    std::vector<std::string> records;
    // An empty page leaves the record out altogether, which makes a sheet without a number.
    if (!page.empty()) records.push_back("|RECORD=41|NAME=SheetNumber|TEXT=" + page);
    return dir.write(name, testcfb::sheet_file(records)).string();
  };
  const std::vector<std::string> pages = {numbered("a.SchDoc", "1"), numbered("b.SchDoc", " 5 "),
                                          numbered("c.SchDoc", "2"), numbered("d.SchDoc", "x")};
  // The result is one above the highest number, not the first gap: 1, 5 and 2 give 6. Spaces
  // around a number are ignored, and the text "x" counts for nothing.
  EXPECT_EQ(hier::next_page_number(pages), 6);
  const std::vector<std::string> none = {numbered("e.SchDoc", ""), (dir.path() / "missing.SchDoc").string()};
  // With no number to be found, in a sheet without one or a file that does not exist, the answer
  // is 2.
  EXPECT_EQ(hier::next_page_number(none), 2);
}

TEST(NewSheets, RefusalsBeforeAnythingIsMade) {
  TempDir dir;
  const auto existing = dir.write("Have.SchDoc", "x").string();
  FakePort io;
  // A missing path and a path with another extension get the same refusal.
  for (const json& args : {json::object(), json{{"sheet", "T.SchDot"}}}) {
    EXPECT_EQ(hier::sch_create(args, io)["error"], "sheet (the .SchDoc path to create) is required");
  }
  // The check for an existing file also holds in a dry run, and the content "x" shows that the
  // file need not be a real sheet.
  const json exists = hier::sch_create({{"sheet", existing}, {"dryRun", true}}, io);
  EXPECT_EQ(exists["errorCode"], "exists");
  EXPECT_EQ(exists["error"], existing + " exists: sch_create never overwrites");
  // The upper-case extension is accepted and dropped from the sheet name. Without a project the
  // page is 1 and the root is null.
  const std::string fresh = (dir.path() / "NEW.SCHDOC").string();
  EXPECT_EQ(hier::sch_create({{"sheet", fresh}, {"dryRun", true}}, io),
            (json{{"dryRun", true}, {"page", 1}, {"root", nullptr}, {"sheet", fresh}, {"sheetName", "NEW"},
                  {"success", true}}));
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace
