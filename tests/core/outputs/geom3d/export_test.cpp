// The 3D export over injected seams: the format words, the STEP route, the
// OutJob lane's throwaway project and the file it copies, and the menu lane's
// entry search, file name, Save and size rounds on the test clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "outputs/geom3d/geom3d.hpp"
#include "base/support/support.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives export_3d through the STEP step, the OutJob run and the menu dialogs with lambdas in
// place of Zeziru, while the exported files are real ones in a temporary folder. Desk plays the
// dialogs and logs what the menu lane does; Lanes plays the other seams and takes Desk's MenuIo
// into one ExportIo. For Parasolid and VRML the OutJob lane goes first and the menu lane follows
// when it left no file, so an empty outjob_files is how a test reaches the menu. The lambdas point
// into both objects, which have to outlive the ExportIo.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Makes missing parent folders first. The unnamed stream closes before the function returns, so a
// reader that follows sees the whole text.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A played Zeziru for the menu lane: entries by number that open a dialog
// naming their type; the file name box, Save and OK write the target.
struct Desk {
  std::map<int, std::string> types;  // entry -> "Save as type" text; absent entries open nothing
  bool opened = true;                // the menu was opened since Zeziru started
  // When false, setting the name still reports success but the box reads back empty, so only a
  // read-back can notice.
  bool name_sticks = true;
  bool options_come = true;
  std::string written = "solid";     // what the exporter writes
  std::vector<std::string> log;
  json open;                         // dialogs now up
  std::string name;
  int entry = 0;
  std::int64_t next = 100;

  void raise(std::string title, std::vector<std::string> buttons) {
    open.push_back({{"title", std::move(title)}, {"hwnd", next++}, {"buttons", std::move(buttons)}});
  }
  void close(std::int64_t hwnd) {
    for (auto it = open.begin(); it != open.end(); ++it) {
      if ((*it)["hwnd"] == hwnd) {
        // erase invalidates the iterator, so the loop must end here.
        open.erase(it);
        return;
      }
    }
  }
  std::string title_of(std::int64_t hwnd) const {
    for (const json& d : open) {
      if (d["hwnd"] == hwnd) return d["title"];
    }
    return "";
  }

  geom3d::MenuIo io(const std::string& target) {
    geom3d::MenuIo m;
    m.approval = [this](std::string_view) {
      log.push_back("approval");
      return std::optional<json>();
    };
    m.open = [this](const std::string&) {
      log.push_back("open");
      return std::optional<json>();
    };
    m.agent_stop = [this] {
      log.push_back("stop");
      return json{{"success", true}};
    };
    m.agent_start = [this](std::chrono::seconds wait) {
      log.push_back("start " + std::to_string(wait.count()));
      return json{{"success", true}};
    };
    m.exe_path = [] { return std::optional<std::string>("C:\\Z\\X2.exe"); };
    m.spawn = [this](const std::string&, const std::string& argument) -> std::expected<geom3d::Helper, std::string> {
      log.push_back(argument);
      // For -RPCB:Export(Index=8) the text after the first = is "8)" and stoi stops at the
      // bracket, giving 8. An argument with no number there would throw.
      const int n = std::stoi(argument.substr(argument.find('=') + 1));
      // An entry that opens nothing still returns a helper that has exited, so the missing dialog
      // is the lane's one sign.
      if (opened && types.contains(n)) {
        entry = n;
        raise("Export File", {"Save", "Cancel"});
      }
      return geom3d::Helper{[](std::chrono::nanoseconds) { return true; }};
    };
    m.dialogs = [this] { return open; };
    m.relay = [this, target](std::string_view op, const json& args) -> json {
      if (op == "desktop_ui_set") {
        if (name_sticks) name = args["text"];
        return {{"success", true}};
      }
      // A request with a contains member is the question for the type text, answered under
      // output.matches; any other gets the name box, directly under matches. The lane has to read
      // each in its own shape.
      if (args.contains("contains")) return {{"success", true}, {"output", {{"matches", {{{"value", types[entry]}}}}}}};
      return {{"success", true}, {"matches", {{{"value", name}}}}};
    };
    m.press = [this, target](std::int64_t hwnd, std::string_view button) {
      // Taken before close, which drops the dialog and its title with it.
      const std::string title = title_of(hwnd);
      log.push_back(title + ":" + std::string(button));
      if (title == "Export File" && button == "Save") {
        // The press is already logged, so repeated Saves can be counted while the dialog stays up.
        if (!options_come) return;
        close(hwnd);
        raise("Export Options", {"OK", "Cancel"});
      } else if (title == "Export Options" && button == "OK") {
        close(hwnd);
        // Empty text writes no file at all, yet the Information box still comes up as after a good
        // export.
        if (!written.empty()) write(target, written);
        raise("Information", {"OK"});
      } else {
        close(hwnd);
      }
    };
    return m;
  }
};

