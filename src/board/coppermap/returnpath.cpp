// Return-path analysis: per signal net and layer, how much track runs over no
// reference copper on either neighbouring layer, the runs of those gaps, and
// patch pours of the reference net planned round each run.
#include "board/coppermap/coppermap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"

#include "board/fab/fab.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"

namespace coppermap {
namespace {

using nlohmann::json;
namespace grid = eda_checks::coppermap;
using Box = std::array<double, 4>;

// Distance, measured per axis and inclusive, at which points and boxes still belong to one run.
// Two points 1 mm apart in both x and y therefore join, although they lie about 1.41 mm apart.
constexpr double kRunReachMm = 1.0;
// Taken off each side of the board's bounds before patches are clamped to them. It acts on the
// bounding box, not on the outline itself.
constexpr double kBoardInsetMm = 0.3;
constexpr std::string_view kCleanHint = "Every signal track runs over pour or plane copper on a neighbouring layer.";
constexpr std::string_view kGapHint =
    "Each row is a net whose tracks on that layer run over no pour or plane on either neighbouring layer for "
    "unreferencedMm (from firstGapAt). Its return current detours around the gap: more loop area, more emission and "
    "crosstalk. Close the gap (extend the pour: zeziru_apply_pours), route the net over solid copper, or add stitching "
    "capacitors or vias where it changes reference.";
constexpr std::string_view kNoReference =
    "No net owns a pour or a plane on this board: there is no reference copper, so every signal is reported. Pour GND "
    "(zeziru_apply_pours) or name referenceNets.";
constexpr std::string_view kFixNote =
    "A plan only: nothing changed. Each patch is a pour of the reference net round one gap run, on the neighbouring "
    "layer with the most reference copper. Read it (a patch can cut through other routing's space: Zeziru pours round "
    "it, keeping clearance), then run the verb with args, repour, and run zeziru_return_path again. floating patches "
    "overlap no copper of their net yet: tie each to it with a via (zeziru_place_vias) or it is an island.";

constexpr auto& r3 = eda_checks::round3;
constexpr auto& r1 = eda_checks::round1;

// Overlap test with the reach as slack on every side, and symmetric in its arguments. Boxes [0, 0,
// 1, 1] and [2, 0, 3, 1] are within reach because 2 <= 1 + 1.
bool within_reach(const Box& a, const Box& b) {
  return b[1] <= a[3] + kRunReachMm && b[0] <= a[2] + kRunReachMm && a[0] <= b[2] + kRunReachMm &&
         a[1] <= b[3] + kRunReachMm;
}

void grow(Box& box, const Box& other) {
  box = {std::min(box[0], other[0]), std::min(box[1], other[1]), std::max(box[2], other[2]), std::max(box[3], other[3])};
}

// String entries of `referenceNets` replace the derived list entirely. Without one, the nets come
// from the board's polygons, the zones and the planes, sorted and without duplicates by way of the
// set. The order matters: the first net returned is the fallback net for patches in
// return_path_report.
std::vector<std::string> reference_nets(const json& args, const CopperInputs& in) {
  std::vector<std::string> given;
  for (const json& n : pcb::json_array(args, "referenceNets")) {
    if (n.is_string()) given.push_back(n.get<std::string>());
  }
  if (!given.empty()) return given;
  std::set<std::string> derived;
  const auto add = [&](const json& item) {
    const json* net = support::member(item, "net");
    // Copper without a net name cannot be a reference net, and an empty name here would also end
    // up as a candidate patch net.
    if (net != nullptr && net->is_string() && !net->get_ref<const std::string&>().empty()) derived.insert(net->get<std::string>());
  };
  for (const json& p : pcb::json_array(in.board, "polygons")) add(p);
  for (const json& z : in.zones) add(z);
  for (const StackCopperLayer& l : in.layers) {
    if (l.isPlane && !l.net.empty()) derived.insert(l.net);
  }
  return {derived.begin(), derived.end()};
}

// The copper cells of each layer's grid, counted once.
std::map<std::string, std::uint64_t> copper_counts(const CopperShapes& shapes) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& [name, g] : shapes.layers) counts.emplace(name, grid::copper_cells(g));
  return counts;
}

json point_json(Point p) { return json::array({r3(p.x), r3(p.y)}); }

}  // namespace

