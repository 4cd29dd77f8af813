// The schematic handlers on the fake port: what they open and send through it,
// and that the framed view's settle is waited on the clock seam.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "base/clocks/clocks.hpp"
#include "support/fake_port.hpp"
#include "verbs/handlers.hpp"

using nlohmann::json;

namespace {

TEST(SchHandlers, ZoomOpensTheSheetFramesThePartsAndNamesThoseNotOnIt) {
  clocks::TestClock clock;
  FakePort port;
  // The agent answers r1 for the R1 that was asked, so matching the names must ignore case; only
  // the second name is then missing.
  port.answers["sch_zoom"] = [](const pcb::AgentCommand&) {
    return agent_ok({{"ok", true}, {"parts", json::array({{{"designator", "r1"}}})}});
  };
  // The list is split at the comma and trimmed. The bar in U|2 becomes a space on the way to the
  // agent, yet notOnSheet gives the name back as the caller wrote it.
  const json args = {{"sheet", "C:\\p\\A.SchDoc"}, {"designators", "R1, U|2"}, {"shot", false}};
  const json reply = sch::sch_zoom(zeziru::Call{"sch_zoom", args, 60}, port);
  EXPECT_EQ(port.opened, std::vector<std::string>{"C:\\p\\A.SchDoc"});
  ASSERT_EQ(port.of("sch_zoom").size(), 1u);
  EXPECT_EQ(port.of("sch_zoom")[0]->params, (std::vector<std::pair<std::string, std::string>>{{"designators", "R1,U 2"}}));
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "not_on_sheet");
  EXPECT_EQ(reply["notOnSheet"], json::array({"U|2"}));
  EXPECT_EQ(reply["shot"], nullptr);
  // A lower bound only, so a longer settle still passes.
  EXPECT_GE(clock.elapsed(), std::chrono::milliseconds(600));
}

TEST(SchHandlers, PartVerbsCheckTheirArgumentsBeforeTheyOpenOrSend) {
  struct Case {
    const char* verb;
    json args;
    const char* code;
  };
  // One fault per case: no designators, a library instead of a sheet, an empty edit list, an
  // unknown action, and no arguments at all.
  const Case cases[] = {
      {"sch_zoom", {{"sheet", "C:\\p\\A.SchDoc"}}, "bad_args"},
      {"sch_zoom", {{"sheet", "C:\\p\\A.SchLib"}, {"designators", "R1"}}, "not_a_sheet"},
      {"sch_edit", {{"sheet", "C:\\p\\A.SchDoc"}, {"edits", json::array()}}, "bad_args"},
      {"sch_edit", {{"sheet", "C:\\p\\A.SchDoc"}, {"edits", {{{"designator", "R1"}, {"action", "flip"}}}}}, "bad_args"},
      {"doc_params", json::object(), "bad_args"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.args.dump());
    // A fresh port for each case, so that the empty opened and sent lists speak for that case
    // alone.
    FakePort port;
    const zeziru::Call call{c.verb, c.args, 60};
    const std::string verb = c.verb;
    const json reply = verb == "sch_zoom"   ? sch::sch_zoom(call, port)
                       : verb == "sch_edit" ? sch::sch_edit(call, port)
                                            : sch::doc_params(call, port);
    EXPECT_EQ(reply["errorCode"], c.code);
    // The error code alone would not show that the sheet was left alone: a handler that opened it
    // first and refused afterwards would give the same code.
    EXPECT_TRUE(port.opened.empty());
    EXPECT_TRUE(port.sent.empty());
  }
}

TEST(SchHandlers, ReadSchematicAnswersTheComponentsWithTheirDesignatorsInNaturalOrder) {
  FakePort port;
  // The component list sits two levels down, in a section with an ok of its own, and the handler
  // has to unwrap both.
  port.answers["read_schematic"] = [](const pcb::AgentCommand&) {
    return agent_ok({{"ok", true},
                     {"document", "A.SchDoc"},
                     {"components",
                      {{"ok", true},
                       {"components", json::array({{{"designator", "R10"}}, {{"designator", "R2"}}, {{"designator", "R2"}}})}}}});
  };
  const json reply = sch::read_schematic(zeziru::Call{"read_schematic", {{"params", false}}, 60}, port);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["count"], 3);
  // Natural order puts R2 before R10, where byte order would turn them round. The repeated R2
  // counts towards the 3 above but is listed once.
  EXPECT_EQ(reply["designators"], json::array({"R2", "R10"}));
  EXPECT_EQ(reply["document"], "A.SchDoc");
  ASSERT_EQ(port.of("read_schematic").size(), 1u);
  EXPECT_EQ(port.of("read_schematic")[0]->params,
            (std::vector<std::pair<std::string, std::string>>{{"sections", "components"}, {"params", "0"}, {"limit", "500"}}));
  // The request waits 90 seconds although the call carries 60.
  EXPECT_EQ(port.of("read_schematic")[0]->timeout, std::chrono::seconds(90));
}

}  // namespace
