// The verb panelize through a scripted agent: the argument checks in order
// with their texts, the source board kept safe, the replacement of an
// existing panel, the agent commands in order with their parameters, the
// origin's conversion, a save that fails, an agent answer that is not ok,
// and every member of the reply.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "outputs/panel/internal.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// Gives millimetres as the whole units that the commands carry; the text form below it is what
// parameters and payload fields are compared with.
std::int64_t U(double mm) { return pcb::mm_to_units(mm); }
std::string u(double mm) { return std::to_string(U(mm)); }

// A 50 x 30 board whose outline box runs from (10, 10): a pad 1.6 x 0.6
// reaching within 0.2 mm of the right edge and a track end past that edge.
json source_board() {
  // The pad is centred at x 59 and is 1.6 wide, so it ends at 59.8, 0.2 short of the edge at x 60.
  // The track starts inside at x 50 and ends at 65, 5 mm past that edge. The nearest copper and
  // the warning expected further down follow from these numbers, so they change together.
  return {{"ok", true},
          {"file", "Board.PcbDoc"},
          {"comps", json::array()},
          {"pads", {json::array({"U1", "3", U(59), U(25), U(1.6), U(0.6), 0, 1, 0, "GND", 2})}},
          {"tracks", {json::array({U(50), U(20), U(65), U(20), U(0.2), 1, "SIG"})}},
          {"arcs", json::array()},
          {"vias", json::array()},
          {"polys", json::array()},
          {"keepouts", json::array()},
          {"outline", {{U(10), U(10), 0}, {U(60), U(10), 0}, {U(60), U(40), 0}, {U(10), U(40), 0}}},
          {"unrouted", 0}};
}

// Holds one temporary directory, one scripted agent and the answers it gives. A test changes the
// members or replaces an entry in the agent's answers, then calls run and looks at what was sent.
// The lambdas keep a pointer to this object, so it must stay where it was constructed and not be
// copied or moved.
struct Panelize {
  TempDir dir;
  ScriptedAgent agent;
  json board = source_board();
  json save_reply = {{"success", true}};
  std::vector<json> saves;
  bool ready = true;

  Panelize() {
    // The board is read when the command arrives, not when the fixture is built, so a test may
    // edit it up to the call of run.
    agent.answers["routing_state"] = [this](const auto&) { return agent_ok(board); };
    // The 1600 um total is what the thickness rule later shows as 1.6 mm.
    agent.answers["layer_stack"] = [](const auto&) {
      return agent_ok({{"ok", true}, {"copperLayers", 2}, {"totalUm", 1600},
                       {"layers", {{{"layerId", 1}, {"name", "Top Layer"}}, {{"layerId", 32}, {"name", "Bottom Layer"}}}}});
    };
    // The panel's lower-left corner at (10, 20) mm in the agent's units.
    agent.answers["panelize"] = [](const auto&) { return agent_ok({{"ok", true}, {"originX", 3937010}, {"originY", 7874020}}); };
    agent.answers["outline_tracks"] = [](const auto&) { return agent_ok({{"ok", true}, {"drawn", 12}}); };
    // Answers as if each line of the payload had been applied, so the applied counts in the reply
    // follow from the script that was really sent.
    agent.answers["edit_board"] = [](const pcb::AgentCommand& c) {
      const std::string payload = c.payload.value_or("");
      // Lines are separated by a newline with none after the last, hence the one added: 148 lines
      // hold 147 newlines. A missing payload would count as one line.
      const auto lines = static_cast<std::size_t>(std::ranges::count(payload, '\n')) + 1;
      // The count and value constructor makes an array with one "ok:x" for each line.
      return agent_ok({{"ok", true}, {"applied", lines}, {"failed", 0}, {"results", json(lines, "ok:x")}});
    };
  }

