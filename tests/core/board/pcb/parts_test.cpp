// Part edits against a scripted agent: edit_parts' checks, lines and the
// pairing of the agent's answers with them, and remove_parts' existence
// check, dry-run nets and answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

namespace {

// A component row is an array read by position, with the designator first. The values are plain
// rather than key and value pairs, so the json list becomes an array and not an object.
json comp(const char* ref) { return {ref, 0, 0, 0, 1, "0603", 1, "L"}; }
// A pad row names its component first and carries the net name next to last. An empty net stands
// for an unconnected pad.
json pad(const char* ref, const char* name, const char* net) { return {ref, name, 0, 0, 100, 100, 0, 1, 0, net, 1}; }

// U3 and u3 are separate parts, and only u3 has a pad, so a lookup that ignores case would give U3
// the net SIG. U1 has VCC twice and R1 has an empty net, for the net list checks of remove_parts.
json parts_board() {
  return {{"ok", true},
          {"file", "B.PcbDoc"},
          {"comps", {comp("U1"), comp("U3"), comp("u3"), comp("R1"), comp("R2")}},
          {"pads", {pad("U1", "1", "VCC"), pad("U1", "2", "GND"), pad("U1", "3", "VCC"), pad("u3", "1", "SIG"),
                    pad("R1", "1", ""), pad("R2", "1", "GND")}}};
}

// An agent whose edit script is answered with `results` (null: "ok:" for every line).
ScriptedAgent parts_agent(json results) {
  ScriptedAgent agent;
  agent.answers["routing_state"] = [](const auto&) { return agent_ok(parts_board()); };
  // The answers are captured by value because the handler runs after parts_agent has returned.
  agent.answers["edit_board"] = [results](const pcb::AgentCommand& c) {
    json answers = results;
    if (answers.is_null()) {
      answers = json::array();
      // Script lines are joined by line breaks with none at the end, so two breaks mean three
      // lines. That is why the loop runs up to and including the count.
      for (std::size_t i = 0; i <= static_cast<std::size_t>(std::ranges::count(*c.payload, '\n')); ++i) answers.push_back("ok:");
    }
    // The applied count is the number of answers, refusals included, so a test has to look at the
    // answer texts to tell which edits went through.
    return agent_ok({{"ok", true}, {"applied", answers.size()}, {"results", answers}});
  };
  return agent;
}

std::string script(const ScriptedAgent& agent) {
  const auto edits = agent.of("edit_board");
  return edits.size() == 1 && edits[0]->payload ? *edits[0]->payload : std::string("<none>");
}

}  // namespace

TEST(EditParts, RefusesBadEdits) {
  // An empty list, no edits key, and a single object where the list belongs must all get the same
  // refusal.
  for (const json& args : {json{{"edits", json::array()}}, json::object(), json{{"edits", {{"ref", "U1"}}}}}) {
    ScriptedAgent agent = parts_agent(json::array());
    const json reply = pcb::edit_parts(args, agent);
    EXPECT_EQ(reply, json({{"success", false},
                           {"errorCode", "bad_args"},
                           {"error", "edits: [{ref, value?, newRef?, locked?, excludeFromBom?}] is required"}}));
    // Nothing at all was sent, so the arguments are checked before even the board is read.
    EXPECT_TRUE(agent.sent.empty());
  }
}

