// The verbs that read placed parts' symbols from library files on disk: field
// positions reset from the library (with a recorder in place of the agent)
// and symbols refreshed from their libraries (with a recorder in place of the
// part swap), on sheet models built in code and library files written here.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/schsheet/library.hpp"
#include "schematic/schwire/library.hpp"
#include "support/schlib_fixture.hpp"
#include "support/sheet_fixtures.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using schlib_fixture::Field;
using schlib_fixture::Symbol;
using schwire::Point;
using namespace sheet_fixtures;

namespace {

// The origin given to each part built by part(); the expected field positions below are this point
// plus a turned library offset.
constexpr std::int64_t x0 = 20000000, y0 = 30000000;

struct Recorder {
  // Holds the lines of the latest batch only, since each call overwrites it; batches counts the
  // calls, and refuse lists the line indexes to be turned down.
  std::vector<std::string> sent;
  int batches = 0;
  std::vector<std::size_t> refuse;
  schwire::OpRunner runner() {
    // The callable keeps a pointer to this Recorder, so the Recorder must outlive it and stay in
    // place.
    return [this](std::span<const std::string> lines) -> std::expected<std::vector<json>, json> {
      ++batches;
      sent.assign(lines.begin(), lines.end());
      std::vector<json> results;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each line gets one result in the same order. A refused line is an ordinary result with
        // other text, and the batch as a whole still succeeds.
        results.push_back({{"result", std::ranges::find(refuse, i) != refuse.end() ? "no part" : "ok"}});
      }
      return results;
    };
  }
};

schwire::SheetComponent part(std::string ref, std::string lib, std::string lib_path, std::int64_t rot = 0,
                             bool mirror = false) {
  // Parts of one sheet all lie on the same spot, which is harmless here because the tests tell
  // them apart by reference and never by position.
  schwire::SheetComponent c;
  c.ref = std::move(ref);
  c.lib = std::move(lib);
  c.lib_path = std::move(lib_path);
  c.x = x0;
  c.y = y0;
  c.rot = rot;
  c.mirror = mirror;
  return c;
}

// The designator 100 mil right of and 50 mil above the origin; the comment 200 mil below it.
Symbol with_fields(std::string stream, std::string libref) {
  Symbol s{std::move(stream), std::move(libref)};
  s.designator = Field{"|LOCATION.X=10|LOCATION.Y=5", ""};
  // The comment has no LOCATION.X, which counts as 0. Its orientation 1 and justification 2 come
  // back as the last two numbers of the line sent to the agent, where the orientation is turned
  // along with the part.
  s.comment = Field{"|LOCATION.Y=-20", "|ORIENTATION=1|JUSTIFICATION=2"};
  return s;
}

class LibraryFiles : public ::testing::Test {
 protected:
  TempDir dir;
  // Only the folder of this path matters to the tests: libraries are written beside it, which is
  // where a search without a library path looks.
  std::string sheet_path() const { return (dir.path() / "a.SchDoc").string(); }
  std::string lib(const std::string& name, const std::vector<Symbol>& symbols) const {
    return dir.write(name, schlib_fixture::library_file(symbols)).string();
  }
  // Pins and items stay empty; a test that needs connections has to add them itself, as
  // Refresh::dump does.
  schwire::SheetDump sheet(std::vector<schwire::SheetComponent> parts) const {
    schwire::SheetDump s;
    s.sheet = sheet_path();
    s.components = std::move(parts);
    return s;
  }
};

json reset_args(json args) {
  args["save"] = false;
  return args;
}

}  // namespace

