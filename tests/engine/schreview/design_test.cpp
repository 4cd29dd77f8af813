// The design checks of the schematic review: part kinds, I2C pull-ups, reset
// and enable pins, LED resistors.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/schreview.hpp"
#include "schreview_fixture.hpp"

using nlohmann::json;
namespace sr = eda_checks::schreview;
using schreview_test::findings;
using schreview_test::part;
using schreview_test::pin;
using schreview_test::two_pin;

// Rows fix which clue wins when several disagree. The library reference outranks the designator:
// C1 with Device:LED is an LED, R1 with Device:C a capacitor, and U9 from the Connector library a
// connector. With no library reference the designator prefix decides, in either letter case, as
// ic7 shows. A D prefix alone does not make an LED, so D3 stays other.
TEST(SchematicDesign, PartKinds) {
  using K = sr::SchPartKind;
  const auto pins = [](std::initializer_list<sr::SchDesignPin> list) { return std::vector<sr::SchDesignPin>(list); };
  // The two U3 rows differ only in the type of VOUT. A supply-typed output beside a power pin
  // makes a regulator, while the same pin typed output leaves a plain IC, so the pin's type
  // decides here and not its name.
  const struct {
    sr::SchDesignPart part;
    K kind;
  } cases[] = {
      {{"D2", "Device:LED", "", {}}, K::led},
      {{"C1", "Device:LED", "", {}}, K::led},
      {{"LD2", "Custom:Led_0603", "", {}}, K::led},
      {{"LED4", "", "", {}}, K::led},
      {{"D3", "Diode:1N4148", "", {}}, K::other},
      {{"R1", "Device:C", "", {}}, K::capacitor},
      {{"C4", "Device:C_Small", "", {}}, K::capacitor},
      {{"X1", "Device:R_Small", "", {}}, K::resistor},
      {{"CN1", "", "", {}}, K::connector},
      {{"J1", "", "", {}}, K::connector},
      {{"P3", "", "", {}}, K::connector},
      {{"U9", "Connector:Conn_01x04", "", {}}, K::connector},
      {{"U4", "Regulator_Linear:AMS1117-3.3", "", {}}, K::regulator},
      {{"U2", "", "LDO 3.3V", {}}, K::regulator},
      {{"U3", "", "", pins({{"1", "VIN", "power"}, {"2", "GND", "power"}, {"3", "VOUT", "supply"}})}, K::regulator},
      {{"U3", "", "", pins({{"1", "VIN", "power"}, {"2", "GND", "power"}, {"3", "VOUT", "output"}})}, K::ic},
      {{"ic7", "", "", {}}, K::ic},
      {{"Q1", "", "", {}}, K::other},
  };
  for (const auto& c : cases) EXPECT_EQ(sr::classify_part(c.part), c.kind) << c.part.designator << " " << c.part.lib_reference;
}

// R5.1 always sits on the line under test with two IC pins, and R5.2 moves from row to row. The
// resistor counts as a pull-up only when its far end reaches a rail, so the same R5 gives no
// warning toward +3V3 and one toward GND.
TEST(SchematicDesign, I2cPullUps) {
  // The signal pin is named SDA in each row. That alone makes a net such as DATA an I2C line, so a
  // net name without SDA or SCL does not exempt it.
  const json u1 = part("U1", {pin("1", "SDA", "io"), pin("2", "VDD", "power")});
  const json u2 = part("U2", {pin("1", "SDA", "io"), pin("2", "VDD", "power")});
  const json r5 = two_pin("R5");
  struct Case {
    std::string net;  // the line's net name
    std::string other;  // where R5's second pin goes
    std::size_t warnings;
  };
  const Case cases[] = {
      {"SDA", "+3V3", 0},
      {"SDA", "GND", 1},
      {"/mcu/i2c_scl", "GND", 1},
      {"SPI_SCLK", "GND", 1},
      {"DATA", "GND", 1},  // an I2C line through its pins' names
      {"SDA", "VBUS_SENSE", 0},  // a supply name is a rail
  };
  for (const Case& c : cases) {
    json nets = {{c.net, {"U1.1", "U2.1", "R5.1"}}, {"+3V3", {"U1.2", "U2.2"}}};
    // For +3V3 this appends to the list already there. For any other name operator[] first creates
    // a null entry, which push_back turns into a one-element array.
    nets[c.other].push_back("R5.2");
    const json found = findings(json::array({u1, u2, r5}), nets, "i2c_pullups");
    // A fatal assertion, because the lines below index found[0], and indexing an empty const array
    // is undefined.
    ASSERT_EQ(found.size(), c.warnings) << c.net << " " << c.other;
    if (c.warnings) {
      // The refs come out sorted, although the net lists U1 and U2 before R5. R5 is named even
      // though it failed to count as a pull-up.
      EXPECT_EQ(found[0]["refs"], json({"R5", "U1", "U2"}));
      EXPECT_EQ(found[0]["nets"], json({c.net}));
      EXPECT_EQ(found[0]["message"], "I2C line " + c.net + " has no pull-up resistor to a supply rail");
      EXPECT_EQ(found[0]["severity"], "warning");
    }
  }
  // A net of plain names is no line; a line with one pin is not judged.
  EXPECT_TRUE(findings(json::array({part("U1", json::array({pin("1", "X", "io")})), part("U2", json::array({pin("1", "X", "io")}))}),
                       {{"DATA", {"U1.1", "U2.1"}}}, "i2c_pullups").empty());
  EXPECT_TRUE(findings(json::array({u1}), {{"SDA", {"U1.1"}}}, "i2c_pullups").empty());
}

