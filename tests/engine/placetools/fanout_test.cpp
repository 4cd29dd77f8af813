// The fan-out plan: the pad field of a part (surface, signal and exposed pads,
// pitch, BGA or perimeter, rings), the ground-net test, the board copper the
// plan meets (reached pads, holes, conflicts, pours) and the plan itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <vector>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/placetools.hpp"
#include "support/model_pads.hpp"

namespace pt = eda_checks::placetools;
using nlohmann::json;

namespace {

using model_pads::pad;

// An n x n ball grid centred on the origin, net N<row>_<col> each.
json bga_pads(std::string_view ref, int n, double pitch, double ball) {
  json out = json::array();
  const double half = (n - 1) * pitch / 2.0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      out.push_back(pad(ref, std::string(1, static_cast<char>('A' + r)) + std::to_string(c + 1), c * pitch - half,
                        r * pitch - half, ball, ball, "N" + std::to_string(r) + "_" + std::to_string(c),
                        {{"shape", "round"}}));
    }
  }
  return out;
}

// A QFN-32: 8 pads a side at 0.5 mm pitch and a 3.2 mm exposed pad on GND.
json qfn_pads(std::string_view ref) {
  json out = json::array();
  int n = 1;
  for (int i = 0; i < 8; ++i) {
    const double t = -1.75 + 0.5 * i;
    out.push_back(pad(ref, std::to_string(n++), -2.4, t, 0.8, 0.25, "L" + std::to_string(i)));
    out.push_back(pad(ref, std::to_string(n++), 2.4, t, 0.8, 0.25, "R" + std::to_string(i)));
    out.push_back(pad(ref, std::to_string(n++), t, -2.4, 0.25, 0.8, "B" + std::to_string(i)));
    out.push_back(pad(ref, std::to_string(n++), t, 2.4, 0.25, 0.8, "T" + std::to_string(i)));
  }
  out.push_back(pad(ref, "33", 0, 0, 3.2, 3.2, "GND"));
  return out;
}

std::vector<const json*> ptrs(const json& pads) {
  std::vector<const json*> out;
  for (const json& p : pads) out.push_back(&p);
  return out;
}

json board_of(json pads, json extra = json::object()) {
  json comps = json::array();
  std::set<std::string> refs;
  for (const json& p : pads) refs.insert(p["ref"].get<std::string>());
  for (const std::string& r : refs) comps.push_back({{"ref", r}, {"x", 0}, {"y", 0}, {"rotation", 0}});
  json b = {{"pads", std::move(pads)}, {"components", std::move(comps)}};
  b.update(extra);
  return b;
}

json plan(const json& board, json args, json extra = json::object()) {
  json input = {{"board", board}, {"args", std::move(args)}};
  input.update(extra);
  return eda_checks::run("plan_fanout", input);
}

const json* entry_of(const json& reply, std::string_view label) {
  for (const json& e : reply["pads"]) {
    if (e["pad"] == label) return &e;
  }
  return nullptr;
}

}  // namespace

