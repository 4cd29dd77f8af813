#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numeric>
#include <random>
#include <set>

#include "eda_base/geom/polygon.hpp"
#include "eda_base/jsonio.hpp"
#include "support/board_fixtures.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"

using nlohmann::json;
using namespace board_fixtures;
namespace geom = pcb::geom;

namespace {

json model_of(const json& data) { return pcb::build_board_model(data); }

// The split nets of a board, as {net: groups}.
std::map<std::string, std::int64_t> splits(const json& model) {
  std::map<std::string, std::int64_t> out;
  for (const json& s : model["splitNets"]) out[s["net"].get<std::string>()] = s["groups"].get<std::int64_t>();
  return out;
}

// The split nets of a model found by testing every pair of items of each net
// on a common layer, as {net: groups}.
std::map<std::string, std::int64_t> all_pairs_splits(const json& m) {
  std::map<std::string, std::int64_t> want;
  for (const pcb::NetCopper& net : pcb::copper_by_net(m)) {
    const std::size_t n = net.nodes.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        const auto& na = net.nodes[a];
        const auto& nb = net.nodes[b];
        const bool both_multi = na.kind == pcb::CopperNode::Kind::pad && nb.kind == pcb::CopperNode::Kind::pad &&
                                na.layer == "*.Cu" && nb.layer == "*.Cu";
        if ((pcb::layer_mask(na) & pcb::layer_mask(nb)) == 0 && !both_multi) continue;
        if (pcb::nodes_touch(na, nb)) parent[pcb::find_root(parent, a)] = pcb::find_root(parent, b);
      }
    }
    std::set<std::size_t> pieces;
    for (std::size_t i = 0; i < n; ++i) {
      if (net.nodes[i].kind != pcb::CopperNode::Kind::pour) pieces.insert(pcb::find_root(parent, i));
    }
    if (pieces.size() >= 2) want[net.net] = static_cast<std::int64_t>(pieces.size());
  }
  return want;
}

}  // namespace

TEST(RoutingConnectivity, PadsAndTracks) {
  ScopedLayerTable empty;
  struct Case {
    const char* what;
    json data;
    std::int64_t groups;  // of net "N"; 1 means not split
  };
  const Case cases[] = {
      {"a single pad", {{"pads", {pad(0, 0, 1, 1, 1, "N")}}}, 1},
      {"two pads, no copper", {{"pads", {pad(0, 0, 1, 1, 1, "N"), pad(5, 0, 1, 1, 1, "N")}}}, 2},
      {"three pads, no copper",
       {{"pads", {pad(0, 0, 1, 1, 1, "N"), pad(5, 0, 1, 1, 1, "N"), pad(10, 0, 1, 1, 1, "N")}}},
       3},
      {"a track between two pads",
       {{"pads", {pad(0, 0, 1, 1, 1, "N"), pad(5, 0, 1, 1, 1, "N")}}, {"tracks", {track(0, 0, 5, 0, 0.2, 1, "N")}}},
       1},
      {"tracks 0.1 mm apart, widths 0.2",
       {{"pads", {pad(0, 0, 1, 1, 1, "N"), pad(5.1, 0, 1, 1, 1, "N")}},
        {"tracks", {track(0, 0, 2, 0, 0.2, 1, "N"), track(2.1, 0, 5.1, 0, 0.2, 1, "N")}}},
       1},
      {"tracks 0.2002 mm apart",
       {{"pads", {pad(0, 0, 1, 1, 1, "N"), pad(5.2002, 0, 1, 1, 1, "N")}},
        {"tracks", {track(0, 0, 2, 0, 0.2, 1, "N"), track(2.2002, 0, 5.2002, 0, 0.2, 1, "N")}}},
       2},
      {"crossing centre lines",
       {{"pads", {pad(0, 0, 0.2, 0.2, 1, "N"), pad(2, 5, 0.2, 0.2, 1, "N")}},
        {"tracks", {track(0, 0, 4, 4, 0.01, 1, "N"), track(2, 5, 2, -1, 0.01, 1, "N")}}},
       1},
      {"a track on top and a pad on the bottom",
       {{"pads", {pad(0, 0, 1, 1, 32, "N"), pad(5, 0, 1, 1, 1, "N")}}, {"tracks", {track(0, 0, 5, 0, 0.2, 1, "N")}}},
       2},
      {"a multi-layer pad meets a bottom track",
       {{"pads", {pad(0, 0, 1, 1, 74, "N"), pad(5, 0, 1, 1, 32, "N")}}, {"tracks", {track(0, 0, 5, 0, 0.2, 32, "N")}}},
       1},
      {"a via joins tracks on both sides",
       {{"pads", {pad(0, 0, 1, 1, 1, "N"), pad(10, 0, 1, 1, 32, "N")}},
        {"tracks", {track(0, 0, 5, 0, 0.2, 1, "N"), track(5, 0, 10, 0, 0.2, 32, "N")}},
        {"vias", {via(5, 0, 0.6, "N")}}},
       1},
  };
  for (const Case& c : cases) {
    const json m = model_of(c.data);
    const auto s = splits(m);
    EXPECT_EQ(s.contains("N") ? s.at("N") : 1, c.groups) << c.what;
    EXPECT_EQ(m["unconnected"], c.groups - 1) << c.what;
  }
  // A track on In31.Cu (a stack of 33 layers) lies on no layer the analysis
  // knows: it touches nothing and is a piece of its own.
  json layers = json::array();
  for (int k = 0; k < 33; ++k) layers.push_back({{"layerId", k == 0 ? 1 : (k == 32 ? 32 : 100 + k)}});
  pcb::install_layer_names({{"layers", layers}});
  ASSERT_EQ(pcb::layer_name(131), "In31.Cu");
  const json m = model_of({{"pads", {pad(0, 0, 1, 1, 74, "N"), pad(5, 0, 1, 1, 74, "N")}},
                           {"tracks", {track(0, 0, 5, 0, 0.2, 131, "N")}}});
  EXPECT_EQ(splits(m).at("N"), 3);
}

