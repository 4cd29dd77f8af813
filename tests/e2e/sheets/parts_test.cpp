// Parts on a sheet end to end: a library part placed on the demo sheet, its
// pins tied to nets, edited, the sheet's parameters set and parts framed,
// through the service and the stand-in's agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Works on parts of the demo sheet through the service, mostly on a RES symbol from an example
// library placed as R9. The calls that place it pass save as false, so the later steps of a test
// find it in the open document and depend on the placing having worked. Calls that take several
// entries are given one bad entry among good ones: the reply then reports failure, names the bad
// entry and still has to carry out or list the good ones. Each test starts the agent before its
// first verb.
class PartsE2e : public DemoE2e {
 protected:
  std::string docs() const { return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop").string(); }
  std::string sheet() const { return docs() + "/Demo.SchDoc"; }
  std::string library() const { return docs() + "/Examples/SpiritLevel-SL1/Libraries/SpiritLevel_2E.SchLib"; }

  // The pins of a part as sch_pins reads them back from the live sheet.
  json pins_of(const std::string& ref) { return verb("zeziru_sch_pins", {{"sheet", sheet()}, {"references", {ref}}}); }
};

}  // namespace

TEST_F(PartsE2e, PlaceConnectEditAndFrame) {
  start_agent();
  const json placed = verb("zeziru_sch_place_part", {{"sheet", sheet()}, {"library", library()}, {"symbol", "RES"},
                                                     {"designator", "R9"}, {"x", 3000.4}, {"y", 3000}, {"save", false}});
  ASSERT_EQ(placed["success"], true) << placed.dump();
  EXPECT_EQ(placed["designator"], "R9");
  EXPECT_EQ(placed["libref"], "RES");
  EXPECT_EQ(placed["pins"], 2);
  EXPECT_EQ(placed["placement"], "library");
  // The x asked for was 3000.4; the part sits on whole mils.
  EXPECT_EQ(placed["atMil"], json::array({3000, 3000}));
  EXPECT_EQ(placed["saved"], false);
  EXPECT_EQ(pins_of("R9")["pins"].size(), 2u);

  // The library exists but the symbol does not, so this fails on the symbol name alone.
  const json missing = verb("zeziru_sch_place_part", {{"sheet", sheet()}, {"library", library()}, {"symbol", "NOPE"}});
  EXPECT_EQ(missing["success"], false);

  // Pins may be given as a number or as text. RES has two pins, so pin 7 is the entry meant to
  // fail.
  const json connected = verb("zeziru_sch_connect",
                              {{"sheet", sheet()},
                               {"connections", {{{"designator", "R9"}, {"pin", 1}, {"net", "NETA"}},
                                                {{"designator", "R9"}, {"pin", "2"}, {"net", "GND"}, {"kind", "power"}},
                                                {{"designator", "R9"}, {"pin", "7"}, {"net", "X"}}}},
                               {"save", false}});
  // Failure here does not mean that nothing changed: two of the three connections are made and
  // stay, as the read of R9's nets below confirms.
  EXPECT_EQ(connected["success"], false) << connected.dump();
  EXPECT_EQ(connected["errorCode"], "some_not_connected");
  EXPECT_EQ(connected["connected"], 2);
  ASSERT_EQ(connected["failed"].size(), 1u);
  EXPECT_EQ(connected["failed"][0]["pin"], "7");
  EXPECT_EQ(connected["results"][0]["result"], "ok");
  const json wired = pins_of("R9");
  ASSERT_EQ(wired["pins"].size(), 2u) << wired.dump();
  EXPECT_EQ(wired["pins"][0]["nets"], json::array({"NETA"}));

  // The order of the edits matters: the move finds the part as R9, and only then is it renamed to
  // R10. The third names no part, which gives two applied and one failed.
  const json edited = verb("zeziru_sch_edit", {{"sheet", sheet()},
                                               {"edits", {{{"designator", "R9"}, {"action", "moveBy"}, {"dx", 100}, {"dy", 0}},
                                                          {{"designator", "R9"}, {"action", "Designator"}, {"to", "R10"}},
                                                          {{"designator", "NOPE"}, {"action", "delete"}}}},
                                               {"save", false}});
  EXPECT_EQ(edited["success"], false) << edited.dump();
  EXPECT_EQ(edited["errorCode"], "some_not_applied");
  EXPECT_EQ(edited["applied"], 2);
  EXPECT_EQ(edited["failed"].size(), 1u);
  // Found under its new name, so the good edits were kept despite the failed one.
  EXPECT_EQ(pins_of("R10")["pins"].size(), 2u);

  // The list is one text, split at commas, with spaces and letter case ignored: "r10, U1,Z9" gives
  // R10, U1 and Z9, and only Z9 is missing.
  const json zoom = verb("zeziru_sch_zoom", {{"sheet", sheet()}, {"designators", "r10, U1,Z9"}, {"shot", false}});
  EXPECT_EQ(zoom["success"], false) << zoom.dump();
  EXPECT_EQ(zoom["errorCode"], "not_on_sheet");
  EXPECT_EQ(zoom["notOnSheet"], json::array({"Z9"}));
  // The parts do not come back in the order asked for; U1 is first although r10 was named first.
  EXPECT_EQ(zoom["parts"], json::parse(R"([{"designator":"U1"},{"designator":"R10"}])"));
  EXPECT_TRUE(zoom["shot"].is_null());
  // A designators value of the wrong type is refused; the valid designator beside it is not used
  // in its place.
  const json bad_zoom = verb("zeziru_sch_zoom", {{"sheet", sheet()}, {"designators", 5}, {"designator", "U1"}});
  EXPECT_EQ(bad_zoom["errorCode"], "bad_args");
  EXPECT_EQ(bad_zoom["error"], "designators is required");
}

