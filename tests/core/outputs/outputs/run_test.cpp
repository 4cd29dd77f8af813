// The OutJob run with the agent, the project open and the dialog scan behind
// seams, and the health-check watcher against the fake desktop under the test
// clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>

#include "base/clocks/clocks.hpp"
#include "outputs/outputs/internal.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

// Plays one OutJob run: opened and sent log what reached the seams, agent_reply and open_dialogs
// are what the seams answer, and while_running is the moment in which the agent is still busy. The
// desktop is there for the watcher, which works on real window calls to the fake and not through a
// seam.
struct Run : ::testing::Test {
  FakeDesktop desktop;
  clocks::TestClock clock;
  TempDir dir;
  std::vector<std::string> opened;
  std::vector<json> sent;
  json agent_reply = {{"success", true}, {"data", {{"ok", true}, {"generated", 4}}}};
  json open_dialogs = json::array();
  // Called inside the outjob seam before it returns, so whatever it waits for has to happen while
  // the run is still under way.
  std::function<void()> while_running = [] {};

  // The health-check windows further down carry the same pid, 100.
  void SetUp() override { desktop.add(main_window(1, 100)); }

  // Positional, in the member order of RunSeams: ready, open_project, outjob, open_dialogs. The
  // empty optional from the first lets the run go ahead.
  outputs::RunSeams seams() {
    return {[] { return std::optional<json>(); },
            [this](const std::string& path) {
              opened.push_back(path);
              return json{{"success", true}};
            },
            [this](const std::string& path, const std::string& medium, const std::string& kind, std::chrono::nanoseconds t) {
              sent.push_back({{"path", path}, {"medium", medium}, {"objectKind", kind},
                              {"timeoutSec", std::chrono::duration_cast<std::chrono::seconds>(t).count()}});
              while_running();
              return agent_reply;
            },
            [this] { return open_dialogs; }};
  }
  std::string outjob(const std::string& name = "Boards/Fab.OutJob") { return dir.write(name, "[OutputGroup1]\r\n").string(); }
};

TEST_F(Run, ListsTheProjectsOutputFolderInByteOrderCutAtSixty) {
  // Project and OutJob have different names, so finding "Project Outputs for Demo" shows that the
  // folder is named after the project when one is given.
  const std::string project = dir.write("Boards/Demo.PrjPcb", "").string();
  const std::string job = outjob();
  // 75 files across sub-folders: "Gerber/..." sorts before "NC Drill/...".
  for (int i = 0; i < 40; ++i) dir.write("Boards/Project Outputs for Demo/NC Drill/d" + std::to_string(100 + i) + ".txt", "");
  for (int i = 0; i < 35; ++i) dir.write("Boards/Project Outputs for Demo/Gerber/g" + std::to_string(100 + i) + ".gbr", "");
  const json reply = outputs::run_outjob({{"outjobPath", job}, {"projectPath", project}, {"timeout", 42}}, seams());
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(opened, std::vector<std::string>{project});
  ASSERT_EQ(sent.size(), 1u);
  // Medium and objectKind are not among the arguments; these are the defaults.
  EXPECT_EQ(sent[0], (json{{"path", job}, {"medium", "Folder Structure"}, {"objectKind", "OutputBatch"}, {"timeoutSec", 42}}));
  EXPECT_EQ(reply["outputDir"], (dir.path() / "Boards/Project Outputs for Demo").string());
  // Of 75 files the first 60 are kept: all 35 under Gerber at 0 to 34, then 25 of the drill files,
  // which puts d124 at 59.
  ASSERT_EQ(reply["files"].size(), 60u);
  EXPECT_EQ(reply["files"][0], "Gerber/g100.gbr");
  EXPECT_EQ(reply["files"][34], "Gerber/g134.gbr");
  EXPECT_EQ(reply["files"][35], "NC Drill/d100.txt");
  EXPECT_EQ(reply["files"][59], "NC Drill/d124.txt");
  EXPECT_EQ(reply["agent"], agent_reply["data"]);
  EXPECT_EQ(reply["healthCheck"], json::array());
  EXPECT_EQ(reply["windowEtiquette"], "background");
  EXPECT_EQ(reply["medium"], "Folder Structure");
  EXPECT_EQ(reply["outjob"], job);
}

TEST_F(Run, SuccessNeedsTheAgentAndNoDialogLeft) {
  const std::string job = outjob();
  struct Case {
    json agent;
    json dialogs;
    bool success;
    // The expected "agent" member, which is the data of the agent's reply, or null when the reply
    // has none.
    json agent_member;
  };
  // In turn: a success without data, a success spoilt by an open dialog, a failed agent, and a
  // "true" given as text, which does not count as success.
  const Case cases[] = {
      {{{"success", true}}, json::array(), true, nullptr},
      {{{"success", true}, {"data", {{"ok", true}}}}, json::array({{{"hwnd", 9}, {"title", "Save As"}}}), false, {{"ok", true}}},
      {{{"success", false}, {"errorCode", "agent_timeout"}, {"error", "late"}}, json::array(), false, nullptr},
      {{{"success", "true"}}, json::array(), false, nullptr},
  };
  for (const auto& c : cases) {
    agent_reply = c.agent;
    open_dialogs = c.dialogs;
    const json reply = outputs::run_outjob({{"outjobPath", job}}, seams());
    EXPECT_EQ(reply["success"], c.success) << c.agent.dump();
    EXPECT_EQ(reply["agent"], c.agent_member) << c.agent.dump();
    EXPECT_EQ(reply["dialogs"], c.dialogs);
    // A failed run is told by success, agent and dialogs; the agent's errorCode is not copied up.
    EXPECT_FALSE(reply.contains("errorCode"));
  }
}