TEST(RoutingConnectivity, PadsTouchByTheirRealOutline) {
  ScopedLayerTable empty;
  const json fixture = load("long-pad-track.json");
  const json m = model_of(fixture["routing_state"]);
  // A track that ends on the long side of a long SMD pad, plain and turned a quarter.
  EXPECT_EQ(m["splitNets"], json::array());
  EXPECT_EQ(m["unconnected"], 0);

  struct Case {
    const char* what;
    json pad;
    geom::Point from;  // the track's end at the pad; it runs 5 mm on, to a second pad
    geom::Point dir;
    bool joined;
  };
  const geom::Point up{0, 1}, right{1, 0}, down{0, -1};
  const Case cases[] = {
      // Rectangles 3 x 0.6 about (0, 0): the long side lies at y = 0.3, the track's half width is 0.125.
      {"on the long side", pad(0, 0, 3, 0.6, 1, "N", 2), {1.2, 0.4}, up, true},
      {"just off the long side", pad(0, 0, 3, 0.6, 1, "N", 2), {1.2, 0.4253}, up, false},
      {"off the corner", pad(0, 0, 3, 0.6, 1, "N", 2), {1.7, 0.5}, up, false},
      {"turned a quarter", pad(0, 0, 3, 0.6, 1, "N", 8, 90), {0.4, 1.2}, right, true},
      {"turned, at the old long side", pad(0, 0, 3, 0.6, 1, "N", 8, 90), {1.2, 0.4}, up, false},
      {"turned 30 degrees", pad(0, 0, 3, 0.6, 1, "N", 8, 30), {1.2 * 0.8660 - 0.4 * 0.5, 1.2 * 0.5 + 0.4 * 0.8660}, up, true},
      {"roundrect", pad(0, 0, 3, 0.6, 1, "N", 9), {-1.4, -0.4}, down, true},
      {"octagonal as its rectangle", pad(0, 0, 3, 0.6, 1, "N", 3), {1.4, 0.4}, up, true},
      // An oval (round, 3 x 1) is a stadium: its ends are round.
      {"oval, on its side", pad(0, 0, 3, 1, 1, "N", 1), {0.9, 0.6}, up, true},
      {"oval, beyond its round end", pad(0, 0, 3, 1, 1, "N", 1), {1.4, 0.55}, up, false},
      {"oval turned", pad(0, 0, 3, 1, 1, "N", 4, 90), {0.6, 0.9}, right, true},
  };
  for (const Case& c : cases) {
    const geom::Point to = c.from + c.dir * 5.0;
    const json board = {{"pads", {c.pad, pad(to.x, to.y, 0.2, 0.2, 1, "N")}},
                        {"tracks", {track(c.from.x, c.from.y, to.x, to.y, 0.25, 1, "N")}}};
    EXPECT_EQ(model_of(board)["unconnected"], c.joined ? 0 : 1) << c.what;
  }
  // Two pads whose rectangles overlap touch; apart they do not.
  EXPECT_EQ(model_of({{"pads", {pad(0, 0, 2, 1, 1, "N", 2), pad(1.5, 0.6, 1, 0.4, 1, "N", 2, 30)}}})["unconnected"], 0);
  EXPECT_EQ(model_of({{"pads", {pad(0, 0, 2, 1, 1, "N", 2), pad(2.5, 0, 0.8, 0.8, 1, "N", 2)}}})["unconnected"], 1);
  // A via on the long side of a pad.
  EXPECT_EQ(model_of({{"pads", {pad(0, 0, 3, 0.6, 1, "N", 2)}}, {"vias", {via(1.3, 0.5, 0.5, "N")}}})["unconnected"], 0);
}

