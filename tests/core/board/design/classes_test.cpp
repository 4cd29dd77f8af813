// Net classes, differential pairs and component classes through a scripted
// agent: the width forms, the refused names, the rule removals and hints;
// the pair removal flag and argument checks; the room rectangles.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <set>

#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

// The marker for a missing key differs from an empty value, so a test can tell a parameter that
// was not sent from one sent blank.
std::string param(const pcb::AgentCommand& c, std::string_view key) {
  for (const auto& [k, v] : c.params) {
    if (k == key) return v;
  }
  return "<absent>";
}

// Expected values go through the same conversion as the code, so the texts compare exactly.
std::string units(double mm) { return std::to_string(pcb::mm_to_units(mm)); }

// An agent whose class "set" names the given nets missing and whose rule
// writer echoes the rule's name.
ScriptedAgent class_agent(json not_on_board = json::array()) {
  ScriptedAgent agent;
  agent.answers["net_classes"] = [not_on_board](const pcb::AgentCommand& c) {
    if (param(c, "op") == "remove") return agent_ok({{"ok", true}, {"removed", true}});
    return agent_ok({{"ok", true}, {"members", {"GND"}}, {"replaced", false}, {"notOnBoard", not_on_board}});
  };
  agent.answers["add_rule"] = [](const pcb::AgentCommand& c) {
    // A removal is refused as on a board that never had the rule. The verbs remove a class's
    // earlier rule before adding it, so they must carry on after this refusal.
    if (param(c, "remove") == "1") return agent_ok({{"ok", false}, {"error", "no rule named " + param(c, "name")}});
    return agent_ok({{"ok", true}, {"name", param(c, "name")}, {"priority", 1}});
  };
  return agent;
}

// The rules the agent was asked to add (the removals of the class's earlier
// rules left out).
std::vector<const pcb::AgentCommand*> added_rules(const ScriptedAgent& agent) {
  std::vector<const pcb::AgentCommand*> out;
  for (const auto* c : agent.of("add_rule")) {
    if (param(*c, "remove") != "1") out.push_back(c);
  }
  return out;
}

}  // namespace

// A plain number sets min and preferred, with a max of 5 mm unless the width is larger: 0.5 gives
// 0.5, 0.5, 5, while 8 gives 8 three times. In the object form a missing min takes preferred, and
// a missing preferred takes min, so {min 0.2, max 1} gives 0.2, 0.2, 1.
TEST(NetClasses, WidthFormsGiveTheRuleValues) {
  struct Case {
    json width;
    double min, preferred, max;
  };
  const Case cases[] = {
      {0.5, 0.5, 0.5, 5.0},
      {8, 8, 8, 8},
      {{{"preferred", 0.3}}, 0.3, 0.3, 5.0},
      {{{"min", 0.2}, {"max", 1}}, 0.2, 0.2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width.dump());
    ScriptedAgent agent = class_agent();
    const json reply = design::net_classes({{"name", "PWR"}, {"nets", "GND"}, {"width", c.width}}, agent);
    ASSERT_EQ(reply["success"], true) << reply;
    // Only the added rule is reported; the refused removal before it leaves no row and does not
    // fail the reply.
    ASSERT_EQ(reply["rules"].size(), 1u);
    EXPECT_EQ(reply["rules"][0], (json{{"error", nullptr}, {"kind", "width"}, {"maxMm", c.max}, {"minMm", c.min},
                                       {"name", "PWR width"}, {"preferredMm", c.preferred}, {"success", true}}));
    const auto rules = added_rules(agent);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(param(*rules[0], "scope1"), "InNetClass('PWR')");
    // `a`, `b` and `c` carry min, preferred and max in that order, in internal units.
    EXPECT_EQ(param(*rules[0], "a"), units(c.min));
    EXPECT_EQ(param(*rules[0], "b"), units(c.preferred));
    EXPECT_EQ(param(*rules[0], "c"), units(c.max));
    EXPECT_EQ(param(*rules[0], "comment"), "net class PWR");
  }
}

