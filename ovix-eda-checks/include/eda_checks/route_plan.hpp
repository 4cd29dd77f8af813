// The route planner's own types, shared by its three stages: reading the
// inputs into a planning context, the grid search, and the reply. Only the
// route module includes this header.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/grid.hpp"
#include "eda_checks/route.hpp"

namespace eda_checks::route {

using geom::BBox;

// A piece of copper or a keep-out the route must keep its clearance from, on
// the layers it blocks.
struct RouteObstacle {
  CopperShape shape;
  std::vector<std::string> layers;
  BBox box;
};

struct KeepoutArea {
  CopperShape shape;
  std::vector<std::string> layers;
  BBox box;
  nlohmann::json description;  // {keepout, box}
};

// A pour of another net the route may run through, be charged for, or have
// to keep out of.
struct RoutePour {
  std::string net;
  std::string layer;
  CopperShape shape;
  BBox box;
};

// The nets whose pours the route keeps out of: none, all, or those listed
// (upper-cased).
struct AvoidSet {
  enum class Kind { none, all, list };
  Kind kind = Kind::none;
  std::vector<std::string> nets;
  bool holds(std::string_view net) const;
};

// Everything the search and the reply need, read once from the input.
struct PlanContext {
  std::string net;        // the argument as given
  std::string board_net;  // the board's own spelling of that net
  const nlohmann::json* from = nullptr;
  const nlohmann::json* to = nullptr;
  geom::Point from_centre;
  geom::Point to_centre;
  std::vector<std::string> layers;  // the route layers
  double width = 0.25;
  double via_size = 0.6;
  double via_drill = 0.3;
  double grid = 0.5;
  bool allow_vias = true;
  double via_cost = 5.0;
  std::int64_t max_nodes = 50000;
  double clearance = 0.2;
  double edge_clearance = 0.3;
  std::vector<geom::Point> outline;
  std::vector<std::string> copper_layers;
  std::vector<RouteObstacle> obstacles;
  std::vector<KeepoutArea> no_tracks;
  std::vector<KeepoutArea> no_vias;
  std::vector<RoutePour> pours;
  AvoidSet avoid;
  std::vector<std::size_t> exempt;  // pour indices, ascending
  nlohmann::json avoid_exempt = nlohmann::json::array();
  double pour_cost = 0.0;
  std::vector<CopperShape> pad_shapes;
  std::string width_from;
  std::string via_from;
  bool smooth = true;
  nlohmann::json avoid_arg;  // the avoidPours argument, null when absent
  nlohmann::json revision;   // the board's revision, null when absent
};

// The context, or the reply to answer at once (a failure, or the found:false
// reply of an end pad on another net).
std::expected<PlanContext, nlohmann::json> read_plan_context(const nlohmann::json& input);

// The obstacle, pad, keep-out and outline tests of one plan, each going
// through a spatial index built once for the plan.
class RouteWorld {
 public:
  explicit RouteWorld(const PlanContext& context);
  ~RouteWorld();
  RouteWorld(const RouteWorld&) = delete;
  RouteWorld& operator=(const RouteWorld&) = delete;

  const PlanContext& context() const { return context_; }
  // Both ends inside the outline and every outline edge at least the edge
  // clearance plus the half-width away.
  bool segment_inside_outline(geom::Point a, geom::Point b, double half_width) const;
  // The segment keeps the clearance from every obstacle on the named layer.
  bool segment_clear_of_obstacles(geom::Point a, geom::Point b, double half_width, std::string_view layer) const;
  // A via at the point lands inside the outline, clear of every obstacle on
  // every copper layer, of every pad and of every no-via keep-out.
  bool via_site_legal(geom::Point p) const;
  // True when the pour's net is avoided and the pour holds no end pad.
  bool pour_avoided(std::size_t pour) const;
  // The pours on the route layer that the segment comes within half a
  // track width of, in index order.
  std::vector<std::size_t> pours_crossed(geom::Point a, geom::Point b, std::size_t layer) const;
  // Whether a step along the layer runs through some pour of that layer.
  bool step_in_pour(geom::Point a, geom::Point b, std::size_t layer) const;
  // No avoided pour of the layer comes within half a track width.
  bool clear_of_avoided_pours(geom::Point a, geom::Point b, std::size_t layer) const;

 private:
  struct Index;
  const PlanContext& context_;
  std::unique_ptr<Index> index_;
};

struct GridNode {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t layer = 0;
  friend bool operator==(const GridNode&, const GridNode&) = default;
};

// What the search found: a node path from the from pad to the to pad, or
// nothing (with whether the node limit stopped it), or a reply to answer as
// it is (the cell budget failure, or an early found:false reply).
struct SearchResult {
  std::optional<nlohmann::json> early;
  bool found = false;
  std::vector<GridNode> path;
  std::int64_t expanded = 0;
  bool limit_reached = false;
  std::vector<double> xs;
  std::vector<double> ys;
  // The part of the board searched, when the cell budget kept the search to
  // a window round the pads smaller than the board.
  std::optional<geom::BBox> window;
};

// The search over the whole board, or, when its grid would hold more than
// the cell budget, over a window round the two pads grown step by step.
SearchResult grid_search(const RouteWorld& world);

// The corners with every interior one dropped that lies on a straight run of
// one layer between its neighbours; a corner where the run turns back stays.
std::vector<GridNode> drop_collinear(const std::vector<GridNode>& corners, std::span<const double> xs,
                                     std::span<const double> ys);

// The found or not-found reply for the search's result; `input` is the
// engine input, run again without avoidPours where the reply needs it.
nlohmann::json route_reply(const RouteWorld& world, const SearchResult& result, const nlohmann::json& input);

}  // namespace eda_checks::route