struct Lanes {
  // Declared first because board is built from its path and members are initialised in order of
  // declaration.
  TempDir dir;
  fs::path board = dir.path() / "proj" / "Board.PcbDoc";
  std::vector<std::string> outjob_files;  // relative to the output folder; written by the run
  std::vector<json> runs;
  std::vector<std::string> closed;
  json step_args;

  Lanes() { write(board, "board"); }

  geom3d::ExportIo io(geom3d::MenuIo menu) {
    geom3d::ExportIo e;
    e.ready = [] { return std::optional<json>(); };
    e.export_step = [this](const json& args) {
      step_args = args;
      return json{{"success", true}, {"lane", "outjob"}};
    };
    e.run_outjob = [this](const json& args) {
      runs.push_back(args);
      // The output folder sits beside the project the lane wrote, so its files land inside the
      // call's own temp folder.
      const fs::path project = args["projectPath"].get<std::string>();
      for (const std::string& f : outjob_files) {
        write(project.parent_path() / "Project Outputs for Ovix3dExport" / f, f == "empty.x_t" ? "" : "content of " + f);
      }
      // Success is claimed even when no file was written, so the lane has to look for the file
      // itself.
      return json{{"success", true}};
    };
    e.agent = [this](const agent::AgentRequest& r) {
      closed.push_back(r.command + " " + r.params.at(0).second);
      return json{{"success", true}};
    };
    // Only named here, not created, so a test can tell whether a call made it.
    e.temp = dir.path() / "temp";
    e.menu = std::move(menu);
    return e;
  }
};

}  // namespace

TEST(Export3d, FormatWordsAndTheStepRoute) {
  Lanes lanes;
  Desk desk;
  const auto io = lanes.io(desk.io(""));
  for (const char* word : {"stl", "obj", "glb", "3mf", "ply", "iges", "pdf3d", ""}) {
    json args = {{"filePath", lanes.board.string()}};
    // The empty word leaves format out of the request; the reply still has to name it as an empty
    // string.
    if (*word) args["format"] = word;
    const json reply = geom3d::export_3d(args, io);
    EXPECT_EQ(reply["errorCode"], "unsupported") << word;
    EXPECT_EQ(reply["format"], word);
    EXPECT_EQ(reply["error"], "Zeziru writes no " + std::string(word) +
                                  ": its 3D exporters are STEP, Parasolid and VRML (and 3D PDF, which the bridge cannot "
                                  "drive without a window yet)");
  }
  EXPECT_EQ(geom3d::export_3d({{"format", "step"}, {"filePath", "C:\\b.SchDoc"}}, io)["error"],
            "filePath (the .PcbDoc) is required");
  // This board does not exist here, yet STEP goes through to export_step, while the x_t request
  // below is refused for its missing board. The default output keeps the board's folder and name,
  // with forward slashes and the step ending.
  const json step = geom3d::export_3d({{"format", "STP"}, {"filePath", "C:\\proj\\Board.PcbDoc"}}, io);
  EXPECT_EQ(step["format"], "step");
  EXPECT_EQ(lanes.step_args, (json{{"filePath", "C:\\proj\\Board.PcbDoc"}, {"output", "C:/proj/Board.step"}}));
  EXPECT_EQ(geom3d::export_3d({{"format", "x_t"}, {"filePath", "C:\\nowhere\\B.PcbDoc"}}, io)["error"],
            "C:\\nowhere\\B.PcbDoc is not on this machine");
  EXPECT_FALSE(fs::exists(lanes.dir.path() / "temp"));
}