// The width is checked only after the class has been set, so the error reply must also carry the
// class that now exists. A max alone is refused, as neither min nor preferred can be derived from
// it; so are a number in a string, zero and an array.
TEST(NetClasses, ABadWidthIsRefusedAfterTheClassIsMade) {
  for (const json& width : {json{{"max", 1}}, json("0.5"), json(0), json::array()}) {
    ScriptedAgent agent = class_agent();
    const json reply = design::net_classes({{"name", "PWR"}, {"nets", {"GND"}}, {"width", width}}, agent);
    EXPECT_EQ(reply["errorCode"], "bad_args") << width;
    EXPECT_EQ(reply["error"], "width is mm (0.5) or {min, preferred, max} in mm");
    EXPECT_EQ(reply["class"]["members"], json{"GND"});
    EXPECT_EQ(agent.of("net_classes").size(), 1u);
    EXPECT_TRUE(agent.of("add_rule").empty());
  }
}

// These refusals must leave the agent untouched, removal included, since the name is checked there
// too. The text " , ;" holds only separators, and in {1, ""} the number and the empty string are
// both dropped, so each leaves no net.
TEST(NetClasses, NamesAndMembersAreCheckedBeforeAnyAgentCall) {
  struct Case {
    json args;
    const char* error;
  };
  const Case cases[] = {
      {{{"name", "a'b"}, {"nets", "GND"}}, "a class name cannot hold quotes, semicolons or newlines"},
      {{{"name", "a;b"}, {"nets", "GND"}}, "a class name cannot hold quotes, semicolons or newlines"},
      {{{"name", "a\nb"}, {"remove", true}}, "a class name cannot hold quotes, semicolons or newlines"},
      {{{"name", "PWR"}, {"nets", " , ;"}}, "nets is required: [\"VIN\",\"GND\"]"},
      {{{"name", "PWR"}, {"nets", {1, ""}}}, "nets is required: [\"VIN\",\"GND\"]"},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent = class_agent();
    const json reply = design::net_classes(c.args, agent);
    EXPECT_EQ(reply["errorCode"], "bad_args") << c.args;
    EXPECT_EQ(reply["error"], c.error) << c.args;
    EXPECT_TRUE(agent.sent.empty()) << c.args;
  }
  ScriptedAgent agent = class_agent();
  // The scope puts the name between single quotes, which a single quote inside it would end early;
  // a double quote does no harm there and is accepted.
  EXPECT_EQ(design::net_classes({{"name", "a\"b"}, {"nets", "GND; VIN"}}, agent)["scope"], "InNetClass('a\"b')");
  // The net text is split at commas or semicolons, trimmed and joined again with ";".
  EXPECT_EQ(param(*agent.of("net_classes")[0], "nets"), "GND;VIN");
}

// Zero is a number and makes a rule with a gap of 0. A string makes no rule and no error, unlike
// `width`, where "0.5" is refused.
TEST(NetClasses, ClearanceRuleOnlyForANumber) {
  for (const auto& [clearance, rules] : {std::pair{json(0), 1u}, std::pair{json("0.2"), 0u}}) {
    ScriptedAgent agent = class_agent();
    const json reply = design::net_classes({{"name", "HS"}, {"nets", "GND"}, {"clearance", clearance}}, agent);
    ASSERT_EQ(reply["rules"].size(), rules) << reply;
    if (rules == 1u) {
      EXPECT_EQ(reply["rules"][0]["gapMm"], 0);
      EXPECT_EQ(param(*added_rules(agent)[0], "scope2"), "All");
      EXPECT_EQ(param(*added_rules(agent)[0], "name"), "HS clearance");
    }
  }
}

