// The schematic review's entry (companions, net names, the drawing switch)
// and the pin and pad cross-check, both also through the engine's run().
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/schreview.hpp"
#include "schreview_fixture.hpp"

using nlohmann::json;
namespace sr = eda_checks::schreview;
using schreview_test::part;
using schreview_test::pin;

namespace {

// With kNetlist each pin is on a two-member net and C1 bridges VCC and GND, so the pair yields no
// warnings. The tests below rely on this when they count the warnings their own additions cause.
const json kParts = json::array({part("U1", {pin("1", "VDD", "power"), pin("2", "GND", "power")}),
                                 schreview_test::two_pin("C1")});
const json kNetlist = {{"nets", {{"VCC", {"U1.1", "C1.1"}}, {"GND", {"U1.2", "C1.2"}}}}};

// Builds the board's pad entries for one part. Each pad carries its part's designator, since pads
// are a flat list and not nested in components.
json pads_of(const std::string& ref, std::initializer_list<const char*> names) {
  json pads = json::array();
  for (const char* n : names) pads.push_back({{"ref", ref}, {"name", n}});
  return pads;
}

}  // namespace

// Parts are checked before the netlist: with both missing, the error speaks of the parts. An
// object without components counts as no parts, and a null netlist as no netlist.
TEST(SchematicReview, MissingCompanions) {
  const std::string parts_error = "pass the sheets' parts (read_sheet_file with pins, every sheet) as sheetParts";
  const std::string netlist_error = "pass the compiled netlist ({nets: {net: [\"U1.8\", ...]}}) as netlist";
  const std::pair<json, std::string> cases[] = {
      {json::object(), parts_error},
      {{{"sheetParts", {{"x", 1}}}, {"netlist", kNetlist}}, parts_error},
      {{{"sheetParts", kParts}}, netlist_error},
      {{{"sheetParts", {{"components", kParts}}}, {"netlist", nullptr}}, netlist_error},
  };
  for (const auto& [in, error] : cases) {
    // The whole reply is compared, so a refusal carries these three keys and nothing else.
    EXPECT_EQ(sr::schematic_review(in), (json{{"success", false}, {"errorCode", "bad_args"}, {"error", error}})) << in;
  }
}

TEST(SchematicReview, NetNamesAndTheDrawingSwitch) {
  json netlist = kNetlist;
  // Under VCC the repeated name and the number 4 fall away, leaving two distinct names in sorted
  // order, which is a short. GND has one name and X has no list, so neither is reported.
  netlist["names"] = {{"VCC", {"VCC", "3V3", "VCC", 4}}, {"GND", {"GND"}}, {"X", "not a list"}};
  const json reply = sr::schematic_review({{"sheetParts", kParts}, {"netlist", netlist}});
  ASSERT_EQ(reply["success"], true);
  EXPECT_EQ(reply["drawingChecked"], false);
  // Without a drawing the reply lists the checks that did not run, so their silence is not
  // mistaken for a pass.
  EXPECT_EQ(reply["unread"], json({"dangling_wire_end", "floating_label", "overlap"}));
  ASSERT_EQ(reply["warnings"].size(), 1u) << reply;
  EXPECT_EQ(reply["warnings"][0], (json{{"check", "shorted_nets"},
                                        {"refs", json::array()},
                                        {"nets", {"VCC"}},
                                        {"names", {"3V3", "VCC"}},
                                        {"message", "3V3 and VCC name the same net"},
                                        {"fix", "If they are meant to be one net, keep one name; if not, a wire or "
                                                "label joins two nets by mistake: find it and split them."}}));
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("errors stop a board"));

  // An empty object still counts as a drawing given: the drawing checks ran and found nothing, so
  // unread is absent.
  const json drawn = sr::schematic_review({{"sheetParts", kParts}, {"netlist", kNetlist}, {"sheetDrawing", json::object()}});
  EXPECT_EQ(drawn["drawingChecked"], true);
  EXPECT_FALSE(drawn.contains("unread"));
  // Drawing findings follow the net-name findings; a bare sheet list is read too.
  const json sheet = {{"wires", {{{"a", {0, 0}}, {"b", {0, 0.005}}}}}};
  const json both = sr::schematic_review(
      {{"sheetParts", kParts}, {"netlist", netlist}, {"sheetDrawing", json::array({sheet})}});
  // One finding from the names and two from the drawing. The wire is only 0.005 mm long, yet both
  // its ends dangle, since a wire's own other end does not join it.
  ASSERT_EQ(both["warnings"].size(), 3u);
  EXPECT_EQ(both["warnings"][0]["check"], "shorted_nets");
  EXPECT_EQ(both["warnings"][2]["check"], "dangling_wire_end");
  // A netlist without an object of nets reviews against no nets.
  const json bare = sr::schematic_review({{"sheetParts", kParts}, {"netlist", {{"nets", 5}}}});
  // Here the netlist is present but its nets value is unusable, so the review goes ahead instead
  // of answering bad_args. Every pin is then on no net, and U1's power pins become errors.
  EXPECT_EQ(bare["nets"], 0);
  EXPECT_EQ(bare["errors"][0]["check"], "unconnected_pin");
}

