// The sources and loads of a simulation copy: values, designators, nets,
// stimulus texts, the agent's part parameters, Ref.Pin references and the
// pin checks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <variant>

#include "simulation/simcopy/internal.hpp"
#include "simulation/simcopy/simcopy.hpp"

using nlohmann::json;
using simcopy::SimCopyPart;

namespace {

// The parts of the arguments, or the bad_args error text.
std::variant<std::vector<SimCopyPart>, std::string> parts_of(const json& args) {
  // Turns the result into a variant so that tables can compare either side. On failure it also
  // checks what the item errors share: the bad_args code and no _hint.
  auto parts = simcopy::build_parts(args);
  if (parts) return *parts;
  EXPECT_EQ(parts.error()["errorCode"], "bad_args");
  EXPECT_FALSE(parts.error().contains("_hint"));
  return parts.error()["error"].get<std::string>();
}

}  // namespace

TEST(SimCopyParts, SpiceValues) {
  // Numbers are formatted: 0.0047 and 1000 stay plain, 0.0000047 and 2200000 get an exponent
  // without padding zeros. Texts are trimmed and otherwise kept as written, so "+1e3" keeps its
  // sign and "1E-6" its capital. The "(no spaces or symbols)" ending belongs to texts with a
  // forbidden character; "1.2.3" and "." have only allowed characters but form no number, so their
  // message lacks it.
  const struct {
    json value;
    const char* text;  // the SPICE text, or the error
  } cases[] = {
      {0.0000047, "4.7e-6"},
      {2200000, "2.2e6"},
      {1000, "1000"},
      {0.5, "0.5"},
      {0, "0"},
      {0.0047, "0.0047"},
      {"-5", "-5"},
      {"+1e3", "+1e3"},
      {"1E-6", "1E-6"},
      {" 10Meg ", "10Meg"},
      {"3", "3"},
      {".5", ".5"},
      {"1e", "1e"},  // an 'e' without a digit after it starts the suffix
      {"4.7 u", "4.7 u: a SPICE value such as 10k, 4.7u or 1e-6 (no spaces or symbols)"},
      {"10k!", "10k!: a SPICE value such as 10k, 4.7u or 1e-6 (no spaces or symbols)"},
      {"1.2.3", "1.2.3: a SPICE value such as 10k, 4.7u or 1e-6"},
      {".", ".: a SPICE value such as 10k, 4.7u or 1e-6"},
      {true, "true: a number, or a SPICE value such as 10k or 4.7u"},
      {json::array({1}), "[1]: a number, or a SPICE value such as 10k or 4.7u"},
  };
  for (const auto& c : cases) {
    const auto got = simcopy::spice_value_text(c.value);
    // Value and error are both texts, so one column of the table serves both outcomes.
    EXPECT_EQ(got ? *got : got.error(), c.text) << c.value.dump();
  }
}

