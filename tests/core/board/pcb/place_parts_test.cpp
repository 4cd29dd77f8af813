// place_parts: designators, the argument refusals, the library groups and
// their scripts, the dry run, a failing library and the part-by-part read-back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "projects/project/internal.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

namespace {

json comp(const std::string& ref) { return {ref, 0, 0, 0, 1, "0603", 0, "Parts.PcbLib"}; }

// A small board that changes as parts are placed: the place_parts handler adds rows to comps, and
// the next routing_state answer shows them. The handlers hold a pointer to the bench, so it must
// stay where it is once io() has been called.
struct Bench {
  ScriptedAgent agent;
  json comps = json::array();
  // Answers are taken by call number, one for each library group in the order sent. Calls past the
  // end get a plain ok without refs, which puts nothing on the board.
  json place_answer = json::array();  // per "place_parts" call: its data
  std::vector<std::pair<std::string, json>> verbs;
  // When false, the agent claims its refs were placed but the board never shows them, which is
  // what the read-back has to catch.
  bool placed_show_up = true;

  // The port with the board in front and the edit_parts verb.
  FakePort& io() {
    agent.answers["routing_state"] = [this](const pcb::AgentCommand&) {
      return agent_ok({{"ok", true}, {"file", "C:\\B\\Board.PcbDoc"}, {"comps", comps}});
    };
    agent.answers["place_parts"] = [this](const pcb::AgentCommand& c) {
      // The command must already be in the agent's log when its handler runs: the first call then
      // sees size 1 and uses index 0. With an empty log the subtraction would wrap around.
      const std::size_t n = agent.of("place_parts").size() - 1;
      json data = n < place_answer.size() ? place_answer[n] : json{{"ok", true}};
      if (data.value("ok", false) && placed_show_up) {
        for (const json& ref : data.value("refs", json::array())) {
          // Refs that are not text are skipped, such as the 3 in a later test's answer.
          if (ref.is_string()) comps.push_back(comp(ref));
        }
      }
      (void)c;
      return agent_ok(data);
    };
    agent.document = json{{"success", true}, {"path", "C:\\B\\Board.PcbDoc"}};
    // Values are not part of the placement script but go through this verb, so its arguments are
    // recorded.
    agent.verbs["edit_parts"] = [this](const json& args) {
      verbs.emplace_back("edit_parts", args);
      return json{{"success", true}};
    };
    return agent;
  }
};

// Fills in a valid part and lets the given fields replace the defaults, including with null.
// part({}) passes null rather than an empty object, and update would throw on that, hence the
// check.
json part(json fields) {
  json p = {{"footprint", "0603"}, {"x", 1}, {"y", 2}, {"library", "A.PcbLib"}};
  if (fields.is_object()) p.update(fields);
  return p;
}

}  // namespace

TEST(PlaceParts, PlanGivesDesignatorsAndGroupsByLibrary) {
  pcb::BoardModel board;
  for (const char* ref : {"u1", "U3", "R1"}) {
    pcb::Component c;
    c.ref.kind = pcb::AgentValue::Kind::text;
    c.ref.text = ref;
    board.components.push_back(c);
  }
  // A ref that is absent, empty or not text gets the next free U number. Case is ignored, so u1
  // blocks U1 and U3 blocks itself, which leaves U2, U4 and U5.
  const json args = {{"parts",
                      {part({{"x", 12.7}}),
                       part({{"ref", "C1"}, {"library", "B.PcbLib"}, {"nets", {{"2", "GND"}, {"1", "VCC"}, {"3", 5}}}}),
                       part({{"ref", ""}}), part({{"ref", 7}, {"library", "A.PcbLib"}})}}};
  const auto plan = pcb::placement_plan(args, board);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->parts[0]["ref"], "U2");
  EXPECT_EQ(plan->parts[2]["ref"], "U4");
  EXPECT_EQ(plan->parts[3]["ref"], "U5");
  ASSERT_EQ(plan->groups.size(), 2u);
  // The parts at 0, 2 and 3 share a library and form one group, although C1 from another library
  // sits between them.
  EXPECT_EQ(plan->groups[0].first, "A.PcbLib");
  // Coordinates are sent in units of a ten-thousandth of a mil: 12.7 mm is 500 mil, so 5000000,
  // and 1 mm is 393700.79, rounded to 393701. The last field is empty without nets.
  EXPECT_EQ(plan->groups[0].second,
            (std::vector<std::string>{"U2|0603|5000000|787402|", "U4|0603|393701|787402|", "U5|0603|393701|787402|"}));
  // Pads come out in name order whatever order they were written in, because a json object sorts
  // its keys. A net that is not text leaves an empty name after "3=".
  EXPECT_EQ(plan->groups[1].second, std::vector<std::string>{"C1|0603|393701|787402|1=VCC;2=GND;3="});
}

