// The window and process helpers on this machine: processes from /proc,
// windows, posted messages, registry and drives from the stand-in desktop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>

#include "support/live_standin.hpp"
#include "processes.hpp"
#include "support/paths.hpp"
#include "desktop/win32/win32.hpp"

using nlohmann::json;

namespace {

// A process of the build's holder program started under a given file name.
class NamedProcess {
 public:
  // Puts the holder program in the folder under the wanted name and starts it from there, so the
  // running process carries that file name. The checks do not stop the test, so a failed start
  // leaves holder_ as it was constructed.
  NamedProcess(const std::filesystem::path& folder, const std::string& name) {
    const auto program = folder / name;
    EXPECT_TRUE(standin::place_program(std::filesystem::path(FERROLINK_BIN_DIR) / "standin" / "zeziru-standin", program));
    std::string error;
    auto started = standin::spawn_holder(program, &error);
    EXPECT_TRUE(started) << error;
    if (started) holder_ = *started;
  }
  // Ends the process when the object leaves scope, which AnEndedProcessIsGone uses to end it at a
  // known point.
  ~NamedProcess() { standin::end_holder(holder_); }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(holder_.pid); }

 private:
  standin::Holder holder_;
};

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t pid) { return std::ranges::find(list, pid) != list.end(); }

}  // namespace

TEST(Win32Processes, X2ExeInAnyLetterCaseOnly) {
  // Declared first and therefore destroyed last, after the processes started from this folder have
  // ended.
  TempDir dir;
  NamedProcess lower(dir.path(), "x2.exe");
  // The whole file name has to match, letter case aside: this one has something after it and the
  // next one something before it.
  NamedProcess upper(dir.path(), "X2.EXE.bak");
  NamedProcess prefixed(dir.path(), "AX2.EXE");
  const auto pids = win32::x2_process_ids();
  ASSERT_TRUE(pids);
  EXPECT_TRUE(contains(*pids, lower.pid()));
  EXPECT_FALSE(contains(*pids, upper.pid()));
  EXPECT_FALSE(contains(*pids, prefixed.pid()));
  // The path keeps the spelling the file was created with.
  EXPECT_EQ(win32::process_image_path(lower.pid()), (dir.path() / "x2.exe").string());
  // Asked of one process alone, the same answers.
  EXPECT_EQ(win32::x2_process_runs(lower.pid()), true);
  EXPECT_EQ(win32::x2_process_runs(upper.pid()), false);
  EXPECT_EQ(win32::x2_process_runs(prefixed.pid()), false);
  EXPECT_EQ(win32::x2_process_runs(static_cast<std::uint32_t>(::getpid())), false);
}

TEST(Win32Processes, AnEndedProcessIsGone) {
  TempDir dir;
  // Kept outside the block so that the number can still be asked about after its process has
  // ended.
  std::uint32_t pid = 0;
  {
    NamedProcess p(dir.path(), "X2.exe");
    pid = p.pid();
    EXPECT_TRUE(contains(win32::x2_process_ids().value(), pid));
    EXPECT_EQ(win32::x2_process_runs(pid), true);
  }
  EXPECT_FALSE(contains(win32::x2_process_ids().value(), pid));
  EXPECT_EQ(win32::x2_process_runs(pid), false);
}

TEST(Win32Windows, NoStandinMeansNoWindowsKeysOrDrives) {
  ::unsetenv("FERROLINK_STANDIN_DESKTOP");
  // Having no desktop counts as an empty window list, not as a failed listing, which would be an
  // optional without a value.
  EXPECT_EQ(win32::top_level_windows(), std::vector<win32::TopLevelWindow>{});
  EXPECT_TRUE(win32::child_window_texts(5).empty());
  EXPECT_FALSE(win32::post_wm_close(5));
  EXPECT_FALSE(win32::open_key_64(win32::RegRoot::local_machine, "SOFTWARE\\Zeziru\\Builds"));
  EXPECT_TRUE(win32::fixed_drive_roots().empty());
}