TEST(SimCopyParts, SourcesAndLoads) {
  const struct {
    json args;
    // Field order: designator, value or stimulus text, plus net, minus net, SPICE prefix, kind,
    // subkind. Sources come before loads. A missing minus becomes GND, a missing type means a
    // voltage source or a resistor, and a missing designator becomes the prefix with SIM and a
    // number. Left-out stimulus values are filled in: the pulse with v1 0, v2 5, width 1u and
    // period 2u gets delay 0 and 1n edges, giving PULSE(0 5 0 1n 1n 1u 2u). A null "sin" counts as
    // not given, and a third entry in a pwl point is dropped.
    std::vector<SimCopyPart> parts;
  } cases[] = {
      {{{"sources", {{{"plus", "IN"}, {"dc", 5}}}}},
       {{"VSIM1", "DC 5", "IN", "GND", "V", "Voltage Source", "DC Source"}}},
      {{{"loads", {{{"type", "capacitor"}, {"value", "1u"}, {"ic", 0}, {"plus", "OUT"}}}}},
       {{"CSIM1", "1u IC=0", "OUT", "GND", "C", "General", "Capacitor"}}},
      {{{"sources", {{{"net", " IN "}, {"sin", {{"amplitude", 1}, {"frequency", "1k"}}}}}}},
       {{"VSIM1", "SIN(0 1 1k 0 0 0)", "IN", "GND", "V", "Voltage Source", "Sinusoidal"}}},
      {{{"sources", {{{"plus", "IN"}, {"pulse", {{"v1", 0}, {"v2", 5}, {"width", "1u"}, {"period", "2u"}}}}}}},
       {{"VSIM1", "PULSE(0 5 0 1n 1n 1u 2u)", "IN", "GND", "V", "Voltage Source", "Pulse"}}},
      {{{"sources", {{{"plus", "IN"}, {"ac", 1}}, {{"type", "I"}, {"plus", "A"}, {"minus", "AGND"}, {"ac", {{"phase", 90}}}}}}},
       {{"VSIM1", "AC 1 0", "IN", "GND", "V", "Voltage Source", "DC Source"},
        {"ISIM1", "AC 1 90", "A", "AGND", "I", "Current Source", "DC Source"}}},
      {{{"sources", {{{"plus", "IN"}, {"dc", 1}, {"pwl", {{0, 0}, {"1m", 5, "ignored"}}}, {"sin", nullptr}}}}},
       {{"VSIM1", "DC 1 PWL(0 0 1m 5)", "IN", "GND", "V", "Voltage Source", "Piecewise Linear"}}},
      {{{"sources", {{{"designator", "vin"}, {"plus", "3.3V"}, {"dc", 3.3}}}}, {"loads", {{{"plus", "R1.2"}, {"value", 100}}}}},
       {{"vin", "DC 3.3", "3.3V", "GND", "V", "Voltage Source", "DC Source"},
        {"RSIM1", "100", "R1.2", "GND", "R", "General", "Resistor"}}},
  };
  for (const auto& c : cases) {
    const auto got = parts_of(c.args);
    // The streamed std::get runs only when the assertion fails, and then the variant does hold the
    // error text.
    ASSERT_TRUE(std::holds_alternative<std::vector<SimCopyPart>>(got)) << std::get<std::string>(got);
    EXPECT_EQ(std::get<std::vector<SimCopyPart>>(got), c.parts) << c.args.dump();
  }
  // Two sources may share a net; only the automatic number moves on.
  const auto two = std::get<std::vector<SimCopyPart>>(parts_of({{"sources", {{{"plus", "IN"}, {"dc", 1}}, {{"plus", "IN"}, {"dc", 2}}}}}));
  EXPECT_EQ(two[1].designator, "VSIM2");
}