TEST_F(PartsE2e, DocumentParameters) {
  start_agent();
  const json read = verb("zeziru_doc_params", {{"sheet", sheet()}});
  ASSERT_EQ(read["success"], true) << read.dump();
  // Without a set argument the verb only reads, so nothing is counted as set and nothing is saved.
  EXPECT_EQ(read["set"], 0);
  EXPECT_EQ(read["saved"], false);
  // Values may be text or numbers. No save argument is given, and the reply must still say saved,
  // unlike the plain read above.
  const json set = verb("zeziru_doc_params", {{"sheet", sheet()}, {"set", {{"Title", "Power; supply"}, {"Revision", 3}}}});
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_EQ(set["set"], 2);
  EXPECT_EQ(set["saved"], true);
  bool found = false;
  for (const json& p : set["params"]) {
    // The semicolon in the title comes back as a comma. A title that is absent or has another
    // value leaves found false.
    if (p["name"] == "Title") found = p["value"] == "Power, supply";
  }
  EXPECT_TRUE(found) << set.dump();
}

TEST_F(PartsE2e, SwapKeepsTheWiring) {
  start_agent();
  ASSERT_EQ(verb("zeziru_sch_place_part", {{"sheet", sheet()}, {"library", library()}, {"symbol", "RES"},
                                          {"designator", "R9"}, {"x", 3000}, {"y", 3000}, {"save", false}})["success"],
            true);
  const json swapped = verb("zeziru_sch_swap_part", {{"sheet", sheet()}, {"designator", "R9"}, {"library", library()},
                                                     {"symbol", "LIS3DH"}, {"save", false}});
  ASSERT_EQ(swapped["success"], true) << swapped.dump();
  EXPECT_EQ(swapped["was"]["libReference"], "RES");
  EXPECT_EQ(swapped["now"]["libReference"], "LIS3DH");
  EXPECT_EQ(swapped["oldPinsNotOnNew"], json::array());
  // Both pins of RES exist on the new symbol, so 14 further pins make 16 in all.
  EXPECT_EQ(swapped["newPinsNotOnOld"].size(), 14u);
  // With no pin joined, the wire count below would prove nothing about the joining.
  ASSERT_FALSE(swapped["pinsJoined"].empty());
  // Each moved pin end got its wire: the old end still touches the new pin.
  const json items = verb("zeziru_sch_items", {{"sheet", sheet()}, {"kinds", {"wires"}}});
  // The lower bound rises by one for each joined pin: two joined pins ask for at least 7 + 2 = 9
  // wires.
  EXPECT_GE(items["counts"]["wires"].get<int>(), 7 + static_cast<int>(swapped["pinsJoined"].size()));
  const json multi = verb("zeziru_sch_swap_part", {{"sheet", sheet()}, {"designator", "NOPE"}, {"library", library()},
                                                   {"symbol", "LED"}});
  EXPECT_EQ(multi["errorCode"], "designator_not_found");
}

