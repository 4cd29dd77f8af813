/*
 * Fixes the table of verb names and what the dispatcher makes of a name and a timeout. A name
 * loses one exact zeziru_ prefix and is then looked up; an unknown one is answered with the text
 * as it was typed and a hint built from the whole table. The timeout is first read from the
 * arguments as seconds, then Call::timeout turns it into a duration within bounds.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

TEST(VerbTable, HasTheUniquePrefixedNames) {
  const auto& names = verbs::all_verb_names();
  ASSERT_EQ(names.size(), 281u);
  EXPECT_EQ(names.front(), "zeziru_readiness");
  EXPECT_EQ(names[1], "zeziru_status");
  EXPECT_EQ(names.back(), "zeziru_a365_library_schema");
  // The set drops repeated names, so an equal size proves that there are none.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 281u);
}

TEST(Dispatcher, PrefixIsStrippedOnceAndCaseSensitively) {
  EXPECT_EQ(verbs::dispatch_verb("zeziru_cancel_run", json::object()),
            verbs::dispatch_verb("cancel_run", json::object()));
  const std::pair<const char*, const char*> unknown[] = {
      {"zeziru_zeziru_cancel_run", "Unknown command: zeziru_zeziru_cancel_run"},
      {"Zeziru_cancel_run", "Unknown command: Zeziru_cancel_run"},
      {"", "Unknown command: "},
      {"zeziru_", "Unknown command: zeziru_"},
      {"cancel_run ", "Unknown command: cancel_run "},
  };
  for (const auto& [text, error] : unknown) {
    const json reply = verbs::dispatch_verb(text, json::object());
    EXPECT_EQ(reply["error"], error);
    EXPECT_EQ(reply["success"], false);
    EXPECT_FALSE(reply.contains("errorCode"));
    // The three members are success, error and _hint.
    EXPECT_EQ(reply.size(), 3u);
  }
}

TEST(Dispatcher, UnknownHintListsEveryNameInTableOrder) {
  const std::string hint = verbs::dispatch_verb("nope", json::object())["_hint"];
  std::string expected = "Valid: ";
  for (std::size_t i = 0; i < verbs::all_verb_names().size(); ++i) {
    if (i) expected += ", ";
    expected += verbs::all_verb_names()[i];
  }
  EXPECT_EQ(hint, expected);
  EXPECT_TRUE(hint.starts_with("Valid: zeziru_readiness, zeziru_status, "));
  EXPECT_TRUE(hint.ends_with("zeziru_a365_library_schema"));
}

TEST(Dispatcher, TimeoutIsANonNegativeWholeNumber) {
  // Anything but a whole number of zero or more falls back to 60. 30.0 and 3e1 fall back too,
  // because JSON numbers written that way are parsed as floating point.
  const std::pair<json, std::uint64_t> cases[] = {
      {{{"timeout", 30}}, 30},   {{{"timeout", 0}}, 0},       {{{"timeout", "30"}}, 60},
      {{{"timeout", 30.5}}, 60}, {{{"timeout", 30.0}}, 60},   {{{"timeout", -5}}, 60},
      {{{"timeout", nullptr}}, 60}, {{{"timeout", true}}, 60}, {json::object(), 60},
      {json::array({1}), 60},    {{{"timeout", json::parse("18446744073709551615")}}, 18446744073709551615ull},
      {{{"timeout", json::parse("3e1")}}, 60},
  };
  for (const auto& [args, secs] : cases) EXPECT_EQ(verbs::dispatcher_timeout(args), secs) << args.dump();
}

TEST(Front, StripsThePrefixAndDispatchesOnce) {
  TempDir data;  // the verb's time is recorded here
  ScopedEnv profile("USERPROFILE", data.path().c_str());
  EXPECT_EQ(verbs::run_command_front("zeziru_cancel_run", json::object())["cancelRequested"], false);
}

TEST(Dispatcher, TimeoutDurationIsClampedAndFloored) {
  const json args = json::object();
  // The argument of timeout is a floor: 5 seconds are raised to 30, while 45 stay. The largest
  // 64-bit value is cut to 86400 seconds, one day.
  EXPECT_EQ((verbs::Call{"x", args, 5}.timeout(30)), std::chrono::seconds(30));
  EXPECT_EQ((verbs::Call{"x", args, 45}.timeout(30)), std::chrono::seconds(45));
  EXPECT_EQ((verbs::Call{"x", args, 18446744073709551615ull}.timeout()), std::chrono::seconds(86400));
}
