// The Components panel driver and its two verbs with Zeziru played through
// the seams: host discovery, row parsing, the waits on the test clock, the
// pick, the placement attempts and what the agent is asked.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "zeziru/workspace/workspace.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// One grid row as the UI tree reports it. The name packs "name; description; footprint", and since
// x is the same for each row, y is what tells the tests which row was clicked.
json row(const std::string& name, int y) {
  return {{"role", "DataItem"}, {"name", name}, {"rect", {{"centerX", 1500}, {"centerY", y}}}};
}

// Builds a panel with the search box, an optional "Results: n" text and the grid. Passing nullopt
// leaves the text out, which plays a panel that has not said how many parts it found.
json panel_tree(json rows, std::optional<int> count) {
  json children = json::array({{{"automationId", "TextBoxSearchAdv"}, {"rect", {{"centerX", 1400}, {"centerY", 170}}}}});
  if (count) children.push_back({{"role", "Text"}, {"name", "Results: " + std::to_string(*count)}});
  children.push_back({{"automationId", "ComponentsGrid"}, {"children", std::move(rows)}});
  return {{"root", {{"role", "Pane"}, {"children", std::move(children)}}}};
}

// A played Zeziru with its Components panel.
struct Played {
  bool panel_open = true;
  bool sheet_view = true;
  std::vector<json> trees;  // answered in turn, the last one again
  std::size_t tree_reads = 0;
  std::vector<json> relay;  // {op, args}
  std::vector<std::string> helpers;
  std::vector<json> agent;  // {command, payload}
  // schematic_data answers in turn (the last again); a string is a failure.
  std::vector<json> sheets = {json::array()};
  std::size_t sheet_reads = 0;
  bool open_fails = false;
  int hwnd_looks = -1;  // answers no main window after this many looks (-1: always one)
  // The helper sets panel_open to this value, so false leaves a closed panel closed.
  bool helper_opens = true;
  std::vector<json> saves;
  int stops = 0;

  // The first number is the window handle, the second its parent, then left, top, right and
  // bottom. The panel chain runs 20, 21, 22, so 22 is the host the tests expect. The status bar is
  // present in any state, so with the panel closed and the sheet open there are two windows.
  std::vector<win32::ChildWindow> windows() const {
    std::vector<win32::ChildWindow> w = {{"TStatusBar", "Ready", 10, 1, 0, 0, 0, 0, true}};
    if (sheet_view) w.push_back({"TSCHView_GraphicalForm", "Demo.SchDoc", 11, 1, 100, 150, 1290, 900, true});
    if (panel_open) {
      w.push_back({"TXPPanel", "Components", 20, 1, 1300, 150, 1692, 900, true});
      w.push_back({"TXPPanelInner", "", 21, 20, 1300, 150, 1692, 900, true});
      w.push_back({"HwndWrapper[X2.exe;;1]", "", 22, 21, 1300, 150, 1692, 900, true});
    }
    return w;
  }

  // The callables capture this, so the Played object must outlive the returned PanelIo and stay
  // where it is. Tests copy the result and replace single members to change one behaviour.
  workspace::PanelIo io() {
    workspace::PanelIo io;
    io.ready = [] { return std::nullopt; };
    io.call_relay = [this](std::string_view op, const json& args, std::uint64_t) -> json {
      relay.push_back({{"op", op}, {"args", args}});
      if (op == "desktop_ui_tree") {
        // The index is clamped to the last entry, so a short list can serve any number of polls.
        // With no trees at all the answer is a null json.
        const json& t = trees.empty() ? json() : trees[std::min(tree_reads, trees.size() - 1)];
        ++tree_reads;
        return t;
      }
      return {{"success", true}};
    };
    io.zeziru_hwnd = [this]() -> std::optional<win32::Hwnd> {
      // Counts down to zero and then reports no window: 3 gives three good looks and fails from
      // the fourth on.
      if (hwnd_looks == 0) return std::nullopt;
      if (hwnd_looks > 0) --hwnd_looks;
      return 1;
    };
    io.child_windows = [this](win32::Hwnd) { return windows(); };
    io.stop_all_agent_loops = [this] {
      ++stops;
      return json{{"success", true}};
    };
    io.run_helper = [this](std::string_view argument, std::chrono::milliseconds) {
      helpers.emplace_back(argument);
      panel_open = helper_opens;
    };
    io.call_agent = [this](const agent::AgentRequest& r) -> json {
      agent.push_back({{"command", r.command}, {"payload", r.payload.value_or("")}});
      // Edits are recorded and acknowledged but do not alter the sheets. A test that expects a
      // moved or renamed part has to supply that later sheet itself.
      if (r.command != "schematic_data") return {{"success", true}, {"data", {{"ok", true}}}};
      const json& s = sheets[std::min(sheet_reads, sheets.size() - 1)];
      ++sheet_reads;
      // A string entry is turned into an agent failure with that string as the error text.
      if (s.is_string()) return {{"success", false}, {"errorCode", "agent_failed"}, {"error", s}};
      return {{"success", true}, {"data", {{"ok", true}, {"components", s}}}};
    };
    // nullopt means the document opened; a value is the failure reply.
    io.open_document = [this](const std::string&, std::uint64_t) -> std::optional<json> {
      if (open_fails) return json{{"success", false}, {"errorCode", "file_not_found"}};
      return std::nullopt;
    };
    io.save = [this](const json& args) {
      saves.push_back(args);
      return json{{"success", true}};
    };
    return io;
  }