TEST_F(PartsE2e, FieldsAndSymbolsFromTheSavedLibrary) {
  start_agent();
  ASSERT_EQ(verb("zeziru_sch_place_part", {{"sheet", sheet()}, {"library", library()}, {"symbol", "RES"},
                                          {"designator", "R9"}, {"x", 3000}, {"y", 3000}, {"save", false}})["success"],
            true);
  // The played library file is a compound file: the designator sits 300 mil
  // above a two-pin symbol's origin, the comment 200 mil below it.
  const json reset = verb("zeziru_sch_reset_fields", {{"sheet", sheet()}, {"references", {"r9"}}, {"save", false}});
  ASSERT_EQ(reset["success"], true) << reset.dump();
  // Positions are in millimetres, 25.4 to 1000 mil. With the part at 3000, 3000, x is 76.2; the
  // designator is at 3300 mil, which is 83.82, and the comment at 2800 mil, which is 71.12. The
  // lower-case r9 asked for comes back as R9.
  EXPECT_EQ(reset["reset"], json::parse(R"([{"at":[76.2,83.82],"field":"designator","ref":"R9"},
                                             {"at":[76.2,71.12],"field":"value","ref":"R9"}])"));
  EXPECT_EQ(reset["stepsFailed"], json::array());
  // Having no field to reset is reported as an error of its own, not as a success with an empty
  // list.
  const json nothing = verb("zeziru_sch_reset_fields", {{"sheet", sheet()}, {"references", {"R1"}}, {"save", false}});
  EXPECT_EQ(nothing["errorCode"], "nothing_to_do") << nothing.dump();

  // With no symbols named the plan covers more than R9, and the three entries not found do not
  // make it fail.
  const json plan = verb("zeziru_sch_update_from_library", {{"sheet", sheet()}, {"dryRun", true}});
  ASSERT_EQ(plan["success"], true) << plan.dump();
  EXPECT_EQ(plan["unchanged"], json::parse(R"([{"symbol":"RES","ref":"R9"}])"));
  EXPECT_EQ(plan["notFound"].size(), 3u);
  // The symbols argument takes a part's designator here. Naming R9 refreshes it even though the
  // plan called it unchanged, so it is listed as changed with no pins added or removed.
  const json refreshed = verb("zeziru_sch_update_from_library", {{"sheet", sheet()}, {"symbols", {"R9"}}, {"save", false}});
  ASSERT_EQ(refreshed["success"], true) << refreshed.dump();
  EXPECT_EQ(refreshed["changed"], json::parse(R"([{"symbol":"RES","ref":"R9","pinsAdded":[],"pinsRemoved":[]}])"));
  EXPECT_EQ(refreshed["failed"], json::array());
  EXPECT_EQ(refreshed["saved"], false);
  // The refresh must leave the part on the sheet under the same name with both its pins.
  EXPECT_EQ(pins_of("R9")["pins"].size(), 2u);
}
