// The board update from the sheets: the preview, the front's Yes/No answer and
// the change-order driver against a scripted desktop; every wait runs on the
// test clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "schematic/sch/update.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

// Rows are 20 high and start at y 100, so row 1 spans 120 to 140 and has its centre at 130. The
// tests that check click positions rely on these numbers.
json item(const std::string& value, int index) {
  const int y = 100 + index * 20;
  return {{"role", "ListItem"},
          {"value", value},
          {"rect", {{"x", 10}, {"y", y}, {"w", 900}, {"h", 20}, {"centerX", 460}, {"centerY", y + 10}}}};
}

// The rows sit two levels below the root, so the driver has to search the tree in depth to find
// them.
json page(const std::vector<std::string>& values) {
  json items = json::array();
  for (std::size_t i = 0; i < values.size(); ++i) items.push_back(item(values[i], static_cast<int>(i)));
  return {{"root", {{"role", "window"}, {"children", {{{"role", "List"}, {"children", items}}}}}}};
}

// A scripted Zeziru with its change order: pages of rows, PageDown moving to
// the next page (the last one repeats), clicks that succeed unless told not to.
struct Desktop {
  std::vector<std::vector<std::string>> pages;
  // The page now shown; PageDown moves it on and nothing moves it back.
  std::size_t at = 0;
  // Whether the change order window is open. A click whose reason starts with "close" clears it.
  bool eco = true;
  bool close_button = true;
  bool untick_fails = false;
  // What heartbeat_fresh answers; false makes the agent look stale.
  bool fresh = true;
  // When false, each read after the execution shows a new text, so the rows never look finished.
  bool settles = true;
  int after_reads = 0;
  std::vector<json> boxes;  // windows before the change order, shown one per round
  json asked = json::array();
  // Nets of each part's pins. A part with no entry answers with an empty pin list.
  std::map<std::string, std::vector<std::string>> pin_nets;
  std::vector<json> relay_calls, agent_calls, saves;
  std::vector<std::string> recovered;
  bool executed = false;

  // Arguments of the calls to one relay operation, oldest first.
  std::vector<json> calls(std::string_view op) const {
    std::vector<json> out;
    for (const json& c : relay_calls) {
      if (c["op"] == op) out.push_back(c["args"]);
    }
    return out;
  }

