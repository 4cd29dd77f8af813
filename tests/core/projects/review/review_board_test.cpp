// zeziru_review_board over a scripted agent: what it sends, the skip rules,
// the finding order and the replies when nothing could be read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "zeziru/agent/agent.hpp"
#include "projects/review/review.hpp"

using nlohmann::json;

namespace {

// One request as the agent saw it, copied because the request itself is just a reference during
// the call.
struct Sent {
  std::string command;
  std::vector<std::pair<std::string, std::string>> params;
  std::chrono::nanoseconds timeout;
};

// Answers each command with the reply scripted for it ({"data": {"ok": true}} else).
struct ScriptedAgent {
  // Replies are looked up by command and not used up, so a second "open" gets the same answer as
  // the first.
  std::map<std::string, json> replies;
  std::vector<Sent> sent;
  // The returned callback holds a pointer to this agent, so the agent must stay in place for as
  // long as the callback is used.
  review::Io io() {
    return {[this](const agent::AgentRequest& r) {
      // Recorded before the reply is looked up, so a command that is scripted to fail is still
      // counted in sent.
      sent.push_back({r.command, r.params, r.timeout});
      const auto it = replies.find(r.command);
      return it != replies.end() ? it->second : json{{"success", true}, {"data", {{"ok", true}}}};
    }};
  }
};

// Made to trigger several checks: U2 occurs twice, two comments are placeholders, one U2 is off
// the grid and N1 has a single pad. The rule list is empty, and the layer, occupancy and outline
// sections are absent.
json board_read() {
  return {{"success", true},
          {"data",
           {{"ok", true},
            {"board", "Review.PcbDoc"},
            {"components", {{"ok", true}, {"components", {{{"designator", "U10"}, {"comment", "TBD"}, {"pattern", "X"}},
                                                          {{"designator", "U2"}, {"comment", "tbd"}, {"pattern", "X"}},
                                                          {{"designator", "U2"}, {"pattern", "X"}, {"xMil", 1.0}, {"yMil", 0}}}}}},
            {"nets", {{"ok", true}, {"nets", {{{"name", "N1"}, {"pads", 1}}}}}},
            {"rules", {{"ok", true}, {"rules", json::array()}}}}}};
}

// R1 has a placeholder comment and no parameters, so it fails all three checks that need a sheet.
json sheet_read() {
  return {{"success", true},
          {"data", {{"ok", true}, {"document", "Main.SchDoc"},
                    {"components", {{"ok", true}, {"components", {{{"designator", "R1"}, {"comment", "?"}}}}}}}}};
}

std::vector<std::string> checks_of(const json& findings) {
  std::vector<std::string> out;
  // Shows the net where a finding has no designator, and an empty text where it has neither.
  for (const json& f : findings) out.push_back(f["check"].get<std::string>() + ":" + f.value("designator", f.value("net", "")));
  return out;
}

}  // namespace

TEST(ReviewBoard, SendsTheReadsInOrderWithTheTimeout) {
  ScriptedAgent a;
  a.replies["read_board"] = board_read();
  a.replies["read_schematic"] = sheet_read();
  const json reply = review::review_board(
      {{"board", "C:\\b\\Review.PcbDoc"}, {"sheet", "C:\\b\\Main.SchDoc"}, {"timeout", 12}, {"limit", 50}}, a.io());
  ASSERT_EQ(reply["success"], true) << reply;
  // An assertion that stops the test, because the lines below index into the list. Each document
  // is opened right before it is read, since only one can be current at a time.
  ASSERT_EQ(a.sent.size(), 4u);
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(a.sent[0].command, "open");
  EXPECT_EQ(a.sent[0].params, (P{{"path", "C:\\b\\Review.PcbDoc"}}));
  EXPECT_EQ(a.sent[1].command, "read_board");
  // The numeric limit is sent as text, and with the board read alone; the sheet read below carries
  // none.
  EXPECT_EQ(a.sent[1].params, (P{{"sections", "components,nets,layers,copper,rules,occupancy,outline"}, {"limit", "50"}}));
  EXPECT_EQ(a.sent[2].params, (P{{"path", "C:\\b\\Main.SchDoc"}}));
  EXPECT_EQ(a.sent[3].command, "read_schematic");
  // Parameters are asked for here because the vendor and datasheet checks work on them.
  EXPECT_EQ(a.sent[3].params, (P{{"sections", "components"}, {"params", "1"}}));
  for (const Sent& s : a.sent) EXPECT_EQ(s.timeout, std::chrono::seconds(12));
  EXPECT_EQ(reply["board"], "Review.PcbDoc");
  EXPECT_EQ(reply["sheet"], "Main.SchDoc");
  EXPECT_FALSE(reply.contains("skipped"));
  // Errors first, by check name, then natural designator order; info last.
  EXPECT_EQ(checks_of(reply["findings"]),
            (std::vector<std::string>{"duplicate_designators:U2", "placeholder_values:U2", "placeholder_values:U10",
                                      "schematic_placeholder_values:R1", "single_pin_nets:N1", "vendor_part_numbers:R1",
                                      "missing_datasheets:R1", "off_grid_components:U2"}));
  // The four errors are the duplicate and the three placeholders, the two warnings the net and the
  // vendor numbers, and the two infos the datasheet and the grid.
  EXPECT_EQ(reply["counts"], (json{{"error", 4}, {"warning", 2}, {"info", 2}}));
  EXPECT_EQ(reply["availableChecks"].size(), 14u);
  EXPECT_EQ(reply["notImplemented"].size(), 6u);
}

