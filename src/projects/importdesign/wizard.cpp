// Zeziru's Import Wizard driven through the relay for EAGLE designs: the
// wizard started by its command line, the EAGLE importer chosen, the files
// added through the file dialog, the output folder set, the pages stepped
// through with Next until Finish. Every wait goes through the clock seam.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "base/clocks/clocks.hpp"
#include "projects/importdesign/importdesign.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/misc.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/settings.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace importdesign {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Works through a chain of windows: the chooser, the EAGLE wizard with its file dialog, then the
// wizard's pages. run_import_wizard starts a helper process that opens the first window, and from
// there each action is a relay call on a handle that find_window got by exact title. Nothing
// announces a change, so windows and pages are polled and typed text is read back before it is
// relied on. `steps` grows along the way and stays filled on failure, showing how far the run
// came. Once the chooser is open, failures go through failed, which closes the windows left over.
constexpr std::string_view kChooser = "Import Wizard";
constexpr std::string_view kEagleWizard = "EAGLE Import Wizard";
constexpr std::string_view kFileDialog = "Load EAGLE Designs";
constexpr std::string_view kEagleRow = "EAGLE Projects and Designs";
constexpr auto kPageLookEvery = 200ms;
// How many whole seconds the chooser's list is read for the EAGLE row before
// the import gives up; FERROLINK_IMPORT_ROW_WAIT_SEC sets another.
constexpr std::uint64_t kEagleRowSecs = 15;

// Fractions are cut off, which sets how the limits behave: 5.9 s counts as 5, so a test for more
// than 5 is first true at 6 s.
std::int64_t whole_secs(clocks::Steady::time_point since) {
  return std::chrono::duration_cast<std::chrono::seconds>(clocks::now() - since).count();
}

std::string to_backslashes(std::string text) {
  std::ranges::replace(text, '/', '\\');
  return text;
}

// Backslashes to forward slashes and ASCII letters lower-cased: two spellings
// of one file name compare equal.
std::string name_compare_text(std::string_view text) {
  std::string out = eda_checks::text::ascii_lower(text);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// The `value` texts of the controls a desktop_find_controls reply matched.
std::vector<std::string> control_values(const json& reply) {
  std::vector<std::string> values;
  const json* matches = support::member(reply, "matches");
  if (matches == nullptr || !matches->is_array()) return values;
  for (const json& m : *matches) {
    const json* value = support::member(m, "value");
    if (value != nullptr && value->is_string()) values.push_back(value->get<std::string>());
  }
  return values;
}

// The page is known by the first automation id that starts with "Sheet_". When there is none the
// answer is empty, and the page loop treats that as a page of its own.
std::string page_of(const std::vector<json>& nodes) {
  for (const json& n : nodes) {
    const std::string id = support::text_member(n, "automationId");
    if (id.starts_with("Sheet_")) return id;
  }
  return {};
}

// For failures once the chooser has opened. The windows are closed before the error goes back, so
// that they are not left on the screen for the next run to find.
std::expected<void, std::string> failed(const WizardIo& io, std::string text) {
  close_import_wizard(io);
  return std::unexpected(std::move(text));
}

// Adds one file through the wizard's file dialog; the failed step's reason otherwise.
std::optional<std::string_view> add_file(const WizardIo& io, const json& wizard, const std::string& file) {
  if (!click_button(io, wizard, "Add")) return "no Add button";
  const auto dialog = find_window(io, kFileDialog, 15);
  if (!dialog) return "no Load EAGLE Designs dialog";
  const std::string typed = to_backslashes(file);
  bool took = false;
  // The reply to the set call is not relied on: each of up to five tries waits, types the name and
  // reads the field back, and only a field that holds the name ends the loop early.
  for (int attempt = 0; attempt < 5 && !took; ++attempt) {
    clocks::sleep_for(600ms);
    relay(io, "desktop_ui_set", {{"hwnd", *dialog}, {"name", "File name:"}, {"role", "edit"}, {"text", typed}});
    for (const std::string& value : control_values(relay(io, "desktop_find_controls", {{"hwnd", *dialog}, {"automationId", "1148"}}))) {
      // Compared without regard to case or slash direction, so "C:\Boards\Amp.brd" matches
      // "c:/boards/amp.brd".
      if (name_compare_text(value) == name_compare_text(typed)) took = true;
    }
  }
  if (!took) {
    relay(io, "desktop_ui_click", {{"hwnd", *dialog}, {"name", "Cancel"}, {"role", "button"}});
    return "the file name would not take";
  }
  relay(io, "desktop_press_key",
        {{"keys", json::array({"enter"})}, {"hwnd", *dialog}, {"reason", "open the EAGLE file in Zeziru's import wizard"}});
  // Gives the dialog about 10 s to go away, so that the next file's Add click does not come while
  // it is still open. Running out of time is not a failure here.
  const auto pressed = clocks::now();
  while (find_window(io, kFileDialog, 1) && whole_secs(pressed) < 10) clocks::sleep_for(400ms);
  return std::nullopt;
}

}  // namespace

