// The script and command lanes. A script text reaches Zeziru through the
// resident agent (lane "agent") or as the text of an X2 -R command line run
// by a helper process (lane "cli_run_script_text"). The command-line lane is
// refused while any agent loop is live: a second script would raise Zeziru's
// "Another script executing now" box on the user's screen. After a run,
// Zeziru's script-error box is watched for, photographed and pressed away.
#include "zeziru/misc/lanes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/ob/ob.hpp"
#include "eda_base/jsonio.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/internal.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace misc::lanes {
namespace {

using nlohmann::json;

// The 3.5 s in this text is the length of `kBoxWatch` further down, so the two must change
// together.
constexpr const char* kCliHint =
    "Ran via X2 -RScriptingSystem:RunScriptText; no error box appeared within 3.5 s. A Var block before Begin is "
    "allowed. Script on the CURRENT document: open the one you mean first (zeziru_open_document), and capture output "
    "by writing a file.";

// The readiness guard, then the optional document to open first.
std::optional<json> first_steps(const LanePorts& ports, const json& args) {
  // A value returned from here is the reply that ends the verb; an empty result means go on.
  // Readiness comes first, so no document is opened when Zeziru cannot be used.
  if (auto refused = ports.ready()) return refused;
  // The argument has three outcomes: an error reply for a value that is not a text, an empty
  // optional when it is absent, or the text itself.
  const auto path = support::text_arg(args, "filePath");
  if (!path) return path.error();
  if (*path) {
    // A failed open must stop the verb, since the script or command would otherwise act on
    // whatever document happens to be current.
    if (auto failed = ports.open_or_error(**path, 60)) return failed;
  }
  return std::nullopt;
}

double seconds_since(clocks::Steady::time_point start) {
  return std::chrono::duration<double>(clocks::now() - start).count();
}

// Runs the script in the resident agent, then looks for an error box that the agent's own reply
// did not report. `started_ms` must be a time from before the run, as boxes pressed since then are
// taken to belong to it.
json agent_lane(const LanePorts& ports, const std::string& script, std::chrono::seconds limit, std::uint64_t started_ms) {
  json reply = ports.call_agent({agent::cmd::eval, {}, script, limit});
  // A reply that is not an object becomes an empty one, so that the lane can be written into it.
  // Having no `success`, it then skips the box watch.
  if (!reply.is_object()) reply = json::object();
  reply["lane"] = "agent";
  // The reason is given only when size alone forces this lane; a script of exactly the limit gets
  // none.
  if (script.size() > kCommandLineLaneBytes) {
    reply["laneReason"] = fmt::format("{} bytes: past the command line lane's limit ({}), run by the agent",
                                      script.size(), kCommandLineLaneBytes);
  }
  // The box is watched for only after a reported success. A reply that already tells of a failure
  // goes back at once, without the wait of up to 3.5 s.
  if (support::true_member(reply, "success")) {
    if (auto box = ports.script_error_box(started_ms, "agent")) {
      // An error box means the script did not end normally, so the agent is recovered before the
      // reply goes out. `recovered` carries that recovery's `success`, or null when it gave none.
      const json recovery = ports.recover("auto: the eval script raised an error");
      const auto ok = recovery.is_object() ? recovery.find("success") : recovery.end();
      (*box)["recovered"] = ok != recovery.end() ? *ok : json(nullptr);
      // The box's reply replaces the agent's, so the caller sees `script_error` instead of the
      // earlier success.
      return *box;
    }
  }
  return reply;
}

// Makes the refusals in order, then launches the helper and waits for it. Nothing is started until
// every check has passed, and the caller adds the lane name and the search for an error box.
json cli_lane_steps(const LanePorts& ports, const std::string& script, std::chrono::seconds limit,
                    const std::optional<json>& stranded) {
  if (const auto live = ports.freshest_inbox()) {
    return {{"success", false},
            {"errorCode", "agent_resident"},
            {"liveWorkspace", support::path_text(live->folder)},
            {"heartbeatAgeSec", live->heartbeat_age_sec},
            {"error",
             "a resident agent loop is already running - a second script would raise Zeziru's 'Another script "
             "executing now' modal on the user's screen"},
            {"_hint",
             "Use zeziru_eval (goes through the agent) while the agent is up; zeziru_agent_stop first if you truly "
             "need the text lane."}};
  }
  const auto exe = ports.exe_path();
  if (!exe) return {{"success", false}, {"errorCode", "host_app_not_installed"}, {"hostApp", "Zeziru Designer"}};
  // The script travels inside one double-quoted -R argument: a double quote in
  // it would end the argument early.
  if (script.find('"') != std::string::npos) {
    return {{"success", false},
            {"error",
             "RunScriptText text cannot contain double quotes (the -R arg is double-quoted); use single quotes for "
             "strings."}};
  }
  // Zeziru splits "-R" parameters at "|", a line break ends the command line,
  // and a trailing backslash escapes the closing quote: each would cut or
  // change the script, so it is refused as run_script refuses its values.
  if (!lifecycle::safe_r_argument_value(script)) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "the script text " + std::string(lifecycle::kRArgumentRule)},
            {"_hint", "zeziru_eval runs such a script through the agent when the agent loop can start; otherwise "
                      "write it on one line without '|' and without a backslash at its end"}};
  }
  // The text goes in as it is, with no escaping, so this line depends on the two checks above. The
  // script Begin End; becomes -RScriptingSystem:RunScriptText(Text="Begin End;").
  auto helper = ports.spawn_helper(*exe, "-RScriptingSystem:RunScriptText(Text=\"" + script + "\")");
  if (!helper) return {{"success", false}, {"error", "could not launch X2 helper: " + helper.error()}};
  const auto started = clocks::now();
  // Success here means only that the helper exited within the limit. No exit code is read, and an
  // error inside the script shows up as a box, which `cli_lane` looks for afterwards.
  if (helper->wait_exit(limit)) {
    json reply = {{"success", true}, {"helperSec", seconds_since(started)}};
    if (stranded) reply["strandedLoopStopped"] = *stranded;
    return reply;
  }
  // The helper is ended before the notice box is dealt with, so a timed-out run leaves no helper
  // waiting behind the `instance_busy` reply.
  helper->end();
  return {{"success", false},
          {"errorCode", "instance_busy"},
          {"busyNoticeReaped", ports.reap_another_instance_box()},
          {"_hint", "zeziru_check_dialogs, then retry."}};
}