TEST_F(LibraryFiles, ResetTurnsAndMirrorsTheLibraryPositions) {
  const std::string path = lib("Parts.SchLib", {with_fields("U/Data", "CHIP")});
  struct Case {
    std::int64_t rot;
    bool mirror;
    std::string designator, comment;
  };
  // One library unit is 100000 sheet units, and rot counts quarter turns anticlockwise. With rot 1
  // the designator offset (10, 5) becomes (-5, 10), so 20000000 - 500000 and 30000000 + 1000000.
  // Mirroring negates x before the turn: (-10, 5) becomes (-5, -10), hence y 29000000. Rot 7 works
  // as 3, and the comment's orientation wraps as well: 1 + 3 gives 0.
  const Case cases[] = {
      {1, false, "F|U1|designator|19500000|31000000|1|0", "F|U1|comment|22000000|30000000|2|2"},
      {1, true, "F|U1|designator|19500000|29000000|1|0", "F|U1|comment|22000000|30000000|2|2"},
      {0, false, "F|U1|designator|21000000|30500000|0|0", "F|U1|comment|20000000|28000000|1|2"},
      {2, false, "F|U1|designator|19000000|29500000|2|0", "F|U1|comment|20000000|32000000|3|2"},
      {7, false, "F|U1|designator|20500000|29000000|3|0", "F|U1|comment|18000000|30000000|0|2"},
  };
  for (const Case& c : cases) {
    Recorder agent;
    // The part asks for "chip" while the library holds "CHIP": names match regardless of case.
    const json reply = schwire::sch_reset_fields_reply(sheet({part("U1", "chip", path, c.rot, c.mirror)}),
                                                       reset_args({{"all", true}}), agent.runner());
    EXPECT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(agent.sent, (std::vector<std::string>{c.designator, c.comment})) << c.rot << c.mirror;
    EXPECT_EQ(reply["reset"][0]["field"], "designator");
    // The reply calls the field "value", whereas the line sent to the agent calls it "comment".
    EXPECT_EQ(reply["reset"][1]["field"], "value");
    EXPECT_EQ(reply["stepsFailed"], json::array());
    EXPECT_EQ(reply["saved"], false);
  }
  Recorder agent;
  const json reply =
      schwire::sch_reset_fields_reply(sheet({part("U1", "CHIP", path, 1)}), reset_args({{"all", true}}), agent.runner());
  // Positions in the reply are in millimetres. At 10000 units to the mil, 19500000 is 1950 mil, or
  // 49.53 mm, and 31000000 is 3100 mil, or 78.74 mm.
  EXPECT_EQ(reply["reset"][0]["at"], json::array({49.53, 78.74}));
}

TEST_F(LibraryFiles, ResetChoosesPartsAndFields) {
  Symbol bare{"B/Data", "BARE"};  // neither field in the library: both go to the part's origin
  const std::string path = lib("Parts.SchLib", {with_fields("U/Data", "CHIP"), bare});
  // Builds a new sheet for each call. R1 is turned by 3, so its fields, missing from the library,
  // get orientation 3 and justification 0.
  const auto two = [&] { return sheet({part("U1", "CHIP", path), part("R1", "BARE", path, 3)}); };
  struct Case {
    json args;
    std::vector<std::string> lines;
  };
  // Field names and references match regardless of case. The unknown field "size" and the unknown
  // reference "nobody" add no lines, and leaving out fields means both of them.
  const Case cases[] = {
      {{{"all", true}, {"fields", {"Value"}}}, {"F|U1|comment|20000000|28000000|1|2", "F|R1|comment|20000000|30000000|3|0"}},
      {{{"references", {"r1"}}, {"fields", {"designator", "size"}}}, {"F|R1|designator|20000000|30000000|3|0"}},
      {{{"references", {"u1", "nobody"}}}, {"F|U1|designator|21000000|30500000|0|0", "F|U1|comment|20000000|28000000|1|2"}},
  };
  for (const Case& c : cases) {
    Recorder agent;
    const json reply = schwire::sch_reset_fields_reply(two(), reset_args(c.args), agent.runner());
    EXPECT_EQ(agent.sent, c.lines) << c.args.dump();
  }
  Recorder agent;
  // An empty list of fields chooses nothing and ends as nothing_to_do, while an empty list of
  // references is refused outright and is not taken to mean all parts.
  EXPECT_EQ(schwire::sch_reset_fields_reply(two(), reset_args({{"all", true}, {"fields", json::array()}}), agent.runner()),
            json::parse(R"({"success":false,"errorCode":"nothing_to_do","error":"no field could be reset","failed":[]})"));
  const json refused = schwire::sch_reset_fields_reply(two(), reset_args({{"references", json::array()}}), agent.runner());
  EXPECT_EQ(refused["errorCode"], "bad_args");
  EXPECT_EQ(refused["error"], "give references or all:true");
  // The dry run still lists two parts times two fields, four resets. The batch count of 0 covers
  // this call and the two before it: none of them reached the agent.
  const json dry = schwire::sch_reset_fields_reply(two(), {{"all", true}, {"dryRun", true}}, agent.runner());
  EXPECT_EQ(dry["dryRun"], true);
  EXPECT_EQ(dry["reset"].size(), 4u);
  EXPECT_EQ(agent.batches, 0);

  // Turning down the second of four lines is enough to make success false, and only that line is
  // listed in stepsFailed.
  agent.refuse = {1};
  const json partly = schwire::sch_reset_fields_reply(two(), reset_args({{"all", true}}), agent.runner());
  EXPECT_EQ(partly["success"], false);
  EXPECT_EQ(partly["stepsFailed"].size(), 1u);
}

