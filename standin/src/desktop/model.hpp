// How the played desktop and its Zeziru instances behave, as operations on
// the machine's state: the Z order and the foreground, dialogs and their
// buttons, main windows, documents, closes and ends. Every one runs with the
// store's lock held and does no file, process or network work: an instance
// that ends hands its process to the store, which ends it after the lock.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state.hpp"

namespace standin::desktop {

// The screen, a main window's default place, and where Windows parks a
// minimised window (160 x 28).
inline constexpr Rect kScreen{0, 0, 1920, 1080};
inline constexpr Rect kDefaultMain{100, 60, 1700, 960};
inline constexpr Rect kMinimised{-32000, -32000, -31840, -31972};

// windows.cpp: the desktop's windows.
Window* window(State& s, std::int64_t hwnd);
std::int64_t next_hwnd(State& s);
void remove_window(State& s, std::int64_t hwnd);
// To the top of the Z order; `activate` also restores it and gives it the foreground.
void raise(State& s, std::int64_t hwnd, bool activate);
// To the bottom of the Z order, the foreground unchanged.
void to_bottom(State& s, std::int64_t hwnd);
void restore(Window& w);
void minimize(State& s, Window& w);
// The topmost visible, not minimised window takes the foreground.
void pick_foreground(State& s);
nlohmann::json rect_json(const Rect& r);
nlohmann::json window_record(const Window& w);
nlohmann::json child_json(const ChildWindow& c);
// A button label as a person reads it: without the accelerator "&", any case.
std::string plain_label(std::string_view label);

// dialogs.cpp: dialogs and their buttons.
// A dialog of the box's instance (default: the first running one) above its
// own windows; none when no instance runs.
std::optional<std::int64_t> raise_dialog(State& s, const DialogSpec& box);
// Presses a dialog's button by its label: the dialog closes, and a save prompt
// goes on with the close it held back. False when there is no such button.
bool press_button(State& s, std::int64_t hwnd, std::string_view button);
void close_dialog(State& s, std::int64_t hwnd);

// instances.cpp: Zeziru instances.
// The main window's title and children from the instance's documents and panels.
void refresh_main(State& s, std::size_t index);
// Where, on a main window of that rectangle, the sheet view and the
// Components panel lie.
Rect sheet_view_rect(const Rect& main);
Rect components_panel_rect(const Rect& main);
// The main and hidden application windows of a started instance ("rect",
// "hung", "minimized", "foreground" of `fields`).
void create_windows(State& s, std::size_t index, const nlohmann::json& fields);
// The instance ends: its windows go and its process is retired.
void end_instance(State& s, std::size_t index);
// A close that reached its end: the instance ends, or with a wedged shutdown
// only its windows go.
void finish_close(State& s, std::size_t index);
// WM_CLOSE or a quit request on an instance's main window.
void close_main(State& s, int owner);
// Opens (or brings forward) a document of an instance by its path.
void open_document(State& s, std::size_t index, const std::string& path);
// The instance the agent and the control actions work on: the first running one.
Instance* first_running(State& s);
// The running instance of a process; none when no running instance has it.
Instance* instance_of_pid(State& s, std::int64_t pid);
// Retires a helper left behind by leave_helper; false when the pid is not one.
bool end_helper(State& s, std::int64_t pid);
// The projects open in the instance's workspace: its project documents and
// the agent's script project once joined.
nlohmann::json open_projects(const Instance& inst);
// Whether a document name is a project the workspace lists.
bool is_project_name(const std::string& name);

}  // namespace standin::desktop