  std::string path(const char* name) const { return (dir.path() / name).string(); }
  // Starts from a valid tabs request and lets the extra members replace or join it. Rows, cols,
  // gap and rail are left out, so a plain call also exercises their defaults.
  json args(json extra = json::object()) const {
    json a = {{"pcbPath", path("Board.PcbDoc")}, {"panelPath", path("Panel.PcbDoc")}, {"separation", "tabs"}};
    a.update(extra);
    return a;
  }
  // Sets the save and change answers anew at each call, then runs the verb. The save arguments
  // pile up in saves over several runs of one fixture.
  json run(const json& a) {
    agent.save_answer = [this](const json& save_args) {
      saves.push_back(save_args);
      return save_reply;
    };
    agent.changes = [](const std::string&) { return project::ChangeState{}; };
    // The second member is the readiness check: no value lets the verb go on, while a JSON value
    // becomes its reply.
    return panel::panelize(a, {agent, [this]() -> std::optional<json> {
                                 if (ready) return std::nullopt;
                                 return json{{"success", false}, {"errorCode", "zeziru_not_running"}};
                               }});
  }
  // The commands sent, board reads aside.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : agent.sent) {
      // Reads are dropped so that the expected lists hold just the commands that act on documents,
      // in the order sent.
      if (c.command != "routing_state" && c.command != "layer_stack") out.push_back(c.command);
    }
    return out;
  }
};

}  // namespace

// Several cases carry a second, later fault to fix the order of the checks: P.txt comes with rows
// 0, rows 0 with a bad separation, and diagonal with a negative gap. The first fault's text must
// win.
TEST(Panelize, ArgumentsAreCheckedInOrderWithTheirTexts) {
  Panelize p;
  const std::string board = p.path("Board.PcbDoc");
  // The large counts probe the 400 board limit. 2^62 rows times 4 cols is 2^64, which wraps to 0
  // in 64 bits, so a bare product would pass. 18446744073709551615 would be -1 if read as signed,
  // and 100000000000000000000 fits no 64-bit integer, so the parser holds it as a floating point
  // number.
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {{{"panelPath", "P.PcbDoc"}}, "pcbPath (the board) and panelPath (the new panel .PcbDoc) are required"},
      {{{"pcbPath", board}, {"panelPath", ""}}, "pcbPath (the board) and panelPath (the new panel .PcbDoc) are required"},
      {{{"pcbPath", board}, {"panelPath", "P.txt"}, {"rows", 0}}, "panelPath must end in .PcbDoc"},
      {p.args({{"rows", 0}, {"separation", "bad"}}), "rows and cols are 1 or more, at most 400 boards"},
      {p.args({{"cols", 401}, {"rows", 1}}), "rows and cols are 1 or more, at most 400 boards"},
      {p.args({{"rows", 21}, {"cols", 20}}), "rows and cols are 1 or more, at most 400 boards"},
      {p.args({{"rows", std::int64_t{1} << 62}, {"cols", 4}}), "rows and cols are 1 or more, at most 400 boards"},
      {p.args({{"rows", json::parse("18446744073709551615")}}), "rows and cols are 1 or more, at most 400 boards"},
      {p.args({{"cols", json::parse("100000000000000000000")}}), "rows and cols are 1 or more, at most 400 boards"},
      {p.args({{"separation", "diagonal"}, {"gapMm", -1}}),
       "separation is none, vscore (V-cut lines, boards edge to edge) or tabs (mouse bites)"},
      {p.args({{"separation", "vscore"}, {"gapMm", 0.5}}), "V-score boards sit edge to edge: leave gapMm out or pass 0"},
      {p.args({{"separation", "none"}, {"gapMm", -0.1}}), "gapMm and railMm are 0 or more"},
      {p.args({{"railMm", -1}}), "gapMm and railMm are 0 or more"},
      {p.args({{"gapMm", 1.19}}), "mouse bites need a gap of 1.2 mm or more (JLCPCB: 1.6 or 2.0 typical)"},
      // The source board itself, by its text or as one file on disk.
      {p.args({{"panelPath", p.path("BOARD.pcbdoc")}}), "panelPath must not be the board itself (pcbPath)"},
      {p.args({{"pcbPath", "C:/Boards/Main.PcbDoc"}, {"panelPath", "c:\\boards\\MAIN.PCBDOC"}}),
       "panelPath must not be the board itself (pcbPath)"},
      {p.args({{"panelPath", p.path("sub/../Board.PcbDoc")}}), "panelPath must not be the board itself (pcbPath)"},
      {p.args({{"panelPath", p.path("Panel") + std::string(1, '\0') + ".PcbDoc"}}),
       "the path must not contain a NUL character"},
      {p.args({{"projectPath", p.path("Board.PrjPcb") + std::string(1, '\0')}}), "the path must not contain a NUL character"},
  };
  // The directory and the board must exist for the path through sub/.. to lead to a real file, the
  // same one as pcbPath.
  std::filesystem::create_directories(p.dir.path() / "sub");
  p.dir.write("Board.PcbDoc", "board");
  for (const auto& c : cases) {
    const json reply = p.run(c.args);
    EXPECT_EQ(reply["success"], false) << c.args;
    EXPECT_EQ(reply["errorCode"], "bad_args") << c.args;
    EXPECT_EQ(reply["error"], c.error) << c.args;
  }
  // Checked once after the loop on the shared fixture, so a single bad case that reached the agent
  // would show here.
  EXPECT_TRUE(p.agent.sent.empty());
  EXPECT_TRUE(p.agent.opened.empty());
  EXPECT_EQ(p.dir.read(p.dir.path() / "Board.PcbDoc"), "board");

  p.ready = false;
  EXPECT_EQ(p.run(p.args())["errorCode"], "zeziru_not_running");
}

