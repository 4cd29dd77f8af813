// The two checks read from the copper map: copper balance (copper per layer and
// the mirrored pairs) and return path (signal tracks over no reference copper,
// with patch pours planned round each gap).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "eda_checks/coppermap.hpp"
#include "eda_base/geom/grid.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/route.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::coppermap {
namespace {

using nlohmann::json;

// In percentage points of board area, and inclusive: a pair exactly 20 apart still passes.
constexpr double kPairLimitPoints = 20.0;
// Patch rectangles are kept this far inside the board's bounding box.
constexpr double kEdgeInsetMm = 0.3;
// Measured along x and y separately, not as a straight-line distance.
constexpr double kRunJoinMm = 1.0;
// The most track samples one return-path call takes (each may become a kept
// gap point): far more than a densely routed board needs at the finest cell.
constexpr std::uint64_t kMaxSamples = 16'000'000;

constexpr std::string_view kBalancedHint = "Mirrored layers carry similar copper: the stack should stay flat through reflow.";
constexpr std::string_view kUnbalancedHint =
    "A mirrored pair differs by more than 20 points of copper: the board can bow or twist through reflow. Pour the "
    "lighter layer (apply_pours, a GND pour or copper thieving), or ask the fab to add thieving on its side.";
constexpr std::string_view kReferencedHint = "Every signal track runs over pour or plane copper on a neighbouring layer.";
constexpr std::string_view kGapHint =
    "Each row is a net whose tracks on that layer run over no pour or plane on either neighbouring layer for "
    "unreferencedMm (from firstGapAt). Its return current detours around the gap: more loop area, more emission and "
    "crosstalk. Close the gap (extend the pour: apply_pours), route the net over solid copper, or add stitching "
    "capacitors or vias where it changes reference.";
constexpr std::string_view kNoReferenceNote =
    "No net owns a pour or a plane on this board: there is no reference copper, so every signal is reported. Pour GND "
    "(apply_pours) or name referenceNets.";
constexpr std::string_view kFixNote =
    "A plan only: nothing changed. Each patch is a pour of the reference net round one gap run, on the neighbouring "
    "layer with the most reference copper. Read it (a patch can cut through other routing's space: the tool pours "
    "round it, keeping clearance), then run the verb with args, repour, and run return_path again. floating patches "
    "overlap no copper of their net yet: tie each to it with a via (place_vias) or it is an island.";

constexpr auto& r1 = eda_checks::round1;
constexpr auto& r3 = eda_checks::round3;

// ---- Return path ---------------------------------------------------------------

struct Box {
  // Boxes are built by position, so the order of these fields matters to every brace list below.
  double min_x, min_y, max_x, max_y;
};

// Totals for one net on one layer, gathered over all its examined tracks. The first gap's
// coordinates are stored already rounded and mean something only when has_first_gap is set.
struct GapRecord {
  bool has_first_gap = false;
  double first_x = 0.0, first_y = 0.0;
  double length_mm = 0.0;
  double unreferenced_mm = 0.0;
  std::vector<Point> gap_points;
};

// Keeps what the patch plan needs beside the finished reply object. The rounded length is also the
// sort key, so rows that show the same figure count as ties.
struct Row {
  std::string net;
  std::string layer;
  double unreferenced_r3 = 0.0;
  std::vector<Box> runs;
  json object;
};

// One layer's pour fills as polygons, for the track samples the raster cannot
// judge. A sample reads the cell it lies in, and that cell holds fill when its
// centre does; within a cell's width of a fill edge the two may lie on either
// side of it (a track along an edge almost parallel to it would flip between
// referenced and not), so there the fill is tested exactly: the sample lies in
// a fill region (even-odd over its outline and holes) and inside the outline.
class ExactFills {
 public:
  // edges_ and edge_boxes grow in step, so an id from the grid is also an index into edges_. The
  // outline is held as a span: the caller's polygon must outlive this object.
  ExactFills(std::span<const json> pours, std::string_view layer, std::span<const Point> outline, double band)
      : outline_(outline), band_(band) {
    std::vector<geom::BBox> edge_boxes;
    for (const json& pour : pours) {
      const json* l = input::member(pour, "layer");
      const json* fills = input::member(pour, "fills");
      if (!l || !l->is_string() || l->get_ref<const std::string&>() != layer || !fills || !fills->is_array()) continue;
      for (const json& fill : *fills) {
        Region region;
        const json* ring = input::member(fill, "outline");
        region.rings.push_back(ring ? read_points(*ring) : std::vector<Point>{});
        if (const json* holes = input::member(fill, "holes"); holes && holes->is_array()) {
          for (const json& hole : *holes) region.rings.push_back(read_points(hole));
        }
        region.box = geom::BBox::empty();
        for (const auto& r : region.rings) {
          for (std::size_t i = 0; i < r.size(); ++i) {
            region.box.expand(r[i]);
            // The modulo adds the closing edge from the last point back to the first.
            edges_.push_back({r[i], r[(i + 1) % r.size()]});
            edge_boxes.push_back(geom::BBox::of(edges_.back().first, edges_.back().second));
          }
        }
        regions_.push_back(std::move(region));
      }
    }
    // With no edges the grid stays unset, and covers then leaves every sample to the raster.
    if (!edges_.empty()) grid_.emplace(geom::Grid::over(edge_boxes));
  }