  // The callbacks point back to this object, so it must outlive the returned io. Tests may replace
  // single callbacks on the copy they get.
  sch::UpdateIo io() {
    sch::UpdateIo io;
    io.call_agent = [this](const agent::AgentRequest& r) {
      json params = json::object();
      for (const auto& [k, v] : r.params) params[k] = v;
      agent_calls.push_back({{"command", r.command}, {"params", params}});
      if (r.command == "component_pins") {
        json pins = json::array();
        for (const auto& net : pin_nets[params["designator"].get<std::string>()]) pins.push_back({{"net", net}});
        return json{{"success", true}, {"data", {{"ok", true}, {"pins", pins}}}};
      }
      // Other commands time out, run_process among them, and the driver is expected to go on all
      // the same: it finds the change order by its window, not by this reply.
      return json{{"success", false}, {"errorCode", "agent_timeout"}};
    };
    io.open_document = [](const std::string&, std::uint64_t) { return std::optional<json>(); };
    io.call_relay = [this](std::string_view op, const json& args, std::uint64_t) -> json {
      relay_calls.push_back({{"op", op}, {"args", args}});
      if (op == "desktop_ui_tree") {
        // One operation serves two questions: with a role filter it answers the buttons, without
        // one the rows.
        if (args.contains("roleFilter")) {
          json buttons = json::array();
          if (close_button) buttons.push_back({{"name", "Close"}, {"rect", {{"centerX", 900}, {"centerY", 780}}}});
          return {{"success", true}, {"root", {{"children", buttons}}}};
        }
        if (executed) {
          ++after_reads;
          // Before the execution the tree comes as an object, afterwards as json text under
          // output, so the driver has to read both forms.
          return {{"success", true}, {"output", page({settles ? "Done" : "Step " + std::to_string(after_reads)}).dump()}};
        }
        return pages.empty() ? json{{"success", true}, {"root", json::object()}} : json(page(pages[at]));
      }
      if (op == "desktop_press_key") {
        // Stays on the last page when there is no further one. The empty case is handled apart
        // because size() - 1 would wrap round to a huge index.
        at = std::min(at + 1, pages.empty() ? 0 : pages.size() - 1);
        return {{"success", true}};
      }
      if (op == "desktop_click") {
        const bool untick = args["reason"] == "leave a board-only item out of the change order";
        if (untick && untick_fails) return {{"success", false}};
        // The script tells a closing click by the wording of its reason, so a changed reason in
        // the driver would leave the window open here.
        if (args["reason"].get<std::string>().starts_with("close")) eco = false;
        return {{"success", true}};
      }
      if (op == "desktop_ui_click") {
        if (args["contains"] == "Execute Changes") executed = true;
        // OK dismisses the front box only, so the next look at the windows shows the following box
        // or the change order.
        if (args["contains"] == "OK" && !boxes.empty()) boxes.erase(boxes.begin());
        return {{"success", true}};
      }
      return {{"success", true}};
    };
    io.windows = [this] {
      // The main window has the change order's words in its title as well, so the driver must go
      // by the kind of window and not by the title alone.
      json list = json::array({{{"kind", "main"}, {"title", "Engineering Change Order - Zeziru"}, {"hwnd", 1}}});
      // While a box is up the change order is not listed, just as it would not be reachable behind
      // the box.
      if (!boxes.empty()) list.push_back(boxes.front());
      else if (eco) list.push_back({{"kind", "dialog"}, {"title", "Engineering Change Order For Project Demo"}, {"hwnd", 77}});
      return list;
    };
    io.dialogs = [] { return json::array({{{"title", "Information"}, {"text", "All documents are up to date"}}}); };
    io.heartbeat_fresh = [this] { return fresh; };
    io.recover = [this](std::string_view reason) { recovered.emplace_back(reason); };
    io.save = [this](const json& args) {
      saves.push_back(args);
      return json{{"success", true}};
    };
    io.asked = [this] { return asked; };
    return io;
  }
};

// A run with one part to add, so that sheets and board differ unless a test clears add_parts. The
// removed parts go both into the list and into the preview.
sch::ChangeOrderInput input(bool execute, std::vector<std::string> remove = {}) {
  sch::ChangeOrderInput in;
  in.execute = execute;
  in.remove_parts = remove;
  in.add_parts = {"U5"};
  in.preview = {{"addParts", {"U5"}}, {"removeParts", remove}};
  in.board_path = "C:\\p\\Demo.PcbDoc";
  in.project_path = "C:\\p\\Demo.PrjPcb";
  in.args = json::object();
  return in;
}

// Both ends are included, so 1 to 9 gives nine rows.
std::vector<std::string> rows_numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(ChangeOrderDriver, PagesAreReadPastTheirOverlapAndTwoRepeatsEndTheReading) {
  clocks::TestClock clock;
  Desktop d;
  // The first page holds the group and U1 to U9. The second repeats its last five rows, U5 to U9,
  // and adds U10 to U12. Without dropping the overlap the group would have 17 rows instead of 12.
  std::vector<std::string> first = {"Add Components(12)"};
  for (auto& r : rows_numbered("True Add U", 1, 9)) first.push_back(r);
  std::vector<std::string> second(first.end() - 5, first.end());
  for (auto& r : rows_numbered("True Add U", 10, 12)) second.push_back(r);
  d.pages = {first, second};
  const json reply = sch::run_change_order(input(false), d.io());
  ASSERT_EQ(reply["success"], true);
  ASSERT_EQ(reply["changeOrder"].size(), 1u);
  const json& rows = reply["changeOrder"][0]["rows"];
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[9], (json{{"change", "Add U10"}, {"enabled", true}}));
  // The second page is read three times: new rows once, then two repeats.
  EXPECT_EQ(d.calls("desktop_press_key").size(), 3u);
  EXPECT_EQ(reply["closed"], true);
  EXPECT_LT(clock.elapsed(), std::chrono::seconds(5));
}