TEST(PlaceParts, RefusalsComeBeforeAnythingIsPlaced) {
  struct Case {
    json parts;
    json args;
    const char* code;
    const char* error;
  };
  // R1 is the one part on the board. Designators clash regardless of case, both with the board and
  // within the request. The part without a ref is reported as U1, so its designator is chosen
  // before its numbers are checked. Q4 is written out in full because part() would supply a
  // library.
  const std::vector<Case> cases = {
      {json::array(), json::object(), "bad_args", "parts: [{library, footprint, ref?, value?, x, y, rotation?, side?, nets?}] is required"},
      {json::array({part({{"ref", "r1"}})}), json::object(), "ref_taken", "r1 is already on the board"},
      {{part({{"ref", "Q1"}}), part({{"ref", "q1"}})}, json::object(), "ref_taken", "q1 is already on the board"},
      {json::array({part({{"x", "3"}})}), json::object(), "bad_args", "U1: x is mm"},
      {json::array({part({{"ref", "Q2"}, {"y", nullptr}})}), json::object(), "bad_args", "Q2: y is mm"},
      {json::array({part({{"ref", "Q3"}, {"footprint", ""}})}), json::object(), "bad_args", "Q3: footprint is required"},
      {json::array({json{{"ref", "Q4"}, {"footprint", "0603"}, {"x", 0}, {"y", 0}}}), json::object(), "bad_args", "Q4: library (a .PcbLib) is required"},
      {json::array({part({{"ref", "Q5|x"}})}), json::object(), "bad_args", "Q5|x: ref must not hold '|' or a line break"},
      {json::array({part({{"ref", "Q6"}, {"nets", {{"1;2", "A"}}}})}), json::object(), "bad_args", "Q6: a pad name must not hold '|' or a line break, nor ';' '='"},
      {json::array({part({{"ref", "Q7"}, {"nets", {{"1", "A;B"}}}})}), json::object(), "bad_args", "Q7: a net name must not hold '|' or a line break, nor ';'"},
      {{"not a part"}, json::object(), "bad_args", "parts[0] must be an object"},
  };
  for (const Case& c : cases) {
    Bench bench;
    bench.comps = json::array({comp("R1")});
    json args = c.args;
    args["parts"] = c.parts;
    const json reply = pcb::place_parts(args, bench.io());
    EXPECT_EQ(reply["errorCode"], c.code) << reply;
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_TRUE(bench.agent.of("place_parts").empty());
  }
  // Without filePath the document in front must be a board.
  Bench bench;
  FakePort& io = bench.io();
  // Set after io(), which puts a board in front each time it is called.
  io.document = json{{"success", true}, {"path", "C:\\B\\Sheet.SchDoc"}};
  EXPECT_EQ(pcb::place_parts({{"parts", {part({})}}}, io)["error"],
            "filePath (the .PcbDoc) is required: the current document is not a board");
}