// Both rule names are derived from the class name and both removals are tried, whether or not such
// rules exist. This agent refuses them, so `removed` is null in each row, yet the reply succeeds
// because the class itself is gone.
TEST(NetClasses, RemovalAsksForBothRuleRemovals) {
  ScriptedAgent agent = class_agent();
  const json reply = design::net_classes({{"name", "PWR"}, {"remove", true}}, agent);
  EXPECT_EQ(reply, (json{{"class", "PWR"},
                         {"removed", true},
                         {"rules", {{{"kind", "width"}, {"removed", nullptr}}, {{"kind", "clearance"}, {"removed", nullptr}}}},
                         {"success", true}}));
  const auto rules = agent.of("add_rule");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(param(*rules[0], "name"), "PWR width");
  EXPECT_EQ(param(*rules[0], "kind"), "width");
  EXPECT_EQ(param(*rules[1], "name"), "PWR clearance");
  // A refused class removal removes no rule.
  agent = class_agent();
  // Now the class removal itself is refused. Removing its rules anyway would leave a living class
  // without them.
  agent.answers["net_classes"] = [](const auto&) { return agent_ok({{"ok", false}, {"error", "no"}}); };
  EXPECT_EQ(design::net_classes({{"name", "PWR"}, {"remove", true}}, agent)["errorCode"], "agent_error");
  EXPECT_TRUE(agent.of("add_rule").empty());
}

// Missing nets change the hint but not the success. The plain string "x" is not a list, so it
// counts as nothing missing and `notOnBoard` is an empty array.
TEST(NetClasses, NetsNotOnTheBoardPickTheHint) {
  for (const json& missing : {json::array(), json{"NOPE"}, json("x")}) {
    ScriptedAgent agent = class_agent(missing);
    const json reply = design::net_classes({{"name", "PWR"}, {"nets", "GND,NOPE"}}, agent);
    EXPECT_EQ(reply["success"], true);
    const bool some = missing.is_array() && !missing.empty();
    EXPECT_EQ(reply["notOnBoard"], some ? missing : json::array());
    EXPECT_EQ(reply["_hint"].get<std::string>().starts_with("Some nets are not on the board"), some) << missing;
  }
}

// The width rule's refusal does not stop the clearance rule: both are tried and both get a row,
// and one failure is enough to make the whole reply fail.
TEST(NetClasses, AFailedRuleMakesTheReplyFail) {
  ScriptedAgent agent = class_agent();
  // The agent layer answers success false for a refusal, as it does live.
  agent.answers["add_rule"] = [](const auto&) {
    return json{{"success", false}, {"data", {{"ok", false}, {"error", "refused"}}}};
  };
  const json reply = design::net_classes({{"name", "P"}, {"nets", "GND"}, {"width", 0.3}, {"clearance", 0.2}}, agent);
  EXPECT_EQ(reply["success"], false);
  ASSERT_EQ(reply["rules"].size(), 2u);
  EXPECT_EQ(reply["rules"][0]["error"], "refused");
  EXPECT_EQ(reply["rules"][1]["kind"], "clearance");
}

TEST(NetClasses, ACallAgainReplacesTheClassOwnRules) {
  // The agent keeps its rules by name and refuses a second rule of one name,
  // as Zeziru does.
  ScriptedAgent agent = class_agent();
  // Shared, because the agent holds the lambda for as long as it lives and the test reads the same
  // set at the end. A set captured by value would stay empty out here.
  auto names = std::make_shared<std::set<std::string>>();
  agent.answers["add_rule"] = [names](const pcb::AgentCommand& c) {
    const std::string name = param(c, "name");
    if (param(c, "remove") == "1") {
      // This is the answer on the first call, when neither rule exists yet.
      if (names->erase(name) == 0) return json{{"success", false}, {"data", {{"ok", false}, {"error", "no rule " + name}}}};
      return agent_ok({{"ok", true}, {"name", name}, {"removed", true}});
    }
    // `insert` reports false for a name already held, so a second call that skipped the removal
    // would fail here.
    if (!names->insert(name).second) {
      return json{{"success", false}, {"data", {{"ok", false}, {"error", "the board already has a rule named " + name}}}};
    }
    return agent_ok({{"ok", true}, {"name", name}, {"priority", 1}});
  };
  const json args = {{"name", "Power"}, {"nets", "+3V3"}, {"width", 0.6}, {"clearance", 0.3}};
  // In the first round both removals are refused and both rules added. In the second the removals
  // succeed, which frees the names for adding them again.
  for (int call = 0; call < 2; ++call) {
    const json reply = design::net_classes(args, agent);
    EXPECT_EQ(reply["success"], true) << "call " << call << ": " << reply;
  }
  // Two rules remain after two calls, not four.
  EXPECT_EQ(*names, (std::set<std::string>{"Power clearance", "Power width"}));
}