TEST(ReviewBoard, SkipsWhatItCouldNotRead) {
  ScriptedAgent a;
  a.replies["read_board"] = board_read();
  const json board_only = review::review_board(json::object(), a.io());
  // duplicate_designators is not in this list: it can work on the board alone, unlike the three
  // checks that need a sheet.
  EXPECT_EQ(board_only["skipped"],
            (json{{"missing_datasheets", "no schematic read \u2014 pass includeSchematic:true or sheet:<path>"},
                  {"schematic_placeholder_values", "no schematic read \u2014 pass includeSchematic:true or sheet:<path>"},
                  {"vendor_part_numbers", "no schematic read \u2014 pass includeSchematic:true or sheet:<path>"}}));
  EXPECT_EQ(board_only["sheet"], nullptr);

  ScriptedAgent b;
  b.replies["read_board"] = {{"success", false}, {"data", {{"ok", false}, {"error", "no board is open"}}}};
  b.replies["read_schematic"] = sheet_read();
  const json sheet_only = review::review_board({{"includeSchematic", true}}, b.io());
  ASSERT_EQ(sheet_only["success"], true) << sheet_only;
  EXPECT_EQ(sheet_only["board"], nullptr);
  EXPECT_EQ(sheet_only["boardError"], "no board is open");
  // Ten checks need a board. With the four that still run on the sheet, they make up the 14
  // available checks.
  EXPECT_EQ(sheet_only["skipped"].size(), 10u);
  EXPECT_EQ(sheet_only["skipped"]["single_pin_nets"], "no board read (no board is open)");
  EXPECT_EQ(sheet_only["checksRun"], json({"duplicate_designators", "vendor_part_numbers", "missing_datasheets",
                                           "schematic_placeholder_values"}));

  // A time-out without data is a failed read; nothing read answers without errorCode.
  ScriptedAgent c;
  // The error text here lies outside data, so the reply falls back to "board read failed" instead
  // of passing on "timed out".
  c.replies["read_board"] = {{"success", false}, {"errorCode", "agent_timeout"}, {"error", "timed out"}};
  const json nothing = review::review_board({{"sheet", "C:\\x.xyz"}}, c.io());
  // schematicError is compared with itself, so its wording is left open; the check below just
  // requires a text. The rest must match exactly.
  EXPECT_EQ(nothing, (json{{"success", false}, {"boardError", "board read failed"},
                           {"schematicError", nothing["schematicError"]},
                           {"_hint", "Nothing could be read. Pass board:<path> and/or sheet:<path> \u2014 Zeziru holds only "
                                     "ONE document current, so the review activates each in turn."}}));
  EXPECT_TRUE(nothing["schematicError"].is_string());
  EXPECT_FALSE(nothing.contains("errorCode"));
}

TEST(ReviewBoard, MakeCurrentFailsOnlyOnOkFalse) {
  ScriptedAgent a;
  a.replies["open"] = {{"success", false}, {"data", {{"ok", false}, {"error", "cannot open"}}}};
  EXPECT_EQ(review::review_board({{"board", "C:\\b.PcbDoc"}}, a.io()),
            (json{{"success", false}, {"error", "cannot open"}, {"stage", "board"}}));
  // The failed open ends the review, so no read is sent that could reach a different document.
  EXPECT_EQ(a.sent.size(), 1u);

  // This failure carries no data with ok set to false, so the review goes on to the read, which
  // succeeds.
  ScriptedAgent b;
  b.replies["open"] = {{"success", false}, {"errorCode", "agent_busy"}};
  b.replies["read_board"] = board_read();
  EXPECT_EQ(review::review_board({{"board", "C:\\b.PcbDoc"}}, b.io())["success"], true);

  ScriptedAgent c;
  const json refused = review::review_board({{"board", "C:\\b.xyz"}}, c.io());
  EXPECT_EQ(refused["errorCode"], "unsupported_document");
  EXPECT_EQ(refused["stage"], "board");
  // The file type is refused before anything is sent to the agent.
  EXPECT_TRUE(c.sent.empty());
}

TEST(ReviewBoard, ChecksSelection) {
  ScriptedAgent a;
  a.replies["read_board"] = board_read();
  // An empty list selects no checks, which differs from leaving the member out. Even the checks
  // that lack a sheet are then not listed as skipped.
  const json none = review::review_board({{"checks", json::array()}}, a.io());
  EXPECT_EQ(none["checksRun"], json::array());
  EXPECT_EQ(none["findings"], json::array());
  EXPECT_EQ(none["counts"], json::object());
  EXPECT_FALSE(none.contains("skipped"));
  const json some = review::review_board({{"checks", {"nope", "single_pin_nets", 3, "placeholder_values"}}}, a.io());
  // The checks run in their own fixed order, not in the order asked for. The 3 is no text and is
  // dropped without being listed as unknown.
  EXPECT_EQ(some["checksRun"], json({"placeholder_values", "single_pin_nets"}));
  EXPECT_EQ(some["unknownChecks"], json({"nope"}));
}