TEST(PadField, SplitsPitchAndPackage) {
  {  // Four surface pads and a drilled one are enough; three are not.
    json four = {pad("U1", "1", 0, 0, 1, 1, ""), pad("U1", "2", 1, 0, 1, 1, ""), pad("U1", "3", 2, 0, 1, 1, ""),
                 pad("U1", "4", 3, 0, 1, 1, ""), pad("U1", "5", 4, 0, 1, 1, "", {{"drill", 0.5}})};
    EXPECT_TRUE(pt::analyse_pad_field(ptrs(four), std::nullopt).has_value());
    four.erase(0);
    const auto refused = pt::analyse_pad_field(ptrs(four), std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().surface_count, 3u);
  }
  {  // The QFN's centre pad is exposed, its ring of pads a perimeter package.
    const json qfn = qfn_pads("U1");
    const auto field = pt::analyse_pad_field(ptrs(qfn), std::nullopt);
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->exposed.size(), 1u);
    EXPECT_EQ(field->signal.size(), 32u);
    EXPECT_EQ(field->package, "perimeter");
    EXPECT_DOUBLE_EQ(field->pitch, 0.5);
  }
  {  // A 0.8 mm BGA: corner ball ring 0, the next one in on the diagonal ring 1.
    const json balls = bga_pads("U2", 6, 0.8, 0.4);
    const auto field = pt::analyse_pad_field(ptrs(balls), std::nullopt);
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->package, "bga");
    EXPECT_DOUBLE_EQ(field->pitch, 0.8);
    EXPECT_EQ(pt::ring_number(pt::pad_centre(balls[0]), field->box, 0.8), 0);
    EXPECT_EQ(pt::ring_number(pt::pad_centre(balls[7]), field->box, 0.8), 1);
  }
  {  // Two rows only: every pad lies on the outline of the box.
    json rows = json::array();
    for (int i = 0; i < 4; ++i) {
      rows.push_back(pad("U3", "a" + std::to_string(i), i * 1.27, 0, 0.6, 1.5, ""));
      rows.push_back(pad("U3", "b" + std::to_string(i), i * 1.27, 5, 0.6, 1.5, ""));
    }
    EXPECT_EQ(pt::analyse_pad_field(ptrs(rows), std::nullopt)->package, "perimeter");
  }
  {  // Nearest-neighbour distances 0.5, 0.5, 0.65, 0.65: the upper median.
    const json pads = {pad("U4", "1", 0, 0, 0.2, 0.2, ""), pad("U4", "2", 0.5, 0, 0.2, 0.2, ""),
                       pad("U4", "3", 10, 0, 0.2, 0.2, ""), pad("U4", "4", 10.65, 0, 0.2, 0.2, "")};
    EXPECT_DOUBLE_EQ(pt::analyse_pad_field(ptrs(pads), std::nullopt)->pitch, 0.65);
  }
  {  // A derived pitch is rounded to 0.001 mm, a given one is not.
    json pads = json::array();
    for (int i = 0; i < 4; ++i) pads.push_back(pad("U5", std::to_string(i), i * 0.49999, 0, 0.2, 0.2, ""));
    EXPECT_DOUBLE_EQ(pt::analyse_pad_field(ptrs(pads), std::nullopt)->pitch, 0.5);
    EXPECT_DOUBLE_EQ(pt::analyse_pad_field(ptrs(pads), 0.49999)->pitch, 0.49999);
  }
}

// The package kind is read in the part's own frame: a QFN turned by any
// angle stays a perimeter package, a BGA a BGA.
TEST(PadField, PackageInThePartsOwnFrame) {
  const auto turned = [](json pads, double deg) {
    const double a = deg * 0.017453292519943295;
    for (json& p : pads) {
      const double x = p["x"].get<double>(), y = p["y"].get<double>();
      p["x"] = 10 + x * std::cos(a) - y * std::sin(a);
      p["y"] = 20 + x * std::sin(a) + y * std::cos(a);
    }
    return pads;
  };
  struct Case {
    json pads;
    const char* package;
  };
  const Case cases[] = {{qfn_pads("U1"), "perimeter"}, {bga_pads("U2", 6, 0.8, 0.4), "bga"}};
  for (const Case& c : cases) {
    for (const double deg : {0.0, 30.0, 225.0}) {
      const json pads = turned(c.pads, deg);
      const auto field = pt::analyse_pad_field(ptrs(pads), std::nullopt, deg);
      ASSERT_TRUE(field.has_value()) << deg;
      EXPECT_EQ(field->package, c.package) << c.package << " at " << deg;
    }
  }
  // Through the plan: the part's rotation comes from its component.
  json board = board_of(turned(qfn_pads("U1"), 225.0));
  board["components"][0]["rotation"] = 225;
  EXPECT_EQ(plan(board, {{"ref", "U1"}})["package"], "perimeter");
}