json relay(const WizardIo& io, std::string_view operation, const json& args) { return io.call_relay(operation, args, 20); }

// Lenient by design of the test: a reply that carries neither field counts as a success, so
// callers that need certainty look at the window afterwards.
bool relay_succeeded(const json& reply) {
  return support::member_or_null(reply, "success") != false && support::member_or_null(reply, "status") != "error";
}

bool click_button(const WizardIo& io, const json& hwnd, std::string_view name) {
  return relay_succeeded(relay(io, "desktop_ui_click", {{"hwnd", hwnd}, {"name", name}, {"role", "button"}}));
}

// Each node is copied together with its subtree. The recursion is as deep as the tree, for which
// ui_tree asks a maxDepth of 30.
void collect_children(const json& node, std::vector<json>& out) {
  out.push_back(node);
  if (const json* children = support::member(node, "children"); children != nullptr && children->is_array()) {
    for (const json& child : *children) collect_children(child, out);
  }
}

std::vector<json> ui_tree(const WizardIo& io, const json& hwnd) {
  const json reply = relay(io, "desktop_ui_tree", {{"hwnd", hwnd}, {"maxDepth", 30}, {"maxNodes", 2000}});
  std::vector<json> nodes;
  // The list is never empty: a reply without a root gives one null node. The page loop relies on
  // this when it takes a list of one or fewer as a tree that could not be read.
  collect_children(support::member_or_null(reply, "root"), nodes);
  return nodes;
}

std::optional<json> find_window(const WizardIo& io, std::string_view title, std::int64_t limit_secs) {
  const auto start = clocks::now();
  while (true) {
    const json reply = relay(io, "desktop_find_window", {{"titleContains", title}});
    if (const json* windows = support::member(reply, "windows"); windows != nullptr && windows->is_array()) {
      // The relay matches part of a title, so a search for "Import Wizard" can also return "EAGLE
      // Import Wizard". The exact comparison keeps the chooser and the importer apart.
      const auto it = std::ranges::find_if(*windows, [&](const json& w) { return support::member_or_null(w, "title") == title; });
      if (it != windows->end()) {
        const json hwnd = support::member_or_null(*it, "hwnd");
        if (hwnd.is_number_integer()) return hwnd;
      }
    }
    // Tested after the look, so the window is looked for at least once even with a limit of 0.
    if (whole_secs(start) >= limit_secs) return std::nullopt;
    clocks::sleep_for(500ms);
  }
}

