// Assembly variants of a project file: the listing read from the file alone,
// the refusals before anything is written, and the rewrite of the variant
// sections with the records it does not touch kept as read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Handed out as a held lock that the edit keeps for as long as it needs. The mutex is not
// recursive, so one edit must not ask for it again while holding it.
std::mutex g_lock;

// The name after the last "/" or "\" of a path.
std::string file_name(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// The fake port with what the edit sent outside the file logged in order.
struct Fake : FakePort {
  std::vector<std::string> calls;
  // What the schematic answers with; the ids written into new variation records come from here.
  json components = json::array();
  bool ready = true;
  std::function<void(const std::string&)> on_save;  // a save Zeziru makes of the project file
  // The variants the program reports after the edit. By default there are none, so an edit that
  // sets a variant ends as not_read_back unless the test fills this in.
  json held = json{{"ok", true}, {"data", {{"variants", json::array()}}}};

  // The answers are functions that capture this and read the members when called, so a test can
  // change components or held after construction.
  Fake() {
    answers["schematic_data"] = [this](const pcb::AgentCommand&) {
      return json{{"success", true}, {"data", {{"components", components}}}};
    };
    answers["close_document"] = [this](const pcb::AgentCommand& c) {
      // The first parameter's value is taken as the path, so this relies on the order in which the
      // edit passes its parameters.
      calls.push_back("close " + file_name(c.params.at(0).second));
      return agent_ok({{"ok", true}});
    };
    answers["project_variants"] = [this](const pcb::AgentCommand&) { return held; };
    verbs["open_document"] = [this](const json& args) {
      calls.push_back("reopen " + file_name(args.at("filePath").get<std::string>()));
      return json{{"success", true}};
    };
  }
  // A copy would keep functions that point at the original's members. Deleting it also leaves no
  // implicit move, so a Fake stays where it was made and is passed by reference.
  Fake(const Fake&) = delete;
  std::optional<json> require_ready() override {
    // Logged even when the answer is a refusal, so a test can see that the guard was asked at all.
    calls.push_back("ready");
    if (ready) return std::nullopt;
    return json{{"success", false}, {"errorCode", "zeziru_not_running"}};
  }
  std::optional<json> open_document(const std::string& path, std::chrono::seconds timeout) override {
    calls.push_back("open " + file_name(path));
    return FakePort::open_document(path, timeout);
  }
  json save(const json& args) override {
    const std::string path = args.at("filePath").get<std::string>();
    calls.push_back("save " + file_name(path));
    // Runs for the project file only and before the base's save, so the change is on disk by the
    // time the edit goes on after the save.
    if (on_save && path.ends_with(".PrjPcb")) on_save(path);
    return FakePort::save(args);
  }
};

json edit_variants(const json& args, Fake& fake) {
  return project::variants(args, fake, [](std::string_view) { return std::unique_lock<std::mutex>(g_lock); });
}

json parts(std::initializer_list<std::pair<const char*, const char*>> list) {
  json out = json::array();
  for (const auto& [designator, id] : list) out.push_back({{"designator", designator}, {"uniqueId", id}});
  return out;
}

// Uses LF line ends and ends with a blank line, so a section can be added straight after it and a
// rewrite shows up as CR LF.
constexpr const char* kHead = "[Design]\nVersion=1.0\n\n[Document1]\nDocumentPath=Main.SchDoc\n\n";

}  // namespace