TEST(RoutingConnectivity, ArcsAreCopper) {
  ScopedLayerTable empty;
  const json fixture = load("arc-link.json");
  const json m = model_of(fixture["routing_state"]);
  // Net S: two tracks linked only by an arc on their layer. Net T: the arc lies
  // on the other side, so its tracks stay apart and the arc is a piece of its own.
  EXPECT_EQ(m["splitNets"], (json{{{"net", "T"}, {"groups", 3}}}));
  EXPECT_EQ(m["unconnected"], 2);

  // An arc joins pads and vias it touches, and a pour holding one of its ends.
  const json arc_only = {{"pads", {pad(2, 0, 0.5, 0.5, 1, "N"), pad(0, 2, 0.5, 0.5, 1, "N")}},
                         {"arcs", {arc(0, 0, 2, 0, 90, 0.2, 1, "N")}}};
  EXPECT_EQ(model_of(arc_only)["unconnected"], 0);
  const json via_end = {{"pads", {pad(0, 2, 0.5, 0.5, 1, "N")}},
                        {"vias", {via(2, 0, 0.4, "N")}},
                        {"arcs", {arc(0, 0, 2, 0, 90, 0.2, 32, "N")}}};
  EXPECT_EQ(model_of(via_end)["unconnected"], 1);  // the pad is on top, the arc on the bottom
  const json pour_end = {{"pads", {pad(0, 2, 0.5, 0.5, 1, "N")}},
                         {"polys", {poly("N", 1, square(1.5, -0.5, 3, 0.5))}},
                         {"arcs", {arc(0, 0, 2, 0, 90, 0.2, 1, "N")}}};
  const json pm = model_of(pour_end);
  EXPECT_EQ(pm["unconnected"], 0);
  EXPECT_EQ(pm["isolatedCopper"], json::array());
  // The missing part of the circle is no copper.
  const json gap = {{"pads", {pad(2, 0, 0.5, 0.5, 1, "N"), pad(0, -2, 0.5, 0.5, 1, "N")}},
                    {"arcs", {arc(0, 0, 2, 0, 90, 0.2, 1, "N")}}};
  EXPECT_EQ(model_of(gap)["unconnected"], 1);
}

TEST(RoutingConnectivity, Pours) {
  ScopedLayerTable empty;
  const json holds_pad = {{"pads", {pad(1, 1, 0.5, 0.5, 1, "G"), pad(8, 8, 0.5, 0.5, 1, "G")}},
                          {"polys", {poly("G", 1, square(0, 0, 10, 10))}}};
  EXPECT_EQ(model_of(holds_pad)["unconnected"], 0);

  // A pour that reaches nothing of its net is isolated copper, not a piece.
  const json alone = {{"pads", {pad(20, 20, 0.5, 0.5, 1, "G")}}, {"polys", {poly("G", 1, square(0, 0, 10, 4))}}};
  const json am = model_of(alone);
  EXPECT_EQ(am["unconnected"], 0);
  EXPECT_EQ(am["isolatedCopper"], (json{{{"net", "G"}, {"layer", "F.Cu"}, {"at", {{"x", 5.0}, {"y", 2.0}}}}}));

  // A net made only of pours is never split; two overlapping pours join each other.
  const json pours_only = {{"polys", {poly("P", 1, square(0, 0, 2, 2)), poly("P", 1, square(1, 1, 3, 3)),
                                      poly("P", 1, square(10, 10, 12, 12))}}};
  const json pm = model_of(pours_only);
  EXPECT_EQ(pm["splitNets"], json::array());
  EXPECT_EQ(pm["isolatedCopper"].size(), 3u);

  // A pour on a layer without a mask bit touches nothing (layer 39 without a table).
  const json no_bit = {{"pads", {pad(1, 1, 0.5, 0.5, 74, "G")}}, {"polys", {poly("G", 39, square(0, 0, 10, 10))}}};
  const json nm = model_of(no_bit);
  EXPECT_EQ(nm["isolatedCopper"].size(), 1u);
  EXPECT_EQ(nm["isolatedCopper"][0]["layer"], "L39");

  // A track end inside the pour joins it; pours of fewer than 3 points take no part.
  const json track_end = {{"pads", {pad(20, 1, 0.5, 0.5, 1, "G")}},
                          {"tracks", {track(20, 1, 5, 1, 0.2, 1, "G")}},
                          {"polys", {poly("G", 1, square(0, 0, 10, 10)), poly("G", 1, json{vertex(0, 0), vertex(1, 1)})}}};
  const json tm = model_of(track_end);
  EXPECT_EQ(tm["isolatedCopper"], json::array());
  EXPECT_EQ(tm["unconnected"], 0);
}