TEST(Win32Windows, VisibleTopLevelWindowsInZOrder) {
  // The instance is put in the foreground so that its main window is listed first, ahead of the
  // other visible window.
  LiveStandin s(machine_with({"ADDevelop"}, {{"foreground", true}}));
  const auto windows = win32::top_level_windows();
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 2u) << "the hidden application window is not listed";
  EXPECT_EQ((*windows)[0].class_name, "TDocumentForm");
  EXPECT_EQ((*windows)[0].hwnd, s.main_hwnd());
  EXPECT_EQ((*windows)[0].pid, s.pid());
  EXPECT_EQ((*windows)[0].thread_id, s.pid());
  EXPECT_TRUE((*windows)[0].enabled);
  EXPECT_FALSE((*windows)[0].hung);
  EXPECT_EQ((*windows)[1].class_name, "Chrome_WidgetWin_1");

  const auto dialog = s.machine().raise_dialog({.title = "Confirm", .body = "Sure?", .buttons = {"&Yes", "&No"}});
  ASSERT_TRUE(dialog);
  // Hung and disabled are separate states: the dialog disables the main window, and this call
  // marks it as hung as well. Both are checked on entry 1, since the dialog now comes first.
  s.machine().set_hung(s.main_hwnd(), true);
  const auto after = win32::top_level_windows().value();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].hwnd, *dialog);
  EXPECT_FALSE(after[1].enabled) << "a modal dialog disables the main window";
  EXPECT_TRUE(after[1].hung);
}

// Class names are cut to 127 characters and child texts to 255, the room left by buffers of 128
// and 256 once the terminating null is counted. Values of exactly that length must come through
// whole, and longer ones lose only the excess.
TEST(Win32Windows, ClassNamesAndTextsAsWindowsBuffersHoldThem) {
  LiveStandin s(json::object());
  const std::string class127(127, 'C');
  const std::string text255(255, 't');
  const auto hwnd = s.machine().add_window({{"className", class127 + "overflow"},
                                            {"title", "long"},
                                            {"children", {{{"className", class127}, {"text", text255}},
                                                          {{"className", "Edit"}, {"text", text255 + "cut"}}}}});
  ASSERT_TRUE(hwnd);
  const auto windows = win32::top_level_windows().value();
  EXPECT_EQ(windows.at(0).class_name, class127);
  const auto children = win32::child_window_texts(*hwnd);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].class_name, class127);
  EXPECT_EQ(children[0].text, text255);
  EXPECT_EQ(children[1].text, text255);
  EXPECT_EQ(children[1].parent, *hwnd);
  EXPECT_TRUE(children[1].visible);
}

TEST(Win32Windows, AVanishedWindow) {
  LiveStandin s(machine_with({"ADDevelop"}));
  const auto dialog = s.machine().raise_dialog({.title = "Information", .body = "Done.", .buttons = {"OK"}});
  ASSERT_TRUE(dialog);
  // The two children are the body text and the single button.
  EXPECT_EQ(win32::child_window_texts(*dialog).size(), 2u);
  // Buttons are found regardless of letter case: ok presses OK. The dialog closes, and its handle,
  // still held in the test, must then give no texts and refuse a close message.
  ASSERT_TRUE(s.machine().press_button(*dialog, "ok"));
  EXPECT_TRUE(win32::child_window_texts(*dialog).empty());
  EXPECT_FALSE(win32::post_wm_close(*dialog));
}

TEST(Win32Messages, CloseAClearInstanceAndQuitAnother) {
  LiveStandin s(machine_with({"ADDevelop", "AD24"}));
  const std::uint32_t first = s.pid(0);
  const std::uint32_t second = s.pid(1);
  // Nothing is unsaved in this instance, so the close message ends it at once, without a prompt.
  EXPECT_TRUE(win32::post_wm_close(s.main_hwnd(0)));
  EXPECT_FALSE(contains(s.machine().instance_pids(), first));
  EXPECT_FALSE(contains(win32::x2_process_ids().value(), first)) << "the process ended with its window";
  // WM_QUIT goes to a thread and not to a window, so this takes an id where the close above takes
  // a handle. It ends the second instance, and posting to the same id again then fails.
  EXPECT_TRUE(win32::post_wm_quit(second));
  EXPECT_TRUE(s.machine().instance_pids().empty());
  EXPECT_FALSE(win32::post_wm_quit(second)) << "no such thread any more";
  const auto posts = s->received();
  EXPECT_TRUE(std::ranges::any_of(posts, [](const standin::Received& r) {
    return r.channel == "desktop" && r.operation == "post" && r.args.value("message", "") == "WM_QUIT";
  }));
}