// A value of the wrong type counts as not given: rows "3" gives 1 and gapMm "7" gives 2.0. Cols
// 2.5 gives 2, which is also the default. Kinds match in any letter case, 20 x 20 is exactly the
// limit of 400, and the default gap is 0 for vscore but 2 for the others.
TEST(Panelize, CountsAndSeparationsThatAreAccepted) {
  const struct {
    json extra;
    std::string rows, cols, kind;
    double gap;
  } cases[] = {
      {json::object(), "1", "2", "tabs", 2.0},
      {{{"rows", 20}, {"cols", 20}, {"separation", "TABS"}, {"gapMm", 1.2}}, "20", "20", "tabs", 1.2},
      {{{"rows", "3"}, {"cols", 2.5}, {"separation", "VScore"}}, "1", "2", "vscore", 0.0},
      {{{"separation", "vscore"}, {"gapMm", 0}}, "1", "2", "vscore", 0.0},
      {{{"separation", "None"}, {"gapMm", "7"}}, "1", "2", "none", 2.0},
  };
  for (const auto& c : cases) {
    Panelize p;
    const json reply = p.run(p.args(c.extra));
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["separation"]["kind"], c.kind);
    EXPECT_EQ(reply["gapMm"], c.gap);
    const auto sent = p.agent.of("panelize");
    ASSERT_EQ(sent.size(), 1u);
    // Parameters are read by position: path, panel, rows, then cols.
    EXPECT_EQ(sent[0]->params[2].second, c.rows);
    EXPECT_EQ(sent[0]->params[3].second, c.cols);
  }
}