// Two items touch exactly when geom's distance between their cores is within
// their reaches and the tolerance, also where that distance lies within a few
// doubles of the limit on either side: points, segments and turned
// rectangles against each other, for random shapes whose reach is set to
// the distance and nudged by parts in 10^9, 10^12 and 10^15 and by doubles.
TEST(RoutingConnectivity, ItemsTouchAsTheirDistanceSaysAtTheLimit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(-40, 40), near(-1.5, 1.5), size(0.05, 2), angle(0, 360);
  using Core = pcb::CopperNode::Core;
  // A node of the core asked for about p, with a reach of `reach` where its core has one.
  const auto node = [&](Core core, geom::Point p, double reach) {
    switch (core) {
      case Core::point: return pcb::via_node(p, 2 * reach);
      case Core::segment: return pcb::track_node(p, {p.x + near(rng), p.y + near(rng)}, 2 * reach, "F.Cu");
      default: return pcb::pad_node(p, size(rng), size(rng), angle(rng), "rect", "F.Cu");
    }
  };
  const auto core_distance = [](const pcb::CopperNode& a, const pcb::CopperNode& b) {
    const std::span<const geom::Point> quad(b.quad);
    if (a.core == Core::point && b.core == Core::point) return geom::distance(a.spine.a, b.spine.a);
    if (a.core == Core::point && b.core == Core::segment) return geom::distance(b.spine, a.spine.a);
    if (a.core == Core::point) return geom::distance(quad, a.spine.a);
    if (b.core == Core::segment) return geom::distance(a.spine, b.spine);
    return geom::distance(quad, a.spine);
  };
  const std::pair<Core, Core> pairs[] = {{Core::point, Core::point}, {Core::point, Core::segment},
                                         {Core::point, Core::quad}, {Core::segment, Core::segment},
                                         {Core::segment, Core::quad}};
  const double nudges[] = {-1e-9, -1e-12, -1e-15, 0.0, 1e-15, 1e-12, 1e-9};
  int close = 0, touching = 0, cases = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto [core_a, core_b] = pairs[i % std::size(pairs)];
    const geom::Point p{pos(rng), pos(rng)};
    pcb::CopperNode b = node(core_b, {p.x + near(rng), p.y + near(rng)}, size(rng) / 4);
    const pcb::CopperNode shape = node(core_a, p, 0.0);
    const double d = core_distance(shape, b);
    for (const double nudge : nudges) {
      for (int ulps = -2; ulps <= 2; ++ulps) {
        // a's reach brings the limit to the distance, nudged.
        double reach = (d * (1 + nudge) - b.reach - 0.0001);
        for (int k = 0; k < std::abs(ulps); ++k) reach = std::nextafter(reach, ulps > 0 ? 1e300 : -1e300);
        pcb::CopperNode a = shape;
        a.reach = reach;
        const double limit = a.reach + b.reach + 0.0001;
        const bool want = core_distance(a, b) <= limit;
        EXPECT_EQ(pcb::nodes_touch(a, b), want) << i << " " << nudge << " " << ulps;
        EXPECT_EQ(pcb::nodes_touch(b, a), want) << i << " " << nudge << " " << ulps;
        close += std::abs(core_distance(a, b) - limit) <= 1e-9 * limit;
        touching += want;
        ++cases;
      }
    }
  }
  EXPECT_GT(close, cases / 2);
  EXPECT_GT(touching, cases / 3);
  EXPECT_LT(touching, cases * 2 / 3 + cases / 10);
}

TEST(RoutingConnectivity, SplitNetsInByteOrder) {
  ScopedLayerTable empty;
  json pads = json::array();
  for (const char* net : {"b", "B", "a", "A"}) {
    pads.push_back(pad(0, 0, 1, 1, 1, net));
    pads.push_back(pad(9, 9, 1, 1, 1, net));
  }
  pads.push_back(pad(0, 0, 1, 1, 1, ""));  // no net: takes no part
  const json m = model_of({{"pads", pads}});
  EXPECT_EQ(m["splitNets"], (json{{{"net", "A"}, {"groups", 2}}, {{"net", "B"}, {"groups", 2}},
                                  {{"net", "a"}, {"groups", 2}}, {{"net", "b"}, {"groups", 2}}}));
  EXPECT_EQ(m["unconnected"], 4);
}

TEST(RoutingConnectivity, Helpers) {
  ScopedLayerTable empty;
  const pcb::CopperNode via = pcb::copper_by_net({{"vias", {{{"net", "N"}, {"position", {{"x", 0}, {"y", 0}}}}}}})
                                      .at(0)
                                      .nodes.at(0);
  EXPECT_TRUE(pcb::node_on_layer(via, "In7.Cu"));
  const pcb::CopperNode multi = pcb::pad_node({{"layer", "*.Cu"}});
  EXPECT_TRUE(pcb::node_on_layer(multi, "B.Cu"));
  EXPECT_EQ(pcb::layer_mask(multi), 0xFFFFFFFFu);
  const pcb::CopperNode top = pcb::pad_node({{"layer", 5}});  // not a text: top copper
  EXPECT_EQ(top.layer, "F.Cu");
  EXPECT_FALSE(pcb::node_on_layer(top, "B.Cu"));
  EXPECT_EQ(pcb::layer_mask(pcb::pad_node({{"layer", "In30.Cu"}})), 1u << 31);
  EXPECT_EQ(pcb::layer_mask(pcb::pad_node({{"layer", "In31.Cu"}})), 0u);
  EXPECT_EQ(pcb::layer_mask(pcb::pad_node({{"layer", "In01.Cu"}})), 0u);

  const std::vector<geom::Point> tri = {{0, 0}, {4, 0}, {0, 4}};
  EXPECT_TRUE(pcb::point_in_polygon({1, 1}, tri));
  EXPECT_FALSE(pcb::point_in_polygon({3, 3}, tri));

  std::vector<std::size_t> parent = {0, 0, 1, 2};
  EXPECT_EQ(pcb::find_root(parent, 3), 0u);
  EXPECT_EQ(parent, (std::vector<std::size_t>{0, 0, 0, 0}));
}