  // Keeps the order of the calls, so [0] is the first call of that kind and back() the latest.
  std::vector<json> sent(std::string_view op) const {
    std::vector<json> out;
    for (const json& r : relay) {
      if (r["op"] == op) out.push_back(r["args"]);
    }
    return out;
  }
};

const json kThreeRows = json::array({row("GRM155; Cap 100nF; 0402", 230), row("CL05B0402; Cap 100nF; 0402", 260),
                                     row("RC0402; Res 10k; 0402", 290)});

// The uniqueId is what tells a newly placed part from those already on the sheet, so parts meant
// to be distinct need different ones.
json component(const std::string& uid, const std::string& designator, int x, int y) {
  return {{"uniqueId", uid}, {"designator", designator}, {"libReference", "CMP-1"}, {"comment", "100nF"},
          {"itemGuid", "G-" + uid}, {"sourceLibrary", "WS"}, {"xMil", x}, {"yMil", y}};
}

}  // namespace

TEST(WorkspacePanel, HostIsFoundByTheParentWalkOfAtMostEightAncestors) {
  // A chain of panes below the panel; the host's eighth ancestor is the panel.
  const auto chain = [](win32::Hwnd last_pane) {
    std::vector<win32::ChildWindow> w = {{"TXPPanel", "Components", 100, 1, 0, 0, 0, 0, true}};
    for (win32::Hwnd h = 101; h <= last_pane; ++h) w.push_back({"Pane", "", h, h - 1, 0, 0, 0, 0, true});
    w.push_back({"HwndWrapper[x]", "", 200, last_pane, 0, 0, 0, 0, true});
    return w;
  };
  // With last_pane 107 the host's ancestors are 107 down to 100, eight in all, and the panel is
  // just reached. With 108 it is the ninth and must not be found.
  EXPECT_EQ(workspace::find_panel_host(chain(107)), 200);
  EXPECT_EQ(workspace::find_panel_host(chain(108)), std::nullopt);
  // An invisible "Components" window is no panel.
  std::vector<win32::ChildWindow> hidden = {{"TXPPanel", "Components", 100, 1, 0, 0, 0, 0, false},
                                            {"HwndWrapper[x]", "", 200, 100, 0, 0, 0, 0, true}};
  EXPECT_EQ(workspace::find_panel_host(hidden), std::nullopt);
}

TEST(WorkspacePanel, OpeningCommandIsSentOnceBeforeTheSecondLook) {
  clocks::TestClock clock;
  Played z;
  z.panel_open = false;
  // 22 is the innermost window of the played chain, not the panel's own handle 20.
  EXPECT_EQ(workspace::open_components_panel(z.io()), 22);
  ASSERT_EQ(z.helpers.size(), 1u);
  EXPECT_EQ(z.helpers[0], "-RClient:CustomizeResources(Action=Show|ObjectKind=Panel|ID=Zeziru.Edp.ComponentSearch.Plugin)");
  EXPECT_EQ(clock.elapsed(), 600ms);  // 0.6 s after raising; the panel is there once the helper has ended

  Played never;
  never.panel_open = false;
  auto io = never.io();
  // Replaces the helper with one that only records its argument, so the panel stays closed and the
  // whole wait runs out.
  io.run_helper = [&](std::string_view a, std::chrono::milliseconds) { never.helpers.emplace_back(a); };
  // The test clock keeps running from the first half of the test, so the second half has to
  // measure a difference.
  const auto before_never = clock.elapsed();
  EXPECT_EQ(workspace::open_components_panel(io), std::nullopt);
  EXPECT_EQ(never.helpers.size(), 1u);
  EXPECT_EQ(clock.elapsed() - before_never, 3600ms);  // 0.6 s after raising, the whole 3 s after the helper
  const json seen = workspace::list_panel_hosts(io);
  EXPECT_EQ(seen["main"], 1);
  EXPECT_EQ(seen["panels"], json::array());
  // The status bar and the sheet view.
  EXPECT_EQ(seen["children"], 2);
}