TEST(SimCopyParts, ItemErrors) {
  const struct {
    // Points whose first entry is a text are spelled with json::array, because nlohmann reads a
    // braced list of pairs that start with a string as an object.
    json args;
    // Each text starts with the list and the zero-based index of the bad item. The table also
    // fixes which check wins: load vsim1 fails on its first letter although VSIM1 is taken as
    // well, and sin with pwl fails as a double stimulus before the missing frequency is noticed.
    // Duplicates are found without regard to case and include automatic names. A plus that is
    // present but null is an error even when net is given, so net is no fallback for it.
    const char* error;
  } cases[] = {
      {{{"sources", {{{"plus", "IN"}, {"dc", 1}}}}, {"loads", {{{"designator", "vsim1"}, {"plus", "X"}, {"value", 1}}}}},
       "loads[0]: designator vsim1: SPICE names a R element by its first letter, so start it with R"},
      {{{"sources", {{{"plus", "IN"}, {"dc", 1}}, {{"designator", "VSIM1"}, {"plus", "IN"}, {"dc", 1}}}}},
       "sources[1]: designator VSIM1 is used twice"},
      {{{"sources", {{{"plus", "IN"}, {"dc", 1}}}}, {"loads", {{{"designator", "Rsim1"}, {"plus", "X"}, {"value", 1}},
                                                              {{"designator", "rsim1"}, {"plus", "X"}, {"value", 1}}}}},
       "loads[1]: designator rsim1 is used twice"},
      {{{"sources", {{{"designator", "R_in"}, {"plus", "IN"}, {"dc", 1}}}}},
       "sources[0]: designator R_in: SPICE names a V element by its first letter, so start it with V"},
      {{{"sources", {{{"designator", "V-1"}, {"plus", "IN"}, {"dc", 1}}}}}, "sources[0]: designator V-1: letters, digits and _ only"},
      {{{"sources", {{{"type", "battery"}, {"plus", "IN"}, {"dc", 1}}}}}, "sources[0]: source type battery: voltage or current"},
      {{{"sources", {{{"plus", "IN"}, {"dc", "x"}}}}}, "sources[0]: dc: x: a SPICE value such as 10k, 4.7u or 1e-6"},
      {{{"sources", {{{"plus", "IN"}, {"dc", 1}, {"sin", {{"amplitude", 1}}}, {"pwl", {{0, 1}}}}}}},
       "sources[0]: give one of sin, pulse or pwl"},
      {{{"sources", {{{"plus", "IN"}, {"sin", {{"amplitude", 1}}}}}}}, "sources[0]: sin.frequency is required"},
      {{{"sources", {{{"plus", "IN"}, {"sin", 5}}}}}, "sources[0]: sin.amplitude is required"},
      {{{"sources", {{{"plus", "IN"}, {"pulse", {{"v1", 0}, {"width", 1}, {"period", 2}}}}}}}, "sources[0]: pulse.pulsed is required"},
      {{{"sources", {{{"plus", "IN"}, {"sin", {{"amplitude", "a b"}, {"frequency", 1}}}}}}},
       "sources[0]: sin.amplitude: a b: a SPICE value such as 10k, 4.7u or 1e-6"},
      {{{"sources", {{{"plus", "IN"}, {"pwl", json::array()}}}}}, "sources[0]: pwl: [[time, value], ...]"},
      {{{"sources", {{{"plus", "IN"}, {"pwl", json::array({json::array({1})})}}}}}, "sources[0]: pwl: each point is [time, value]"},
      {{{"sources", {{{"plus", "IN"}, {"pwl", json::array({json::array({"t", 1})})}}}}}, "sources[0]: t: a SPICE value such as 10k, 4.7u or 1e-6"},
      {{{"sources", {{{"plus", "IN"}, {"ac", {{"phase", "?"}}}}}}}, "sources[0]: ac phase: ?: a SPICE value such as 10k, 4.7u or 1e-6"},
      {{{"sources", {{{"plus", "IN"}}}}}, "sources[0]: a source needs dc, ac, sin, pulse or pwl"},
      {{{"sources", {{{"plus", nullptr}, {"net", "A"}, {"dc", 1}}}}},
       "sources[0]: plus is required: the net (or Ref.Pin) the part's first pin goes to"},
      {{{"sources", {{{"plus", "NET A"}, {"dc", 1}}}}}, "sources[0]: plus: NET A is not a net name"},
      {{{"sources", {{{"plus", "A"}, {"minus", "A|B"}, {"dc", 1}}}}}, "sources[0]: minus: A|B is not a net name"},
      {{{"loads", {{{"type", "diode"}, {"plus", "X"}, {"value", 1}}}}}, "loads[0]: load type diode: resistor, capacitor or inductor"},
      {{{"loads", {{{"plus", "X"}}}}}, "loads[0]: value is required: 10, 4.7u, 1k ..."},
      {{{"loads", {{{"plus", "X"}, {"value", 1}, {"ic", "1 V"}}}}}, "loads[0]: ic: 1 V: a SPICE value such as 10k, 4.7u or 1e-6 (no spaces or symbols)"},
  };
  for (const auto& c : cases) {
    const auto got = parts_of(c.args);
    // Stops here if the arguments were accepted, since std::get on the other alternative would
    // throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.args.dump();
    EXPECT_EQ(std::get<std::string>(got), c.error);
  }
}

TEST(SimCopyParts, AgentParametersAndPartResult) {
  const SimCopyPart v{"VSIM1", "DC 12", "IN", "gnd", "V", "Voltage Source", "DC Source"};
  const auto params = simcopy::sim_part_params(v, "auto", "1000");
  // A vector of pairs, so the order of the parameters is checked along with their values. The
  // position passes through as text, "auto" included, and the stimulus appears twice: as the
  // comment and at the end of the netlist template.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"des", "VSIM1"}, {"x", "auto"}, {"y", "1000"}, {"comment", "DC 12"}, {"name", "OVIX_VSIM1"},
      {"desc", "DC Source (zeziru_sim_copy)"}, {"kind", "Voltage Source"}, {"subkind", "DC Source"}, {"prefix", "V"},
      {"netlist", "@DESIGNATOR %1 %2 DC 12"}, {"pn1", "+"}, {"pn2", "-"}};
  EXPECT_EQ(params, want);
  const SimCopyPart r{"RSIM1", "10k", "OUT", "AGND", "R", "General", "Resistor"};
  // Index 10 is pn1, the name of the first pin: a resistor's pins are numbered where a source has
  // + and -.
  EXPECT_EQ(simcopy::sim_part_params(r, "4100", "3000")[10].second, "1");
  // The element name is the prefix followed by the whole designator, hence the double V. Ground in
  // any case becomes node 0, while AGND below stays a net of its own.
  EXPECT_EQ(simcopy::part_result(v, nullptr)["spice"], "VVSIM1 IN 0 DC 12");
  EXPECT_EQ(simcopy::part_result(r, json::array({4100, 3000}))["spice"], "RRSIM1 OUT AGND 10k");
  // AGND is a power net even with an empty list; other names need a match in the list, which
  // ignores case.
  EXPECT_EQ(simcopy::connection_kind("agnd", {}), "power");
  EXPECT_EQ(simcopy::connection_kind("vcc", {"VCC"}), "power");
  EXPECT_EQ(simcopy::connection_kind("OUT", {"VCC"}), "label");
}