json cli_lane(const LanePorts& ports, const std::string& script, std::chrono::seconds limit, std::uint64_t started_ms) {
  // This must come before the steps below, which refuse to run while an agent loop is live. What
  // was stopped is passed on so that a successful reply can report it.
  const std::optional<json> stranded = ports.stop_stranded_legacy_loop();
  json reply = cli_lane_steps(ports, script, limit, stranded);
  reply["lane"] = "cli_run_script_text";
  if (support::true_member(reply, "success")) {
    // As in the agent lane, a box found after a reported success replaces the whole reply.
    if (auto box = ports.script_error_box(started_ms, "cli_run_script_text")) return *box;
  }
  if (!reply.contains("_hint")) reply["_hint"] = kCliHint;
  return reply;
}

}  // namespace

// Binds the lanes to the running service; the lane functions reach the agent, the helper and the
// dialogs through these members. Several closures hold `port` by reference, so the result must not
// outlive it.
LanePorts lane_ports(zeziru::Port& port) {
  LanePorts p;
  p.ready = [&port] { return port.require_ready(); };
  p.open_or_error = [&port](std::string_view path, std::uint64_t timeout_secs) {
    return port.open_document(std::string(path), std::chrono::seconds(timeout_secs));
  };
  p.call_agent = [&port](const agent::AgentRequest& request) { return port.call_agent(request); };
  p.agent_alive = agent::agent_alive;
  p.agent_startable = agent::agent_start_possible;
  p.freshest_inbox = agent::freshest_agent_inbox;
  p.stop_stranded_legacy_loop = lifecycle::stop_stranded_legacy_loop;
  p.script_error_box = handle_script_error_box;
  p.recover = lifecycle::agent_recover_jump_b;
  p.exe_path = lifecycle::zeziru_exe_path;
  p.spawn_helper = [](const std::string& exe, const std::string& argument) -> std::expected<Helper, std::string> {
    auto child = lifecycle::spawn_zeziru_helper(exe, argument);
    if (!child) return std::unexpected(child.error());
    // Waiting and ending are two separate closures over one child process. Shared ownership keeps
    // the child alive as long as either of them, or a copy, exists.
    auto shared = std::make_shared<win32::ChildProcess>(std::move(*child));
    return Helper{[shared](std::chrono::nanoseconds limit) { return lifecycle::wait_for_child_exit(*shared, limit); },
                  [shared] { win32::end_child(*shared); }};
  };
  p.reap_another_instance_box = lifecycle::reap_another_instance_box;
  p.run_script = lifecycle::run_script;
  return p;
}

