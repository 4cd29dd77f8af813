// The verb check_silkscreen: the footprints of a .PcbLib read through the
// agent one after another, each measured pair of silk item and same-side pad
// outline sorted by clearance, the closest pair and every item under the
// minimum (once per pad name, at its closest approach) reported per
// footprint.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "zeziru/agent/agent.hpp"
#include "eda_checks/input.hpp"
#include "schematic/sch/sch.hpp"
#include "board/silk/silkcheck.hpp"
#include "base/support/agent_path.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"
#include "projects/project/project.hpp"
#include "zeziru/zeziru/port.hpp"

namespace silk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr double kDefaultMinMm = 0.15;
// 4 mil in millimetres (4 x 0.0254). Used for the reply's text here; the measurement gets an empty
// optional when the call names no expansion.
constexpr double kDefaultMaskMm = 0.1016;
// Touching shapes may come out a rounding error above zero; up to this distance they count as
// overlapping.
constexpr double kOverlapMm = 1e-9;
constexpr std::uint64_t kOpenSecs = 60;
constexpr auto kReadTimeout = 90s;

constexpr std::string_view kPassHint = "Every silkscreen item clears every pad's exposed copper by at least minMm.";
constexpr std::string_view kFailHint =
    "under lists each silkscreen item closer than minMm to a pad (its closest approach), overlaps when it touches the "
    "copper. Move or trim it (zeziru_edit_footprint graphics), then check again.";

json bad_args(std::string_view error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", error}}; }

constexpr auto& number_arg = support::number_member;

// The footprint names: `footprint` (else `name`) first, then the texts of `footprints`.
std::vector<std::string> footprint_list(const json& args) {
  std::vector<std::string> names;
  // name is looked at when footprint gives no text. Entries of footprints that are no strings are
  // skipped, and duplicates stay, so a name given twice is measured and reported twice.
  if (auto first = support::arg_text(args, "footprint")) names.push_back(std::move(*first));
  else if (auto named = support::arg_text(args, "name")) names.push_back(std::move(*named));
  if (const json* more = support::member(args, "footprints"); more != nullptr && more->is_array()) {
    for (const json& n : *more) {
      if (n.is_string()) names.push_back(n.get<std::string>());
    }
  }
  return names;
}

// The pair holds indices, so g must be the geometry it was built from. Overlap is judged on the
// unrounded clearance.
json finding(const SilkPadPair& pair, const FootprintSilkGeometry& g) {
  const SilkItem& silk = g.silk[pair.silk];
  return {{"clearanceMm", eda_checks::round3(pair.clearance)},
          {"silk", silk.label},
          {"side", silk.shape.layer == 34 ? "bottom" : "top"},
          {"pad", g.pads[pair.pad].name},
          {"overlaps", pair.clearance <= kOverlapMm}};
}

// One footprint's measurement as reported.
json measure(const std::string& name, const FootprintSilkGeometry& g, double min_mm) {
  std::vector<SilkPadPair> pairs;
  for (std::size_t i = 0; i < g.silk.size(); ++i) {
    for (std::size_t j = 0; j < g.pads.size(); ++j) {
      // Silk and pads on opposite sides cannot touch, so such pairs are left out.
      if (g.silk[i].shape.layer != g.pads[j].shape.layer) continue;
      pairs.push_back({shape_clearance(g.silk[i], g.pads[j]), i, j});
    }
  }
  // first_below_limit and closest both rely on this order. Being stable, the sort keeps equal
  // clearances in silk, then pad order, so the same footprint gives the same report.
  std::ranges::stable_sort(pairs, {}, &SilkPadPair::clearance);
  json under = json::array();
  // The small allowance lets a clearance equal to the minimum pass despite rounding: with 0.15, a
  // computed 0.1499999999999 passes and 0.149 is listed.
  for (const SilkPadPair& pair : first_below_limit(pairs, g, min_mm - 1e-9)) under.push_back(finding(pair, g));
  std::set<std::string> pad_names;
  // Outlines that share a pad name count as one pad.
  for (const PadOutline& p : g.pads) pad_names.insert(p.name);
  // A footprint without any same-side pair passes, with closest null.
  const bool fail = !under.empty();
  return {{"footprint", name},
          {"result", fail ? "FAIL" : "PASS"},
          {"closest", pairs.empty() ? json() : finding(pairs.front(), g)},
          {"under", std::move(under)},
          {"silkItems", g.silk.size()},
          {"pads", pad_names.size()}};
}

}  // namespace