// A card-edge connector's fingers on both sides lie on one another: pitch 0,
// refused instead of planned.
TEST(PadField, PadsOnOneAnotherAreRefused) {
  json fingers = json::array();
  for (int i = 0; i < 6; ++i) {
    fingers.push_back(pad("J1", "A" + std::to_string(i), i * 1.0, 0, 0.7, 4, "S" + std::to_string(i)));
    fingers.push_back(pad("J1", "B" + std::to_string(i), i * 1.0, 0, 0.7, 4, "T" + std::to_string(i),
                          {{"layer", "B.Cu"}}));
  }
  const auto refused = pt::analyse_pad_field(ptrs(fingers), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().stacked);
  const json reply = plan(board_of(fingers), {{"ref", "J1"}});
  EXPECT_EQ(reply["errorCode"], "not_a_package");
  EXPECT_EQ(reply["error"],
            "J1's pads lie on one another (pitch 0), as a card-edge connector's two sides do: fanout is for a BGA or a "
            "QFN/QFP; give pitchMm to plan it anyway");
  EXPECT_TRUE(pt::analyse_pad_field(ptrs(fingers), 1.0).has_value());  // a given pitch is used
}

TEST(PadField, GroundNetsAndNearestEdge) {
  for (const char* net : {"GND", "AGND", "/GND", "gnd_iso", "0v", "VSSA", "CORE_VSS"}) {
    EXPECT_TRUE(pt::is_ground_net(net)) << net;
  }
  for (const char* net : {"0V5", "VCC", "/SHEET/VSS", ""}) EXPECT_FALSE(pt::is_ground_net(net)) << net;
  // A corner point is as near to the left as to the top: the left wins.
  EXPECT_EQ(pt::nearest_edge({0, 0, 4, 4}, 0.5, 3.5).name, "left");
  EXPECT_EQ(pt::nearest_edge({0, 0, 4, 4}, 4, 0).name, "right");
  EXPECT_EQ(pt::nearest_edge({0, 0, 4, 4}, 2, 0.2).name, "bottom");
}

TEST(FanoutCopper, ReachedHolesAndArcs) {
  const json target = pad("U1", "1", 0, 0, 1, 1, "N1");
  const json track_end = {{"x", 0}, {"y", 0}};
  const auto board_with = [&](json tracks, json vias) {
    return json{{"pads", json::array({target})}, {"tracks", std::move(tracks)}, {"vias", std::move(vias)}};
  };
  struct Case {
    const char* what;
    json board;
    bool reached;
  };
  const json far = {{"x", 5}, {"y", 0}};
  const std::vector<Case> cases = {
      {"own track on the part's side", board_with({{{"start", far}, {"end", track_end}, {"width", 0.2}, {"layer", "F.Cu"}, {"net", "N1"}}}, json::array()), true},
      {"own track on the other side", board_with({{{"start", far}, {"end", track_end}, {"width", 0.2}, {"layer", "B.Cu"}, {"net", "N1"}}}, json::array()), false},
      {"own via", board_with(json::array(), {{{"position", {{"x", 0.6}, {"y", 0}}}, {"size", 0.4}, {"net", "N1"}}}), true},
      {"netless track", board_with({{{"start", far}, {"end", track_end}, {"width", 0.2}, {"layer", "F.Cu"}}}, json::array()), false},
      {"other net's track", board_with({{{"start", far}, {"end", track_end}, {"width", 0.2}, {"layer", "F.Cu"}, {"net", "N2"}}}, json::array()), false},
  };
  for (const Case& c : cases) {
    const pt::FanoutCopper copper(c.board);
    EXPECT_EQ(copper.reached(target, "N1", "F.Cu"), c.reached) << c.what;
  }
  // A netless via is no obstacle but still a hole.
  const json netless_via = board_with(json::array(), {{{"position", {{"x", 3}, {"y", 0}}}, {"size", 0.4}}});
  EXPECT_TRUE(pt::fanout_obstacles(netless_via).empty());
  EXPECT_TRUE(pt::FanoutCopper(netless_via).near_hole({3.45, 0}, 0.2, 0.1));
  EXPECT_FALSE(pt::FanoutCopper(netless_via).near_hole({3.5, 0}, 0.2, 0.1));

  const auto arc_pieces = [](double start, double end) {
    const json b = {{"arcs", {{{"center", {{"x", 0}, {"y", 0}}}, {"radius", 1}, {"startAngle", start},
                               {"endAngle", end}, {"width", 0.2}, {"net", "N"}}}}};
    return pt::fanout_obstacles(b).size();
  };
  EXPECT_EQ(arc_pieces(0, 90), 9u);
  EXPECT_EQ(arc_pieces(30, 30), 36u);
  EXPECT_EQ(arc_pieces(350, 10), 2u);
}

