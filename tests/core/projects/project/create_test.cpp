// Project creation with Zeziru's part answered by the fake port: the project file
// byte for byte, the plan without Zeziru, the refusals and the steps.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// The fake port and the create's own seams, every step logged in order.
struct Fake : FakePort {
  std::vector<std::string> calls;
  // When false, require_ready answers with the zeziru_not_running failure.
  bool ready = true;
  // When false, new_pcb is still logged but fails with agent_failed.
  bool board_ok = true;

  Fake() {
    answers["new_pcb"] = [this](const pcb::AgentCommand&) {
      calls.push_back("new_pcb");
      if (board_ok) return agent_ok({{"ok", true}});
      return json{{"success", false}, {"errorCode", "agent_failed"}};
    };
    answers["close_document"] = [this](const pcb::AgentCommand& c) {
      const std::string& path = c.params.at(0).second;
      // Only the file name is logged, because the temporary folder differs from run to run. If the
      // path has no separator, find_last_of gives npos, npos + 1 wraps to 0 and the whole text is
      // kept.
      calls.push_back("close " + path.substr(path.find_last_of("/\\") + 1));
      return agent_ok({{"ok", true}});
    };
  }
  // The answers hold this, so those of a copy would log into the calls of the original. Deleting
  // the copy constructor also stops an implicit move.
  Fake(const Fake&) = delete;
  // An empty optional means ready; otherwise the value is the failure reply.
  std::optional<json> require_ready() override {
    calls.push_back("ready");
    if (ready) return std::nullopt;
    return json{{"success", false}, {"errorCode", "zeziru_not_running"}};
  }
  json save(const json& args) override {
    calls.push_back("save");
    return FakePort::save(args);
  }
  // The seams in the order CreateIo takes them: find the template, copy it, set the title, set the
  // layer count. Each captures this, so the result must not outlive the Fake.
  project::CreateIo io() {
    return {[this](std::string_view relative) -> std::expected<std::string, std::string> {
              calls.push_back("find " + std::string(relative));
              // This path need not exist, since the copy below ignores its source.
              return std::string("/templates/ANSI B Landscape.SchDot");
            },
            [this](std::string_view, std::string_view to) -> std::expected<void, std::string> {
              calls.push_back("copy");
              // Leaves a real file at the target. The stream is a temporary, so it is flushed and
              // closed by the end of the statement.
              std::ofstream(std::string(to)) << "sheet";
              return {};
            },
            [this](const json& args) {
              calls.push_back("title " + args["title"].get<std::string>());
              // The title step fails every time, which lets a test show that the create carries on
              // after it.
              return json{{"success", false}};
            },
            [this](const json& args) {
              calls.push_back("layers " + args["count"].dump());
              return json{{"success", true}, {"layers", args["count"]}};
            }};
  }
  json create(const json& args) { return project::project_create(args, *this, io()); }
};

}  // namespace

TEST(ProjectCreate, TheProjectFileByteForByte) {
  TempDir dir;
  Fake fake;
  // A string, a number and a null show how each kind of value is written: 3 becomes "Value=3" and
  // null an empty "Value=". The fabRules argument joins them as a variable named FabRules. The
  // four are numbered in key order, because a json object sorts its keys: Count, FabRules, Note,
  // REV.
  const json reply = fake.create({{"parentDir", dir.path().string()},
                                  {"name", "Amp"},
                                  {"textVariables", {{"REV", "A"}, {"Count", 3}, {"Note", nullptr}}},
                                  {"fabRules", "JLCPCB"}});
  ASSERT_EQ(reply["success"], true) << reply;
  const std::string folder = (dir.path() / "Amp").string();
  EXPECT_EQ(reply["files"], (json{folder + "/Amp.PrjPcb", folder + "/Amp.SchDoc", folder + "/Amp.PcbDoc"}));
  EXPECT_EQ(reply["project"], folder + "/Amp.PrjPcb");
  EXPECT_EQ(reply["textVariables"], (json{{"Count", 3}, {"FabRules", "JLCPCB"}, {"Note", nullptr}, {"REV", "A"}}));
  // Neither a title nor a layer count was given, so there is no optional step to report and the
  // board gets the default of 2 layers.
  EXPECT_EQ(reply["steps"], json::array());
  EXPECT_EQ(reply["layers"], 2);
  // Every section, the last included, is followed by one empty line, and all line ends are CRLF.
  // Any change to a blank line or line end fails this comparison.
  EXPECT_EQ(TempDir::read(folder + "/Amp.PrjPcb"),
            "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\nChannelRoomNamingStyle=0\r\nOutputPath=Project Outputs for Amp\r\n"
            "\r\n[Document1]\r\nDocumentPath=Amp.SchDoc\r\nAnnotationEnabled=1\r\n"
            "\r\n[Document2]\r\nDocumentPath=Amp.PcbDoc\r\nAnnotationEnabled=1\r\n\r\n"
            "[Parameter1]\r\nName=Count\r\nValue=3\r\n\r\n"
            "[Parameter2]\r\nName=FabRules\r\nValue=JLCPCB\r\n\r\n"
            "[Parameter3]\r\nName=Note\r\nValue=\r\n\r\n"
            "[Parameter4]\r\nName=REV\r\nValue=A\r\n\r\n");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ready", "find Templates\\ANSI B Landscape.SchDot", "copy", "new_pcb",
                                                  "close Amp.PcbDoc", "close Amp.SchDoc"}));
  // Only the length is compared here. With no variables there are no Parameter sections, and the
  // text stops after the empty line that follows Document2.
  EXPECT_EQ(project::new_project_text("X", json::object()).size(),
            std::string("[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\nChannelRoomNamingStyle=0\r\n"
                        "OutputPath=Project Outputs for X\r\n\r\n[Document1]\r\nDocumentPath=X.SchDoc\r\n"
                        "AnnotationEnabled=1\r\n\r\n[Document2]\r\nDocumentPath=X.PcbDoc\r\nAnnotationEnabled=1\r\n\r\n")
                .size());
}

