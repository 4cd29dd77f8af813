// The tool dialog runs with Zeziru played through the seams: the dialog
// finder, the checkbox rule, the steps recorded, the waits on the test clock,
// and each tool's arguments, measurements and reply.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "projects/importdesign/importdesign.hpp"
#include "board/route/route.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A played Zeziru: the windows it shows, the checkboxes of its dialog, and
// the record of what was sent.
struct Played {
  // The main window's title also begins with the dialog's word, so a search that looked at titles
  // alone could take the wrong window. Tests for other tools rename the entry at index 1, which
  // must stay the dialog.
  json windows = json::array({{{"kind", "main"}, {"title", "Teardrops.PcbDoc - Zeziru Designer"}, {"hwnd", 1}},
                              {{"kind", "dialog"}, {"title", "TEARDROPS"}, {"hwnd", 42}}});
  int looks_before_dialog = 0;  // looks that find no dialog first
  // With no children every checkbox counts as missing, so a tool flips just the boxes it wants on.
  json tree = {{"root", {{"name", "Teardrops"}, {"children", json::array()}}}};
  std::vector<json> relay;         // {operation, args}
  std::vector<std::string> agent;  // command names
  json select_success = true;
  json click_success = true;
  bool fresh = true;
  json dialogs_left = json::array();
  json teardrops = 3;
  std::vector<json> saves;
  std::vector<json> drc_runs;
  json drc = {{"success", true}, {"violations", json::array()}};
  // Successive readings of the routing counts. The list must not be empty, because the last entry
  // is repeated once the readings run past the end.
  std::vector<json> route_counts = {{{"unconnected", 4}, {"errors", 1}}};
  std::size_t route_reads = 0;
  int looks = 0;

  // The callbacks hold a pointer to this object, so it must outlive the returned ToolIo and stay
  // where it is. Calling io() again clears nothing: records and counters go on from the earlier
  // run.
  route::ToolIo io() {
    route::ToolIo io;
    io.ready = [] { return std::optional<json>(); };
    io.open_document = [](const std::string&, std::uint64_t) { return std::optional<json>(); };
    io.call_agent = [this](const agent::AgentRequest& r) {
      agent.push_back(r.command);
      if (r.command == "teardrop_count") return json{{"success", true}, {"data", {{"ok", true}, {"teardrops", teardrops}}}};
      return json{{"success", true}, {"data", {{"ok", true}}}};
    };
    io.call_relay = [this](std::string_view op, const json& args, std::uint64_t) {
      // Recorded before the answer is chosen, so requests that are then answered with a failure
      // are in the record too.
      relay.push_back({{"operation", op}, {"args", args}});
      if (op == "desktop_ui_tree") return tree;
      if (op == "desktop_ui_select") return json{{"success", select_success}};
      if (op == "desktop_ui_click") return json{{"success", click_success}};
      return json{{"success", true}};
    };
    io.windows = [this] {
      ++looks;
      // While the dialog is held back, the main window alone is shown, as it would be before a
      // dialog opens.
      if (looks <= looks_before_dialog) return json::array({windows[0]});
      return windows;
    };
    io.heartbeat_fresh = [this] { return fresh; };
    io.dialogs_left = [this] { return dialogs_left; };
    io.save = [this](const json& args) {
      saves.push_back(args);
      return json{{"success", true}};
    };
    io.routing_drc = [this](const json&) {
      // With two entries, reading 0 gives the first and readings 1, 2, 3 and so on all give the
      // second.
      const json counts = route_counts[std::min(route_reads, route_counts.size() - 1)];
      ++route_reads;
      return json{{"success", true}, {"unconnected", counts["unconnected"]}, {"errors", counts["errors"]}};
    };
    // The same result answers every run, so counts taken before and after a tool ran are equal
    // unless a test changes drc in between.
    io.run_drc = [this](const json& args) {
      drc_runs.push_back(args);
      return drc;
    };
    return io;
  }

  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const json& r : relay) out.push_back(r["operation"]);
    return out;
  }
  std::vector<json> toggles() const {
    std::vector<json> out;
    for (const json& r : relay) {
      if (r["operation"] == "desktop_ui_toggle") out.push_back(r["args"]["name"]);
    }
    return out;
  }
};

// Without a state the toggleState key is left out altogether, which is how a node that is not a
// checkbox looks to the search.
json box(const std::string& name, std::optional<std::string> state) {
  json node = {{"name", name}, {"children", json::array()}};
  if (state) node["toggleState"] = *state;
  return node;
}

}  // namespace

