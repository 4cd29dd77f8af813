// Instance records from process and window records, and the choice of one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/instance/instance.hpp"

using nlohmann::json;

// An edition or a version after the product name makes any title a main window. With neither, the
// title must be the bare product name: "Zeziru Designer" parses, while "Board.PcbDoc - Zeziru
// Designer" gives nullopt. The document is the text before " - ", so "Note: " in front of the
// name, or a title that starts with the dash, yields none. A version needs its closing bracket,
// hence no version for "(24.1".
TEST(TitleParse, EditionVersionAndDocument) {
  // Each parsed title carries all three members, with null for what was not found. A missing
  // member would not compare equal to a null one.
  const json none = nullptr;
  const std::pair<const char*, json> cases[] = {
      {"Board.PcbDoc - Zeziru Designer Develop (25.3.1)", {{"adVersion", "25.3.1"}, {"document", "Board.PcbDoc"}, {"edition", "Develop"}}},
      {"Zeziru Designer", {{"adVersion", none}, {"document", none}, {"edition", none}}},
      {"Zeziru Designer Professional", {{"adVersion", none}, {"document", none}, {"edition", "Professional"}}},
      {"Zeziru Designer Pro (24.1)", {{"adVersion", "24.1"}, {"document", none}, {"edition", "Pro"}}},
      {"Zeziru Designer (24.1)", {{"adVersion", "24.1"}, {"document", none}, {"edition", none}}},
      {"Zeziru Designer (24.1", {{"adVersion", none}, {"document", none}, {"edition", none}}},
      {"ab - Zeziru Designer Viewer", {{"adVersion", none}, {"document", "ab"}, {"edition", "Viewer"}}},
      {"a - Zeziru Designer Viewer", {{"adVersion", none}, {"document", "a"}, {"edition", "Viewer"}}},
      {"- Zeziru Designer Viewer", {{"adVersion", none}, {"document", none}, {"edition", "Viewer"}}},
      {"Note: Zeziru Designer Develop", {{"adVersion", none}, {"document", none}, {"edition", "Develop"}}},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(instance::parse_main_window_title(title), expected) << title;
  for (const char* title : {"Board.PcbDoc - Zeziru Designer", "Notes about Zeziru Designer  ", "X2", "Zeziru"}) {
    EXPECT_EQ(instance::parse_main_window_title(title), std::nullopt) << title;
  }
}

// Edges become a size by subtraction: left 10 and right 110 give width 100, top 20 and bottom 70
// give height 50. An array is read as left, top, right, bottom, so 10, 10, 25, 25 is 15 by 15. An
// object that already has a width passes through unchanged. Edges that are missing or not whole
// numbers count as 0, which is why right 4.5 still gives width 0.
TEST(WindowRect, EveryForm) {
  const std::pair<json, json> cases[] = {
      {{{"rect", {{"left", 10}, {"top", 20}, {"right", 110}, {"bottom", 70}}}},
       {{"height", 50}, {"left", 10}, {"top", 20}, {"width", 100}}},
      {{{"rect", {{"width", 5}, {"x", 1}}}}, {{"width", 5}, {"x", 1}}},
      {{{"rect", {10, 10, 25, 25}}}, {{"height", 15}, {"left", 10}, {"top", 10}, {"width", 15}}},
      {{{"rect", {{"left", "a"}, {"right", 4.5}}}}, {{"height", 0}, {"left", 0}, {"top", 0}, {"width", 0}}},
  };
  for (const auto& [record, rect] : cases) EXPECT_EQ(instance::window_rect(record), rect) << record;
  // No rect, an array without four numbers and a string all give nullopt, not a rectangle of
  // zeros, so callers can tell an unknown size from an empty one.
  for (const json& record : {json::object(), json{{"rect", {1, 2, 3}}}, json{{"rect", "0,0,1,1"}}}) {
    EXPECT_EQ(instance::window_rect(record), std::nullopt) << record;
  }
}

// Windows 2 and 7 must drop out, one for being 15 by 15 and the other for being hidden. Window 3
// is just 25 wide but 800 high and stays, so being narrow is not enough to be dropped. Windows
// without a rect are kept, since there is no size to judge them by.
TEST(ZeziruWindows, KindsFiltersAndOrder) {
  const json records = json::parse(R"J([
    {"hwnd": 1, "pid": 7, "title": "Confirm", "className": "TMessageForm", "rect": [0, 0, 300, 200]},
    {"hwnd": 2, "pid": 7, "title": "tiny", "className": "TPanel", "rect": [10, 10, 25, 25]},
    {"hwnd": 3, "pid": 7, "title": "tall", "className": "TPanel", "rect": [0, 0, 25, 800]},
    {"hwnd": 4, "pid": 7, "title": "X2", "className": "TMessageForm"},
    {"hwnd": 5, "pid": 7, "title": "X2 says hello", "className": "TMessageForm", "visible": true},
    {"hwnd": 6, "pid": 7, "title": "Demo.PcbDoc - Zeziru Designer Develop (25.3)", "className": "TDocumentForm", "enabled": false},
    {"hwnd": 7, "pid": 7, "title": "hidden", "visible": false},
    {"hwnd": 8, "pid": 7, "className": "#32770"}
  ])J");
  const json windows = instance::windows_from_records(records);
  std::vector<std::pair<int, std::string>> kinds;
  for (const auto& w : windows) kinds.emplace_back(w["hwnd"].get<int>(), w["kind"].get<std::string>());
  // Sorted by kind: main, script error, dialog, other. Within a kind the record order holds, as 1,
  // 5, 8 show. Only the exact title "X2" makes a script error box here; "X2 says hello" is a plain
  // dialog. Window 8 has no title and is a dialog by its class alone, #32770 being the class of
  // standard Windows dialogs.
  const std::vector<std::pair<int, std::string>> expected = {
      {6, "main"}, {4, "script_error_modal"}, {1, "dialog"}, {5, "dialog"}, {8, "dialog"}, {3, "other"}};
  EXPECT_EQ(kinds, expected);
  // The record gave neither rect nor visible: the first comes out as null, the second as true. An
  // explicit enabled false is kept.
  EXPECT_EQ(windows[0], json::parse(R"J({"adVersion":"25.3","className":"TDocumentForm","document":"Demo.PcbDoc",
    "edition":"Develop","enabled":false,"hwnd":6,"kind":"main","pid":7,"rect":null,
    "title":"Demo.PcbDoc - Zeziru Designer Develop (25.3)","visible":true})J"));
  // Index 4 is window 8, whose record has no title and no enabled member; they default to an empty
  // string and true.
  EXPECT_EQ(windows[4]["title"], "");
  EXPECT_EQ(windows[4]["enabled"], true);
  EXPECT_FALSE(windows[1].contains("edition"));
}