TEST(ChangeOrderDriver, ADialogWithoutRowsIsReadAtOnce) {
  clocks::TestClock clock;
  Desktop d;
  // No pages are scripted, so the tree has no rows; the driver must take that as nothing to walk
  // and not page on in search of some.
  json reply = sch::run_change_order(input(true), d.io());
  EXPECT_EQ(reply["steps"][0], (json{{"unticked", 0}, {"walked", 0}}));
  EXPECT_TRUE(d.calls("desktop_press_key").empty());
}

TEST(ChangeOrderDriver, AGroupRecordsItsFirst300RowsAndAllCountForUnticking) {
  clocks::TestClock clock;
  Desktop d;
  // One page with 350 rows below its group: the record stops at 300, yet wouldLeaveOut has all
  // 350, so the cap must not end the untick walk.
  std::vector<std::string> rows = {"Remove Rules(350)"};
  for (auto& r : rows_numbered("True Remove Rule", 1, 350)) rows.push_back(r);
  d.pages = {rows};
  const json reply = sch::run_change_order(input(false), d.io());
  EXPECT_EQ(reply["changeOrder"][0]["rows"].size(), 300u);
  EXPECT_EQ(reply["wouldLeaveOut"].size(), 350u);
}

TEST(ChangeOrderDriver, UntickRules) {
  struct Case {
    std::string group, row;
    bool keep_board_only, remove_classes, unticked;
  };
  // Removed rules and net classes are left out unless remove_board_only_classes is set. Removed
  // components, pins and nets are left out only with keep_board_only, and only if they belong to a
  // part in remove_parts. TP10 must not match TP1, tp1-2 must match it in lower case, and an added
  // component is not touched.
  const std::vector<Case> cases = {
      {"Remove Rules(1)", "True Remove Width_Power", false, false, true},
      {"Remove Rules(1)", "True Remove Width_Power", false, true, false},
      {"Remove Net Classes(1)", "True Remove Power", false, false, true},
      {"Remove Components(1)", "True Remove TP1", true, false, true},
      {"Remove Components(1)", "True Remove TP1", false, false, false},
      {"Remove Components(1)", "True Remove TP10", true, false, false},
      {"Remove Pins From Nets(1)", "True Remove tp1-2 From TPNET", true, false, true},
      {"Remove Nets(1)", "True Remove TPNET From Demo.PcbDoc", true, false, true},
      {"Remove Nets(1)", "True Remove GND From Demo.PcbDoc", true, false, false},
      {"Add Components(1)", "True Add TP1", true, false, false},
  };
  for (const Case& c : cases) {
    clocks::TestClock clock;
    Desktop d;
    // TPNET is left out because TP1 has pins on it, which the driver learns from component_pins.
    // The blank and the repeated net show that neither disturbs the match; GND is on no such pin
    // and stays ticked.
    d.pin_nets["TP1"] = {"TPNET", "", "TPNET"};
    d.pages = {{c.group, c.row}};
    auto in = input(false, {"TP1"});
    in.keep_board_only = c.keep_board_only;
    in.remove_board_only_classes = c.remove_classes;
    const json reply = sch::run_change_order(in, d.io());
    const json& row = reply["changeOrder"][0]["rows"][0];
    // The reply gives the state after the unticking, not the one first read.
    EXPECT_EQ(row["enabled"], !c.unticked) << c.group << " / " << c.row;
    const auto clicks = d.calls("desktop_click");
    // Closing the window also goes through desktop_click, so the reason has to tell the clicks
    // apart.
    const bool clicked = std::ranges::any_of(clicks, [](const json& a) {
      return a["reason"] == "leave a board-only item out of the change order";
    });
    EXPECT_EQ(clicked, c.unticked) << c.row;
    // The row is second after its group, so x is 10 + 3.5 * 20 = 80 and y is 100 + 20 + 10 = 130.
    // It is the first click because the closing comes later.
    if (c.unticked) {
      // The tick box: 3.5 row heights in from the row's left edge.
      EXPECT_EQ(clicks.front(), (json{{"hwnd", 77}, {"x", 80}, {"y", 130}, {"reason", "leave a board-only item out of the change order"}}));
    }
  }
}