TEST(ProjectCreate, StepsLayersAndPlan) {
  TempDir dir;
  const std::string parent = dir.path().string();
  // The layer count as the caller gives it, and the count the plan must show.
  struct Case {
    json layers;
    std::int64_t want;
  };
  // The text "4", the float 4.0 and null are none of them a json integer, so each is treated as
  // not given and yields 2. The integer 4 further down is taken.
  for (const Case& c : {Case{"4", 2}, Case{4.0, 2}, Case{nullptr, 2}}) {
    Fake fake;
    fake.ready = false;  // the plan needs no Zeziru
    const json plan = fake.create({{"parentDir", parent}, {"name", "P"}, {"layers", c.layers}, {"dryRun", true}});
    EXPECT_EQ(plan["dryRun"], true) << plan;
    EXPECT_EQ(plan["layers"], c.want) << c.layers;
    // An empty log shows that a dry run answers before even the ready check.
    EXPECT_TRUE(fake.calls.empty());
  }
  // The dry runs did not create the project folder either.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "P"));

  Fake fake;
  const json four = fake.create({{"parentDir", parent}, {"name", "Q"}, {"layers", 4}, {"title", "Amp"}});
  ASSERT_EQ(four["success"], true) << four;
  // The failed title is recorded as false in steps but does not fail the create, whose success is
  // still true.
  EXPECT_EQ(four["steps"], (json{{{"title", false}}, {{"layers", 4}, {"success", true}}}));
  // The title follows the copied sheet and the layers follow the new board, as each needs its
  // document to exist. The save comes after the layer change and before the closes.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ready", "find Templates\\ANSI B Landscape.SchDot", "copy", "title Amp",
                                                  "new_pcb", "layers 4", "save", "close Q.PcbDoc", "close Q.SchDoc"}));

  Fake failing;
  failing.board_ok = false;
  const json failed = failing.create({{"parentDir", parent}, {"name", "R"}});
  // The create answers with its own code, board_failed, and passes the agent's failure on under
  // reply. The project path is given even though the run failed.
  EXPECT_EQ(failed["errorCode"], "board_failed");
  EXPECT_EQ(failed["reply"]["errorCode"], "agent_failed");
  EXPECT_EQ(failed["project"], parent + "/R/R.PrjPcb");
}

TEST(ProjectCreate, Refusals) {
  TempDir dir;
  const std::string parent = dir.path().string();
  // The stem is not the folder's name and the extension is in capitals, yet this file is enough to
  // make the folder count as holding a project.
  dir.write("Taken/OLD.PRJPCB", "");
  // This folder has a file but no project, so the rows that use it are refused for their arguments
  // and not with "exists".
  dir.write("Other/readme.txt", "");
  // A null error means that only the code is compared.
  struct Case {
    json args;
    const char* code;
    const char* error;
  };
  // The last three rows put a line break into a variable's value, a variable's name and fabRules.
  // Written out as it stands, "x\r\n[Document9]" would begin a section of its own in the project
  // file. One row has CR and LF together, one LF alone and one CR alone, and each is refused.
  const Case cases[] = {
      {{{"name", "A"}}, "bad_args", "parentDir and name are required"},
      {{{"parentDir", parent}, {"name", "a/b"}, {"dryRun", true}}, "bad_args", "a/b is not a usable file name"},
      {{{"parentDir", parent}, {"name", "a?"}}, "bad_args", "a? is not a usable file name"},
      {{{"parentDir", parent}, {"name", ""}}, "bad_args", " is not a usable file name"},
      {{{"parentDir", parent}, {"name", ".."}}, "bad_args", ".. is not a usable file name"},
      {{{"parentDir", parent}, {"name", "."}}, "bad_args", ". is not a usable file name"},
      {{{"parentDir", parent}, {"name", "Taken"}, {"dryRun", true}}, "exists", nullptr},
      {{{"parentDir", parent}, {"name", "Other"}, {"layers", 3}, {"dryRun", true}}, "bad_args", "layers: 2, 4, 6 or 8"},
      {{{"parentDir", parent}, {"name", "Other"}, {"textVariables", {{"A", "x\r\n[Document9]"}}}}, "bad_args", nullptr},
      {{{"parentDir", parent}, {"name", "Other"}, {"textVariables", {{"A\nB", "x"}}}}, "bad_args", nullptr},
      {{{"parentDir", parent}, {"name", "Other"}, {"fabRules", "X\rDocumentPath=evil"}}, "bad_args", nullptr},
  };
  for (const Case& c : cases) {
    Fake fake;
    const json reply = fake.create(c.args);
    EXPECT_EQ(reply["success"], false) << c.args;
    EXPECT_EQ(reply["errorCode"], c.code) << c.args;
    if (c.error != nullptr) {
      EXPECT_EQ(reply["error"], c.error) << c.args;
    }
    // Refused before the ready check, so a bad argument is reported whether or not Zeziru is
    // running.
    EXPECT_TRUE(fake.calls.empty()) << c.args;
  }
  // The message holds the temporary folder's path, so it is built here and not in the table, whose
  // error is a plain pointer to fixed text. This call also shows the refusal without dryRun.
  EXPECT_EQ(Fake().create({{"parentDir", parent}, {"name", "Taken"}})["error"],
            parent + "/Taken already holds a project");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Other" / "Other.PrjPcb"));
}
