// zeziru_pin_pad_check: the sheets' pin numbers against the board's pad
// names, part by part.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"
#include "verbs/review.hpp"

namespace {

using nlohmann::json;

// Starts from an empty array, so a part with no pins carries an empty list, not null.
json part(const std::string& designator, std::vector<std::string> pins) {
  json list = json::array();
  for (const auto& p : pins) list.push_back({{"number", p}});
  return {{"designator", designator}, {"pins", list}};
}

// Flattens the parts into two lists joined only by ref. A part with no pad names still gets its
// component row, which is how J1 below exists on the board without pads.
json board(const std::vector<std::pair<std::string, std::vector<std::string>>>& parts) {
  json comps = json::array(), pads = json::array();
  for (const auto& [ref, names] : parts) {
    comps.push_back({{"ref", ref}});
    for (const auto& n : names) pads.push_back({{"ref", ref}, {"name", n}});
  }
  return {{"components", comps}, {"pads", pads}, {"success", true}};
}

TEST(PinPadCheck, PartByPart) {
  struct Case {
    const char* what;
    std::vector<std::string> pins, pads;
    json pins_without_pad, pads_without_pin;  // null: the part matches
  };
  // Pads such as MH1 and EP may lack a pin without being reported: pins 1, 2 against pads 1, 2, 3,
  // EP list only 3. Names sort as text, so 10 comes before 9.
  const std::vector<Case> cases = {
      {"mechanical pads still count", {"1", "2", "10"}, {"1", "2", "10", "MH1"}, nullptr, nullptr},
      {"pads without a pin", {"1", "2"}, {"1", "2", "3", "EP"}, json::array(), json::array({"3"})},
      {"a pin without a pad", {"1", "2", "3"}, {"1", "2"}, json::array({"3"}), json::array()},
      {"letter case", {"a1"}, {"A1"}, nullptr, nullptr},
      {"never listed in any case", {"1"}, {"1", "0", "pad2", "Tab1", "mp3", "Sh1", ""}, nullptr, nullptr},
      {"byte order", {"1", "9", "10"}, {"1"}, json::array({"10", "9"}), json::array()},
  };
  for (const Case& c : cases) {
    const json reply = verbs::pin_pad_compare(json::array({part("U1", c.pins)}), board({{"U1", c.pads}}));
    EXPECT_EQ(reply["partsChecked"], 1) << c.what;
    // Both expected columns are null together, so testing one is enough to mark a matching part.
    if (c.pins_without_pad.is_null()) {
      EXPECT_EQ(reply["matching"], 1) << c.what;
      EXPECT_EQ(reply["mismatches"], json::array()) << c.what;
      continue;
    }
    ASSERT_EQ(reply["mismatches"].size(), 1u) << c.what;
    const json& m = reply["mismatches"][0];
    EXPECT_EQ(m["pinsWithoutPad"], c.pins_without_pad) << c.what;
    EXPECT_EQ(m["padsWithoutPin"], c.pads_without_pin) << c.what;
    // Only a pin without a pad clears ok. The spare pad 3 is still a mismatch, yet ok stays true
    // there.
    EXPECT_EQ(reply["ok"], c.pins_without_pad.empty()) << c.what;
  }
}

TEST(PinPadCheck, SidesAndUnannotatedParts) {
  // R? and the empty designator must appear in no list of the reply. X1 has no pins key at all and
  // still counts as a sheet part.
  const json sheets = json::array({part("U1", {"1"}), part("U1", {"2"}), part("R?", {"1"}), part("", {"1"}),
                                   part("C9", {"1"}), part("J1", {"1"}), {{"designator", "X1"}}});
  const json b = board({{"U1", {"1", "2", "3"}}, {"J1", {}}, {"TP2", {"1"}}, {"TP10", {"1"}}});
  const json reply = verbs::pin_pad_compare(sheets, b);
  // Parts A and B of U1 merge; J1 has no pads and is neither compared nor one-sided.
  EXPECT_EQ(reply["mismatches"],
            (json::array({{{"pads", 3}, {"padsWithoutPin", {"3"}}, {"pins", 2}, {"pinsWithoutPad", json::array()}, {"ref", "U1"}}})));
  EXPECT_EQ(reply["onSheetsOnly"], json::array({"C9", "X1"}));
  // Text order again: TP10 sorts before TP2 because 1 is below 2.
  EXPECT_EQ(reply["onBoardOnly"], json::array({"TP10", "TP2"}));
  // Only U1 has both pins and pads to compare, so J1 adds nothing to the count.
  EXPECT_EQ(reply["partsChecked"], 1);
  EXPECT_EQ(reply["matching"], 0);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["success"], true);
}

// The refusals come in the order the verb checks: arguments, then the project file, then opening
// the board.
TEST(PinPadCheck, Refusals) {
  FakePort port;
  port.otherwise = [](const pcb::AgentCommand&) { return json{{"success", false}}; };
  port.open_failure = [](const std::string&) {
    return std::optional<json>(json{{"success", false}, {"errorCode", "open_failed"}});
  };
  EXPECT_EQ(verbs::pin_pad_check({{"projectPath", "a.PrjPcb"}}, port),
            (json{{"success", false},
                  {"errorCode", "bad_args"},
                  {"error", "projectPath (.PrjPcb) and pcbPath (.PcbDoc) are required"}}));
  TempDir dir;
  // The file is never written to the fresh folder, and pcbPath is given so that the argument check
  // passes first.
  const std::string missing = (dir.path() / "none.PrjPcb").string();
  EXPECT_EQ(verbs::pin_pad_check({{"projectPath", missing}, {"pcbPath", "b.PcbDoc"}}, port),
            (json{{"success", false}, {"errorCode", "project_not_found"}, {"error", missing + " could not be read"}}));
  // A project without sheets still opens the board; its refusal is answered as it stands.
  const std::string project = dir.write("p.PrjPcb", "[Document1]\nDocumentPath=Gone.SchDoc\n").string();
  EXPECT_EQ(verbs::pin_pad_check({{"projectPath", project}, {"pcbPath", "b.PcbDoc"}}, port)["errorCode"],
            "open_failed");
  // One open after three calls shows that the first two refusals returned before the board was
  // touched.
  EXPECT_EQ(port.opened.size(), 1u);
}

}  // namespace