TEST(Export3d, TheOutJobLaneCopiesTheFileMetLastAndRemovesItsFolder) {
  Lanes lanes;
  Desk desk;
  // Two files match and one does not. The nested last.X_T has to be the one copied, so the ending
  // is compared without regard to case.
  lanes.outjob_files = {"ExportPARASOLID/a/first.x_t", "ExportPARASOLID/a/b/last.X_T", "notes.txt"};
  const fs::path out = lanes.dir.path() / "out" / "Solid.x_t";
  const json reply = geom3d::export_3d({{"format", "X_T"}, {"filePath", lanes.board.string()}, {"output", out.string()}},
                                       lanes.io(desk.io(out.string())));
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["format"], "x_t");
  EXPECT_EQ(reply["lane"], "outjob");
  EXPECT_EQ(reply["path"], out.string());
  EXPECT_EQ(read(out), "content of ExportPARASOLID/a/b/last.X_T");
  EXPECT_EQ(reply["bytes"], read(out).size());
  ASSERT_EQ(lanes.runs.size(), 1u);
  EXPECT_EQ(lanes.runs[0]["medium"], "ExportPARASOLID");
  EXPECT_EQ(lanes.runs[0]["timeout"], 300);
  const std::string project = lanes.runs[0]["projectPath"];
  const std::string outjob = lanes.runs[0]["outjobPath"];
  // The OutJob is closed before the project that holds it.
  EXPECT_EQ(lanes.closed, (std::vector<std::string>{"close_document " + outjob, "close_document " + project}));
  // The call's folder is gone; the folder above it stays.
  EXPECT_FALSE(fs::exists(fs::path(project).parent_path()));
  EXPECT_TRUE(fs::is_directory(lanes.dir.path() / "temp" / "ovix-zeziru-3d"));
  EXPECT_TRUE(desk.log.empty());
}

TEST(Export3d, TheThrowawayProjectIsWrittenByteForByte) {
  clocks::TestClock clock;
  Lanes lanes;
  Desk desk;
  desk.opened = false;
  std::string project_text;
  auto io = lanes.io(desk.io(""));
  // Takes the place of the Lanes version: it keeps the project's text as the run sees it and
  // writes no output, which sends the call on to the menu.
  io.run_outjob = [&](const json& args) {
    project_text = read(args["projectPath"].get<std::string>());
    return json{{"success", true}};
  };
  std::string board = lanes.board.string();
  const json reply = geom3d::export_3d({{"format", "wrl"}, {"filePath", board}}, io);
  std::string in_project = board;
  // The board's path has forward slashes here, while the project file is expected to hold
  // backslashes; its whole text is compared, line ends included.
  std::ranges::replace(in_project, '/', '\\');
  EXPECT_EQ(project_text, "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\n\r\n[Document1]\r\nDocumentPath=" + in_project +
                              "\r\nAnnotationEnabled=1\r\nDocumentUniqueId=\r\n\r\n[Document2]\r\nDocumentPath=Ovix3d.OutJob\r\n"
                              "AnnotationEnabled=1\r\nDocumentUniqueId=\r\n");
  // Nothing written: the menu lane ran with the OutJob lane's failure, whose
  // folder stays for a look.
  EXPECT_EQ(reply["lane"], "menu");
  EXPECT_EQ(reply["outjobFirst"]["errorCode"], "not_written");
  EXPECT_TRUE(fs::is_directory(reply["outjobFirst"]["tempDir"].get<std::string>()));
}

TEST(Export3d, AFileAtTheTargetIsReplacedOnlyWithOverwriteAndOnlyOfItsFormat) {
  clocks::TestClock clock;
  Lanes lanes;
  Desk desk;
  lanes.outjob_files = {"Board.x_t"};
  const fs::path earlier = lanes.dir.path() / "proj" / "Board.x_t";
  write(earlier, "earlier export");
  const struct {
    json extra;
    std::string output;
    std::string code;  // empty: written
  } cases[] = {
      {json::object(), earlier.string(), "exists"},
      {{{"overwrite", true}}, lanes.board.string(), "exists"},  // the board itself, of another format
      {{{"overwrite", true}}, earlier.string(), ""},
  };
  for (const auto& c : cases) {
    json args = {{"format", "parasolid"}, {"filePath", lanes.board.string()}, {"output", c.output}};
    // Overwrite arrives only through extra. The first case lacks it; the second has it but points
    // at a .PcbDoc, which is not the requested format, so both end in exists.
    args.update(c.extra);
    const json reply = geom3d::export_3d(args, lanes.io(desk.io(c.output)));
    EXPECT_EQ(support::text_member(reply, "errorCode"), c.code) << c.output << " " << reply;
  }
  // The refusals ran no lane; the board is untouched.
  EXPECT_EQ(lanes.runs.size(), 1u);
  EXPECT_EQ(read(lanes.board), "board");
  EXPECT_EQ(read(earlier), "content of Board.x_t");
}