// Drawings given as values stand for sheetDrawing: the same findings, and the
// input's own sheetDrawing is not read; none given is no drawing.
TEST(SchematicReview, DrawingsGivenAsValues) {
  const json sheet = {{"sheet", "S"}, {"wires", {{{"a", {0, 0}}, {"b", {0, 0.005}}}}}};
  const json in = {{"sheetParts", kParts}, {"netlist", kNetlist}};
  json with_json = in;
  with_json["sheetDrawing"] = json::array({sheet});
  // The values come from the same reader and the same sheet as the JSON form, so any difference
  // between the replies would come from the way they are passed in.
  const std::vector<sr::SheetDrawing> drawings = sr::read_sheet_drawings(json::array({sheet}));
  const json given = sr::schematic_review(in, &drawings);
  EXPECT_EQ(given, sr::schematic_review(with_json));
  EXPECT_EQ(given["warnings"].back()["check"], "dangling_wire_end") << given;
  // With both forms present the findings are not doubled.
  EXPECT_EQ(sr::schematic_review(with_json, &drawings), given);
  // An explicit null pointer means no drawing, even though the input holds one. Leaving the
  // argument out is different: then sheetDrawing is read from the input, as in the comparison
  // above.
  EXPECT_EQ(sr::schematic_review(with_json, nullptr), sr::schematic_review(in));
}

TEST(SchematicReview, RunAnswersLikeTheEntry) {
  // The parts arrive inside a full tool reply, under data and then components, and must be found
  // there too.
  const json in = {{"sheetParts", {{"success", true}, {"data", {{"components", kParts}}}}}, {"netlist", kNetlist}};
  json direct = sr::schematic_review(in);
  // The engine id is the only thing run() adds, so the direct reply with that key set has to match
  // exactly.
  direct["engine"] = eda_checks::kEngineId;
  EXPECT_EQ(eda_checks::run("schematic_review", in), direct);
}

// Pins without a pad make ok false. Pads without a pin are listed as a mismatch but leave ok true,
// as the last row shows.
TEST(PinPadCheck, PinsAgainstPads) {
  struct Case {
    json pins;   // pin numbers of U1 on the sheet
    json pads;   // pad names of U1 on the board
    json mismatches;
    bool ok;
  };
  // Names are compared as text without regard to case: A matches a, but 01 and 1 differ and show
  // up on both sides. In the second row the eight extra pads, among them EP, MH1, tab and the
  // empty name, need no pin and cause no mismatch.
  const Case cases[] = {
      {{"1", "2", "3"}, {"1", "2"},
       json::parse(R"([{"pads":2,"padsWithoutPin":[],"pins":3,"pinsWithoutPad":["3"],"ref":"U1"}])"), false},
      {{"1", "2"}, {"1", "2", "EP", "MH1", "0", "pad1", "", "tab", "SH2", "MP"}, json::array(), true},
      {{"A", "2"}, {"a", "2"}, json::array(), true},
      {{"01"}, {"1"}, json::parse(R"([{"pads":1,"padsWithoutPin":["1"],"pins":1,"pinsWithoutPad":["01"],"ref":"U1"}])"),
       false},
      {{"1"}, {"1", "2"}, json::parse(R"([{"pads":2,"padsWithoutPin":["2"],"pins":1,"pinsWithoutPad":[],"ref":"U1"}])"),
       true},
  };
  for (const Case& c : cases) {
    // The rows hold bare names; these loops wrap them in the objects the check reads, with pads
    // tied to U1 by ref.
    json pins = json::array();
    for (const json& n : c.pins) pins.push_back({{"number", n}});
    json pads = json::array();
    for (const json& n : c.pads) pads.push_back({{"ref", "U1"}, {"name", n}});
    const json reply = sr::pin_pad_check(
        {{"board", {{"components", {{{"ref", "U1"}}}}, {"pads", pads}}}, {"sheetParts", {{{"designator", "U1"}, {"pins", pins}}}}});
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["mismatches"], c.mismatches) << c.pins << c.pads;
    EXPECT_EQ(reply["ok"], c.ok) << c.pins << c.pads;
    EXPECT_EQ(reply["partsChecked"], 1);
  }
}