// A panel that shows a while after the helper has ended is looked for until
// it does, 3 s at most.
TEST(WorkspacePanel, APanelThatShowsLateIsTakenAsItShows) {
  clocks::TestClock clock;
  Played late;
  late.panel_open = false;
  auto late_io = late.io();
  int looks = 0;
  late_io.run_helper = [&](std::string_view a, std::chrono::milliseconds) { late.helpers.emplace_back(a); };
  late_io.child_windows = [&](win32::Hwnd) {
    // Looks are counted only once the helper has run, so the earlier check for an already open
    // panel does not use one up. The fourth look after it finds the panel.
    if (!late.helpers.empty() && ++looks == 4) late.panel_open = true;
    return late.windows();
  };
  EXPECT_EQ(workspace::open_components_panel(late_io), 22);
  // 600 ms after raising, then three waits before the fourth look, 750 ms together. The first look
  // after the helper costs no wait.
  EXPECT_EQ(clock.elapsed(), 600ms + 750ms);
}

TEST(WorkspacePanel, RowsAreReadOnlyInsideTheGrid) {
  workspace::PanelReading r;
  // Holds a row outside the grid, a row nested in another row, a row without a name and a row
  // inside a group. Only "A1" and "B2" may come out: a group is searched, a row's own children are
  // not.
  const json tree = {
      {"children",
       {{{"role", "DataItem"}, {"name", "Outside; x; y"}},
        {{"role", "Text"}, {"name", "Results: 7 "}},
        {{"automationId", "ComponentsGrid"},
         {"children",
          {{{"role", "DataItem"}, {"name", " A1 ; first ; "}, {"children", {{{"role", "DataItem"}, {"name", "Nested"}}}}},
           {{"role", "DataItem"}, {"name", "; no name"}},
           {{"role", "Group"}, {"children", {{{"role", "DataItem"}, {"name", "B2"}, {"rect", {{"centerX", 1}}}}}}}}}}}}};
  workspace::parse_panel_rows(tree, r, false);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].name, "A1");
  EXPECT_EQ(r.rows[0].description, "first");
  EXPECT_EQ(r.rows[0].footprint, "");
  EXPECT_EQ(r.rows[1].name, "B2");
  // The rectangle is passed on as it stands, even without a centerY. Whether it can be clicked is
  // decided later.
  EXPECT_EQ(r.rows[1].rect, (json{{"centerX", 1}}));
  EXPECT_EQ(r.results_count, 7);
  workspace::PanelReading bad;
  // Text that is not a number leaves the count unset, so it cannot be mistaken for zero results.
  workspace::parse_panel_rows({{"role", "Text"}, {"name", "Results: many"}}, bad, false);
  EXPECT_EQ(bad.results_count, std::nullopt);
}

