// zeziru_gloss over scripted seams: the name lists, what gloss_select is sent,
// the plan and glossed replies, the DRC comparison and the repeated DRC.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "outputs/gloss/gloss.hpp"

using nlohmann::json;

namespace {

// Drives gloss::gloss through a Fake whose io() stands in for the agent, the board reader, the
// DRC, the repour and a keyed lookup. The Fake holds scripted replies and records requests and
// call counts, so a test edits its fields, runs gloss and checks both the reply and what was
// called. Bad arguments are refused before any request, a dry run sends gloss_select alone, and a
// full run follows it with run_process and compares the board and DRC from before and after.
json track(double x1, double y1, double x2, double y2, std::string net) {
  return {{"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}, {"net", std::move(net)}, {"layer", "F.Cu"}};
}

// Between before and after only net A changes, from two tracks in a row to one of the same total
// length. The functions from io() capture this, so the Fake must outlive the Io, and its counts
// carry on across calls.
struct Fake {
  json before = {{"success", true},
                 {"nets", {"A", "B", "STRASSE", "P"}},
                 {"counts", {{"polygons", 0}}},
                 {"unconnected", 0},
                 {"revision", "r1"},
                 {"tracks", {track(0, 0, 5, 0, "A"), track(5, 0, 10, 0, "A"), track(0, 0, 10, 1, "B"), track(0, 0, 3, 3, "P")}}};
  json after = {{"success", true},
                {"unconnected", 0},
                {"revision", "r2"},
                {"tracks", {track(0, 0, 10, 0, "A"), track(0, 0, 10, 1, "B"), track(0, 0, 3, 3, "P")}}};
  json select_data = {{"ok", true}, {"selected", 3}, {"lengthNets", json::array()}, {"pairNets", {"P"}},
                      {"lockedTracks", 0}, {"lockedNets", json::array()}};
  json run_data = {{"ok", true}};
  // The same Clearance violation appears in both replies with its objects in the other order;
  // Width is in the second alone, so it is the one new violation.
  std::vector<json> drcs = {{{"errors", 1}, {"violations", {{{"rule", "Clearance"}, {"objects", {"b", "a"}}}}}},
                            {{"errors", 1}, {"violations", {{{"rule", "Clearance"}, {"objects", {"a", "b"}}},
                                                            {{"rule", "Width"}, {"objects", {"t"}}}}}}};
  json repour_reply = {{"success", true}};
  std::vector<agent::AgentRequest> sent;
  int reads = 0, drc_runs = 0, repours = 0;

  gloss::Io io() {
    return {[this](const agent::AgentRequest& r) {
              sent.push_back(r);
              return json{{"success", true}, {"data", r.command == "gloss_select" ? select_data : run_data}};
            },
            [](const std::string&) { return std::optional<json>(); },
            [this] { return reads++ == 0 ? before : after; },
            [this] {
              // The last entry answers every later run as well, so drcs must not be empty.
              const json d = drcs[std::min<std::size_t>(drc_runs, drcs.size() - 1)];
              ++drc_runs;
              return d;
            },
            [this] {
              ++repours;
              return repour_reply;
            },
            [](const json& args) {
              return json{{"success", true}, {"current", {{args["key"].get<std::string>(), "1"}}}};
            }};
  }
};

}  // namespace

TEST(Gloss, NameLists) {
  EXPECT_EQ(gloss::string_list_arg({{"nets", " A, b;;c "}}, "nets"), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(gloss::string_list_arg({{"nets", {" A ", 3, "", "A"}}}, "nets"), (std::vector<std::string>{"A", "A"}));
  EXPECT_TRUE(gloss::string_list_arg({{"nets", 5}}, "nets").empty());
  // The object names are sorted, so the same violation gives the same text whatever order its
  // objects are listed in.
  EXPECT_EQ(gloss::violation_text({{"rule", "R"}, {"objects", {"z", 1, "a"}}}), "R|a|z");
  EXPECT_EQ(gloss::violation_text(json::object()), "|");
}

TEST(Gloss, RefusesBeforeSending) {
  Fake f;
  EXPECT_EQ(gloss::gloss(json::object(), f.io())["errorCode"], "bad_args");
  // Names go to gloss_select one per line, so a line break inside one would split it in two.
  EXPECT_EQ(gloss::gloss({{"nets", {"A\nB"}}}, f.io())["errorCode"], "bad_args");
  EXPECT_EQ(gloss::gloss({{"nets", "A"}, {"exclude", "X\rY"}}, f.io())["errorCode"], "bad_args");
  EXPECT_TRUE(f.sent.empty());
  // An unknown name is refused even with all set; a is found as A, and Q is reported as often as
  // it was given.
  const json unknown = gloss::gloss({{"nets", "a, Q, Q"}, {"all", true}}, f.io());
  EXPECT_EQ(unknown, (json{{"success", false}, {"errorCode", "no_such_net"}, {"error", "not nets on this board: Q, Q"},
                           {"unknownNets", {"Q", "Q"}}}));
  // Names compare by their full upper case: sharp s matches SS.
  Fake g;
  EXPECT_EQ(gloss::gloss({{"nets", "stra\u00dfe"}, {"dryRun", true}}, g.io())["success"], true);
}

TEST(Gloss, DryRunSendsTheConditionalParametersAndPlans) {
  Fake f;
  // The string "no" does not switch protection off, so protect is still sent; the boolean false
  // further down leaves it out.
  const json plan = gloss::gloss({{"nets", "a;B"}, {"exclude", {"Z "}}, {"dryRun", true}, {"protect", "no"}}, f.io());
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].command, "gloss_select");
  EXPECT_EQ(f.sent[0].params, (std::vector<std::pair<std::string, std::string>>{{"protect", "1"}, {"dry", "1"}}));
  // Net names keep the caller's spelling; excluded ones follow, trimmed and prefixed with X|.
  EXPECT_EQ(f.sent[0].payload, "a\nB\nX|Z");
  EXPECT_EQ(f.sent[0].timeout, std::chrono::seconds(300));
  EXPECT_EQ(plan["dryRun"], true);
  EXPECT_EQ(plan["glossed"], false);
  EXPECT_EQ(plan["tracksSelected"], 3);
  // B climbs 1 over 10, about 5.7 degrees, while both tracks of A are level.
  EXPECT_EQ(plan["offAngle"], (json{{"B", 1}}));
  EXPECT_EQ(plan["excluded"], json({"Z"}));
  EXPECT_EQ(plan["glossEffort"], "1");
  EXPECT_EQ(plan["protected"]["differentialPairs"], json({"P"}));

  Fake none;
  // With nothing selected the run ends before the first DRC. As no names are given, there is no
  // payload either.
  none.select_data["selected"] = 0;
  const json nothing = gloss::gloss({{"all", true}, {"protect", false}}, none.io());
  EXPECT_EQ(none.sent[0].params, (std::vector<std::pair<std::string, std::string>>{{"all", "1"}}));
  EXPECT_FALSE(none.sent[0].payload.has_value());
  EXPECT_EQ(nothing["dryRun"], false);
  EXPECT_EQ(nothing["_hint"], "No track of these nets can be glossed (all protected, excluded or not routed); nothing changed.");
  EXPECT_EQ(none.drc_runs, 0);
}

TEST(Gloss, GlossedReplyComparesCopperAndViolations) {
  Fake f;
  const json reply = gloss::gloss({{"all", true}}, f.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(f.sent[1].command, "run_process");
  EXPECT_EQ(f.sent[1].params, (std::vector<std::pair<std::string, std::string>>{{"process", "PCB:Gloss"}, {"params", "Track=True"}}));
  // Each pair is before and after. B and P did not change, so they are left out.
  EXPECT_EQ(reply["nets"], json::parse(R"([{"corners":[0,0],"lengthMm":[10.0,10.0],"net":"A","segments":[2,1]}])"));
  EXPECT_EQ(reply["netsChanged"], 1);
  EXPECT_EQ(reply["repoured"], nullptr);
  EXPECT_EQ(f.repours, 0);
  EXPECT_EQ(reply["drc"]["new"], json::parse(R"([{"objects":["t"],"rule":"Width"}])"));
  EXPECT_EQ(reply["drc"]["cleared"], 0);
  EXPECT_EQ(reply["drc"]["clean"], false);
  EXPECT_EQ(reply["drc"]["holeClearance"], nullptr);
  EXPECT_EQ(reply["revision"], "r2");
  EXPECT_EQ(reply["unconnected"], json({0, 0}));
  EXPECT_EQ(reply["_hint"].get<std::string>().substr(0, 40), "Glossed, but DRC found new violations (d");

  Fake failing;
  // The agent call itself succeeds here; the ok inside its data is what marks the gloss as failed.
  failing.run_data = {{"ok", false}};
  const json failed = gloss::gloss({{"nets", "A"}}, failing.io());
  EXPECT_EQ(failed["errorCode"], "gloss_failed");
  EXPECT_EQ(failed["run"]["data"]["ok"], false);
}

TEST(Gloss, RepeatsTheDrcAfterARepourThatClearedIt) {
  clocks::TestClock clock;
  Fake f;
  f.before["counts"]["polygons"] = 2;
  // Errors fall from 3 to 0 after the repour, so the DRC runs a third time after two seconds on
  // the test clock, and that result, 1, is the one reported.
  f.drcs = {{{"errors", 3}}, {{"errors", 0}}, {{"errors", 1}, {"holeClearance", {{"pads", 1}}}, {"violations", {{{"rule", "H"}}}}}};
  const json reply = gloss::gloss({{"nets", "A"}}, f.io());
  EXPECT_EQ(f.drc_runs, 3);
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(2));
  EXPECT_EQ(reply["repoured"], true);
  EXPECT_EQ(reply["drc"]["after"], 1);
  EXPECT_EQ(reply["drc"]["holeClearance"], (json{{"pads", 1}}));
  EXPECT_EQ(reply["_hint"].get<std::string>().substr(0, 30), "Glossed. DRC found new violati");

  Fake without;
  // With repour off, the same fall from 3 to 0 is accepted after two runs: the repeat belongs to
  // the repour.
  without.before["counts"]["polygons"] = 2;
  without.drcs = {{{"errors", 3}}, {{"errors", 0}}};
  const json no_repour = gloss::gloss({{"nets", "A"}, {"repour", false}}, without.io());
  EXPECT_EQ(without.drc_runs, 2);
  EXPECT_EQ(no_repour["repoured"], nullptr);
  EXPECT_EQ(no_repour["drc"]["clean"], true);
}
