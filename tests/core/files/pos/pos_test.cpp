// The designator order, the placement texts and zeziru_export_pos with the
// agent's placement played by a scripted seam, the files in a temporary folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "files/bom/designators.hpp"
#include "files/pos/pos.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// The sort has to be stable, since the cases below also check that designators with equal keys
// keep their input order.
std::vector<std::string> sorted(std::vector<std::string> list) {
  std::ranges::stable_sort(list, [](const std::string& a, const std::string& b) { return pos::designator_less(a, b); });
  return list;
}

// Builds one component in the agent's array form, where the position of a value gives its meaning.
// Lengths and angles are scaled to the agent's units: 25.4 mm becomes 10,000,000 and 45.5 degrees
// becomes 45500.
json row(std::string ref, double x_mm, double y_mm, double degrees, bool bottom = false, std::string comment = "c",
         bool through_hole = false) {
  return json::array({std::move(ref), "0603", x_mm * 393700.78740157484, y_mm * 393700.78740157484, degrees * 1000, bottom,
                      std::move(comment), through_hole});
}

// Runs export_pos with its outside calls replaced by lambdas: the agent's answer is whatever
// agent_reply holds, and each board asked to be opened is recorded. Call set_rows or set
// agent_reply before a run that gets as far as reading the board.
class ExportPos : public ::testing::Test {
 protected:
  json run(json args) {
    // Only fills in a path the test left out, and reads board at call time, so a test may point it
    // elsewhere between runs.
    if (!args.contains("filePath")) args["filePath"] = board;
    const bom::MaterialsIo io{[] { return std::optional<json>(); },
                              [this](const std::string& path, std::uint64_t) -> std::optional<json> {
                                opened.push_back(path);
                                return std::nullopt;
                              },
                              [this](std::string_view, std::vector<std::pair<std::string, std::string>>,
                                     std::chrono::nanoseconds) -> json { return agent_reply; },
                              [](const json&) { return json{{"success", true}}; }};
    return pos::export_pos(args, io);
  }
  std::string file(const std::string& name) { return TempDir::read(dir.path() / "b" / "Pick Place" / name); }

  // Has to stay above board, whose initializer uses it: members are initialized in the order they
  // are declared.
  TempDir dir;
  std::string board = (dir.path() / "b" / "Board.PcbDoc").string();
  json rows = json::array();
  json agent_reply;
  std::vector<std::string> opened;
  // Wraps the rows in the envelope of a successful agent reply; failure tests assign agent_reply
  // directly instead.
  void set_rows(json r) {
    rows = std::move(r);
    agent_reply = {{"success", true}, {"data", {{"ok", true}, {"comps", rows}}}};
  }
};

}  // namespace

TEST(DesignatorOrder, ReadsLikeAPerson) {
  // Twenty nines exceed the largest 64-bit number, 18446744073709551615, which also has twenty
  // digits.
  const std::string nines = "R" + std::string(20, '9');
  const struct {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"R10", "C2", "R1", "C10", "R2", "C1"}, {"C1", "C2", "C10", "R1", "R2", "R10"}},
      {{"J1", "J"}, {"J", "J1"}},
      {{"TP1", "T1"}, {"T1", "TP1"}},
      {{"U1b", "U1a", "U1B", "U1A"}, {"U1A", "U1B", "U1a", "U1b"}},
      {{"R1", nines, "R0"}, {nines, "R0", "R1"}},  // too large for 64 bits: number 0, kept before R0 by input order
      {{"Ω5", "A1", "5"}, {"5", "A1", "Ω5"}},
      {{"A1", ""}, {"", "A1"}},
      {{"R1", "R01", "r1"}, {"R1", "R01", "r1"}},  // equal keys keep their order
      {{"R10", "r2", "C1", "R2"}, {"C1", "r2", "R2", "R10"}},
  };
  // The prefix compares without regard to case, so r2 and R2 tie and stay in input order, while
  // the text after the number is case sensitive: U1B comes before U1a. Numbers compare by value,
  // which puts C2 before C10 and makes R1 and R01 equal.
  for (const auto& c : cases) EXPECT_EQ(sorted(c.in), c.out);
  // Omega takes two bytes in UTF-8, and both must end up in the prefix rather than stop the key
  // early.
  const auto omega = bom::designator_sort_key("Ω5");
  EXPECT_EQ(omega.prefix, "Ω");
  EXPECT_EQ(omega.number, 5u);
  EXPECT_EQ(bom::designator_sort_key(nines).number, 0u);
}

