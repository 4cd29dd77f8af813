// The Import Wizard driver against a played wizard: the waits on the test
// clock, the failure texts, the steps recorded and the clean-up.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clocks/clocks.hpp"
#include "projects/importdesign/importdesign.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Handles of the three windows the played wizard can show. They must differ, because the relay
// below tells the windows apart by handle alone.
constexpr int kChooser = 10;
constexpr int kEagle = 11;
constexpr int kDialog = 12;

// A played wizard: which windows are up, its page, and what was sent.
struct Played {
  // Waits are measured on this clock, so the long timeouts pass without real waiting. tree() and
  // next() read the same clock.
  clocks::TestClock clock;
  // Title to handle of the windows now open. Opening a window adds an entry and closing it removes
  // one, and looking a title up here is how the relay answers a window search.
  std::map<std::string, int> windows = {{"Import Wizard", kChooser}};
  // One page name serves both the chooser and the EAGLE wizard, as the second replaces the first.
  std::string page = "Sheet_Welcome";
  std::chrono::nanoseconds eagle_row_after{0};
  bool eagle_row = true;
  bool name_takes = true;
  std::string stall_on;  // Next does nothing on this page
  // Last text accepted by the file dialog and by the output folder box. Reading the controls
  // returns these, so text that did not take shows as the old value.
  std::string typed;
  std::string out_dir;
  // Every relay call in order, including those that changed nothing. A test that answers a call
  // itself keeps it out of this list.
  std::vector<json> sent;
  std::vector<std::string> nexts;  // "<page>@<seconds>" of every Next click on the EAGLE wizard
  bool cancel = false;
  std::string cancel_from;  // the page from which a cancel is asked
  // Failures to play: no X2.exe, a refused helper, another importer's
  // wizard, an output folder that does not take, a wizard that vanishes on
  // a page, one that stays after Finish.
  bool no_exe = false;
  // Empty means the helper starts. Any other text is the error the helper's start returns.
  std::string refusal;
  bool other_importer = false;
  bool dir_refused = false;
  std::string vanishes_on;
  bool finish_sticks = false;

  // The window tree as the relay would give it: the page is a child known by its automationId. The
  // EAGLE row appears below it on the importers page alone, and not before eagle_row_after has
  // passed on the test clock.
  json tree() const {
    json children = json::array({{{"automationId", page}, {"children", json::array()}}});
    if (page == "Sheet_Importers" && eagle_row && clock.elapsed() >= eagle_row_after) {
      children[0]["children"].push_back({{"name", "EAGLE Projects and Designs"}, {"rect", {{"centerX", 50}, {"centerY", 60}}}});
    }
    return {{"root", {{"name", "w"}, {"children", children}}}};
  }

