// Pours and cutouts added to the open board as one "apply_pours" script, the
// repour of every polygon outside the script engine (where Zeziru applies a
// pour's own connect rule), and the repour verb with its in-script fallback.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "zeziru/agent/commands.hpp"
#include "base/clocks/clocks.hpp"
#include "eda_base/jsonio.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::error_reply;
using support::member;

constexpr std::string_view kApplyHint =
    "Each pour was added and poured (solid, dead copper removed); results[i] is ok:<polygon name>. A pour with "
    "connect gets its own PolygonConnect rule (OvixPC <name>, scoped IsNamedPolygon) that outranks the board's; "
    "without it the board's Polygon Connect Style applies. Cutouts keep every pour out of their area on their layer. "
    "Clearance comes from the board's Clearance rule.";
constexpr std::string_view kReliefGapNote =
    "reliefGap is not set by script on this Zeziru build (the gap is per pad type there); the relief keeps Zeziru's "
    "10 mil (0.254 mm) air gap";
constexpr std::string_view kRebuiltHint =
    "Zeziru's Repour All changed no pour, so each polygon was rebuilt from inside the script engine (rebuiltInScript). "
    "Scoped pour rules (IsNamedPolygon) do not apply there: if the board has them, check with zeziru_routing_drc. "
    "zones[] is the copper after.";
constexpr std::string_view kOutsideHint =
    "Repoured every polygon outside the script engine (the agent stops for it and starts again), so scoped rules "
    "(each pour's connect style, net-class clearances) apply. zones[] is the copper after the repour.";
constexpr std::string_view kInScriptHint =
    "Repoured every polygon inside the script engine (inScript), where scoped pour rules (IsNamedPolygon) do not "
    "apply: if the board has them, repour without inScript. zones[] is the copper after the repour.";
constexpr std::string_view kRepourFailedHint =
    "The repour did not run (see run): the pours below are as they were. Check zeziru_agent_status and retry, or "
    "pass inScript:true.";

json bad_args(std::string error, std::string_view hint = "") { return error_reply("bad_args", error, hint); }

// A missing or unrecognised layer falls back to layer 1 instead of refusing the item.
std::int64_t layer_of(const json& item) {
  const json* layer = member(item, "layer");
  return layer != nullptr ? layer_number_from_arg(*layer).value_or(1) : 1;
}