TEST(ProjectVariants, ListsFromTheFileAlone) {
  struct Case {
    const char* name;
    std::string text;
    json variants;
  };
  // Kind 1 means not fitted and Kind 2 an alternate part. In the second case R1 goes to the one
  // list, and U1 with LM7805 to the other. A record whose Kind is missing or no number goes to
  // neither, so C1 and C2 leave both lists empty. A missing Description gives an empty name.
  const std::vector<Case> cases = {
      {"no variant sections", kHead, json::array()},
      {"kinds and alternates",
       std::string(kHead) +
           "[ProjectVariant1]\nDescription=Full\nVariationCount=3\n"
           "Variation1=Designator=R1|UniqueId=\\A|Kind=1|AlternatePart=\n"
           "Variation2=Designator=U1|Kind=2|AlternatePart=LM7805\n"
           "Variation3=UniqueId=\\B|Kind=1\n",  // no designator: skipped
       json::array({{{"name", "Full"}, {"notFitted", {"R1"}}, {"alternates", {{{"designator", "U1"}, {"part", "LM7805"}}}}}})},
      {"no Description, Kind absent or not a number",
       std::string(kHead) + "[ProjectVariant1]\nVariation1=Designator=C1\nVariation2=Designator=C2|Kind=x\n",
       json::array({{{"name", ""}, {"notFitted", json::array()}, {"alternates", json::array()}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string prj = dir.write("Main.PrjPcb", c.text).string();
    Fake fake;
    // The listing must work while the program is not running; the empty call log below shows that
    // the guard isn't even asked.
    fake.ready = false;
    const json reply = edit_variants({{"projectPath", prj}}, fake);
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["variants"], c.variants);
    EXPECT_TRUE(fake.calls.empty());
  }
}

TEST(ProjectVariants, RefusalsWriteNothing) {
  const std::string text = std::string(kHead) +
                           "[ProjectVariant1]\nDescription=Param\nParameterCount=1\nParamVariation1=x\n";
  struct Case {
    const char* name;
    json args;  // projectPath added unless null is given
    const char* error_code;
    // Tells on which side of the ready check the refusal falls: bad paths and names are refused
    // before it, the rest after it.
    bool asks_ready;
  };
  // A line end in a name would split the Description line: "Lite\n[Design]" would start a second
  // [Design] section. The list of 1 and "" holds no usable designator, so there is nothing to do.
  // "PARAM" finds the variant Param in the other case, whose ParameterCount is 1. R1 is on the
  // sheet and R9 is not, so one unknown designator refuses the whole edit.
  const std::vector<Case> cases = {
      {"no path", json{{"projectPath", nullptr}}, "bad_args", false},
      {"bracket in the name", json{{"name", "Li[te"}, {"notFitted", "R1"}}, "bad_args", false},
      {"CR in the name", json{{"name", "Lite\r"}, {"notFitted", "R1"}}, "bad_args", false},
      {"LF in the name", json{{"name", "Lite\n[Design]"}, {"notFitted", "R1"}}, "bad_args", false},
      {"nothing to do", json{{"name", "Lite"}, {"notFitted", json::array({1, ""})}}, "bad_args", true},
      {"parameter variations", json{{"name", "PARAM"}, {"fitted", "R1"}}, "has_parameter_variations", true},
      {"designator on no sheet", json{{"name", "Lite"}, {"notFitted", json::array({"R1", "R9"})}},
       "designator_not_found", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string prj = dir.write("Main.PrjPcb", text).string();
    json args = c.args;
    if (!args.contains("projectPath")) args["projectPath"] = prj;
    // A null path in the table stands for a call without the argument; it is removed here so that
    // the edit sees no key at all.
    if (args["projectPath"].is_null()) args.erase("projectPath");
    Fake fake;
    fake.components = parts({{"R1", "AAAA"}});
    const json reply = edit_variants(args, fake);
    EXPECT_EQ(reply["success"], false) << reply;
    EXPECT_EQ(reply["errorCode"], c.error_code) << reply;
    EXPECT_EQ(!fake.calls.empty() && fake.calls.front() == "ready", c.asks_ready);
    // Not even the sheets are saved before a refusal, which the unchanged project file alone would
    // not show.
    EXPECT_EQ(std::ranges::count_if(fake.calls, [](const std::string& s) { return s.starts_with("save"); }), 0);
    EXPECT_EQ(TempDir::read(dir.path() / "Main.PrjPcb"), text);
    if (std::string(c.error_code) == "designator_not_found") {
      // Names only the designators that were not found; R1 is left out.
      EXPECT_EQ(reply["notOnSheets"], json{"R9"});
    }
  }
  TempDir dir;
  Fake none;
  const json missing = edit_variants({{"projectPath", (dir.path() / "None.PrjPcb").string()}}, none);
  EXPECT_EQ(missing["errorCode"], "not_found");
}

TEST(ProjectVariants, CreatesLiteFromATextList) {
  TempDir dir;
  const std::string prj = dir.write("Main.PrjPcb", std::string(kHead) + "[OutputGroup1]\nName=Fab\n").string();
  Fake fake;
  // R1 is listed twice, as for a part drawn in several places; the first id, UR1, must be the one
  // written.
  fake.components = parts({{"R1", "UR1"}, {"R2", "UR2"}, {"C3", "UC3"}, {"R1", "LATER"}});
  // The name comes back in another case and must still count as the same variant.
  fake.held = {{"ok", true}, {"data", {{"variants", {{{"name", "LITE"}}}}}}};
  // The text is split at commas, trimmed, and its empty piece dropped, which leaves R1, R2 and C3.
  const json reply = edit_variants({{"projectPath", prj}, {"name", "Lite"}, {"notFitted", "R1, R2 ,,C3"}}, fake);
  ASSERT_EQ(reply["success"], true) << reply;
  // The reply is const, and reading a missing key of a const object is not allowed, so this line
  // relies on a successful reply carrying errorCode as null.
  EXPECT_EQ(reply["errorCode"], nullptr);
  EXPECT_EQ(reply["reopened"], true);
  EXPECT_EQ(reply["zeziru"], fake.held["data"]);
  EXPECT_EQ(reply["variants"][0]["notFitted"], (json{"R1", "R2", "C3"}));
  // The sheet and the project are saved before the project is closed, so unsaved work is on disk
  // first. The reopening comes last, so that the variants reported afterwards are those of the new
  // file. The rewrite itself leaves no entry in this log.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ready", "open Main.SchDoc", "save Main.SchDoc", "save Main.PrjPcb",
                                                  "close Main.PrjPcb", "reopen Main.PrjPcb"}));
  // The new section goes to the end, one blank line after the last one. The ids are written with a
  // leading backslash, and VariationCount agrees with the three records numbered from 1.
  EXPECT_EQ(TempDir::read(dir.path() / "Main.PrjPcb"),
            "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Main.SchDoc\r\n\r\n"
            "[OutputGroup1]\r\nName=Fab\r\n"
            "\r\n[ProjectVariant1]\r\nDescription=Lite\r\nAllowFabrication=0\r\nParameterCount=0\r\nVariationCount=3\r\n"
            "Variation1=Designator=R1|UniqueId=\\UR1|Kind=1|AlternatePart=\r\n"
            "Variation2=Designator=R2|UniqueId=\\UR2|Kind=1|AlternatePart=\r\n"
            "Variation3=Designator=C3|UniqueId=\\UC3|Kind=1|AlternatePart=\r\n");
}

TEST(ProjectVariants, ChangesKeepUntouchedRecordsAsRead) {
  TempDir dir;
  // LF line ends; a variant between other sections; a line without '=' inside it.
  const std::string prj =
      dir.write("Main.PrjPcb",
                std::string(kHead) +
                    "[Extra]\nKey=1\n\n"
                    "[ProjectVariant1]\nDescription=LITE\nnoise\nParameterCount=0\nVariationCount=4\n"
                    "Variation1=Designator=R1|UniqueId=\\A|Kind=1|AlternatePart=\n"
                    "Variation2=Designator=U1|UniqueId=\\B|Kind=2|AlternatePart=LM7805\n"
                    "Variation3=Designator=C5|UniqueId=\\C\n"
                    "Variation4=Designator=C6|UniqueId=\\D|Kind=1|Extra=kept\n\n"
                    "[Parameter1]\nName=REV\nValue=A\n\n"
                    "[ProjectVariant2]\nDescription=Other\nVariationCount=0\n")
          .string();
  Fake fake;
  // Only R7 is on the sheets. R1 is still accepted as fitted, because making a part fitted just
  // drops its record and needs no id.
  fake.components = parts({{"R7", "G"}});
  fake.held = {{"ok", true}, {"data", {{"variants", {{{"name", "Lite"}}}}}}};
  const json reply = edit_variants(
      {{"projectPath", prj}, {"name", "Lite"}, {"fitted", json::array({"R1"})}, {"notFitted", "R7"}}, fake);
  ASSERT_EQ(reply["success"], true) << reply;
  // R1's record goes, the other three move up one number with their text unchanged, and R7 is
  // added: 4 - 1 + 1 = 4. The line without "=" is dropped, the stored spelling LITE is kept, and
  // the second variant is now written right after the first, ahead of [Parameter1].
  EXPECT_EQ(TempDir::read(dir.path() / "Main.PrjPcb"),
            "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Main.SchDoc\r\n\r\n[Extra]\r\nKey=1\r\n"
            "\r\n[ProjectVariant1]\r\nDescription=LITE\r\nParameterCount=0\r\nVariationCount=4\r\n"
            "Variation1=Designator=U1|UniqueId=\\B|Kind=2|AlternatePart=LM7805\r\n"
            "Variation2=Designator=C5|UniqueId=\\C\r\n"
            "Variation3=Designator=C6|UniqueId=\\D|Kind=1|Extra=kept\r\n"
            "Variation4=Designator=R7|UniqueId=\\G|Kind=1|AlternatePart=\r\n"
            "\r\n[ProjectVariant2]\r\nDescription=Other\r\nVariationCount=0\r\n"
            "\r\n[Parameter1]\r\nName=REV\r\nValue=A\r\n\r\n");
  // C6 was not fitted before and stays so; C5 has no Kind and therefore isn't listed.
  EXPECT_EQ(reply["variants"][0]["notFitted"], (json{"C6", "R7"}));
}

TEST(ProjectVariants, BothInFittedAndNotFittedEndsNotFitted) {
  TempDir dir;
  const std::string prj = dir.write("Main.PrjPcb", kHead).string();
  Fake fake;
  fake.components = parts({{"R1", "A"}});
  const json reply =
      edit_variants({{"projectPath", prj}, {"name", "Lite"}, {"fitted", "R1"}, {"notFitted", "R1"}}, fake);
  // The fitted list is applied first and the other list after it, so the latter has the last word.
  EXPECT_EQ(reply["variants"][0]["notFitted"], json{"R1"}) << reply;
  // Zeziru answered no such variant: the file keeps the change, the reply says so.
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "not_read_back");
}

