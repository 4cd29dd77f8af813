// The board measurement for fab limits (the checks engine's, which the
// fab-limit check hands the board to) on small boards, and the fab-limit check
// with the agent's rules, stack and silkscreen played by its seam.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "eda_checks/fab.hpp"
#include "board/fab/fab.hpp"
#include "eda_base/rounding.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/route.hpp"

using nlohmann::json;

namespace {

// The edges lie at x = 0 and 50 and y = 0 and 40, and the distances the tests expect are worked
// out from these. The three lists are present but empty, so a test can replace one or append to
// it.
json square_board() {
  return {{"outline", {{0, 0}, {50, 0}, {50, 40}, {0, 40}}}, {"tracks", json::array()}, {"vias", json::array()},
          {"pads", json::array()}};
}

json measure(const json& board) { return eda_checks::fab::measure_board(board); }

// Lays a horizontal track 1 mm long from (x, y) to (x + 1, y). The end matters near an edge: a
// track placed at x = 49.5 runs to 50.5 and so crosses x = 50.
json track(const char* layer, double width, double x, double y, const char* net = "N") {
  return {{"layer", layer}, {"width", width}, {"net", net}, {"start", {{"x", x}, {"y", y}}}, {"end", {{"x", x + 1}, {"y", y}}}};
}

json via(double x, double y, double drill, double size, const char* net = "V") {
  return {{"drill", drill}, {"size", size}, {"net", net}, {"position", {{"x", x}, {"y", y}}}};
}

// A null ref or drill leaves the key out altogether, while an empty ref or a drill of 0.0 is still
// written. The tests use both forms, and plain_edge_and_holes needs both keys to be there.
json pad(json ref, const char* name, double x, double y, double sx, double sy, json drill) {
  json p = {{"name", name}, {"x", x}, {"y", y}, {"sizeX", sx}, {"sizeY", sy}};
  if (!ref.is_null()) p["ref"] = ref;
  if (!drill.is_null()) p["drill"] = drill;
  return p;
}

}  // namespace

TEST(FabMeasure, SmallestFeaturesAndWhereTheyAre) {
  json board = square_board();
  // The overlay track at 0.05 and the zero-width one are both thinner than the 0.15 expected
  // below, so the test fails if either is counted. B and C tie at 0.15, and the earlier must be
  // named.
  board["tracks"] = {track("Top Overlay", 0.05, 5, 5), track("F.Cu", 0.2, 10, 10, "A"), track("In1.Cu", 0.15, 12, 12, "B"),
                     track("B.Cu", 0.15, 14, 14, "C"), track("F.Cu", 0, 16, 16)};
  // The rings are (0.6 - 0.3) / 2 = 0.15 and (0.5 - 0.3) / 2 = 0.1, so W has the smaller one
  // although both drills are equal.
  board["vias"] = {via(20, 20, 0.3, 0.6), via(20.7, 20, 0.3, 0.5, "W")};
  board["pads"] = {pad("U3", "14", 30, 30, 0.3, 0.25, nullptr), pad("J1", "1", 35, 20, 0.8, 0.8, 1.0),
                   pad("J1", "2", 40, 20, 1.6, 1.0, 1.0), pad("J1", "3", 45, 20, 1.6, 1.7, 1.0), pad("", "MH1", 25, 1, 3, 3, 2.5)};
  const json m = measure(board);
  EXPECT_EQ(m["track"], (json{{"mm", 0.15}, {"at", {{"net", "B"}, {"layer", "In1.Cu"}, {"from", {12, 12}}}}}));
  EXPECT_EQ(m["viaAnnularRing"], (json{{"mm", 0.1}, {"at", {{"net", "W"}, {"at", {20.7, 20}}}}}));
  EXPECT_EQ(m["viaDiameter"]["mm"], 0.5);
  EXPECT_EQ(m["viaDrill"]["at"]["net"], "V");  // the earlier of two equal drills
  // All three J1 holes are 1.0 mm and the first in the list is named, the same rule as for tracks
  // and via drills.
  EXPECT_EQ(m["padHole"], (json{{"mm", 1.0}, {"at", {{"pad", "J1.1"}, {"at", {35, 20}}}}}));
  EXPECT_EQ(m["padAnnularRing"], (json{{"mm", 0.25}, {"at", {{"pad", ".MH1"}, {"at", {25, 1}}}}})) << m;  // MH1; J1.1 is too small, J1.2 has ring 0, J1.3 0.3
  // A pad without a drill is measured by its shorter side, here 0.25 of 0.3 x 0.25.
  EXPECT_EQ(m["smdPad"], (json{{"mm", 0.25}, {"at", {{"pad", "U3.14"}, {"at", {30, 30}}}}}));
  EXPECT_EQ(m["boardSize"], (json{{"mm", {50, 40}}}));
  // MH1's 3 mm square reaches from y = -0.5 to 2.5: across the edge, 0.
  EXPECT_EQ(m["edgeClearance"], (json{{"pad", "MH1"}, {"mm", 0.0}, {"at", {25, 1}}}));
  // With an empty ref the hole and ring entries keep the dot, .MH1, whereas the edge entry above
  // gives plain MH1.
  EXPECT_EQ(m["largestDrill"], (json{{"mm", 2.5}, {"at", {{"pad", ".MH1"}, {"at", {25, 1}}}}}));
  // The centres are 0.7 mm apart, and half of each 0.3 mm drill comes off: 0.7 - 0.3 = 0.4.
  EXPECT_EQ(m["holeToHoleVia"]["mm"], 0.4);
  EXPECT_EQ(m["holeToHoleVia"]["at"][0]["via"], "V");
  // The counts cover the lists as given, with the overlay and zero-width tracks among the five.
  // U3.14 alone has no drill, which leaves four drilled pads.
  EXPECT_EQ(m["counts"], (json{{"tracks", 5}, {"vias", 2}, {"pads", 5}, {"drilledPads", 4}}));
}