// The grid finds every touching pair: a brute force over all pairs of each net
// gives the same pieces on a dense random board.
TEST(RoutingConnectivity, MatchesAllPairsOnARandomBoard) {
  ScopedLayerTable empty;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> pos(0, 40), len(-3, 3), size(0.2, 2), angle(0, 360);
  const char* nets[] = {"A", "B", "C", "D"};
  const int layers[] = {1, 32, 74};
  json data = {{"pads", json::array()}, {"tracks", json::array()}, {"vias", json::array()}, {"arcs", json::array()}};
  for (int i = 0; i < 300; ++i) {
    const char* net = nets[i % 4];
    const double x = pos(rng), y = pos(rng);
    data["pads"].push_back(pad(x, y, size(rng), size(rng), layers[i % 3], net, 1 + i % 9, angle(rng)));
    data["tracks"].push_back(track(x, y, x + len(rng), y + len(rng), size(rng) / 4, i % 2 ? 1 : 32, net));
    if (i % 5 == 0) data["vias"].push_back(via(pos(rng), pos(rng), size(rng) / 2, net));
    if (i % 3 == 0) data["arcs"].push_back(arc(x, y, size(rng), angle(rng), angle(rng), 0.2, i % 2 ? 1 : 32, net));
  }
  data["polys"] = {poly("A", 1, square(5, 5, 12, 9)), poly("B", 32, square(20, 20, 30, 24))};
  const json m = model_of(data);

  const std::map<std::string, std::int64_t> want = all_pairs_splits(m);
  EXPECT_EQ(splits(m), want);
  EXPECT_FALSE(want.empty());

  // The analysis of the model's own objects gives what the model carries.
  const pcb::Connectivity again = pcb::analyse_connectivity(m);
  EXPECT_EQ(again.unconnected, m["unconnected"]);
  ASSERT_EQ(again.split_nets.size(), m["splitNets"].size());
  for (std::size_t i = 0; i < again.split_nets.size(); ++i) {
    EXPECT_EQ(again.split_nets[i].net, m["splitNets"][i]["net"].get<std::string>());
    EXPECT_EQ(again.split_nets[i].groups, m["splitNets"][i]["groups"]);
  }
  ASSERT_EQ(again.isolated_copper.size(), m["isolatedCopper"].size());
}

// A net whose items mostly reach far along x (long tracks side by side, each
// passing every later one in the sweep) has its sweep handed over to the
// grid part way; the pieces are still those that a test of every pair gives.
TEST(RoutingConnectivity, ANetOfLongTracksSideBySideMatchesAllPairs) {
  ScopedLayerTable empty;
  std::mt19937 rng(88);
  std::uniform_real_distribution<double> jitter(0, 0.3), pos(0, 60);
  json data = {{"pads", json::array()}, {"tracks", json::array()}, {"vias", json::array()}, {"arcs", json::array()}};
  for (int i = 0; i < 400; ++i) {
    // Rows 0.25 mm apart, 0.2 mm wide: a row touches the next only where a
    // short track bridges them or its width is drawn wider.
    const double y = 0.25 * i;
    data["tracks"].push_back(track(jitter(rng), y, 60 + jitter(rng), y, i % 7 == 0 ? 0.31 : 0.2, 1, "N"));
    if (i % 3 == 0) {
      const double x = pos(rng);
      data["tracks"].push_back(track(x, y, x, y + 0.25, 0.2, 1, "N"));
    }
    if (i % 11 == 0) data["vias"].push_back(via(pos(rng), y, 0.4, "N"));
  }
  data["polys"] = {poly("N", 1, square(10, 20, 14, 60)), poly("N", 32, square(30, 30, 31, 31))};
  const json m = model_of(data);
  const std::map<std::string, std::int64_t> want = all_pairs_splits(m);
  EXPECT_EQ(splits(m), want);
  ASSERT_EQ(want.count("N"), 1u);
  EXPECT_GT(want.at("N"), 10);
  ASSERT_EQ(m["isolatedCopper"].size(), 1u);
  EXPECT_EQ(m["isolatedCopper"][0]["layer"], "B.Cu");
}

