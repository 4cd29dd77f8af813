/*
 * Checks three text helpers of the agent by direct calls, with no fixture or state carried between
 * tests: rule kind numbers to names, a name order that reads digit runs as numbers, and the folder
 * part of a path.
 */
#include <gtest/gtest.h>

#include "zeziru/agent/agent.hpp"

TEST(RuleKindName, NamedAndNumberedKinds) {
  EXPECT_EQ(agent::rule_kind_name(0), "Clearance");
  EXPECT_EQ(agent::rule_kind_name(24), "ComponentClearance");
  EXPECT_EQ(agent::rule_kind_name(62), "UnpouredPolygon");
  // A number without a name still gives a usable text, made from the number itself.
  EXPECT_EQ(agent::rule_kind_name(1), "kind 1");
  EXPECT_EQ(agent::rule_kind_name(63), "kind 63");
}

TEST(NaturalCmp, NumbersByValue) {
  using std::strong_ordering;
  // Equal means equal in value, not in spelling: C01 and C1 tie, while R1 and r1 stay apart
  // because letter case counts.
  const std::tuple<const char*, const char*, strong_ordering> cases[] = {
      {"U9", "U10", strong_ordering::less},   {"U2", "U10", strong_ordering::less},
      {"R1", "r1", strong_ordering::less},    {"C01", "C1", strong_ordering::equal},
      {"U1", "U1", strong_ordering::equal},   {"U1", "U1A", strong_ordering::less},
      {"", "", strong_ordering::equal},       {"", "a", strong_ordering::less},
      {"b", "a", strong_ordering::greater},   {"U10", "U9", strong_ordering::greater},
      {"X99999999999999999999", "X1", strong_ordering::less},  // too long a run counts as 0
  };
  for (const auto& [a, b, order] : cases) EXPECT_EQ(agent::natural_cmp(a, b), order) << a << " vs " << b;
}

TEST(ParentFolder, LowerCaseFolderPart) {
  EXPECT_EQ(agent::parent_folder("C:/Work/Board.PcbDoc"), "c:\\work");
  EXPECT_EQ(agent::parent_folder("Board.PcbDoc"), std::nullopt);
  // A leading separator gives an empty folder, which differs from nullopt, the answer when the
  // path has no separator at all.
  EXPECT_EQ(agent::parent_folder("\\Board.PcbDoc"), "");
  EXPECT_EQ(agent::parent_folder(""), std::nullopt);
}
