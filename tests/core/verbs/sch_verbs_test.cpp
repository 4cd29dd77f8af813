// The schematic read verbs' own logic: the designator list of read_schematic,
// what schematic_data sends, and how it completes the live answer from the
// saved sheet.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/compound_writer.hpp"
#include "support/temp_dir.hpp"
#include "schematic/sch/sch.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

// The readers take loosely shaped agent answers: a field of the wrong type gives null or an empty
// list instead of throwing.
TEST(SchematicReadVerbs, ComponentsAndDesignators) {
  const json data = json::parse(R"({"ok": true, "document": "A.SchDoc", "components": {"ok": true, "components": [
      {"designator": "R10"}, {"designator": "R2"}, {"designator": "R2"}, {"designator": "C1"}, {"designator": 5}, {}]}})");
  const json components = verbs::schematic_components(data);
  // All six entries are kept here, even the numeric designator and the empty object; dropping
  // those and the repeated R2 is left to schematic_designators.
  EXPECT_EQ(components.size(), 6u);
  // Digits compare as a number, so R2 comes before R10, unlike plain text order.
  EXPECT_EQ(verbs::schematic_designators(components), json::array({"C1", "R2", "R10"}));
  EXPECT_EQ(verbs::reply_document(data), "A.SchDoc");
  EXPECT_EQ(verbs::reply_document({{"document", 3}}), nullptr);
  // The inner object must hold ok as the boolean true: here it is absent, and in the next check it
  // is the text "true", so both give an empty list.
  EXPECT_EQ(verbs::schematic_components({{"components", json::array({{{"designator", "U1"}}})}}), json::array());
  EXPECT_EQ(verbs::schematic_components({{"components", {{"ok", "true"}, {"components", json::array({1})}}}}),
            json::array());
  EXPECT_TRUE(verbs::flag_is_true({{"a", true}}, "a"));
  for (const json& v : {json("true"), json(1), json(nullptr)}) EXPECT_FALSE(verbs::flag_is_true({{"a", v}}, "a"));
}

TEST(SchematicReadVerbs, SchematicDataParameters) {
  // Seconds go out as milliseconds, held between 0 and 100000: 7.5 becomes 7500, 250 is cut to
  // 100000 and -5 is raised to 0. A budget given as text falls back to the default 60000.
  const std::pair<json, const char*> budgets[] = {
      {250, "100000"}, {-5, "0"}, {7.5, "7500"}, {"100", "60000"}, {nullptr, "60000"}};
  for (const auto& [budget, sent] : budgets) {
    json args = json::object();
    // The null row stands for an argument left out, not one sent as null.
    if (!budget.is_null()) args["paramBudgetSec"] = budget;
    const auto plan = sch::schematic_data_plan(args);
    // Relies on paramBudgetMs being the last parameter; adding one after it breaks this check.
    EXPECT_EQ(plan.params.back(), (std::pair<std::string, std::string>{"paramBudgetMs", sent})) << budget;
  }
  // The text "no" does not switch pins off, so 1 is sent. The limit goes out as text, and the list
  // has the plan's own order, not that of the arguments.
  const auto plan = sch::schematic_data_plan({{"designator", "U1"}, {"pins", "no"}, {"params", true}, {"limit", 3}});
  const verbs::AgentParams expected = {{"designator", "U1"}, {"limit", "3"},          {"pins", "1"},
                                       {"params", "1"},      {"paramNamesOnly", "0"}, {"paramBudgetMs", "60000"}};
  EXPECT_EQ(plan.params, expected);
  EXPECT_EQ(sch::schematic_data_plan({{"pins", false}}).params[2].second, "0");
}

TEST(SchematicReadVerbs, SavedSheetFillsWhatTheLiveReadMissed) {
  TempDir dir;
  // OWNERINDEX=0 ties the designator and the parameter to the first record, which makes R1 with
  // Value 10k. R2 is left out of the sheet on purpose.
  const std::string path = dir.write("Main.SchDoc", testcfb::sheet_file({
      "|RECORD=1|LIBREFERENCE=RES|CURRENTPARTID=1",
      "|RECORD=34|OWNERINDEX=0|TEXT=R1",
      "|RECORD=41|OWNERINDEX=0|NAME=Value|TEXT=10k",
  })).string();
  const auto plan = sch::schematic_data_plan({{"paramBudgetSec", 7.5}});
  // R1 has null params and R2 has none. The number 4 among the skipped names must not reach the
  // hint, which lists only R1 and R2.
  const json live = {{"success", true},
                     {"data", {{"ok", true},
                               {"components", {{{"designator", "R1"}, {"params", nullptr}}, {{"designator", "R2"}}}},
                               {"paramsSkipped", {"R1", 4, "R2"}}}}};
  const json filled = sch::schematic_data_reply(live, path, plan);
  const json& data = filled["data"];
  EXPECT_EQ(data["components"][0]["params"], json::parse(R"([{"name": "Value", "value": "10k"}])"));
  EXPECT_EQ(data["components"][0]["paramsFromFile"], true);
  EXPECT_FALSE(data["components"][1].contains("paramsFromFile"));  // not in the saved sheet
  // Filling R1 does not complete the answer, since R2 still has no parameters.
  EXPECT_EQ(data["paramsComplete"], false);
  EXPECT_TRUE(data["_paramsHint"].get<std::string>().starts_with("Zeziru took longer than 7.5 s over the parameters"));
  EXPECT_NE(data["_paramsHint"].get<std::string>().find("so R1, R2's came"), std::string::npos);

  // Without a path nothing is read, but the answer still says it is incomplete.
  const json no_path = sch::schematic_data_reply(live, std::nullopt, sch::schematic_data_plan(json::object()));
  // The components must equal the live ones exactly, so no paramsFromFile mark may appear either.
  EXPECT_EQ(no_path["data"]["components"], live["data"]["components"]);
  EXPECT_EQ(no_path["data"]["paramsComplete"], false);
  EXPECT_TRUE(no_path["data"]["_paramsHint"].get<std::string>().starts_with("Zeziru took longer than 60 s"));

  // A whole read that timed out answers the saved sheet when a path was given.
  const json late = {{"success", false}, {"errorCode", "agent_timeout"}, {"error", "late"}};
  const json from_file = sch::schematic_data_reply(late, path, plan);
  EXPECT_EQ(from_file["fromFile"], true);
  EXPECT_EQ(from_file["liveReadError"], "agent_timeout");
  // In this fallback the components sit at the top level of the reply, not under data as in a live
  // answer.
  EXPECT_EQ(from_file["components"][0]["designator"], "R1");
  // With no path, or one that cannot be read, the timeout reply comes back unchanged, so the
  // caller still sees the original error.
  EXPECT_EQ(sch::schematic_data_reply(late, std::nullopt, plan), late);
  EXPECT_EQ(sch::schematic_data_reply(late, dir.path().string() + "/missing.SchDoc", plan), late);
}

TEST(SchematicReadVerbs, SchematicDataRefusesOtherDocuments) {
  // The dispatcher takes the name with its zeziru_ prefix here, and the refusal depends on the
  // path's extension.
  const json reply = verbs::dispatch_verb("zeziru_schematic_data", {{"filePath", "C:\\lib\\A.SchLib"}});
  EXPECT_EQ(reply["errorCode"], "not_a_sheet");
  EXPECT_EQ(reply["error"], "C:\\lib\\A.SchLib is not a .SchDoc");
}