TEST_F(Run, NoProjectUsesTheOutJobsOwnFolderAndAMissingFolderIsNull) {
  // Without a project, the folder is looked for beside the OutJob and takes its name from it:
  // "Project Outputs for Panel".
  const std::string job = outjob("Loose/Panel.OutJob");
  json reply = outputs::run_outjob({{"filePath", job}}, seams());
  EXPECT_TRUE(opened.empty());
  // A folder that does not exist gives null and an empty list, but does not fail the run.
  EXPECT_EQ(reply["outputDir"], nullptr);
  EXPECT_EQ(reply["files"], json::array());
  EXPECT_EQ(reply["success"], true);
  dir.write("Loose/Project Outputs for Panel/x.GTL", "");
  reply = outputs::run_outjob({{"filePath", job}}, seams());
  EXPECT_EQ(reply["files"], json::array({"x.GTL"}));
}

TEST_F(Run, MissingOutJobAndFailedOpen) {
  const std::string missing = (dir.path() / "none.OutJob").string();
  const json reply = outputs::run_outjob({{"outjobPath", missing}}, seams());
  EXPECT_EQ(reply["errorCode"], "outjob_not_found");
  EXPECT_EQ(reply["error"], "no OutJob file at " + missing);
  EXPECT_EQ(reply["outjobPath"], missing);
  // The file is checked first: a missing OutJob never reaches the agent.
  EXPECT_TRUE(sent.empty());
  auto s = seams();
  // The open's failure is returned as it came, and the run is not started after it.
  s.open_project = [](const std::string&) { return json{{"success", false}, {"errorCode", "file_not_found"}}; };
  EXPECT_EQ(outputs::run_outjob({{"outjobPath", outjob()}, {"projectPath", "/x/P.PrjPcb"}}, s),
            (json{{"success", false}, {"errorCode", "file_not_found"}}));
  EXPECT_TRUE(sent.empty());
}

TEST_F(Run, TheWatcherAnswersEachHealthCheckWindow) {
  struct Case {
    json health_check;
    const char* label;
  };
  // An omitted healthCheck and "Stop" both press Generate Outputs; the lower-case "stop" is what
  // selects Cancel, so the value is compared with its case.
  const Case cases[] = {{nullptr, "Generate Outputs"}, {"Stop", "Generate Outputs"}, {"stop", "Cancel"}};
  for (const auto& c : cases) {
    // Clears the call log so that the counts below belong to this round alone.
    desktop.forget_calls();
    while_running = [this] {
      // Zeziru shows the dialog twice; the run waits until both are answered.
      for (const std::int64_t hwnd : {50, 51}) {
        // The padded text comes back trimmed and the empty one is dropped, which leaves the title
        // and "3 issues" in the record.
        desktop.add(FakeWindow{.hwnd = hwnd, .pid = 100, .title = "Project Health Check", .class_name = "TMessageForm",
                               .buttons = {"Generate Outputs", "Cancel"}, .text_controls = {"  3 issues  ", ""}});
        // The window goes away once its button is clicked. Waiting for that keeps the second
        // dialog from appearing beside the first, and the agent's reply from ending the run too
        // early.
        ASSERT_TRUE(eventually([&] { return !desktop.has(hwnd); }));
      }
    };
    json args{{"outjobPath", outjob()}};
    if (!c.health_check.is_null()) args["healthCheck"] = c.health_check;
    const json reply = outputs::run_outjob(args, seams());
    const json record{{"dialog", "Project Health Check"}, {"text", {"Project Health Check", "3 issues"}},
                      {"answered", c.label}, {"clicked", true}};
    // The record holds no hwnd, so two windows with the same content give two equal records.
    EXPECT_EQ(reply["healthCheck"], json::array({record, record})) << c.label;
    // The relay client adds who calls; the arguments the watcher sends are the rest.
    const auto sent_args = [](json args) {
      args.erase("caller");
      return args;
    };
    const auto clicks = desktop.calls("desktop_ui_click");
    // One click a window: an answered dialog is not pressed again.
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(sent_args(clicks[0].args), (json{{"hwnd", 50}, {"contains", c.label}, {"role", "button"}}));
    const auto trees = desktop.calls("desktop_ui_tree");
    // The number of tree reads is left open; just the first one's arguments are checked.
    ASSERT_FALSE(trees.empty());
    EXPECT_EQ(sent_args(trees[0].args), (json{{"hwnd", 50}, {"maxDepth", 12}, {"maxNodes", 200}, {"roleFilter", {"text"}}}));
  }
}

TEST(UiTreeTexts, DepthFirstTrimmedNonEmpty) {
  // A node's own name comes before its children's, so c, under b, precedes d. The name 5 is
  // skipped because it is not text, and the blank one because trimming leaves nothing.
  const json tree = {{"name", " a "},
                     {"children", {{{"name", "b"}, {"children", {{{"name", "c"}}}}}, {{"name", 5}}, {{"name", "  "}}, {{"name", "d"}}}}};
  std::vector<std::string> texts{"x"};
  outputs::ui_tree_texts(tree, texts);
  // The leading "x" shows that the texts are appended to what the vector already held.
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "a", "b", "c", "d"}));
}

}  // namespace