TEST(ProjectVariants, Removal) {
  const std::string text = std::string(kHead) + "[ProjectVariant1]\nDescription=Param\nParameterCount=2\n";
  TempDir dir;
  const std::string prj = dir.write("Main.PrjPcb", text).string();
  Fake fake;
  // Removing a variant that does not exist is a success with removed false. The file is not
  // rewritten either, as its LF line ends show below.
  const json absent = edit_variants({{"projectPath", prj}, {"name", "Lite"}, {"remove", true}}, fake);
  EXPECT_EQ(absent, (json{{"success", true}, {"removed", false}, {"variants", {{{"name", "Param"}, {"notFitted", json::array()}, {"alternates", json::array()}}}}}));
  EXPECT_EQ(TempDir::read(dir.path() / "Main.PrjPcb"), text);
  // A variant with parameter variations can be removed.
  const json gone = edit_variants({{"projectPath", prj}, {"name", "param"}, {"remove", true}}, fake);
  ASSERT_EQ(gone["success"], true) << gone;
  EXPECT_EQ(gone["removed"], true);
  // The blank line that stood before the removed section goes with it, so the file ends after the
  // last remaining entry.
  EXPECT_EQ(TempDir::read(dir.path() / "Main.PrjPcb"), "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Main.SchDoc\r\n");
}