TEST(FindToggle, DepthFirstPassingOverANodeWithoutStateAndItsSubtree) {
  const json tree = {{"name", "dialog"},
                     {"children",
                      {{{"name", "Move Text"}, {"children", {box("Move Text", "On")}}},
                       {{"name", "group"}, {"children", {box("Move Text", "Off")}}}}}};
  // The first match has no state: its own child is not searched, the later one answers.
  EXPECT_EQ(importdesign::find_toggle(tree, "Move Text"), "Off");
  // Labels are compared with their case, unlike dialog titles, and a null tree gives no state
  // instead of an error.
  EXPECT_EQ(importdesign::find_toggle(tree, "move text"), std::nullopt);
  EXPECT_EQ(importdesign::find_toggle(json(), "Move Text"), std::nullopt);
}

TEST(ToolDialogs, TheTitleIsMatchedLowerCasedAndTheMainWindowNeverTaken) {
  // The second window has a null title, which the search must pass over before it reaches the
  // dialogs behind it.
  const json windows = {{{"kind", "main"}, {"title", "teardrops.PcbDoc"}, {"hwnd", 1}},
                        {{"kind", "dialog"}, {"title", nullptr}, {"hwnd", 2}},
                        {{"kind", "dialog"}, {"title", "Situs Routing Strategies"}, {"hwnd", 3}},
                        {{"kind", "dialog"}, {"title", "Teardrops"}, {"hwnd", 4}}};
  EXPECT_EQ(route::find_dialog_in(windows, "teardrops").value()["hwnd"], 4);
  EXPECT_EQ(route::find_dialog_in(windows, "situs routing strategies").value()["hwnd"], 3);
  EXPECT_FALSE(route::find_dialog_in(windows, "silkscreen preparation"));
}

TEST(ToolDialogs, TheTreeIsReadFromRootOrFromTheOutputText) {
  const json root = {{"root", {{"name", "d"}, {"children", {box("Tracks", "On")}}}}};
  const json text = {{"output", json{{"root", {{"name", "d"}, {"children", {box("Tracks", "On")}}}}}.dump()}};
  EXPECT_EQ(route::find_toggle_state(root, "Tracks"), "On");
  EXPECT_EQ(route::find_toggle_state(text, "Tracks"), "On");
  // Output that does not parse as JSON is treated as a tree without the checkbox, so the caller
  // sees no state, not an exception.
  EXPECT_EQ(route::find_toggle_state(json{{"output", "not json"}}, "Tracks"), std::nullopt);
}

TEST(ToolDialogs, ADialogNeverShownAnswersNotFoundAfterFortyLooks) {
  clocks::TestClock clock;
  Played z;
  // Far above the 40 looks allowed, so the dialog stays hidden for the whole run. Forty looks over
  // at least 20 s of test time come to about half a second each.
  z.looks_before_dialog = 1000;
  const json reply = route::teardrops(json::object(), z.io());
  EXPECT_EQ(reply, json({{"success", false},
                         {"errorCode", "teardrop_dialog_not_found"},
                         {"_hint", "PCB:TearDropSelectedPads did not open its dialog: is a PCB the current document? "
                                   "(filePath opens one)"}}));
  EXPECT_EQ(z.looks, 40);
  EXPECT_GE(clock.elapsed(), 20s);
  EXPECT_TRUE(z.relay.empty());
  // The teardrops are counted before the process is started, so the count describes the board as
  // it was. The empty relay record shows that no control was touched without a dialog.
  EXPECT_EQ(z.agent, (std::vector<std::string>{"teardrop_count", "run_process"}));
}

TEST(ToolDialogs, TheCheckboxRuleOverStatesShownAndMissing) {
  struct Case {
    std::optional<std::string> state;  // none: not in the tree
    bool wanted;
    bool toggled;
  };
  // A box is flipped when being "On" differs from what is wanted. Missing and Indeterminate both
  // count as not on: wanted true sends a toggle, and a missing box wanted false is left alone.
  const Case cases[] = {{"On", true, false},  {"On", false, true},      {"Off", true, true},
                        {"Off", false, false}, {"Indeterminate", true, true}, {std::nullopt, true, true},
                        {std::nullopt, false, false}};
  for (const Case& c : cases) {
    clocks::TestClock clock;
    Played z;
    json children = json::array();
    if (c.state) children.push_back(box("Force teardrops", *c.state));
    z.tree = {{"root", {{"name", "Teardrops"}, {"children", children}}}};
    // Every other box of the tool stands as wanted, so only this one can flip.
    for (const auto& [label, on] : std::vector<std::pair<std::string, bool>>{
             {"Via/TH Pad", true}, {"SMD Pad", true}, {"Tracks", true}, {"T-Junction", true}, {"Generate report", false}}) {
      z.tree["root"]["children"].push_back(box(label, on ? "On" : "Off"));
    }
    const json reply = route::teardrops({{"force", c.wanted}}, z.io());
    const std::vector<json> expected = c.toggled ? std::vector<json>{"Force teardrops"} : std::vector<json>{};
    EXPECT_EQ(z.toggles(), expected) << (c.state ? *c.state : "missing") << " wanted " << c.wanted;
    if (c.toggled) {
      // The mode and objects choices fill steps 0 and 1, so the one toggle lands at index 2.
      EXPECT_EQ(reply["steps"][2], json({{"success", true}, {"to", c.wanted}, {"toggle", "Force teardrops"}}));
    }
  }
}

