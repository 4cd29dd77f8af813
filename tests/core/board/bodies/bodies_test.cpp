// Engine calls from the service: the reply rewrite that puts "zeziru_" before
// the verb names the engine's texts mention.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/bodies/bodies.hpp"
#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

// The word rule is case-sensitive and looks at both neighbours of a name. An ASCII letter, digit
// or underscore on either side makes it part of a longer word, so "run_drcs", "run_drc2" and
// "_run_drc" stay. A non-ASCII letter or "½" blocks the prefix only when it stands before the
// name; a dash or an invalid byte does not.
TEST(EngineCallRewrite, PrefixesBareVerbNamesInTexts) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"pass pour_state as pours", "pass zeziru_pour_state as pours"},
      {"run_drc.", "zeziru_run_drc."},
      {"(run_drc)", "(zeziru_run_drc)"},
      {"first-run_drc", "first-zeziru_run_drc"},
      {"zeziru_run_drc", "zeziru_run_drc"},  // already prefixed: the whole word is no verb name
      {"run_drcs run_drc2 Run_drc _run_drc", "run_drcs run_drc2 Run_drc _run_drc"},
      {"bom and impedance", "bom and impedance"},  // verb names without "_"
      {"é"
       "run_drc",
       "é"
       "run_drc"},  // after a non-ASCII letter
      {"run_drc"
       "é",
       "zeziru_run_drc"
       "é"},  // before one
      {"—run_drc ½run_drc", "—zeziru_run_drc ½run_drc"},
      {"\xFFrun_drc", "\xFFzeziru_run_drc"},  // after an invalid byte, copied as it was
      {"", ""},
      {"no verbs here", "no verbs here"},
  };
  for (const auto& c : cases) EXPECT_EQ(bodies::prefix_verb_names(c.in), c.out) << c.in;
  // A second pass changes nothing.
  EXPECT_EQ(bodies::prefix_verb_names(bodies::prefix_verb_names("call run_drc, then pour_state")),
            "call zeziru_run_drc, then zeziru_pour_state");
}

// Member names are keys a caller looks up, so the "diff_pairs" key stays bare while the value
// "add_rule" next to it is rewritten. Numbers, booleans, null and the engine id must come back
// unchanged.
TEST(EngineCallRewrite, ReplyValuesButNotMemberNames) {
  json reply = {{"_hint", "diff_pairs then add_rule"},
                {"applyArgs", {{"diff_pairs", 1}, {"verb", "add_rule"}}},
                {"findings", json::array({"see run_drc", 3, true, nullptr})},
                {"engine", eda_checks::kEngineId},
                {"rate", 0.5}};
  // The rewrite works in place: `reply` is both input and result.
  bodies::prefix_verb_names_in_reply(reply);
  EXPECT_EQ(reply, (json{{"_hint", "zeziru_diff_pairs then zeziru_add_rule"},
                         {"applyArgs", {{"diff_pairs", 1}, {"verb", "zeziru_add_rule"}}},
                         {"findings", json::array({"see zeziru_run_drc", 3, true, nullptr})},
                         {"engine", eda_checks::kEngineId},
                         {"rate", 0.5}}));
}

// The engine's refusal lists its verbs in the error text, and the wrapper rewrites that text like
// any other reply.
TEST(EngineCallRewrite, UnknownNameThroughTheWrapper) {
  const json reply = bodies::run_checks_engine("nope", json::object());
  EXPECT_EQ(reply["errorCode"], "not_supported");
  EXPECT_EQ(reply["engine"], std::string(eda_checks::kEngineId));
  const std::string error = reply["error"];
  for (const char* name :
       {"zeziru_assembly_check", "zeziru_check_clearance", "zeziru_footprint_from_land_pattern",
        "zeziru_export_ipc2581", "zeziru_via_fence",
        "checks: zeziru_assembly_check, zeziru_auto_classes, zeziru_board_report, bom, zeziru_check_"}) {
    EXPECT_NE(error.find(name), std::string::npos) << name;
  }
  // Verb names without "_" stay bare.
  for (const char* name : {" bom,", " impedance,", " panelize,", " teardrops,"}) {
    // The leading space matters: in "zeziru_bom," the character before "bom" is "_", so a wrongly
    // prefixed name would not match.
    EXPECT_NE(error.find(name), std::string::npos) << name;
  }
  // A known name without arguments gets past the name lookup and fails on its arguments instead.
  EXPECT_EQ(bodies::run_checks_engine("teardrops", json::object())["errorCode"], "bad_args");
}