TEST(WorkspacePanel, SearchWaitsAndStopRules) {
  {  // the search box shows on the third look; the rows on the second poll
    clocks::TestClock clock;
    Played z;
    // The first two trees have no search box, and those misses account for the 3 s and 5 s. The
    // third tree has it, and the rows arrive with the sixth, 500 ms into the polling.
    z.trees = {json::object(), json::object(), panel_tree(json::array(), std::nullopt), panel_tree(json::array(), std::nullopt),
               panel_tree(json::array(), std::nullopt), panel_tree(kThreeRows, 3)};
    const auto rows = workspace::type_components_search(22, " 100nF", z.io());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 3u);
    EXPECT_EQ(clock.elapsed(), 3s + 5s + 500ms);
    // The leading space survives, so the query is typed exactly as passed.
    EXPECT_EQ(z.sent("desktop_type")[0]["text"], " 100nF");
    EXPECT_EQ(z.sent("desktop_click")[0]["x"], 1400);
    // Select-all makes the typed text replace the previous query; without it the two would run
    // together. Enter then starts the search.
    EXPECT_EQ(z.sent("desktop_press_key")[0]["key"], "ctrl+a");
    EXPECT_EQ(z.sent("desktop_press_key")[1]["key"], "Enter");
  }
  {  // zero results stop at the first poll; no count polls three times
    clocks::TestClock clock;
    Played z;
    z.trees = {panel_tree(json::array(), 0)};
    EXPECT_TRUE(workspace::type_components_search(22, "x", z.io())->empty());
    EXPECT_EQ(clock.elapsed(), 3s);  // the count the last search left is taken only at the first reading time
    Played silent;
    silent.trees = {panel_tree(json::array(), std::nullopt)};
    const auto silent_started = clock.elapsed();
    EXPECT_TRUE(workspace::type_components_search(22, "x", silent.io())->empty());
    // With neither rows nor a count the search waits out its full time, 13 s, and then answers
    // with an empty list instead of an error.
    EXPECT_EQ(clock.elapsed() - silent_started, 3s + 4s + 6s);
  }
  {  // the last search's rows read back at once are not this search's answer
    clocks::TestClock clock;
    Played z;
    json other_rows = kThreeRows;
    other_rows.erase(other_rows.begin());
    // The first four trees show the rows that were there before the search. The fifth drops GRM155
    // and reports 2, and that change is what ends the wait, well before the 3 s reading time.
    z.trees = {panel_tree(kThreeRows, 3), panel_tree(kThreeRows, 3), panel_tree(kThreeRows, 3), panel_tree(kThreeRows, 3),
               panel_tree(other_rows, 2)};
    const auto rows = workspace::type_components_search(22, "x", z.io());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 2u);
    EXPECT_EQ(clock.elapsed(), 750ms);
  }
  {
    clocks::TestClock clock;
    Played z;
    z.trees = {json::object()};
    const auto none = workspace::type_components_search(22, "x", z.io());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error()["errorCode"], "search_box_not_found");
    // Three looks for the box, then the search gives up without typing.
    EXPECT_EQ(z.tree_reads, 3u);
  }
}

TEST(WorkspaceSearch, QueryLimitAndReply) {
  clocks::TestClock clock;
  Played blank;
  const json refused = workspace::workspace_search({{"query", "   "}}, blank.io());
  EXPECT_EQ(refused["errorCode"], "bad_args");
  // A query of spaces is refused before the relay is used.
  EXPECT_TRUE(blank.relay.empty());
  struct Case {
    json limit;
    // Zero is a real limit and returns no rows, while negative and fractional limits are ignored
    // and give all three. The null case stands for leaving the argument out. "count" stays 3
    // throughout, because it reports what the panel found and not what was returned.
    std::size_t results;
  } cases[] = {{0, 0}, {-1, 3}, {2.5, 3}, {2, 2}, {nullptr, 3}};
  for (const Case& c : cases) {
    Played z;
    z.trees = {panel_tree(kThreeRows, 3)};
    json args = {{"query", "0402"}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const json reply = workspace::workspace_search(args, z.io());
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["count"], 3);
    EXPECT_EQ(reply["results"].size(), c.results) << c.limit;
    EXPECT_EQ(z.stops, 1);
  }
  Played closed;
  closed.panel_open = false;
  auto io = closed.io();
  io.run_helper = [](std::string_view, std::chrono::milliseconds) {};
  const json missing = workspace::workspace_search({{"query", "x"}}, io);
  EXPECT_EQ(missing["errorCode"], "components_panel_not_found");
  // The failure carries the window listing, so the caller can see that a main window was there and
  // only the panel was missing.
  EXPECT_EQ(missing["seen"]["main"], 1);
  EXPECT_TRUE(missing.contains("_hint"));
}