// The placement lists' sort (keys built once, their texts ranked) puts
// random designators, many of them equal in key, in the order a stable sort
// by designator_less gives.
TEST(DesignatorOrder, ListSortMatchesTheDesignatorOrder) {
  std::mt19937 rng(11);
  const char* prefixes[] = {"R", "r", "TP", "T", "U", "Ω", "", "C"};
  const char* numbers[] = {"", "1", "01", "2", "10", "99999999999999999999999"};
  const char* rests[] = {"", "A", "a", "B", "_1"};
  std::vector<pos::PlacementRecord> records;
  // There are only 8 x 6 x 5 = 240 possible texts for 2000 records, so repeats are certain and
  // stability is really put to the test.
  for (int i = 0; i < 2000; ++i) {
    pos::PlacementRecord r;
    r.designator = std::string(prefixes[rng() % 8]) + numbers[rng() % 6] + rests[rng() % 5];
    r.x_mm = i;  // tells equal designators apart
    records.push_back(r);
  }
  std::vector<const pos::PlacementRecord*> in;
  // The pointers are taken only once records is full, because a later push_back could move the
  // elements and leave them dangling.
  for (const auto& r : records) in.push_back(&r);
  std::vector<const pos::PlacementRecord*> expected = in;
  std::ranges::stable_sort(expected, [](const auto* a, const auto* b) { return pos::record_designator_less(*a, *b); });
  // Compares pointers, not texts, so two records with the same designator in swapped order would
  // fail.
  EXPECT_EQ(pos::sorted_by_designator(in), expected);
}