// Trailing slashes are dropped as well, so "C:\Out\" and "c:/out" both become "c:/out".
std::string dir_compare_text(std::string_view folder) {
  std::string out = name_compare_text(folder);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

void close_import_wizard(const WizardIo& io) {
  // The window opened last is closed first. A window that is absent costs about a second of
  // looking, and Escape is sent only when the Cancel click fails.
  for (const std::string_view title : {kFileDialog, kEagleWizard, kChooser}) {
    const auto hwnd = find_window(io, title, 1);
    if (!hwnd) continue;
    if (!click_button(io, *hwnd, "Cancel")) {
      relay(io, "desktop_press_key", {{"keys", json::array({"escape"})}, {"hwnd", *hwnd}, {"reason", "close the import wizard"}});
    }
  }
}

std::expected<void, std::string> run_import_wizard(const std::vector<std::string>& files,
                                                   const std::optional<std::string>& output_dir, json& steps,
                                                   const WizardIo& io) {
  const auto exe = io.zeziru_exe_path();
  if (!exe) return std::unexpected("X2.exe not found");
  auto helper = io.spawn_helper(*exe, "-RImporterManager:RunImporterManagerDialog");
  if (!helper) return std::unexpected(helper.error());
  const auto chooser = find_window(io, kChooser, 60);
  if (!chooser) {
    // No window was found, so there is nothing to close; the helper gets up to 10 s to end.
    helper->wait(10s);
    return std::unexpected("Zeziru's Import Wizard did not open");
  }
  click_button(io, *chooser, "Next");

  std::optional<json> row;
  const auto row_secs = static_cast<std::int64_t>(support::whole_number_setting("FERROLINK_IMPORT_ROW_WAIT_SEC", kEagleRowSecs));
  const auto first_look = clocks::now();
  // The list may fill in after the chooser shows, so the tree is read again every half second.
  // With the default of 15 the search gives up once 16 whole seconds have passed, and it reads the
  // tree at least once.
  while (true) {
    for (const json& node : ui_tree(io, *chooser)) {
      if (support::member_or_null(node, "name") == kEagleRow) {
        row = node;
        break;
      }
    }
    if (row || whole_secs(first_look) > row_secs) break;
    clocks::sleep_for(500ms);
  }
  // The row is clicked by its screen position, so a row without a centre point is as useless as no
  // row, and both fail the same way.
  const json rect = row ? support::member_or_null(*row, "rect") : json();
  if (!rect.is_object() || !rect.contains("centerX") || !rect.contains("centerY")) {
    return failed(io, "no EAGLE row in the Import Wizard's list");
  }
  const json chose = relay(io, "desktop_click",
                           {{"x", rect["centerX"]}, {"y", rect["centerY"]}, {"hwnd", *chooser},
                            {"reason", "choose EAGLE in Zeziru's Import Wizard (its list answers no UI Automation)"}});
  // A failed click is only recorded. Whether EAGLE was really chosen shows in the next step, when
  // the window with the EAGLE wizard's title appears or does not.
  steps.push_back({{"step", "choose_eagle"}, {"ok", relay_succeeded(chose)}});
  click_button(io, *chooser, "Next");
  const auto wizard = find_window(io, kEagleWizard, 20);
  if (!wizard) return failed(io, "the EAGLE Import Wizard did not open (the importer chosen was not EAGLE)");

  for (const std::string& file : files) {
    if (const auto why = add_file(io, *wizard, file)) {
      steps.push_back({{"step", "add"}, {"file", file}, {"ok", false}, {"why", *why}});
      return failed(io, file + " could not be added");
    }
    steps.push_back({{"step", "add"}, {"file", file}, {"ok", true}});
  }

  const auto start = clocks::now();
  std::string last_page;
  // Holds the page on which Next was last pressed. Empty at first, it differs even from a page
  // without an id, so the first Next is not held back.
  std::optional<std::string> next_page;
  auto next_at = start;
  bool folder_set = false;
  while (true) {
    if (whole_secs(start) > 599) return failed(io, "the EAGLE Import Wizard was still on " + last_page);
    // Cancelling is not honoured once the previous look showed Sheet_Output or Sheet_Finish; the
    // run then goes on to its end.
    if (io.run_cancel_requested() && last_page != "Sheet_Output" && last_page != "Sheet_Finish") {
      return failed(io, "cancelled by cancel_run");
    }
    const std::vector<json> nodes = ui_tree(io, *wizard);
    // A single node can mean a closed wizard or one failed read, so the window is looked up before
    // giving up. If it is still there, the loop goes on.
    if (nodes.size() <= 1 && !find_window(io, kEagleWizard, 1)) {
      return failed(io, "the EAGLE Import Wizard closed on " + last_page);
    }
    const std::string page = page_of(nodes);
    if (page != last_page) {
      steps.push_back({{"step", "page"}, {"page", page}, {"atSec", whole_secs(start)}});
      io.set_run_step("wizard page " + page);
      last_page = page;
    }
    // Done once, and before Next is pressed, because Next would leave the page that holds the
    // folder field.
    if (page == "Sheet_IntLib" && output_dir && !folder_set) {
      const std::string folder = to_backslashes(*output_dir);
      std::error_code ec;
      // The error code is ignored: what decides is whether the field, read back below, holds the
      // folder.
      std::filesystem::create_directories(support::local_path(*output_dir), ec);
      relay(io, "desktop_ui_set", {{"hwnd", *wizard}, {"automationId", "DirEdit_IntLib"}, {"text", folder}});
      const auto values =
          control_values(relay(io, "desktop_find_controls", {{"hwnd", *wizard}, {"automationId", "DirEdit_IntLib"}}));
      if (std::ranges::none_of(values, [&](const std::string& v) { return dir_compare_text(v) == dir_compare_text(folder); })) {
        return failed(io, "the wizard's output folder would not take " + folder);
      }
      steps.push_back({{"step", "output_dir"}, {"dir", folder}});
      folder_set = true;
    }
    // Leaves before the Next click, since the last page is ended with Finish.
    if (page == "Sheet_Finish") break;
    // Sheet_Output gets no click at all; the loop waits for it to move on by itself. Elsewhere a
    // new page gets Next at once and the same page again after 6 s: pressed at 0 s, it is not
    // pressed at 5.8 s but is at 6 s.
    if (page != "Sheet_Output" && (next_page != page || whole_secs(next_at) > 5)) {
      click_button(io, *wizard, "Next");
      next_page = page;
      next_at = clocks::now();
    }
    // The page is looked at often, so that the next one is answered as soon
    // as it shows; Next is pressed again only after the same page stayed.
    clocks::sleep_for(kPageLookEvery);
  }

  click_button(io, *wizard, "Finish");
  const auto finished = clocks::now();
  while (true) {
    // The window going away is taken as success. The helper process then gets up to 600 s to end
    // before the caller goes on to look for the project.
    if (!find_window(io, kEagleWizard, 1)) {
      steps.push_back({{"step", "finish"}, {"atSec", whole_secs(start)}});
      helper->wait(600s);
      return {};
    }
    if (whole_secs(finished) >= 31) return failed(io, "the EAGLE Import Wizard stayed open after Finish");
    clocks::sleep_for(500ms);
  }
}

WizardIo live_wizard_io() {
  WizardIo io;
  io.call_relay = [](std::string_view op, const json& args, std::uint64_t secs) { return ob::call_relay(op, args, secs); };
  io.zeziru_exe_path = [] { return lifecycle::zeziru_exe_path(); };
  io.spawn_helper = [](const std::string& program, std::string_view argument) -> std::expected<WizardHelper, std::string> {
    auto child = lifecycle::spawn_zeziru_helper(program, argument);
    if (!child) return std::unexpected(child.error());
    // std::function needs a target that can be copied, so the process is held through a shared
    // pointer. It lives as long as some copy of the wait function does.
    auto held = std::make_shared<win32::ChildProcess>(std::move(*child));
    return WizardHelper{[held](std::chrono::nanoseconds limit) { lifecycle::wait_for_child_exit(*held, limit); }};
  };
  io.set_run_step = [](std::string_view step) { misc::set_run_step(step); };
  io.run_cancel_requested = [] { return misc::run_cancel_requested(); };
  return io;
}

}  // namespace importdesign