// Turns `params` into the one text the agent's command takes. An object such as {"A":"1","B":"x"}
// gives A=1|B=x, in key order. A text passes through unchanged, and an absent value or one of
// another type gives an empty text.
std::expected<std::string, nlohmann::json> command_params_text(const nlohmann::json& args) {
  const auto it = args.is_object() ? args.find("params") : args.end();
  if (it == args.end()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  if (!it->is_object()) return std::string();
  std::string text;
  for (const auto& [name, value] : it->items()) {
    // Texts are used without quotes; other values are written as their JSON form.
    const std::string value_text = value.is_string() ? value.get<std::string>() : eda_checks::jsonio::dump(value);
    // The bar is the separator, so a value such as x|C=2 would turn into a further parameter. It
    // is refused here rather than escaped.
    if (name.find('|') != std::string::npos || value_text.find('|') != std::string::npos) {
      return std::unexpected(support::error_reply(
          "bad_args", "params." + support::shown_name(name) + ": a parameter's name and value must not hold \"|\"",
          "\"|\" separates parameters; pass params as one text to give several at once."));
    }
    if (!text.empty()) text += '|';
    text += name + "=" + value_text;
  }
  return text;
}

// Checks the script, picks one of the two lanes and hands over. The order matters: the type check
// precedes any opening of a document, and the start time is taken just before the run.
nlohmann::json eval(const LanePorts& ports, const nlohmann::json& args, std::uint64_t dispatcher_timeout_secs) {
  // A script that is not a text is refused before anything is opened or run.
  const auto script_arg = support::text_arg_of(args, {"text", "code"});
  if (!script_arg) return script_arg.error();
  if (auto stop = first_steps(ports, args)) return *stop;
  const auto& script = *script_arg;
  if (!script) return {{"success", false}, {"error", "text is required (DelphiScript STATEMENTS: Begin ... End;)"}};
  // The limit itself is still allowed; one byte more is refused. The size is in bytes, so
  // characters outside ASCII count more than once in UTF-8.
  if (script->size() > kEvalLimitBytes) {
    return {{"success", false},
            {"errorCode", "script_too_long"},
            {"bytes", script->size()},
            {"limitBytes", kEvalLimitBytes},
            {"error", fmt::format("the script is {} bytes; zeziru_eval runs up to {} (32 KB timed out in Zeziru's "
                                  "script engine)",
                                  script->size(), kEvalLimitBytes)},
            {"_hint",
             "Split the script, or keep it short and put the bulk data in a file it reads (TStringList.LoadFromFile, "
             "one CommaText row per line)."}};
  }
  // Taken after the document was opened, so that a dialog pressed away during the opening is not
  // mistaken for an error of this script.
  const std::uint64_t started_ms = dialogs::now_unix_ms();
  const zeziru::Call call{"eval", args, dispatcher_timeout_secs};
  const std::chrono::seconds limit = call.timeout(30);
  // A text the command line would change goes to the agent when its loop can start.
  const bool by_size_or_loop = script->size() > kCommandLineLaneBytes || ports.agent_alive();
  // A long script or a live loop already settles the choice. This covers the rest: a short text
  // with, say, a "|" in it, while no loop is running.
  const bool cli_unsafe = !lifecycle::safe_r_argument_value(*script);
  // `agent_startable` may be left unset in the ports, hence the test before the call. When the
  // agent cannot be started either, the text falls through to the command line lane, which refuses
  // it instead of changing it.
  if (by_size_or_loop || (cli_unsafe && ports.agent_startable && ports.agent_startable())) {
    json reply = agent_lane(ports, *script, limit, started_ms);
    // `agent_lane` explains only the size case, so the reason for an unsafe text is added here,
    // where it is known. It cannot overwrite the other reason, as a long script makes
    // `by_size_or_loop` true.
    if (!by_size_or_loop) {
      reply["laneReason"] = "the text holds what the command line lane would change, run by the agent";
    }
    return reply;
  }
  return cli_lane(ports, *script, limit, started_ms);
}

// Unlike a script, a command has one lane only: it goes to the agent, and no error box is watched
// for afterwards.
nlohmann::json run_command(const LanePorts& ports, const nlohmann::json& args, std::uint64_t dispatcher_timeout_secs) {
  // A command that is not a text is refused before anything is opened or run.
  const auto command_arg = support::text_arg_of(args, {"command", "process"});
  if (!command_arg) return command_arg.error();
  if (auto stop = first_steps(ports, args)) return *stop;
  const auto& command = *command_arg;
  // Only the presence of a colon is checked. Whether the server and the command exist is left to
  // Zeziru.
  if (!command || command->find(':') == std::string::npos) {
    return {{"success", false},
            {"error", "command must be Server:Command, e.g. PCB:Zoom"},
            {"_hint", "zeziru_list_commands {query:'zoom'}"}};
  }
  const auto params = command_params_text(args);
  if (!params) return params.error();
  const zeziru::Call call{"run_command", args, dispatcher_timeout_secs};
  return ports.call_agent({agent::cmd::run_process, {{"process", *command}, {"params", *params}}, std::nullopt, call.timeout()});
}

nlohmann::json run_script(const LanePorts& ports, const nlohmann::json& args) {
  // The guard is called directly because this verb has no document to open first; the project path
  // is its only target.
  if (auto refused = ports.ready()) return *refused;
  const auto project_arg = support::text_arg(args, "prjscr");
  if (!project_arg) return project_arg.error();
  const auto& project = *project_arg;
  // An absent path and an empty one get the same reply, before the path's form is looked at.
  if (!project || project->empty()) {
    return {{"success", false}, {"error", "prjscr (absolute path to a .PrjScr on this machine) is required"}};
  }
  if (auto refused = support::path_text_refusal(*project, true)) return *refused;
  const auto procedure_arg = support::text_arg(args, "proc");
  if (!procedure_arg) return procedure_arg.error();
  // The default applies only when `proc` is absent; a value that is not a text was refused above.
  const std::string procedure = procedure_arg->value_or("Main");
  return ports.run_script(procedure, *project, support::timeout_duration(args, 60));
}

}  // namespace misc::lanes