TEST(PosTexts, RotationsQuotingAndLayout) {
  const struct {
    double in;
    const char* out;
  } rotations[] = {{-90, "270"}, {359.9996, "0"}, {720, "0"}, {45.5, "45.5"}, {-360, "0"}, {0.125, "0.125"}, {-0.0, "0"}};
  // Angles are brought into 0 up to 360 and written with at most three decimals. Rounding can
  // reach the top of the range: 359.9996 becomes 360.000, which has to come out as 0. Negative
  // zero must not show its sign.
  for (const auto& r : rotations) EXPECT_EQ(pos::normalize_rotation(r.in), r.out) << r.in;
  EXPECT_EQ(pos::csv_quote("a,b"), "\"a,b\"");
  EXPECT_EQ(pos::csv_quote("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(pos::csv_quote("a\nb"), "\"a\nb\"");
  // A comma, a quote or an LF calls for quoting, but a lone CR does not.
  EXPECT_EQ(pos::csv_quote("a\rb"), "a\rb");

  // The comment holds a comma, so it needs quotes in CSV but none in the aligned text. The second
  // record has an empty comment and a name outside ASCII, to test the column widths.
  const std::vector<pos::PlacementRecord> records = {
      {"R1", "0603", "10k, 1%", 25.4, -1.5, 90, false, false},
      {"Ω1", "SOT", "", 0, 0, 0, true, false},
  };
  const std::vector<const pos::PlacementRecord*> lines = {&records[0], &records[1]};
  // The two flags ask for inches and for the fab's list. Only the placement list follows the unit:
  // -1.5 mm becomes -0.0591 in, while the cpl text stays in mm.
  const auto inches = pos::placement_texts(lines, pos::Layout::csv, true, true);
  EXPECT_EQ(inches.placement,
            "Designator,Comment,Layer,Footprint,Center-X(in),Center-Y(in),Rotation\r\n"
            "R1,\"10k, 1%\",TopLayer,0603,1.0000,-0.0591,90\r\n"
            "Ω1,,BottomLayer,SOT,0.0000,0.0000,0\r\n");
  EXPECT_EQ(inches.cpl,
            "Designator,Mid X,Mid Y,Layer,Rotation\r\n"
            "R1,25.4000mm,-1.5000mm,Top,90\r\n"
            "Ω1,0.0000mm,0.0000mm,Bottom,0\r\n");
  const auto text = pos::placement_texts(lines, pos::Layout::ascii, false, false);
  EXPECT_EQ(text.cpl, "");
  // Columns are as wide as their longest entry plus two spaces, counted in characters and not
  // bytes; otherwise the omega line would sit one place off. The last column is not padded.
  EXPECT_EQ(text.placement,
            "Pick and place, units mm, from the board origin\r\n\r\n"
            "Designator  Comment  Layer        Footprint  Center-X(mm)  Center-Y(mm)  Rotation\r\n"
            "R1          10k, 1%  TopLayer     0603       25.4000       -1.5000       90\r\n"
            "Ω1                   BottomLayer  SOT        0.0000        0.0000        0\r\n");
  // With no records the headings alone set the widths, so Layer shrinks from 11 characters to 5.
  const auto empty = pos::placement_texts({}, pos::Layout::ascii, false, false);
  EXPECT_EQ(empty.placement,
            "Pick and place, units mm, from the board origin\r\n\r\n"
            "Designator  Comment  Layer  Footprint  Center-X(mm)  Center-Y(mm)  Rotation\r\n");
}

TEST_F(ExportPos, WritesTheListsOfTheChosenParts) {
  // Of the seven entries, the one without a designator and the one that is not an array are
  // dropped silently, which leaves five parts. The angles cover wrapping from below, from above
  // and by rounding.
  set_rows(json::array({row("R10", 1, 2, -90), row("r2", 25.4, 0, 359.9996, true), row("C1", 0, 0, 720),
                        row("R2", 3, 3, 45.5, false, "a\rb"), row("", 9, 9, 0), json("not a row"), row("J1", 5, 5, -360, false, "j", true)}));
  // The fab and the format are accepted in any case, and the file names use the lower case form.
  const json reply = run({{"fab", "JLCPCB"}, {"format", "CSV"}});
  ASSERT_EQ(reply["success"], true) << reply;
  const std::string folder = (dir.path() / "b" / "Pick Place").string();
  EXPECT_EQ(reply["files"], (json{folder + "/Board-pos.csv", folder + "/Board-cpl-jlcpcb.csv"}));
  EXPECT_EQ(reply["parts"], (json{{"front", 4}, {"back", 1}, {"total", 5}}));
  EXPECT_EQ(reply["excluded"], (json{{"dnp", json::array()}, {"throughHole", json::array()}}));
  EXPECT_EQ(reply["variant"], nullptr);
  EXPECT_EQ(reply["format"], "csv");
  EXPECT_EQ(file("Board-pos.csv"),
            "Designator,Comment,Layer,Footprint,Center-X(mm),Center-Y(mm),Rotation\r\n"
            "C1,c,TopLayer,0603,0.0000,0.0000,0\r\n"
            "J1,j,TopLayer,0603,5.0000,5.0000,0\r\n"
            "r2,c,BottomLayer,0603,25.4000,0.0000,0\r\n"
            "R2,a\rb,TopLayer,0603,3.0000,3.0000,45.5\r\n"
            "R10,c,TopLayer,0603,1.0000,2.0000,270\r\n");
  // Writing two lists still takes a single opening of the board.
  EXPECT_EQ(opened, std::vector<std::string>{board});

  // Front drops r2, which is on the back, and smdOnly drops J1, so C1, R2 and R10 remain. The side
  // is added to both file names, so these lists do not overwrite the full ones.
  const json front = run({{"side", "Front"}, {"fab", "jlcpcb"}, {"smdOnly", true}, {"units", "in"}});
  EXPECT_EQ(front["files"], (json{folder + "/Board-pos-front.csv", folder + "/Board-cpl-jlcpcb-front.csv"}));
  EXPECT_EQ(front["parts"], (json{{"front", 3}, {"back", 0}, {"total", 3}}));
  EXPECT_EQ(front["excluded"]["throughHole"], json{"J1"});
  // The fab's list keeps mm although inches were asked for; in the placement list the same 3 mm
  // reads 0.1181.
  EXPECT_NE(file("Board-cpl-jlcpcb-front.csv").find("R2,3.0000mm,3.0000mm,Top,45.5\r\n"), std::string::npos);
  EXPECT_NE(file("Board-pos-front.csv").find("R2,a\rb,TopLayer,0603,0.1181,0.1181,45.5\r\n"), std::string::npos);
  const json back = run({{"side", "back"}, {"format", "ascii"}});
  // The braces build an array with one string, matching the single file written when no fab is
  // named.
  EXPECT_EQ(back["files"], json{folder + "/Board-pos-back.txt"});
}

TEST_F(ExportPos, VariantsFromTheProjectBesideTheBoard) {
  set_rows(json::array({row("R5", 1, 1, 0, true), row("C1", 2, 2, 0), row("J1", 3, 3, 0, false, "j", true)}));
  // A decoy beside the board: it lists another document, so its variant must not be picked up.
  dir.write("b/Other.PrjPcb", "[Document1]\r\nDocumentPath=Else.PcbDoc\r\n[ProjectVariant1]\r\nDescription=WRONG\r\n");
  // The project is found by the board's file name alone, with the folder and the case ignored, so
  // Sub\BOARD.PcbDoc matches. Kind=1 leaves a part out, while Kind=2 only swaps in an alternate,
  // so C1 stays on the list.
  dir.write("b/Board.PRJPCB",
            "[Document1]\r\nDocumentPath=Sub\\BOARD.PcbDoc\r\n[ProjectVariant1]\r\nDescription=LITE\r\n"
            "Variation1=Designator=r5|UniqueId=\\X|Kind=1|AlternatePart=\r\n"
            "Variation2=Designator=J1|UniqueId=\\Y|Kind=1|AlternatePart=\r\n"
            "Variation3=Designator=C1|UniqueId=\\Z|Kind=2|AlternatePart=C2\r\n");
  const json lite = run({{"variant", "lite"}, {"side", "front"}, {"smdOnly", true}});
  ASSERT_EQ(lite["success"], true) << lite;
  EXPECT_EQ(lite["variant"], "LITE");
  // The variant is applied before the other filters: R5 is listed although it is on the back, and
  // J1 counts as not fitted rather than as through-hole. Only C1 is left.
  EXPECT_EQ(lite["excluded"], (json{{"dnp", {"J1", "R5"}}, {"throughHole", json::array()}}));
  EXPECT_EQ(lite["parts"]["total"], 1);
  // Keeping the unfitted parts does not drop the variant, which is still reported by the name the
  // project gives it.
  const json kept = run({{"variant", "lite"}, {"excludeDnp", false}});
  EXPECT_EQ(kept["variant"], "LITE");
  EXPECT_EQ(kept["parts"]["total"], 3);
  // The word none in any case and a blank text both mean no variant. A JSON null does not: the
  // next check shows it being looked up as a name and refused.
  for (const json& none : {json("NONE"), json("  ")}) EXPECT_EQ(run({{"variant", none}})["variant"], nullptr);

  EXPECT_EQ(run({{"variant", nullptr}}), (json{{"success", false}, {"errorCode", "variant_not_found"},
                                               {"error", "no variant named null"}, {"variants", {"LITE"}}}));
  // A project passed explicitly but absent from disk counts as one without variants, so the error
  // differs from the no_project given below when none is found beside the board.
  EXPECT_EQ(run({{"variant", "x"}, {"projectPath", (dir.path() / "none.PrjPcb").string()}}),
            (json{{"success", false}, {"errorCode", "variant_not_found"}, {"error", "no variant named x"}, {"variants", json::array()}}));
  board = (dir.path() / "elsewhere" / "Board.PcbDoc").string();
  EXPECT_EQ(run({{"variant", "lite"}}),
            (json{{"success", false}, {"errorCode", "no_project"},
                  {"error", "a variant needs the board's project: none beside the board lists it (pass projectPath)"}}));
}

TEST_F(ExportPos, Refusals) {
  set_rows(json::array());
  const struct {
    json args;
    json reply;
  } cases[] = {
      {{{"filePath", "x.SchDoc"}}, {{"success", false}, {"errorCode", "bad_args"}, {"error", "filePath (the .PcbDoc) is required"}}},
      {{{"format", "Gerber"}},
       {{"success", false}, {"errorCode", "unsupported"},
        {"error", "Zeziru's Pick Place output writes CSV and text, not a Gerber placement file"},
        {"_hint", "Ask for format csv (default) or ascii."}}},
      {{{"format", "XML"}}, {{"success", false}, {"errorCode", "bad_args"}, {"error", "format 'xml' is not csv, ascii or gerber"}}},
      {{{"side", "top"}}, {{"success", false}, {"errorCode", "bad_args"}, {"error", "side is both, front or back"}}},
      {{{"units", "mil"}}, {{"success", false}, {"errorCode", "bad_args"}, {"error", "units is mm or in"}}},
      {{{"fab", "PCBWay"}}, {{"success", false}, {"errorCode", "bad_args"}, {"error", "fab 'pcbway' is not one this bridge writes (jlcpcb)"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.args), c.reply) << c.args;
  // Bad arguments are refused before the board is touched, so none of the cases above may have
  // asked for it to be opened.
  EXPECT_TRUE(opened.empty());

  // The extension is matched in any case. A board without parts is still a success and writes a
  // list that holds only the headings.
  EXPECT_EQ(run({{"filePath", (dir.path() / "B.PCBDOC").string()}})["success"], true);
  const std::string upper = TempDir::read(dir.path() / "Pick Place" / "B-pos.csv");
  EXPECT_EQ(upper, "Designator,Comment,Layer,Footprint,Center-X(mm),Center-Y(mm),Rotation\r\n");

  // A failed read passes on the agent's whole reply, so the caller can see the cause beneath
  // board_read_failed.
  agent_reply = {{"success", false}, {"errorCode", "agent_timeout"}};
  EXPECT_EQ(run(json::object()), (json{{"success", false}, {"errorCode", "board_read_failed"}, {"board", board}, {"reply", agent_reply}}));

  set_rows(json::array());
  // A plain file takes the folder's name, so the folder cannot be created. The name is still free
  // here: the successful run above wrote beside B.PCBDOC, one level higher, and the failed one
  // never got to writing.
  dir.write("b/Pick Place", "a file where the folder goes");
  const json blocked = run(json::object());
  EXPECT_EQ(blocked["errorCode"], "write_failed");
  // Only the path at the front is compared, as the rest of the message may come from the system
  // and vary.
  EXPECT_TRUE(blocked["error"].get<std::string>().starts_with((dir.path() / "b" / "Pick Place").string() + ": ")) << blocked;
}