TEST(Panelize, TabsPanelSendsTheCommandsInOrderAndAnswersEveryMember) {
  Panelize p;
  const json reply = p.run(p.args());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(p.agent.opened, std::vector<std::string>{p.path("Board.PcbDoc")});
  EXPECT_EQ(p.commands(),
            (std::vector<std::string>{"panelize", "set_outline", "outline_tracks", "edit_board", "edit_board",
                                      "close_document"}));
  const auto made = p.agent.of("panelize");
  // The steps are board size plus gap, 50 + 2 and 30 + 2. The rail sent is 7, the 5 mm rail plus
  // the 2 mm tab margin, and bx0 and by0 are the lower-left corner of the source outline.
  const std::vector<std::pair<std::string, std::string>> params = {
      {"path", p.path("Board.PcbDoc")}, {"panel", p.path("Panel.PcbDoc")}, {"rows", "1"}, {"cols", "2"},
      {"colStep", u(52)}, {"rowStep", u(32)}, {"bx0", u(10)}, {"by0", u(10)}, {"rail", u(7)}};
  EXPECT_EQ(made[0]->params, params);
  EXPECT_EQ(made[0]->timeout, std::chrono::seconds(120));
  EXPECT_FALSE(made[0]->payload);
  // The origin comes back divided by 393701: (10, 20) mm.
  EXPECT_EQ(p.agent.of("set_outline")[0]->payload,
            "O|" + pcb::outline_vertex(10, 20) + ";" + pcb::outline_vertex(126, 20) + ";" +
                pcb::outline_vertex(126, 64) + ";" + pcb::outline_vertex(10, 64));
  EXPECT_EQ(p.agent.of("outline_tracks")[0]->params,
            (std::vector<std::pair<std::string, std::string>>{{"op", "draw"}, {"mech", "1"}}));
  // The first edit holds the separation marks and the second the tooling holes and fiducials; the
  // index picks between them.
  const auto marks = p.agent.payload_lines("edit_board", 0);
  // A 50 mm edge has two 5 mm tabs centred at 12.5 and 37.5, so the first free span runs from 0 to
  // 10 along it, which is 7 to 17 in the panel.
  EXPECT_EQ(marks.front(), "T|" + u(10 + 7) + "|" + u(20 + 7) + "|" + u(10 + 17) + "|" + u(20 + 7) + "|39370|57|");
  // The last bite is on the second board's right edge: 59 + 50 + 0.1 = 109.1. Its tab is centred
  // 22.5 mm up the 30 mm edge, at 29.5, and the fifth bite lies 2 mm further, at 31.5.
  EXPECT_EQ(marks.back(), "P|" + u(10 + 109.1) + "|" + u(20 + 31.5) + "|236220|236220|0|74||MB80|");
  const auto holes = p.agent.payload_lines("edit_board", 1);
  // The hole sits at the middle of the 5 mm rail, 2.5 mm from both panel edges, moved by the
  // origin (10, 20).
  EXPECT_EQ(holes[0], "P|" + u(12.5) + "|" + u(22.5) + "|" + u(2) + "|" + u(2) + "|0|74||MH1|");
  EXPECT_EQ(p.agent.of("close_document")[0]->params[0].second, p.path("Panel.PcbDoc"));
  EXPECT_EQ(p.saves, std::vector<json>{json::object()});

  EXPECT_EQ(reply["panelPath"], p.path("Panel.PcbDoc"));
  EXPECT_EQ(reply["source"], p.path("Board.PcbDoc"));
  EXPECT_EQ(reply["rows"], 1);
  EXPECT_EQ(reply["cols"], 2);
  EXPECT_EQ(reply["boardMm"], (json{50.0, 30.0}));
  // Two margins of 7, two boards of 50 and one gap of 2 make 116; 7 + 30 + 7 makes 44.
  EXPECT_EQ(reply["panelMm"], (json{116.0, 44.0}));
  EXPECT_EQ(reply["gapMm"], 2.0);
  EXPECT_EQ(reply["railMm"], 5.0);
  EXPECT_EQ(reply["boardsAt"], (json{{7.0, 7.0}, {59.0, 7.0}}));
  // Each board has two tabs on each of its four edges, so 16 tabs and 80 bites. The rout lines are
  // 24 spans along board edges, 28 closing segments for the 14 tabs left once the shared gap is
  // closed from one side, and 16 spans along the rails. 68 + 80 gives the 148 applied.
  EXPECT_EQ(reply["separation"], (json{{"kind", "tabs"}, {"tabs", 16}, {"holes", 80}, {"routLines", 68},
                                       {"applied", 148}, {"failed", 0}}));
  EXPECT_EQ(reply["jlcpcb"]["fits"], false);  // copper 0.2 mm from the bitten edge
  EXPECT_EQ(reply["jlcpcb"]["rules"].size(), 6u);
  EXPECT_EQ(reply["nearestCopperToEdge"], (json{{"pad", "U1.3"}, {"at", {59.0, 25.0}}, {"mm", 0.2}}));
  EXPECT_EQ(reply["warnings"],
            (json{{{"copperOutsideOutline", {{{"track", "SIG"}, {"layer", "F.Cu"}, {"at", {65.0, 20.0}}}}},
                   {"why", "every copy repeats it into the rails and the neighbouring boards: move it onto the board or "
                           "delete it"}}}));
  EXPECT_EQ(reply["outline"], (json{{"success", true}, {"drawnOnMech1", 12}}));
  // Three tooling holes and three fiducials.
  EXPECT_EQ(reply["toolingHoles"]["applied"], 6);
  EXPECT_EQ(reply["toolingHoles"]["planned"]["mountingHoles"].size(), 3u);
  EXPECT_EQ(reply["project"], nullptr);
  EXPECT_EQ(reply["saved"], true);
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("The panel holds Zeziru's embedded board array"));
}