TEST_F(LibraryFiles, ResetSearchesTheSheetFolderInByteOrder) {
  // Only the file whose name starts with a lower-case letter holds the symbol:
  // the upper-case one comes first and is passed over; the text file is no candidate.
  const std::string b = lib("B.SCHLIB", {with_fields("X/Data", "OTHER")});
  const std::string a = lib("a.SchLib", {with_fields("U/Data", "CHIP")});
  dir.write("notes.txt", "not a library");
  dir.write("c.SchLib", "not a compound file");
  const std::string c = (dir.path() / "c.SchLib").string();
  // An empty path or "*" means the sheet's folder, a file path means that file alone, and a folder
  // path means that folder. Files are picked by extension regardless of case and without looking
  // inside, so the unreadable c.SchLib is listed too. Byte order puts "B" before "a".
  EXPECT_EQ(schsheet::find_schlib("", sheet_path()), (std::vector<std::string>{b, a, c}));
  EXPECT_EQ(schsheet::find_schlib("*", sheet_path()), (std::vector<std::string>{b, a, c}));
  EXPECT_EQ(schsheet::find_schlib(a, sheet_path()), std::vector<std::string>{a});
  EXPECT_EQ(schsheet::find_schlib(dir.path().string(), sheet_path()), (std::vector<std::string>{b, a, c}));

  Recorder agent;
  // Neither part names a library, so both are searched for in the folder. U1 is found and its two
  // lines go out, although the failure of X9 makes success false.
  const json reply = schwire::sch_reset_fields_reply(sheet({part("U1", "CHIP", ""), part("X9", "IC_ONLY", "")}),
                                                     reset_args({{"all", true}}), agent.runner());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(agent.sent.size(), 2u);
  ASSERT_EQ(reply["failed"].size(), 1u);
  EXPECT_EQ(reply["failed"][0]["ref"], "X9");
  // The message names each file searched, in search order, including the one that could not be
  // read.
  EXPECT_EQ(reply["failed"][0]["error"], "IC_ONLY is in none of [\"" + b + "\", \"" + a + "\", \"" + c +
                                             "\"] (an integrated or database library part has no .SchLib to read)");
  // With no part found there is nothing to send, so the reply is nothing_to_do, but it still
  // carries the reason for X9.
  const json none = schwire::sch_reset_fields_reply(sheet({part("X9", "IC_ONLY", "")}), reset_args({{"all", true}}),
                                                    agent.runner());
  EXPECT_EQ(none["errorCode"], "nothing_to_do");
  EXPECT_EQ(none["failed"].size(), 1u);
}