namespace misc {
namespace {

using nlohmann::json;
using support::member_or_null;
using namespace std::chrono_literals;

// With a look every 250 ms, 3500 ms gives at most 14 looks, and fewer when the scans themselves
// take time. A run without an error pays the whole wait.
constexpr auto kBoxWatch = 3500ms;
constexpr auto kBoxPoll = 250ms;
constexpr auto kBoxSettle = 500ms;

// The picture of a relay screenshot reply: `image`, else `base64`, as texts.
json picture_or_null(const json& reply) {
  // The first key holding a text wins; a member of another type is passed over, and null means no
  // picture.
  for (const char* key : {"image", "base64"}) {
    if (const json value = member_or_null(reply, key); value.is_string()) return value;
  }
  return nullptr;
}

}  // namespace

// Returns the `script_error` reply once a box is found, or none when the watch ends without one.
// Each look first asks for a box already pressed since `started_unix_ms`, then searches the open
// dialogs for one to press here.
std::optional<json> handle_script_error_box(std::uint64_t started_unix_ms, std::string_view lane) {
  const auto began = clocks::now();
  while (clocks::now() - began < kBoxWatch) {
    // The reaper may have pressed the box away already; its picture is kept.
    if (const auto reaped = dialogs::dialog_event_since(started_unix_ms)) {
      return json{{"_hint", "Zeziru raised a script error (errorShot; a blank box usually means an API call this build "
                            "does not have). The bridge pressed it away. A Var block before Begin is allowed; strings "
                            "take single quotes."},
                  {"errorCode", "script_error"},
                  {"errorShot", reaped->shot ? json(*reaped->shot) : json(nullptr)},
                  {"lane", lane},
                  {"success", false}};
    }
    if (const auto box = dialogs::find_script_error_box(dialogs::scan_selected_instance_dialogs(false))) {
      const auto hwnd = support::int_value((*box)["hwnd"]).value_or(0);
      // The order is fixed: settle, photograph, then press. Pressing OK takes the box away, and
      // with it the message, so the picture has to be taken first.
      clocks::sleep_for(kBoxSettle);
      const json shot = ob::call_relay("desktop_screenshot_base64", {{"hwnd", hwnd}}, 10);
      dialogs::close_crash_report_box(static_cast<win32::Hwnd>(hwnd), "OK");
      return json{{"_hint", "READ errorShot (e.g. 'Undeclared identifier: X ... Continue execution?'); the bridge "
                            "answered OK."},
                  {"errorCode", "script_error"},
                  {"errorShot", picture_or_null(shot)},
                  {"lane", lane},
                  {"success", false}};
    }
    clocks::sleep_for(kBoxPoll);
  }
  // No box within the watch counts as no script error; one that appears later is not reported by
  // this run.
  return std::nullopt;
}

nlohmann::json eval(const zeziru::Call& call, zeziru::Port& port) {
  return lanes::eval(lanes::lane_ports(port), call.args, call.timeout_secs);
}
// Hands over to the overload that takes only the arguments; the catalogue is read from files, so
// the port is not needed.
nlohmann::json list_commands(const zeziru::Call& call, zeziru::Port&) { return list_commands(call.args); }
nlohmann::json run_command(const zeziru::Call& call, zeziru::Port& port) {
  return lanes::run_command(lanes::lane_ports(port), call.args, call.timeout_secs);
}
nlohmann::json run_script(const zeziru::Call& call, zeziru::Port& port) {
  return lanes::run_script(lanes::lane_ports(port), call.args);
}

}  // namespace misc