TEST(ChangeOrderDriver, AnUntickedRowIsNeverClickedAndARowBeforeAnyGroupIsNotRecorded) {
  clocks::TestClock clock;
  Desktop d;
  // The first row stands before any group and has nowhere to be recorded. The last is a rule the
  // driver would leave out, but it is unticked already, and a click would tick it again.
  d.pages = {{"True Stray", "Remove Rules(1)", "False Remove Width_Power"}};
  const json reply = sch::run_change_order(input(false), d.io());
  ASSERT_EQ(reply["changeOrder"].size(), 1u);
  EXPECT_EQ(reply["changeOrder"][0]["rows"], (json::array({{{"change", "Remove Width_Power"}, {"enabled", false}}})));
  for (const json& a : d.calls("desktop_click")) EXPECT_NE(a["reason"], "leave a board-only item out of the change order");
}

TEST(ChangeOrderDriver, DetailWithoutACloseButtonAnswersClosedNull) {
  clocks::TestClock clock;
  Desktop d;
  // Without the button the driver cannot close the window, so closed is null, neither true nor
  // false, and the reading itself still succeeds.
  d.close_button = false;
  d.pages = {{"Add Components(1)", "True Add U5"}};
  const json reply = sch::run_change_order(input(false), d.io());
  EXPECT_EQ(reply["success"], true);
  EXPECT_TRUE(reply["closed"].is_null());
  EXPECT_EQ(reply["executed"], false);
}

TEST(ChangeOrderDriver, NoChangeOrderWindow) {
  {
    clocks::TestClock clock;
    Desktop d;
    d.eco = false;
    // The input still has U5 to add, so a missing window is an error and not a sign that all is up
    // to date.
    const json reply = sch::run_change_order(input(true), d.io());
    EXPECT_EQ(reply["errorCode"], "eco_dialog_not_found");
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], "the sheets and the board differ, but Zeziru opened no change order");
    EXPECT_GE(clock.elapsed(), std::chrono::seconds(35));
  }
  {
    // Nothing differs and Zeziru said so in an information box.
    clocks::TestClock clock;
    Desktop d;
    d.eco = false;
    // The box goes away on OK, and its text reaches the reply through the dialogs callback.
    d.boxes = {{{"kind", "dialog"}, {"title", "Information"}, {"hwnd", 90}}};
    auto in = input(true);
    in.add_parts.clear();
    const json reply = sch::run_change_order(in, d.io());
    EXPECT_EQ(reply["success"], true);
    EXPECT_TRUE(reply["errorCode"].is_null());
    EXPECT_FALSE(reply.contains("error"));
    EXPECT_EQ(reply["steps"][0], (json{{"dialog", "Information"}, {"text", {"All documents are up to date"}}}));
  }
  {
    clocks::TestClock clock;
    Desktop d;
    d.eco = false;
    // Nothing differs here either, but no box said so. An empty preview alone does not make a
    // success.
    auto in = input(true);
    in.add_parts.clear();
    const json reply = sch::run_change_order(in, d.io());
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errorCode"], "eco_dialog_not_found");
  }
}