TEST(FabMeasure, HolesEdgesAndTies) {
  json board = square_board();
  // A via in the middle of a pad, two vias 12 mm apart: no pairs at all.
  board["vias"] = {via(10, 10, 0.3, 0.6), via(22, 10, 0.3, 0.6)};
  // The pad's hole shares its centre with the first via, and holes on one centre are not a pair.
  // The second via is 12 mm off, beyond the 10 mm within which holes are paired.
  board["pads"] = json::array({pad("J1", "1", 10, 10, 1.7, 1.7, 1.0)});
  json m = measure(board);
  EXPECT_FALSE(m.contains("holeToHoleVia")) << m;
  EXPECT_FALSE(m.contains("holeToHolePad")) << m;
  EXPECT_EQ(m["largestDrill"]["at"]["pad"], "J1.1");
  // Equal largest drills: the later hole wins.
  board["pads"] = json::array();
  EXPECT_EQ(measure(board)["largestDrill"]["at"], (json{{"via", "V"}, {"at", {22, 10}}}));

  // A track across the outline touches it: 0, at its start. One wholly
  // outside is listed apart; the nearest on the board is 20 - 0.1 from y = 0.
  board["vias"] = json::array();
  // The first track runs from x = 49.5 to 50.5, so its centre line meets the edge at x = 50.
  board["tracks"] = {track("F.Cu", 0.2, 49.5, 20), track("F.Cu", 0.2, 20, 20)};
  m = measure(board);
  EXPECT_EQ(m["edgeClearance"], (json{{"track", "N"}, {"layer", "F.Cu"}, {"mm", 0.0}, {"at", {49.5, 20}}}));
  // Now the first track lies between x = 51.5 and 52.5 and no longer touches the outline, so it
  // must not supply the edge clearance.
  board["tracks"] = {track("F.Cu", 0.2, 51.5, 20), track("F.Cu", 0.2, 20, 20)};
  m = measure(board);
  EXPECT_EQ(m["edgeClearance"], (json{{"track", "N"}, {"layer", "F.Cu"}, {"mm", 19.9}, {"at", {20, 20}}}));
  EXPECT_EQ(m["outsideOutline"], (json{{"count", 1}, {"items", {{{"track", "N"}, {"layer", "F.Cu"}, {"at", {51.5, 20}}}}}}));

  // No outline: no size and no edge distances, the rest still measured.
  board.erase("outline");
  m = measure(board);
  EXPECT_FALSE(m.contains("boardSize"));
  EXPECT_FALSE(m.contains("edgeClearance"));
  EXPECT_EQ(m["track"]["mm"], 0.2);
  // With no lists at all the track count is null, while the vias and pads count as 0.
  EXPECT_EQ(measure(json::object())["counts"], (json{{"tracks", nullptr}, {"vias", 0}, {"pads", 0}, {"drilledPads", 0}}));
}

