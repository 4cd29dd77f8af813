// The board shape: a rectangle (maybe with rounded corners) or a polygon in
// millimetres as Zeziru's outline piece list, sent as one "set_outline"
// command, and the outline the board then reads back.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "zeziru/agent/commands.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::member;

// Turns a board shape in millimetres into a list of vertex and arc pieces joined by ";", sends it
// as one command and reads the board again to report the outline it then has. The shape is parsed
// only after the revision check and before anything is sent, so a bad shape leaves the board
// untouched. Lengths go out in board units and angles in thousandths of a degree.
constexpr std::string_view kOutlineHint =
    "Copper keeps its edge clearance from the new outline: repour (zeziru_repour) when a pour followed the old one.";

json bad_outline(std::string_view error) { return support::error_reply("bad_args", error, ""); }

// Zero stands in for anything that is no number, so a missing cornerRadius means square corners.
double number_or_zero(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Thousandths of a degree cut toward zero; out of range saturates, NaN gives 0.
std::int64_t millidegrees_cut(double degrees) {
  // Cuts rather than rounds: 1.2345 degrees gives 1234 and -1.2345 gives -1234.
  const double v = std::trunc(degrees * 1000.0);
  // NaN compares false with both bounds below and would reach the cast, where the result is
  // undefined.
  if (std::isnan(v)) return 0;
  // The bound is 2^63, since a double cannot hold the int64 maximum exactly; hence >= here, but <
  // for -2^63, which is exact.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::string join(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += (out.empty() ? "" : ";") + p;
  return out;
}

}  // namespace

// The third field tells the kinds of piece apart: 0 for a vertex, 1 for an arc.
std::string outline_vertex(double x_mm, double y_mm) {
  return std::to_string(mm_to_units(x_mm)) + "," + std::to_string(mm_to_units(y_mm)) + ",0";
}

// The fields are start, 1, centre, radius and the two angles. No end point is sent; it follows
// from the centre, radius and second angle.
std::string outline_arc(double r_mm, geom::Point start, geom::Point centre, double a1_deg, double a2_deg) {
  return std::to_string(mm_to_units(start.x)) + "," + std::to_string(mm_to_units(start.y)) + ",1," +
         std::to_string(mm_to_units(centre.x)) + "," + std::to_string(mm_to_units(centre.y)) + "," +
         std::to_string(mm_to_units(r_mm)) + "," + std::to_string(millidegrees_cut(a1_deg)) + "," +
         std::to_string(millidegrees_cut(a2_deg));
}

std::expected<std::string, json> parse_outline(const json& outline) {
  if (const json* rect = member(outline, "rect"); rect != nullptr && rect->is_array()) {
    std::vector<double> n;
    for (const json& v : *rect) {
      // Other values are dropped, so [0, 0, "5", 10] leaves three numbers and fails the count.
      if (v.is_number()) n.push_back(v.get<double>());
    }
    // Written as "not above 0" so that NaN is refused too.
    if (n.size() != 4 || !(n[2] > 0) || !(n[3] > 0)) {
      return std::unexpected(bad_outline("outline.rect is [x0, y0, w, h] in mm with w, h > 0"));
    }
    const double x0 = n[0], y0 = n[1], w = n[2], h = n[3];
    const double t = number_or_zero(support::member_or_null(outline, "cornerRadius"));
    // On a 10 by 6 board a radius of 3 is refused and 2.9 passes, so some straight edge remains
    // between the arcs of each side.
    if (2 * t >= std::min(w, h)) return std::unexpected(bad_outline("cornerRadius must be under half the shorter side"));
    const double x1 = x0 + w, y1 = y0 + h;
    // A negative radius passes the test above and gives square corners here.
    if (!(t > 0)) {
      return join({outline_vertex(x0, y0), outline_vertex(x1, y0), outline_vertex(x1, y1), outline_vertex(x0, y1)});
    }
    // Each arc must end where the next piece starts. For [0, 0, 10, 6] with radius 1, the first
    // arc runs from (9, 0) about (9, 1), 270 to 360 degrees, and ends at (10, 1), the next vertex.
    // The last arc ends at (1, 0), the first vertex.
    return join({outline_vertex(x0 + t, y0), outline_arc(t, {x1 - t, y0}, {x1 - t, y0 + t}, 270, 360),
                 outline_vertex(x1, y0 + t), outline_arc(t, {x1, y1 - t}, {x1 - t, y1 - t}, 0, 90),
                 outline_vertex(x1 - t, y1), outline_arc(t, {x0 + t, y1}, {x0 + t, y1 - t}, 90, 180),
                 outline_vertex(x0, y1 - t), outline_arc(t, {x0, y0 + t}, {x0 + t, y0 + t}, 180, 270)});
  }
  if (const json* points = member(outline, "points"); points != nullptr && points->is_array()) {
    if (points->size() < 3) return std::unexpected(bad_outline("outline.points needs 3 or more [x,y]"));
    std::vector<std::string> pieces;
    // A coordinate that is no number becomes 0 rather than an error.
    for (const json& p : *points) pieces.push_back(outline_vertex(number_or_zero(item_at(p, 0)), number_or_zero(item_at(p, 1))));
    return join(pieces);
  }
  return std::unexpected(bad_outline("outline is {rect:[x0,y0,w,h], cornerRadius?} or {points:[[x,y]...]}"));
}

json set_outline(const json& args, zeziru::Port& io) {
  auto before = check_board_revision(args, io);
  if (!before) return std::move(before.error());
  const json* outline = member(args, "outline");
  if (outline == nullptr) return bad_outline("outline is required");
  auto pieces = parse_outline(*outline);
  if (!pieces) return std::move(pieces.error());
  json agent = pcb::call_agent(io,
      AgentCommand{agent::cmd::set_outline, {}, "O|" + *pieces, agent::cmd::set_outline.timeout});
  const json* data = agent_data(agent);
  // Without data the agent's answer is returned unchanged, so its own error reaches the caller.
  if (data == nullptr) return agent;
  json roundtrip;
  auto after = read_board(json::object(), io, roundtrip);
  json edges;
  // A failed read leaves the edges and the new revision null while success stays true, as the
  // command itself was answered.
  if (after) edges = support::member_or_null(board_model_json(*after), "outlineEdges");
  return {{"success", true},
          {"vertices", support::member_or_null(*data, "vertices")},
          {"stackRegions", support::member_or_null(*data, "stackRegions")},
          {"revisionBefore", before->revision},
          {"revision", after ? json(after->revision) : json()},
          {"outlineEdges", std::move(edges)},
          {"_hint", kOutlineHint}};
}

}  // namespace pcb
