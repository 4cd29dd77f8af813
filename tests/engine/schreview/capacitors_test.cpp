// The capacitor checks of the schematic review: regulator input and output
// capacitors, bulk capacitance on rails, and the capacitance texts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "eda_checks/schreview.hpp"
#include "schreview_fixture.hpp"

using nlohmann::json;
namespace sr = eda_checks::schreview;
using schreview_test::findings;
using schreview_test::messages;
using schreview_test::part;
using schreview_test::pin;
using schreview_test::two_pin;

namespace {

// Checks how the review judges capacitors around a regulator and on supply rails, and how
// capacitance texts are read and printed. The design tests build parts and a net map side by side,
// where a net lists pins as "C2.1", so each added capacitor needs both a part and its two net
// entries. They then run one rule through findings, or the whole review through review_pins. This
// regulator is shared by the designs made in regulator_design; its input pin has type power and
// its output pin type supply, a difference the rail check depends on.
const json kRegulator = part("U1", {pin("1", "GND", "power"), pin("2", "VOUT", "supply"), pin("3", "VIN", "power")},
                             "Regulator_Linear:AP2112K-3.3");

// U1 from +5V to +3V3 with C1 on its input and the given capacitors (value,
// from net) to ground.
json regulator_design(bool input_cap, const std::vector<std::pair<std::string, std::string>>& caps, json& nets) {
  json parts = json::array({kRegulator});
  // Replaces whatever the caller's nets held, so extra entries must be added after this call.
  nets = {{"+5V", {"U1.3"}}, {"+3V3", {"U1.2"}}, {"GND", {"U1.1"}}};
  if (input_cap) {
    parts.push_back(two_pin("C1", "10uF"));
    nets["+5V"].push_back("C1.1");
    nets["GND"].push_back("C1.2");
  }
  // Numbering starts at 2 even without an input capacitor, which keeps C1 reserved for the input.
  int n = 2;
  for (const auto& [value, net] : caps) {
    const std::string ref = "C" + std::to_string(n++);
    parts.push_back(two_pin(ref, value));
    nets[net].push_back(ref + ".1");
    nets["GND"].push_back(ref + ".2");
  }
  return parts;
}

}  // namespace

TEST(SchematicCapacitors, RegulatorOutputCapacitance) {
  using Caps = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Caps caps;
    std::vector<std::string> messages;
  };
  // Two 470n parts add up to 940n, yet the message names 470n: the largest single capacitor is
  // reported, not the sum.
  const Case cases[] = {
      {{{"100nF", "+3V3"}}, {"Regulator U1 output +3V3 has only 100n of capacitance"}},
      {{{"1uF", "+3V3"}}, {}},
      {{{"100nF", "+3V3"}, {"TBD", "+3V3"}}, {}},  // a value that cannot be judged
      {{{"470n", "+3V3"}, {"470n", "+3V3"}}, {"Regulator U1 output +3V3 has only 470n of capacitance"}},
      {{{"10 uF", "+3V3"}}, {}},  // with a space it reads as no capacitance
      {{}, {"Regulator U1 has no output capacitor on +3V3"}},
  };
  for (const Case& c : cases) {
    json nets;
    // The input capacitor is present in every row, so only output messages can appear.
    const json parts = regulator_design(true, c.caps, nets);
    const json found = findings(parts, nets, "regulator_caps");
    EXPECT_EQ(messages(found), c.messages) << nets;
    if (!found.empty()) {
      EXPECT_EQ(found[0]["refs"], json({"U1"}));
      EXPECT_EQ(found[0]["nets"], json({"+3V3"}));
      EXPECT_EQ(found[0]["severity"], "warning");
    }
  }
}

TEST(SchematicCapacitors, InputCapacitorThenRailFinding) {
  json nets;
  json parts = regulator_design(false, {}, nets);
  // A capacitor between the two rails is no capacitor to ground.
  parts.push_back(two_pin("C9", "1uF"));
  // C9 bridges the rails and never reaches GND, so both regulator messages must still appear,
  // input first.
  nets["+5V"].push_back("C9.1");
  nets["+3V3"].push_back("C9.2");
  EXPECT_EQ(messages(findings(parts, nets, "regulator_caps")),
            (std::vector<std::string>{"Regulator U1 has no input capacitor on +5V",
                                      "Regulator U1 has no output capacitor on +3V3"}));
  const json body = sr::review_pins(parts, nets);
  // Only +5V is listed, because the regulator draws from it through a power pin; its pin on +3V3
  // is a supply pin and does not count as a load.
  ASSERT_EQ(body["infos"].size(), 1u);
  EXPECT_EQ(body["infos"][0]["message"], "Rail +5V feeds 1 IC pin(s) but has no capacitance to ground");
  EXPECT_EQ(body["infos"][0]["refs"], json::array());
}

