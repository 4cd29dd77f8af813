// The live demo tour: one stop a call on Zeziru's example designs, each with
// an on-screen caption, its document opened, its view set and a camera
// animation played while the caller narrates. When Zeziru is not running the
// first call launches it on a thread of its own and asks to be called again.
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "zeziru/agent/agent.hpp"
#include "zeziru/misc/misc.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "projects/surfaces/parts.hpp"
#include "base/trace/trace.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace surfaces {

using nlohmann::json;
using parts::member_or_null;

namespace {

using namespace std::chrono_literals;

// Serves one stop of the tour a call, picked by the caller's stage number. The position is not
// kept here: each reply carries a nextCall with the stage to ask for next, and a stage past the
// last stop ends the tour. A stop shows its caption, opens its document, sends its view commands
// and then plays its preset through animate_view. When Zeziru is not running, the call starts a
// launch on a detached thread and hands back the same stage. The launch flag and the replaceable
// launcher are the state that calls and that thread share.
struct Stop {
  std::string_view caption;
  std::string (*document)();
  std::string_view lane;
  ProcessSteps steps;
  std::string_view preset;
  std::string_view narrate;
};

// The stage is the index here, so the order of the rows is the order of the tour, and the numbers
// in the captions must be kept in step by hand. The stops on showcase3d and finale need no view
// commands, because those presets begin with view_3d; the 2D stops switch to 2D themselves, as the
// view may still be in 3D.
const std::array<Stop, 6>& stops() {
  static const std::array<Stop, 6> all = {{
      {"Stop 1/6 — The symbol", &zeziru::example_schlib_path, "sch", {{"Sch:Zoom", "Action=All"}}, "punch_in",
       "Stop one, the symbol, in the Symbol editor. Pushing in for a closer look at the pins, then back out."},
      {"Stop 2/6 — The footprint", &zeziru::example_pcblib_path, "pcb",
       {{"PCB:SwitchTo2D", ""}, {"PCB:Zoom", "Action=All"}}, "punch_in",
       "Stop two, the land pattern — pads, silkscreen, courtyard. Zooming down to the pads."},
      {"Stop 3/6 — The part in 3D", &zeziru::example_pcblib_path, "pcb", {}, "showcase3d",
       "Stop three: the same part in three D. Watch it swing to isometric and orbit around."},
      {"Stop 4/6 — The schematic", &zeziru::example_schdoc_path, "sch", {{"Sch:Zoom", "Action=All"}}, "punch_in",
       "Stop four, the Bluetooth Sentinel top level schematic — six sheets wired together by ports."},
      {"Stop 5/6 — The board in 2D", &zeziru::example_pcbdoc_path, "pcb",
       {{"PCB:SwitchTo2D", ""}, {"PCB:Zoom", "Action=All"}}, "punch_in",
       "Stop five, the layout in two D — a two board rigid flex, four copper layers."},
      {"Stop 6/6 — The 3D finale", &zeziru::example_pcbdoc_path, "pcb", {}, "finale",
       "The finale: the populated board in three D — isometric, a full orbit, a flip to the bottom side, and back."},
  }};
  return all;
}

// True while a launch started by the tour runs, so that repeated calls during
// Zeziru's cold start do not start it twice.
std::atomic<bool> g_launching{false};

// Guards g_launcher, which the launch thread reads while another thread may replace it.
std::mutex g_launcher_mutex;
std::function<json(const json&)> g_launcher;

// Copies the launcher under the lock and calls it after the lock is released. A launch can take
// minutes, and set_demo_launcher would otherwise wait that long; the copy also stays whole if the
// launcher is replaced meanwhile.
json run_launch(const json& args) {
  std::function<json(const json&)> launcher;
  {
    std::lock_guard lock(g_launcher_mutex);
    launcher = g_launcher;
  }
  return launcher ? launcher(args) : misc::launch(args);
}

void start_launch_thread() {
  // The exchange tests and raises the flag in one step, so of two calls at the same moment only
  // one starts a thread.
  if (g_launching.exchange(true)) return;
  try {
    // Nothing joins the thread; it lowers the flag itself when the launch has ended.
    std::thread(&demo_launch_thread).detach();
  } catch (const std::exception& e) {
    // No thread, no launch: lower the flag so that a later call tries again.
    g_launching.exchange(false);
    trace::trace_line(std::string("demo: the launch thread could not start: ") + e.what());
  }
}

// A stage that is missing or no usable number counts as 0, the first stop.
std::uint64_t stage_of(const json& args) {
  return support::uint_value(member_or_null(args, "stage")).value_or(0);
}

}  // namespace

// The duration is in milliseconds, so 8000 is eight seconds. The relay's answer is dropped: a
// caption that could not be shown does not change the tour's reply.
void show_caption(std::string_view text, std::uint64_t duration_ms) {
  (void)ob::call_relay("desktop_caption",
                       {{"text", text},
                        {"id", "zeziru-demo"},
                        {"position", "bottom"},
                        {"duration", duration_ms},
                        {"reason", "Narrating the live Zeziru tour the user asked to watch"}},
                       15);
}

// An exception that left a thread's function would end the whole process, so both kinds are caught
// and traced. The flag falls only after the launch has returned or failed, which lets a later call
// try again.
void demo_launch_thread() {
  try {
    (void)run_launch(json{{"waitSec", 240}});
  } catch (const std::exception& e) {
    trace::trace_line(std::string("demo: the launch failed: ") + e.what());
  } catch (...) {
    trace::trace_line("demo: the launch failed");
  }
  g_launching.exchange(false);
}