TEST(WorkspacePlace, PicksMovesRenamesAndSaves) {
  clocks::TestClock clock;
  Played z;
  z.trees = {panel_tree(kThreeRows, 3)};
  const json old = component("OLD", "C1", 100, 100);
  const json fresh = component("NEW", "C?", 1600, 1600);
  json moved = fresh;
  // 999.5 and 2000.5 are rounded away from zero to 1000 and 2001 before they reach the agent.
  moved["xMil"] = 1000;
  moved["yMil"] = 2001;
  // The "|" and the line break of "C|9\n" become spaces, because "|" separates the fields of an
  // agent payload and would shift them.
  moved["designator"] = "C 9 ";
  // Three reads: before the placement, after it, and after the edits. The part whose uniqueId is
  // missing from the first read is the placed one, and the last read supplies the reported
  // position.
  z.sheets = {json::array({old}), json::array({old, fresh}), json::array({old, moved})};
  const json reply = workspace::workspace_place(
      {{"sheet", "C:\\D\\Demo.SCHDOC"}, {"query", "0402"}, {"pick", "cl05B"}, {"x", 999.5}, {"y", 2000.5}, {"designator", "C|9\n"}},
      z.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["picked"]["name"], "CL05B0402");
  EXPECT_EQ(reply["placed"]["yMil"], 2001);
  EXPECT_EQ(reply["placed"]["itemGuid"], "G-NEW");
  EXPECT_EQ(reply["saved"], true);
  ASSERT_EQ(z.saves.size(), 1u);
  // 260 is the row of CL05B0402, found with the differently cased "cl05B". Without a pick the
  // first row at 230 would be taken.
  EXPECT_EQ(z.sent("desktop_double_click")[0]["y"], 260);
  // the drop point: 160 px in from the view's left and up from its bottom
  EXPECT_EQ(z.sent("desktop_click").back()["x"], 260);
  EXPECT_EQ(z.sent("desktop_click").back()["y"], 740);
  std::vector<std::string> payloads;
  for (const json& a : z.agent) {
    // Sheet reads are left out, so the list shows only the commands that change something.
    if (a["command"] != "schematic_data") payloads.push_back(a["command"].get<std::string>() + " " + a["payload"].get<std::string>());
  }
  // The order matters. The part is first renamed at the spot where it was found, which gives the
  // move a designator of its own to address instead of "C?". The last rename uses the new
  // position, as the part has left the old one.
  EXPECT_EQ(payloads, (std::vector<std::string>{"sch_rename_at C?|OVIXNEW1|1600|1600", "sch_edit OVIXNEW1|move|1000|2001",
                                                "sch_rename_at OVIXNEW1|C 9 |1000|2001"}));
  EXPECT_EQ(reply["steps"].size(), 2u);
}

TEST(WorkspacePlace, SecondAttemptReadsThePickPointAgain) {
  clocks::TestClock clock;
  Played z;
  json moved_rows = kThreeRows;
  moved_rows[0]["rect"]["centerY"] = 400;
  // From the fourth tree on the first row lies at 400 instead of 230. A second attempt that reused
  // the earlier point would double-click the wrong place.
  z.trees = {panel_tree(kThreeRows, 3), panel_tree(kThreeRows, 3), panel_tree(kThreeRows, 3), panel_tree(moved_rows, 3)};
  const json fresh = component("NEW", "C?", 1600, 1600);
  // The second read shows no new part, which makes the first attempt a miss; the third read shows
  // it.
  z.sheets = {json::array(), json::array(), json::array({fresh})};
  const json reply = workspace::workspace_place({{"sheet", "a.SchDoc"}, {"query", "q"}, {"x", 5}, {"save", "no"}}, z.io());
  ASSERT_EQ(reply["success"], true) << reply;
  // Two steps are logged per attempt, so index 2 is the pick of the second one.
  ASSERT_EQ(reply["steps"].size(), 4u);
  EXPECT_EQ(reply["steps"][2], (json{{"attempt", 2}, {"pickRow", "GRM155"}, {"ok", true}}));
  EXPECT_EQ(z.sent("desktop_double_click")[1]["y"], 400);
  EXPECT_EQ(z.stops, 2);            // before the panel, and after the first miss
  EXPECT_EQ(z.saves.size(), 1u);    // a text still saves
  for (const json& a : z.agent) EXPECT_NE(a["command"], "sch_edit");  // x without y: no move
  EXPECT_EQ(reply["placed"]["xMil"], 1600);
}