  // None when the sample lies a band or more from every fill edge (the
  // raster's answer holds there); else whether a fill covers it.
  std::optional<bool> covers(Point p) const {
    if (!grid_) return std::nullopt;
    bool near = false;
    // The grid narrows the search to edges whose boxes are close by; the true distance to the edge
    // then decides. Once one is near, the rest are not measured.
    grid_->visit(geom::BBox::around(p, band_, band_), [&](geom::Grid::Id i, const geom::BBox&) {
      if (!near && geom::distance(geom::Segment{edges_[i].first, edges_[i].second}, p) < band_) near = true;
    });
    if (!near) return std::nullopt;
    // The raster's pours are clipped to the board, so the exact answer has to apply the outline as
    // well.
    if (!route::point_in_polygon(p.x, p.y, outline_)) return false;
    for (const Region& region : regions_) {
      if (!region.box.contains(p)) continue;
      bool in = false;
      // Each ring that holds the point flips the result: inside the outline gives true, and inside
      // one of its holes as well gives false again.
      for (const auto& ring : region.rings) in = in != route::point_in_polygon(p.x, p.y, ring);
      if (in) return true;
    }
    return false;
  }

 private:
  struct Region {
    std::vector<std::vector<Point>> rings;
    geom::BBox box;
  };
  std::span<const Point> outline_;
  double band_;
  std::vector<Region> regions_;
  std::vector<std::pair<Point, Point>> edges_;
  std::optional<geom::Grid> grid_;
};

// Nets of the board's polygons, the pours and the plane layers, sorted, once each.
std::vector<std::string> reference_nets(const CopperInputs& in) {
  std::vector<std::string> nets;
  const auto add = [&](const json& item) {
    const std::string_view net = input::get_str(item, "net");
    if (!net.empty()) nets.emplace_back(net);
  };
  for (const json& polygon : input::array_items(*in.board, "polygons")) add(polygon);
  for (const json& pour : in.pours) add(pour);
  for (const auto& layer : in.layers) {
    if (layer.plane && !layer.net.empty()) nets.push_back(layer.net);
  }
  // Sorting fixes which net comes first, and return_path falls back on that one for a patch whose
  // layer has no pour to copy a net from. Duplicates are removed by exact spelling, so names
  // differing in case both stay.
  std::sort(nets.begin(), nets.end());
  nets.erase(std::unique(nets.begin(), nets.end()), nets.end());
  return nets;
}

bool near_box(const Box& b, double x, double y) {
  return x >= b.min_x - kRunJoinMm && x <= b.max_x + kRunJoinMm && y >= b.min_y - kRunJoinMm && y <= b.max_y + kRunJoinMm;
}

// Gap points grown into boxes that join points within 1 mm, then boxes within
// 1 mm of each other merged until none are.
std::vector<Box> gap_runs(std::span<const Point> points) {
  std::vector<Box> boxes;
  for (const Point& p : points) {
    // A point joins the first box that is near, even if others are near too; the merging below
    // brings those together.
    const auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return near_box(b, p.x, p.y); });
    if (it == boxes.end()) {
      boxes.push_back({p.x, p.y, p.x, p.y});
    } else {
      it->min_x = std::min(it->min_x, p.x);
      it->min_y = std::min(it->min_y, p.y);
      it->max_x = std::max(it->max_x, p.x);
      it->max_y = std::max(it->max_y, p.y);
    }
  }
  // Starts over after every merge, because the grown box may now reach one that was already
  // passed. Points at x = 0, 1.8 and 0.9 first give boxes 0 to 0.9 and 1.8 to 1.8, which lie 0.9
  // apart and become one. Each merge removes a box, so the loop ends.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < boxes.size() && !merged; ++j) {
        Box& a = boxes[i];
        const Box& b = boxes[j];
        if (b.min_y <= a.max_y + kRunJoinMm && b.min_x <= a.max_x + kRunJoinMm && a.min_x <= b.max_x + kRunJoinMm &&
            a.min_y <= b.max_y + kRunJoinMm) {
          // The union must be stored before the erase, which shifts the later boxes and leaves b
          // referring to something else.
          a = {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
               std::max(a.max_y, b.max_y)};
          boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  return boxes;
}

}  // namespace