TEST(ChangeOrderDriver, TheComponentLinksQuestionIsAnsweredByDesignator) {
  clocks::TestClock clock;
  Desktop d;
  d.boxes = {{{"kind", "dialog"}, {"title", "Component Links"}, {"hwnd", 91}}};
  // The links press closes the box in this script.
  auto io = d.io();
  // Taken before the callback is replaced, so the wrapper can pass each call on to the script and
  // not to itself.
  auto relay = io.call_relay;
  io.call_relay = [&d, relay](std::string_view op, const json& args, std::uint64_t t) {
    // The script itself drops boxes only on OK, so without this the question would stay up and
    // hide the change order.
    if (op == "desktop_ui_click" && args["contains"] == "Automatically Create Component Links") d.boxes.clear();
    return relay(op, args, t);
  };
  d.pages = {{"Add Components(1)", "True Add U5"}};
  const json reply = sch::run_change_order(input(true), io);
  EXPECT_EQ(reply["steps"][0], (json{{"componentLinks", "matched by designator"}}));
  EXPECT_EQ(reply["success"], true);
}

TEST(ChangeOrderDriver, ExecuteRunsClosesSavesAndRecoversAStaleAgent) {
  clocks::TestClock clock;
  Desktop d;
  // A stale agent after the execution must lead to exactly one recovery.
  d.fresh = false;
  // U5 is carried out, while the removed rule is unticked first and shows up in leftOut.
  d.pages = {{"Add Components(1)", "True Add U5", "Remove Rules(1)", "True Remove Width_Power"}};
  const json reply = sch::run_change_order(input(true), d.io());
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["executed"], true);
  EXPECT_EQ(reply["leftOut"], json::array({"Remove Width_Power"}));
  EXPECT_EQ(reply["afterExecute"], json::array({"Done"}));
  EXPECT_EQ(reply["windowEtiquette"], "background");
  EXPECT_EQ(d.recovered, std::vector<std::string>{"after the change order"});
  ASSERT_EQ(d.saves.size(), 1u);
  EXPECT_EQ(d.saves[0]["filePath"], "C:\\p\\Demo.PcbDoc");
  // Step 0 is the count of unticked rows. The rest shows the order the run must keep: execute,
  // close the window, then save the board.
  const json& steps = reply["steps"];
  EXPECT_EQ(steps[1], (json{{"success", true}, {"uiClick", "Execute Changes"}}));
  EXPECT_EQ(steps[2], (json{{"close", {{"realClick", true}}}, {"stillOpen", false}}));
  EXPECT_EQ(steps[3], (json{{"saveBoard", true}}));
  // The comparison is the first thing asked of the agent, since it is what brings up the change
  // order.
  EXPECT_EQ(d.agent_calls[0]["command"], "run_process");
  EXPECT_EQ(d.agent_calls[0]["params"],
            (json{{"process", "WorkspaceManager:Compare"}, {"params", "ObjectKind=Project|Action=UpdateMe"}}));
}

TEST(ChangeOrderDriver, RowsThatNeverSettleEndAtTheTimeoutDeadline) {
  clocks::TestClock clock;
  Desktop d;
  // Each read now shows another step number, so only the deadline can end the wait.
  d.settles = false;
  d.pages = {{"Add Components(1)", "True Add U5"}};
  auto in = input(true);
  in.args = {{"timeout", 20}};
  const auto before = clock.elapsed();
  const json reply = sch::run_change_order(in, d.io());
  // Running into the deadline is not a failure: the changes were started, and the run still closes
  // and reports.
  EXPECT_EQ(reply["success"], true);
  EXPECT_GE(clock.elapsed() - before, std::chrono::seconds(20));
  EXPECT_LT(clock.elapsed() - before, std::chrono::seconds(40));
  // The rows are polled throughout the 20 seconds, not read once at the end.
  EXPECT_GE(d.after_reads, 8);
}