// Works in two passes, because a box that grows can come within reach of one started earlier.
// Points at x = 0, 1.8 and 0.9 on one line show it: 0 and 1.8 start separate runs, 0.9 joins the
// first and stretches it to [0, 0.9], and only the second pass joins that with 1.8.
std::vector<Box> gap_runs(std::span<const Point> points) {
  std::vector<Box> runs;
  for (const Point& p : points) {
    const Box at{p.x, p.y, p.x, p.y};
    // Takes the first box in reach even when several are; the second pass brings the others
    // together.
    const auto joined = std::ranges::find_if(runs, [&](const Box& r) {
      return p.x >= r[0] - kRunReachMm && p.x <= r[2] + kRunReachMm && p.y >= r[1] - kRunReachMm &&
             p.y <= r[3] + kRunReachMm;
    });
    if (joined == runs.end()) {
      runs.push_back(at);
    } else {
      grow(*joined, at);
    }
  }
  // Merges the first overlapping pair (i, j) in order, again and again. After
  // a merge into i only run i has grown: every earlier pair that did not
  // overlap still does not, so the next first pair is either an earlier run
  // with i (i then merges into it and the step repeats there) or lies at i or
  // later, where the scan picks up again.
  std::size_t i = 0;
  while (i < runs.size()) {
    std::size_t j = i + 1;
    while (j < runs.size() && !within_reach(runs[i], runs[j])) ++j;
    // Nothing later reaches run i, and no earlier run does either, so the scan can move on.
    if (j == runs.size()) {
      ++i;
      continue;
    }
    grow(runs[i], runs[j]);
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(j));
    // Run i has just grown and may now touch a run before it. The earlier run absorbs it and
    // becomes the new i, and this repeats until no earlier run is in reach. Leaving this out would
    // break the rule that runs before i are mutually out of reach.
    for (;;) {
      std::size_t a = 0;
      while (a < i && !within_reach(runs[a], runs[i])) ++a;
      if (a == i) break;
      grow(runs[a], runs[i]);
      // Erasing the later of the two leaves index a valid, since a < i.
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i));
      i = a;
    }
  }
  return runs;
}

std::optional<json> reference_plane_gaps(const std::string& net, const std::string& layer, const GapTally& tally) {
  // Written as a negated comparison so that a NaN length gives no row either.
  if (!(tally.unreferenced > 0.0)) return std::nullopt;
  json runs = json::array();
  for (const Box& b : gap_runs(tally.gapPoints)) runs.push_back({r3(b[0]), r3(b[1]), r3(b[2]), r3(b[3])});
  return json{{"firstGapAt", tally.firstGap ? point_json(*tally.firstGap) : json(nullptr)},
              {"gapRuns", std::move(runs)},
              {"layer", layer},
              {"lengthMm", r3(tally.total)},
              {"net", net},
              {"percent", r1(tally.unreferenced * 100.0 / std::max(tally.total, 0.000000001))},
              {"unreferencedMm", r3(tally.unreferenced)}};
}

// Matches on layer and net alone, not on shape, so one filled zone answers for all pours with the
// same pair. Each unmatched pour adds its own entry, which means equal pairs can repeat in the
// result.
json zone_entry(std::span<const json> pours, std::span<const json> zones) {
  json out = json::array();
  for (const json& pour : pours) {
    const json layer = support::member_or_null(pour, "layer"), net = support::member_or_null(pour, "net");
    const bool filled = std::ranges::any_of(zones, [&](const json& z) {
      return support::member_or_null(z, "layer") == layer && support::member_or_null(z, "net") == net &&
             support::true_member(z, "filled");
    });
    if (!filled) out.push_back({{"layer", layer}, {"net", net}});
  }
  return out;
}