namespace {

// The edge clearance and hole gaps measured the plain way, every item against
// every outline edge and every hole pair inside the 10 mm window: what the
// indexed measurement must give exactly. A track is its centre line less half
// its width, a via its centre less half its size, a pad its rectangle's sides;
// 0 when copper meets the outline, and copper wholly outside it is listed apart.
using eda_checks::round3;

// The polygon, segment distance and inside test are taken from eda_checks; what is written out
// here is the search over items and pairs. Each track, via and pad must carry the keys read below,
// since reading a missing key of a const json is not allowed.
json plain_edge_and_holes(const json& board) {
  using eda_checks::geom::Point;
  const std::vector<Point> outline = eda_checks::input::board_outline_polygon(board);
  json out = json::object();
  std::optional<double> best;
  json best_entry;
  json outside = json::array();
  std::size_t outside_count = 0;
  // Gives the smallest distance from any of the given sides to any outline edge. The modulo joins
  // the last vertex back to the first, so the closing edge is measured too.
  const auto nearest = [&](std::span<const std::pair<Point, Point>> sides) {
    double d = INFINITY;
    for (std::size_t i = 0; i < outline.size(); ++i) {
      const Point a = outline[i], b = outline[(i + 1) % outline.size()];
      for (const auto& [p, q] : sides) d = std::min(d, eda_checks::route::segment_distance(p, q, a, b));
    }
    return d;
  };
  const auto offer = [&](double d, double x, double y, json ids) {
    // Rounding comes before the comparison, so two items that differ only past the third decimal
    // tie. The strict less-than below then keeps the earlier one, in the order tracks, vias, pads.
    d = round3(d);
    ids["at"] = {round3(x), round3(y)};
    // A distance of 0 means the copper meets the outline and belongs to the board even if its
    // reference point is outside. For a track above 0, nothing crosses the edge, so its start
    // alone tells which side it is on.
    if (d > 0 && !eda_checks::route::point_in_polygon(x, y, outline)) {
      // The list stops at ten items but the count goes on, so 25 outside items give a count of 25
      // with ten of them named.
      if (outside.size() < 10) outside.push_back(ids);
      ++outside_count;
      return;
    }
    if (!best || d < *best) {
      best = d;
      best_entry = std::move(ids);
      best_entry["mm"] = d;
    }
  };
  for (const json& t : board["tracks"]) {
    const Point a{t["start"]["x"], t["start"]["y"]}, b{t["end"]["x"], t["end"]["y"]};
    const std::pair<Point, Point> line[] = {{a, b}};
    // A centre line closer to the edge than half the width would give a negative number, so it is
    // held at 0: 0.05 away with a width of 0.2 gives 0, not -0.05.
    offer(std::max(nearest(line) - t["width"].get<double>() / 2, 0.0), a.x, a.y, {{"track", t["net"]}, {"layer", t["layer"]}});
  }
  for (const json& v : board["vias"]) {
    const Point c{v["position"]["x"], v["position"]["y"]};
    // The centre goes in as a segment of no length, which lets nearest serve vias as well.
    const std::pair<Point, Point> centre[] = {{c, c}};
    offer(std::max(nearest(centre) - v["size"].get<double>() / 2, 0.0), c.x, c.y, {{"via", v["net"]}});
  }
  for (const json& p : board["pads"]) {
    const double x = p["x"], y = p["y"], hx = p["sizeX"].get<double>() / 2, hy = p["sizeY"].get<double>() / 2;
    // The corners go round in order, so each neighbouring pair forms a side. The sides are the
    // copper's real border, which is why nothing is taken off the distance for pads.
    const Point c[] = {{x - hx, y - hy}, {x + hx, y - hy}, {x + hx, y + hy}, {x - hx, y + hy}};
    const std::pair<Point, Point> sides[] = {{c[0], c[1]}, {c[1], c[2]}, {c[2], c[3]}, {c[3], c[0]}};
    offer(nearest(sides), x, y, {{"pad", p["ref"].get<std::string>() + "." + p["name"].get<std::string>()}});
  }
  // Outside items are reported only together with an edge clearance. If everything lies outside,
  // best stays empty and neither key is written.
  if (best) {
    out["edgeClearance"] = best_entry;
    if (outside_count > 0) out["outsideOutline"] = {{"count", outside_count}, {"items", outside}};
  }

  struct Hole {
    double x, y, d;
    bool via;
    json at;
  };
  std::vector<Hole> holes;
  for (const json& v : board["vias"]) {
    holes.push_back({v["position"]["x"], v["position"]["y"], v["drill"], true,
                     {{"via", v["net"]}, {"at", {v["position"]["x"], v["position"]["y"]}}}});
  }
  for (const json& p : board["pads"]) {
    // Pads with a drill of 0 have no hole and take no part in the pairs.
    if (p["drill"].get<double>() <= 0) continue;
    holes.push_back({p["x"], p["y"], p["drill"], false,
                     {{"pad", p["ref"].get<std::string>() + "." + p["name"].get<std::string>()}, {"at", {p["x"], p["y"]}}}});
  }
  // Sorting by x decides which hole of a pair is named first and which of several equal gaps is
  // met first. It must be stable, so that holes with equal x keep their order of vias before pads.
  std::ranges::stable_sort(holes, {}, &Hole::x);
  std::optional<double> via_gap, pad_gap;
  json via_at, pad_at;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    for (std::size_t j = i + 1; j < holes.size(); ++j) {
      const Hole &h = holes[i], &k = holes[j];
      // The window is on x alone: the sort makes the difference zero or more, and a pair exactly
      // 10.0 apart still counts. Holes far apart in y are compared as well.
      if (k.x - h.x > 10.0) continue;
      if (std::abs(k.x - h.x) < 0.000001 && std::abs(k.y - h.y) < 0.000001) continue;
      // Overlapping holes give a negative gap, which is kept as it is: centres 0.2 apart with two
      // 0.3 drills give -0.1.
      const double gap = std::hypot(k.x - h.x, k.y - h.y) - (h.d + k.d) / 2;
      // Two vias go to the via gap; a via with a pad, or two pads, go to the pad gap. The places
      // stored below are chosen by the same test and must stay in step with it.
      auto& g = h.via && k.via ? via_gap : pad_gap;
      if (!g || gap < *g) {
        g = gap;
        (h.via && k.via ? via_at : pad_at) = {h.at, k.at};
      }
    }
  }
  // Gaps are compared unrounded and rounded only here, unlike the edge distances.
  if (via_gap) out["holeToHoleVia"] = {{"mm", round3(*via_gap)}, {"at", via_at}};
  if (pad_gap) out["holeToHolePad"] = {{"mm", round3(*pad_gap)}, {"at", pad_at}};
  return out;
}

}  // namespace