TEST(Win32Messages, CloseWithUnsavedWorkRaisesTheSavePrompt) {
  LiveStandin s(machine_with({"ADDevelop"}));
  ASSERT_TRUE(s.machine().set_dirty(s.pid(), "Board.PcbDoc", true));
  // True means only that the message was posted; the unsaved document keeps the instance open
  // behind a prompt.
  EXPECT_TRUE(win32::post_wm_close(s.main_hwnd()));
  const auto windows = win32::top_level_windows().value();
  // The prompt is looked up by class name through a projection on the member, and the main window
  // further down by its handle, so neither depends on its position in the list.
  const auto prompt = std::ranges::find(windows, std::string("TMessageForm"), &win32::TopLevelWindow::class_name);
  ASSERT_NE(prompt, windows.end());
  EXPECT_EQ(prompt->pid, s.pid());
  std::vector<std::string> texts;
  for (const auto& c : win32::child_window_texts(prompt->hwnd)) texts.push_back(c.text);
  // The question comes first and then the buttons, with the ampersands that mark their access
  // keys. Pressing a button by name leaves the ampersand out, as the No below does.
  EXPECT_EQ(texts, (std::vector<std::string>{"Save changes to Board.PcbDoc?", "&Yes", "&No", "Cancel"}));
  const auto main = std::ranges::find(windows, s.main_hwnd(), &win32::TopLevelWindow::hwnd);
  ASSERT_NE(main, windows.end());
  EXPECT_FALSE(main->enabled);
  EXPECT_TRUE(win32::post_wm_close(s.main_hwnd())) << "the close waits behind the prompt";
  // The second close must not raise a second prompt, so the number of windows stays the same.
  EXPECT_EQ(win32::top_level_windows().value().size(), windows.size());
  // Answering No discards the changes and lets the waiting close go through, which ends the
  // instance.
  ASSERT_TRUE(s.machine().press_button(prompt->hwnd, "No"));
  EXPECT_TRUE(s.machine().instance_pids().empty());
}

TEST(Win32Registry, KeysValuesAndDrives) {
  LiveStandin s(json::parse(R"({
    "drives": [{"letter": "D", "type": "fixed"}, {"letter": "C", "type": "fixed"}, {"letter": "E", "type": "removable"}],
    "installs": [{"key": "AD24", "registry": {"Count": {"type": "REG_DWORD", "data": 3}}}]
  })"));
  const auto roots = win32::fixed_drive_roots();
  // The removable drive E is left out, and the fixed ones come back in letter order although D was
  // listed before C.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_TRUE(roots[0].ends_with("drive_c"));
  EXPECT_TRUE(roots[1].ends_with("drive_d"));
  const auto builds = win32::open_key_64(win32::RegRoot::local_machine, "SOFTWARE\\Zeziru\\Builds");
  ASSERT_TRUE(builds);
  EXPECT_EQ(win32::reg_subkey_name(*builds, 0), "AD24");
  // An index past the last subkey gives no value, which is how a caller walking the keys from 0
  // knows where to stop.
  EXPECT_EQ(win32::reg_subkey_name(*builds, 1), std::nullopt);
  // Registry paths ignore letter case, so this spelling opens the same key.
  const auto build = win32::open_key_64(win32::RegRoot::local_machine, "software\\zeziru\\builds\\AD24");
  ASSERT_TRUE(build);
  EXPECT_EQ(win32::reg_string_value(*build, "name"), "Zeziru Designer");
  // Only string values are read: a REG_DWORD that exists gives the same empty answer as a value
  // that does not.
  EXPECT_EQ(win32::reg_string_value(*build, "Count"), std::nullopt);
  EXPECT_EQ(win32::reg_string_value(*build, "Missing"), std::nullopt);
  EXPECT_FALSE(win32::open_key_64(win32::RegRoot::local_machine, "SOFTWARE\\Nobody"));
}

// Windows ignores letter case in paths but the file system under this test may not, so the helpers
// have to match each folder and file name themselves.
TEST(Win32Files, PathsReadIgnoringLetterCase) {
  TempDir dir;
  dir.write("Program Files/Zeziru/AD24/X2.exe", "x");
  const std::string base = dir.path().string();
  EXPECT_TRUE(win32::is_file(base + "/Program Files/Zeziru/AD24/X2.exe"));
  EXPECT_TRUE(win32::is_file(base + "/program files/zeziru/ad24/X2.EXE"));
  // A folder that exists is still not a file.
  EXPECT_FALSE(win32::is_file(base + "/Program Files/Zeziru/AD24"));
  EXPECT_FALSE(win32::is_file(base + "/Program Files/Zeziru/AD25/X2.EXE"));
  // Entries come back in their stored spelling, whatever case the question used. A folder that
  // does not exist gives no value, which keeps it apart from an empty one.
  EXPECT_EQ(win32::folder_entries(base + "/PROGRAM FILES/zeziru"), std::vector<std::string>{"AD24"});
  EXPECT_EQ(win32::folder_entries(base + "/nothing"), std::nullopt);
}
