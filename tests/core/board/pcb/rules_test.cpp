// Design rules and the routing check without Zeziru: add_rule's parameters
// and refusals, set_design_rules' rule list, preset and answer sorting, and
// routing_drc's records and hole advice, each against a scripted agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>

#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

using Agent = ScriptedAgent;

json agent_reply(json data) { return agent_ok(std::move(data)); }

// Copies the ordered parameter list into a map so that a test can look a letter up by key. The
// sending order is lost here, so tests that care about it compare `params` itself.
std::map<std::string, std::string> params_of(const pcb::AgentCommand& c) {
  return {c.params.begin(), c.params.end()};
}

}  // namespace

// ---- add_rule ---------------------------------------------------------------

TEST(AddRule, EachKindSendsItsLettersAndDefaults) {
  // One add_rule call: `args` goes in as it is, and `values` lists the letters expected after the
  // five leading parameters, in sending order.
  struct Case {
    json args;
    Params values;  // after kind, name, scope1, scope2, comment
  };
  const json base = {{"name", "R"}, {"scope1", "InNet('SW')"}};
  // Copies `base` and lays the case's members over it. `update` replaces a member of the same
  // name, so `base` stays unchanged between cases.
  const auto with = [&](json extra) {
    json a = base;
    a.update(extra);
    return a;
  };
  // Lengths go out as whole units of 1/10000 mil, about 393700.787 to the mm: a gap of 0.3 mm is
  // 118110.2, sent as "118110". A width with no preferred or max value takes min as `b` and 5 mm
  // as `c`, but `c` never falls below min: with min 6, all three letters are 2362205. The
  // polyconnect style is matched in any letter case and defaults to "0". `reliefEntries` counts
  // when it is an integer: 4.0 is sent as "0", 4 as "4".
  const Case cases[] = {
      {with({{"kind", "clearance"}, {"gap", 0.3}}), {{"a", "118110"}}},
      {with({{"kind", "width"}, {"min", 0.2}}), {{"a", "78740"}, {"b", "78740"}, {"c", "1968504"}}},
      {with({{"kind", "width"}, {"min", 6}}), {{"a", "2362205"}, {"b", "2362205"}, {"c", "2362205"}}},
      {with({{"kind", "length"}, {"max", 5}}), {{"a", "0"}, {"c", "1968504"}}},
      {with({{"kind", "matched"}, {"tolerance", 0.3}}), {{"a", "118110"}}},
      {with({{"kind", "diffpair"}, {"width", 0.2}, {"gap", 0.15}}),
       {{"a", "78740"}, {"b", "78740"}, {"c", "78740"}, {"d", "59055"}, {"e", "59055"}, {"g", "59055"}, {"u", "0"}}},
      {with({{"kind", "via"}, {"size", 0.6}, {"drill", 0.3}}),
       {{"a", "236220"}, {"b", "236220"}, {"c", "236220"}, {"d", "118110"}, {"e", "118110"}, {"g", "118110"}}},
      {with({{"kind", "polyconnect"}}), {{"a", "0"}, {"b", "0"}, {"c", "0"}}},
      {with({{"kind", "polyconnect"}, {"style", "DIRECT"}, {"reliefEntries", 4.0}}), {{"a", "1"}, {"b", "0"}, {"c", "0"}}},
      {with({{"kind", "polyconnect"}, {"style", "relief"}, {"reliefWidth", 0.3}, {"reliefEntries", 4}}),
       {{"a", "0"}, {"b", "118110"}, {"c", "4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Agent agent;
    agent.answers["add_rule"] = [](const auto&) {
      return agent_reply({{"ok", true}, {"name", "R"}, {"priority", 1}, {"descriptor", "d"}});
    };
    const json reply = pcb::add_rule(c.args, agent);
    EXPECT_EQ(reply["success"], true);
    // ASSERT rather than EXPECT, because `sent[0]` is read below and would be out of range if
    // nothing had been sent.
    ASSERT_EQ(agent.sent.size(), 1u);
    Params expected = {{"kind", c.args["kind"].get<std::string>()}, {"name", "R"}, {"scope1", "InNet('SW')"},
                       {"scope2", "All"}, {"comment", ""}};
    // The five common parameters come first and the kind's letters follow. `Params` is a vector,
    // so the comparison also fails on a changed order, an extra letter or a missing one.
    expected.insert(expected.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(agent.sent[0].params, expected);
  }
}

TEST(AddRule, RefusalsComeBeforeAnythingIsSent) {
  struct Case {
    json args;
    std::string error;
  };
  // The rows also fix the order of the checks: kind "nope" without a name is refused for the name,
  // so that check runs before the one on kind. A name made of nothing but quotes and semicolons
  // counts as missing. Kinds are matched in exact letter case, a line break is refused even at the
  // end of scope2, and a number given as text ("0.3") does not count as a gap.
  const Case cases[] = {
      {{{"kind", "Width"}, {"name", "W"}, {"scope1", "All"}, {"min", 0.2}},
       "kind \"Width\" is not clearance, width, length, matched, diffpair, via or polyconnect"},
      {{{"kind", "clearance"}, {"name", "';';"}, {"scope1", "All"}, {"gap", 0.2}}, "name and scope1 are required"},
      {{{"kind", "nope"}, {"scope1", "All"}}, "name and scope1 are required"},
      {{{"kind", "clearance"}, {"name", "C"}, {"scope1", "InNet('A')\nAll"}, {"gap", 0.2}}, "a scope is one line"},
      {{{"kind", "clearance"}, {"name", "C"}, {"scope1", "All"}, {"scope2", "All\n"}, {"gap", 0.2}}, "a scope is one line"},
      {{{"kind", "clearance"}, {"name", "C"}, {"scope1", "All"}, {"gap", "0.3"}}, "clearance needs gap (mm)"},
      {{{"kind", "polyconnect"}, {"name", "C"}, {"scope1", "All"}, {"style", "spokes"}},
       "polyconnect style is direct, relief or none"},
      {{{"kind", "width"}, {"remove", true}}, "remove needs kind and name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Agent agent;
    const json reply = pcb::add_rule(c.args, agent);
    EXPECT_EQ(reply["errorCode"], "bad_args");
    EXPECT_EQ(reply["error"], c.error);
    // No answer is scripted for this agent. What matters is that a refused call leaves no command
    // behind, so the board cannot be half changed.
    EXPECT_TRUE(agent.sent.empty());
  }
}

TEST(AddRule, RemovalSendsThreeParametersAndAgentFailuresPassThrough) {
  Agent agent;
  agent.answers["add_rule"] = [](const auto&) { return agent_reply({{"ok", true}, {"name", "SW"}, {"removed", true}}); };
  // `scope1` and `min` are passed on purpose: a removal drops them and sends just kind, name and
  // remove.
  json reply = pcb::add_rule({{"kind", "width"}, {"name", "SW"}, {"remove", true}, {"scope1", "All"}, {"min", 1}},
                                 agent);
  EXPECT_EQ(reply, (json{{"success", true}, {"name", "SW"}, {"removed", true}}));
  EXPECT_EQ(agent.sent.at(0).params, (Params{{"kind", "width"}, {"name", "SW"}, {"remove", "1"}}));

  // "true" as a text is an addition.
  Agent adding;
  pcb::add_rule({{"kind", "width"}, {"name", "SW"}, {"remove", "true"}, {"scope1", "All"}, {"min", 1}}, adding);
  // Eight parameters are the five common ones plus `a`, `b` and `c` of a width rule, which shows
  // that the text "true" did not select the three-parameter removal.
  EXPECT_EQ(adding.sent.at(0).params.size(), 8u);

  Agent failing;
  // Carries a nested error and a timing member so that the comparison below notices if add_rule
  // rewrites, drops or adds anything in a failed reply.
  const json refused = {{"success", false}, {"data", {{"ok", false}, {"error", "no"}}}, {"_timing", {{"totalMs", 3}}}};
  failing.answers["add_rule"] = [&](const auto&) { return refused; };
  EXPECT_EQ(pcb::add_rule({{"kind", "clearance"}, {"name", "C"}, {"scope1", "All"}, {"gap", 0.2}}, failing),
            refused);
}

// ---- set_design_rules -------------------------------------------------------

namespace {

// The letters of each set_rule sent, by kind.
std::map<std::string, std::map<std::string, std::string>> rules_sent(const Agent& agent) {
  // Keyed by kind, so a second set_rule of the same kind would replace the first here. Tests that
  // need the number of commands count `agent.of("set_rule")` instead.
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto* c : agent.of("set_rule")) {
    auto p = params_of(*c);
    const std::string kind = p["kind"];
    // The kind is already the outer key. Taking it out leaves the letters alone for the
    // comparison, along with `scope` or `raise` when they were sent.
    p.erase("kind");
    out[kind] = p;
  }
  return out;
}

// Scripts the three commands set_design_rules uses: the stack that picks the preset's numbers, the
// writes, and the reading back. Tests replace single answers afterwards to play a failure.
Agent stack_agent(json stack) {
  Agent agent;
  // `stack` is captured by value because the lambda outlives this function inside the returned
  // agent.
  agent.answers["layer_stack"] = [stack](const auto&) { return agent_reply(stack); };
  agent.answers["read_rules"] = [](const auto&) { return agent_reply({{"ok", true}, {"rules", {{{"name", "Clearance"}}}}}); };
  agent.answers["set_rule"] = [](const auto&) {
    return agent_reply({{"ok", true}, {"rulesWritten", 1}, {"rulesKept", 0}, {"scopedLeft", 0}, {"created", false}});
  };
  return agent;
}

// 35 um of copper is 1 oz, so this stack should be reported as 2 layers with copperOz 1.0.
const json kTwoLayers = {{"ok", true}, {"copperLayers", 2}, {"layers", {{{"copperUm", 35}}, {{"copperUm", 35}}}}};

}  // namespace

TEST(SetDesignRules, JlcpcbPresetOnTwoLayersOfOneOunce) {
  Agent agent = stack_agent(kTwoLayers);
  const json reply = pcb::set_design_rules({{"fab", "JLC"}}, agent);
  using M = std::map<std::string, std::string>;
  // Goes through the library's own conversion, while the other expected letters are written out,
  // such as 0.1 mm as 39370 and 6.3 mm as 2480315. Those literals are what pin the conversion.
  const auto ring = std::to_string(pcb::mm_to_units(0.18));
  // The whole map is compared, so a preset that writes one kind more or less fails too. With the
  // default `costlier`, via `a` is 0.5 mm (196850) and via `d` is 0.3 mm (118110).
  EXPECT_EQ(rules_sent(agent),
            (std::map<std::string, M>{
                {"clearance", {{"a", "39370"}}},
                {"width", {{"a", "39370"}, {"b", "98425"}, {"c", "1968504"}}},
                {"via", {{"a", "196850"}, {"b", "236220"}, {"c", "393701"}, {"d", "118110"}, {"e", "118110"}, {"f", "236220"}}},
                {"hole", {{"a", "59055"}, {"c", "2480315"}}},
                {"ring", {{"a", ring}}},
                {"holetohole", {{"a", "78740"}}},
                {"edge", {{"a", "78740"}}}}));
  EXPECT_EQ(reply["success"], true);
  // `reply` is const, and nlohmann's const `operator[]` needs the key to exist. The reply must
  // therefore carry errorCode as an explicit null on success, not leave it out.
  EXPECT_TRUE(reply["errorCode"].is_null());
  EXPECT_EQ(reply["rules"], (json{{{"name", "Clearance"}}}));
  EXPECT_EQ(reply["fab"]["name"], "JLCPCB");
  EXPECT_EQ(reply["fab"]["layers"], 2);
  EXPECT_EQ(reply["fab"]["copperOz"], 1.0);
  EXPECT_EQ(reply["fab"]["source"], "https://jlcpcb.com/capabilities/Capabilities");
  EXPECT_EQ(reply["fab"]["notes"].size(), 3u);
  EXPECT_FALSE(reply.contains("skipped"));
  // Every kind is its own command, read back once after the last.
  EXPECT_EQ(agent.sent.back().command, "read_rules");
}

TEST(SetDesignRules, PresetChoicesAndCallerMembers) {
  // costlier vias.
  Agent costlier = stack_agent(kTwoLayers);
  pcb::set_design_rules({{"fab", "jlcpcb"}, {"costlier", true}}, costlier);
  // Compared with the default preset, just the two minimums drop: `a` from 0.5 to 0.25 mm and `d`
  // from 0.3 to 0.15 mm. The other four letters stay as they were.
  EXPECT_EQ(rules_sent(costlier)["via"],
            (std::map<std::string, std::string>{
                {"a", "98425"}, {"b", "236220"}, {"c", "393701"}, {"d", "59055"}, {"e", "118110"}, {"f", "236220"}}));
  // A caller's member replaces the preset's whole member.
  Agent caller = stack_agent(kTwoLayers);
  const json reply = pcb::set_design_rules(
      {{"fab", "jlcpcb"}, {"clearance", 0.2}, {"via", {{"drill", {{"min", 0.25}}}}}}, caller);
  EXPECT_EQ(reply["fab"]["written"]["clearance"], 0.2);
  EXPECT_EQ(reply["fab"]["written"]["via"], (json{{"drill", {{"min", 0.25}}}}));
  // Shows that the members are not merged: the preset's via would give `a` as 0.5 mm, but the
  // caller's via holds nothing except a drill minimum, so `a` falls back to the general default of
  // 0.45 mm.
  EXPECT_EQ(rules_sent(caller)["via"]["a"], std::to_string(pcb::mm_to_units(0.45)));
  EXPECT_FALSE(reply["fab"]["written"].contains("fab"));
  // Four layers of 35 um: 1 oz; a failed stack read leaves 2 layers of 1 oz.
  Agent four = stack_agent({{"ok", true}, {"copperLayers", 4}, {"layers", {{{"copperUm", 35}}}}});
  EXPECT_EQ(pcb::set_design_rules({{"fab", "jlc"}}, four)["fab"]["layers"], 4);
  // The layer count picks the row of the preset: four layers allow a clearance of 0.09 mm where
  // two layers get 0.1 mm.
  EXPECT_EQ(rules_sent(four)["clearance"]["a"], std::to_string(pcb::mm_to_units(0.09)));
  Agent down = stack_agent(kTwoLayers);
  // The failed answer has no data at all. The call must still go on with its assumed board instead
  // of passing the failure back.
  down.answers["layer_stack"] = [](const auto&) { return json{{"success", false}, {"errorCode", "agent_timeout"}}; };
  const json fallback = pcb::set_design_rules({{"fab", "jlc"}}, down);
  EXPECT_EQ(fallback["fab"]["layers"], 2);
  EXPECT_EQ(fallback["fab"]["copperOz"], 1.0);
}

TEST(SetDesignRules, RefusalsInOrder) {
  struct Case {
    json args;
    std::string code, error;
  };
  // An empty `fab` still counts as given and is refused as unknown. One bad member refuses the
  // whole call, even beside a valid clearance. A track width without min adds no rule. The missing
  // values are reported before the scope is looked at, so "Net" alone gives "no rule values
  // given"; with a clearance, the scope is trimmed and lowercased and then refused as "net".
  const Case cases[] = {
      {{{"fab", "pcbway"}}, "unknown_fab", "no built-in rules for pcbway: jlcpcb is built in; pass any other fab's numbers directly"},
      {{{"fab", ""}}, "unknown_fab", "no built-in rules for : jlcpcb is built in; pass any other fab's numbers directly"},
      {{{"polygonConnect", {{"reliefWidth", 0.25}}}, {"clearance", 0.2}}, "bad_args",
       "polygonConnect style \"\" is not direct, relief or none"},
      {{{"trackWidth", {{"preferred", 0.3}}}}, "bad_args", "no rule values given"},
      {{{"scope", "Net"}}, "bad_args", "no rule values given"},
      {{{"scope", " Net "}, {"clearance", 0.2}}, "bad_args", "scope \"net\" is not all or board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Agent agent = stack_agent(kTwoLayers);
    const json reply = pcb::set_design_rules(c.args, agent);
    EXPECT_EQ(reply["errorCode"], c.code);
    EXPECT_EQ(reply["error"], c.error);
    // The check covers writes, not every command: a stack read before the refusal would not fail
    // it.
    EXPECT_TRUE(agent.of("set_rule").empty());
  }
}

TEST(SetDesignRules, ManualValuesDefaultsAndStyles) {
  Agent agent = stack_agent(kTwoLayers);
  // No fab is named, so the gaps are filled from the general defaults: `via` as a bare true asks
  // for all of them, and the hole gets a maximum of 6.3 mm (2480315). polygonConnect may be a
  // plain text, where "thermal" means the same as relief.
  pcb::set_design_rules({{"hole", {{"min", 0.2}}}, {"via", true}, {"polygonConnect", "thermal"}}, agent);
  auto sent = rules_sent(agent);
  EXPECT_EQ(sent["hole"], (std::map<std::string, std::string>{{"a", "78740"}, {"c", "2480315"}}));
  EXPECT_EQ(sent["via"], (std::map<std::string, std::string>{{"a", std::to_string(pcb::mm_to_units(0.45))},
                                                             {"b", "236220"}, {"c", "393701"}, {"d", "78740"},
                                                             {"e", "118110"}, {"f", "236220"}}));
  EXPECT_EQ(sent["polyconnect"], (std::map<std::string, std::string>{{"a", "0"}, {"b", "0"}, {"c", "0"}}));
  Agent solid = stack_agent(kTwoLayers);
  pcb::set_design_rules({{"polygonConnect", {{"style", "solid"}, {"reliefWidth", 0.25}, {"reliefEntries", 4}}}},
                            solid);
  // "solid" maps to the same "1" as direct in add_rule. The relief width (0.25 mm, 98425) and the
  // entries are still sent with it.
  EXPECT_EQ(rules_sent(solid)["polyconnect"],
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "98425"}, {"c", "4"}}));
}

TEST(SetDesignRules, BoardModeSortsSkippedAndRaiseIsSent) {
  // The same agent answer, nothing written and three scoped rules left, is sorted differently by
  // mode. For the board scope it means that the rule did not land, so it goes to `skipped`; for
  // all it is listed in `landed` with the count attached.
  for (const bool board : {true, false}) {
    Agent agent = stack_agent(kTwoLayers);
    agent.answers["set_rule"] = [](const auto&) {
      return agent_reply({{"ok", true}, {"rulesWritten", 0}, {"rulesKept", 0}, {"scopedLeft", 3}, {"created", false}});
    };
    json args = {{"clearance", 0.2}, {"raiseOnly", true}};
    // The spaces, the capitals and the "-wide" ending are all accepted, and the reply reports the
    // scope as plain "board".
    if (board) args["scope"] = "  BOARD-WIDE ";
    const json reply = pcb::set_design_rules(args, agent);
    const auto p = params_of(*agent.of("set_rule").at(0));
    // The scope is sent for board mode alone; in the other mode the parameter is left out instead
    // of being sent as "all".
    EXPECT_EQ(p.contains("scope"), board);
    EXPECT_EQ(p.at("raise"), "1");
    EXPECT_EQ(reply["scope"], board ? "board" : "all");
    if (board) {
      EXPECT_EQ(reply["skipped"].at(0)["scopedRules"], 3);
      EXPECT_EQ(reply["landed"].size(), 0u);
    } else {
      EXPECT_FALSE(reply.contains("skipped"));
      EXPECT_EQ(reply["landed"].at(0)["scopedLeft"], 3);
    }
  }
}

TEST(SetDesignRules, ScriptErrorStopsTheLoopButTheRulesAreReadBack) {
  Agent agent = stack_agent(kTwoLayers);
  int n = 0;
  agent.answers["set_rule"] = [&](const pcb::AgentCommand& c) -> json {
    ++n;
    // An ordinary agent failure is recorded and the loop goes on to the next kind. The script
    // error in the second answer ends it, so edge, the third kind, must never be sent.
    if (n == 1) return {{"success", false}, {"errorCode", "agent_failed"}, {"error", "first"}, {"errorShot", "shot-1"}};
    if (n == 2) return {{"success", false}, {"errorCode", "agent_script_error"}, {"errorShot", "shot-2"}, {"data", {{"error", "boom"}}}};
    ADD_FAILURE() << "sent after a script error: " << c.command;
    return agent_reply({{"ok", true}});
  };
  const json reply = pcb::set_design_rules({{"clearance", 0.2}, {"annularRing", 0.2}, {"edgeClearance", 0.3}}, agent);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "partial_rules");
  // The two error texts come from different places: the first from the reply's top level, the
  // second from `data.error`, because that reply has no `error` of its own. Edge is not listed,
  // since it was never tried.
  EXPECT_EQ(reply["failed"], (json{{{"kind", "clearance"}, {"errorCode", "agent_failed"}, {"error", "first"}},
                                   {{"kind", "ring"}, {"errorCode", "agent_script_error"}, {"error", "boom"}}}));
  // Both failures bring a picture; the reply keeps that of the first one.
  EXPECT_EQ(reply["errorShot"], "shot-1");
  EXPECT_EQ(agent.of("read_rules").size(), 1u);
}

// ---- routing_drc ------------------------------------------------------------

namespace {

// Holds what a routing check needs from its surroundings. Set `version` before calling `io()`,
// which copies it into the port; `batch_answer` is read at each batch run, so a test may change it
// between calls.
struct Drc {
  Agent agent;
  json board = {{"ok", true}, {"file", "C:\\b\\Board.PcbDoc"}, {"pads", json::array()}};
  std::optional<std::string> version = "24.1.0";
  std::vector<json> batch_runs;
  json batch_answer = {{"success", false}, {"errorCode", "not_implemented"}};
  // The port with the batch DRC verb and the install's version.
  FakePort& io() {
    // The verb captures `this`, so a Drc must stay where it is once `io()` has been called.
    // Calling `io()` again simply installs the same verb anew.
    agent.verbs["run_drc"] = [this](const json& args) {
      batch_runs.push_back(args);
      return batch_answer;
    };
    agent.version = version;
    return agent;
  }
};

// One violation as the agent sends it: rule, text, the two corners x1, y1, x2, y2 in units, then
// up to two object names. The pair of a polygon region and a pad is what counts as a pour-to-pad
// short.
json short_violation() {
  return json::array({"ShortCircuit", "Short", 0, 0, 10, 10, "Polygon Region (GND) on Top Layer", "Pad J1-1(1mm,1mm) on Multi-Layer"});
}

}  // namespace

TEST(RoutingDrc, RecordsCountsAndHint) {
  Drc drc;
  drc.agent.answers["routing_drc"] = [](const auto&) {
    return agent_reply({{"ok", true},
                        {"file", "B.PcbDoc"},
                        {"violationCount", 0},
                        {"unrouted", 2},
                        {"violations", {{"Clearance", "d", 1000000, 0, 2000000, 393701, "Track", 7}, {"Width", "w"}}}});
  };
  // `full` is the text "true", not the boolean, so no batch run may follow.
  const json reply = pcb::routing_drc({{"full", "true"}}, drc.io());
  EXPECT_EQ(reply["clean"], false);
  EXPECT_EQ(reply["unconnected"], 2);
  // The position is the middle of the two corners in mm: x is (1000000 + 2000000) / 2 = 1500000
  // units, or 3.81 mm, and y is 393701 / 2, or 0.5 mm. The second object, the number 7, is dropped
  // because it is not a text.
  EXPECT_EQ(reply["violations"][0]["at"], (json{{"x", 3.81}, {"y", 0.5}}));
  EXPECT_EQ(reply["violations"][0]["objects"], (json{"Track"}));
  EXPECT_EQ(reply["violations"][1]["objects"], json::array());
  // A record that ends after its text reads its corners as 0 and its objects as an empty list, so
  // short records do not fail the call.
  EXPECT_EQ(reply["violations"][1]["at"], (json{{"x", 0.0}, {"y", 0.0}}));
  EXPECT_FALSE(reply.contains("batch"));
  EXPECT_TRUE(drc.batch_runs.empty());
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("Read from online DRC"));
}