  // Next on the EAGLE wizard. The click is recorded before the stall is checked, so clicks that do
  // nothing count too. A page outside the list, or the last one, stays where it is.
  void next() {
    static const std::vector<std::string> pages = {"Sheet_Files", "Sheet_Options", "Sheet_IntLib", "Sheet_Output", "Sheet_Finish"};
    // Whole seconds, rounded down: a click at 12.9 s is kept as "Sheet_Options@12".
    nexts.push_back(page + "@" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed()).count()));
    if (page == stall_on) return;
    // From Sheet_IntLib the next entry is Sheet_Output, which the line below turns into
    // Sheet_Finish in the same click, so the driver never sees the output page unless a test plays
    // it.
    const auto at = std::ranges::find(pages, page);
    if (at != pages.end() && at + 1 != pages.end()) page = *(at + 1);
    if (page == "Sheet_Output") page = "Sheet_Finish";  // the output page passes at once here
  }

  // The callbacks hold a pointer to this object, which must outlive the io. All state changes
  // happen in call_relay.
  importdesign::WizardIo io() {
    importdesign::WizardIo io;
    io.zeziru_exe_path = [this]() -> std::optional<std::string> {
      if (no_exe) return std::nullopt;
      return std::string("X2.exe");
    };
    io.spawn_helper = [this](const std::string&, std::string_view) -> std::expected<importdesign::WizardHelper, std::string> {
      if (!refusal.empty()) return std::unexpected(refusal);
      return importdesign::WizardHelper{[](std::chrono::nanoseconds) {}};
    };
    io.set_run_step = [](std::string_view) {};
    // With cancel_from set, the request holds just while the wizard shows that page.
    io.run_cancel_requested = [this] { return cancel || (!cancel_from.empty() && page == cancel_from); };
    io.call_relay = [this](std::string_view op, const json& args, std::uint64_t) -> json {
      sent.push_back({{"op", op}, {"args", args}});
      // Calls without a window leave this null, which equals none of the three handles.
      const json hwnd = args.value("hwnd", json());
      if (op == "desktop_find_window") {
        // A whole-title lookup although the argument asks for a part: a search for "Import Wizard"
        // does not find the "EAGLE Import Wizard" window here.
        const auto it = windows.find(args["titleContains"].get<std::string>());
        // Not found is a successful call with an empty list, so the driver has to look at the list
        // and not at the success flag.
        if (it == windows.end()) return {{"success", true}, {"windows", json::array()}};
        return {{"success", true}, {"windows", {{{"title", it->first}, {"hwnd", it->second}}}}};
      }
      if (op == "desktop_ui_tree") {
        // A closed window gives an empty object with no root, which is how the driver can notice
        // that the wizard has gone.
        const bool up = std::ranges::any_of(windows, [&](const auto& w) { return hwnd == w.second; });
        return up ? tree() : json::object();
      }
      if (op == "desktop_ui_click") {
        const std::string name = args["name"];
        // The chooser goes from the welcome page to the importers page and is then replaced by the
        // importer's own wizard on its files page. It moves on whether or not a row was clicked.
        if (hwnd == kChooser && name == "Next") {
          if (page == "Sheet_Welcome") page = "Sheet_Importers";
          else if (page == "Sheet_Importers") {
            windows.erase("Import Wizard");
            windows[other_importer ? "OrCAD Import Wizard" : "EAGLE Import Wizard"] = kEagle;
            page = "Sheet_Files";
          }
        }
        if (hwnd == kEagle && name == "Next") next();
        // Checked after next() has moved the page, so the window goes as the page is reached. With
        // vanishes_on set to Sheet_Options, Next on Sheet_Files closes it, and Sheet_Files is the
        // last page the driver saw.
        if (hwnd == kEagle && page == vanishes_on) windows.erase("EAGLE Import Wizard");
        if (hwnd == kEagle && name == "Add") windows["Load EAGLE Designs"] = kDialog;
        if (hwnd == kEagle && name == "Finish" && !finish_sticks) windows.erase("EAGLE Import Wizard");
        if (name == "Cancel") {
          // Removes by handle, as the call carries no title. erase returns the following entry,
          // which keeps the loop valid while entries go.
          for (auto it = windows.begin(); it != windows.end();) it = it->second == hwnd ? windows.erase(it) : std::next(it);
        }
        return {{"success", true}};
      }
      // Answers success even when the text is refused, so the driver can learn of the refusal only
      // by reading the control back.
      if (op == "desktop_ui_set") {
        if (hwnd == kDialog && name_takes) typed = args["text"];
        if (hwnd == kEagle && !dir_refused) out_dir = args["text"];
        return {{"success", true}};
      }
      if (op == "desktop_find_controls") {
        return {{"matches", {{{"value", hwnd == kDialog ? typed : out_dir}}}}};
      }
      // Any key sent to the file dialog closes it, as confirming the file name would.
      if (op == "desktop_press_key" && hwnd == kDialog) windows.erase("Load EAGLE Designs");
      return {{"success", true}};
    };
    return io;
  }

  // One entry for each matching click, so the size of the result is the number of clicks on that
  // button in that window.
  std::vector<std::string> clicks(int hwnd, const std::string& name) const {
    std::vector<std::string> out;
    for (const json& s : sent) {
      if (s["op"] == "desktop_ui_click" && s["args"]["hwnd"] == hwnd && s["args"]["name"] == name) out.push_back(name);
    }
    return out;
  }
};