// Builds the map without a net filter, so copper of every net counts, and compares layers by their
// share of the board mask rather than by area.
json copper_balance(const json& input) {
  auto in = load_copper_inputs(input);
  if (!in) return std::move(in.error());
  const double cell = read_resolution_mm(input::args_of(input));
  auto map = build_copper_map(*in->board, in->pours, in->layers, cell, std::nullopt);
  if (!map) return std::move(map.error());
  // The mask's cells are the board's area and the base of every percentage.
  const std::uint64_t board_cells = copper_cells(map->mask);
  const double cell_area = cell * cell;

  json layers = json::array();
  for (const auto& layer : in->layers) {
    const auto it = map->layers.find(layer.name);
    const std::uint64_t copper = it == map->layers.end() ? 0 : copper_cells(it->second);
    json row = {{"layer", layer.name},
                {"copperMm2", r1(static_cast<double>(copper) * cell_area)},
                {"percent", r1(layer_percent(map->layers, layer.name, board_cells))}};
    if (layer.plane) row["plane"] = layer.net;
    layers.push_back(std::move(row));
  }

  json pairs = json::array();
  bool balanced = true;
  const std::size_t n = in->layers.size();
  // Pairs from the outside in: four layers give 0 with 3 and 1 with 2. With an odd number the
  // middle layer has no partner and is left out.
  for (std::size_t i = 0; i < n / 2; ++i) {
    const std::string& a = in->layers[i].name;
    const std::string& b = in->layers[n - 1 - i].name;
    const double pa = layer_percent(map->layers, a, board_cells);
    const double pb = layer_percent(map->layers, b, board_cells);
    // The limit is tested on the unrounded percentages; rounding only touches the figures in the
    // reply.
    const bool ok = std::abs(pa - pb) <= kPairLimitPoints;
    balanced = balanced && ok;
    pairs.push_back({{"differencePoints", r1(std::abs(pa - pb))},
                     {"layers", {a, b}},
                     {"ok", ok},
                     {"percent", {r1(pa), r1(pb)}}});
  }

  json unpoured = json::array();
  for (const json& polygon : input::array_items(*in->board, "polygons")) {
    const json layer = input::member_or_null(polygon, "layer");
    const json net = input::member_or_null(polygon, "net");
    // A polygon counts as poured when some pour has the same layer and net and a filled flag that
    // is truly boolean true. The values are compared as JSON, so case matters.
    const bool poured = std::any_of(in->pours.begin(), in->pours.end(), [&](const json& pour) {
      const json* filled = input::member(pour, "filled");
      return input::member_or_null(pour, "layer") == layer && input::member_or_null(pour, "net") == net && filled &&
             filled->is_boolean() && filled->get<bool>();
    });
    if (!poured) unpoured.push_back({{"layer", layer}, {"net", net}});
  }

  return {{"_hint", balanced ? kBalancedHint : kUnbalancedHint},
          {"balanced", balanced},
          {"boardMm2", r1(static_cast<double>(board_cells) * cell_area)},
          {"layers", std::move(layers)},
          {"pairs", std::move(pairs)},
          {"poursWithoutRegions", std::move(unpoured)},
          {"resolutionMm", cell},
          {"success", true}};
}