// The verb's reply writes the violations as one text: it reads back as the
// records, and its shorts are counted as the records' are.
TEST(RoutingDrc, BulkTextReadsBackAsTheRecords) {
  Drc drc;
  drc.agent.answers["routing_drc"] = [](const auto&) {
    // The records mix good rows with awkward ones: quotes inside a text, a number as the rule,
    // nulls, a text as a coordinate, and a row of one element. The text form has to escape and
    // fill in each of them just as the record form does.
    return agent_reply({{"ok", true},
                        {"violationCount", 4},
                        {"violations",
                         {short_violation(),
                          {"Clearance", "d \"quoted\"", 1000000, 0, 2000000, 393701, "Track", 7},
                          {7, nullptr, "x", 1, 2, 3, nullptr, "Pad U1-1"},
                          {"Width"},
                          {"ShortCircuit", "s", 1, 1, 1, 1, "Pad J1-2", "Polygon Region x"}}}});
  };
  // The hole advice looks at the board's pads. An empty list keeps it out of the replies compared
  // here.
  drc.agent.answers["routing_state"] = [](const auto&) { return agent_reply({{"ok", true}, {"pads", json::array()}}); };
  const json records = pcb::routing_drc(json::object(), drc.io());
  const json text = pcb::routing_drc(json::object(), drc.io(), true);
  // The third argument of routing_drc asks for the text form. Dumping and parsing it must give
  // equal JSON, while key order and spacing are free.
  EXPECT_EQ(json::parse(eda_checks::jsonio::dump(text)), records);
  EXPECT_EQ(pcb::count_pour_pad_shorts(records["violations"]), 2);
}