TEST(PlaceParts, DryRunSendsNoPlacement) {
  Bench bench;
  // No designators are given and the board is empty, so the parts become U1 and U2. The second
  // shows the defaults, rotation 0 and side top.
  const json reply = pcb::place_parts(
      {{"dryRun", true}, {"parts", {part({{"rotation", 90}, {"side", "bottom"}}), part({})}}}, bench.io());
  EXPECT_EQ(reply["placed"], json::parse(R"([{"ref":"U1","rotation":90,"side":"bottom","x":1,"y":2},
                                             {"ref":"U2","rotation":0,"side":"top","x":1,"y":2}])"));
  EXPECT_EQ(reply["results"], json({"ok", "ok"}));
  EXPECT_EQ(reply["mutated"], false);
  EXPECT_TRUE(bench.agent.of("place_parts").empty());
  Bench text;
  // The text "true" is not a boolean true, so this is a real run, and one library means one
  // placement command.
  pcb::place_parts({{"dryRun", "true"}, {"parts", {part({})}}}, text.io());
  EXPECT_EQ(text.agent.of("place_parts").size(), 1u);
}

TEST(PlaceParts, AFailingLibraryNamesThePartsAlreadyPlaced) {
  const json parts = {part({{"ref", "A1"}}), part({{"ref", "B1"}, {"library", "B.PcbLib"}})};
  Bench second;
  // The first library succeeds and the second fails with its own code and text, which reach the
  // caller unchanged. The 3 among the refs is dropped, leaving A1 in placedRefs.
  second.place_answer = {{{"ok", true}, {"refs", {"A1", 3}}}, {{"ok", false}, {"errorCode", "footprint_missing"}, {"error", "no 0603"}}};
  const json failed = pcb::place_parts({{"parts", parts}}, second.io());
  EXPECT_EQ(failed, (json{{"success", false}, {"errorCode", "footprint_missing"}, {"error", "no 0603"}, {"library", "B.PcbLib"},
                          {"placedRefs", {"A1"}}, {"_hint", "placedRefs lists the parts from earlier libraries, which stay on the board unsaved."}}));
  Bench first;
  // A refusal without code or text gets the default ones. Nothing was placed before it, so
  // placedRefs is empty and there is no hint.
  first.place_answer = {{{"ok", false}}};
  const json refused = pcb::place_parts({{"parts", parts}}, first.io());
  EXPECT_EQ(refused, (json{{"success", false}, {"errorCode", "place_failed"}, {"error", "the parts were not placed"},
                           {"library", "A.PcbLib"}, {"placedRefs", json::array()}}));
}

TEST(PlaceParts, ReadBackReportsEachPartAndMarksTheBoardUnsaved) {
  Bench bench;
  bench.place_answer = {{{"ok", true}, {"refs", {"A1", "A2"}}}};
  bench.placed_show_up = false;
  bench.comps = json::array({comp("R1")});
  const json reply = pcb::place_parts(
      {{"filePath", "C:\\B\\Board.PcbDoc"}, {"parts", {part({{"ref", "A1"}, {"value", "10k"}}), part({{"ref", "A2"}})}}},
      bench.io());
  EXPECT_EQ(reply["success"], false);
  // The agent reported both refs as placed, but the verdict comes from reading the board again, so
  // each part gets its own error.
  EXPECT_EQ(reply["results"], json({"err:A1 is not on the board", "err:A2 is not on the board"}));
  ASSERT_EQ(bench.verbs.size(), 1u);
  EXPECT_EQ(bench.verbs[0].first, "edit_parts");
  // A2 has no value and is left out, and one call carries the edits.
  EXPECT_EQ(bench.verbs[0].second, (json{{"edits", {{{"ref", "A1"}, {"value", "10k"}}}}}));
  // The board is marked unsaved although the call failed, since a placement was sent. The mark is
  // found with other letter case and forward slashes.
  EXPECT_TRUE(project::has_unsaved_edit("c:/b/board.pcbdoc"));
  EXPECT_EQ(bench.agent.of("place_parts")[0]->params,
            (std::vector<std::pair<std::string, std::string>>{{"board", "C:\\B\\Board.PcbDoc"}}));
  // The mark lives outside the bench, so without this it would carry over into later tests in the
  // same process.
  project::clear_unsaved_edit("C:\\B\\Board.PcbDoc");
}