// The key is the last folder before the executable. Quotes, arguments, either kind of slash and
// doubled slashes make no difference, and the space in "Program Files" does not end an unquoted
// path. With no folder left to name, as for a bare X2.EXE, an empty line or null, the key falls
// back to "pid" and the process id, so it still tells processes apart.
TEST(InstallKey, FolderHoldingTheExecutable) {
  const std::pair<json, std::string> cases[] = {
      {"C:\\Program Files\\Zeziru\\ADDevelop\\X2.EXE", "ADDevelop"},
      {"\"C:\\Program Files\\Zeziru\\AD24\\X2.EXE\" -RScript", "AD24"},
      {"/opt/Zeziru//AD25/X2.exe", "AD25"},
      {"X2.EXE", "pid1234"},
      {"\\\\X2.EXE\\", "pid1234"},
      {"", "pid1234"},
      {nullptr, "pid1234"},
  };
  for (const auto& [line, key] : cases) EXPECT_EQ(instance::install_key(line, 1234), key) << line;
}

namespace {
// Shared by the tests below, with awkward input on purpose: process 300 is listed before 200,
// process 200 has two main windows, and window 41 belongs to process 400, which has no process
// record. Changing a record here changes the indexes and pids those tests expect.
json two_instances() {
  const json processes = json::parse(R"J([
    {"pid": 300, "commandLine": "\"C:\\Program Files\\Zeziru\\AD24\\X2.EXE\""},
    {"pid": 200, "commandLine": "C:\\Program Files\\Zeziru\\ADDevelop\\X2.EXE"}
  ])J");
  const json windows = instance::windows_from_records(json::parse(R"J([
    {"hwnd": 31, "pid": 300, "title": "Zeziru Designer Professional (24.0)", "rect": [0,0,900,700]},
    {"hwnd": 21, "pid": 200, "title": "Board.PcbDoc - Zeziru Designer Develop (25.3)", "rect": [0,0,900,700]},
    {"hwnd": 22, "pid": 200, "title": "Other.PcbDoc - Zeziru Designer Develop (25.3)", "rect": [0,0,900,700]},
    {"hwnd": 41, "pid": 400, "title": "Zeziru Designer", "rect": [0,0,900,700]}
  ])J"));
  return instance::instances_from(processes, windows);
}
}  // namespace