TEST(SchematicCapacitors, BulkCapacitance) {
  // One power pin on each part gives the count of 2 in the messages below.
  const json ics = json::array({part("U5", json::array({pin("1", "VDD", "power")})), part("U6", json::array({pin("1", "VDD", "power")}))});
  struct Case {
    std::vector<std::string> values;
    // No value means that the rail must give no finding; refs is then not compared.
    std::optional<std::string> message;
    json refs;
  };
  // 4.7uF is enough bulk beside 100n. "10 uF" cannot be read, and one unreadable value is enough
  // to keep the rule silent. With no capacitors at all the wording changes and refs is an empty
  // array.
  const Case cases[] = {
      {{"100n", "100n"}, "Rail +3V3 feeds 2 IC pin(s) but has no bulk capacitor (largest is 100n)", {"C1", "C2"}},
      {{"100n", "4.7uF"}, std::nullopt, nullptr},
      {{"100n", "10 uF"}, std::nullopt, nullptr},
      {{}, "Rail +3V3 feeds 2 IC pin(s) but has no capacitance to ground", json::array()},
  };
  for (const Case& c : cases) {
    json parts = ics;
    json nets = {{"+3V3", {"U5.1", "U6.1"}}, {"GND", json::array()}};
    int n = 1;
    for (const std::string& value : c.values) {
      const std::string ref = "C" + std::to_string(n++);
      parts.push_back(two_pin(ref, value));
      nets["+3V3"].push_back(ref + ".1");
      nets["GND"].push_back(ref + ".2");
    }
    const json found = findings(parts, nets, "bulk_capacitance");
    // Stops the test on a wrong count, so found[0] below is read only when it exists.
    ASSERT_EQ(found.size(), c.message ? 1u : 0u) << nets;
    if (c.message) {
      EXPECT_EQ(found[0]["message"], *c.message);
      EXPECT_EQ(found[0]["refs"], c.refs);
      EXPECT_EQ(found[0]["severity"], "info");
    }
  }
  // Loads that take no power (passive, supply or input pins) ask for no bulk capacitor.
  const json quiet = json::array({two_pin("R1"), part("U7", {pin("1", "VO", "supply"), pin("2", "I", "input")})});
  EXPECT_TRUE(findings(quiet, {{"+3V3", {"R1.1", "U7.1", "U7.2"}}}, "bulk_capacitance").empty());
}

TEST(SchematicCapacitors, CapacitanceTexts) {
  // The prefix letter may stand in for the decimal point, so 4u7 is 4.7e-6. Outer spaces are
  // dropped, and text after a slash, comma or space, such as a voltage, is ignored. A number
  // without a prefix gives no value, and neither does "1F". Both Unicode forms of the micro sign
  // are accepted.
  const std::pair<const char*, std::optional<double>> values[] = {
      {"100nF", 1e-7},     {"0.1uF/50V", 1e-7}, {"4u7", 4.7e-6},      {"10\u00b5F 16V", 1e-5}, {"10\u03bcF", 1e-5},
      {"22p", 2.2e-11},    {"1000uf,X5R", 1e-3}, {" 10uF ", 1e-5},    {"10 uF", std::nullopt}, {"10", std::nullopt},
      {"1F", std::nullopt}, {"TBD", std::nullopt}, {"4u7n", std::nullopt}, {"u", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& [text, farads] : values) {
    const auto got = sr::parse_capacitance(text);
    ASSERT_EQ(got.has_value(), farads.has_value()) << text;
    if (farads) {
      EXPECT_DOUBLE_EQ(*got, *farads) << text;
    }
  }
  // Output has a prefix but no F, and is rounded to four significant digits without trailing
  // zeros: 1.2346e-9 gives 1.235n and 1e-6 gives 1u.
  const std::pair<double, const char*> shown[] = {{4.7e-7, "470n"}, {1e-6, "1u"},     {2.2e-11, "22p"},
                                                  {1.5e-6, "1.5u"}, {1e-5, "10u"},     {1.2346e-9, "1.235n"}};
  for (const auto& [farads, text] : shown) EXPECT_EQ(sr::format_farads(farads), text) << farads;
}