TEST(WorkspacePlace, Failures) {
  clocks::TestClock clock;
  struct Case {
    const char* name;
    json args;
    std::function<void(Played&)> setup;
    const char* code;
  };
  const json base = {{"sheet", "a.SchDoc"}, {"query", "q"}};
  // Copies the base arguments and overrides single keys, so each case spells out only what
  // differs.
  const auto with = [&](json extra) {
    json a = base;
    a.update(extra);
    return a;
  };
  // Each case lets the flow get one stage further before it fails. Picks by number count from
  // zero, so with three rows 3 is the first invalid one.
  const Case cases[] = {
      {"a library is no sheet", with({{"sheet", "a.SchLib"}}), [](Played&) {}, "bad_args"},
      {"no query", with({{"query", " "}}), [](Played&) {}, "bad_args"},
      {"unreadable sheet", base, [](Played& z) { z.sheets = {"agent down"}; }, "agent_failed"},
      {"sheet will not open", base, [](Played& z) { z.open_fails = true; }, "file_not_found"},
      {"no panel", base,
       [](Played& z) {
         z.panel_open = false;
         z.helper_opens = false;
       },
       "components_panel_not_found"},
      {"no search box", base, [](Played& z) { z.trees = {json::object()}; }, "search_box_not_found"},
      {"Zeziru went", base,
       [](Played& z) {
         z.trees = {panel_tree(kThreeRows, 3)};
         z.hwnd_looks = 3;  // the raise, the panel look and the typing see it
       },
       "zeziru_not_running"},
      {"no rows", base, [](Played& z) { z.trees = {panel_tree(json::array(), 0)}; }, "no_results"},
      {"index past the end", with({{"pick", 3}}), [](Played& z) { z.trees = {panel_tree(kThreeRows, 3)}; }, "pick_not_found"},
      {"no name holds it", with({{"pick", "zz"}}), [](Played& z) { z.trees = {panel_tree(kThreeRows, 3)}; }, "pick_not_found"},
      {"row off screen", base, [](Played& z) { z.trees = {panel_tree(json::array({{{"role", "DataItem"}, {"name", "A"}}}), 1)}; },
       "row_not_on_screen"},
      {"no sheet view", base,
       [](Played& z) {
         z.trees = {panel_tree(kThreeRows, 3)};
         z.sheet_view = false;
       },
       "no_schematic_view"},
      {"never placed", base, [](Played& z) { z.trees = {panel_tree(kThreeRows, 3)}; }, "not_placed"},
  };
  for (const Case& c : cases) {
    Played z;
    c.setup(z);
    const json reply = workspace::workspace_place(c.args, z.io());
    EXPECT_EQ(reply["errorCode"], c.code) << c.name << ": " << reply;
    if (std::string(c.code) == "pick_not_found") {
      // The rows that were found come back with the refusal, so the caller can choose again
      // without a new search.
      EXPECT_EQ(reply["results"].size(), 3u);
    }
    if (std::string(c.code) == "not_placed") {
      // The sheet never gains a part here, so both attempts run out with two steps each.
      EXPECT_EQ(reply["steps"].size(), 4u);
    }
    // A failed first read answers before anything is clicked.
    if (std::string(c.name).find("sheet") != std::string::npos && std::string(c.code) != "no_schematic_view") {
      // Cases are selected by the word "sheet" in their name, so renaming one changes what is
      // checked. "no sheet view" is excluded because it fails only after the panel has been used.
      EXPECT_TRUE(z.sent("desktop_double_click").empty()) << c.name;
      EXPECT_TRUE(z.relay.empty()) << c.name;
    }
  }
}

TEST(WorkspacePlace, SaveOffOnlyForFalse) {
  clocks::TestClock clock;
  Played z;
  z.trees = {panel_tree(kThreeRows, 3)};
  z.sheets = {json::array(), json::array({component("NEW", "C?", 1, 1)})};
  // Only the JSON value false turns saving off; the text "no" in the second-attempt test still
  // saved.
  const json reply = workspace::workspace_place({{"sheet", "a.SchDoc"}, {"query", "q"}, {"save", false}}, z.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["saved"], false);
  EXPECT_TRUE(z.saves.empty());
}

TEST(WorkspacePlace, RoundingHalvesAwayFromZeroAndSaturates) {
  EXPECT_EQ(workspace::rounded_i64(2.5), 3);
  EXPECT_EQ(workspace::rounded_i64(-2.5), -3);
  // Beyond the int64 range a plain cast would be undefined behaviour, so the result is clamped to
  // the nearest limit.
  EXPECT_EQ(workspace::rounded_i64(1e300), INT64_MAX);
  EXPECT_EQ(workspace::rounded_i64(-1e300), INT64_MIN);
  // NaN has no nearest integer and gives 0. The string "7" below gives 0 as well, since text is
  // not parsed as a number.
  EXPECT_EQ(workspace::rounded_i64(std::nan("")), 0);
  EXPECT_EQ(workspace::rounded_i64("7"), 0);
}
