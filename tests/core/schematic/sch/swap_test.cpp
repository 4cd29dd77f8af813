// The part swap against a scripted agent: pin ends, the wires that rejoin
// moved pins, the pins that match no other, and its refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/sch/parts.hpp"

using nlohmann::json;

namespace {

// The position is where the pin starts, not where a wire meets it: that end lies length further on
// in the direction of the orientation.
json pin(const char* number, double x, double y, double length, int orientation) {
  return {{"number", number}, {"xMil", x}, {"yMil", y}, {"lengthMil", length}, {"orientation", orientation}};
}

// Stands in for the agent and the placing verb, and records what each was sent. The default
// answers all succeed, so a test overrides just the step it wants to fail.
struct Scripted {
  std::vector<json> reads;  // the schematic_data answers, in turn
  json place_reply = {{"success", true}, {"libref", "NEW"}, {"footprints", json::array({"SOT23"})}};
  json wires_reply = {{"success", true}, {"data", {{"ok", true}, {"wires", 1}}}};
  std::vector<agent::AgentRequest> sent;
  std::vector<json> placed;
  std::size_t next_read = 0;

  // The callbacks hold a pointer to this object, so it must stay alive and in place while the
  // returned io is used.
  sch::PartIo io() {
    // PartIo is filled by position, so the order of these callbacks matters. The empty optionals
    // let the swap go on, and the last callback says yes to saving unless save is the boolean
    // false.
    return {[] { return std::optional<json>(); },
            [this](const agent::AgentRequest& r) -> json {
              sent.push_back(r);
              if (r.command == "schematic_data") {
                // Once the scripted reads run out, the sheet looks empty, which is how the test
                // for a missing designator gets its answer.
                const json data = next_read < reads.size() ? reads[next_read++] : json::array();
                return {{"success", true}, {"data", {{"ok", true}, {"components", data}}}};
              }
              if (r.command == "sch_wires") return wires_reply;
              // Every other command succeeds, the delete sent as sch_edit among them.
              return {{"success", true}, {"data", {{"ok", true}, {"applied", 1}}}};
            },
            [](const std::string&, std::uint64_t) { return std::optional<json>(); },
            [this](const json& args) {
              placed.push_back(args);
              return place_reply;
            },
            [](const json& args, std::string_view) { return !(args.contains("save") && args["save"] == false); }};
  }
  // Payloads of one command in the order sent. A request without a payload adds an empty text, so
  // the number of entries still equals the number of requests.
  std::vector<std::string> payloads(const char* command) const {
    std::vector<std::string> out;
    for (const auto& r : sent) {
      if (r.command == command) out.push_back(r.payload.value_or(""));
    }
    return out;
  }
};

const json kArgs = {{"sheet", "C:/a.SchDoc"}, {"designator", "Q1"}, {"library", "C:/l.SchLib"}, {"symbol", "NEW"}};

// Orientation 3 means 270 degrees when the new part is placed. The pin ends lie at 800,2000 for
// pin 1, 1200,2000 for a2 and 1000,2200 for pin 3.
json old_part() {
  return {{"designator", "Q1"}, {"xMil", 1000}, {"yMil", 2000}, {"orientation", 3}, {"comment", "BC547"},
          {"libReference", "OLD"},
          {"pins", {pin("1", 900, 2000, 100, 2), pin("a2", 1100, 2000, 100, 0), pin("3", 1000, 2100, 100, 1)}}};
}

TEST(PinEnd, Orientations) {
  // Orientations 0 to 3 point to +x, +y, -x and -y: from 100,200 with length 30 they end at
  // 130,200, 100,230, 70,200 and 100,170. Halves round away from zero, and missing fields count as
  // zero.
  const std::pair<json, std::pair<std::int64_t, std::int64_t>> cases[] = {
      {pin("1", 100, 200, 30, 2), {70, 200}}, {pin("1", 100, 200, 30, 3), {100, 170}},
      {pin("1", 100, 200, 30, 0), {130, 200}}, {pin("1", 100, 200, 30, 1), {100, 230}},
      {pin("1", 100.5, -0.5, 0, 0), {101, -1}}, {{{"number", 1}}, {0, 0}},
  };
  for (const auto& [p, end] : cases) {
    const sch::PinEndpoint e = sch::pin_end(p);
    EXPECT_EQ(std::pair(e.x, e.y), end) << p.dump();
  }
  EXPECT_EQ(sch::pin_end({{"number", 1}}).number, "1");
}

TEST(Swap, RejoinsMovedPinsByNumberIgnoringCase) {
  Scripted agent;
  // Pin 1 ends where it did, A2 matches a2 but ends 100 further right, and 5 has no counterpart,
  // so the one part shows a pin that stays, one that moves and one that is new.
  const json new_part = {{"designator", "Q1"},
                         {"pins", {pin("1", 900, 2000, 100, 2), pin("A2", 1200, 2000, 100, 0), pin("5", 0, 0, 0, 0)}}};
  // The first read finds the old part and the second, after the placing, the new one.
  agent.reads = {json::array({old_part()}), json::array({new_part})};
  json args = kArgs;
  args["keepComment"] = true;
  args["footprint"] = "SOT23";
  const json reply = sch::sch_swap_part(args, agent.io());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["pinsJoined"], json::parse(R"([{"pin":"a2","from":[1200,2000],"to":[1300,2000]}])"));
  EXPECT_EQ(reply["oldPinsNotOnNew"], json::array({"3"}));
  EXPECT_EQ(reply["newPinsNotOnOld"], json::array({"5"}));
  EXPECT_EQ(reply["was"], (json{{"comment", "BC547"}, {"libReference", "OLD"}}));
  EXPECT_EQ(reply["now"], (json{{"footprints", {"SOT23"}}, {"libReference", "NEW"}}));
  EXPECT_EQ(agent.payloads("sch_edit"), std::vector<std::string>{"Q1|delete||"});
  // The wire runs from the old end at 1100 + 100 to the new one at 1200 + 100. Pin 1 did not move
  // and gets no wire.
  EXPECT_EQ(agent.payloads("sch_wires"), std::vector<std::string>{"1200|2000|1300|2000|1300|2000"});
  ASSERT_EQ(agent.placed.size(), 1u);
  EXPECT_EQ(agent.placed[0]["rotation"], 270);
  EXPECT_EQ(agent.placed[0]["comment"], "BC547");
  EXPECT_EQ(agent.placed[0]["footprint"], "SOT23");
  // The placing step is told not to save, since the wires that rejoin the pins are still to come.
  EXPECT_EQ(agent.placed[0]["save"], false);
}