TEST(ChangeOrderDriver, AFailedUntickClosesTheOrderWithoutRunningIt) {
  clocks::TestClock clock;
  Desktop d;
  // With TP1 still ticked, executing would remove a part the caller asked to keep, so the driver
  // has to give up the whole order, the addition of U5 included.
  d.untick_fails = true;
  d.pages = {{"Remove Components(1)", "True Remove TP1", "Add Components(1)", "True Add U5"}};
  auto in = input(true, {"TP1"});
  in.keep_board_only = true;
  const json reply = sch::run_change_order(in, d.io());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "untick_failed");
  EXPECT_EQ(reply["executed"], false);
  EXPECT_EQ(reply["stillTicked"], json::array({"Remove TP1"}));
  // The row still counts as enabled, because the click on it did not succeed.
  EXPECT_EQ(reply["changeOrder"][0]["rows"][0], (json{{"change", "Remove TP1"}, {"enabled", true}}));
  for (const json& a : d.calls("desktop_ui_click")) EXPECT_NE(a["contains"], "Execute Changes");
  EXPECT_TRUE(d.saves.empty());
  EXPECT_FALSE(d.eco);  // closed through its Close button
}

TEST(ChangeOrderTrees, ListItemsAndNamedCentres) {
  // Four leaves: a row with uneven spaces, a blank row, a row without a rect and a button. Each
  // search must take its own and pass over the others.
  const json tree = {{"role", "window"},
                     {"children",
                      {{{"role", "ListItem"}, {"value", "  True   Add\tU5 "}, {"rect", {{"x", 1}}}},
                       {{"role", "ListItem"}, {"value", "   "}, {"rect", json::object()}},
                       {{"role", "ListItem"}, {"value", "No rect"}},
                       {{"role", "button"}, {"name", "Close"}, {"rect", {{"centerX", 5}, {"centerY", 6}}}}}}};
  // The rows to click need a rect and a text, so one is left. The plain texts below do without the
  // rect and therefore also give "No rect"; the blank row is in neither.
  std::vector<sch::ListRow> rows;
  sch::find_list_item_rect(tree, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "True Add U5");
  std::vector<std::string> texts;
  sch::find_list_item(tree, texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"True Add U5", "No rect"}));
  EXPECT_EQ(sch::find_named_center(tree, "Close"), std::make_optional(std::pair<json, json>(5, 6)));
  // Names are matched with their case, unlike designators.
  EXPECT_FALSE(sch::find_named_center(tree, "close"));
  // All leading check words are dropped, not just the first.
  EXPECT_EQ(sch::strip_check_state("True True False Remove X"), "Remove X");
}

TEST(UpdatePreview, SortsByBytesAndCountsRepeats) {
  // Byte order puts R10 before R2. TP1 is on the board twice: it counts twice in boardParts, which
  // gives 4, but is named once in removeParts.
  const json p = sch::update_preview({"R2", "R10", "U1"}, {"U1", "TP1", "TP1", "C3"});
  EXPECT_EQ(p["addParts"], json::array({"R10", "R2"}));
  EXPECT_EQ(p["removeParts"], json::array({"C3", "TP1"}));
  EXPECT_EQ(p["boardParts"], 4);
  EXPECT_EQ(p["sheetParts"], 3);
}

// A project of one sheet and one board, the sheet's parts and the board's as
// the agent answers them.
struct Project {
  // Holds the project file, so the path is good only as long as this object lives.
  TempDir dir;
  std::string path;
  json sheet_components = json::array();
  json board_comps = json::array();
  std::vector<std::string> commands;
  std::vector<std::string> opened;
  // The confirm answer in force at the latest agent call. It has to be caught there, because it is
  // gone once the run ends.
  std::optional<std::string> answer_during;

  // Only the project file is written; the two sheets and the board exist just as names in it.
  Project() {
    path = dir.write("Demo.PrjPcb", "[Document1]\nDocumentPath=A.SchDoc\n[Document2]\nDocumentPath=B.SchDoc\n"
                                    "[Document3]\nDocumentPath=Demo.PcbDoc\n")
               .string();
  }