TEST(FanoutCopper, ConflictsAndPours) {
  const auto seg = [](std::string_view kind, eda_checks::geom::Point a, eda_checks::geom::Point b, double half) {
    return pt::FanoutItem{"U1.1", "N1", kind, eda_checks::geom::Stadium{{a, b}, half}};
  };
  {  // Another net's pad 0.05 mm off on the other side: the stub passes, a via there conflicts.
    const json board = {{"pads", {pad("J1", "1", 0, 0.5, 0.8, 0.8, "N2", {{"layer", "B.Cu"}})}}};
    const pt::FanoutCopper copper(board);
    const std::vector<pt::FanoutItem> stub = {seg("stub", {-1, 0}, {1, 0}, 0.05)};
    EXPECT_TRUE(copper.conflicts(stub, "F.Cu", 0.1).entries.empty());
    const std::vector<pt::FanoutItem> via = {seg("via", {0, 0}, {0, 0}, 0.05)};
    const auto found = copper.conflicts(via, "F.Cu", 0.1);
    ASSERT_EQ(found.entries.size(), 1u);
    EXPECT_EQ(found.entries[0]["with"], "pad");
    EXPECT_EQ(found.entries[0]["pad"], "J1.1");
    EXPECT_EQ(found.entries[0]["padNet"], "N2");
    EXPECT_DOUBLE_EQ(found.entries[0]["gapMm"].get<double>(), 0.05);
  }
  {  // A via 0.2 mm from another net's pad at clearance 0.1: no conflict, yet the gap is reported.
    const json board = {{"pads", {pad("J1", "1", 0.6, 0, 0.4, 0.4, "N2"), pad("J2", "1", 9, 0, 0.4, 0.4, "N3")}}};
    const std::vector<pt::FanoutItem> via = {seg("via", {0, 0}, {0, 0}, 0.2)};
    const auto found = pt::FanoutCopper(board).conflicts(via, "F.Cu", 0.1);
    EXPECT_TRUE(found.entries.empty());
    EXPECT_EQ(found.min_via_to_pad, 0.2);
    // Far beyond the clearance the nearest pad is still found.
    const std::vector<pt::FanoutItem> far = {seg("via", {-30, 0}, {-30, 0}, 0.2)};
    EXPECT_EQ(pt::FanoutCopper(board).conflicts(far, "F.Cu", 0.1).min_via_to_pad, 30.2);
    const std::vector<pt::FanoutItem> stub_only = {seg("stub", {0, 0}, {0.1, 0}, 0.05)};
    EXPECT_FALSE(pt::FanoutCopper(board).conflicts(stub_only, "F.Cu", 0.1).min_via_to_pad.has_value());
  }
  {  // A board via conflict is on "every" layer, a track on its own, both near their middle.
    const json board = {
        {"vias", {{{"position", {{"x", 0.3}, {"y", 0}}}, {"size", 0.2}, {"net", "N2"}}}},
        {"tracks", {{{"start", {{"x", -2}, {"y", 0.2}}}, {"end", {{"x", 2}, {"y", 0.2}}}, {"width", 0.1}, {"layer", "F.Cu"}, {"net", "N3"}},
                    {{"start", {{"x", -2}, {"y", 0.1}}}, {"end", {{"x", 2}, {"y", 0.1}}}, {"width", 0.1}, {"layer", "F.Cu"}, {"net", "N1"}}}}};
    const std::vector<pt::FanoutItem> via = {seg("via", {0, 0}, {0, 0}, 0.1)};
    const auto found = pt::FanoutCopper(board).conflicts(via, "F.Cu", 0.15);
    ASSERT_EQ(found.entries.size(), 2u);
    EXPECT_EQ(found.entries[0]["with"], "track");
    EXPECT_EQ(found.entries[0]["layer"], "F.Cu");
    EXPECT_EQ(found.entries[0]["near"], json::array({0.0, 0.2}));
    EXPECT_EQ(found.entries[1]["with"], "via");
    EXPECT_EQ(found.entries[1]["layer"], "every");
    EXPECT_EQ(found.entries[1]["net"], "N2");
  }
  {  // Pours: each other net and layer once; a stub counts only on the part's side.
    const json square = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const json board = {{"polygons", {{{"net", "N2"}, {"layer", "F.Cu"}, {"points", square}},
                                      {{"net", "N2"}, {"layer", "F.Cu"}, {"points", square}},
                                      {{"net", "N1"}, {"layer", "F.Cu"}, {"points", square}},
                                      {{"net", "N3"}, {"layer", "B.Cu"}, {"points", square}},
                                      {{"net", ""}, {"layer", "F.Cu"}, {"points", square}}}}};
    const pt::FanoutCopper copper(board);
    const std::vector<pt::FanoutItem> stub = {seg("stub", {0, 0}, {0.5, 0}, 0.05)};
    EXPECT_EQ(copper.crossed_pours(stub, "F.Cu"), json::parse(R"([{"layer":"F.Cu","net":"N2"}])"));
    const std::vector<pt::FanoutItem> via = {seg("via", {0, 0}, {0, 0}, 0.2)};
    EXPECT_EQ(copper.crossed_pours(via, "F.Cu"),
              json::parse(R"([{"layer":"F.Cu","net":"N2"},{"layer":"B.Cu","net":"N3"}])"));
  }
}