// Without a name the verb lists the pairs. Only the boolean true removes: "true" and 1 are read as
// a request to set the pair, so the first fails for lack of pos and neg, while the second has both
// and is sent as "set".
TEST(DiffPairs, OpsAndRefusals) {
  struct Case {
    json args;
    const char* op;  // nullptr: nothing sent
    const char* code;
  };
  const Case cases[] = {
      {json::object(), "list", nullptr},
      {{{"name", "USB"}, {"remove", true}}, "remove", nullptr},
      {{{"name", "USB"}, {"remove", "true"}}, nullptr, "bad_args"},
      {{{"name", "USB"}, {"remove", 1}, {"pos", "A"}, {"neg", "B"}}, "set", nullptr},
      {{{"name", "USB"}, {"pos", "USB_DP"}}, nullptr, "bad_args"},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent;
    const json reply = design::diff_pairs(c.args, agent);
    if (c.op == nullptr) {
      EXPECT_TRUE(agent.sent.empty()) << c.args;
      EXPECT_EQ(reply["errorCode"], c.code) << c.args;
      EXPECT_EQ(reply["error"], "pos and neg (board net names) are required");
    } else {
      // No answer is scripted here, so the agent's default reply has to count as a success.
      ASSERT_EQ(agent.sent.size(), 1u) << c.args;
      EXPECT_EQ(param(agent.sent[0], "op"), c.op);
      EXPECT_EQ(reply["success"], true) << reply;
    }
  }
}

// The hint is about the net names in the call, so it needs both the net_not_on_board code and a
// "set". A removal names no nets and gets no hint even with that code.
TEST(DiffPairs, OnlyAMissingNetGetsTheNetHint) {
  for (const char* code : {"net_not_on_board", "other"}) {
    ScriptedAgent agent;
    agent.answers["diff_pairs"] = [code](const auto&) { return agent_ok({{"ok", false}, {"errorCode", code}}); };
    const json reply = design::diff_pairs({{"name", "USB"}, {"pos", "A"}, {"neg", "B"}}, agent);
    EXPECT_EQ(reply["errorCode"], code);
    EXPECT_EQ(reply.contains("_hint"), std::string_view(code) == "net_not_on_board");
  }
  ScriptedAgent agent;
  agent.answers["diff_pairs"] = [](const auto&) { return agent_ok({{"ok", false}, {"errorCode", "net_not_on_board"}}); };
  EXPECT_FALSE(design::diff_pairs({{"name", "USB"}, {"remove", true}}, agent).contains("_hint"));
}

namespace {

// U1's two 1 x 1 mm pads at (10, 10) and (20, 15), R9's at (50, 50).
ScriptedAgent room_agent() {
  ScriptedAgent agent;
  agent.answers["routing_state"] = [](const auto&) {
    const auto u = [](double mm) { return pcb::mm_to_units(mm); };
    // A pad row starts with its part, pad number, centre and size. R9 lies far off, so a room
    // fitted to the wrong parts would be visibly too large.
    return agent_ok({{"ok", true},
                     {"file", "B.PcbDoc"},
                     {"pads", {{"U1", "1", u(10), u(10), u(1), u(1), 0, 1, 0, "A", 1},
                               {"U1", "2", u(20), u(15), u(1), u(1), 0, 1, 0, "B", 1},
                               {"R9", "1", u(50), u(50), u(1), u(1), 0, 1, 0, "B", 1}}}});
  };
  agent.answers["comp_classes"] = [](const pcb::AgentCommand& c) {
    // X9 stands for a part the board lacks: the agent reports it as missing whenever the joined
    // member text contains it.
    json missing = param(c, "members").find("X9") != std::string::npos ? json{"X9"} : json::array();
    return agent_ok({{"ok", true}, {"members", {"U1"}}, {"missing", missing}, {"room", "Ovix room"}});
  };
  return agent;
}

}  // namespace