// Random boards with ragged outlines, copper inside, across and outside the
// edge on a 0.1 mm grid (so that equal distances and equal gaps are common):
// the indexed edge and hole measurements give what the plain ones give.
TEST(FabMeasure, EdgeAndHoleMeasurementsMatchThePlainOnes) {
  // The fixed seed repeats the same boards from run to run of one build, so the round named in a
  // failure can be run again.
  std::mt19937 rng(5);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const auto grid = [&](double lo, double hi) { return std::round(uniform(lo, hi) * 10) / 10; };
  for (int round = 0; round < 120; ++round) {
    const int corners = 3 + static_cast<int>(rng() % 40);
    const double cx = grid(-50, 50), cy = grid(-50, 50), radius = uniform(5, 60);
    json outline = json::array();
    for (int i = 0; i < corners; ++i) {
      // The vertices go round the centre at even angles, each at 0.4 to 1.0 of the radius, which
      // makes notches and spikes in the outline.
      const double a = 6.283185307179586 * i / corners, r = radius * uniform(0.4, 1.0);
      outline.push_back({std::round((cx + r * std::cos(a)) * 10) / 10, std::round((cy + r * std::sin(a)) * 10) / 10});
    }
    json board = {{"outline", outline}, {"tracks", json::array()}, {"vias", json::array()}, {"pads", json::array()}};
    // Each tenth round, starting with round 0, may hold up to 3009 items; the others hold 10 to
    // 309.
    const int items = 10 + static_cast<int>(rng() % (round % 10 == 0 ? 3000 : 300));
    // Positions reach 1.2 times the radius from the centre in x and y, past the farthest vertex,
    // so that some copper can fall wholly outside.
    const double spread = radius * 1.2;
    for (int i = 0; i < items; ++i) {
      const double x = grid(cx - spread, cx + spread), y = grid(cy - spread, cy + spread);
      switch (rng() % 3) {
        case 0:
          // The index makes each name unique, so naming a different item of a tie shows up as a
          // difference.
          board["tracks"].push_back(track("F.Cu", grid(0.1, 0.5), x, y, ("T" + std::to_string(i)).c_str()));
          break;
        case 1:
          board["vias"].push_back(via(x, y, grid(0.2, 0.4), grid(0.5, 0.8), ("V" + std::to_string(i)).c_str()));
          break;
        default:
          board["pads"].push_back(pad("U" + std::to_string(i), "1", x, y, grid(0.5, 2), grid(0.5, 2), rng() % 2 ? 0.0 : grid(0.3, 1.2)));
      }
    }
    const json m = measure(board);
    const json plain = plain_edge_and_holes(board);
    // A missing key reads as null on both sides, so the two must also agree on what is left out.
    // The numbers are compared exactly, with no tolerance.
    for (const char* name : {"edgeClearance", "outsideOutline", "holeToHoleVia", "holeToHolePad"}) {
      EXPECT_EQ(m.value(name, json()), plain.value(name, json())) << "round " << round << " " << name;
    }
  }
}

