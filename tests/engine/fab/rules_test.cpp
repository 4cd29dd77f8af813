// Rule values taken from design-rule lists: copper clearance rules, the board
// clearance and the board via size with its descriptor readers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/fab.hpp"
#include "eda_checks/features.hpp"
#include "eda_checks/input.hpp"

namespace in = eda_checks::input;
namespace fab = eda_checks::fab;
namespace features = eda_checks::features;
using nlohmann::json;

namespace {

// The walk starts at position 0 of a one-element list, so the result is empty when that element is
// not accepted as a clearance rule.
std::optional<fab::ClearanceRule> one_rule(const json& rule) {
  const std::vector<json> rules = {rule};
  std::size_t pos = 0;
  return fab::next_clearance_rule(rules, pos);
}

using Rules = std::vector<json>;

// The kind is the integer 0, which is enough for a rule to be read as a clearance; leaving out
// scope1 makes the rule apply to the whole board.
json gap(double mm, json scope1 = "All") { return {{"kind", 0}, {"clearanceMm", mm}, {"scope1", scope1}}; }

}  // namespace

TEST(EngineRules, ClearanceRuleForms) {
  struct Case {
    json rule;
    std::optional<double> gap;
  };
  // Values come with units that are turned into millimetres: 8 mil is 8 x 0.0254 = 0.2032 and 0.1
  // inch is 2.54. Names such as "Board Outline Clearance" or "Same Net" refuse a rule even when
  // its kind fits, and only the boolean false disables one, not the text "no".
  const Case cases[] = {
      {{{"kind", 0}, {"enabled", true}, {"clearanceMm", 0.15}}, 0.15},
      {{{"kind", "Clearance"}, {"value", "8 mil"}}, 0.2032},
      {{{"kind", "Clearance"}, {"value", " 0.2mm "}}, 0.2},
      {{{"kind", "Clearance"}, {"value", "0.1 IN"}}, 2.54},
      {{{"kind", "Clearance"}, {"value", "150\xC2\xB5m"}}, 0.15},
      {{{"kind", "Clearance"}, {"value", "0.2"}}, std::nullopt},  // no unit, no descriptor
      {{{"kind", "Clearance"}, {"value", "0.2"}, {"descriptor", "Gap=0.3mm"}}, 0.3},
      {{{"kindName", "Clearance"}, {"descriptor", "Clearance Constraint (Gap=10mil) (All),(All)"}}, 0.254},
      {{{"name", "My CLEARANCE"}, {"gapMm", 0.1}, {"minMm", 0.5}}, 0.1},
      {{{"name", "Board Outline Clearance"}, {"kind", 0}, {"clearanceMm", 0.3}}, std::nullopt},
      {{{"kind", "HoleToHoleClearance"}, {"clearanceMm", 0.3}}, std::nullopt},
      {{{"kind", "Clearance"}, {"name", "Same Net"}, {"clearanceMm", 0.3}}, std::nullopt},
      {{{"kind", 0}, {"enabled", false}, {"clearanceMm", 0.3}}, std::nullopt},
      {{{"kind", 0}, {"enabled", "no"}, {"clearanceMm", 0.3}}, 0.3},
      {{{"kind", 0.0}, {"clearanceMm", 0.3}}, std::nullopt},  // kind must be the integer 0
      {{{"kindName", "clearance"}, {"clearanceMm", 0.3}}, std::nullopt},
      {{{"kind", 0}, {"descriptor", "Gap=x"}, {"value", "1mm"}}, 1.0},
      {{{"kind", 0}, {"descriptor", "no gap here"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = one_rule(c.rule);
    // A mismatch ends the test here, so the dereference of c.gap below is reached only when both
    // sides hold a value.
    ASSERT_EQ(got.has_value(), c.gap.has_value()) << c.rule;
    if (got) {
      EXPECT_NEAR(got->gap_mm, *c.gap, 1e-12) << c.rule;
    }
  }
}

TEST(EngineRules, ClearanceScopesAndListWalk) {
  // The arrow reads the optional unchecked, so these three rules must be ones the reader accepts.
  EXPECT_FALSE(one_rule(gap(0.2, "NetClass('Power')"))->all_scope);
  EXPECT_TRUE(one_rule({{"kind", 0}, {"clearanceMm", 0.2}, {"scope1", "ALL"}, {"scope2", ""}})->all_scope);
  EXPECT_FALSE(one_rule({{"kind", 0}, {"clearanceMm", 0.2}, {"scope", "InNet('GND')"}})->all_scope);
  // The string and the Width rule are stepped over without ending the walk, which leaves two
  // clearance values.
  const std::vector<json> rules = {json("junk"), gap(0.2), {{"kind", "Width"}}, gap(0.127, "InNetClass('HS')")};
  EXPECT_EQ(in::clearance_rule_values(rules).size(), 2u);
  // The minimum also counts scoped rules: 0.127 belongs to a net class, yet it beats the 0.2 of
  // the whole board.
  EXPECT_EQ(fab::rules_min_clearance(rules), 0.127);
  EXPECT_FALSE(fab::rules_min_clearance(Rules{}));
}

TEST(EngineRules, BoardClearance) {
  struct Case {
    std::vector<json> rules;
    std::optional<double> want;
  };
  // The last column is compared exactly, so the rounding to three decimals is part of the result:
  // 0.12345 becomes 0.123 and 0.0005 goes up to 0.001.
  const Case cases[] = {
      {{gap(0.2), gap(0.15), gap(0.1, "InNet('X')")}, 0.2},     // the largest all-scope one
      {{gap(0.1, "InNet('X')"), gap(0.3, "InNet('Y')")}, 0.1},  // only scoped: the smallest
      {{gap(0.12345)}, 0.123},
      {{gap(0.0005)}, 0.001},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(in::rules_clearance_mm(c.rules), c.want);
}

TEST(EngineRules, DescriptorNumbers) {
  const std::string d = "Routing Via (MinWidth=0.4mm) (PreferredWidth=20MIL) (PreferredHoleWidth=0.3 mm)";
  // 20 mil is 20 x 0.0254 = 0.508 mm, and the unit is accepted in capitals.
  EXPECT_NEAR(*features::descriptor_number_mm(d, "PreferredWidth"), 0.508, 1e-12);
  EXPECT_EQ(features::descriptor_number_mm(d, "MinWidth"), 0.4);
  EXPECT_FALSE(features::descriptor_number_mm(d, "Width"));               // "(Width=" does not occur
  EXPECT_FALSE(features::descriptor_number_mm(d, "PreferredHoleWidth"));  // a blank before the unit
  EXPECT_FALSE(features::descriptor_number_mm("(A=1mm", "A"));            // no closing parenthesis
  // A bare number in a descriptor counts as millimetres, whereas a clearance rule's "value"
  // without a unit is refused.
  EXPECT_EQ(features::descriptor_number_mm("(A=2.5)", "A"), 2.5);
}

TEST(EngineRules, BoardViaRule) {
  // The kind is matched without regard to case.
  const auto via = in::board_via_rule(Rules{json{{"kind", "VIA"}, {"sizeMm", 0.6}, {"drillMm", 0.3}}});
  ASSERT_TRUE(via);
  EXPECT_EQ(via->size_mm, 0.6);
  EXPECT_EQ(via->drill_mm, 0.3);
  EXPECT_FALSE(in::board_via_rule(Rules{json{{"kind", "via"}, {"sizeMm", 0.6}, {"drillMm", 0.3}, {"enabled", false}}}));
  EXPECT_TRUE(in::board_via_rule(Rules{json{{"kind", "via"}, {"sizeMm", 0.6}, {"drillMm", 0.3}, {"enabled", "yes"}}}));
  // A size given as text is not converted, so the rule yields no via.
  EXPECT_FALSE(in::board_via_rule(Rules{json{{"kind", "via"}, {"sizeMm", "0.6"}, {"drillMm", 0.3}}}));

  // The spelling "PreferedWidth" is read as well as "PreferredWidth"; the 0.5 expected further
  // down depends on it.
  const json scoped = {{"descriptor", "Routing Via (PreferedWidth=0.5mm) (PreferredHoleWidth=0.25mm)"},
                       {"scope1", "InNet('GND')"},
                       {"priority", 1}};
  const json all = {{"descriptor", "Routing Via (PreferredWidth=0.7mm) (PreferredHoleWidth=0.35mm)"},
                    {"scope1", "All"}};
  // The scoped rule comes first in the list and has priority 1, so only its scope can put it
  // behind the other.
  const auto chosen = in::board_via_rule(Rules{scoped, all});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->size_mm, 0.7);  // the all-scope rule sorts first
  EXPECT_EQ(chosen->drill_mm, 0.35);
  // The first rule names no scope and does not gain the precedence of "All"; otherwise its 1 mm
  // would be chosen.
  const auto by_priority = in::board_via_rule(
      Rules{json{{"descriptor", "Routing Via (PreferedWidth=1mm) (PreferredHoleWidth=0.5mm)"}}, scoped});
  EXPECT_EQ(by_priority->size_mm, 0.5);  // priority 1 before a missing priority (99)
  // Only the first sorted rule is read: without a hole width there is no via size.
  EXPECT_FALSE(
      in::board_via_rule(Rules{json{{"descriptor", "Routing Via (PreferredWidth=0.7mm)"}, {"scope1", "All"}}, scoped}));
  // Unlike the kind, the descriptor's leading words must match in case.
  EXPECT_FALSE(
      in::board_via_rule(Rules{json{{"descriptor", "routing via (PreferredWidth=0.7mm) (PreferredHoleWidth=0.3mm)"}}}));
  EXPECT_FALSE(in::board_via_rule(Rules{}));
}