// U1.4 appears in no net at all, which is what floating means here. The pin is reported once, by
// the reset check, with an empty list of nets.
TEST(SchematicDesign, FloatingResetPin) {
  const json parts = json::array({part("U1", {pin("4", "~{RESET}", "input"), pin("5", "VDD", "power")})});
  // The whole reply is kept beside the filtered findings, since the last assertions need its
  // warnings and its ok flag.
  const json reply = sr::review_pins(parts, {{"+3V3", {"U1.5", "C1.1"}}});
  const json found = findings(parts, {{"+3V3", {"U1.5", "C1.1"}}}, "reset_enable");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["message"], "U1.4 ~{RESET} is floating");
  EXPECT_EQ(found[0]["pin"], "U1.4");
  EXPECT_EQ(found[0]["floating"], true);
  EXPECT_EQ(found[0]["nets"], json::array());
  EXPECT_EQ(found[0]["severity"], "error");
  // The pin review does not report the same pin again as on no net.
  for (const json& f : reply["warnings"]) EXPECT_NE(f["check"], "unconnected_pin") << f;
  // The floating reset is an error, and that turns ok false. VDD is on a net and adds no error of
  // its own.
  EXPECT_EQ(reply["ok"], false);
}

// Each row puts U2.4 on one net with other members and asks whether anything there can fix its
// level. The first row is the baseline that warns, and the others change one thing that makes the
// warning go away.
TEST(SchematicDesign, WhatSetsAnEnablePin) {
  const json reg = part("U2", {pin("1", "VIN", "power"), pin("2", "GND", "power"), pin("3", "VOUT", "supply"),
                               pin("4", "EN", "input")});
  // PA1 is an input and cannot set a level, while PA2 is bidirectional and can. That is the only
  // difference between the U1.7 row and the U1.8 row.
  const json mcu = part("U1", {pin("7", "PA1", "input"), pin("8", "PA2", "io")});
  struct Case {
    std::string net;
    json members;  // beside U2.4
    std::size_t warnings;
  };
  // A resistor, a connector pin or an io pin each counts as something that may set the level. In
  // the last two rows only inputs are present, so it is the net's own name, a supply or ground,
  // that settles it.
  const Case cases[] = {
      {"EN_CTL", {"U1.7"}, 1},
      {"EN_CTL", {"U1.7", "R3.1"}, 0},
      {"EN_CTL", {"U1.7", "R9.2"}, 0},  // a resistor of any pin count
      {"EN_CTL", {"J1.2"}, 0},
      {"EN_CTL", {"U1.8"}, 0},
      {"+5V", {"U1.7"}, 0},
      {"GND", {"U1.7"}, 0},
  };
  const json parts = json::array({reg, mcu, two_pin("R3"), part("R9", {pin("1", "1", "passive"), pin("2", "2", "passive"),
                                                                           pin("3", "3", "passive")}),
                                  part("J1", {pin("1", "1", "passive"), pin("2", "2", "passive")})});
  for (const Case& c : cases) {
    // The row is const, so the members are copied before the enable pin is added.
    json members = c.members;
    members.push_back("U2.4");
    const json found = findings(parts, {{c.net, members}}, "reset_enable");
    ASSERT_EQ(found.size(), c.warnings) << c.members;
    if (c.warnings) {
      // The net name can be fixed in this text because the only row expecting a warning uses
      // EN_CTL.
      EXPECT_EQ(found[0]["message"], "Nothing sets the level of U2.4 EN (net EN_CTL)");
      EXPECT_EQ(found[0]["pin"], "U2.4");
      // The pin is on a net here, so the floating key is absent rather than false. Readers of a
      // finding must test for the key.
      EXPECT_FALSE(found[0].contains("floating"));
    }
  }
  // An output-typed control pin is never judged, floating or not.
  EXPECT_TRUE(findings(json::array({part("U5", {pin("1", "RST", "output"), pin("2", "NRST", "supply")})}),
                       json::object(), "reset_enable").empty());
}