TEST_F(LibraryFiles, SymbolStreamsAreFoundByTheirFirstComponentRecord) {
  Symbol decoy{"A/Data", "OTHER"};
  decoy.more = {"|RECORD=1|LIBREFERENCE=CHIP"};  // a later component record does not count
  Symbol later = with_fields("Z/Data", "chip");
  later.text_pins = {"9"};
  // Two streams match "CHIP" regardless of case. The pin "1" expected below shows that M/Data
  // wins, although Z/Data is handed to the library first.
  Symbol earlier = with_fields("M/Data", "CHIP");
  earlier.text_pins = {"1"};
  Symbol not_data{"N/Info", "CHIP"};
  const std::string path = lib("L.SchLib", {decoy, later, earlier, not_data});
  schsheet::LibraryCache cache;
  const std::string* stream = cache.symbol_stream(path, "Chip");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(schsheet::library_pin_numbers(*stream), std::vector<std::string>{"1"});
  // A symbol that is not in the file and a file that does not exist both give null, so a caller
  // cannot tell the two apart by the result.
  EXPECT_EQ(cache.symbol_stream(path, "NONE"), nullptr);
  EXPECT_EQ(cache.symbol_stream((dir.path() / "missing.SchLib").string(), "CHIP"), nullptr);
}

TEST(LibraryPins, TextAndBinaryRecords) {
  const auto stream_of = [](std::vector<std::string> records) {
    std::string s;
    for (auto& r : records) s += r;
    return s;
  };
  // A binary pin body whose designator claims five characters but has only two. The leading number
  // 2 marks a pin, like RECORD=2 in the text records.
  std::string cut_body(12, '\0');
  testcfb::put_u32(cut_body, 0, 2);
  // The literal is split after \x05 because a hex escape would otherwise take in the digits 1 and
  // 2 as well.
  cut_body += schlib_fixture::pascal("d") + std::string(13, '\0') + schlib_fixture::pascal("N") + "\x05" "12";
  // Complete and well formed, but with record number 3, so its designator 77 must not show up
  // among the pins.
  std::string other(12, '\0');
  testcfb::put_u32(other, 0, 3);
  other += schlib_fixture::pascal("d") + std::string(13, '\0') + schlib_fixture::pascal("N") + schlib_fixture::pascal("77");
  struct Case {
    std::string stream;
    std::vector<std::string> pins;
  };
  // Numbers come back sorted as text and without repeats: the stream order 2, 01, 1, 2 gives 01,
  // 1, 2, with "01" and "1" kept apart. A cut pin is skipped and reading goes on to the record
  // after it. Text records other than RECORD=2 do not count even with a designator. The single
  // byte E9 is returned as UTF-8, C3 A9. A header that claims more bytes than are left ends the
  // reading, and the pins found so far are kept.
  const Case cases[] = {
      {stream_of({testcfb::text_record("|RECORD=2|DESIGNATOR=2"), schlib_fixture::binary_pin("01"),
                  testcfb::text_record("|RECORD=2|DESIGNATOR=1"), schlib_fixture::binary_pin("2")}),
       {"01", "1", "2"}},
      {stream_of({testcfb::binary_record(1, cut_body), testcfb::text_record("|RECORD=2|DESIGNATOR=3")}), {"3"}},
      {stream_of({testcfb::binary_record(1, other), testcfb::binary_record(2, std::string(20, '\0'))}), {}},
      {stream_of({testcfb::text_record("|RECORD=4|DESIGNATOR=5"), schlib_fixture::binary_pin("\xE9")}), {"\xC3\xA9"}},
      {schlib_fixture::binary_pin("4") + std::string("\xFF\x00\x00\x01", 4), {"4"}},  // a header past the end
  };
  for (const Case& c : cases) EXPECT_EQ(schsheet::library_pin_numbers(c.stream), c.pins);
}

namespace {

// The part swap as a recorder: every swap lands unless its designator is listed.
struct Swaps {
  std::vector<json> asked;
  std::vector<std::string> fail;
  schwire::PartSwapper swapper() {
    return [this](const json& args) -> json {
      // Recorded before the check for failure, so asked also counts the swaps that fail.
      asked.push_back(args);
      if (std::ranges::find(fail, args["designator"].get<std::string>()) != fail.end()) {
        return {{"success", false}, {"errorCode", "rewire_failed"}, {"error", "not rejoined"}};
      }
      return {{"success", true}};
    };
  }
};

}  // namespace