namespace {

// The fields are what the agent answers, and a test changes them between calls. The order list
// keeps growing over the calls made with one script.
struct FabScript {
  json board = square_board();
  json rules = json::array();
  json stack = {{"copperLayers", 2}, {"layers", {{{"copperUm", 35}}}}};
  bool rules_ok = true;
  json silk = {{"success", true}, {"texts", json::array()}, {"components", json::array()}, {"lines", json::array()}};
  int silk_reads = 0;
  std::vector<std::string> order;

  // The callbacks hold a pointer to this script and read its fields when called, so it must
  // outlive the returned object. They are matched to FabCheckIo by position.
  fab::FabCheckIo io() {
    return {[] { return std::optional<json>(); },
            [this](const std::string& path, std::uint64_t) -> std::optional<json> {
              order.push_back("open " + path);
              return std::nullopt;
            },
            [this] {
              order.push_back("routing_state");
              json reply = board;
              reply["success"] = true;
              return reply;
            },
            [this](std::string_view command, std::uint64_t) -> json {
              order.push_back(std::string(command));
              // The rules_ok flag goes into both the reply and its data, so a failed read looks
              // failed at either level. Any other command is answered with the stack.
              if (command == "read_rules") return {{"success", rules_ok}, {"data", {{"ok", rules_ok}, {"rules", rules}}}};
              return {{"success", true}, {"data", stack}};
            },
            [this] {
              ++silk_reads;
              order.push_back("silk_state");
              return silk;
            }};
  }
};

}  // namespace

TEST(FabLimits, MeasuredOnlyAndTheCallOrder) {
  FabScript s;
  // 8 mil is 8 x 0.0254 = 0.2032 mm, expected as 0.203. The disabled rule's 0.05 and the Width
  // rule's 0.01 are smaller and would win if they were counted.
  s.rules = {{{"kind", 0}, {"enabled", true}, {"descriptor", "Clearance Constraint (Gap=8mil) (All),(All)"}},
             {{"kind", 0}, {"enabled", false}, {"descriptor", "Gap=0.05mm"}},
             {{"name", "My clearance"}, {"descriptor", "Gap=0.25mm"}},
             {{"kindName", "Width"}, {"descriptor", "Gap=0.01mm"}}};
  const json reply = fab::check_fab_limits({{"filePath", "b.PcbDoc"}}, s.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(s.order, (std::vector<std::string>{"open b.PcbDoc", "routing_state", "read_rules", "layer_stack"}));
  EXPECT_EQ(reply["fab"], nullptr);
  EXPECT_EQ(reply["measured"]["clearanceRule"], (json{{"mm", 0.203}}));
  EXPECT_EQ(reply["measured"]["copperLayers"], 2);
  EXPECT_EQ(reply["limitsChecked"], json::array());
  // With no limit to compare against, the answer is null and not true.
  EXPECT_EQ(reply["fits"], nullptr);
  EXPECT_EQ(reply["costlierOrBelowRecommended"], json::array());
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("Measured only. Pass fab:\"jlcpcb\" for JLCPCB"));
  EXPECT_EQ(s.silk_reads, 0);

  EXPECT_EQ(fab::check_fab_limits({{"fab", "JLCPCB"}}, s.io()),
            (json{{"success", false}, {"errorCode", "unknown_fab"},
                  {"error", "no built-in limits for JLCPCB: jlcpcb is built in; pass any other fab's numbers as limits"}}));
}