TEST(Export3d, TwoCallsInOneMillisecondGetFoldersOfTheirOwn) {
  clocks::TestClock clock;
  Lanes lanes;
  Desk desk;
  // Both calls have to fail in the OutJob lane, because a failed lane keeps its folder and reports
  // it as tempDir.
  desk.opened = false;
  auto io = lanes.io(desk.io(""));
  const json a = geom3d::export_3d({{"format", "vrml"}, {"filePath", lanes.board.string()}}, io);
  const json b = geom3d::export_3d({{"format", "vrml"}, {"filePath", lanes.board.string()}}, io);
  EXPECT_NE(a["outjobFirst"]["tempDir"], b["outjobFirst"]["tempDir"]);
}

TEST(Export3d, TheMenuLaneTriesThePreferredEntryThenTheOthersInOrder) {
  clocks::TestClock clock;
  Lanes lanes;
  Desk desk;
  // The map is sorted, but the lane asks for 8 first, then 1, then 2, whose type names parasolid
  // in small letters: the match ignores case. Entries after 2 are not tried.
  desk.types = {{8, "Hyperlynx (*.hyp)"}, {1, "DXF (*.dxf)"}, {2, "parasolid Files (*.x_t)"}};
  const fs::path out = lanes.dir.path() / "out" / "B.x_t";
  write(out, "old file");
  const json reply = geom3d::export_3d({{"format", "parasolid"}, {"filePath", lanes.board.string()}, {"output", out.string()},
                                        {"overwrite", true}},
                                       lanes.io(desk.io(out.string())));
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["lane"], "menu");
  EXPECT_EQ(reply["exporter"], "PARASOLID");
  EXPECT_EQ(reply["exporterIndex"], 2);
  EXPECT_EQ(reply["format"], "parasolid");
  EXPECT_EQ(reply["agentRestarted"], true);
  EXPECT_EQ(reply["outjobFirst"]["errorCode"], "not_written");
  EXPECT_EQ(reply["bytes"], 5);
  EXPECT_EQ(read(out), "solid");
  // The file set aside is gone once the export wrote the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
  // The agent loop is stopped before the first entry and started again last. A wrong entry's
  // dialog is cancelled before the next entry is tried, so two are not up at once.
  EXPECT_EQ(desk.log, (std::vector<std::string>{"approval", "open", "stop", "-RPCB:Export(Index=8)", "Export File:Cancel",
                                                "-RPCB:Export(Index=1)", "Export File:Cancel", "-RPCB:Export(Index=2)",
                                                "Export File:Save", "Export Options:OK", "Information:OK", "start 90"}));
}

TEST(Export3d, TheMenuLaneStopsAtAnEntryThatOpensNothingAndPutsTheOldFileBack) {
  clocks::TestClock clock;
  Lanes lanes;
  Desk desk;
  // Entry 16 exists, but with the menu not opened spawn raises no dialog. One such miss ends the
  // search, so tried holds a single line.
  desk.opened = false;
  desk.types = {{16, "VRML"}};
  const fs::path out = lanes.dir.path() / "B.wrl";
  write(out, "old file");
  const json reply = geom3d::export_3d({{"format", "vrml"}, {"filePath", lanes.board.string()}, {"output", out.string()},
                                        {"overwrite", true}},
                                       lanes.io(desk.io(out.string())));
  EXPECT_EQ(reply["errorCode"], "exporter_not_found");
  EXPECT_EQ(reply["error"], "no VRML exporter on Zeziru's File > Export menu");
  EXPECT_EQ(reply["tried"], (json{"exporter 16 opened no Export File dialog"}));
  EXPECT_EQ(reply["agentRestarted"], true);
  EXPECT_FALSE(reply.contains("format"));
  // The target was set aside for the overwrite and has to come back when nothing replaced it.
  EXPECT_EQ(read(out), "old file");
  EXPECT_EQ(desk.log.back(), "start 90");
}