const std::vector<std::string> kFiles = {"C:/d/Blinky.sch", "C:/d/Blinky.brd"};

// The driver's failure text on the played wizard; empty when it succeeded.
std::string failure(Played& w, json& steps) {
  // No output folder is asked for here, so the failures played through this helper come from the
  // other stages.
  const auto done = importdesign::run_import_wizard(kFiles, std::nullopt, steps, w.io());
  return done ? std::string() : done.error();
}

}  // namespace

TEST(ImportWizard, WholeRunRecordsItsSteps) {
  Played w;
  const bool left_before = std::filesystem::exists("C:/out");  // by an older build of this test
  json steps = json::array();
  const auto done = importdesign::run_import_wizard(kFiles, std::string("C:/out/"), steps, w.io());
  ASSERT_TRUE(done) << done.error();
  std::vector<std::string> kinds;
  // Joins a step and its page into one text, such as "page:Sheet_Files", so that the order of the
  // whole run can be compared at once.
  for (const json& s : steps) kinds.push_back(s["step"].get<std::string>() + (s.contains("page") ? ":" + s["page"].get<std::string>() : ""));
  // Two files give two add steps. Sheet_Output has no entry because the played wizard passes it
  // within a click.
  EXPECT_EQ(kinds, (std::vector<std::string>{"choose_eagle", "add", "add", "page:Sheet_Files", "page:Sheet_Options",
                                             "page:Sheet_IntLib", "output_dir", "page:Sheet_Finish", "finish"}));
  EXPECT_EQ(steps[1]["file"], "C:/d/Blinky.sch");
  // The folder is typed with backslashes, and the slash at its end is kept.
  EXPECT_EQ(w.out_dir, "C:\\out\\");
  // The folder is made on Zeziru's disk, never as a folder named "C:" in the
  // service's working folder.
  if (!left_before) {
    EXPECT_FALSE(std::filesystem::exists("C:/out"));
  }
}

TEST(ImportWizard, EagleRowWaits) {
  {  // a row that shows after 10 s is found
    Played w;
    w.eagle_row_after = 10s;
    json steps = json::array();
    EXPECT_TRUE(importdesign::run_import_wizard(kFiles, std::nullopt, steps, w.io()));
  }
  {  // none: a little more than 15 s, then the wizard is closed
    Played w;
    w.eagle_row = false;
    json steps = json::array();
    EXPECT_EQ(failure(w, steps), "no EAGLE row in the Import Wizard's list");
    // The lower bound shows the full wait was made, the upper one that giving up and closing did
    // not add another long wait.
    EXPECT_GT(w.clock.elapsed(), 15s);
    EXPECT_LT(w.clock.elapsed(), 21s);
    EXPECT_EQ(w.clicks(kChooser, "Cancel").size(), 1u);
    EXPECT_FALSE(w.windows.contains("Import Wizard"));
  }
}

// The set call reports success but the dialog's text stays empty, so the read-back must catch it.
TEST(ImportWizard, FileNameThatNeverTakes) {
  Played w;
  w.name_takes = false;
  json steps = json::array();
  EXPECT_EQ(failure(w, steps), "C:/d/Blinky.sch could not be added");
  EXPECT_EQ(steps.back(), (json{{"step", "add"}, {"file", "C:/d/Blinky.sch"}, {"ok", false}, {"why", "the file name would not take"}}));
  // The file dialog is closed before the failure is returned, and so is the wizard behind it, with
  // one Cancel each.
  EXPECT_EQ(w.clicks(kDialog, "Cancel").size(), 1u);
  EXPECT_EQ(w.clicks(kEagle, "Cancel").size(), 1u);
}