TEST(PlanFanout, FailuresInOrder) {
  const json qfn = board_of(qfn_pads("U1"));
  json three = board_of({pad("U9", "1", 0, 0, 1, 1, ""), pad("U9", "2", 1, 0, 1, 1, ""), pad("U9", "3", 2, 0, 1, 1, "")});
  struct Case {
    json input;
    const char* code;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{{"args", {{"ref", "U1"}}}}, "bad_args", nullptr},
      {{{"board", qfn}, {"args", {{"ref", "  "}, {"escapeLayer", "x"}}}}, "bad_args", "ref is required: the BGA or QFN/QFP (\"U3\")"},
      {{{"board", qfn}, {"args", {{"ref", " u7 "}}}}, "no_such_part", "u7 is not a part on this board"},
      {{{"board", qfn}, {"args", {{"ref", "u1"}, {"escapeLayer", "b.cu"}, {"viaMm", 0.1}}}}, "no_such_layer", "b.cu is not a copper layer of this board"},
      {{{"board", three}, {"args", {{"ref", "U9"}, {"style", "x"}}}}, "not_a_package", "U9 has 3 surface pads: fanout is for a BGA or a QFN/QFP"},
      {{{"board", qfn}, {"args", {{"ref", "U1"}, {"viaMm", 0.3}, {"viaDrillMm", 0.3}, {"style", "x"}}}}, "bad_args", "viaDrillMm must be smaller than viaMm"},
      {{{"board", qfn}, {"args", {{"ref", "U1"}, {"style", "Dogbone"}}}}, "bad_args", "style is auto, dogbone or via-in-pad, not Dogbone"},
  };
  for (const Case& c : cases) {
    const json reply = eda_checks::run("plan_fanout", c.input);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errorCode"], c.code) << reply.dump();
    if (c.error != nullptr) {
      EXPECT_EQ(reply["error"], c.error);
    }
  }
  const json layer = plan(qfn, {{"ref", "U1"}, {"escapeLayer", "b.cu"}});
  EXPECT_EQ(layer["copperLayers"], json::array({"F.Cu", "B.Cu"}));
  EXPECT_FALSE(layer.contains("_hint"));
}