TEST(EditParts, LinesAndFailuresBeforeAnythingIsSent) {
  struct Case {
    json edits;
    std::string lines;  // "<none>" when nothing is sent
    json failed;
  };
  // A taken newRef drops its whole entry: R1 loses its value and locked edits too. dnp and fields
  // are reported even when false or null, while the value in the same entry still goes out; a
  // locked that is not a boolean gives neither a line nor a failure. After a rename the remaining
  // lines address the new name, so U1 becomes U9 from the second line on. A '|' in a value turns
  // into a space because it separates the fields.
  const Case cases[] = {
      {{{{"value", "x"}}}, "<none>", {{{"ref", ""}, {"error", "part_not_found"}}}},
      {{{{"ref", "U3"}, {"newRef", "U3"}}, {{"ref", "u3"}, {"newRef", "U3"}}},
       "E|U3|designator|U3\nE|u3|designator|U3",
       json::array()},
      {{{{"ref", "R1"}, {"newRef", "R2"}, {"value", "10k"}, {"locked", true}}, {{"ref", "U1"}, {"value", "a|b"}}},
       "E|U1|comment|a b",
       {{{"ref", "R1"}, {"error", "designator_taken: R2 is on the board"}}}},
      // A second rename to a designator an earlier entry takes is refused as well.
      {{{{"ref", "R1"}, {"newRef", "R9"}}, {{"ref", "R2"}, {"newRef", "R9"}}},
       "E|R1|designator|R9",
       {{{"ref", "R2"}, {"error", "designator_taken: R9 is on the board"}}}},
      {{{{"ref", "U1"}, {"dnp", false}, {"fields", nullptr}, {"value", "10k"}, {"locked", "yes"}}},
       "E|U1|comment|10k",
       {{{"ref", "U1"}, {"field", "dnp"}, {"error", "not_supported: do-not-populate is an assembly variant in Zeziru: zeziru_variants"}},
        {{"ref", "U1"},
         {"field", "fields"},
         {"error", "not_supported: a placed part's parameters come from the schematic in Zeziru: zeziru_sheet_params"}}}},
      {{{{"ref", "U1"}, {"newRef", "U9"}, {"value", "v"}, {"locked", false}, {"excludeFromBom", true}},
        {{"ref", "R1"}, {"excludeFromBom", false}}},
       "E|U1|designator|U9\nE|U9|comment|v\nE|U9|locked|0\nE|U9|kind|5\nE|R1|kind|0",
       json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edits.dump());
    // With null each line is answered "ok:", so the failed list can hold nothing but refusals made
    // before the send.
    ScriptedAgent agent = parts_agent(nullptr);
    const json reply = pcb::edit_parts({{"edits", c.edits}}, agent);
    EXPECT_EQ(script(agent), c.lines);
    EXPECT_EQ(reply["failed"], c.failed) << reply;
    if (c.lines == "<none>") {
      EXPECT_EQ(reply["errorCode"], "nothing_to_do");
    }
  }
}

TEST(EditParts, DryRunCountsTheSteps) {
  ScriptedAgent agent = parts_agent(json::array());
  const json reply = pcb::edit_parts(
      {{"dryRun", true}, {"edits", {{{"ref", "U1"}, {"newRef", "U7"}, {"value", "x"}, {"locked", true}}}}}, agent);
  EXPECT_EQ(reply["success"], true);
  // One step per script line: the rename, the value and the lock make three.
  EXPECT_EQ(reply["steps"], 3);
  EXPECT_EQ(reply["failed"], json::array());
  EXPECT_TRUE(reply["revision"].is_string());
  // A dry run may read the board but sends no edit.
  EXPECT_TRUE(agent.of("edit_board").empty());
}

TEST(EditParts, AnswersPairWithTheirLines) {
  // These entries make four lines, two for U1 and one each for R1 and R2, against three answers.
  // Pairing therefore has to go by line and not by entry.
  const json edits = {{{"ref", "U1"}, {"newRef", "U9"}, {"value", "10k"}},
                      {{"ref", "R1"}, {"locked", true}},
                      {{"ref", "R2"}, {"excludeFromBom", true}}};
  // The rename then the comment: the later answer of U1 is its record; R1 is
  // refused; R2's line gets no answer.
  ScriptedAgent agent = parts_agent({"ok:U9||false|0", "ok:ok:U9|10k|true|4", "err:err:part is locked"});
  const json reply = pcb::edit_parts({{"edits", edits}}, agent);
  // A repeated "ok:" prefix is stripped, then the record is read as designator, value, lock and
  // kind. Kind 4 reads as excluded from the BOM. The entry keeps the requested ref U1, and the new
  // name shows under after.
  EXPECT_EQ(reply["edited"], json({{{"ref", "U1"},
                                     {"after", {{"ref", "U9"}, {"value", "10k"}, {"locked", true}, {"excludeFromBom", true}}}}}));
  EXPECT_EQ(reply["failed"], json({{{"ref", "R1"}, {"error", "part is locked"}},
                                   {{"ref", "R2"}, {"error", "no answer from Zeziru for this edit"}}}));
  // One refused or unanswered edit makes the whole call unsuccessful, although U1 was changed.
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "some_not_applied");
  EXPECT_FALSE(reply.contains("state"));

  // The record stops after the designator. The edit still counts as done, and the fields that were
  // not reported come back as null instead of a guessed value.
  ScriptedAgent short_answer = parts_agent({"ok:R1"});
  const json partial = pcb::edit_parts({{"edits", {{{"ref", "R1"}, {"value", "1k"}}}}}, short_answer);
  EXPECT_EQ(partial["success"], true) << partial;
  EXPECT_EQ(partial["edited"][0]["after"],
            json({{"ref", "R1"}, {"value", nullptr}, {"locked", nullptr}, {"excludeFromBom", nullptr}}));
  EXPECT_EQ(partial["failed"], json::array());
  EXPECT_TRUE(partial.contains("applied"));
}