std::vector<SilkPadPair> first_below_limit(std::span<const SilkPadPair> sorted, const FootprintSilkGeometry& g,
                                           double limit) {
  std::vector<SilkPadPair> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (const SilkPadPair& pair : sorted) {
    if (!(pair.clearance < limit)) break;  // sorted: nothing later is under
    // The label is JSON, so its text serves as the key; emplace reports true on the first
    // insertion alone.
    if (seen.emplace(g.silk[pair.silk].label.dump(), g.pads[pair.pad].name).second) out.push_back(pair);
  }
  return out;
}

// The arguments are checked before the port is used, so a bad call is refused without opening
// anything. The footprints are then read one at a time in the order given.
json check_silkscreen(const json& args, zeziru::Port& port) {
  const std::optional<std::string> library = support::arg_text(args, "libraryPath");
  if (!library || !eda_checks::text::ascii_lower(*library).ends_with(".pcblib")) {
    return bad_args("libraryPath (.PcbLib) is required");
  }
  const std::vector<std::string> names = footprint_list(args);
  if (names.empty()) return bad_args("footprint (or footprints: [...]) is required");
  const double min_mm = number_arg(args, "minMm").value_or(kDefaultMinMm);
  // Kept optional instead of filled with the default, so that footprint_silk_geometry can tell a
  // given expansion from none.
  const std::optional<double> mask = number_arg(args, "maskExpansionMm");
  if (auto refused = port.require_ready()) return std::move(*refused);
  if (auto refused = port.open_document(*library, std::chrono::seconds(kOpenSecs))) return std::move(*refused);

  const std::string agent_path = support::agent_path_text(*library);
  json footprints = json::array();
  json notes = json::array();
  bool all_pass = true;
  for (const std::string& name : names) {
    const json reply = port.call_agent(
        agent::AgentRequest{agent::cmd::fp_geometry, {{"path", agent_path}, {"name", name}}, std::nullopt, kReadTimeout});
    // A footprint that cannot be read gets an error entry and makes the overall result FAIL, but
    // the rest are still measured.
    auto data = sch::agent_reply_data(reply);
    if (!data) {
      footprints.push_back({{"footprint", name},
                            {"error", support::member_or_null(data.error(), "error")},
                            {"errorCode", support::member_or_null(data.error(), "errorCode")}});
      all_pass = false;
      continue;
    }
    const FootprintSilkGeometry g = footprint_silk_geometry(*data, mask);
    for (const std::string& note : g.notes) {
      // A note shared by several footprints is listed once, in order of first appearance.
      if (std::find(notes.begin(), notes.end(), json(note)) == notes.end()) notes.push_back(note);
    }
    json measured = measure(name, g, min_mm);
    // Read before measured is moved into the list on the next line.
    all_pass = all_pass && measured["result"] == "PASS";
    footprints.push_back(std::move(measured));
  }
  // True for the state changed alone; any other state reads as false.
  const bool unsaved = port.change_state(*library) == project::ChangeState::changed;
  const json expansion = mask ? json{{"mm", *mask}, {"from", "the call"}}
                              : json{{"mm", kDefaultMaskMm},
                                     {"from", "each pad's own manual expansion, else Zeziru's default rule (4 mil)"}};
  // success says that the check ran; the verdict is in result, so a FAIL still comes with success
  // true.
  return {{"success", true},
          {"result", all_pass ? "PASS" : "FAIL"},
          {"minMm", min_mm},
          {"maskExpansion", expansion},
          {"footprints", std::move(footprints)},
          {"notes", std::move(notes)},
          {"unsavedChanges", unsaved},
          {"_hint", all_pass ? kPassHint : kFailHint}};
}

}  // namespace silk