// A reply member that does not apply is null rather than absent, and no marks edit is sent for
// separation none.
TEST(Panelize, NoSeparationNoRailsOrNoToolingHoles) {
  Panelize p;
  json reply = p.run(p.args({{"separation", "none"}, {"railMm", 0}}));
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["separation"], (json{{"kind", "none"}}));
  EXPECT_EQ(reply["jlcpcb"], nullptr);
  EXPECT_EQ(reply["toolingHoles"], nullptr);
  EXPECT_TRUE(p.agent.of("edit_board").empty());
  // Without rails the tab margin is 0 too.
  EXPECT_EQ(p.agent.of("panelize")[0]->params.back().second, "0");

  Panelize q;
  reply = q.run(q.args({{"toolingHoles", false}, {"separation", "vscore"}}));
  EXPECT_EQ(reply["toolingHoles"], nullptr);
  // With tooling holes off, the one edit left is the V-score marks.
  EXPECT_EQ(q.agent.of("edit_board").size(), 1u);
  EXPECT_EQ(reply["separation"]["cutsX"], (json{5.0, 55.0, 105.0}));
  // The board's outline arcs and thickness reach the rows.
  EXPECT_EQ(reply["jlcpcb"]["rules"][1]["detail"], "1.6 mm (V-cut is not offered on 0.4 mm boards)");
}

TEST(Panelize, AnExistingPanelIsRefusedOrClosedAndReplaced) {
  Panelize p;
  p.dir.write("Panel.PcbDoc", "old panel");
  // The text "true" is not the boolean, so the existing panel is refused.
  json reply = p.run(p.args({{"overwrite", "true"}}));
  EXPECT_EQ(reply, (json{{"success", false}, {"errorCode", "panel_exists"},
                         {"error", p.path("Panel.PcbDoc") + " already exists"},
                         {"_hint", "Pass overwrite:true to close it in Zeziru (unsaved) and replace it, or choose another "
                                   "panelPath."}}));
  EXPECT_TRUE(p.agent.sent.empty());

  // Closed while Zeziru says it closed one, at most three times; then deleted.
  for (const int closes : {1, 2, 3}) {
    // With closes 1 the first answer is already not ok; with 2 the answers are ok, then not ok.
    // With 3 the answer stays ok, so only the limit of three ends the loop.
    Panelize q;
    q.dir.write("Panel.PcbDoc", "old panel");
    int answered = 0;
    q.agent.answers["close_document"] = [&](const auto&) {
      ++answered;
      return agent_ok({{"ok", answered < closes || closes == 3}});
    };
    reply = q.run(q.args({{"overwrite", true}}));
    ASSERT_EQ(reply["success"], true) << reply;
    // The scripted agent writes no file, so an absent panel shows that the old one was deleted.
    EXPECT_FALSE(std::filesystem::exists(q.dir.path() / "Panel.PcbDoc"));
    // The closes before the panel is made, and the one after the save.
    EXPECT_EQ(q.agent.of("close_document").size(), static_cast<std::size_t>(closes) + 1) << closes;
    EXPECT_EQ(q.commands().front(), "close_document");
  }

  Panelize locked;
  // A non-empty directory under the panel's name makes the delete fail without needing a real file
  // lock.
  locked.dir.write("Panel.PcbDoc/held", "x");
  reply = locked.run(locked.args({{"overwrite", true}}));
  EXPECT_EQ(reply["errorCode"], "panel_locked");
  // Only the start is compared, because the rest of the message comes from the system.
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("could not replace " + locked.path("Panel.PcbDoc") + ": "));
  EXPECT_FALSE(reply.contains("_hint"));
  EXPECT_TRUE(locked.agent.of("panelize").empty());
}

TEST(Panelize, AFailedSaveLeavesThePanelOpenAndTheProjectAlone) {
  Panelize p;
  // The text uses CRLF line ends, and the entry looked for after joining must end the same way.
  const std::string project_text = "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Board.PcbDoc\r\n";
  p.dir.write("Board.PrjPcb", project_text);
  p.save_reply = {{"success", false}, {"error", "disk full"}};
  const json reply = p.run(p.args({{"projectPath", p.path("Board.PrjPcb")}}));
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["saved"], false);
  // Null even though a projectPath was passed: a panel that was not saved must not be listed in
  // the project.
  EXPECT_EQ(reply["project"], nullptr);
  EXPECT_TRUE(p.agent.of("close_document").empty());
  EXPECT_EQ(p.dir.read(p.dir.path() / "Board.PrjPcb"), project_text);

  // Saved, the panel is closed and joins the project.
  Panelize q;
  q.dir.write("Board.PrjPcb", project_text);
  const json joined = q.run(q.args({{"projectPath", q.path("Board.PrjPcb")}}));
  ASSERT_EQ(joined["success"], true) << joined;
  EXPECT_EQ(joined["project"], (json{{"path", q.path("Board.PrjPcb")}, {"added", true}}));
  // The panel lies beside the project file, so its entry is the bare file name.
  EXPECT_NE(q.dir.read(q.dir.path() / "Board.PrjPcb").find("DocumentPath=Panel.PcbDoc\r\n"), std::string::npos);
  // A project the editor cannot read answers its failure under `project`.
  Panelize r;
  const json missing = r.run(r.args({{"projectPath", r.path("None.PrjPcb")}}));
  // The panel is already made and saved by then, so a project failure does not turn the whole
  // reply into a failure.
  EXPECT_EQ(missing["success"], true);
  EXPECT_EQ(missing["project"]["errorCode"], "project_not_found");
}