TEST(RemoveParts, RefusesBeforeSending) {
  struct Case {
    json args;
    json reply;
  };
  // Empty and null refs are dropped, and a list with nothing left is a bad argument. The existence
  // check ignores case, so r1 finds R1 and is not listed, while the number 5 is reported as the
  // text "5".
  const Case cases[] = {
      {{{"refs", "R1,R2"}}, {{"success", false}, {"errorCode", "bad_args"}, {"error", "refs: [\"R7\", ...] is required"}}},
      {{{"refs", {"", nullptr}}}, {{"success", false}, {"errorCode", "bad_args"}, {"error", "refs: [\"R7\", ...] is required"}}},
      {{{"refs", {"r1", "Q1", 5, "u9"}}},
       {{"success", false}, {"errorCode", "part_not_found"}, {"error", R"(not on the board: ["Q1", "5", "u9"])"}}},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent = parts_agent(json::array());
    EXPECT_EQ(pcb::remove_parts(c.args, agent), c.reply) << c.args;
    EXPECT_TRUE(agent.of("edit_board").empty());
  }
}

TEST(RemoveParts, DryRunNetsMatchDesignatorsExactly) {
  ScriptedAgent agent = parts_agent(json::array());
  // U1's pads read VCC, GND, VCC and come back as GND, VCC: sorted and without the repeat. R1's
  // empty net is left out.
  const json reply = pcb::remove_parts({{"refs", {"U1", "U3", "u3", "R1"}}, {"dryRun", true}}, agent);
  EXPECT_EQ(reply["removed"], json({{{"nets", {"GND", "VCC"}}, {"ref", "U1"}},
                                    {{"nets", json::array()}, {"ref", "U3"}},
                                    {{"nets", {"SIG"}}, {"ref", "u3"}},
                                    {{"nets", json::array()}, {"ref", "R1"}}}));
  EXPECT_EQ(reply["success"], true);
  EXPECT_TRUE(agent.of("edit_board").empty());
}

TEST(RemoveParts, AnswersByPosition) {
  // Four answers for five refs: U1, R1, the first R2, the second R2, and none for U3. Empty names
  // between semicolons are skipped, so "GND;;VCC" is two nets.
  ScriptedAgent agent = parts_agent({"ok:GND;;VCC", "err:part_locked", "ok:", "err:err:busy"});
  const json reply = pcb::remove_parts({{"refs", {"U1", "R1", "R2", "R2", "U3"}}, {"allowLocked", "yes"}}, agent);
  // The last field is the allowLocked flag. The text "yes" is not true, so it is sent as 0, and
  // the repeated R2 keeps both of its lines.
  EXPECT_EQ(script(agent), "R|U1|0\nR|R1|0\nR|R2|0\nR|R2|0\nR|U3|0");
  // R2 is listed as removed for its first line and as failed for its second, because results
  // follow the position and not the designator.
  EXPECT_EQ(reply["removed"], json({{{"nets", {"GND", "VCC"}}, {"ref", "U1"}}, {{"nets", json::array()}, {"ref", "R2"}}}));
  EXPECT_EQ(reply["failedParts"], json({{{"error", "part_locked: pass allowLocked:true"}, {"ref", "R1"}},
                                        {{"error", "busy"}, {"ref", "R2"}},
                                        {{"error", "no answer from Zeziru for this edit"}, {"ref", "U3"}}}));
  EXPECT_EQ(reply["success"], false);
  // The locked part decides the code even though two other refs failed for different reasons. A
  // refusal without a lock, as below, gives some_not_removed.
  EXPECT_EQ(reply["errorCode"], "part_locked");
  EXPECT_FALSE(reply.contains("state"));

  ScriptedAgent other = parts_agent({"err:no component"});
  const json refused = pcb::remove_parts({{"refs", {"R1"}}, {"allowLocked", true}}, other);
  EXPECT_EQ(script(other), "R|R1|1");
  EXPECT_EQ(refused["errorCode"], "some_not_removed");
}
