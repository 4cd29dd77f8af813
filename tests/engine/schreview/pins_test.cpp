// The pin and net checks of the schematic review: the pin table, pins on no
// net, one-pin nets, outputs together, undriven inputs and decoupling.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/schreview.hpp"
#include "schreview_fixture.hpp"

using nlohmann::json;
using eda_checks::schreview::review_pins;
using schreview_test::part;
using schreview_test::pin;

namespace {

// Reduces findings to their check names in order, so a comparison covers both how many there are
// and their sequence.
std::vector<std::string> checks_of(const json& list) {
  std::vector<std::string> out;
  for (const json& f : list) out.push_back(f["check"]);
  return out;
}

}  // namespace

// Every key is present even with nothing to review, and ok is true. A null or text input is
// treated as empty and does not throw.
TEST(SchematicPins, EmptyInputsGiveTheBareBody) {
  EXPECT_EQ(review_pins(json::array(), json::object()),
            json::parse(R"({"decoupling":[],"errors":[],"infos":[],"nets":0,"ok":true,"pins":0,"warnings":[]})"));
  EXPECT_EQ(review_pins(json(nullptr), json("x"))["pins"], 0);
}

TEST(SchematicPins, WhichPartsAddPins) {
  // json::array is spelled out around single pins because a braced list of one json value may be
  // taken as that value itself instead of an array, depending on the compiler. R? and the empty
  // designator add no pins, nor does U8, where neither pin has a usable number.
  const json parts = json::array({
      part("R?", json::array({pin("1", "A", "passive")})),
      part("", json::array({pin("1", "A", "passive")})),
      part("U8", {pin(" ", "A", "input"), {{"name", "B"}}}),
      part("U9", {pin("1", "A", "passive"), pin("", "B", "passive")}),
      part("U9", json::array({pin("1", "other", "input")})),
  });
  const json body = review_pins(parts, json::object());
  EXPECT_EQ(body["pins"], 2);  // U9.1 (the first one stays) and U9.
  // U9 has one real number, and its blank-numbered pin stays in the table as "U9.". That key sorts
  // before "U9.1", so pin B is reported first although it is listed second.
  ASSERT_EQ(body["warnings"].size(), 2u);
  EXPECT_EQ(body["warnings"][0], json::parse(R"({"check":"unconnected_pin","name":"B","pin":"U9.","type":"passive"})"));
  EXPECT_EQ(body["warnings"][1]["name"], "A");
}

// The pin is on no net in every row, so the outcome depends on its name and electrical type alone.
// Names or types that say no connect give no finding, a power pin gives an error and the other
// types a warning.
TEST(SchematicPins, UnconnectedPinsByNameAndType) {
  struct Case {
    std::string name;
    json electrical;
    const char* list;  // "errors", "warnings" or "" for no finding
    std::string type;
  };
  // Types are brought to one form before judging: case is ignored, pwr becomes power and spaces
  // become underscores, so an unfamiliar "weird kind" passes through as weird_kind. Integers are
  // looked up as codes, while 5.0, the out-of-range 8 and -1, and true all end as unknown. "Power
  // Out" becomes supply, so even a pin named VDD then only warns.
  const Case cases[] = {
      {"NC_3", "input", "", ""},
      {"n/c", "input", "", ""},
      {"dnc", "input", "", ""},
      {"no connect", "io", "", ""},
      {"X", "No Connect", "", ""},
      {"X", "unconnected", "", ""},
      {"VDD", "Power", "errors", "power"},
      {"VDD", "pwr", "errors", "power"},
      {"VDD", 7, "errors", "power"},
      {"VDD", "Power Out", "warnings", "supply"},
      {"X", 5, "warnings", "hiz"},
      {"X", 5.0, "warnings", "unknown"},
      {"X", 8, "warnings", "unknown"},
      {"X", -1, "warnings", "unknown"},
      {"X", "Tri-State", "warnings", "hiz"},
      {"X", "weird kind", "warnings", "weird_kind"},
      {"X", true, "warnings", "unknown"},
  };
  for (const Case& c : cases) {
    const json body = review_pins(json::array({part("U1", json::array({pin("3", c.name, c.electrical)}))}), json::object());
    // Copied into a string so that the comparisons below look at the text; comparing the const
    // char* directly would compare addresses.
    const std::string list = c.list;
    EXPECT_EQ(body["errors"].size(), list == "errors" ? 1u : 0u) << c.name << " " << c.electrical;
    EXPECT_EQ(body["warnings"].size(), list == "warnings" ? 1u : 0u) << c.name << " " << c.electrical;
    if (!list.empty()) {
      EXPECT_EQ(body[list][0]["type"], c.type) << c.electrical;
      // Only errors clear ok; warnings leave it true.
      EXPECT_EQ(body["ok"], list != "errors");
    }
  }
}