TEST(Export3d, TheMenuLaneGivesUpOnANameOrAnOptionsDialogThatDoNotCome) {
  struct Case {
    bool name_sticks, options_come;
    const char* error;
    int saves;
  };
  // A name that reads back wrong stops the lane before any Save. With the name set but no options
  // dialog, Save is pressed three times before the lane gives up.
  const Case cases[] = {{false, true, "the file name could not be set in Zeziru's Export File dialog", 0},
                        {true, false, "Zeziru showed no Export Options after Save", 3}};
  for (const Case& c : cases) {
    clocks::TestClock clock;
    Lanes lanes;
    Desk desk;
    desk.types = {{8, "Parasolid"}};
    desk.name_sticks = c.name_sticks;
    desk.options_come = c.options_come;
    const fs::path out = lanes.dir.path() / "B.x_t";
    const json reply = geom3d::export_3d({{"format", "xt"}, {"filePath", lanes.board.string()}, {"output", out.string()}},
                                         lanes.io(desk.io(out.string())));
    EXPECT_EQ(reply["errorCode"], "dialog_failed");
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(std::ranges::count(desk.log, std::string("Export File:Save")), c.saves);
    // The last log entry is the agent's start, so the cancel is the one before it.
    EXPECT_EQ(desk.log[desk.log.size() - 2], "Export File:Cancel");  // the dialog cancelled
    EXPECT_TRUE(desk.open.empty());
  }
}

TEST(Export3d, TheMenuLaneWaitsForTwoEqualSizesOrTakesANonZeroOneAtTheLimit) {
  clocks::TestClock clock;
  Lanes lanes;
  Desk desk;
  desk.types = {{8, "PARASOLID"}};
  // The dialogs run to the end but no file appears, so there is no size to settle on.
  desk.written = "";
  const fs::path out = lanes.dir.path() / "B.x_t";
  const json reply = geom3d::export_3d(
      {{"format", "xt"}, {"filePath", lanes.board.string()}, {"output", out.string()}, {"timeout", 0}},
      lanes.io(desk.io(out.string())));
  EXPECT_EQ(reply["errorCode"], "not_written");
  EXPECT_EQ(reply["error"], out.string() + " was not written");
  EXPECT_EQ(reply["agentRestarted"], true);
  // A zero time-out still waited its one second.
  EXPECT_GE(clock.elapsed(), std::chrono::seconds(1));
}

// Past the call's own time-out the lane ends where it is and answers
// "timeout"; the dialog it opened is cancelled, the old file put back and the
// agent loop started again all the same, on their own time-outs.
TEST(Export3d, TheMenuLaneEndsAtTheCallsOwnTimeOutAndStillPutsThingsBack) {
  clocks::TestClock clock;
  Lanes lanes;
  Desk desk;
  desk.types = {{8, "Parasolid"}};
  // Export Options never comes, which holds the lane in its Save rounds until the 5 s are over.
  desk.options_come = false;
  const fs::path out = lanes.dir.path() / "B.x_t";
  write(out, "old file");
  geom3d::MenuIo menu = desk.io(out.string());
  std::optional<std::chrono::nanoseconds> restart_may_take;
  menu.agent_start = [&](std::chrono::seconds wait) {
    // Asks how much of the 90 s the call deadline would allow at this moment. Under the 5 s
    // deadline it would be cut short; the full 90 s expected below shows that the restart runs
    // outside it.
    restart_may_take = clocks::within_call_deadline(wait);
    return json{{"success", true}};
  };
  const clocks::CallDeadline call(5s);
  const json reply = geom3d::export_3d(
      {{"format", "xt"}, {"filePath", lanes.board.string()}, {"output", out.string()}, {"overwrite", true}},
      lanes.io(std::move(menu)));
  EXPECT_EQ(reply["errorCode"], "timeout") << reply;
  EXPECT_EQ(reply["error"], "the call's own timeout passed while Zeziru's File > Export ran: the lane was ended");
  // The reason the lane itself failed is kept beside the timeout.
  EXPECT_EQ(reply["laneFailure"]["errorCode"], "dialog_failed");
  EXPECT_LT(clock.elapsed(), 6s);
  EXPECT_TRUE(desk.open.empty()) << desk.open;
  EXPECT_EQ(read(out), "old file");
  EXPECT_EQ(reply["agentRestarted"], true);
  EXPECT_EQ(restart_may_take, std::chrono::nanoseconds(90s));
}
