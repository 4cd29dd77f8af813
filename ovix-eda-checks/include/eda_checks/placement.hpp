// The placement check: part boxes from pads and 3D bodies, the stacked-part
// test, the placement findings (overlaps, parts off the board, on mounting
// holes, near the edge) and the score with its grade.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_checks/input.hpp"

namespace eda_checks::placement {

using geom::BBox;
using geom::Point;

// The leading ASCII letters of a designator, upper-cased (tp12 gives TP).
std::string ref_prefix(std::string_view designator);

// One 3D body of the bodies companion.
struct BodyBox {
  std::string ref;                           // never empty
  std::optional<std::array<Point, 4>> outline;
  BBox box;
  double z0 = 0.0;
  double z1 = 0.0;
  bool top = true;  // false only for `side` "bottom"
};
// The bodies companion's body list (its `bodies` member, or the companion
// itself); none without a companion or when that list is not an array.
std::optional<std::vector<BodyBox>> read_body_boxes(const nlohmann::json& input);
using BodyBoxesByRef = std::map<std::string, BBox, std::less<>>;
// The union of each designator's bodies; empty without a list.
BodyBoxesByRef body_boxes_by_ref(const std::optional<std::vector<BodyBox>>& bodies);

// The plan box of one part.
struct PartBox {
  bool bottom = false;
  BBox box;
};
using PartBoxes = std::map<std::string, PartBox, std::less<>>;
// One box per designator that has pads: its turned pad rectangles widened by
// its bodies; the side from the last component of that designator.
PartBoxes part_boxes(const nlohmann::json& board, const BodyBoxesByRef& bodies);
// The same over the board's pads already read.
PartBoxes part_boxes(const nlohmann::json& board, std::span<const input::BoardPad> pads, const BodyBoxesByRef& bodies);

// One part of the board, told apart from the others by its place in the
// list rather than by its designator, so that parts sharing a designator stay
// apart. The board model ties a pad (and a body) to its part only by the
// designator: of a designator that several components carry, each pad and
// body goes to the component whose origin lies nearest (the first on a tie).
// Pads whose designator names no component make one part of their own, on the
// top side, without a placement.
struct BoardPart {
  std::string ref;
  bool placed = false;  // a component carries it
  bool bottom = false;
  double x = 0.0, y = 0.0, rotation = 0.0;  // the component's placement
  std::vector<std::size_t> pads;            // places in the pad list, in its order
  std::vector<std::size_t> bodies;          // places in the body list, in its order
  std::optional<BBox> pad_box;              // its turned pad rectangles; none without pads
  std::optional<BBox> box;                  // the pad box widened by the bodies; none without both
};
struct BoardParts {
  std::vector<BoardPart> parts;  // designator byte order; parts of one designator in component order
  // Designators that several components carry, in byte order, with how many.
  std::vector<std::pair<std::string, std::size_t>> shared;
};
BoardParts board_parts(const nlohmann::json& board, std::span<const input::BoardPad> pads,
                       std::span<const BodyBox> bodies);
// The reply member for the shared designators: [{ref, parts}], in byte order.
nlohmann::json shared_designators(const BoardParts& parts);

// The boxes of the pads whose `ref` is this designator, in pad order.
std::vector<BBox> pad_boxes_of(const nlohmann::json& pads, std::string_view designator);
// A test point's flat body at the board (the union of its pad boxes), for an
// SMD test point without a body of its own; none for anything else.
std::optional<BodyBox> pad_body(const nlohmann::json& pads, std::string_view designator);
// True when the two parts may stack: their pads keep g apart and their
// bodies never meet in both plan (within 2 g) and height.
bool parts_stack(const nlohmann::json& pads, std::span<const BodyBox> bodies, std::string_view a, std::string_view b,
                 double g);

// The same test for many pairs of one board, over an index built once.
class StackTest {
 public:
  StackTest(const nlohmann::json& pads, std::span<const BodyBox> bodies);
  // The same over the pads already read (the pad array's, in its order).
  StackTest(std::span<const input::BoardPad> pads, std::span<const BodyBox> bodies);
  ~StackTest();
  StackTest(const StackTest&) = delete;
  StackTest& operator=(const StackTest&) = delete;
  // Parts by their places in `parts`, each with its own pads and bodies.
  StackTest(const BoardParts& parts, std::span<const input::BoardPad> pads, std::span<const BodyBox> bodies);
  bool operator()(std::string_view a, std::string_view b, double g) const;
  bool operator()(std::size_t a, std::size_t b, double g) const;

 private:
  struct Index;
  std::unique_ptr<Index> index_;
};

// The even-odd test of a point against the outline (the last point joins the first).
bool inside_outline(std::span<const Point> outline, double x, double y);
// A free drilled pad (no designator): centre and radius max(sizeX, drill) / 2.
struct MountingHole {
  double x = 0.0, y = 0.0, r = 0.0;
};
// The mounting holes among the board's pads, in pad order.
std::vector<MountingHole> mounting_holes(std::span<const input::BoardPad> pads);

// Steps 4 to 10 of the placement check: the findings object. Only parts with
// pads take part. With a stacked test, overlapping pairs that may stack go to
// `stacked` (margin g = margin_mm); without one there is no such member.
nlohmann::json placement_findings(const BoardParts& parts, std::span<const input::BoardPad> pads,
                                  std::span<const Point> outline, std::span<const MountingHole> holes,
                                  double margin_mm, double edge_mm, const StackTest* stack = nullptr);

// The supply-net name test of the placement score.
bool is_supply_name(std::string_view name);
// The score members (score, grade, deductions, connectorsOffEdge,
// decouplingFar, ratsnest).
nlohmann::json placement_score(const nlohmann::json& board, std::span<const input::BoardPad> pads,
                               const BoardParts& parts, std::span<const Point> outline, std::size_t overlaps,
                               std::size_t off_edge, double connector_edge_mm, double decoupling_mm);
// Appends one per-item deduction (points min(count x per item, cap)) and adds its points.
void add_deduction(double& total, nlohmann::json& deductions, std::string_view rule, std::size_t count, double per_item,
                   double cap,
                   nlohmann::json items, std::string_view detail);
// The next (designator, pattern) of the components array from position pos.
std::optional<std::pair<std::string, std::string>> next_component_pattern(const nlohmann::json& components,
                                                                           std::size_t& pos);
using PadsByRef = std::map<std::string_view, std::vector<const input::BoardPad*>, std::less<>>;
// The pad is a pin of an IC (prefix U or IC, 3 pads or more) on the supply net,
// and not of the capacitor itself.
bool ic_pin_on_net(std::string_view supply_net, std::string_view capacitor, const PadsByRef& pads_by_ref,
                   const input::BoardPad& pad);
double pad_distance(const input::BoardPad& a, const input::BoardPad& b);

// The engine check "placement_check".
nlohmann::json placement_check(const nlohmann::json& input);

}  // namespace eda_checks::placement
