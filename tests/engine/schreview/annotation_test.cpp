// The annotation and no-connect checks of the schematic review.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/schreview.hpp"
#include "schreview_fixture.hpp"

using nlohmann::json;
using schreview_test::findings;
using schreview_test::messages;
using schreview_test::part;
using schreview_test::pin;

namespace {

// Runs the schematic review on small hand-made part lists and checks what the annotation and
// no-connect rules report. The helper below builds one part with passive pins, named P plus the
// number, and writes a unit key only when the text is not empty, so "" stands for a symbol without
// units. Each test passes parts and nets to findings with a rule name, then compares messages and
// other fields of the result.
json symbol(const std::string& designator, const std::string& unit, std::vector<std::string> numbers) {
  json pins = json::array();
  for (const std::string& n : numbers) pins.push_back(pin(n, "P" + n, "passive"));
  json s = part(designator, std::move(pins));
  if (!unit.empty()) s["unit"] = unit;
  return s;
}

}  // namespace

TEST(SchematicAnnotation, UnannotatedAndSharedDesignators) {
  using Messages = std::vector<std::string>;
  struct Case {
    json parts;
    // Compared as a whole list, so order counts: the first row passes U? before R? but expects R?
    // first.
    Messages messages;
  };
  // Without units, pins decide: both R5 parts carry pins 1 and 2 and clash, the U2 halves share
  // none and pass, and the U4 pair has no pins to clash. The reported number is not always the
  // part count: five U1 parts give 2, while three U7 parts give 3 though only two of them share
  // pin 2.
  const Case cases[] = {
      {{symbol("U?", "", {"1"}), symbol("R?", "", {}), symbol("R1", "A", {}), symbol("R1", "A", {})},
       {"R? is not annotated", "U? is not annotated", "Reference R1 is used by 2 different symbols"}},
      {{json::object(), {{"designator", ""}}, {{"designator", 7}}}, {"A symbol is not annotated"}},
      {{symbol("U1", "A", {}), symbol("U1", "B", {})}, {}},
      {{symbol("U1", "A", {}), symbol("U1", "A", {}), symbol("U1", "A", {}), symbol("U1", "B", {}),
        symbol("U1", "B", {})},
       {"Reference U1 is used by 2 different symbols"}},
      {{symbol("R5", "", {"1", "2"}), symbol("R5", "", {"1", "2"})}, {"Reference R5 is used by 2 different symbols"}},
      {{symbol("U2", "", {"1", "2", "3", "4", "5", "6", "7"}), symbol("U2", "", {"8", "9", "10", "11", "12", "13", "14"})},
       {}},
      {{symbol("U4", "", {}), symbol("U4", "", {})}, {}},
      // A symbol with a unit is never compared with a unit-less one.
      {{symbol("U6", "A", {"1"}), symbol("U6", "", {"1"})}, {}},
      {{symbol("U7", "", {"1"}), symbol("U7", "", {"2"}), symbol("U7", "", {"2", "3"})},
       {"Reference U7 is used by 3 different symbols"}},
      // Units given as integers (a saved sheet's partId): units 1 and 2 share
      // the common pins without being one symbol twice.
      {{json::parse(R"({"designator":"U8","partId":1,"pins":[{"number":"4"},{"number":"1"}]})"),
        json::parse(R"({"designator":"U8","partId":2,"pins":[{"number":"4"},{"number":"7"}]})")},
       {}},
      {{json::parse(R"({"designator":"U8","partId":1})"), json::parse(R"({"designator":"U8","partId":1})")},
       {"Reference U8 is used by 2 different symbols"}},
  };
  for (const Case& c : cases) {
    const json found = findings(c.parts, json::object(), "annotation");
    EXPECT_EQ(messages(found), c.messages) << c.parts;
    for (const json& f : found) EXPECT_EQ(f["severity"], "error");
  }
  // Several nameless parts fold into one finding, with "A symbol" standing in for the missing
  // designator.
  const json found = findings(json::array({json::object(), json::object(), json::object()}), json::object(), "annotation");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["refs"], json({"A symbol"}));
}

TEST(SchematicAnnotation, WiredNoConnectPin) {
  const json parts = json::array({part("U1", {pin("12", "NC", "No Connect"), pin("3", "A", "io")})});
  // Net X joins an ordinary io pin to another part, so a single finding shows that only the
  // no-connect pin is reported.
  const json wired = findings(parts, {{"SIG", {"U1.12", "R1.1"}}, {"X", {"U1.3", "R2.1"}}}, "no_connect_connected");
  ASSERT_EQ(wired.size(), 1u);
  EXPECT_EQ(wired[0]["message"], "No-connect flag on U1.12 NC but the pin is wired to SIG");
  EXPECT_EQ(wired[0]["pin"], "U1.12");
  EXPECT_EQ(wired[0]["nets"], json({"SIG"}));
  EXPECT_EQ(wired[0]["severity"], "warning");
  // A net holding nothing but the pin itself does not count as wired.
  EXPECT_TRUE(findings(parts, {{"SIG", {"U1.12"}}}, "no_connect_connected").empty());
  EXPECT_TRUE(findings(parts, json::object(), "no_connect_connected").empty());
}
