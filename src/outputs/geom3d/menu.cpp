// The menu lane of the 3D export: Zeziru's File > Export entries opened by a
// helper X2.exe, the exporter recognised by its file dialog's "Save as type"
// box, the target typed into the file name box, Save and the Export Options
// answered, and the file waited for until its size holds. The agent loop is
// stopped before the first dialog and started again at the end. A file
// already at the target is set aside in its folder first: put back when the
// lane writes nothing, removed once the export has written the target.
#include <algorithm>
#include <system_error>

#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "outputs/geom3d/geom3d.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "eda_base/jsonbound.hpp"

namespace geom3d {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exports a board by operating Zeziru's own windows, with every dialog, process and agent action
// going through the MenuIo callbacks that live_menu_io binds to the real desktop. export_by_menu
// finds the right exporter, names the file, answers the boxes and watches the file grow, finding
// dialogs by title and then acting on their handles. The outcome is collected in one reply instead
// of being returned at once, because once the agent has stopped the branches must all reach the
// shared cleanup and restart at the end.
constexpr std::string_view kWrittenHint =
    "Written by Zeziru's own exporter (File > Export) with its default options: the whole board, components with their "
    "3D bodies, pad holes. The file is of the board as it is open in Zeziru.";

// Truncates, so 14.9 seconds counts as 14 and a loop testing for less than 15 runs until 15 full
// seconds have passed.
std::int64_t whole_secs_since(clocks::Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(clocks::now() - start).count();
}

std::optional<std::int64_t> hwnd_of(const json& dialog) { return support::int_value(support::member_or_null(dialog, "hwnd")); }

// The `value` texts of a find-controls reply's matches (its own, else those
// inside `output`).
std::vector<std::string> match_values(const json& reply) {
  const json* matches = support::member(reply, "matches");
  json inner;
  if (matches == nullptr) {
    if (const json* output = support::member(reply, "output")) {
      matches = support::member(*output, "matches");
    } else if (reply.is_object() && reply.contains("output") && reply["output"].is_string()) {
      inner = eda_checks::jsonio::parse_bounded(reply["output"].get<std::string>());
      matches = support::member(inner, "matches");
    }
  }
  std::vector<std::string> values;
  // No list reads the same as no matches. The callers then see an exporter of unknown type or a
  // file name that has not been set yet.
  if (matches == nullptr || !matches->is_array()) return values;
  for (const json& m : *matches) {
    const json* v = support::member(m, "value");
    if (v != nullptr && v->is_string()) values.push_back(v->get<std::string>());
  }
  return values;
}

// Labels must match exactly. The cleanup uses this to tell a message box with only OK from the
// file dialog that bears the same title.
bool has_button(const json& dialog, std::string_view label) {
  const json* buttons = support::member(dialog, "buttons");
  if (buttons == nullptr || !buttons->is_array()) return false;
  return std::ranges::any_of(*buttons, [&](const json& b) { return b.is_string() && b.get<std::string>() == label; });
}

std::uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(support::local_path(path), ec);
  // On error file_size returns the largest possible value, which would pass for a written file; 0
  // makes the waiting loop read it as nothing there yet.
  return ec ? 0 : size;
}

// A file already at the target, moved aside in its own folder.
std::optional<fs::path> set_aside(const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(target, ec)) return std::nullopt;
  // Takes the first free name: board.step becomes board.step.ovix-aside-1, or -2 when that one
  // exists. The suffix is appended to the name itself, so the file stays in its folder and the
  // rename need not copy data.
  for (int n = 1; n <= 1000; ++n) {
    fs::path aside = target;
    aside += ".ovix-aside-" + std::to_string(n);
    if (fs::exists(aside, ec)) continue;
    fs::rename(target, aside, ec);
    return ec ? std::nullopt : std::optional<fs::path>(aside);
  }
  return std::nullopt;
}

}  // namespace