TEST(ProjectVariants, TheRewriteKeepsWhatTheSaveWrote) {
  TempDir dir;
  const std::string prj = dir.write("Main.PrjPcb", kHead).string();
  Fake fake;
  fake.components = parts({{"R1", "A"}});
  // Plays a save that changes the project file during the edit. An edit that rewrote text read
  // before the save would lose this document.
  fake.on_save = [](const std::string& path) {
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the save goes on.
    std::ofstream(path, std::ios::binary | std::ios::app) << "[Document2]\nDocumentPath=Added.PcbDoc\n";
  };
  const json reply = edit_variants({{"projectPath", prj}, {"name", "Lite"}, {"notFitted", "R1"}}, fake);
  // Checks the variants and not success, because held is empty here and the edit therefore ends as
  // not read back.
  ASSERT_EQ(reply["variants"].size(), 1u) << reply;
  const std::string written = TempDir::read(dir.path() / "Main.PrjPcb");
  // Two separate searches, so the test pins that both sections are there but not which comes
  // first.
  EXPECT_NE(written.find("[Document2]\r\nDocumentPath=Added.PcbDoc\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("[ProjectVariant1]\r\nDescription=Lite\r\n"), std::string::npos) << written;
}

TEST(ProjectVariants, DesignatorLists) {
  struct Case {
    json value;
    std::vector<std::string> list;
  };
  // Texts are trimmed in both forms. From an array, the number and the empty text are dropped, but
  // repeats and differences in case are kept. A value that is neither text nor array gives an
  // empty list rather than an error.
  const std::vector<Case> cases = {
      {" R1 , R2 ,,C3", {"R1", "R2", "C3"}},
      {json::array({" R1", 5, "", "r1", "R1"}), {"R1", "r1", "R1"}},
      {5, {}},
      {nullptr, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(project::designator_list({{"k", c.value}}, "k"), c.list) << c.value;
}