// A fitted room takes each pad's centre plus half its diagonal, which holds at any rotation, and
// then the margin, 1 mm by default. For U1 the half diagonal is 0.707, so the left edge is 10 -
// 0.707 - 1 = 8.293 and the top 15 + 0.707 + 1 = 16.707. A `rect` of four numbers is used instead,
// with its corners put in order, so 30, 5, 10, 20 becomes 10, 5, 30, 20. With three numbers the
// room is fitted as if no rect were given.
TEST(ComponentClasses, RoomRectangles) {
  struct Case {
    json room;
    json room_mm;  // null: no room sent
  };
  const Case cases[] = {
      {true, {8.293, 8.293, 21.707, 16.707}},
      {{{"rect", {30, 5, 10, 20}}}, {10.0, 5.0, 30.0, 20.0}},
      {{{"rect", {1, 2, 3}}}, {8.293, 8.293, 21.707, 16.707}},
      {{{"marginMm", 0}}, {9.293, 9.293, 20.707, 15.707}},
      {false, nullptr},
      {"yes", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room.dump());
    ScriptedAgent agent = room_agent();
    // "u1" finds the pads of U1 despite its letter case, the number 5 is dropped, and R2, which
    // has no pads, does not prevent the fit.
    const json reply = design::component_classes({{"name", "CH1"}, {"members", {"u1", 5, "R2"}}, {"room", c.room}}, agent);
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["roomMm"], c.room_mm);
    EXPECT_EQ(reply["errorCode"], nullptr);
    const auto sent = agent.of("comp_classes");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(param(*sent[0], "members"), "u1;R2");
    if (c.room_mm.is_null()) {
      // Without a room the command holds only its three basic parameters and no room field at all.
      EXPECT_EQ(sent[0]->params.size(), 3u);
    } else {
      EXPECT_EQ(param(*sent[0], "room"), "1");
      // The only case that gives a margin gives 0; the others use the default of 1 mm.
      const double margin = c.room.is_object() && c.room.contains("marginMm") ? 0.0 : 1.0;
      const double r = 0.5 * std::sqrt(2.0);
      // Mirrors the choice made by the verb: anything but a `rect` of exactly four numbers is
      // fitted to the pads.
      const bool fitted = !(c.room.is_object() && c.room.contains("rect") && c.room["rect"].size() == 4);
      // The pads come back from internal units, a few units off the millimetres.
      EXPECT_NEAR(std::stod(param(*sent[0], "rx1")), pcb::mm_to_units(fitted ? 10 - r - margin : 10.0), 1);
      EXPECT_NEAR(std::stod(param(*sent[0], "ry2")), pcb::mm_to_units(fitted ? 15 + r + margin : 20.0), 1);
    }
  }
}

// The `sent` flag shows how far each call gets. "yes" is not true, so the first call is a "set"
// without members; numbers are no part names, so the second has none either. Q7 has no pads to fit
// a room around, which is found before the class is set. X9 is only reported by the agent's
// answer, so there the command has gone out and the reply still fails.
TEST(ComponentClasses, Refusals) {
  struct Case {
    json args;
    const char* code;
    bool sent;  // the class "set" went to the agent
  };
  const Case cases[] = {
      {{{"name", "PWR"}, {"remove", "yes"}}, "bad_args", false},
      {{{"name", "PWR"}, {"members", {1, 2}}}, "bad_args", false},
      {{{"name", "PWR"}, {"members", {"Q7"}}, {"room", true}}, "no_room_area", false},
      {{{"name", "PWR"}, {"members", {"U1", "X9"}}}, "parts_not_on_board", true},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent = room_agent();
    const json reply = design::component_classes(c.args, agent);
    EXPECT_EQ(reply["success"], false) << c.args;
    EXPECT_EQ(reply["errorCode"], c.code) << c.args;
    EXPECT_EQ(agent.of("comp_classes").size(), c.sent ? 1u : 0u) << c.args;
  }
}