TEST(Instances, OnePerProcessInPidOrder) {
  const json list = two_instances();
  ASSERT_EQ(list.size(), 3u);
  // Process 200 comes first although it was listed second. Of its windows 21 and 22 the first one
  // supplies hwnd, title and document. The exe is the whole unquoted command line, spaces
  // included.
  EXPECT_EQ(list[0], json::parse(R"J({"adVersion":"25.3","document":"Board.PcbDoc","edition":"Develop",
    "exe":"C:\\Program Files\\Zeziru\\ADDevelop\\X2.EXE","hwnd":21,"key":"ADDevelop","pid":200,
    "title":"Board.PcbDoc - Zeziru Designer Develop (25.3)"})J"));
  EXPECT_EQ(list[1]["key"], "AD24");
  // A main window is enough to make an instance. Without a process record exe is null and the key
  // is built from the pid; the edition, which the title does not give, is filled in as "Designer".
  EXPECT_EQ(list[2], json::parse(R"J({"adVersion":null,"document":null,"edition":"Designer","exe":null,"hwnd":41,
    "key":"pid400","pid":400,"title":"Zeziru Designer"})J"));
}

// 4294967295 is the largest value 32 bits hold, so one more is refused, as are a negative number,
// a number written as text, a record without a pid and a record that is not an object.
TEST(Instances, ARecordsPidIsAProcessIdWithin32Bits) {
  const std::pair<json, std::optional<std::uint32_t>> cases[] = {
      {{{"pid", 4242}}, 4242u},           {{{"pid", 4294967295u}}, 4294967295u},
      {{{"pid", 4294967296u}}, std::nullopt}, {{{"pid", -1}}, std::nullopt},
      {{{"pid", "4242"}}, std::nullopt},  {json::object(), std::nullopt},
      {json::array({4242}), std::nullopt}};
  for (const auto& [record, pid] : cases) EXPECT_EQ(instance::record_pid(record), pid) << record;
  // A window beyond the bound is never an instance.
  const auto windows_of = [](std::uint64_t pid) {
    return instance::windows_from_records(
        json::array({{{"hwnd", 1}, {"pid", pid}, {"title", "Zeziru Designer"}, {"rect", {0, 0, 900, 700}}}}));
  };
  EXPECT_EQ(instance::instances_from(json::array(), windows_of(4242)).size(), 1u);
  // Same window as the line above except for the pid, so only the bound can remove it. Cut to 32
  // bits, 4294967296 would turn into 0 and name another process.
  EXPECT_TRUE(instance::instances_from(json::array(), windows_of(4294967296u)).empty());
}

// Words match without regard to case, and a pid may be a number or text with spaces around it.
// When several instances match, the first in the list wins: "designer" occurs in all three titles
// and gives 200, even though 400 is the one whose edition is "Designer".
TEST(Instances, SelectionByPidKeyOrWord) {
  const json list = two_instances();
  const std::pair<json, int> cases[] = {
      {"develop", 200}, {"ad24", 300}, {"AD24", 300}, {300, 300}, {" 300 ", 300}, {"300", 300},
      {"professional", 300}, {"board.pcbdoc", 200}, {"pid400", 400}, {"designer", 200},
  };
  for (const auto& [wanted, pid] : cases) {
    const auto chosen = instance::select_from(list, wanted);
    ASSERT_TRUE(chosen) << wanted;
    EXPECT_EQ((*chosen)["pid"], pid) << wanted;
  }
}