// Pin 1 of the LED leads to U1 and pin 2 to X1, which is not in the parts list, so neither side
// shows a resistor.
TEST(SchematicDesign, LedResistor) {
  const json led = part("D1", {pin("1", "K", "passive"), pin("2", "A", "passive")}, "Device:LED");
  // R1 is among the parts for both reviews. In the first it is on no net, so merely existing on
  // the sheet does not satisfy the check.
  const json parts = json::array({led, two_pin("R1"), part("U1", json::array({pin("1", "IO", "io")}))});
  // A JSON object keeps its keys sorted, so A_LED is walked before Z_LED. The finding must still
  // start with the net of pin 1.
  const json found = findings(parts, {{"Z_LED", {"D1.1", "U1.1"}}, {"A_LED", {"D1.2", "X1.1"}}}, "led_resistor");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["nets"], json({"Z_LED", "A_LED"}));  // pin order, not name order
  EXPECT_EQ(found[0]["message"], "LED D1 has no series resistor on either side");
  // One resistor on one side is enough: R1.1 joins pin 2's net while pin 1 still goes straight to
  // U1.
  EXPECT_TRUE(findings(parts, {{"Z_LED", {"D1.1", "U1.1"}}, {"A_LED", {"D1.2", "R1.1"}}}, "led_resistor").empty());
}

// Overbar marks, braces, #, / and spaces are dropped and letters become upper case, so EN/UVLO
// turns into ENUVLO. Underscores stay, as in I2C_SDA, so code that matches cleaned names has to
// allow for them.
TEST(SchematicDesign, PinNamesForMatching) {
  const std::pair<const char*, const char*> cases[] = {
      {"~{RESET}", "RESET"}, {"reset", "RESET"}, {"~{EN}", "EN"},       {"EN#", "EN"},
      {"V OUT", "VOUT"},     {"EN/UVLO", "ENUVLO"}, {"i2c_sda", "I2C_SDA"}, {"~RST~", "RST"},
  };
  for (const auto& [name, clean] : cases) EXPECT_EQ(sr::clean_pin_name(name), clean) << name;
}

// U9.1 is typed supply and shares the net of R5.2 in both rounds. SW is no supply name, so only
// that pin makes it a rail; on GND the same pin changes nothing and the warning stays.
TEST(SchematicDesign, RailsByNameOrBySupplyPin) {
  // A pull-up to a net carrying a pin that gives supply counts; ground is
  // never a rail, whatever pins it carries.
  const json parts = json::array({part("U1", json::array({pin("1", "SDA", "io")})), part("U2", json::array({pin("1", "SDA", "io")})),
                                  two_pin("R5"), part("U9", json::array({pin("1", "SW", "supply")}))});
  // Only the first element spells out std::pair. The list takes its element type from it, and the
  // plain braces of the second convert to that type.
  for (const auto& [net, warned] : {std::pair{"SW", false}, {"GND", true}}) {
    const json nets = {{"SDA", {"U1.1", "U2.1", "R5.1"}}, {net, {"R5.2", "U9.1"}}};
    EXPECT_EQ(findings(parts, nets, "i2c_pullups").size(), warned ? 1u : 0u) << net;
  }
}