// The model's analysis, made net by net, gives exactly what the analysis over
// all of the model's copper at once gives: the same split nets, isolated pours
// and count, in the same order, for small nets and for nets large enough to
// go through the grid, with items that take no part (no net, tracks off the
// copper layers, pours of fewer than 3 points) among them; and on a board
// large enough that runs of its nets are analysed at once.
TEST(RoutingConnectivity, NetByNetMatchesTheWholeBoardOnRandomBoards) {
  ScopedLayerTable empty;
  for (const auto& [seed, items] : {std::pair{1u, 200}, {7u, 200}, {99u, 200}, {2024u, 200}, {5u, 6000}}) {
    std::mt19937 rng(seed);
    // The same density of copper on every board.
    const double extent = 30.0 * std::sqrt(items / 200.0);
    std::uniform_real_distribution<double> pos(0, extent), len(-2, 2), size(0.2, 1.5), angle(0, 360);
    std::uniform_int_distribution<int> pick(0, 5);
    const char* nets[] = {"", "A", "B", "N1", "N10", "N2"};
    const int layers[] = {1, 32, 74, 39};
    json data = {{"pads", json::array()}, {"tracks", json::array()}, {"vias", json::array()}, {"arcs", json::array()},
                 {"polys", json::array()}};
    for (int i = 0; i < items; ++i) {
      const char* net = nets[pick(rng)];
      const double x = pos(rng), y = pos(rng);
      data["pads"].push_back(pad(x, y, size(rng), size(rng), i % 7 == 0 ? 74 : layers[i % 2], net, 1 + i % 9, angle(rng)));
      data["tracks"].push_back(track(x, y, x + len(rng), y + len(rng), size(rng) / 4, layers[i % 4], nets[pick(rng)]));
      if (i % 4 == 0) data["vias"].push_back(via(pos(rng), pos(rng), size(rng) / 2, nets[pick(rng)]));
      if (i % 3 == 0) data["arcs"].push_back(arc(x, y, size(rng), angle(rng), angle(rng), 0.2, layers[i % 4], nets[pick(rng)]));
      if (i % 25 == 0) {
        const double px = pos(rng), py = pos(rng);
        data["polys"].push_back(poly(nets[pick(rng)], layers[i % 2], square(px, py, px + size(rng) * 3, py + size(rng) * 3)));
      }
    }
    // An isolated pour far from everything, and a pour of two points.
    data["polys"].push_back(poly("A", 1, square(extent + 70, extent + 70, extent + 74, extent + 74)));
    data["polys"].push_back(poly("B", 1, json::array({vertex(0, 0), vertex(5, 5)})));
    const auto read = pcb::read_agent_board(eda_checks::jsonio::dump(data));
    ASSERT_TRUE(read);
    const pcb::BoardModel m = pcb::finish_board_model(*read);

    const pcb::Connectivity want = pcb::copper_of(m).analyse();
    const pcb::Connectivity got = pcb::analyse_copper(m);
    EXPECT_EQ(got.unconnected, want.unconnected) << seed;
    ASSERT_EQ(got.split_nets.size(), want.split_nets.size()) << seed;
    for (std::size_t i = 0; i < want.split_nets.size(); ++i) {
      EXPECT_EQ(got.split_nets[i].net, want.split_nets[i].net) << seed;
      EXPECT_EQ(got.split_nets[i].groups, want.split_nets[i].groups) << seed;
    }
    ASSERT_EQ(got.isolated_copper.size(), want.isolated_copper.size()) << seed;
    EXPECT_FALSE(want.isolated_copper.empty()) << seed;
    for (std::size_t i = 0; i < want.isolated_copper.size(); ++i) {
      EXPECT_EQ(got.isolated_copper[i].net, want.isolated_copper[i].net) << seed;
      EXPECT_EQ(got.isolated_copper[i].layer, want.isolated_copper[i].layer) << seed;
      EXPECT_EQ(got.isolated_copper[i].at.x, want.isolated_copper[i].at.x) << seed;
      EXPECT_EQ(got.isolated_copper[i].at.y, want.isolated_copper[i].at.y) << seed;
    }
    EXPECT_FALSE(want.split_nets.empty()) << seed;
  }
}