// Only a boolean true under ok counts. A missing ok or the text "yes" becomes agent_command_failed
// even when the outer success is true, while a failure from the agent keeps its own code, or has
// none if the agent gave none.
TEST(Panelize, TheAgentsPanelizeAnswerMustSayOk) {
  const struct {
    json answer;
    json expected_code;
  } cases[] = {
      {{{"success", true}, {"data", {{"originX", 0}}}}, "agent_command_failed"},
      {{{"success", true}, {"data", {{"ok", "yes"}, {"error", "half made"}}}}, "agent_command_failed"},
      {{{"success", false}, {"data", {{"ok", false}, {"error", "no such board"}}}}, nullptr},
      {{{"success", false}, {"errorCode", "agent_timeout"}, {"error", "no answer"}}, "agent_timeout"},
  };
  for (const auto& c : cases) {
    Panelize p;
    p.agent.answers["panelize"] = [&](const auto&) { return c.answer; };
    const json reply = p.run(p.args());
    EXPECT_EQ(reply["success"], false) << c.answer;
    // A reply without a code is compared as null, which is how the third case states that no code
    // is expected.
    EXPECT_EQ(reply.contains("errorCode") ? reply["errorCode"] : json(), c.expected_code) << reply;
    // Nothing after the panelize command may run, as there may be no panel to outline or save.
    EXPECT_TRUE(p.agent.of("set_outline").empty());
    EXPECT_TRUE(p.saves.empty());
  }
}

TEST(Panelize, FailuresBeforeAndAfterThePanelIsMade) {
  // A board drawn with its outline on Mechanical 1 cannot hold tabs; V-score
  // does not look.
  Panelize p;
  // Two tracks on layer 57, the layer the marks are drawn on, cover the bottom and right sides of
  // the outline.
  p.board["tracks"] = {json::array({U(10), U(10), U(60), U(10), U(0.1), 57, ""}),
                       json::array({U(60), U(10), U(60), U(40), U(0.1), 57, ""})};
  json reply = p.run(p.args());
  EXPECT_EQ(reply["errorCode"], "outline_on_mechanical_layer");
  // Must be checked before the V-score run below, which uses the same agent and does send
  // panelize.
  EXPECT_TRUE(p.agent.of("panelize").empty());
  EXPECT_EQ(p.run(p.args({{"separation", "vscore"}}))["success"], true);

  Panelize bare;
  bare.board["outline"] = json::array();
  EXPECT_EQ(bare.run(bare.args()),
            (json{{"success", false}, {"errorCode", "no_outline"}, {"error", "the board has no outline to step and repeat"}}));

  Panelize unread;
  unread.agent.answers["routing_state"] = [](const auto&) {
    return json{{"success", false}, {"errorCode", "no_current_board"}, {"error", "no board"}};
  };
  // The failed read's own code reaches the caller unchanged.
  EXPECT_EQ(unread.run(unread.args())["errorCode"], "no_current_board");

  // After the panel is made a failing outline step does not stop the verb.
  Panelize outline;
  outline.agent.answers["set_outline"] = [](const auto&) {
    return json{{"success", false}, {"data", {{"ok", false}, {"error", "bad outline"}}}};
  };
  reply = outline.run(outline.args());
  // The overall result is false because of the outline alone; the marks, the save and the closing
  // of the panel still take place, and the reply shows each of them.
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["outline"]["success"], false);
  EXPECT_EQ(reply["saved"], true);
  EXPECT_EQ(reply["separation"]["applied"], 148);
  EXPECT_EQ(outline.agent.of("close_document").size(), 1u);
}