// The callbacks are matched to MenuIo by position, so their order here has to follow its
// declaration.
MenuIo live_menu_io() {
  return {[](std::string_view purpose) { return ob::request_shell_approval(purpose); },
          [](const std::string& path) { return zeziru::open_or_error_reply(path, 60); },
          [] { return lifecycle::agent_stop(); },
          [](std::chrono::seconds wait) { return lifecycle::agent_start(wait); },
          [] { return lifecycle::zeziru_exe_path(); },
          [](const std::string& program, const std::string& argument) -> std::expected<Helper, std::string> {
            auto child = lifecycle::spawn_zeziru_helper(program, argument);
            if (!child) return std::unexpected(child.error());
            // The wait callback shares ownership of the child process, so the process object lives
            // as long as any copy of that callback.
            auto held = std::make_shared<win32::ChildProcess>(std::move(*child));
            return Helper{[held](std::chrono::nanoseconds limit) { return lifecycle::wait_for_child_exit(*held, limit); }};
          },
          // The lane looks for a dialog its own press or helper has just
          // opened or closed: each look reads the windows afresh, not the
          // snapshot of the last two seconds.
          [] {
            instance::invalidate_instance_cache();
            return dialogs::scan_selected_instance_dialogs(false);
          },
          [](std::string_view operation, const json& args) { return ob::call_relay(operation, args, 15); },
          [](std::int64_t hwnd, std::string_view button) { (void)dialogs::close_crash_report_box(hwnd, button); }};
}

// How often a dialog that is expected is looked for.
constexpr auto kWindowLookEvery = 100ms;

// True while a dialog of that handle is among Zeziru's dialogs.
bool dialog_listed(std::int64_t hwnd, const MenuIo& io) {
  const json listed = io.dialogs();
  // A reply that is not a list counts as the dialog being gone, which ends the caller's polling.
  return listed.is_array() && std::ranges::any_of(listed, [&](const json& dialog) { return hwnd_of(dialog) == hwnd; });
}

// Returns the handle of the first dialog whose title contains the text, case included, or nothing
// once the limit or the call's deadline has passed. A deadline already over means not even one
// look.
std::optional<std::int64_t> wait_for_window_title(std::string_view text, std::int64_t limit_secs, const MenuIo& io) {
  const auto start = clocks::now();
  while (whole_secs_since(start) < limit_secs && !clocks::call_deadline_passed()) {
    const json listed = io.dialogs();
    if (listed.is_array()) {
      for (const json& dialog : listed) {
        const json* title = support::member(dialog, "title");
        if (title == nullptr || !title->is_string() || title->get_ref<const std::string&>().find(text) == std::string::npos) {
          continue;
        }
        if (auto hwnd = hwnd_of(dialog)) return hwnd;
        // A matching dialog without a usable handle ends this look only; the next one lists the
        // windows again.
        break;
      }
    }
    clocks::sleep_for(kWindowLookEvery);
  }
  return std::nullopt;
}