TEST(ImportWizard, NameInOtherCaseAndSlashesTakes) {
  Played w;
  auto io = w.io();
  // A copy of the original relay. The wrapper has to call this one, since calling io.call_relay
  // from inside itself would never end.
  auto inner = io.call_relay;
  io.call_relay = [&, inner](std::string_view op, const json& args, std::uint64_t t) -> json {
    // Both names are returned on each read. The second file equals only the second match, so the
    // driver must compare with all matches, ignoring letter case and the direction of the slashes.
    if (op == "desktop_find_controls" && args["hwnd"] == kDialog) return {{"matches", {{{"value", "c:/D/blinky.SCH"}}, {{"value", "c:/D/blinky.BRD"}}}}};
    return inner(op, args, t);
  };
  json steps = json::array();
  EXPECT_TRUE(importdesign::run_import_wizard(kFiles, std::nullopt, steps, io));
}

// A page that ignores Next is clicked again at intervals until the time is up, not just once and
// not on every look.
TEST(ImportWizard, StuckPageGetsNextAboutEverySixSecondsUntil600) {
  Played w;
  w.stall_on = "Sheet_Options";
  json steps = json::array();
  EXPECT_EQ(failure(w, steps), "the EAGLE Import Wizard was still on Sheet_Options");
  std::vector<int> at;
  for (const auto& n : w.nexts) {
    // "Sheet_Options@" has 14 characters, so the number of seconds starts at index 14.
    if (n.starts_with("Sheet_Options@")) at.push_back(std::stoi(n.substr(14)));
  }
  // An assertion that stops the test, because the lines below index the list. 600 s at 6 to 7 s a
  // click is about 85 to 100 clicks, so 50 leaves room.
  ASSERT_GT(at.size(), 50u);
  // The times are rounded down, so a gap slightly over 6 s can read as 6 or as 7.
  EXPECT_GE(at[2] - at[1], 6);
  EXPECT_LE(at[2] - at[1], 7);
  EXPECT_GE(w.clock.elapsed(), 600s);
}

TEST(ImportWizard, CancelIsHonouredBeforeTheOutputPageOnly) {
  {
    Played w;
    w.cancel_from = "Sheet_Options";
    json steps = json::array();
    EXPECT_EQ(failure(w, steps), "cancelled by cancel_run");
  }
  {  // on the output page the driver waits for it to move on
    Played w;
    auto io = w.io();
    auto inner = io.call_relay;
    int output_reads = 0;
    io.call_relay = [&, inner](std::string_view op, const json& args, std::uint64_t t) -> json {
      // next() would skip the output page, so this click is answered here and the page is held on
      // Sheet_Output.
      if (op == "desktop_ui_click" && args["hwnd"] == kEagle && args["name"] == "Next" && w.page == "Sheet_IntLib") {
        w.page = "Sheet_Output";
        return {{"success", true}};
      }
      // Counts only the reads made on the output page. Three reads show it, and the fourth moves
      // the page on before the tree is built, so that read already shows Sheet_Finish.
      if (op == "desktop_ui_tree" && w.page == "Sheet_Output" && ++output_reads > 3) w.page = "Sheet_Finish";
      return inner(op, args, t);
    };
    // Asked once the driver has seen the output page.
    io.run_cancel_requested = [&] { return output_reads > 0; };
    json steps = json::array();
    EXPECT_TRUE(importdesign::run_import_wizard(kFiles, std::nullopt, steps, io));
  }
}