class Refresh : public LibraryFiles {
 protected:
  std::string path;
  // Writes one library whose pins differ from those in dump() in chosen ways, so that each part
  // meets a different outcome: a pin gained, a pin lost, or no change.
  void SetUp() override {
    Symbol u{"U/Data", "CHIP"};  // pins 1 to 3: a gained pin for U1
    u.text_pins = {"1", "3"};
    u.binary_pins = {"2"};
    Symbol r{"R/Data", "RES"};  // pin 1 only: R1 loses pin 2
    r.binary_pins = {"1"};
    Symbol d{"D/Data", "DIODE"};
    d.text_pins = {"1", "2"};
    // Z1 on the sheet has pin "01" while the library has "1". Numbers are compared as text, so
    // this counts as one pin removed and one added.
    Symbol z{"Z/Data", "ZERO"};
    z.text_pins = {"1"};
    path = lib("Parts.SchLib", {u, r, d, z});
  }
  // U1 (CHIP, pins 1 and 2), R1, R2, R3 (RES, pins 1 and 2), D1 (DIODE,
  // pins 1 and 2), Z1 (ZERO, pin 01); R2.2 is wired to D1.1, R3.2 carries a
  // power port and nothing else.
  schwire::SheetDump dump() const {
    schwire::SheetDump s = sheet({part("U1", "CHIP", path), part("R1", "RES", path), part("R2", "RES", path),
                                  part("R3", "RES", path), part("D1", "diode", path), part("Z1", "ZERO", path)});
    const std::int64_t step = 1000000;
    std::int64_t x = 0;
    // Pins lie 10 steps apart in list order, which the wire and the power port below rely on: R2.2
    // is sixth and so at 50 steps, R3.2 at 70 and D1.1 at 80. Adding or moving an entry before
    // them shifts these places and breaks the connections.
    for (const auto& [ref, number] : std::vector<std::pair<std::string, std::string>>{
             {"U1", "1"}, {"U1", "2"}, {"R1", "1"}, {"R1", "2"}, {"R2", "1"}, {"R2", "2"}, {"R3", "1"}, {"R3", "2"},
             {"D1", "1"}, {"D1", "2"}, {"Z1", "01"}}) {
      s.pins.push_back(pin(ref, number, {x, 0}));
      x += 10 * step;
    }
    // Rises 5 steps and comes down again so that it passes over the pins of R3 at 60 and 70 steps
    // without touching them.
    s.items.push_back(wire({{50 * step, 0}, {50 * step, 5 * step}, {80 * step, 5 * step}, {80 * step, 0}}));
    s.items.push_back(point_item('O', {70 * step, 0}, "GND"));
    return s;
  }
};

TEST_F(Refresh, FourListsAndTheSwaps) {
  Swaps swaps;
  const json reply = schwire::sch_update_from_library_reply(dump(), {{"save", false}}, swaps.swapper());
  EXPECT_EQ(reply["success"], true) << reply.dump();
  // R1 and Z1 may lose a pin because nothing is connected to it.
  EXPECT_EQ(reply["changed"], json::parse(R"([
    {"symbol":"CHIP","ref":"U1","pinsAdded":["3"],"pinsRemoved":[]},
    {"symbol":"RES","ref":"R1","pinsAdded":[],"pinsRemoved":["2"]},
    {"symbol":"ZERO","ref":"Z1","pinsAdded":["1"],"pinsRemoved":["01"]}])"));
  // Both parts would lose pin 2 while it is in use, R2 through a wire and R3 through a power port
  // alone, so neither is swapped.
  EXPECT_EQ(reply["refused"], json::parse(R"([
    {"symbol":"RES","ref":"R2","droppedPins":["2"]},
    {"symbol":"RES","ref":"R3","droppedPins":["2"]}])"));
  // The symbol is reported as the sheet spells it, "diode", although the library has "DIODE".
  EXPECT_EQ(reply["unchanged"], json::parse(R"([{"symbol":"diode","ref":"D1"}])"));
  EXPECT_EQ(reply["notFound"], json::array());
  EXPECT_EQ(reply["failed"], json::array());
  EXPECT_EQ(reply["saved"], false);
  // One swap for each entry in changed; refused and unchanged parts are not passed to the swapper.
  ASSERT_EQ(swaps.asked.size(), 3u);
  // The request is compared as a whole, so an extra or missing key fails the test too.
  EXPECT_EQ(swaps.asked[0], (json{{"sheet", sheet_path()}, {"designator", "U1"}, {"library", path}, {"symbol", "CHIP"},
                                  {"keepComment", true}, {"save", false}}));
}

