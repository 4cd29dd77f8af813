// The command front's verb classes and timing phase.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "verbs/verbs.hpp"
#include "verbs/front_classes.hpp"

using nlohmann::json;

// Pins down how verb names are sorted into classes (needing no instance, observing, taking the
// foreground, clearing the badge) and which name a call is timed under. The first test looks at
// single names, including near misses in case, prefix or trailing space, which fall into no class.
// The second counts class memberships over the whole verb table, so a classed name that is missing
// from the table lowers the sum. The last shows that only demo with the JSON value true for "live"
// gets another phase name.
TEST(FrontClasses, NamesAreComparedWholeAndExactly) {
  struct Case {
    const char* name;
    bool instance_free, observing, takes_foreground, clears_badge;
  };
  // a365_new_thing counts as observing through its prefix alone, but is not instance-free, as
  // a365_status is.
  const Case cases[] = {
      {"readiness", true, true, false, false},     {"status", false, true, false, false},
      {"describe", true, true, false, false},      {"instances", true, true, false, false},
      {"uninstall", true, false, true, false},     {"progress", true, true, false, false},
      {"agent_status", false, true, false, false}, {"dialog_log", false, true, false, false},
      {"a365_status", true, true, false, false},   {"a365_new_thing", false, true, false, false},
      {"foreground", false, false, true, false},   {"launch", false, false, true, false},
      {"demo", false, false, true, false},         {"close", false, false, true, true},
      {"install", false, false, true, false},      {"agent_stop", false, false, false, true},
      {"read_board", false, false, false, false},  {"Status", false, false, false, false},
      {"zeziru_status", false, false, false, false}, {"status ", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verbs::is_instance_free(c.name), c.instance_free) << c.name;
    EXPECT_EQ(verbs::is_observing(c.name), c.observing) << c.name;
    // Driving is the exact opposite of observing, so an unknown or empty name counts as driving.
    EXPECT_EQ(verbs::is_driving(c.name), !c.observing) << c.name;
    EXPECT_EQ(verbs::takes_foreground(c.name), c.takes_foreground) << c.name;
    EXPECT_EQ(verbs::clears_badge_after(c.name), c.clears_badge) << c.name;
  }
}

TEST(FrontClasses, EveryClassedNameIsAVerb) {
  const auto table = verbs::verb_table();
  int classed = 0;
  for (const auto name : table) {
    // The bools add up as 0 or 1, and a name in two classes counts twice: readiness, instance-free
    // and observing, adds 2. The sum is therefore memberships, 49 in all, not distinct verbs.
    classed += verbs::is_instance_free(name) + verbs::is_observing(name) + verbs::takes_foreground(name) +
               verbs::clears_badge_after(name);
  }
  // 18 instance-free, 12 + 11 "a365_" observing, 6 taking the foreground, 2 clearing the badge.
  EXPECT_EQ(classed, 18 + 23 + 6 + 2);
}

TEST(FrontClasses, OnlyALiveDemoHasAPhaseOfItsOwn) {
  // The text "true", the number 1 and an array in place of an object all leave the verb's own name
  // as the phase.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"demo", {{"live", true}}, "demo_live_stage"},
      {"demo", {{"live", "true"}}, "demo"},
      {"demo", {{"live", 1}}, "demo"},
      {"demo", json::object(), "demo"},
      {"demo", json::array({true}), "demo"},
      {"read_board", {{"live", true}}, "read_board"},
  };
  for (const auto& [name, args, phase] : cases) EXPECT_EQ(verbs::phase_name(name, args), phase) << name << args;
}