TEST(ImportWizard, CloseTriesAllThreeTitles) {
  Played w;
  // The dialog and the chooser are open and the EAGLE wizard is not, so closing has to go on past
  // a title it does not find.
  w.windows = {{"Load EAGLE Designs", kDialog}, {"Import Wizard", kChooser}};
  auto io = w.io();
  auto inner = io.call_relay;
  io.call_relay = [&, inner](std::string_view op, const json& args, std::uint64_t t) -> json {
    // Refuses the chooser's Cancel, which forces the second way of closing. The refused click does
    // not reach the recorder and is missing from sent.
    if (op == "desktop_ui_click" && args["hwnd"] == kChooser) return {{"success", false}};
    return inner(op, args, t);
  };
  importdesign::close_import_wizard(io);
  std::vector<std::string> looked;
  for (const json& s : w.sent) {
    // Repeated searches for the same title are counted as one, so the test checks the order of the
    // titles and not how often each was looked for.
    if (s["op"] == "desktop_find_window" && (looked.empty() || looked.back() != s["args"]["titleContains"].get<std::string>())) {
      looked.push_back(s["args"]["titleContains"]);
    }
  }
  EXPECT_EQ(looked, (std::vector<std::string>{"Load EAGLE Designs", "EAGLE Import Wizard", "Import Wizard"}));
  // With Cancel refused, Escape is the last thing tried.
  EXPECT_EQ(w.sent.back()["op"], "desktop_press_key");
  EXPECT_EQ(w.sent.back()["args"]["keys"], json::array({"escape"}));
}

TEST(ImportWizard, FailureTexts) {
  struct Case {
    std::function<void(Played&)> setup;
    std::string text;
  };
  // One case for each stage of the run, each on a fresh wizard. The helper's refusal is passed on
  // word for word, while the other texts are the driver's own. The folder is given as C:/out and
  // appears in the message as C:\out, the form that was typed.
  const Case cases[] = {
      {[](Played& w) { w.no_exe = true; }, "X2.exe not found"},
      {[](Played& w) { w.refusal = "blocked_by_dialog: 'Confirm'"; }, "blocked_by_dialog: 'Confirm'"},
      {[](Played& w) { w.windows.clear(); }, "Zeziru's Import Wizard did not open"},
      {[](Played& w) { w.other_importer = true; }, "the EAGLE Import Wizard did not open (the importer chosen was not EAGLE)"},
      {[](Played& w) { w.dir_refused = true; }, "the wizard's output folder would not take C:\\out"},
      {[](Played& w) { w.vanishes_on = "Sheet_Options"; }, "the EAGLE Import Wizard closed on Sheet_Files"},
      {[](Played& w) { w.finish_sticks = true; }, "the EAGLE Import Wizard stayed open after Finish"},
  };
  for (const Case& c : cases) {
    Played w;
    c.setup(w);
    json steps = json::array();
    const auto done = importdesign::run_import_wizard(kFiles, std::string("C:/out"), steps, w.io());
    EXPECT_EQ(done ? std::string() : done.error(), c.text);
  }
}

TEST(ImportWizard, RelayHelpers) {
  EXPECT_FALSE(importdesign::relay_succeeded({{"success", false}}));
  EXPECT_FALSE(importdesign::relay_succeeded({{"status", "error"}}));
  // A reply with neither a success flag nor a status counts as success.
  EXPECT_TRUE(importdesign::relay_succeeded(json::object()));
  // Lower case, forward slashes and no slash at the end: folders that differ in these alone
  // compare as equal.
  EXPECT_EQ(importdesign::dir_compare_text("C:\\Out\\Dir\\\\"), "c:/out/dir");
  std::vector<json> nodes;
  // The nodes come out parent first and depth first, with the starting node included: a, b, c, d.
  // The child c comes before its parent's sibling d.
  importdesign::collect_children({{"name", "a"}, {"children", {{{"name", "b"}, {"children", {{{"name", "c"}}}}}, {{"name", "d"}}}}}, nodes);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[2]["name"], "c");
  EXPECT_EQ(nodes[3]["name"], "d");
}