TEST(SchematicPins, PerNetChecks) {
  // No pin here is typed power, so pins left off the net under test produce warnings only and the
  // error lists can be compared unfiltered.
  const json parts = json::array({
      part("U1", {pin("1", "O1", "output"), pin("2", "O2", "output"), pin("3", "I", "input"), pin("4", "B", "io"),
                  pin("5", "I2", "input"), pin("8", "I3", "input")}),
      part("R1", {pin("1", "1", "passive"), pin("2", "2", "passive")}),
  });
  struct Case {
    json members;
    std::vector<std::string> errors, warnings;
  };
  // A lone input draws two warnings, one for the single member and one for having no driver; a
  // second input removes only the first. Lower-case u1.8 still finds its pin. The number 7 matches
  // no pin but counts as a member, so its net is a one-pin net.
  const Case cases[] = {
      {{"U1.3"}, {}, {"single_pin_net", "undriven_input"}},
      {{"U1.3", "U1.5"}, {}, {"undriven_input"}},
      {{"U1.3", "U1.5", "R1.1"}, {}, {}},  // a passive pin may drive
      {{"U1.1", "U1.2", "U1.4"}, {"outputs_together"}, {}},
      {{"X1.1", "X1.2"}, {}, {}},  // members the pin table does not know
      {{"u1.8", "u1.3"}, {}, {"undriven_input"}},
      {{7}, {}, {"single_pin_net"}},
  };
  for (const Case& c : cases) {
    const json nets = {{"N", c.members}};
    const json body = review_pins(parts, nets);
    std::vector<std::string> warnings;  // the pins on no net left aside
    for (const json& w : body["warnings"]) {
      if (w["check"] != "unconnected_pin") warnings.push_back(w["check"]);
    }
    EXPECT_EQ(checks_of(body["errors"]), c.errors) << c.members;
    EXPECT_EQ(warnings, c.warnings) << c.members;
  }
  const json body = review_pins(parts, {{"N", {"U1.1", "U1.2", "U1.4"}}});
  // The net has three members but outputs is 2: the io pin U1.4 is not counted as an output.
  EXPECT_EQ(body["errors"][0], json::parse(R"({"check":"outputs_together","net":"N","outputs":2})"));
  const json lone = review_pins(parts, {{"N", {"U1.3"}}});
  // For one net the single-pin warning comes first and the undriven one last, after the warnings
  // for pins on no net, so both are read from the end.
  EXPECT_EQ(lone["warnings"].back(), json::parse(R"({"check":"undriven_input","inputs":1,"net":"N"})"));
  EXPECT_EQ(lone["warnings"][lone["warnings"].size() - 2], json::parse(R"({"check":"single_pin_net","net":"N","pin":"U1.3"})"));
}

TEST(SchematicPins, CaseBlindNetMembersAndTheLastNetWins) {
  const json parts = json::array({part("U1", json::array({pin("8", "VDD", "power")}))});
  // Had u1.8 not matched U1.8, the power pin would be on no net and this list would hold an error.
  EXPECT_EQ(review_pins(parts, {{"+3V3", {"u1.8", "C1.1"}}})["errors"], json::array());
  // Listed under two nets, the pin belongs to the one last in name order.
  const json body = review_pins(parts, {{"A", {"U1.8", "C1.1"}}, {"B", {"U1.8", "C2.1"}}});
  EXPECT_EQ(body["decoupling"][0]["net"], "B");
}

TEST(SchematicPins, Decoupling) {
  // Both VDD and GND are typed power while VO is typed supply. Only a net with a power pin that is
  // not ground gets a decoupling entry, so OUT never appears below.
  const json ic = part("U3", {pin("1", "VDD", "power"), pin("2", "GND", "power"), pin("3", "VO", "supply")});
  const json cap = part("C7", {pin("1", "1", "passive"), pin("2", "2", "passive")});
  const json coil = part("L1", {pin("1", "1", "passive"), pin("2", "2", "passive")});
  struct Case {
    json parts, nets, decoupling;
    bool warned;
  };
  // In the first row C7 is on +3V3 and satisfies the check. With no capacitor the second row fails
  // and warns. In the third the coil marks the net as a switch node, which is ok without a
  // capacitor.
  const Case cases[] = {
      {{ic, cap}, {{"+3V3", {"U3.1", "C7.1"}}, {"GND", {"U3.2", "C7.2"}}, {"OUT", {"U3.3", "X.1"}}},
       json::parse(R"([{"capacitors":["C7"],"ics":["U3"],"net":"+3V3","ok":true,"switchNode":false}])"), false},
      {json::array({ic}), {{"+3V3", {"U3.1", "X.1"}}, {"GND", {"U3.2", "X.2"}}},
       json::parse(R"([{"capacitors":[],"ics":["U3"],"net":"+3V3","ok":false,"switchNode":false}])"), true},
      {{ic, coil}, {{"+3V3", {"U3.1", "L1.2"}}, {"GND", {"U3.2", "X.2"}}},
       json::parse(R"([{"capacitors":[],"ics":["U3"],"net":"+3V3","ok":true,"switchNode":true}])"), false},
      // A power pin on ground or VSS makes no supply net; CN1 is no capacitor.
      {{ic, part("CN1", {pin("1", "1", "passive"), pin("2", "2", "passive")})},
       {{"VSS", {"U3.1", "CN1.1"}}, {"GND", {"U3.2", "CN1.2"}}}, json::array(), false},
  };
  for (const Case& c : cases) {
    const json body = review_pins(c.parts, c.nets);
    EXPECT_EQ(body["decoupling"], c.decoupling) << c.nets;
    // The warnings can hold other findings as well, such as U3.3 on no net in the second row, so
    // the list is searched for this one check instead of being counted.
    bool warned = false;
    for (const json& w : body["warnings"]) {
      if (w["check"] == "no_decoupling") {
        warned = true;
        // The warning carries just the ICs and the net; the capacitor list and the switch-node
        // flag are only in the decoupling entry.
        EXPECT_EQ(w, json::parse(R"({"check":"no_decoupling","ics":["U3"],"net":"+3V3"})"));
      }
    }
    EXPECT_EQ(warned, c.warned) << c.nets;
  }
}