TEST(FabLimits, JlcpcbLimitsMergedAndCompared) {
  FabScript s;
  s.board["tracks"] = {track("F.Cu", 0.15, 10, 10), track("F.Cu", 0.1, 20, 20)};
  s.board["vias"] = json::array({via(5, 5, 0.25, 0.6)});
  s.board["pads"] = json::array({pad("J1", "1", 30, 30, 1.36, 1.36, 1.0)});  // ring 0.18
  // One limit comes as a bare number, the other as an object with mm. Both forms are accepted
  // beside the built-in limits.
  json reply = fab::check_fab_limits({{"fab", "jlc"}, {"limits", {{"minTrack", 0.1}, {"minSmdPad", {{"mm", 0.1}}}}}}, s.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["fab"]["name"], "JLCPCB");
  EXPECT_EQ(reply["fab"]["copperOz"], 1.0);
  EXPECT_EQ(reply["fab"]["notes"].size(), 4u);
  EXPECT_EQ(reply["outsideLimits"], json::array()) << reply;  // 0.1 against 0.1 fits
  EXPECT_EQ(reply["fits"], true);
  // The limit is listed as checked although the board's one pad is drilled and there is no SMD pad
  // to compare.
  EXPECT_NE(std::ranges::find(reply["limitsChecked"], json("minSmdPad")), reply["limitsChecked"].end());
  // These entries are advice: both are present while fits is true.
  EXPECT_EQ(reply["costlierOrBelowRecommended"],
            (json{{{"feature", "viaDrill"}, {"boardMm", 0.25},
                   {"note", "via holes under 0.3 mm are JLCPCB's costlier via options: choose the via size when ordering"}},
                  {{"feature", "padAnnularRing"}, {"boardMm", 0.18},
                   {"note", "under JLCPCB's recommended 0.25 mm ring (within its absolute minimum when outsideLimits is silent)"}}}));
  EXPECT_EQ(s.silk_reads, 1);  // JLCPCB's limits hold minSilkText

  // Heavy copper from the stack's 70 um; the built-in minTrack 0.16 now breaks.
  s.stack = {{"copperLayers", 4}, {"layers", {{{"copperUm", 70}}}}};
  reply = fab::check_fab_limits({{"fab", "jlcpcb"}}, s.io());
  // 35 um counted as 1.0 above, so 70 um gives 2.0.
  EXPECT_EQ(reply["fab"]["copperOz"], 2.0);
  ASSERT_FALSE(reply["outsideLimits"].empty()) << reply;
  EXPECT_EQ(reply["outsideLimits"][0],
            (json{{"limit", "minTrack"}, {"limitMm", 0.15}, {"boardMm", 0.1}, {"at", reply["measured"]["track"]["at"]}}));
  EXPECT_EQ(reply["costlierOrBelowRecommended"][1]["note"],
            "under JLCPCB's recommended 0.2 mm ring (within its absolute minimum when outsideLimits is silent)");

  s.stack = {{"copperLayers", 6}};
  s.board["outline"] = {{0, 0}, {600, 0}, {600, 650}, {0, 650}};
  // The board is 600 x 650. It fits the maximum of 670 x 600 only when turned, and that is enough,
  // so maxBoardMm is not reported. The minimum breaks either way, since neither side reaches 700.
  reply = fab::check_fab_limits({{"limits", {{"maxLayers", 4}, {"maxBoardMm", {670, 600}}, {"minBoardMm", {3, 700}}}}}, s.io());
  EXPECT_EQ(reply["outsideLimits"], (json{{{"limit", "maxLayers"}, {"limit_", 4}, {"board", 6}},
                                          {{"limit", "minBoardMm"}, {"limitMm", {3, 700}}, {"boardMm", {600, 650}}}}));
  s.board["outline"] = {{0, 0}, {2, 0}, {2, 50}, {0, 50}};
  // The 2 mm side is under the 3 mm minimum, and both sides are over the 1 mm maximum, so both
  // limits break even with null as the other maximum.
  reply = fab::check_fab_limits({{"limits", {{"minBoardMm", {3, 3}}, {"maxBoardMm", {1, nullptr}}}}}, s.io());
  EXPECT_EQ(reply["outsideLimits"].size(), 2u) << reply;
}