TEST(Teardrops, DefaultsSelectAddAndAllAndSaveNothing) {
  clocks::TestClock clock;
  Played z;
  // Tracks is already on and gets no step, while Generate report is on but unwanted and is
  // switched off. The three other wanted boxes are missing, so they are toggled. The force box is
  // missing and unwanted by default, so it appears nowhere.
  z.tree = {{"root", {{"name", "Teardrops"}, {"children", {box("Generate report", "On"), box("Tracks", "On")}}}}};
  z.teardrops = 5;
  const json reply = route::teardrops(json::object(), z.io());
  EXPECT_EQ(reply["steps"], json::parse(R"([
    {"mode": "Add", "success": true}, {"objects": "All", "success": true},
    {"success": true, "to": true, "toggle": "Via/TH Pad"}, {"success": true, "to": true, "toggle": "SMD Pad"},
    {"success": true, "to": true, "toggle": "T-Junction"}, {"success": true, "to": false, "toggle": "Generate report"},
    {"success": true, "uiClick": "OK"}])"));
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["saved"], false);
  EXPECT_TRUE(z.saves.empty());
  EXPECT_EQ(reply["teardropsBefore"], 5);
  EXPECT_EQ(reply["dialogsLeft"], json::array());
  // The radio buttons and the click as the relay got them.
  EXPECT_EQ(z.relay[0]["args"], json({{"hwnd", 42}, {"name", "Add"}, {"role", "radiobutton"}}));
  // The button is addressed by its automation id "Ok", while the step in the reply shows the label
  // "OK".
  EXPECT_EQ(z.relay.back()["args"], json({{"automationId", "Ok"}, {"hwnd", 42}}));
}

TEST(Teardrops, WithAFilePathTheDocumentIsSavedUnlessSaveIsFalse) {
  // Absent, boolean false and the text "false": only the boolean turns saving off, so the text
  // still saves.
  for (const json& save : {json(), json(false), json("false")}) {
    clocks::TestClock clock;
    Played z;
    json args = {{"filePath", "C:\\b\\x.PcbDoc"}, {"remove", true}, {"force", "true"}};
    if (!save.is_null()) args["save"] = save;
    const json reply = route::teardrops(args, z.io());
    const bool saves = save != json(false);
    EXPECT_EQ(reply["saved"], saves) << save;
    EXPECT_EQ(z.saves.size(), saves ? 1u : 0u);
    EXPECT_EQ(reply["steps"][0]["mode"], "Remove");
    // The tree is empty, so each wanted box is toggled: two pad kinds, tracks and T-junctions make
    // 4. If the text "true" counted for force, there would be 5.
    EXPECT_EQ(z.toggles().size(), 4u) << "force as a text counts as false";
  }
}

TEST(Teardrops, ADialogLeftOpenFailsTheRun) {
  clocks::TestClock clock;
  Played z;
  z.dialogs_left = json::array({{{"title", "Information"}}});
  // A failed click does not cut the reply short: the step is still listed with success false, next
  // to the dialogs that were left.
  z.click_success = false;
  const json reply = route::teardrops(json::object(), z.io());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["dialogsLeft"].size(), 1u);
  EXPECT_EQ(reply["steps"].back(), json({{"success", false}, {"uiClick", "OK"}}));
}

TEST(ToolDialogs, TimeoutOneEndsTheWaitAfterTheFirstPause) {
  clocks::TestClock clock;
  Played z;
  // The heartbeat never turns fresh, so only the time limit can end the wait. The 2 s pause
  // already passes the limit of 1 s, and the run still succeeds.
  z.fresh = false;
  const auto before = clock.elapsed();
  const json reply = route::teardrops({{"timeout", 1}}, z.io());
  // One look finds the dialog; the wait is the 2 s pause alone.
  EXPECT_EQ(clock.elapsed() - before, 2s);
  EXPECT_EQ(reply["success"], true);
}