// Anything that is not a number counts as 0, so points_text writes two numbers for each point and
// the pairs stay aligned.
double number_or_zero(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// "x,y;x,y;...": each [x, y] point in mm as internal units.
std::string points_text(const json& points) {
  std::string out;
  for (const json& p : points) {
    if (!out.empty()) out.push_back(';');
    out += std::to_string(mm_to_units(number_or_zero(item_at(p, 0))));
    out.push_back(',');
    out += std::to_string(mm_to_units(number_or_zero(item_at(p, 1))));
  }
  return out;
}

// Null stands for missing, not an array and fewer than three points alike; pour_lines turns it
// into a bad_args reply.
const json* points_of(const json& item) {
  const json* points = member(item, "points");
  return points != nullptr && points->is_array() && points->size() >= 3 ? points : nullptr;
}

// The prefix is added only once: "USB" becomes "Ovix USB", while "Ovix USB" stays as it is. The
// index is used only when no name is left after cleaning, so an unnamed cutout at index 2 becomes
// "Ovix keepout 2".
std::string cutout_name(const json& cutout, std::size_t i) {
  std::string name = clean_edit_field(support::text_member(cutout, "name"));
  if (name.empty()) return "Ovix keepout " + std::to_string(i);
  if (name.starts_with("Ovix")) return name;
  return "Ovix " + name;
}

// As box_of returns it, x1 <= x2 and y1 <= y2, which the overlap test in joined_pads relies on.
struct Box {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

std::optional<Box> box_of(const json& entry) {
  if (!entry.is_array()) return std::nullopt;
  std::vector<double> numbers;
  for (const json& v : entry) {
    if (v.is_number()) numbers.push_back(v.get<double>());
  }
  // Entries that are not numbers are passed over, and exactly four numbers must remain. Any two
  // opposite corners will do: [5, 4, 1, 2] becomes 1, 2, 5, 4.
  if (numbers.size() != 4) return std::nullopt;
  return Box{std::min(numbers[0], numbers[2]), std::min(numbers[1], numbers[3]), std::max(numbers[0], numbers[2]),
             std::max(numbers[1], numbers[3])};
}

// The pads of `net` on `layer` (or through every layer) whose box overlaps
// or touches the rectangle, each as "x1,y1,x2,y2" in internal units.
void joined_pads(const BoardModel& board, const std::string& net, std::int64_t layer, const Box& box,
                 std::vector<std::string>& out) {
  for (const Pad& pad : board.pads) {
    if (pad.net.kind != AgentValue::Kind::text || pad.net.text != net) continue;
    const bool on_layer = pad.layer_id.kind == AgentValue::Kind::integer && pad.layer_id.integer == layer;
    if (!on_layer && pad.layer != "*.Cu") continue;
    // Half a turn leaves a rectangle's extent unchanged, so the angle is reduced to 0 up to 180.
    // fmod keeps the sign, hence the correction: -90 becomes 90.
    double r = std::fmod(pad.rotation, 180.0);
    if (r < 0) r += 180.0;
    double hx = 0, hy = 0;
    // At a quarter turn the half sizes swap: a 2 by 1 pad gets hx 0.5 and hy 1. The 0.01 degree
    // tolerance absorbs small errors in the angle.
    if (std::abs(r - 90.0) < 0.01) {
      hx = pad.size_y / 2;
      hy = pad.size_x / 2;
    } else if (r < 0.01 || std::abs(r - 180.0) < 0.01) {
      hx = pad.size_x / 2;
      hy = pad.size_y / 2;
    } else {
      // At other angles half the diagonal is used both ways, a square that holds the pad however
      // it is turned: 3 by 4 gives 2.5. It can reach past the copper, so the match errs towards
      // including a pad.
      hx = hy = std::hypot(pad.size_x, pad.size_y) / 2;
    }
    const double x = pad.centre.x, y = pad.centre.y;
    // The comparisons are inclusive, so a pad that just touches the rectangle counts.
    if (y - hy <= box.y2 && box.x2 >= x - hx && box.x1 <= x + hx && box.y1 <= y + hy) {
      // The pad's whole box is written, not the part of it inside the caller's rectangle.
      out.push_back(std::to_string(mm_to_units(x - hx)) + "," + std::to_string(mm_to_units(y - hy)) + "," +
                    std::to_string(mm_to_units(x + hx)) + "," + std::to_string(mm_to_units(y + hy)));
    }
  }
}

std::string box_note_text(const Box& b) {
  return "[" + shortest_double_text(b.x1) + ", " + shortest_double_text(b.y1) + ", " + shortest_double_text(b.x2) +
         ", " + shortest_double_text(b.y2) + "]";
}

using eda_checks::round1;

}  // namespace

// Maps the accepted words, in any ASCII case, to the one-letter code put on the pour line. An
// unknown word gives nullopt, which pour_lines refuses; an absent one never gets here and leaves
// the field empty.
std::optional<std::string_view> connect_style(std::string_view word) {
  const std::string w = eda_checks::text::ascii_lower(word);
  if (w == "direct" || w == "solid" || w == "full") return "D";
  if (w == "relief" || w == "thermal" || w == "thermal_reliefs" || w == "spokes") return "R";
  if (w == "none" || w == "no" || w == "no_connect") return "N";
  return std::nullopt;
}

// Absent, non-numeric and an explicit 0 all give 0, so the line cannot tell them apart.
std::int64_t mm_field_to_units(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v != nullptr && v->is_number() ? mm_to_units(v->get<double>()) : 0;
}

// Goes through the JSON writer because std::to_string would print 2.5 as 2.500000.
std::string shortest_double_text(double v) { return eda_checks::jsonio::dump(json(v)); }

// Builds the script lines without sending anything, so one bad entry refuses the whole request
// before the board changes. Cutouts come first, then pours, each in request order; the notes and
// flags travel with the lines to apply_pours.
std::expected<PourLines, json> pour_lines(const json& args, zeziru::Port& io) {
  PourLines out;
  const auto cutouts = json_array(args, "cutouts");
  for (std::size_t i = 0; i < cutouts.size(); ++i) {
    const json* points = points_of(cutouts[i]);
    if (points == nullptr) return std::unexpected(bad_args("cutout " + std::to_string(i) + ": points needs 3 or more [x,y]"));
    out.lines.push_back(EditLine("C").num(layer_of(cutouts[i])).text(points_text(*points)).text(cutout_name(cutouts[i], i)).take());
  }
  // The board for the joined-pad test, read the first time a box needs it.
  std::optional<std::optional<BoardModel>> board;
  for (const json& pour : json_array(args, "pours")) {
    const std::string net = support::text_member(pour, "net");
    const std::string at = "pour on " + net + ": ";
    // A net name is refused where a pour name is merely cleaned, since an altered net name would
    // no longer be the net that was asked for.
    if (auto refused = refuse_script_breaks("pour on " + net + ": net", net)) return std::unexpected(std::move(*refused));
    const json* points = points_of(pour);
    if (points == nullptr) return std::unexpected(bad_args(at + "points needs 3 or more [x,y]"));
    const std::int64_t layer = layer_of(pour);
    // order wins when both are given; pourIndex is read only in its absence, and 0 is sent without
    // either.
    const json* order = member(pour, "order");
    if (order == nullptr) order = member(pour, "pourIndex");
    std::string connect;
    if (const json* word = member(pour, "connect"); word != nullptr && word->is_string()) {
      const auto code = connect_style(word->get_ref<const std::string&>());
      if (!code) {
        return std::unexpected(bad_args(at + "connect \"" + word->get<std::string>() + "\" is not direct, relief or none",
                                        "connect: \"direct\" (solid joints), \"relief\" (thermal spokes), \"none\"."));
      }
      connect = *code;
    }
    std::vector<std::string> boxes;
    if (const json* pads = member(pour, "solidPads"); pads != nullptr && pads->is_array()) {
      for (const json& entry : *pads) {
        const auto box = box_of(entry);
        if (!box) return std::unexpected(bad_args(at + "solidPads entries are [x1, y1, x2, y2] mm"));
        // The outer optional records that a read was tried, the inner one whether it worked. A
        // failed read is therefore not repeated for the next box, and requests without solidPads
        // never pay for one.
        if (!board) {
          json roundtrip;
          auto read = read_board(json::object(), io, roundtrip);
          board = read ? std::optional<BoardModel>(std::move(*read)) : std::nullopt;
        }
        const std::size_t before = boxes.size();
        if (*board) joined_pads(**board, net, layer, *box, boxes);
        // An unchanged count means this box added no pad. That yields a note and not an error, so
        // the pour itself still goes ahead.
        if (boxes.size() == before) {
          out.notes.push_back(at + "no " + net + " pad touches solidPads box " + box_note_text(*box) +
                              "; nothing to join there");
        }
      }
    }
    std::string box_list;
    for (const std::string& b : boxes) box_list += (box_list.empty() ? "" : ";") + b;
    // Only a connect style or joined pads ask for the repour outside the script engine. Plain
    // pours and cutouts leave the flag unset, which spares the agent a stop and restart.
    if (!connect.empty() || !box_list.empty()) out.repour = true;
    if (member(pour, "reliefGap") != nullptr) out.relief_gap = true;
    // Fields are told apart by position, so optional ones are still written, as 0 or empty text.
    // Their order must match what the agent's script reads. Dead copper is removed unless
    // removeDead is explicitly false, while small islands are removed only when removeSmallIslands
    // is explicitly true.
    out.lines.push_back(EditLine("P")
                            .text(net)
                            .num(layer)
                            .num(order != nullptr ? json_int(*order) : 0)
                            .text(points_text(*points))
                            .text(support::false_member(pour, "removeDead") ? "0" : "1")
                            .text(clean_edit_field(support::text_member(pour, "name")))
                            .text(connect)
                            .num(mm_field_to_units(pour, "reliefWidth"))
                            .num(mm_field_to_units(pour, "reliefGap"))
                            .num(json_int(support::member_or_null(pour, "reliefEntries")))
                            .text(support::true_member(pour, "removeSmallIslands") ? "1" : "0")
                            .num(mm_field_to_units(pour, "minNeck"))
                            .text(box_list)
                            .take());
  }
  // Added after the loop, so the note appears once however many pours set reliefGap.
  if (out.relief_gap) out.notes.emplace_back(kReliefGapNote);
  return out;
}

json repour_outside_script(const HelperIo& helper) {
  const auto exe = helper.exe_path();
  // Looked up before the agent is stopped, so a missing program leaves the agent running.
  if (!exe) return {{"success", false}, {"error", "X2.exe not found"}};
  json stop = helper.agent_stop();
  // If the stop fails, the helper is not run and no start is attempted; the stop reply goes along
  // to show why.
  if (!support::true_member(stop, "success")) return {{"success", false}, {"stage", "agent_stop"}, {"stop", std::move(stop)}};
  const auto started = clocks::now();
  const auto ran = helper.run_helper(*exe, kRepourArgument, kRepourHelperLimit);
  // A helper that could not be started and a wait that returned false both count as not exited.
  const bool exited = ran && *ran;
  // The loop was stopped: it comes back whatever the helper did.
  const json start = helper.agent_start(kRepourAgentStart);
  // The clock started after the stop, so this covers the helper run and the agent's restart.
  const double seconds = std::chrono::duration<double>(clocks::now() - started).count();
  // Needs both halves: a finished repour with an agent that did not come back is reported as a
  // failure.
  return {{"success", exited && support::true_member(start, "success")},
          {"helperExited", exited},
          {"seconds", round1(seconds)},
          {"agentStart", support::member_or_null(start, "success")}};
}

// Binds the hooks to the real process calls. repour_outside_script starts and stops processes only
// through them, so another HelperIo can take their place.
HelperIo live_helper_io() {
  return HelperIo{
      [] { return lifecycle::zeziru_exe_path(); },
      [] { return lifecycle::agent_stop(); },
      [](std::chrono::seconds wait) { return lifecycle::agent_start(wait); },
      [](const std::string& program, std::string_view argument,
         std::chrono::nanoseconds limit) -> std::expected<bool, std::string> {
        auto child = lifecycle::spawn_zeziru_helper(program, argument);
        // Failing to spawn is an error with its own text, kept apart from the plain false a wait
        // can return.
        if (!child) return std::unexpected(std::move(child.error()));
        return lifecycle::wait_for_child_exit(*child, limit);
      }};
}

// Order matters: revision check, lines, script, repour, then the reads for the reply. The repour
// must follow the script because the new pours have to exist first, and the reads come last so
// that they describe the final copper.
json apply_pours(const json& args, zeziru::Port& io, const HelperIo& helper) {
  auto before = check_board_revision(args, io);
  if (!before) return std::move(before.error());
  auto built = pour_lines(args, io);
  if (!built) return std::move(built.error());
  if (built->lines.empty()) {
    return error_reply("nothing_to_do", "apply_pours: no pours or cutouts in the request",
                       "Pass pours:[{net, layer, points}] and/or cutouts:[{layer, points}].");
  }
  json agent = pcb::call_agent(io,
      AgentCommand{agent::cmd::apply_pours, {}, join_lines(built->lines), agent::cmd::apply_pours.timeout});
  const json* data = agent_data(agent);
  if (data == nullptr) return agent;
  const json results = support::member_or_null(*data, "results");
  const json* failed_value = member(*data, "failed");
  const auto failed_int = failed_value != nullptr ? support::int_value(*failed_value) : std::nullopt;
  // The agent's own count is used when it is an integer; otherwise the failures are worked out
  // from the results and the number of lines sent.
  const std::int64_t failed = failed_int ? *failed_int : failed_lines(results, built->lines.size());
  // Runs even when some lines failed, since others may have been added. It stays null when no line
  // asked for it.
  json repoured = built->repour ? repour_outside_script(helper) : json();

  json roundtrip;
  auto after = read_board(json::object(), io, roundtrip);
  const json pours = pour_state(io);
  const bool poured = support::true_member(pours, "success");
  // success speaks for the script lines alone; how the repour went is reported in
  // repouredOutsideScript. If the later read fails, revision and unconnected are null and success
  // is unaffected, as the pours are already on the board.
  json reply = {{"success", failed == 0},
                {"applied", support::member_or_null(*data, "applied")},
                {"failed", failed},
                {"results", results},
                {"repouredOutsideScript", std::move(repoured)},
                {"revisionBefore", before->revision},
                {"revision", after ? json(after->revision) : json()},
                {"unconnected", after ? json(after->connectivity.unconnected) : json()},
                {"notes", built->notes},
                {"_hint", kApplyHint}};
  // The keys are present either way, null when the pour state could not be read.
  for (const char* key : {"zones", "filledAreaByLayerMm2", "unfilled"}) {
    reply[key] = poured ? support::member_or_null(pours, key) : json();
  }
  return reply;
}

// Takes a signature of the pours before and after the run to see whether the copper changed, and
// falls back to a rebuild inside the script engine if it did not.
json repour(const json& args, zeziru::Port& io, const HelperIo& helper) {
  const json first = pour_state(io);
  const PourSignature before = pour_signature(first);
  const bool in_script = support::true_member(args, "inScript");
  json run;
  bool ran = false;
  if (in_script) {
    // Waits up to 600 seconds, as this one call repours every polygon on the board.
    json answer = pcb::call_agent(io, AgentCommand{agent::cmd::run_process,
                                             {{"process", "PCB:ChangeObject"},
                                              {"params", "ContextObject=Polygon|Action=RepourAllPolygons"}},
                                             std::nullopt,
                                             std::chrono::seconds{600}});
    const json* data = member(answer, "data");
    ran = data != nullptr && support::true_member(*data, "ok");
    // Without a data member the whole answer is kept, so run still shows what went wrong.
    run = data != nullptr ? *data : std::move(answer);
  } else {
    run = repour_outside_script(helper);
    ran = support::true_member(run, "success");
  }
  json after = pour_state(io);
  json rebuilt;
  // Equal signatures mean the run changed nothing, whether it failed or had no effect, so the
  // rebuild is tried in both cases. An empty signature skips it, because there is nothing to
  // rebuild.
  if (!before.empty() && before == pour_signature(after)) {
    const json answer =
        pcb::call_agent(io, AgentCommand{agent::cmd::rebuild_pours, {}, std::nullopt, agent::cmd::rebuild_pours.timeout});
    rebuilt = support::member_or_null(answer, "data");
    // Read again, or zones[] would describe the copper before the rebuild.
    after = pour_state(io);
  }
  json reply = {{"success", support::true_member(after, "success")},
                {"run", std::move(run)},
                {"rebuiltInScript", rebuilt}};
  for (const char* key : {"zones", "filledAreaByLayerMm2", "unfilled"}) reply[key] = support::member_or_null(after, key);
  // A null here means that no rebuild was tried or that its answer carried no data; the hint then
  // describes the run itself.
  if (!rebuilt.is_null()) {
    reply["_hint"] = kRebuiltHint;
  } else {
    reply["_hint"] = in_script ? kInScriptHint : kOutsideHint;
  }
  // A board with pours whose repour did not run and that no rebuild made up
  // for is not repoured, whatever the pour read says.
  const bool has_pours = !before.empty() || !pour_signature(after).empty();
  const bool rebuilt_ok = rebuilt.is_object() && support::true_member(rebuilt, "ok");
  // Overrides the success taken from the pour read. A failed run followed by a rebuild with ok
  // true keeps its success; if the rebuild fails too, the reply becomes repour_failed. A board
  // without pours is never failed here, since there was nothing to repour.
  if (has_pours && !ran && !rebuilt_ok) {
    reply["success"] = false;
    reply["errorCode"] = "repour_failed";
    reply["error"] = in_script ? "the in-script repour did not run" : "the repour outside the script engine did not run";
    reply["_hint"] = kRepourFailedHint;
  }
  return reply;
}

}  // namespace pcb
