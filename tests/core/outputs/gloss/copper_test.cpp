// The per-net copper measure over small board models.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "outputs/gloss/gloss.hpp"

using nlohmann::json;

namespace {

// Checks gloss::read_net_copper, which turns a board's JSON tracks and arcs into a length, a
// segment count and a corner count per net. The first two tests use small boards with known
// answers, built by track, model and bend. The last one builds random boards and compares the
// result, net by net, with plain_net_copper, a second and simpler implementation. A change to the
// measure has to be made in both, or the random test fails.
json track(double x1, double y1, double x2, double y2, std::string net, std::string layer = "F.Cu") {
  return {{"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}, {"net", std::move(net)}, {"layer", std::move(layer)}};
}

json model(json tracks, json arcs = json::array()) { return {{"tracks", std::move(tracks)}, {"arcs", std::move(arcs)}}; }

// A second track leaving (10, 0) at `degrees` from straight on.
json bend(double degrees) {
  const double r = degrees * std::numbers::pi / 180;
  return model({track(0, 0, 10, 0, "N"), track(10, 0, 10 + 10 * std::cos(r), 10 * std::sin(r), "N")});
}

}  // namespace

TEST(NetCopper, CornersLengthsAndPieces) {
  struct Case {
    const char* name;
    json board;
    std::uint64_t segments, corners;
  };
  // A corner needs exactly two track ends at one point of a net and layer, turned by more than
  // about 1.15 degrees. So the 1 degree bend gives none, the 2 degree bend one, and three meeting
  // ends none. The zero-length track counts as a segment but adds no ends, which leaves two at (5,
  // 5) and so one corner.
  const Case cases[] = {
      {"right angle", bend(90), 2, 1},
      {"1 degree", bend(1), 2, 0},
      {"2 degrees", bend(2), 2, 1},
      {"straight on", bend(0), 2, 0},
      {"junction", model({track(0, 0, 10, 0, "N"), track(10, 0, 10, 10, "N"), track(10, 0, 20, 5, "N")}), 3, 0},
      {"layers", model({track(0, 0, 10, 0, "N"), track(10, 0, 10, 10, "N", "B.Cu")}), 2, 0},
      {"zero length", model({track(5, 5, 5, 5, "N"), track(0, 0, 5, 5, "N"), track(5, 5, 10, 0, "N")}), 3, 1},
  };
  for (const Case& c : cases) {
    const auto copper = gloss::read_net_copper(c.board);
    ASSERT_EQ(copper.size(), 1u) << c.name;
    EXPECT_EQ(copper.at("N").segments, c.segments) << c.name;
    EXPECT_EQ(copper.at("N").corners, c.corners) << c.name;
  }
  // Lengths come back rounded to three decimals, so 1.23456 gives 1.235. json::array keeps a
  // single track inside a list, where bare braces around one value may be read as a copy of it.
  EXPECT_EQ(gloss::read_net_copper(model(json::array({track(0, 0, 1.23456, 0, "N")}))).at("N").length_mm, 1.235);
  EXPECT_EQ(gloss::read_net_copper(model(json::array({track(1, 1, 1, 1, "N")}))).at("N").length_mm, 0.0);
}

TEST(NetCopper, ArcsNamesAndSkippedEntries) {
  // Equal angles mean a full turn: 360 degrees at radius 1 is 2 pi, and 90 degrees at radius 2
  // adds pi, 9.425 in all for A. The arcs with a numeric or empty net are dropped, so A, gnd and
  // GND remain.
  const json arcs = {{{"net", "A"}, {"startAngle", 90}, {"endAngle", 90}, {"radius", 1}},
                     {{"net", "A"}, {"startAngle", 0}, {"endAngle", 90}, {"radius", 2}},
                     {{"net", 5}, {"startAngle", 0}, {"endAngle", 90}, {"radius", 2}},
                     {{"net", ""}, {"radius", 2}}};
  const auto copper = gloss::read_net_copper(model({track(0, 0, 1, 0, "gnd"), track(0, 0, 2, 0, "GND")}, arcs));
  ASSERT_EQ(copper.size(), 3u);
  EXPECT_EQ(copper.at("A").segments, 2u);
  EXPECT_EQ(copper.at("A").corners, 0u);
  EXPECT_EQ(copper.at("A").length_mm, std::round((2 * std::numbers::pi + std::numbers::pi) * 1000) / 1000);
  EXPECT_EQ(copper.at("gnd").length_mm, 1.0);
  EXPECT_EQ(copper.at("GND").length_mm, 2.0);
  EXPECT_TRUE(gloss::read_net_copper(json::object()).empty());
}

namespace {

// The measure written plainly: every track end keyed by its net and layer
// names and its point in a node map, the nets in a map of their own.
std::map<std::string, gloss::NetCopper> plain_net_copper(const json& model) {
  const auto num = [](const json& o, const char* k) {
    return o.is_object() && o.contains(k) && o[k].is_number() ? o[k].get<double>() : 0.0;
  };
  const auto str = [](const json& o, const char* k) {
    return o.is_object() && o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
  };
  const auto list = [&](const char* k) { return model.contains(k) && model[k].is_array() ? model[k] : json::array(); };
  // Ends are matched on whole thousandths, so 0.0004 and 0 fall on the same point.
  const auto at_mil = [](double v) { return static_cast<std::int64_t>(std::round(v * 1000)); };
  struct Seen {
    std::vector<std::pair<double, double>> dirs;
    int count = 0;
  };
  std::map<std::string, gloss::NetCopper> nets;
  std::map<std::tuple<std::string, std::string, std::int64_t, std::int64_t>, Seen> ends;
  for (const json& t : list("tracks")) {
    const std::string net = str(t, "net");
    if (net.empty()) continue;
    const json start = t.contains("start") ? t["start"] : json(), end = t.contains("end") ? t["end"] : json();
    const double sx = num(start, "x"), sy = num(start, "y"), ex = num(end, "x"), ey = num(end, "y");
    const double dx = ex - sx, dy = ey - sy, length = std::sqrt(dx * dx + dy * dy);
    nets[net].length_mm += length;
    ++nets[net].segments;
    // The negated test also skips a NaN length. A skipped track keeps its segment and length but
    // has no usable direction.
    if (!(length >= 0.000001)) continue;
    const std::string layer = str(t, "layer");
    for (const auto& [x, y, ux, uy] : {std::tuple(sx, sy, dx / length, dy / length), std::tuple(ex, ey, -dx / length, -dy / length)}) {
      Seen& s = ends[{net, layer, at_mil(x), at_mil(y)}];
      if (s.dirs.size() < 2) s.dirs.emplace_back(ux, uy);
      ++s.count;
    }
  }
  for (const json& a : list("arcs")) {
    const std::string net = str(a, "net");
    if (net.empty()) continue;
    double sweep = num(a, "endAngle") - num(a, "startAngle");
    // 350 to 10 degrees gives -340 and becomes 20; equal angles become 360.
    if (sweep <= 0) sweep += 360;
    nets[net].length_mm += sweep * 0.017453292519943295 * num(a, "radius");
    ++nets[net].segments;
  }
  for (const auto& [key, s] : ends) {
    // Both directions point away from the shared point, so straight on gives a dot product of -1
    // and a right angle 0. One degree gives -0.99985, below the limit; two degrees give -0.99939,
    // above it.
    if (s.count == 2 && s.dirs[0].first * s.dirs[1].first + s.dirs[0].second * s.dirs[1].second > -0.9998) {
      ++nets[std::get<0>(key)].corners;
    }
  }
  for (auto& [net, c] : nets) c.length_mm = std::round(c.length_mm * 1000) / 1000;
  return nets;
}

}  // namespace

TEST(NetCopper, MatchesThePlainMeasureOnRandomBoards) {
  std::mt19937 rng(54);
  const std::vector<json> nets = {"A", "a", "B", "", 7, "N\u00df", "LONG_NET_NAME_PAST_SMALL_STRINGS"};
  const std::vector<json> layers = {"F.Cu", "B.Cu", "f.cu", 1, json()};
  for (int round = 0; round < 200; ++round) {
    // Coordinates sit on a 0.5 grid from 0 to 2, so ends often meet. About a quarter are moved by
    // 0.0004, which changes length and direction but not the point the end is matched on.
    const auto coord = [&] { return json(static_cast<int>(rng() % 5) * 0.5 + (rng() % 4 == 0 ? 0.0004 : 0.0)); };
    json tracks = json::array(), arcs = json::array();
    const int count = static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) {
      json t = {{"start", {{"x", coord()}, {"y", coord()}}}, {"end", {{"x", coord()}, {"y", coord()}}},
                {"net", nets[rng() % nets.size()]}, {"layer", layers[rng() % layers.size()]}};
      // A missing end or a start that is no object reads as (0, 0) in the plain measure, and the
      // fast one has to agree.
      if (rng() % 10 == 0) t.erase("end");
      if (rng() % 10 == 0) t["start"] = "bad";
      tracks.push_back(std::move(t));
    }
    for (int i = static_cast<int>(rng() % 6); i > 0; --i) {
      arcs.push_back({{"net", nets[rng() % nets.size()]}, {"startAngle", static_cast<int>(rng() % 360)},
                      {"endAngle", static_cast<int>(rng() % 360)}, {"radius", coord()}});
    }
    const json board = model(std::move(tracks), std::move(arcs));
    const auto fast = gloss::read_net_copper(board);
    const auto plain = plain_net_copper(board);
    ASSERT_EQ(fast.size(), plain.size()) << board.dump();
    for (const auto& [net, c] : plain) {
      ASSERT_TRUE(fast.contains(net)) << net;
      EXPECT_EQ(fast.at(net).length_mm, c.length_mm) << net;
      EXPECT_EQ(fast.at(net).segments, c.segments) << net;
      EXPECT_EQ(fast.at(net).corners, c.corners) << net << " " << board.dump();
    }
  }
}