TEST(Autoroute, WithoutStrategyTheDialogsCurrentIsKept) {
  clocks::TestClock clock;
  Played z;
  z.windows[1]["title"] = "Situs Routing Strategies";
  // The lock box is on and wanted, and the box for ripping up violations is missing and unwanted.
  // Neither needs a toggle, which leaves the Route All click as the only step.
  z.tree = {{"root", {{"name", "Situs"}, {"children", {box("Lock All Pre-routes", "On")}}}}};
  // The first reading is the state before routing. The second entry then repeats, so the settling
  // readings agree and the wait can end.
  z.route_counts = {{{"unconnected", 4}, {"errors", 1}}, {{"unconnected", 0}, {"errors", 0}}};
  const json reply = route::autoroute({{"lockPreroutes", "no"}, {"ripupViolations", "yes"}}, z.io());
  EXPECT_EQ(reply["strategy"], "(the dialog's current)");
  EXPECT_EQ(reply["steps"], json::parse(R"([{"success": true, "uiClick": "Route All"}])"))
      << "a text lockPreroutes counts true, a text ripupViolations false";
  EXPECT_EQ(reply["before"], json({{"errors", 1}, {"unconnected", 4}}));
  EXPECT_EQ(reply["after"], json({{"errors", 0}, {"unconnected", 0}}));
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["saved"], false);
  EXPECT_EQ(reply["windowEtiquette"], "background");
  // before, three settling readings, after.
  EXPECT_EQ(z.route_reads, 5u);
}

TEST(Autoroute, AnUnknownStrategyPressesCancel) {
  clocks::TestClock clock;
  Played z;
  z.windows[1]["title"] = "Situs Routing Strategies";
  // The failed selection must end the run before the tree is read or routing starts. Cancel closes
  // the dialog so that it does not stay open, and it is pressed by name.
  z.select_success = false;
  const json reply = route::autoroute({{"strategy", "Fastest"}}, z.io());
  EXPECT_EQ(reply["errorCode"], "strategy_not_found");
  EXPECT_EQ(reply["strategy"], "Fastest");
  EXPECT_FALSE(reply.contains("steps"));
  EXPECT_EQ(z.operations(), (std::vector<std::string>{"desktop_ui_select", "desktop_ui_click"}));
  EXPECT_EQ(z.relay[1]["args"], json({{"hwnd", 42}, {"name", "Cancel"}}));
}

TEST(Autoroute, CountsThatKeepChangingRunToTheLimit) {
  clocks::TestClock clock;
  Played z;
  z.windows[1]["title"] = "Situs Routing Strategies";
  // Each reading differs from the one before (4, then 100, 99, 98 and so on), so the counts never
  // settle and only the timeout ends the wait. The list must be longer than the readings taken in
  // that time, or its repeated last entry would look settled.
  for (int i = 0; i < 100; ++i) z.route_counts.push_back({{"unconnected", 100 - i}, {"errors", 0}});
  const auto before = clock.elapsed();
  (void)route::autoroute({{"timeout", 20}}, z.io());
  EXPECT_GE(clock.elapsed() - before, 20s);
  // The upper bound leaves room for the pauses around the wait but catches a loop that runs well
  // past its limit.
  EXPECT_LT(clock.elapsed() - before, 30s);
}

TEST(Autoroute, SaveTrueSavesTheRoutedDocumentByItsPath) {
  clocks::TestClock clock;
  Played z;
  z.windows[1]["title"] = "Situs Routing Strategies";
  const json with_path = route::autoroute({{"save", true}, {"filePath", "C:\\b\\r.PcbDoc"}}, z.io());
  EXPECT_EQ(with_path["saved"], true);
  // Stops the test here if nothing was saved, since the next line reads the first entry.
  ASSERT_EQ(z.saves.size(), 1u);
  EXPECT_EQ(z.saves[0], json({{"filePath", "C:\\b\\r.PcbDoc"}}));
  (void)route::autoroute({{"save", true}}, z.io());
  // Without a path the save request is empty. All three runs share one record, so this is the
  // second entry.
  EXPECT_EQ(z.saves.at(1), json::object());
  (void)route::autoroute({{"save", "true"}}, z.io());
  // The count stays at 2 because save as a text does not count as true.
  EXPECT_EQ(z.saves.size(), 2u);
}