bool demo_launch_running() { return g_launching.load(); }

// Takes effect from the next launch, as a running one holds its own copy. An empty function brings
// back misc::launch.
void set_demo_launcher(std::function<json(const json&)> launcher) {
  std::lock_guard lock(g_launcher_mutex);
  g_launcher = std::move(launcher);
}

json demo(const json& args) {
  // Only a plain true counts as running. During a cold start repeated calls come through here
  // again and get the same reply, while the flag keeps them from starting a second launch.
  if (!parts::true_member(instance::instance_state(), "running")) {
    show_caption("Zeziru isn't running — launching it first (about a minute)…", 90000);
    start_launch_thread();
    // The stage is echoed as it was given, so that nextCall repeats this very call: stage 3 stays
    // 3, and a missing one becomes 0.
    const json given = args.is_object() && args.contains("stage") ? args["stage"] : json(0);
    return {{"success", true},
            {"status", "launching"},
            {"stage", given},
            {"narrate", "One thing before the tour: Zeziru isn't running, so I'm launching it now. Cold start takes "
                        "about a minute — watch the progress bar on the taskbar icon."},
            {"nextCall", {{"verb", "zeziru_demo"}, {"args", {{"live", true}, {"stage", given}}}}},
            {"_hint", "SPEAK narrate now (ovix-tts say --play, or cue a pre-loaded marker), wait ~20s, then repeat "
                      "the SAME call — it proceeds once Zeziru is up."}};
  }
  const std::uint64_t stage = stage_of(args);
  // Comes before the table is indexed. The last stop is stage 5 and its nextCall asks for 6, which
  // ends here.
  if (stage >= stops().size()) {
    show_caption("Tour complete.", 8000);
    (void)ob::call_relay("desktop_caption",
                         {{"action", "force-clear"}, {"reason", "the live Zeziru tour is over — clearing the tour captions"}},
                         15);
    return {{"success", true},
            {"done", true},
            {"stage", stage},
            {"narrate", "That is the whole tour — every zoom, orbit and flip was a native Zeziru camera command "
                        "through the bridge."},
            {"_hint", "SPEAK narrate, then hand the user's document back (zeziru_activate_document their file) if you "
                      "changed it."}};
  }
  const Stop& stop = stops()[stage];
  show_caption(stop.caption, 60000);
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;

  const double start = support::now_unix_secs();
  // The path is worked out only now, for this stop alone. If the open is refused, no view command
  // is sent to whatever document is current.
  if (auto refused = zeziru::open_or_error_reply(stop.document(), 90)) return *refused;
  for (const auto& [process, params] : stop.steps) {
    (void)agent::call_agent({agent::cmd::run_process, {{"process", process}, {"params", params}}, std::nullopt, 60s});
  }
  // Stays null in the reply unless the raise below reports a covered window.
  json note = nullptr;
  // Only the first stop raises Zeziru, after its document is open and its view set; later stops
  // leave the window order alone.
  if (stage == 0) {
    const json raised =
        foreground({{"reason", "The user asked to WATCH this tour live — bringing Zeziru in front once, at the start"}});
    const json on_top = member_or_null(raised, "visiblyOnTop");
    // Only an explicit false adds the note; an answer without the member says nothing about the
    // window.
    if (on_top.is_boolean() && !on_top.get<bool>()) {
      note = "Zeziru was raised but another window still covers it (often the user's own fullscreen chat window). Do "
             "NOT re-raise; tell the user the show is running behind their current window.";
    }
  }
  // Returns when the choreography is over, so the reply comes after the motion: at least 5 seconds
  // for punch_in and 14.5 for finale.
  const json animation = animate_view({{"lane", stop.lane}, {"preset", stop.preset}});
  const json animated_success = member_or_null(animation, "success");
  // Stage 5 has no successor in the table, so its nextNarrate is null, yet its nextCall still asks
  // for stage 6 to close the tour. A null success from the animation is reported as true.
  return {{"_hint",
           "SYNC MODEL (best): pre-cache the whole narration once with `ovix-tts load` (one marker per stop), then per "
           "stop fire `ovix-tts cue <id> <n> --confirm` in the background and IMMEDIATELY make nextCall — the "
           "prefetched cue starts instantly and this verb's in-bridge choreography (~5-17s) runs under the voice; "
           "advance when BOTH finish. Fallback without 1.9.47: say --play detached per stop. On the last call "
           "(done:true) restore the user's own document."},
          {"animation",
           {{"elapsedSec", member_or_null(animation, "elapsedSec")},
            {"preset", stop.preset},
            {"stepsRun", member_or_null(animation, "stepsRun")}}},
          {"done", false},
          {"elapsedSec", support::secs_since(start)},
          {"foregroundNote", note},
          {"label", stop.caption},
          {"narrate", stop.narrate},
          {"nextCall", {{"verb", "zeziru_demo"}, {"args", {{"live", true}, {"stage", stage + 1}}}}},
          {"nextNarrate", stage + 1 < stops().size() ? json(stops()[stage + 1].narrate) : json(nullptr)},
          {"stage", stage},
          {"success", animated_success.is_null() ? json(true) : animated_success},
          {"windowEtiquette", "foreground"}};
}

}  // namespace surfaces
