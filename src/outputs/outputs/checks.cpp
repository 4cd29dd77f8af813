// Zeziru's own checks: the project compile (with its electrical rules check)
// read back from the Messages panel, and the batch design rule check, whose
// modal dialog is found among the instance's windows and pressed through the
// relay while the agent waits inside it.
#include <nlohmann/json.hpp>

#include <map>

#include "zeziru/agent/commands.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "outputs/outputs/outputs.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace outputs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kCompileHint =
    "messages[] is Zeziru's Messages panel after Compile (ERC + connectivity). Zero messages = clean.";
constexpr std::string_view kDrcHint =
    "violations[] are the DRC markers on the board (rule, description, location). A DRC report document may also have "
    "opened — zeziru_state shows it.";
constexpr std::string_view kNoDialogHint =
    "PCB:DesignRuleCheck did not open its dialog — is a PCB the focused document? zeziru_window_info.";
constexpr std::string_view kRunButton = "Run Design Rule Check";
constexpr std::string_view kRepourButton = "Repour Polygons and Run DRC";

// Thirty rounds with a 500 ms pause give the dialog at least 15 s to appear, plus the time the
// window listings take.
constexpr int kDialogRounds = 30;
constexpr auto kPause = 500ms;

// The first window that is not the main window whose lower-cased title holds `needle`.
std::optional<json> dialog_titled(const json& windows, std::string_view needle) {
  // The needle must be given in lower case, since only the title is lowered. A listing that is not
  // an array counts as no windows.
  if (!windows.is_array()) return std::nullopt;
  for (const json& w : windows) {
    // The main window is skipped because its title could hold the needle too, through a document
    // name for instance, and would then be taken for the dialog.
    if (support::text_member(w, "kind") == "main") continue;
    if (eda_checks::text::ascii_lower(support::text_member(w, "title")).find(needle) != std::string::npos) return w;
  }
  return std::nullopt;
}

// Finds the button by its text within the given window. A window without a usable hwnd is sent as
// 0, so the outcome has to be read from the click's reply.
json press(const CheckSeams& seams, const json& window, std::string_view button) {
  const std::int64_t hwnd = support::int_value(support::member_or_null(window, "hwnd")).value_or(0);
  return seams.click({{"hwnd", hwnd}, {"contains", button}, {"role", "button"}});
}

}  // namespace

CheckSeams default_check_seams() {
  // The window listing drops the instance cache before every read. The loops in run_drc poll it
  // for dialogs that come and go, and a cached listing could hide the change they wait for.
  return {[] { return zeziru::require_zeziru_ready(); },
          [](const agent::AgentRequest& request) { return agent::call_agent(request); },
          [](const std::string& path) { return zeziru::open_in_zeziru(path, 60); },
          [] {
            instance::invalidate_instance_cache();
            return instance::instance_windows();
          },
          [](const json& args) { return ob::call_relay("desktop_ui_click", args, 30); },
          [] { return agent::heartbeat_fresh(); },
          [] {
            // The last listing of the wait may still show the prompt the check
            // has closed since: the dialogs left open are read afresh.
            instance::invalidate_instance_cache();
            // A scan that does not give an array becomes an empty one, so the capture and the
            // reply work on a list.
            json dialogs = dialogs::scan_selected_instance_dialogs(false);
            if (!dialogs.is_array()) dialogs = json::array();
            shot::capture_window(dialogs);
            return dialogs;
          }};
}

// Opens the project, compiles it and reads the messages out of the compile reply. A refusal or a
// failed step is returned unchanged, so the caller sees the agent's own error rather than a
// wrapped one.
json compile(const json& args, const CheckSeams& seams) {
  if (auto refusal = seams.ready()) return *refusal;
  const double started = support::now_unix_secs();
  // projectPath wins over filePath; with neither, the example project is compiled.
  const std::string project = support::arg_text(args, "projectPath")
                                  .or_else([&] { return support::arg_text(args, "filePath"); })
                                  .value_or(zeziru::example_prjpcb_path());
  // Opening and compiling read the same timeout argument but differ in their fallback, 60 and 120.
  // Each request has its own allowance, so a run can take the sum of both.
  json opened = seams.agent({agent::cmd::open, {{"path", project}}, std::nullopt,
                             support::timeout_duration(args, 60)});
  if (!support::true_member(opened, "success")) return opened;
  json compiled = seams.agent({agent::cmd::compile,
                               {{"objectKind", support::arg_text_or(args, "objectKind", "Project")},
                                {"limit", support::arg_text_or(args, "limit", "200")}},
                               std::nullopt, support::timeout_duration(args, 120)});
  if (!support::true_member(compiled, "success")) return compiled;
  const json* data = support::member(compiled, "data");
  // Both pointers refer into compiled, which must stay alive; the messages are copied out before
  // anything is moved into the reply.
  const json* listed = data ? support::member(*data, "messages") : nullptr;
  json messages = listed && listed->is_array() ? *listed : json::array();
  std::map<std::string, std::int64_t> by_class;
  for (const json& m : messages) {
    // Reading a missing key from a const JSON object is undefined, hence the contains test first.
    // Messages without a text class are counted under "?": two of class "Error" and one without
    // give {"?": 1, "Error": 2}.
    const json* cls = m.is_object() && m.contains("class") ? &m["class"] : nullptr;
    ++by_class[cls && cls->is_string() ? cls->get<std::string>() : "?"];
  }
  // messageCount is the agent's own figure, not the length of messages, and is null when the reply
  // has no data.
  return {{"_hint", kCompileHint},
          {"byClass", by_class},
          {"elapsedSec", support::secs_since(started)},
          {"messageCount", data ? support::member_or_null(*data, "messageCount") : json(nullptr)},
          {"messages", std::move(messages)},
          {"project", project},
          {"success", true},
          {"windowEtiquette", "background"}};
}