  // Puts the project's answers in front of the desktop's: the two part reads are answered here,
  // and other commands go on to the script. Both this object and the desktop must outlive the
  // result.
  sch::UpdateIo io(Desktop& d) {
    sch::UpdateIo io = d.io();
    io.open_document = [this](const std::string& p, std::uint64_t) {
      opened.push_back(p);
      return std::optional<json>();
    };
    auto agent = io.call_agent;
    io.call_agent = [this, agent](const agent::AgentRequest& r) -> json {
      commands.push_back(r.command);
      answer_during = dialogs::confirm_answer_override();
      if (r.command == "schematic_data") return {{"success", true}, {"data", {{"ok", true}, {"components", sheet_components}}}};
      if (r.command == "bom_placement") return {{"success", true}, {"data", {{"ok", true}, {"comps", board_comps}}}};
      return agent(r);
    };
    return io;
  }
};

TEST(UpdatePcb, QuickPreviewSkipsGraphicalAndUnnamedPartsAndCountsASharedDesignatorOnce) {
  clocks::TestClock clock;
  Desktop d;
  Project p;
  // A kind of 2 is skipped as a number and as text, and so is an empty designator, which leaves R1
  // and U1.
  p.sheet_components = {{{"designator", "R1"}}, {{"designator", "LOGO"}, {"kind", 2}}, {{"designator", "ART"}, {"kind", "2"}},
                        {{"designator", ""}}, {{"designator", "U1"}}};
  p.board_comps = {{"R1", 0, 0}, {"TP1", 0, 0}};
  // The text "true" does not count as execute, so this stays a preview and no comparison is
  // started.
  const json reply = sch::update_pcb_front({{"projectPath", p.path}, {"execute", "true"}}, p.io(d));
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["executed"], false);
  // Both sheets answer the same parts: each designator counts once.
  EXPECT_EQ(reply["preview"], (json{{"addParts", {"U1"}}, {"boardParts", 2}, {"removeParts", {"TP1"}}, {"sheetParts", 2}}));
  EXPECT_NE(reply["_hint"].get<std::string>().find("REMOVE 1 part(s) from the board that are on no sheet (TP1)"), std::string::npos);
  EXPECT_EQ(std::ranges::count(p.commands, "run_process"), 0);
}

TEST(UpdatePcb, TheHintNamesEveryBoardOnlyPartAndListsTen) {
  clocks::TestClock clock;
  Desktop d;
  Project p;
  // The sheets are empty, so all twelve parts are on the board only. Byte order puts TP10 to TP12
  // before TP2; the count stays 12 while the names stop after ten, at TP7.
  for (int i = 1; i <= 12; ++i) p.board_comps.push_back({"TP" + std::to_string(i)});
  const json reply = sch::update_pcb_front({{"projectPath", p.path}}, p.io(d));
  EXPECT_NE(reply["_hint"].get<std::string>().find(
                "REMOVE 12 part(s) from the board that are on no sheet (TP1, TP10, TP11, TP12, TP2, TP3, TP4, TP5, TP6, TP7):"),
            std::string::npos);
}

TEST(UpdatePcb, ExecuteWithBoardOnlyPartsIsRefusedBeforeTheChangeOrderOpens) {
  clocks::TestClock clock;
  Desktop d;
  Project p;
  p.board_comps = {{"TP1"}};
  const json reply = sch::update_pcb_front({{"projectPath", p.path}, {"execute", true}}, p.io(d));
  EXPECT_EQ(reply["errorCode"], "would_remove_parts");
  EXPECT_EQ(reply["executed"], false);
  EXPECT_FALSE(reply.contains("error"));
  // Neither the comparison nor the opening of the project may have happened: the refusal rests on
  // the quick part lists alone.
  EXPECT_EQ(std::ranges::count(p.commands, "run_process"), 0);
  EXPECT_EQ(std::ranges::count(p.opened, p.path), 0);  // the project itself is not opened
  // keepBoardOnly goes on to the change order.
  const json kept = sch::update_pcb_front({{"projectPath", p.path}, {"execute", true}, {"keepBoardOnly", true}}, p.io(d));
  // The counts carry over from the refused run, which added none, so this one belongs to the
  // second run.
  EXPECT_EQ(std::ranges::count(p.commands, "run_process"), 1);
  EXPECT_EQ(kept["executed"], true);
}