TEST(PlanFanout, DefaultsByPitch) {
  struct Case {
    double pitch;
    double via, drill, width;
  };
  for (const Case& c : {Case{0.8, 0.45, 0.2, 0.15}, Case{0.5, 0.4, 0.2, 0.1}, Case{1.27, 0.6, 0.3, 0.15}}) {
    const json reply = plan(board_of(bga_pads("U1", 5, c.pitch, c.pitch / 2)), {{"ref", "U1"}});
    EXPECT_EQ(reply["pitchMm"], c.pitch);
    EXPECT_EQ(reply["via"]["size"], c.via) << c.pitch;
    EXPECT_EQ(reply["via"]["drill"], c.drill) << c.pitch;
    EXPECT_EQ(reply["widthMm"], c.width) << c.pitch;
  }
  // A via size that is no number gives the default and hides viaSizeMm.
  const json text_via = plan(board_of(bga_pads("U1", 5, 0.8, 0.4)), {{"ref", "U1"}, {"viaMm", "0.3"}, {"viaSizeMm", 0.3}});
  EXPECT_EQ(text_via["via"]["size"], 0.45);
  // The argument raises the rules' clearance, never lowers it; without rules it is 0.1.
  const json rules = {{"rules", {{"rules", {{{"kind", 0}, {"clearanceMm", 0.2}, {"scope1", "All"}, {"scope2", "All"}}}}}}};
  const json b = board_of(bga_pads("U1", 5, 0.8, 0.4));
  EXPECT_EQ(plan(b, {{"ref", "U1"}})["clearanceMm"], 0.1);
  EXPECT_EQ(plan(b, {{"ref", "U1"}, {"clearanceMm", 0.05}}, rules)["clearanceMm"], 0.2);
  EXPECT_EQ(plan(b, {{"ref", "U1"}, {"clearanceMm", 0.3}}, rules)["clearanceMm"], 0.3);
  // Two layers: the opposite side; with inner layers the first of them.
  EXPECT_EQ(plan(b, {{"ref", "U1"}})["escapeLayer"], "B.Cu");
  EXPECT_EQ(plan(b, {{"ref", "U1"}}, {{"stack", {{"copperLayers", 4}}}})["escapeLayer"], "In1.Cu");
}

TEST(PlanFanout, BgaStylesAndEscapes) {
  const json fine = board_of(bga_pads("U1", 5, 0.5, 0.3));
  const json automatic = plan(fine, {{"ref", "U1"}});
  EXPECT_EQ(automatic["dogboneRoomMm"], 0.004);
  EXPECT_EQ(automatic["dogboneFits"], false);
  EXPECT_EQ(automatic["style"], "via-in-pad");
  EXPECT_EQ((*entry_of(automatic, "U1.B2"))["action"], "via-in-pad");
  EXPECT_TRUE(automatic["warnings"].empty());
  const json dogbone = plan(fine, {{"ref", "U1"}, {"style", "dogbone"}});
  EXPECT_EQ(dogbone["warnings"], json::array({"a 0.4 mm dogbone via leaves 0.004 mm to the balls at 0.5 mm pitch, under "
                                              "the 0.1 mm clearance: use via-in-pad or a smaller via"}));

  const json coarse = board_of(bga_pads("U1", 5, 0.8, 0.4), {{"revision", "r7"}});
  const json reply = plan(coarse, {{"ref", "U1"}, {"escapeLayer", "B.Cu"}});
  EXPECT_EQ(reply["revision"], "r7");
  EXPECT_EQ(reply["package"], "bga");
  EXPECT_EQ(reply["style"], "dogbone");
  // The corner ball, as near the left as the bottom, escapes left one pitch on the surface.
  const json& corner = *entry_of(reply, "U1.A1");
  EXPECT_EQ(corner["action"], "surface");
  EXPECT_EQ(corner["stubEnd"], json::array({-2.4, -1.6}));
  // B2 lies left of and below the centre; C3 is the centre and goes to the + side.
  EXPECT_EQ((*entry_of(reply, "U1.B2"))["via"], json::array({-1.2, -1.2}));
  EXPECT_EQ((*entry_of(reply, "U1.C3"))["via"], json::array({0.4, 0.4}));
  EXPECT_EQ((*entry_of(reply, "U1.C3"))["ring"], 2);
  // One call per net in byte order of the names.
  ASSERT_EQ(reply["callCount"], 25);
  EXPECT_EQ(reply["calls"][0]["net"], "N0_0");
  EXPECT_EQ(reply["calls"][0]["paths"][0][0], json({{"pad", "U1.A1"}}));
  EXPECT_EQ(reply["calls"][0]["layer"], "F.Cu");
  EXPECT_EQ(reply["viaCount"], 9);
  // Without the surface ring every ball gets a via.
  EXPECT_EQ(plan(coarse, {{"ref", "U1"}, {"surfaceOuterRing", false}})["viaCount"], 25);
}

