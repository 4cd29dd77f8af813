// The verb silk_designators: the reads, the plan, and the edit with its
// check against the boxes Zeziru measures once the labels moved.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>

#include "board/fab/fab.hpp"
#include "eda_checks/input.hpp"
#include "board/pcb/pcb.hpp"
#include "board/silk/silkplace.hpp"
#include "base/support/support.hpp"
#include "eda_checks/silkplace.hpp"  // the engine's helpers (see plan.cpp)
#include "zeziru/zeziru/port.hpp"

namespace silk {
namespace {

using nlohmann::json;
using eda_checks::input::get_f64_or;
namespace engine = eda_checks::silkplace;

// Plans in memory first and touches the board only once a plan with at least one label exists. The
// readiness guard, the optional document open, the size check and the two reads each end the call
// with their own refusal. The pads from the board read and the components from the overlay read
// then feed plan_designators. A dry run or an empty plan answers from that plan alone; otherwise
// one apply_silkscreen call carries all planned labels, and the overlay state in its reply is
// measured against the same pads.
constexpr double kSmallestSize = 0.5;
constexpr std::string_view kNothingPlacedHint =
    "No designator could move to a clear spot at this size: see unplaced (try minSize, or move the parts).";
constexpr std::string_view kAppliedHint =
    "Every designator placed is upright, one size, beside its own part, clear of pads by padClearance and of other "
    "bodies and labels; onPadsAfter re-checks with Zeziru's own text boxes. unplaced parts had no clear spot: try a "
    "smaller size for them (refs), move the part, or place the label by hand (zeziru_apply_silkscreen). Then "
    "zeziru_silkscreen_prep and the silk DRC.";

// The span points into `obj`, so `obj` must stay alive and unchanged while the span is used; the
// callers keep `board`, `silk` and `after` as const locals for this. A missing key or a value that
// is not an array reads as an empty list.
std::span<const json> items(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return {};
  return {it->get_ref<const json::array_t&>()};
}

// The overlay components the call places: all, or those `refs` names exactly.
std::vector<json> targets_of(std::span<const json> components, const json& args) {
  const json* refs = support::member(args, "refs");
  // Without a `refs` array every component is a target, while an empty array selects none.
  if (refs == nullptr || !refs->is_array()) return {components.begin(), components.end()};
  std::vector<json> out;
  for (const json& c : components) {
    const json* ref = support::member(c, "ref");
    // Walking the components rather than `refs` keeps the overlay order and makes a name repeated
    // in `refs` harmless.
    if (ref != nullptr && ref->is_string() && std::find(refs->begin(), refs->end(), *ref) != refs->end()) out.push_back(c);
  }
  return out;
}

// Pairs of shown labels on one side that overlap, one of them placed now.
json label_overlaps(std::span<const json> components, const std::set<std::string>& placed) {
  struct Shown {
    std::string ref;
    engine::LabelBox label;
  };
  std::vector<Shown> shown;
  for (const json& c : components) {
    if (auto label = engine::shown_label_box(c)) shown.push_back({support::text_member(c, "ref"), *label});
  }
  json pairs = json::array();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      const auto& a = shown[i];
      const auto& b = shown[j];
      // Overlaps between two labels this call did not place are left out, so they cannot turn its
      // result into a failure.
      if (a.label.bottom != b.label.bottom || (!placed.contains(a.ref) && !placed.contains(b.ref))) continue;
      const auto& p = a.label.box;
      const auto& q = b.label.box;
      // The strict comparisons let boxes share an edge: one ending at x = 2.0 and one starting at
      // 2.0 do not overlap.
      if (p.min_x < q.max_x && q.min_x < p.max_x && p.min_y < q.max_y && q.min_y < p.max_y) {
        pairs.push_back({a.ref, b.ref});
      }
    }
  }
  return pairs;
}

}  // namespace