TEST(SimCopyParts, PinReferencesThroughOneNetlist) {
  int fetched = 0;
  // The fetch function counts its calls, so the test can tell when the netlist is really read.
  simcopy::NetlistCache cache{[&] {
                                ++fetched;
                                return json{{"IN", {"R1.1", "J1.1"}}, {"OUT", {"r1.2", "C1.1"}}, {"U3.A1", {"U3.A1"}}};
                              },
                              {}};
  // Plain net names come back without a fetch. "3.3V" has a dot and is still not taken for a
  // Ref.Pin, so the counter stays at 0.
  EXPECT_EQ(*simcopy::check_nets("GND", "p", cache), "GND");
  EXPECT_EQ(*simcopy::check_nets("3.3V", "p", cache), "3.3V");
  EXPECT_EQ(fetched, 0);
  // From here the netlist is needed. Pins match without regard to case in both directions: R1.2
  // finds "r1.2" and j1.1 finds "J1.1".
  EXPECT_EQ(*simcopy::check_nets("R1.2", "p", cache), "OUT");
  EXPECT_EQ(*simcopy::check_nets("j1.1", "p", cache), "IN");
  // This text is both a net name and a pin on that net, and both readings give the same answer.
  EXPECT_EQ(*simcopy::check_nets("U3.A1", "p", cache), "U3.A1");
  // The second argument is the copy's project path, which comes back in the error so the caller
  // knows which copy was searched.
  const auto missing = simcopy::check_nets("R9.1", "C:\\sim\\P_sim.PrjPcb", cache);
  const json expected = {{"success", false},
                         {"errorCode", "net_not_found"},
                         {"error", "R9.1: no pin R9.1 in the copy's netlist (and no net of that name)"},
                         {"copy", {{"project", "C:\\sim\\P_sim.PrjPcb"}}}};
  EXPECT_EQ(missing.error(), expected);
  // Four lookups, one of them a miss, share a single fetch.
  EXPECT_EQ(fetched, 1);
}

TEST(SimCopyParts, PinChecks) {
  const std::vector<SimCopyPart> parts = {{"VSIM1", "DC 5", "IN", "0", "V", "Voltage Source", "DC Source"},
                                          {"RSIM1", "10k", "LONE", "GND", "R", "General", "Resistor"}};
  // The netlist holds odd entries on purpose. The number 7 still counts as a pin on GND, so
  // VSIM1.2 has 3 - 1 = 2 others. X maps to a text instead of a list, so RSIM1.2 counts as
  // unconnected and its net is null.
  const json nets = {{"GND", {"VSIM1.2", "C1.2", 7}}, {"IN", {"vsim1.1", "R1.1"}}, {"LONE", {"RSIM1.1"}}, {"X", "RSIM1.2"}};
  // A pin is ok when it sits on the wanted net and shares it with another pin: RSIM1.1 is on LONE
  // but alone, so it fails. A wanted "0" is met by GND, and pin names match without regard to
  // case.
  EXPECT_EQ(simcopy::pin_checks(parts, nets), json::parse(R"([
    {"pin":"VSIM1.1","want":"IN","net":"IN","otherPins":1,"ok":true},
    {"pin":"VSIM1.2","want":"0","net":"GND","otherPins":2,"ok":true},
    {"pin":"RSIM1.1","want":"LONE","net":"LONE","otherPins":0,"ok":false},
    {"pin":"RSIM1.2","want":"GND","net":null,"otherPins":0,"ok":false}])"));
}