TEST(SilkscreenPrep, MinRemainingMilAndTheScope) {
  struct Case {
    json value;
    std::optional<std::string> sent;
  };
  // Numbers are sent as text with the unit added, so 2.5 becomes "2.5mil". The text "4" is not a
  // number and leaves the field untouched.
  for (const Case& c : {Case{4, "4mil"}, Case{2.5, "2.5mil"}, Case{"4", std::nullopt}}) {
    clocks::TestClock clock;
    Played z;
    z.windows[1]["title"] = "Silkscreen Preparation";
    const json reply = route::silkscreen_prep({{"minRemainingMil", c.value}, {"selectedOnly", true}}, z.io());
    EXPECT_EQ(reply["steps"][0], json({{"scope", "Selected"}, {"success", true}}));
    // Step 1 is the length only when one was sent. Otherwise the next step moves up into its
    // place, so the key is tested before its value is read.
    const bool set = reply["steps"][1].contains("minRemainingMil");
    EXPECT_EQ(set, c.sent.has_value()) << c.value;
    if (c.sent) {
      EXPECT_EQ(reply["steps"][1]["minRemainingMil"], c.value);
      EXPECT_EQ(z.relay[1]["args"]["value"], *c.sent);
      EXPECT_EQ(z.relay[1]["args"]["automationId"], "RemainingLength");
    }
    // Without a filePath nothing is measured or saved.
    EXPECT_EQ(reply["before"], nullptr);
    EXPECT_EQ(reply["silkOffCopper"], nullptr);
    EXPECT_EQ(reply["board"], "");
    EXPECT_TRUE(z.saves.empty());
  }
}

TEST(SilkscreenPrep, TheDrcCountsRuleNamesExactlyAndAFailedRunIsNeverClean) {
  struct Case {
    json drc;
    json off_copper;
  };
  // Only the first entry matches SilkToSolderMaskClearance. The third differs in the case of its
  // letters, and the last has a number as its rule, which must be skipped without an error.
  const json violations = json::parse(R"([{"rule": "SilkToSolderMaskClearance"}, {"rule": "SilkToSilkClearance"},
      {"rule": "silktosolderMaskClearance"}, {"rule": "MinimumSolderMaskSliver"}, {"rule": 3}])");
  // Violations give false and an empty list gives true. A failed run gives null, because its lack
  // of violations proves nothing about the board.
  const Case cases[] = {{{{"success", true}, {"violations", violations}}, false},
                        {{{"success", true}, {"violations", json::array()}}, true},
                        {{{"success", false}, {"errorCode", "not_implemented"}}, nullptr}};
  for (const Case& c : cases) {
    clocks::TestClock clock;
    Played z;
    z.windows[1]["title"] = "Silkscreen Preparation";
    z.drc = c.drc;
    const json reply = route::silkscreen_prep({{"filePath", "C:\\b\\s.PcbDoc"}}, z.io());
    EXPECT_EQ(reply["silkOffCopper"], c.off_copper) << c.drc;
    // One run before the tool and one after it, so that the reply can compare them. The document
    // is saved even when both runs fail.
    EXPECT_EQ(z.drc_runs.size(), 2u);
    EXPECT_EQ(z.drc_runs[0], json({{"filePath", "C:\\b\\s.PcbDoc"}, {"limit", 5000}}));
    EXPECT_EQ(reply["saved"], true);
  }
  EXPECT_EQ(route::count_rule_hits(violations, "SilkToSolderMaskClearance"), 1);
}

TEST(SilkscreenPrep, CheckFalseRunsNoDrcButStillSaves) {
  clocks::TestClock clock;
  Played z;
  z.windows[1]["title"] = "Silkscreen Preparation";
  // Use Design Rules is off but wanted, so it is toggled, and Move Text is already on, so it is
  // not. The other two toggles are for boxes missing from this tree: one wanted by default, one
  // asked for through clipLocked.
  z.tree = {{"root", {{"name", "s"}, {"children", {box("Use Design Rules", "Off"), box("Move Text", "On")}}}}};
  const json reply = route::silkscreen_prep({{"filePath", "C:\\b\\s.PcbDoc"}, {"check", false}, {"clipLocked", true}}, z.io());
  EXPECT_TRUE(z.drc_runs.empty());
  EXPECT_EQ(reply["saved"], true);
  EXPECT_EQ(reply["after"], nullptr);
  EXPECT_EQ(reply["silkOffCopper"], nullptr);
  EXPECT_EQ(z.toggles(), (std::vector<json>{"Use Design Rules", "Delete Silksreen Outside Board Shape",
                                            "Clip Locked Components and Primitives"}));
  EXPECT_EQ(reply["steps"].back(), json({{"success", true}, {"uiClick", "OK"}}));
}
