// The parameters of the parts on a project's sheets: the names with how many
// parts carry each, one name's values, what the agent is asked, and the
// refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "projects/project/project.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The fake port: a sheet named Gone does not open, and the agent answers
// each "schematic_data" with the next sheet's components.
struct Fake : FakePort {
  // One entry for each "schematic_data" call. Its length also picks the sheet to answer with, so
  // clearing it during a test would start again at the first sheet.
  std::vector<Params> asked;
  std::vector<json> sheets;  // the components of each sheet, in opening order

  Fake() {
    open_failure = [](const std::string& sheet) -> std::optional<json> {
      if (sheet.ends_with("Gone.SchDoc")) return json{{"success", false}, {"errorCode", "file_not_found"}};
      return std::nullopt;
    };
    // The call is recorded first, so the first one has size 1 and reads sheets[0]. A call past the
    // end of sheets gets a good reply without components.
    answers["schematic_data"] = [this](const pcb::AgentCommand& c) {
      asked.push_back(c.params);
      const std::size_t at = asked.size() - 1;
      if (at >= sheets.size()) return json{{"success", true}, {"data", {{"ok", true}}}};
      return json{{"success", true}, {"data", {{"components", sheets[at]}}}};
    };
  }
  // Both lambdas belong to this object and one holds its address, so it must not be copied.
  Fake(const Fake&) = delete;
  void set_ready(bool ready) {
    refusal = ready ? std::nullopt : std::optional<json>(json{{"success", false}, {"errorCode", "zeziru_not_running"}});
  }
  zeziru::Port& io() { return *this; }
};

// Neither sheet is written to disk: the fake port opens any name that does not end in Gone.SchDoc.
constexpr const char* kProject = "[Document1]\nDocumentPath=A.SchDoc\n\n[Document2]\nDocumentPath=B.SchDoc\n";

}  // namespace

TEST(PartParameters, NamesInByteOrderWithTheirCounts) {
  TempDir dir;
  const std::string prj = dir.write("P.PrjPcb", kProject).string();
  Fake fake;
  // Names arrive as plain strings on R1 and U1 and as an object on R2, and both forms count. R1's
  // two Value entries give the 2 expected below, while its empty name and the number 3 give no
  // row.
  fake.sheets = {json::array({{{"designator", "R1"}, {"params", {"Value", "manufacturer", "Value", "", 3}}},
                              {{"designator", "R2"}, {"params", {{{"name", "Comment"}}}}}}),
                 json::array({{{"designator", "U1"}, {"params", {"MANUFACTURER"}}}})};
  const json reply = project::part_parameters({{"projectPath", prj}}, fake.io());
  ASSERT_EQ(reply["success"], true) << reply;
  // Byte order puts capitals before small letters, so MANUFACTURER comes before Value and
  // manufacturer last. Spellings that differ only in case stay separate rows here.
  EXPECT_EQ(reply["names"], (json{{{"name", "Comment"}, {"parts", 1}},
                                  {{"name", "MANUFACTURER"}, {"parts", 1}},
                                  {{"name", "Value"}, {"parts", 2}},
                                  {{"name", "manufacturer"}, {"parts", 1}}}));
  ASSERT_EQ(fake.asked.size(), 2u);
  EXPECT_EQ(fake.asked[0], (Params{{"pins", "0"}, {"params", "1"}, {"limit", "5000"}, {"paramNamesOnly", "1"}}));
}

TEST(PartParameters, OneNamesValuesOnEveryPart) {
  TempDir dir;
  const std::string prj = dir.write("P.PrjPcb", kProject).string();
  Fake fake;
  // With a name given, case is ignored: both of R1's entries match "Manufacturer", which makes the
  // count 2. The second has no value and is reported as null. U1's Value was not asked for and
  // must be left out even though the agent returned it.
  fake.sheets = {json::array({{{"designator", "R1"},
                               {"params", {{{"name", "manufacturer"}, {"value", "Acme"}}, {{"name", "MANUFACTURER"}}}}}}),
                 json::array({{{"designator", "U1"}, {"params", {{{"name", "Value"}, {"value", "x"}}}}}})};
  const json reply = project::part_parameters({{"projectPath", prj}, {"name", "Manufacturer"}}, fake.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["name"], "Manufacturer");
  EXPECT_EQ(reply["count"], 2);
  EXPECT_EQ(reply["values"][0], (json{{"designator", "R1"}, {"value", "Acme"}, {"sheet", (dir.path() / "A.SchDoc").string()}}));
  EXPECT_EQ(reply["values"][1]["value"], nullptr);
  // The agent gets the name in upper case between bars, as the last parameter.
  EXPECT_EQ(fake.asked[0].back(), (std::pair<std::string, std::string>{"paramFilter", "|MANUFACTURER|"}));
}

TEST(PartParameters, Refusals) {
  TempDir dir;
  struct Case {
    const char* name;
    bool ready;
    json args;
    const char* code;
  };
  const std::string gone = dir.write("G.PrjPcb", "[Document1]\nDocumentPath=Gone.SchDoc\n").string();
  const std::string boards = dir.write("B.PrjPcb", "[Document1]\nDocumentPath=B.PcbDoc\n").string();
  // The first row uses a project whose sheet would also fail to open, so its code shows that the
  // port's refusal comes first. A missing project file and one that lists only a board both end as
  // no_sheets.
  const std::vector<Case> cases = {
      {"not ready", false, {{"projectPath", gone}}, "zeziru_not_running"},
      {"no path", true, json::object(), "bad_args"},
      {"missing project file", true, {{"projectPath", (dir.path() / "None.PrjPcb").string()}}, "no_sheets"},
      {"no sheet listed", true, {{"projectPath", boards}}, "no_sheets"},
      {"a sheet that does not open", true, {{"projectPath", gone}}, "file_not_found"},
  };
  for (const Case& c : cases) {
    // A new fake for each row keeps readiness and recorded calls from carrying over.
    Fake fake;
    fake.set_ready(c.ready);
    const json reply = project::part_parameters(c.args, fake.io());
    EXPECT_EQ(reply["success"], false) << c.name;
    EXPECT_EQ(reply["errorCode"], c.code) << c.name << reply;
  }
}