TEST(FabLimits, UnreadInputsAreNotJudgedAsFitting) {
  FabScript s;
  s.rules_ok = false;
  const json reply = fab::check_fab_limits({{"limits", {{"minTrack", 0.1}}}}, s.io());
  EXPECT_EQ(reply["fits"], nullptr) << reply;
  s.rules_ok = true;
  s.silk = {{"success", false}};
  EXPECT_EQ(fab::check_fab_limits({{"limits", {{"minSilkLine", 0.1}}}}, s.io())["fits"], nullptr);
  // The text on side other (0.1) and the hidden comment (0.2) are smaller than the 0.6 expected,
  // so they must be skipped. Among the shown texts R1's name at 0.6 beats the 0.8 one.
  s.silk = {{"success", true},
            {"texts", {{{"side", "other"}, {"size", 0.1}}, {{"side", "top"}, {"size", 0.8}, {"text", "A"}, {"x", 1}, {"y", 2}}}},
            {"components", {{{"ref", "R1"}, {"name", {{"shown", true}, {"size", 0.6}, {"text", "R1"}, {"x", 3}, {"y", 4}}},
                             {"comment", {{"shown", false}, {"size", 0.2}}}}}},
            {"lines", {{{"side", "top"}, {"width", 0.1}, {"x1", 5}, {"y1", 6}}}}};
  const json silk = fab::check_fab_limits({{"limits", {{"minSilkText", 1.0}}}}, s.io());
  EXPECT_EQ(silk["measured"]["silkText"], (json{{"mm", 0.6}, {"at", {{"ref", "R1"}, {"text", "R1"}, {"at", {3, 4}}}}}));
  // The line width is measured too, although minSilkText is the only limit given.
  EXPECT_EQ(silk["measured"]["silkLine"], (json{{"mm", 0.1}, {"at", {5, 6}}}));
  EXPECT_EQ(silk["fits"], false);
}

// A part parked beside the board breaks JLCPCB's edge clearance by how far it
// lies outside, and is the one named, whatever touches the edge on the board.
TEST(FabLimits, CopperParkedOutsideTheOutlineIsNamed) {
  FabScript s;
  // MH1 (3 mm square at y = 1) reaches across y = 0; J9's 1 mm pads sit
  // 80 - 50 - 0.5 = 29.5 and 85 - 50 - 0.5 = 34.5 mm beyond x = 50.
  s.board["pads"] = {pad("", "MH1", 25, 1, 3, 3, 2.5), pad("J9", "1", 80, 20, 1, 1, nullptr),
                     pad("J9", "2", 85, 20, 1, 1, nullptr)};
  const json reply = fab::check_fab_limits({{"fab", "jlcpcb"}}, s.io());
  ASSERT_EQ(reply["success"], true) << reply;
  // Stays null if no such limit is reported, and the comparison below then fails with the whole
  // reply printed.
  json edge = nullptr;
  for (const json& o : reply["outsideLimits"]) {
    if (o["limit"] == "minEdgeClearance") edge = o;
  }
  EXPECT_EQ(edge, (json{{"limit", "minEdgeClearance"}, {"limitMm", 0.2}, {"boardMm", -34.5}, {"at", {85, 20}}})) << reply;
  EXPECT_EQ(reply["fits"], false);
  // Both J9 pads count as outside. MH1 crosses the edge, so it belongs to the board.
  EXPECT_EQ(reply["measured"]["outsideOutline"]["count"], 2);
}