// Walks the signal tracks in short steps and asks, at each step, whether a neighbouring layer has
// reference copper there. Stretches without any are added up per net and layer, grouped into runs,
// and turned into proposed rectangular pours. Nothing is changed on the board.
json return_path(const json& input) {
  auto in = load_copper_inputs(input);
  if (!in) return std::move(in.error());
  const json& args = input::args_of(input);
  const double cell = read_resolution_mm(args);
  const json& board = *in->board;

  std::vector<std::string> refs;
  const json* given = input::member(args, "referenceNets");
  if (given && given->is_array()) {
    std::size_t pos = 0;
    while (auto net = input::next_string_item(*given, pos)) refs.push_back(std::move(*net));
  }
  // A list that is missing, not an array or without usable names falls back to the nets that own
  // pours, polygons or planes.
  if (refs.empty()) refs = reference_nets(*in);

  // The nets are passed as the filter even when there are none. An empty list still filters: named
  // nets are then left out of the map, so their copper cannot pass as reference.
  auto map = build_copper_map(board, in->pours, in->layers, cell, refs);
  if (!map) return std::move(map.error());
  const auto grid_of = [&](std::size_t position) -> const CopperGrid* {
    const auto it = map->layers.find(in->layers[position].name);
    return it == map->layers.end() ? nullptr : &it->second;
  };
  // Each layer's copper cells, counted once: the patch plan compares them per row.
  std::vector<std::uint64_t> copper_counts;
  for (std::size_t i = 0; i < in->layers.size(); ++i) {
    const CopperGrid* g = grid_of(i);
    copper_counts.push_back(g ? copper_cells(*g) : 0);
  }
  std::map<std::string, std::size_t> positions;
  for (std::size_t i = in->layers.size(); i-- > 0;) positions[in->layers[i].name] = i;  // the first entry of a name wins
  // Only the layers directly above and below in the stack count. With four layers, position 0 has
  // just 1, and position 1 has 0 and 2.
  const auto neighbours = [&](std::size_t i) {
    std::vector<std::size_t> out;
    if (i > 0) out.push_back(i - 1);
    if (i + 1 < in->layers.size()) out.push_back(i + 1);
    return out;
  };

  // The signal tracks to examine, each sampled once per cell length. The
  // samples are counted before any is taken: a track far off the board would
  // otherwise make one request sample (and keep) billions of points.
  struct Examined {
    // Names, position and end points are settled here once, so the sampling loop need not look at
    // the JSON again.
    std::string net, layer;
    std::size_t position = 0;
    double sx = 0.0, sy = 0.0, ex = 0.0, ey = 0.0, length = 0.0;
    std::uint64_t samples = 1;
  };
  std::vector<Examined> examined;
  std::uint64_t total_samples = 0;
  for (const json& track : input::array_items(board, "tracks")) {
    const json* net_value = input::member(track, "net");
    // Tracks with no net name are left out, as are the reference nets' own tracks and tracks on a
    // layer that the stack does not list.
    if (!net_value || !net_value->is_string() || net_value->get_ref<const std::string&>().empty()) continue;
    const std::string& net = net_value->get_ref<const std::string&>();
    if (std::any_of(refs.begin(), refs.end(), [&](const std::string& r) { return text::iequals_ascii(r, net); })) continue;
    const std::string layer(input::get_str(track, "layer"));
    const auto pos = positions.find(layer);
    if (pos == positions.end()) continue;
    const json* start = input::member(track, "start");
    const json* end = input::member(track, "end");
    Examined e{net, layer, pos->second};
    e.sx = start ? input::get_f64_or(*start, "x", 0.0) : 0.0;
    e.sy = start ? input::get_f64_or(*start, "y", 0.0) : 0.0;
    e.ex = end ? input::get_f64_or(*end, "x", 0.0) : 0.0;
    e.ey = end ? input::get_f64_or(*end, "y", 0.0) : 0.0;
    e.length = std::hypot(e.ex - e.sx, e.ey - e.sy);
    // Rounded up so that the step is never longer than a cell: 1.05 mm at 0.1 gives 11 samples. A
    // track of zero length still gets one.
    e.samples = std::max<std::uint64_t>(1, to_count(std::ceil(e.length / cell)));
    // Compares with the room left instead of adding first, so a huge count cannot wrap round. The
    // subtraction cannot go below zero, as the loop returns once the limit is passed.
    total_samples = e.samples > kMaxSamples - total_samples ? kMaxSamples + 1 : total_samples + e.samples;
    if (total_samples > kMaxSamples) {
      return input::error_reply("too_many_samples",
                                "the signal tracks would be sampled at more than " + std::to_string(kMaxSamples) +
                                    " points (a track far off the board?): use a coarser resolutionMm");
    }
    examined.push_back(std::move(e));
  }

  // Near a fill edge a sample is judged on the exact fills and on the cells
  // of the layer's other copper; elsewhere on the layer's cells.
  const std::vector<Point> outline = input::board_outline_polygon(board);
  // Filled on first use, one slot per stack position. The vector keeps its size from here on,
  // which keeps the pointers that Neighbour takes into it valid.
  std::vector<std::optional<ExactFills>> exact_fills(in->layers.size());
  // Borrows from map and exact_fills, both of which outlive the sampling loop. fills and others
  // are set together or not at all.
  struct Neighbour {
    const CopperGrid* grid = nullptr;
    const ExactFills* fills = nullptr;        // none on a plane layer
    const std::vector<bool>* others = nullptr;
  };
  // When the exact test has an answer, the layer's full grid must not be asked: its cells include
  // the rasterised pours and could contradict that answer. The grid without pours supplies tracks,
  // pads and vias instead.
  const auto referenced_on = [](const Neighbour& n, double px, double py) {
    if (n.fills != nullptr) {
      if (const auto exact = n.fills->covers({px, py})) {
        const auto at = cell_index(*n.grid, px, py);
        return *exact || (at && (*n.others)[*at]);
      }
    }
    return cell_at(*n.grid, px, py) != 0;
  };

  // Gap accumulation over the examined tracks.
  std::map<std::pair<std::string, std::string>, GapRecord> records;
  for (const Examined& e : examined) {
    std::vector<Neighbour> grids;
    for (const std::size_t k : neighbours(e.position)) {
      const CopperGrid* g = grid_of(k);
      if (g == nullptr) continue;
      Neighbour n{g};
      // Planes have no entry in without_pours, so they are judged on their cells alone.
      if (const auto others = map->without_pours.find(in->layers[k].name); others != map->without_pours.end()) {
        if (!exact_fills[k]) exact_fills[k].emplace(in->pours, in->layers[k].name, outline, cell);
        n.fills = &*exact_fills[k];
        n.others = &others->second;
      }
      grids.push_back(n);
    }
    const double sx = e.sx, sy = e.sy, ex = e.ex, ey = e.ey, length = e.length;
    const std::uint64_t n = e.samples;
    GapRecord& record = records[{e.net, e.layer}];
    // Added for referenced tracks too, so the percentage is of the net's whole examined length on
    // this layer.
    record.length_mm += length;
    for (std::uint64_t i = 0; i < n; ++i) {
      // Samples sit in the middle of equal parts: four samples fall at 0.125, 0.375, 0.625 and
      // 0.875 of the track, and each stands for a quarter of its length.
      const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
      const double px = sx + t * (ex - sx), py = sy + t * (ey - sy);
      const bool referenced =
          std::any_of(grids.begin(), grids.end(), [&](const Neighbour& g) { return referenced_on(g, px, py); });
      if (referenced) continue;
      record.unreferenced_mm += length / static_cast<double>(n);
      if (!record.has_first_gap) {
        record.has_first_gap = true;
        record.first_x = r3(px);
        record.first_y = r3(py);
      }
      record.gap_points.push_back({px, py});
    }
  }

  std::vector<Row> rows;
  for (const auto& [key, record] : records) {
    // Drops nets that are referenced throughout, and those whose only gap is on a track of zero
    // length.
    if (!(record.unreferenced_mm > 0.0)) continue;
    Row row{key.first, key.second, r3(record.unreferenced_mm), gap_runs(record.gap_points), {}};
    json runs = json::array();
    for (const Box& b : row.runs) runs.push_back({r3(b.min_x), r3(b.min_y), r3(b.max_x), r3(b.max_y)});
    // The tiny floor under the length keeps the percentage from dividing by zero.
    row.object = {{"firstGapAt", {record.first_x, record.first_y}},
                  {"gapRuns", std::move(runs)},
                  {"layer", key.second},
                  {"lengthMm", r3(record.length_mm)},
                  {"net", key.first},
                  {"percent", r1(record.unreferenced_mm * 100.0 / std::max(record.length_mm, 1e-9))},
                  {"unreferencedMm", row.unreferenced_r3}};
    rows.push_back(std::move(row));
  }
  // Longest gap first. Ties keep the map's order, by net and then layer, so the reply is
  // repeatable.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.unreferenced_r3 > b.unreferenced_r3; });
  // Applied after the analysis, so it narrows only the report and the patch plan. The ok flag then
  // speaks for the chosen nets alone, and an empty list removes every row.
  if (const json* keep = input::member(args, "nets"); keep && keep->is_array()) {
    const std::vector<std::string> wanted = impedance::lowercase_strings(*keep);
    std::erase_if(rows, [&](const Row& row) {
      return std::find(wanted.begin(), wanted.end(), text::ascii_lower(row.net)) == wanted.end();
    });
  }

  json without = json::array();
  // Lists layers where no cell holds reference copper, whether or not a track runs beside them.
  for (std::size_t i = 0; i < in->layers.size(); ++i) {
    if (copper_counts[i] == 0) without.push_back(in->layers[i].name);
  }

  // Patch plan.
  const json* margin_value = input::member(args, "fixMarginMm");
  const double margin = margin_value && margin_value->is_number() ? margin_value->get<double>() : 1.0;
  // Deliberately inside out: if the board has no bounds, every rectangle cut to this box comes out
  // empty and no patch is planned.
  Box inner{kEdgeInsetMm, kEdgeInsetMm, -kEdgeInsetMm, -kEdgeInsetMm};
  if (const auto bounds = input::board_bounds(board)) {
    inner = {bounds->min_x + kEdgeInsetMm, bounds->min_y + kEdgeInsetMm, bounds->max_x - kEdgeInsetMm,
             bounds->max_y - kEdgeInsetMm};
  }
  json pours = json::array(), closes = json::array(), floating = json::array();
  for (const Row& row : rows) {
    // The lookup cannot fail, because rows come only from tracks whose layer was found in
    // positions.
    const std::size_t at = positions.at(row.layer);
    std::optional<std::size_t> target;
    std::uint64_t best = 0;
    // Planes are passed over because a patch is a pour. Of the rest the layer with more reference
    // copper wins, and on equal counts the later one in the stack does, through the >= test.
    for (const std::size_t k : neighbours(at)) {
      if (in->layers[k].plane) continue;
      const std::uint64_t count = copper_counts[k];
      if (!target || count >= best) {
        target = k;
        best = count;
      }
    }
    if (!target) continue;
    const std::string& target_layer = in->layers[*target].name;
    std::optional<std::string> net;
    // The patch takes the net of the first pour listed on the target layer. Only if that gives no
    // string does it take the first reference net, and with neither the row gets no patch.
    const auto pour = std::find_if(in->pours.begin(), in->pours.end(), [&](const json& p) {
      const json* l = input::member(p, "layer");
      return l && l->is_string() && l->get_ref<const std::string&>() == target_layer;
    });
    if (pour != in->pours.end()) {
      if (const json* n = input::member(*pour, "net"); n && n->is_string()) net = n->get<std::string>();
    }
    if (!net && !refs.empty()) net = refs.front();
    if (!net) continue;
    const CopperGrid* target_grid = grid_of(*target);
    for (std::size_t r = 0; r < row.runs.size(); ++r) {
      const Box& run = row.runs[r];
      // The run grows by the margin and is then cut to the inset board box. With the board
      // starting at 0 and a margin of 1, a run from 0.1 to 0.5 becomes 0.3 to 1.5.
      const double x0 = std::max(run.min_x - margin, inner.min_x), y0 = std::max(run.min_y - margin, inner.min_y);
      const double x1 = std::min(run.max_x + margin, inner.max_x), y1 = std::min(run.max_y + margin, inner.max_y);
      // Nothing is left when the run lies off the board or in the inset strip beyond the margin's
      // reach.
      if (!(x0 < x1 && y0 < y1)) continue;
      bool joins = false;
      if (target_grid) {
        const double c = target_grid->cell;
        // Steps through the rectangle one cell at a time and stops at the first copper cell. The
        // target grid was built with the reference filter, so signal copper does not count as a
        // join.
        for (double y = y0; y <= y1 && !joins; y += c) {
          for (double x = x0; x <= x1 && !joins; x += c) joins = cell_at(*target_grid, x, y) != 0;
        }
      }
      // Numbered by the run's place in gapRuns, counted from 1, so a skipped run leaves a gap in
      // the numbers.
      const std::string name = "Return " + row.net + " " + std::to_string(r + 1);
      const json closed = {{"layer", row.layer}, {"net", row.net}};
      pours.push_back({{"layer", target_layer},
                       {"name", name},
                       {"net", *net},
                       {"points", {{r3(x0), r3(y0)}, {r3(x1), r3(y0)}, {r3(x1), r3(y1)}, {r3(x0), r3(y1)}}},
                       {"removeDead", false}});
      // Added once per pour, so entry i of closes names the net and layer that patch i is for.
      closes.push_back(closed);
      if (!joins) floating.push_back({{"layer", target_layer}, {"name", name}});
    }
  }
  json fix = nullptr;
  if (!pours.empty()) {
    // Read before pours is moved into the reply, after which its size could no longer be relied
    // on.
    const std::size_t count = pours.size();
    fix = {{"args", {{"pours", std::move(pours)}}},
           {"closes", std::move(closes)},
           {"floating", std::move(floating)},
           {"note", kFixNote},
           {"patches", count},
           {"verb", "apply_pours"}};
  }

  json nets = json::array();
  // Moves the finished objects out, so this must follow the patch plan and the rows must not be
  // read for them afterwards.
  for (Row& row : rows) nets.push_back(std::move(row.object));
  const bool ok = nets.empty();
  json ref_list = json::array();
  for (const std::string& r : refs) ref_list.push_back(r);
  return {{"_hint", ok ? kReferencedHint : kGapHint},
          {"fix", std::move(fix)},
          {"layersWithNoReferenceCopper", std::move(without)},
          {"nets", std::move(nets)},
          {"note", refs.empty() ? json(kNoReferenceNote) : json(nullptr)},
          {"ok", ok},
          {"referenceNets", std::move(ref_list)},
          {"resolutionMm", cell},
          {"success", true}};
}

}  // namespace eda_checks::coppermap