// A part can be on the board, on the sheets, on both or in neither list, and only parts compared
// pin by pin count as checked.
TEST(PinPadCheck, OneSidedDesignators) {
  json pads = pads_of("R1", {"1", "2"});
  pads.push_back({{"ref", "X9"}, {"name", "1"}});
  // The component whose ref is the number 3 is ignored. X9 is missing here, but its pad alone is
  // enough to put it on the board.
  const json board = {{"components", {{{"ref", "R?"}}, {{"ref", "R1"}}, {{"ref", "J4"}}, {{"ref", "TP1"}}, {{"ref", 3}}}},
                      {"pads", pads}};
  const json parts = json::array({
      {{"designator", "R?"}, {"pins", {{{"number", "1"}}}}},
      {{"designator", "R1"}, {"pins", {{{"number", "1"}}}}},
      {{"designator", "R1"}, {"pins", {{{"number", "2"}}}}},  // one designator met twice merges
      {{"designator", "TP1"}, {"pins", {{{"number", " "}}}}},  // only blank numbers: left out
      {{"designator", "J4"}, {"pins", {{{"number", "1"}}}}},   // on the board without pads: in no list
      {{"designator", "X9"}},                                  // no pins: checked against its pads
      {{"designator", "U7"}, {"pins", {{{"number", "1"}}}}},
  });
  const json reply = sr::pin_pad_check({{"board", board}, {"sheetParts", parts}});
  // R? and TP1 are on the sheets too, but an unnumbered designator and a part with only blank pin
  // numbers are left out on that side. The board side keeps them, so they appear as board only.
  EXPECT_EQ(reply["onBoardOnly"], json({"R?", "TP1"}));
  EXPECT_EQ(reply["onSheetsOnly"], json({"U7"}));
  // R1 is the match: its two sheet entries merge into pins 1 and 2, which fit its two pads. X9 is
  // the second part checked and has a pad without a pin, which is why ok is still true below.
  EXPECT_EQ(reply["matching"], 1);
  EXPECT_EQ(reply["partsChecked"], 2);
  EXPECT_EQ(reply["mismatches"][0]["ref"], "X9");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("pinsWithoutPad is a part"));
}

TEST(PinPadCheck, InputsAndRun) {
  const json board = {{"components", {{{"ref", "U1"}}}}, {"pads", pads_of("U1", {"1"})}};
  const json parts = json::array({{{"designator", "U1"}, {"pins", {{{"number", "1"}}}}}});
  // A bare array of parts reads like a reply with components.
  const json in = {{"board", board}, {"sheetParts", parts}};
  EXPECT_EQ(sr::pin_pad_check(in), sr::pin_pad_check({{"board", board}, {"sheetParts", {{"components", parts}}}}));
  // As with the schematic review, run() must give the direct reply plus the engine id.
  json direct = sr::pin_pad_check(in);
  direct["engine"] = eda_checks::kEngineId;
  EXPECT_EQ(eda_checks::run("pin_pad_check", in), direct);
  // Each input is dropped in turn. A missing board and missing parts both answer bad_args, and the
  // parts message is the same text the schematic review uses.
  EXPECT_EQ(sr::pin_pad_check({{"sheetParts", parts}})["errorCode"], "bad_args");
  EXPECT_EQ(sr::pin_pad_check({{"board", board}}),
            (json{{"success", false},
                  {"errorCode", "bad_args"},
                  {"error", "pass the sheets' parts (read_sheet_file with pins, every sheet) as sheetParts"}}));
}