TEST(PlanFanout, PerimeterPadsAndExposedGrid) {
  json pads = qfn_pads("U1");
  // A track of L0's own net touching it, and a pour of another net under the part.
  const json board = board_of(pads, {{"tracks", {{{"start", {{"x", -2.4}, {"y", -1.75}}}, {"end", {{"x", -5}, {"y", -1.75}}},
                                                 {"width", 0.2}, {"layer", "F.Cu"}, {"net", "L0"}}}},
                                     {"polygons", {{{"net", "VIN"}, {"layer", "B.Cu"}, {"points", {{-3, -3}, {3, -3}, {3, 3}, {-3, 3}}}}}}});
  const json reply = plan(board, {{"ref", "U1"}});
  EXPECT_EQ(reply["package"], "perimeter");
  EXPECT_EQ(reply["style"], "stubs");
  EXPECT_EQ(reply["padCount"], 33);
  EXPECT_EQ((*entry_of(reply, "U1.1"))["why"], "already routed");
  EXPECT_EQ((*entry_of(plan(board, {{"ref", "U1"}, {"includeRouted", true}}), "U1.1"))["action"], "surface");
  const json& left = *entry_of(reply, "U1.5");  // L1 at (-2.4, -1.25): half length 0.4 + stub 0.4
  EXPECT_EQ(left["action"], "surface");
  EXPECT_EQ(left["edge"], "left");
  EXPECT_EQ(left["stubEnd"], json::array({-3.2, -1.25}));
  const json& grid = *entry_of(reply, "U1.33");
  EXPECT_EQ(grid["action"], "thermal-via-grid");
  EXPECT_EQ(grid["vias"].size(), 9u);  // 3.2 mm pad, 0.4 mm vias, step 1.0
  EXPECT_EQ(reply["crossesPours"], json::parse(R"([{"layer":"B.Cu","net":"VIN"}])"));
  EXPECT_EQ((*entry_of(plan(board, {{"ref", "U1"}, {"viaPerimeter", true}}), "U1.5"))["action"], "stub+via");

  struct Grid {
    double sx, sy, rotation;
    std::size_t vias;
    double first_x, first_y;
  };
  for (const Grid& g : {Grid{3.0, 3.0, 0, 9, -1, -1}, Grid{2.0, 4.0, 90, 8, -1.5, -0.5}, Grid{2.0, 4.0, -270, 8, -1.5, -0.5}, Grid{2.0, 4.0, 45, 8, -0.5, -1.5}}) {
    json p = qfn_pads("U1");
    p[32] = pad("U1", "33", 0, 0, g.sx, g.sy, "GND", {{"rotation", g.rotation}});
    const json r = plan(board_of(p), {{"ref", "U1"}, {"viaMm", 0.3}});
    const json& e = *entry_of(r, "U1.33");
    EXPECT_EQ(e["vias"].size(), g.vias) << g.sx << "x" << g.sy << "@" << g.rotation;
    EXPECT_EQ(e["vias"][0], json::array({g.first_x, g.first_y}));
    EXPECT_EQ(e["viaPitchMm"], 1.0);
  }
  // A hole already there drops the grid position on it.
  json p = qfn_pads("U1");
  p[32] = pad("U1", "33", 0, 0, 3.0, 3.0, "GND");
  const json holed = plan(board_of(p, {{"vias", {{{"position", {{"x", 0}, {"y", 0}}}, {"size", 0.3}, {"net", "GND"}}}}}),
                          {{"ref", "U1"}, {"viaMm", 0.3}});
  EXPECT_EQ((*entry_of(holed, "U1.33"))["keptClearOfHoles"], 1);
  EXPECT_EQ((*entry_of(holed, "U1.33"))["vias"].size(), 8u);
}