TEST(UpdatePcb, TheConfirmAnswerHoldsForTheRunOnly) {
  // Only the text yes, in any case, stores Yes. The boolean true does not, and a missing argument
  // is a No.
  const std::vector<std::pair<json, std::string>> cases = {{"YES", "Yes"}, {true, "No"}, {"no", "No"}, {nullptr, "No"}};
  for (const auto& [confirm, stored] : cases) {
    clocks::TestClock clock;
    Desktop d;
    Project p;
    json args = {{"projectPath", p.path}};
    // The null case stands for leaving the argument out, not for passing a null.
    if (!confirm.is_null()) args["confirm"] = confirm;
    sch::update_pcb_front(args, p.io(d));
    EXPECT_EQ(p.answer_during, stored) << confirm.dump();
    // The override must be gone after the run, or a later one would inherit the answer.
    EXPECT_FALSE(dialogs::confirm_answer_override());
  }
}

TEST(UpdatePcb, AnAnsweredNoNamesTheQuestion) {
  clocks::TestClock clock;
  Desktop d;
  // No window appears because a question was answered with No. That becomes the error, and the
  // code the driver gave moves to readError.
  d.eco = false;
  d.asked = {{{"title", "Confirm"}, {"pressed", "No"}, {"shot", "iVBOR"}}};
  Project p;
  p.sheet_components = {{{"designator", "U5"}}};
  const json reply = sch::update_pcb_front({{"projectPath", p.path}, {"detail", true}}, p.io(d));
  EXPECT_EQ(reply["errorCode"], "zeziru_asked");
  EXPECT_EQ(reply["readError"], "eco_dialog_not_found");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["zeziruAsked"], d.asked);
  // A "No" on a run that succeeded leaves it as it was, but for the questions.
  Desktop ok;
  ok.asked = d.asked;
  ok.pages = {{"Add Components(1)", "True Add U5"}};
  // The same project with a desktop that does show the change order: the question is reported, but
  // no error code is set.
  const json detail = sch::update_pcb_front({{"projectPath", p.path}, {"detail", true}}, p.io(ok));
  EXPECT_EQ(detail["success"], true);
  EXPECT_FALSE(detail.contains("errorCode"));
  EXPECT_EQ(detail["zeziruAsked"], d.asked);
}

TEST(UpdatePcb, Refusals) {
  Desktop d;
  EXPECT_EQ(sch::update_pcb_front(json::object(), d.io()),
            (json{{"success", false}, {"errorCode", "bad_args"}, {"error", "projectPath (.PrjPcb) is required"}}));
  TempDir dir;
  // This project has neither sheets nor a board, and the answer shows that the sheets are checked
  // first.
  const std::string none = dir.write("None.PrjPcb", "[Design]\n").string();
  EXPECT_EQ(sch::update_pcb_front({{"projectPath", none}}, d.io())["errorCode"], "no_sheets");
  const std::string sheets = dir.write("Sheets.PrjPcb", "[Document1]\nDocumentPath=A.SchDoc\n").string();
  const json no_board = sch::update_pcb_front({{"projectPath", sheets}}, d.io());
  EXPECT_EQ(no_board["errorCode"], "no_board");
  EXPECT_EQ(no_board["_hint"], "Add a board to the project first (zeziru_build_board makes one).");
  Project p;
  auto io = p.io(d);
  // Replaces the project's answers, so the very first part read fails. The agent's reply is handed
  // on whole under reply instead of being copied into error.
  io.call_agent = [](const agent::AgentRequest&) { return json{{"success", false}, {"errorCode", "agent_timeout"}}; };
  const json failed = sch::update_pcb_front({{"projectPath", p.path}}, io);
  EXPECT_EQ(failed["errorCode"], "read_failed");
  EXPECT_FALSE(failed.contains("error"));
  EXPECT_EQ(failed["reply"]["errorCode"], "agent_timeout");
}

}  // namespace