// Copper joins a pour of its net wherever the two overlap: by the item's real
// outline against the pour's outline, not by a centre or an end point. Each
// case has a pad well inside the pour, so the net is whole only when the item
// joins the pour; the same shapes 0.01 mm apart do not.
TEST(RoutingConnectivity, CopperJoinsAPourWhereTheyOverlap) {
  ScopedLayerTable empty;
  // Half circles about (0, 0) of radius 5, as the agent gives arc edges.
  const json round = {json{U(5), 0, 1, 0, 0, U(5), 0, D(180)}, json{U(-5), 0, 1, 0, 0, U(5), D(180), D(360)}};
  struct Case {
    const char* what;
    json data;  // with the pad at (5, 5) added in the 10 x 10 square pour, or at (0, 0) in the round one
    bool joined;
  };
  const json square_pour = poly("G", 1, square(0, 0, 10, 10));
  const auto board = [&](json items, const json& pour = nullptr) {
    json data = std::move(items);
    data["polys"] = json::array({pour.is_null() ? square_pour : pour});
    data["pads"].push_back(pour.is_null() ? pad(5, 5, 1, 1, 1, "G") : pad(0, 0, 1, 1, 1, "G"));
    return data;
  };
  const Case cases[] = {
      // A through-hole pad whose centre lies 0.1 mm outside the edge, half its copper inside.
      {"through-hole pad over the edge", board({{"pads", {pad(10.1, 5, 1, 1, 74, "G")}}}), true},
      {"through-hole pad 0.01 mm off the edge", board({{"pads", {pad(10.51, 5, 1, 1, 74, "G")}}}), false},
      {"rectangular pad over the edge", board({{"pads", {pad(5, -0.3, 2, 1, 1, "G", 2)}}}), true},
      {"turned pad 0.01 mm off the edge", board({{"pads", {pad(5, -1.01, 2, 1, 1, "G", 8, 90)}}}), false},
      {"via over the edge", board({{"vias", {via(-0.2, 5, 0.6, "G")}}}), true},
      {"via 0.01 mm off the edge", board({{"vias", {via(-0.31, 5, 0.6, "G")}}}), false},
      // A track of the pour's net across the pour, both ends outside.
      {"track across the pour",
       board({{"pads", {pad(-2, 3, 0.5, 0.5, 1, "G"), pad(12, 3, 0.5, 0.5, 1, "G")}},
              {"tracks", {track(-2, 3, 12, 3, 0.2, 1, "G")}}}),
       true},
      {"track along the pour 0.01 mm off",
       board({{"pads", {pad(-2, 10.11, 0.5, 0.5, 1, "G"), pad(12, 10.11, 0.5, 0.5, 1, "G")}},
              {"tracks", {track(-2, 10.11, 12, 10.11, 0.2, 1, "G")}}}),
       false},
      {"arc across the pour, both ends outside", board({{"arcs", {arc(5, -1, 2, 0, 180, 0.2, 1, "G")}}}), true},
      {"pad over the edge of a round pour", board({{"pads", {pad(5.3, 0, 1, 1, 1, "G")}}}, poly("G", 1, round)), true},
      {"pad 0.01 mm off a round pour", board({{"pads", {pad(5.51, 0, 1, 1, 1, "G")}}}, poly("G", 1, round)), false},
      {"pad on another layer over the edge", board({{"pads", {pad(10.1, 5, 1, 1, 32, "G")}}}), false},
  };
  for (const Case& c : cases) {
    const json m = model_of(c.data);
    EXPECT_EQ(m["unconnected"], c.joined ? 0 : 1) << c.what;
  }

  // Two pours crossing like a plus sign, no vertex of either inside the other,
  // each holding one pad; the same bars 0.01 mm apart stay two pieces.
  const auto two_bars = [](const json& second) {
    return json{{"polys", {poly("G", 1, square(-5, -1, 5, 1)), poly("G", 1, second)}},
                {"pads", {pad(4, 0, 0.5, 0.5, 1, "G"), pad(0, 4, 0.5, 0.5, 1, "G")}}};
  };
  EXPECT_EQ(model_of(two_bars(square(-1, -5, 1, 5)))["unconnected"], 0);
  EXPECT_EQ(model_of(two_bars(square(-1, 1.01, 1, 6)))["unconnected"], 1);
  // A pour that lies wholly inside a pad, off its centre, joins it.
  const json inside_pad = {{"polys", {poly("G", 1, square(0.3, 0.3, 0.6, 0.6))}}, {"pads", {pad(0, 0, 2, 2, 1, "G", 2)}}};
  EXPECT_EQ(model_of(inside_pad)["isolatedCopper"], json::array());
}

// The edges of a large outline sit in a grid: an item joins the pour exactly
// when its copper lies inside the outline or comes within the tolerance of an
// edge, as the whole outline measured edge by edge says.
TEST(RoutingConnectivity, LargeOutlinesMatchTheWholeOutline) {
  ScopedLayerTable empty;
  json star = json::array();
  for (int k = 0; k < 120; ++k) {
    const double a = k * 3.0 * M_PI / 180.0, r = k % 2 ? 10.0 : 6.0;
    star.push_back(vertex(r * std::cos(a), r * std::sin(a)));
  }
  const auto& vertices = star.get_ref<const json::array_t&>();
  const std::vector<geom::Point> ring = pcb::pour_points({vertices.data(), vertices.size()});
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(-11, 11);
  int inside = 0, near = 0;
  for (int i = 0; i < 400; ++i) {
    const geom::Point p{pcb::round4(pos(rng)), pcb::round4(pos(rng))};
    const double size = i % 2 ? 0.4 : 0.0002;
    double edge = geom::BBox::kInf;
    for (std::size_t e = 0; e < ring.size(); ++e) {
      edge = std::min(edge, geom::distance(geom::Segment{ring[e], ring[(e + 1) % ring.size()]}, p));
    }
    const bool in = pcb::point_in_polygon(p, ring);
    const bool joins = in || edge <= size / 2 + 0.0001;
    inside += in;
    near += !in && joins;
    const json m = model_of({{"polys", {poly("G", 1, star)}}, {"vias", {via(p.x, p.y, size, "G")}}});
    EXPECT_EQ(m["isolatedCopper"].empty(), joins) << p.x << ", " << p.y;
  }
  EXPECT_GT(inside, 20);
  EXPECT_GT(near, 5);
}