// Rasterises the reference copper, samples each signal track against the grids of the layers above
// and below, and turns the tallies into rows. The patch plan is then built from the sorted and
// filtered rows, so a net filtered out gets no patch. Nothing is sent to the board; the plan is
// only part of the reply.
json return_path_report(const json& args, const CopperInputs& in) {
  const std::vector<std::string> refs = reference_nets(args, in);
  // The net filter is switched on even when `refs` is empty. Tracks, arcs, pads and vias of other
  // named nets then stay out of the grids, while pours and planes enter whatever their net.
  const CopperShapes shapes =
      build_copper_shapes(in.board, in.zones, in.layers, grid::read_resolution_mm(args), refs);
  // May be larger than the asked resolution, so sampling below must use this value to stay in step
  // with the grids.
  const double cell = shapes.cell;
  const std::map<std::string, std::uint64_t> counts = copper_counts(shapes);
  const auto cells_of = [&](const std::string& layer) -> std::uint64_t {
    const auto it = counts.find(layer);
    return it == counts.end() ? 0 : it->second;
  };

  std::map<std::string, std::size_t> position;
  // With a repeated layer name the first position wins, as emplace does not overwrite.
  for (std::size_t i = 0; i < in.layers.size(); ++i) position.emplace(in.layers[i].name, i);
  const auto grid_of = [&](std::size_t p) -> const CopperGrid* {
    const auto it = shapes.layers.find(in.layers[p].name);
    return it == shapes.layers.end() ? nullptr : &it->second;
  };

  // Keyed by net, then layer. The map order is also the order of rows with equal gap lengths after
  // the stable sort.
  std::map<std::pair<std::string, std::string>, GapTally> tallies;
  for (const json& t : pcb::json_array(in.board, "tracks")) {
    const json* net = support::member(t, "net");
    if (net == nullptr || !net->is_string() || net->get_ref<const std::string&>().empty()) continue;
    const std::string& name = net->get_ref<const std::string&>();
    // Reference nets are not signals here. This comparison is case-sensitive, unlike the `nets`
    // filter on the rows.
    if (std::ranges::find(refs, name) != refs.end()) continue;
    const std::string layer = support::text_member(t, "layer");
    const auto at = position.find(layer);
    if (at == position.end()) continue;
    std::vector<const CopperGrid*> neighbours;
    // An outer layer has a single neighbour and a one-layer stack has none. With no neighbours
    // every sample counts as unreferenced.
    if (at->second >= 1) neighbours.push_back(grid_of(at->second - 1));
    if (at->second + 1 < in.layers.size()) neighbours.push_back(grid_of(at->second + 1));
    std::erase(neighbours, nullptr);

    const auto coord = [&](std::string_view end, std::string_view axis) {
      const json* o = support::member(t, end);
      return o != nullptr ? eda_checks::input::get_f64_or(*o, axis, 0.0) : 0.0;
    };
    const Point a{coord("start", "x"), coord("start", "y")}, b{coord("end", "x"), coord("end", "y")};
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // Splits the track into equal steps no longer than a cell and samples the middle of each. For
    // 1 mm at a cell of 0.3, ceil(3.33) gives 4 steps of 0.25 mm, sampled at 0.125, 0.375, 0.625
    // and 0.875. The minimum of 1 keeps a zero-length track from dividing by zero.
    const std::uint64_t n = std::max<std::uint64_t>(1, grid::to_count(std::ceil(length / cell)));
    GapTally& tally = tallies[{name, layer}];
    tally.total += length;
    for (std::uint64_t k = 0; k < n; ++k) {
      const double f = (static_cast<double>(k) + 0.5) / static_cast<double>(n);
      const Point p{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
      // Copper on one neighbouring layer is enough for the step to count as referenced.
      if (std::ranges::any_of(neighbours, [&](const CopperGrid* g) { return grid::cell_at(*g, p.x, p.y) != 0; })) continue;
      tally.unreferenced += length / static_cast<double>(n);
      // First in the order of the board's track list and from start to end within a track, not the
      // gap nearest to any place.
      if (!tally.firstGap) tally.firstGap = Point{r3(p.x), r3(p.y)};
      tally.gapPoints.push_back(p);
    }
  }

  std::vector<json> rows;
  for (const auto& [key, tally] : tallies) {
    if (auto row = reference_plane_gaps(key.first, key.second, tally)) rows.push_back(std::move(*row));
  }
  // Longest gap first. Stability keeps ties in net and layer order, so equal input gives an equal
  // report.
  std::ranges::stable_sort(rows, [](const json& x, const json& y) {
    return x["unreferencedMm"].get<double>() > y["unreferencedMm"].get<double>();
  });
  // Applied only after the analysis, which makes `ok` and the patch plan speak for the asked nets
  // alone.
  if (const json* wanted = support::member(args, "nets"); wanted != nullptr && wanted->is_array()) {
    const std::vector<std::string> set = eda_checks::impedance::lowercase_strings(*wanted);
    std::erase_if(rows, [&](const json& row) {
      return std::ranges::find(set, eda_checks::text::ascii_lower(row["net"].get<std::string>())) == set.end();
    });
  }

  json bare = json::array();
  for (const StackCopperLayer& l : in.layers) {
    // The counts come from the filtered grids, so a layer carrying nothing but other nets' tracks
    // is listed here too.
    if (cells_of(l.name) == 0) bare.push_back(l.name);
  }

  // The plan of patches.
  Box box{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  // Without bounds the box stays infinite and the clamping below has no effect.
  if (const auto bounds = fab::outline_points_and_bounds(in.board)) {
    box = {(*bounds)[0] + kBoardInsetMm, (*bounds)[1] + kBoardInsetMm, (*bounds)[2] - kBoardInsetMm,
           (*bounds)[3] - kBoardInsetMm};
  }
  const json* margin_arg = support::member(args, "fixMarginMm");
  const double margin = margin_arg != nullptr && margin_arg->is_number() ? margin_arg->get<double>() : 1.0;
  json pours = json::array(), closes = json::array(), floating = json::array();
  for (const json& row : rows) {
    const std::string layer = row["layer"].get<std::string>(), net = row["net"].get<std::string>();
    const auto at = position.find(layer);
    if (at == position.end()) continue;
    std::optional<std::size_t> patch_layer;
    std::uint64_t most = 0;
    // For the top layer the subtraction wraps to the largest size_t; the first test in the loop
    // rejects that value before it is used as an index.
    for (const std::size_t q : {at->second - 1, at->second + 1}) {
      if ((q == at->second - 1 && at->second == 0) || q >= in.layers.size() || in.layers[q].isPlane) continue;
      const std::uint64_t count = cells_of(in.layers[q].name);
      // The >= lets the layer below win a tie, as it is tried second. The first candidate is
      // accepted even at a count of 0.
      if (!patch_layer || count >= most) {
        patch_layer = q;
        most = count;
      }
    }
    if (!patch_layer) continue;
    const std::string& patch_name = in.layers[*patch_layer].name;
    std::optional<std::string> patch_net;
    // The first zone on the chosen layer decides the patch net, so the patch extends what is
    // already poured there. The first reference net stands in when no zone gives one.
    const auto zone =
        std::ranges::find_if(in.zones, [&](const json& z) { return support::text_member(z, "layer") == patch_name; });
    if (zone != in.zones.end()) {
      const json* zn = support::member(*zone, "net");
      if (zn != nullptr && zn->is_string()) patch_net = zn->get<std::string>();
    }
    if (!patch_net && !refs.empty()) patch_net = refs.front();
    if (!patch_net) continue;
    const CopperGrid* patch_grid = grid_of(*patch_layer);
    const json& runs = row["gapRuns"];
    for (std::size_t r = 0; r < runs.size(); ++r) {
      // Widens the run by the margin, then clamps it. With a margin of 1 and a board from 0 to 50
      // on both axes, the run [0.2, 5, 3, 5] becomes [0.3, 4, 4, 6].
      const double x0 = std::max(runs[r][0].get<double>() - margin, box[0]);
      const double y0 = std::max(runs[r][1].get<double>() - margin, box[1]);
      const double x1 = std::min(runs[r][2].get<double>() + margin, box[2]);
      const double y1 = std::min(runs[r][3].get<double>() + margin, box[3]);
      // Drops a patch with no area, for example a straight horizontal run at a margin of 0, or a
      // run wholly outside the inset box.
      if (!(x0 < x1) || !(y0 < y1)) continue;
      bool joins = false;
      if (patch_grid != nullptr) {
        // Probes the patch rectangle in steps of one cell from its lower corner; both loops stop
        // at the first copper found.
        for (std::uint64_t i = 0; !joins && x0 + static_cast<double>(i) * cell <= x1; ++i) {
          for (std::uint64_t j = 0; !joins && y0 + static_cast<double>(j) * cell <= y1; ++j) {
            joins = grid::cell_at(*patch_grid, x0 + static_cast<double>(i) * cell, y0 + static_cast<double>(j) * cell) != 0;
          }
        }
      }
      // The number is the run's place in `gapRuns`, counted from 1, so runs skipped above leave
      // holes in the sequence.
      const std::string name = "Return " + net + " " + std::to_string(r + 1);
      pours.push_back({{"layer", patch_name},
                       {"name", name},
                       {"net", *patch_net},
                       {"points", {{r3(x0), r3(y0)}, {r3(x1), r3(y0)}, {r3(x1), r3(y1)}, {r3(x0), r3(y1)}}},
                       {"removeDead", false}});
      // Kept parallel to `pours`: entry k names the gap row that patch k is meant for.
      closes.push_back({{"layer", layer}, {"net", net}});
      if (!joins) floating.push_back({{"layer", patch_name}, {"name", name}});
    }
  }
  json fix = nullptr;
  if (!pours.empty()) {
    // Must be read before the initialiser below moves `pours` away.
    const std::size_t count = pours.size();
    fix = {{"args", {{"pours", std::move(pours)}}}, {"closes", std::move(closes)}, {"floating", std::move(floating)},
           {"note", kFixNote}, {"patches", count}, {"verb", "zeziru_apply_pours"}};
  }
  // Taken before `rows` is moved into the reply, since both the hint and `ok` depend on it.
  const bool clean = rows.empty();
  return {{"_hint", clean ? kCleanHint : kGapHint},
          {"fix", std::move(fix)},
          {"layersWithNoReferenceCopper", std::move(bare)},
          {"nets", std::move(rows)},
          {"note", refs.empty() ? json(kNoReference) : json(nullptr)},
          {"ok", clean},
          {"referenceNets", refs},
          {"resolutionMm", cell},
          {"success", true}};
}

json return_path(const json& args, zeziru::Port& io) {
  auto inputs = load_copper_inputs(args, io);
  // The failure reply is already in the form the caller expects and goes back unchanged.
  if (!inputs) return std::move(inputs.error());
  return return_path_report(args, *inputs);
}

}  // namespace coppermap