TEST_F(Refresh, ArgumentsChooseAndForce) {
  struct Case {
    json args;
    std::vector<std::string> changed;
  };
  // Force moves the refused R2 and R3 into changed but leaves the matching D1 out, and only a real
  // boolean counts, not the text "true". Entries in symbols match a symbol name or a reference
  // regardless of case, and the result follows the sheet's order: U1 before D1. An empty array
  // chooses no part. Giving a library re-places D1 even though its pins agree, while R2 and R3 are
  // still held back.
  const Case cases[] = {
      {{{"force", true}}, {"U1", "R1", "R2", "R3", "Z1"}},
      {{{"force", "true"}}, {"U1", "R1", "Z1"}},
      {{{"symbols", {"diode", "u1"}}}, {"U1", "D1"}},  // named parts are re-placed even when unchanged
      {{{"symbols", json::array()}}, {}},
      {{{"symbols", "D1"}}, {"U1", "R1", "Z1"}},  // not an array: every part
      {{{"library", "PATH"}}, {"U1", "R1", "D1", "Z1"}},
  };
  for (const Case& c : cases) {
    json args = c.args;
    if (args.contains("library")) args["library"] = path;
    args["dryRun"] = true;
    Swaps swaps;
    const json reply = schwire::sch_update_from_library_reply(dump(), args, swaps.swapper());
    std::vector<std::string> changed;
    for (const json& e : reply["changed"]) changed.push_back(e["ref"]);
    EXPECT_EQ(changed, c.changed) << c.args.dump();
    // A dry run sorts the parts as usual but asks for no swap, and so its reply has no failed
    // list.
    EXPECT_TRUE(swaps.asked.empty());
    EXPECT_EQ(reply["dryRun"], true);
    EXPECT_FALSE(reply.contains("failed"));
    EXPECT_FALSE(reply.contains("_hint"));
  }
}

TEST_F(Refresh, AFailedSwapLandsInFailedAndTheOthersRun) {
  Swaps swaps;
  // U1 is the first to be swapped, so three requests show that the loop goes on after a failure.
  // The swapper's error text ends up in the failed entry.
  swaps.fail = {"U1"};
  const json reply = schwire::sch_update_from_library_reply(dump(), {{"save", false}}, swaps.swapper());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["failed"], json::parse(R"([{"ref":"U1","error":"not rejoined"}])"));
  EXPECT_EQ(swaps.asked.size(), 3u);
}

TEST_F(Refresh, UnreadableLibrariesAreSearchedAndReported) {
  dir.write("broken.SchLib", "not a compound file");
  const std::string broken = (dir.path() / "broken.SchLib").string();
  schwire::SheetDump s = sheet({part("Q1", "CHIP", broken), part("Q2", "CHIP", broken), part("Q3", "NONE", "")});
  Swaps swaps;
  // The library argument replaces both the parts' own paths and the folder search: Q3 reports only
  // the broken file, and the readable Parts.SchLib in the same folder is not tried, although it
  // holds CHIP.
  const json reply = schwire::sch_update_from_library_reply(s, {{"dryRun", true}, {"library", broken}}, swaps.swapper());
  EXPECT_EQ(reply["notFound"], json::parse(R"([{"symbol":"CHIP","ref":"Q1","searched":[")" + broken +
                                           R"("]},{"symbol":"CHIP","ref":"Q2","searched":[")" + broken +
                                           R"("]},{"symbol":"NONE","ref":"Q3","searched":[")" + broken + R"("]}])"));
  // Without the argument only Q3, which names no library, gets the folder search. It is third in
  // notFound, so Q1 and Q2 are still missing: a part that names a library is not looked up in the
  // others.
  const json searched = schwire::sch_update_from_library_reply(s, {{"dryRun", true}}, swaps.swapper());
  EXPECT_EQ(searched["notFound"][2]["searched"], json::array({path, broken}));  // byte order: "P" before "b"
  EXPECT_EQ(searched["changed"].size(), 0u);
}