json export_by_menu(const json& args, const ExportFormat& format, std::string_view format_word, const std::string& target,
                    json outjob_first, const MenuIo& io) {
  // Approval and opening come before any change to files or to the agent, so a refusal from either
  // can be returned directly with nothing to undo.
  if (auto refused = io.approval("answer Zeziru's export dialogs (the file name and the export options)")) {
    return std::move(*refused);
  }
  const std::string file_path = support::arg_text(args, "filePath").value_or("");
  if (auto refused = io.open(file_path)) return std::move(*refused);
  const fs::path target_file = support::local_path(target);
  // Once the old file is out of the way, a non-empty file at the target can be taken as the
  // exporter's work.
  const std::optional<fs::path> aside = set_aside(target_file);
  // The error_code overloads used with this keep a file system failure from throwing past the
  // agent restart at the end.
  std::error_code ec;
  if (target_file.has_parent_path()) fs::create_directories(target_file.parent_path(), ec);
  json stop = io.agent_stop();
  // The one early return after the file was moved, so it puts the file back itself. The agent did
  // not stop, hence no restart here.
  if (!support::true_member(stop, "success")) {
    if (aside) fs::rename(*aside, target_file, ec);
    return {{"success", false}, {"errorCode", "agent_stop_failed"}, {"stop", std::move(stop)}};
  }

  const std::string kind(format.kind);
  json tried = json::array();
  std::optional<Helper> helper;
  std::optional<std::int64_t> dialog;
  int exporter = 0;
  // The preferred index goes first and the others follow in ascending order, 20 in all: preferring
  // 3 gives 3, 1, 2, 4 and so on to 20. A preferred index of 25 would be followed by 1 to 19.
  std::vector<int> order{format.preferred_index};
  for (int n = 1; n <= 20 && order.size() < 20; ++n) {
    if (n != format.preferred_index) order.push_back(n);
  }
  for (const int n : order) {
    const auto program = io.exe_path();
    if (!program) {
      tried.push_back("X2.exe not found");
      continue;
    }
    auto started = io.spawn(*program, "-RPCB:Export(Index=" + std::to_string(n) + ")");
    if (!started) {
      tried.push_back(started.error());
      // An error with these words ends the search, as a missing Export File dialog does below;
      // other spawn errors move on to the next index.
      if (started.error().find("opened no") != std::string::npos) break;
      continue;
    }
    const auto found = wait_for_window_title("Export File", 15, io);
    if (!found) {
      (void)started->wait(10s);
      tried.push_back("exporter " + std::to_string(n) + " opened no Export File dialog");
      break;
    }
    std::string types;
    // The box's texts are joined and put in upper case, and the search for the kind is
    // case-sensitive, so format.kind has to be in upper case to be found.
    for (const std::string& v : match_values(io.relay("desktop_find_controls", {{"hwnd", *found}, {"contains", "Save as type"}}))) {
      if (!types.empty()) types += ' ';
      types += eda_checks::text::ascii_upper(v);
    }
    if (types.find(kind) != std::string::npos) {
      // helper and dialog are set together, which is what makes helper safe to dereference
      // wherever a dialog was found. This dialog stays open for the steps below.
      helper = std::move(*started);
      dialog = found;
      exporter = n;
      break;
    }
    // The wrong exporter's dialog is closed and its helper given time to exit before the next one
    // starts; both dialogs have the same title, so a leftover could be mistaken for the new one.
    io.press(*found, "Cancel");
    (void)started->wait(20s);
    tried.push_back("exporter " + std::to_string(n) + " is not " + kind + " (" + types + ")");
  }

  json reply;
  std::optional<std::string> dialog_failure;
  if (!dialog) {
    reply = {{"success", false},
             {"errorCode", "exporter_not_found"},
             {"error", "no " + kind + " exporter on Zeziru's File > Export menu"},
             {"tried", std::move(tried)}};
  } else {
    bool named = false;
    const std::string wanted = backslashes_to_slashes(target);
    // Typing is confirmed by reading the box back after a short pause. Up to three rounds are
    // made, and one matching value is enough.
    for (int round = 0; round < 3 && !named; ++round) {
      (void)io.relay("desktop_ui_set", {{"hwnd", *dialog}, {"automationId", "1001"}, {"text", target}});
      clocks::sleep_for(300ms);
      for (const std::string& v : match_values(io.relay("desktop_find_controls", {{"hwnd", *dialog}, {"automationId", "1001"}}))) {
        named = named || backslashes_to_slashes(v) == wanted;
      }
    }
    bool options = false;
    // Save is not pressed until the name has been read back correctly, since the export would
    // otherwise go to whatever name the box held. Each round allows 10 seconds for the options
    // dialog.
    for (int round = 0; named && round < 3 && !options; ++round) {
      io.press(*dialog, "Save");
      if (const auto box = wait_for_window_title("Export Options", 10, io)) {
        io.press(*box, "OK");
        options = true;
      }
    }
    if (!named || !options) {
      dialog_failure = named ? "Zeziru showed no Export Options after Save"
                             : "the file name could not be set in Zeziru's Export File dialog";
    } else {
      const auto limit = support::timeout_duration(args, 300);
      const auto start = clocks::now();
      // Starts empty rather than 0, so the first look has nothing to equal.
      std::optional<std::uintmax_t> previous;
      std::uintmax_t size = 0;
      bool steady = false;
      while (std::chrono::duration_cast<std::chrono::seconds>(clocks::now() - start) <
                 std::chrono::duration_cast<std::chrono::seconds>(limit) &&
             !clocks::call_deadline_passed()) {
        clocks::sleep_for(800ms);
        size = size_of(target);
        // Needs two equal, non-zero looks in a row, 800 ms apart: sizes of 0, 4096, 9000, 9000
        // settle on the fourth look.
        if (size > 0 && previous == size) {
          steady = true;
          break;
        }
        previous = size;
      }
      const bool written = steady || size > 0;
      // The export may end with one or several message boxes, or none within 15 seconds. They are
      // answered before the helper's exit is awaited.
      if (auto info = wait_for_window_title("Information", 15, io)) {
        const auto first_press = clocks::now();
        while (info) {
          io.press(*info, "OK");
          // The box goes a moment after its OK; the next one, if any, is
          // looked for after that.
          const std::int64_t answered = *info;
          clocks::poll_until([&] { return !dialog_listed(answered, io); }, 700ms, 100ms);
          // Bounds the chain of boxes: once 11 seconds have gone by since the first press, no
          // further box is looked for.
          if (whole_secs_since(first_press) >= 11) break;
          info = wait_for_window_title("Information", 1, io);
        }
      }
      (void)helper->wait(60s);
      if (written) {
        reply = {{"success", true},
                 {"path", target},
                 {"bytes", size},
                 {"exporter", kind},
                 {"exporterIndex", exporter},
                 {"windowEtiquette", "background"},
                 {"_hint", kWrittenHint}};
      } else {
        // The dialogs still open are included to show what the export may be stuck on.
        reply = {{"success", false}, {"errorCode", "not_written"}, {"error", target + " was not written"}, {"dialogs", io.dialogs()}};
      }
    }
  }
  // Past the call's own time-out the lane ends where it is; what it opened
  // and moved is put back all the same.
  const bool call_timed_out = clocks::call_deadline_passed();
  // Lives until the function returns, so it covers closing dialogs, restoring the file and
  // starting the agent. The time-out is read before it is created, while the call's deadline still
  // applies.
  const clocks::OutsideCallDeadline cleanup;
  if (dialog_failure) {
    // Message boxes come first: one raised by the file dialog would keep that dialog from taking
    // its Cancel.
    for (const json& d : io.dialogs()) {
      if (support::text_member(d, "title") == "Export File" && has_button(d, "OK") && !has_button(d, "Cancel")) {
        if (auto hwnd = hwnd_of(d)) io.press(*hwnd, "OK");
      }
    }
    // Lists the windows again, because the presses above may have closed some of them.
    for (const json& d : io.dialogs()) {
      const std::string title = support::text_member(d, "title");
      if (title.find("Export File") == std::string::npos && title.find("Export Options") == std::string::npos) continue;
      if (auto hwnd = hwnd_of(d)) io.press(*hwnd, "Cancel");
    }
    (void)helper->wait(20s);
    reply = {{"success", false}, {"errorCode", "dialog_failed"}, {"error", *dialog_failure}};
  }

  const bool success = support::true_member(reply, "success");
  // An export that finished is reported as a success even if the deadline passed meanwhile. A
  // failure is wrapped in the time-out reply, with the original kept under laneFailure.
  if (call_timed_out && !success) {
    json failed = std::move(reply);
    reply = clocks::call_timeout_reply("while Zeziru's File > Export ran: the lane was ended");
    reply["laneFailure"] = std::move(failed);
  }
  if (aside) {
    if (success) {
      fs::remove(*aside, ec);
    } else {
      // Whatever a failed export left at the target is removed first, so the old file can take its
      // name back.
      fs::remove(target_file, ec);
      fs::rename(*aside, target_file, ec);
    }
  }
  // Runs after the files are settled, on success and failure alike. A failed restart shows only in
  // agentRestarted and does not alter the export's own result.
  const json started = io.agent_start(90s);
  reply["agentRestarted"] = support::true_member(started, "success");
  reply["lane"] = "menu";
  reply["outjobFirst"] = std::move(outjob_first);
  if (success) reply["format"] = format_word;
  return reply;
}

}  // namespace geom3d