json silk_designators(const json& args, zeziru::Port& io,
                      const std::function<std::optional<json>()>& ready) {
  if (auto refused = ready()) return std::move(*refused);
  if (const auto file_path = support::arg_text(args, "filePath")) {
    if (auto refused = io.open_document(*file_path, pcb::kOpenBoardTimeout)) return std::move(*refused);
  }
  PlanArgs plan_args;
  plan_args.size = get_f64_or(args, "size", 1.0);
  // Written as a negated comparison so that NaN is refused together with sizes under 0.5.
  if (!(plan_args.size >= kSmallestSize)) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "size is the text height in mm, 0.5 or more (JLCPCB reads 1.0 mm and up reliably)"}};
  }
  plan_args.gap = get_f64_or(args, "gap", 0.2);
  plan_args.pad_clearance = get_f64_or(args, "padClearance", 0.15);
  const json board = pcb::routing_state(json::object(), io);
  if (!support::true_member(board, "success")) return board;
  const auto bounds = fab::outline_points_and_bounds(board);
  if (!bounds) return {{"success", false}, {"errorCode", "no_outline"}, {"error", "the board has no outline"}};
  const json silk = pcb::silk_state(io);
  if (!support::true_member(silk, "success")) return silk;

  const std::span<const json> pads = items(board, "pads");
  const std::span<const json> components = items(silk, "components");
  const std::vector<json> targets = targets_of(components, args);
  // The floor never exceeds the size: size 1.0 with minSize 0.8 gives 0.8, but minSize 1.5 gives
  // 1.0. Without minSize the floor equals the size.
  plan_args.floor = std::min(plan_args.size, get_f64_or(args, "minSize", plan_args.size));
  Plan plan = plan_designators(pads, components, targets, *bounds, plan_args);

  if (support::true_member(args, "dryRun")) {
    return {{"success", true},
            {"dryRun", true},
            {"planned", std::move(plan.planned)},
            {"unplaced", std::move(plan.unplaced)},
            {"onPadsBefore", std::move(plan.on_pads_before)}};
  }
  // With nothing to move no edit is sent, so the pad hits afterwards are those from before, and
  // the call succeeds only if there were none.
  if (plan.planned.empty()) {
    const bool clear = plan.on_pads_before.empty();
    // Copied before the reply below moves the original out, because the same list is reported
    // twice.
    json on_pads = plan.on_pads_before;
    return {{"success", clear},
            {"placed", 0},
            {"unplaced", std::move(plan.unplaced)},
            {"onPadsBefore", std::move(plan.on_pads_before)},
            {"onPadsAfter", std::move(on_pads)},
            {"labelOverlapsAfter", json::array()},
            {"sizeMm", plan_args.size},
            {"_hint", kNothingPlacedHint}};
  }

  const std::size_t placed_count = plan.planned.size();
  std::set<std::string> placed;
  for (const json& label : plan.planned) placed.insert(support::text_member(label, "ref"));
  const json edit = pcb::apply_silkscreen({{"names", plan.planned}}, io);
  const json after = support::member_or_null(edit, "after");
  std::vector<json> moved;
  // Only the components placed by this call are kept for the pad check; the overlap check below
  // takes all of them, since a placed label may hit one that stayed.
  for (const json& c : items(after, "components")) {
    const json* ref = support::member(c, "ref");
    if (ref != nullptr && ref->is_string() && placed.contains(ref->get<std::string>())) moved.push_back(c);
  }
  json on_pads_after = pad_hits(pads, moved, plan_args.pad_clearance);
  json overlaps_after = label_overlaps(items(after, "components"), placed);
  // An edit that succeeds still reports failure when a placed label ends up on a pad or across
  // another label.
  const bool clean = support::true_member(edit, "success") && on_pads_after.empty() && overlaps_after.empty();
  return {{"success", clean},
          {"placed", placed_count},
          {"unplaced", std::move(plan.unplaced)},
          {"onPadsBefore", std::move(plan.on_pads_before)},
          {"onPadsAfter", std::move(on_pads_after)},
          {"labelOverlapsAfter", std::move(overlaps_after)},
          {"applied", support::member_or_null(edit, "applied")},
          {"failed", support::member_or_null(edit, "failed")},
          {"sizeMm", plan_args.size},
          {"_hint", kAppliedHint}};
}

}  // namespace silk