// A net large enough that its sweep is cut into runs tested at once finds the
// pairs that meet across the runs' bounds: a chain of 9,000 tracks end to end,
// broken where tracks are lifted away (at and beside the bounds of the runs),
// two of its pieces joined again by a pour, and a pour that reaches nothing.
TEST(RoutingConnectivity, ALargeNetSweptInRunsFindsPairsAcrossTheRuns) {
  ScopedLayerTable empty;
  const std::set<int> lifted = {2047, 2048, 4095, 6000};
  json tracks = json::array();
  for (int i = 0; i < 9000; ++i) {
    const double y = lifted.contains(i) ? 5.0 + (i % 2) * 3.0 : 0.0;  // lifted neighbours apart too
    tracks.push_back(track(i, y, i + 1, y, 0.2, 1, "N"));
  }
  const json data = {{"tracks", tracks},
                     {"polys", {poly("N", 1, square(2040, -1, 2060, 1)), poly("N", 1, square(100, 50, 110, 60))}}};
  const json m = model_of(data);
  // Chains [0, 2047) and [2049, 4095) joined by the pour, [4096, 6000), [6001, 9000), and the four lifted tracks.
  EXPECT_EQ(splits(m), (std::map<std::string, std::int64_t>{{"N", 7}}));
  EXPECT_EQ(m["unconnected"], 6);
  ASSERT_EQ(m["isolatedCopper"].size(), 1u);
  EXPECT_EQ(m["isolatedCopper"][0]["at"], json({{"x", 105.0}, {"y", 55.0}}));
}

// A large net laid out in rows, as a board's supply net is: its nodes in
// other rows lie within a node's x reach but never touch it, tall items
// (pours, long tracks across the rows) reach many rows at once, and rows are
// bridged here and there. The pieces and the isolated pours are those a test
// of every pair gives.
TEST(RoutingConnectivity, ALargeNetInRowsMatchesAllPairs) {
  ScopedLayerTable empty;
  std::mt19937 rng(2718);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  json data = {{"pads", json::array()}, {"tracks", json::array()}, {"vias", json::array()}, {"arcs", json::array()}};
  for (int row = 0; row < 12; ++row) {
    const double y = 4.0 * row;
    for (int k = 0; k < 40; ++k) {
      const double x = 1.5 * k;
      // Pieces of a row, most of them joined end to end, some left apart.
      const double gap = k % 9 == 4 ? 0.4 : 0.0;
      data["tracks"].push_back(track(x + gap, y + jitter(rng), x + 1.5, y + jitter(rng), 0.2, k % 5 == 0 ? 32 : 1, "N"));
      if (k % 4 == 1) data["pads"].push_back(pad(x, y + 0.6, 0.5, 1.2, k % 8 == 1 ? 74 : 1, "N", 2));
      if (k % 6 == 2) data["vias"].push_back(via(x + 0.75, y + jitter(rng), 0.5, "N"));
    }
    // A bridge to the next row every third row, and arcs on the bottom side.
    if (row % 3 == 0) data["tracks"].push_back(track(30.0, y, 30.0, y + 4.0, 0.2, 1, "N"));
    data["arcs"].push_back(arc(9.0, y, 0.6, 0, 270, 0.2, 32, "N"));
  }
  // Long tracks across every row, on both sides, one of them touching nothing.
  data["tracks"].push_back(track(45.3, -1.0, 45.3, 47.0, 0.2, 1, "N"));
  data["tracks"].push_back(track(70.0, -1.0, 70.0, 47.0, 0.2, 32, "N"));
  data["polys"] = {poly("N", 1, square(20, 10, 26, 30)), poly("N", 32, square(-8, -8, -6, 50)),
                   poly("N", 1, square(80, 0, 82, 2))};
  const json m = model_of(data);
  const std::map<std::string, std::int64_t> want = all_pairs_splits(m);
  EXPECT_EQ(splits(m), want);
  ASSERT_EQ(want.count("N"), 1u);
  EXPECT_GT(want.at("N"), 10);
  EXPECT_EQ(m["unconnected"], want.at("N") - 1);
  // The two pours off the rows reach nothing.
  ASSERT_EQ(m["isolatedCopper"].size(), 2u);
  EXPECT_EQ(m["isolatedCopper"][0]["layer"], "B.Cu");
  EXPECT_EQ(m["isolatedCopper"][1]["layer"], "F.Cu");
}