TEST(RoutingDrc, ShortsCountByRuleAndObjectPrefixesOnly) {
  json v = json::array({
      {{"rule", "ShortCircuit"}, {"objects", {"Polygon Region (GND)", "Pad U1-1"}}},
      {{"rule", "ShortCircuit"}, {"objects", {"Track (1,1)", "Track (2,2)"}}},
      {{"rule", "Clearance ShortCircuit"}, {"objects", {"Polygon Region (GND)", "Pad U1-1"}}},
      {{"rule", "ShortCircuitConstraint"}, {"objects", {"Pad J1-2", "Polygon Region x"}}},
  });
  // The first and last entries count. The rule has to begin with "ShortCircuit", so
  // "ShortCircuitConstraint" passes and "Clearance ShortCircuit" does not, and the region and the
  // pad may come in either order. Two tracks are a short, but not one between pour and pad.
  EXPECT_EQ(pcb::count_pour_pad_shorts(v), 2);
}

TEST(RoutingDrc, HoleAdviceByVersionAndNetlessFilledHoles) {
  struct Case {
    std::optional<std::string> version;
    json pad;
    bool advice;
  };
  const json filled = {{"drill", 1.0}, {"sizeX", 1.0}, {"sizeY", 1.6}, {"net", ""}};
  const json ringed = {{"drill", 1.0}, {"sizeX", 1.2}, {"sizeY", 1.6}};
  const json on_net = {{"drill", 1.0}, {"sizeX", 1.0}, {"sizeY", 1.0}, {"net", "GND"}};
  // Advice needs version 24 or later, or one that cannot be read (none, or "x.1"), and a hole
  // without a net whose drill reaches the pad's smaller side. `filled` has drill 1.0 against 1.0 x
  // 1.6; `ringed` keeps copper at 1.2. In the last case 0.9999995 mm and 1.0 mm both round to
  // 393701 units, so the hole still counts as filled.
  const Case cases[] = {
      {"23.9.1", filled, false}, {"24.0.0", filled, true}, {std::nullopt, filled, true},
      {"x.1", filled, true},     {"24.0.0", ringed, false}, {"25.3.1", on_net, false},
      {"25.3.1", {{"drill", 0.9999995}, {"sizeX", 1.0}, {"sizeY", 1.0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.value_or("none") + " " + c.pad.dump());
    Drc drc;
    drc.version = c.version;
    drc.agent.answers["routing_drc"] = [](const auto&) {
      return agent_reply({{"ok", true}, {"violationCount", 1}, {"violations", {short_violation()}}});
    };
    // Builds the pad as the row the agent would send, with its sizes in units. A case without
    // `net` is sent with an empty one, so both spellings mean a hole on no net.
    drc.agent.answers["routing_state"] = [&](const auto&) {
      return agent_reply({{"ok", true},
                          {"file", "B.PcbDoc"},
                          {"pads", {{"J1", "1", 0, 0, pcb::mm_to_units(c.pad.value("sizeX", 0.0)),
                                     pcb::mm_to_units(c.pad.value("sizeY", 0.0)), 0, 74,
                                     pcb::mm_to_units(c.pad.value("drill", 0.0)), c.pad.value("net", ""), 1}}}});
    };
    const json reply = pcb::routing_drc(json::object(), drc.io());
    EXPECT_EQ(reply.contains("holeClearance"), c.advice);
    if (c.advice) {
      EXPECT_EQ(reply["holeClearance"]["shorts"], 1);
      EXPECT_EQ(reply["holeClearance"]["holesWithoutCopper"], 1);
    }
  }
}

TEST(RoutingDrc, FullRunsTheBatchOnTheBoardFileAndFailuresPassThrough) {
  Drc drc;
  drc.agent.answers["routing_state"] = [](const auto&) {
    return agent_reply({{"ok", true}, {"file", "C:\\b\\Board.PcbDoc"}});
  };
  drc.agent.answers["routing_drc"] = [](const auto&) { return agent_reply({{"ok", true}, {"violationCount", 0}}); };
  // The path differs from the board's own file name in letter case, which lets the checks below
  // tell the two apart: the caller's spelling is what gets opened, while the batch runs on the
  // file that routing_state reports.
  const json reply = pcb::routing_drc({{"full", true}, {"filePath", "C:\\b\\Board.PCBDOC"}}, drc.io());
  EXPECT_EQ(drc.agent.opened, std::vector<std::string>{"C:\\b\\Board.PCBDOC"});
  ASSERT_EQ(drc.batch_runs.size(), 1u);
  EXPECT_EQ(drc.batch_runs[0], (json{{"filePath", "C:\\b\\Board.PcbDoc"}}));
  // The batch result is reduced to a fixed set of members, with a null count where the verb gave
  // none. Its failure neither fails the call nor changes `clean`, which here follows the agent's
  // own count of 0.
  EXPECT_EQ(reply["batch"], (json{{"success", false}, {"violationCount", nullptr}, {"errorCode", "not_implemented"}}));
  EXPECT_EQ(reply["clean"], true);
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("The batch DRC failed")) << reply["_hint"];

  // Only a batch that ran says the violations are everything it checks.
  drc.batch_answer = {{"success", true}, {"violationCount", 0}};
  const json ran = pcb::routing_drc({{"full", true}}, drc.io());
  EXPECT_EQ(ran["batch"]["success"], true);
  EXPECT_TRUE(ran["_hint"].get<std::string>().starts_with("Batch DRC ran")) << ran["_hint"];

  Drc other;
  const json refused = {{"success", false}, {"data", {{"ok", false}, {"error", "no current PCB board"}}}};
  other.agent.answers["routing_drc"] = [&](const auto&) { return refused; };
  // A path that is not a board file is not opened; the check goes on with the current board, and
  // the agent's refusal comes back unchanged.
  EXPECT_EQ(pcb::routing_drc({{"filePath", "notes.txt"}}, other.io()), refused);
  EXPECT_TRUE(other.agent.opened.empty());
}