// Starts the check through the agent, then works its dialog from outside, because the agent cannot
// answer while the modal dialog is up. The steps are: open the board, start the process, find the
// dialog, press run, wait for the heartbeat, read the violations. steps records what was done on
// the way.
json run_drc(const json& args, const CheckSeams& seams) {
  if (auto refusal = seams.ready()) return *refusal;
  const double started = support::now_unix_secs();
  const std::string board = support::arg_text(args, "filePath").value_or(zeziru::example_pcbdoc_path());
  json opened = seams.open(board);
  if (!support::true_member(opened, "success")) return opened;
  // The agent stays busy while the check's dialog is up: the wait for its
  // reply ends as soon as the dialog shows.
  agent::AgentRequest start{agent::cmd::run_process, {{"process", "PCB:DesignRuleCheck"}, {"params", ""}}, std::nullopt, 6s};
  // Ends the wait when a window title holds "rule"; otherwise it lasts up to the 6 s of the
  // request. The reply is dropped because an unanswered request is expected here, and the search
  // below decides whether the dialog opened.
  start.stop_waiting = [&seams] { return dialog_titled(seams.windows(), "rule").has_value(); };
  (void)seams.agent(start);

  std::optional<json> dialog;
  for (int round = 0; round < kDialogRounds; ++round) {
    // The assignment inside the condition is intended: it keeps the found window for the code
    // after the loop. The look comes before the pause, so a dialog already open costs no delay.
    if ((dialog = dialog_titled(seams.windows(), "rule"))) break;
    clocks::sleep_for(kPause);
  }
  if (!dialog) {
    return {{"success", false},
            {"errorCode", "drc_dialog_not_found"},
            {"steps", json::array({{{"dialog", nullptr}, {"hwnd", nullptr}}})},
            {"_hint", kNoDialogHint}};
  }
  json steps = json::array();
  steps.push_back({{"dialog", support::member_or_null(*dialog, "title")}, {"hwnd", support::member_or_null(*dialog, "hwnd")}});
  // The click's result is recorded but not tested; whether the check worked is judged later from
  // the violations read.
  steps.push_back({{"uiClick", kRunButton}, {"result", press(seams, *dialog, kRunButton)}});

  // The check holds the agent: it beats again once the check is over.
  const auto limit = support::timeout_duration(args, 180);
  // The allowance starts after the click, so the search for the dialog does not use it up.
  const auto waited_from = clocks::now();
  bool prompt_answered = false;
  // Leaves the loop on a fresh heartbeat or when the limit is reached. A timeout is not an error
  // by itself: the read below is tried in both cases.
  while (clocks::now() - waited_from < limit && !seams.heartbeat_fresh()) {
    if (!prompt_answered) {
      if (const auto prompt = dialog_titled(seams.windows(), "design rule check")) {
        json pressed = press(seams, *prompt, kRepourButton);
        // Only a successful press counts as an answer. When the window has no such button or is
        // not ready yet, the next round tries again, and failed tries stay out of steps.
        if (support::true_member(pressed, "success")) {
          prompt_answered = true;
          steps.push_back({{"uiClick", kRepourButton}, {"result", std::move(pressed)}});
        }
      }
    }
    clocks::sleep_for(kPause);
  }

  (void)seams.open(board);
  // The violations are read as a separate request with its own 60 s, independent of the caller's
  // timeout.
  const json read = seams.agent({agent::cmd::violations, {{"limit", support::arg_text_or(args, "limit", "200")}},
                                 std::nullopt, 60s});
  const json* data = support::member(read, "data");
  // A named empty object, so that d has something living to refer to when the reply carries no
  // data; the lookups on it then give null.
  const json no_data = json::object();
  const json& d = data ? *data : no_data;
  // The error inside data is preferred as the nearer one; the reply's outer error is used when
  // that is missing.
  json error = support::member_or_null(d, "error");
  if (error.is_null()) error = support::member_or_null(read, "error");
  steps.push_back({{"violations",
                    {{"success", support::member_or_null(read, "success")},
                     {"error", std::move(error)},
                     {"ms", support::member_or_null(read, "roundtripMs")}}}});
  json dialogs = seams.open_dialogs();
  if (!dialogs.is_array()) dialogs = json::array();
  // Success means the markers were read and no dialog was left open. Violations do not make it
  // false: a board with ten of them still succeeds, and the caller must look at violationCount.
  const bool success = support::true_member(read, "success") && dialogs.empty();
  return {{"_hint", kDrcHint},
          {"board", board},
          {"dialogs", std::move(dialogs)},
          {"elapsedSec", support::secs_since(started)},
          {"steps", std::move(steps)},
          {"success", success},
          {"violationCount", support::member_or_null(d, "violationCount")},
          {"violations", support::member_or_null(d, "violations")},
          {"windowEtiquette", "background"}};
}

}  // namespace outputs