TEST(Swap, NoWireWhenNoPinMovedAndNoNewPart) {
  Scripted agent;
  json part = old_part();
  part.erase("orientation");
  // The second read finds no new part. That does not fail the swap: there is nothing to rejoin,
  // and all the old pins are reported as unmatched.
  agent.reads = {json::array({part}), json::array()};
  json args = kArgs;
  // Only the boolean true keeps the comment; as text it is ignored, so no comment reaches the
  // placing.
  args["keepComment"] = "true";
  const json reply = sch::sch_swap_part(args, agent.io());
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["oldPinsNotOnNew"], json::array({"1", "a2", "3"}));
  EXPECT_TRUE(agent.payloads("sch_wires").empty());
  EXPECT_EQ(agent.placed[0]["rotation"], 0);
  EXPECT_FALSE(agent.placed[0].contains("comment"));
}

TEST(Swap, Refusals) {
  {
    Scripted agent;
    // Two parts share the designator, and the swap stops before it deletes either. Comparing the
    // whole reply shows that it carries nothing else.
    agent.reads = {json::array({old_part(), old_part()})};
    EXPECT_EQ(sch::sch_swap_part(kArgs, agent.io()),
              (json{{"success", false}, {"errorCode", "multi_part"}, {"error", "Q1 has 2 parts on this sheet; swap single-part components"}}));
  }
  {
    Scripted agent;
    EXPECT_EQ(sch::sch_swap_part(kArgs, agent.io())["errorCode"], "designator_not_found");
    json args = kArgs;
    args.erase("symbol");
    EXPECT_EQ(sch::sch_swap_part(args, agent.io())["errorCode"], "bad_args");
  }
  {
    Scripted agent;
    agent.reads = {json::array({old_part()})};
    // The placing follows the delete, so a refusal here leaves the sheet without Q1. The reply
    // therefore carries both the cause and the way back.
    agent.place_reply = {{"success", false}, {"errorCode", "agent_refused"}};
    const json reply = sch::sch_swap_part(kArgs, agent.io());
    EXPECT_EQ(reply["errorCode"], "place_failed");
    EXPECT_EQ(reply["reply"], agent.place_reply);
    EXPECT_EQ(reply["_hint"], "The old Q1 was deleted: undo in Zeziru (Ctrl+Z) or place it back with zeziru_sch_place_part.");
  }
}

// A rewiring the agent refuses is a failure, not a success whose nets are broken.
TEST(Swap, RefusedRewireFails) {
  Scripted agent;
  // Pin 1 now ends at 0,0 instead of 800,2000, so exactly one wire is needed.
  const json new_part = {{"pins", {pin("1", 0, 0, 0, 0)}}};
  agent.reads = {json::array({old_part()}), json::array({new_part})};
  // The outer success only says that the agent answered; the refusal is in the inner ok, and the
  // swap has to look there.
  agent.wires_reply = {{"success", true}, {"data", {{"ok", false}, {"error", "no current schematic sheet"}}}};
  const json reply = sch::sch_swap_part(kArgs, agent.io());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "rewire_failed");
  EXPECT_EQ(reply["reply"]["error"], "no current schematic sheet");
  // On this failure pinsJoined lists the pin whose wire was refused, and saved is still true.
  EXPECT_EQ(reply["pinsJoined"].size(), 1u);
  EXPECT_EQ(reply["saved"], true);
}

}  // namespace