TEST(Instances, SelectionFailures) {
  const json list = two_instances();
  // Null, an empty string and "auto" in any case or spacing all mean no preference. With three
  // instances that is an error carrying the full list, so the caller can choose from it.
  for (const json& wanted : {json(nullptr), json(""), json("AUTO"), json("  auto ")}) {
    const auto chosen = instance::select_from(list, wanted);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error()["errorCode"], "ambiguous_instance");
    EXPECT_EQ(chosen.error()["error"], "3 Zeziru instances are running \u2014 say which one");
    EXPECT_EQ(chosen.error()["instances"], list);
  }
  const auto missing = instance::select_from(list, "Nowhere");
  ASSERT_FALSE(missing);
  // The message quotes the wanted word after lower-casing, hence "nowhere" for "Nowhere".
  EXPECT_EQ(missing.error(), json({{"success", false},
                                   {"error", "no running Zeziru matches instance=nowhere"},
                                   {"errorCode", "instance_not_found"},
                                   {"instances", list}}));
  // An empty list is reported as nothing running, even when a particular instance was asked for.
  const auto none = instance::select_from(json::array(), "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), json({{"success", false},
                                {"error", "no Zeziru is running"},
                                {"errorCode", "zeziru_not_running"},
                                {"instances", json::array()}}));
  // With a single instance, no preference is enough to choose it. Element 1 is process 300, as the
  // list is in pid order.
  const json one = json::array({list[1]});
  EXPECT_EQ(instance::select_from(one, nullptr).value()["pid"], 300);
  EXPECT_EQ(instance::select_from(one, "auto").value()["pid"], 300);
}

TEST(Instances, MainWindowOfTheSelectedProcessElseTheFirst) {
  const json windows = instance::windows_from_records(json::parse(R"J([
    {"hwnd": 9, "pid": 5, "title": "Confirm", "className": "TMessageForm", "rect": [0,0,300,200]},
    {"hwnd": 21, "pid": 200, "title": "Zeziru Designer Develop", "rect": [0,0,900,700]},
    {"hwnd": 31, "pid": 300, "title": "Zeziru Designer Pro", "rect": [0,0,900,700]}
  ])J"));
  // Sorting has put the dialog last, so the list reads 21, 31, 9. A selected process with no main
  // window, such as 999, falls back to the first main window, just as no selection does.
  EXPECT_EQ(instance::main_window_from(windows, json{{"pid", 300}}).value()["hwnd"], 31);
  EXPECT_EQ(instance::main_window_from(windows, json{{"pid", 999}}).value()["hwnd"], 21);
  EXPECT_EQ(instance::main_window_from(windows, std::nullopt).value()["hwnd"], 21);
  // Only the dialog is passed in here. The fallback picks among main windows and does not settle
  // for another kind.
  EXPECT_EQ(instance::main_window_from(json::array({windows[2]}), std::nullopt), std::nullopt);
}

// A leading quote ends the path at the next quote, or at the end of the line if it is never
// closed; spaces before the quote are skipped. Without a quote the first space ends the path.
TEST(ProgramPath, QuotedOrUpToTheFirstSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"C:\\Program Files\\Zeziru\\AD24\\X2.EXE\" -RScriptingSystem:RunScript(x)", "C:\\Program Files\\Zeziru\\AD24\\X2.EXE"},
      {"C:\\Zeziru\\X2.EXE -R", "C:\\Zeziru\\X2.EXE"},
      {"  \"C:\\unclosed\\X2.EXE", "C:\\unclosed\\X2.EXE"},
      {"/opt/z/X2.exe", "/opt/z/X2.exe"},
      {"", ""},
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(instance::program_path(line), path) << line;
}
