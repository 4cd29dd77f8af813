// The decoupling plan: which caps an IC takes (supply names, cap counts,
// caps nearer another IC, signal caps), where the search puts them (slides,
// rotation, blocked spots, caps kept in place), the reply and the validation
// on a copy of the board with the caps moved.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/placetools.hpp"
#include "support/model_pads.hpp"

namespace pt = eda_checks::placetools;
using nlohmann::json;

namespace {

using model_pads::pad;

// A board under construction: components and pads added part by part.
struct Board {
  json model = {{"components", json::array()}, {"pads", json::array()}};

  Board& part(std::string_view ref, double x, double y, std::vector<json> pads, double rotation = 0) {
    model["components"].push_back({{"ref", ref}, {"x", x}, {"y", y}, {"rotation", rotation}});
    for (json& p : pads) model["pads"].push_back(std::move(p));
    return *this;
  }
  // U1 at the origin: VDD on the left edge, GND right, SIG top, VDD2 bottom.
  Board& ic() {
    return part("U1", 0, 0, {pad("U1", "1", -2, 0, 0.5, 0.5, "VDD"), pad("U1", "2", 2, 0, 0.5, 0.5, "GND"),
                             pad("U1", "3", 0, 2, 0.5, 0.5, "SIG"), pad("U1", "4", 0, -2, 0.5, 0.5, "VDD2")});
  }
  // A cap whose supply pad lies 0.5 mm to the +x side of its origin.
  Board& cap(std::string_view ref, double x, double y, std::string_view net = "VDD") {
    return part(ref, x, y, {pad(ref, "1", x + 0.5, y, 0.5, 0.5, net), pad(ref, "2", x - 0.5, y, 0.5, 0.5, "GND")});
  }
  // A one-pad part standing in the way.
  Board& block(std::string_view ref, double x, double y, double sx, double sy) {
    return part(ref, x, y, {pad(ref, "1", x, y, sx, sy, "")});
  }
  Board& outline() {
    model["outline"] = {{-10, -10}, {50, -10}, {50, 10}, {-10, 10}};
    return *this;
  }
};

json place(const json& board, json args, json extra = json::object()) {
  json input = {{"board", board}, {"args", std::move(args)}};
  input.update(extra);
  return eda_checks::run("place_decoupling", input);
}

std::vector<double> placed_y(const json& reply) {
  std::vector<double> out;
  for (const json& p : reply["placements"]) out.push_back(p["y"].get<double>());
  return out;
}

}  // namespace

TEST(DecouplingChoice, PowerNets) {
  const std::map<std::string, std::size_t, std::less<>> counts = {{"RESET", 2}, {"XTAL_IN", 1}};
  for (const char* net : {"/+5V", "+3V3", "VREF", "VSYNC", "AVDD", "PVIN", "P1V8", "RESET"}) {
    EXPECT_TRUE(pt::is_power_net(counts, net)) << net;
  }
  for (const char* net : {"XTAL_IN", "SDA", "reset"}) EXPECT_FALSE(pt::is_power_net(counts, net)) << net;
}

TEST(DecouplingChoice, SignalCapsCapsOfOtherIcsAndOrder) {
  Board b;
  b.part("U1", 0, 0, {pad("U1", "1", 0, 0, 0.5, 0.5, "+3V3"), pad("U1", "2", 1, 0, 0.5, 0.5, "GND"),
                      pad("U1", "3", 2, 0, 0.5, 0.5, "XTAL_IN")});
  b.part("U2", 10, 0, {pad("U2", "1", 10, 0, 0.5, 0.5, "+3V3"), pad("U2", "2", 11, 0, 0.5, 0.5, "GND"),
                       pad("U2", "3", 12, 0, 0.5, 0.5, "X")});
  b.cap("C3", 7.5, 0, "+3V3");   // supply pad at 8: 2 mm from U2's pin, 8 mm from U1's
  b.cap("C7", 2.5, 3, "XTAL_IN");
  b.cap("C1", 0.5, -3, "+3V3");
  const json u1 = place(b.model, {{"ic", "U1"}, {"leaveFanout", false}});
  ASSERT_EQ(u1["success"], true) << u1.dump();
  EXPECT_EQ(u1["icPowerNets"], json::array({"+3V3"}));
  ASSERT_EQ(u1["leftOut"].size(), 2u);
  EXPECT_EQ(u1["leftOut"][0]["cap"], "C3");
  EXPECT_EQ(u1["leftOut"][0]["why"], "nearer_another_ic");
  EXPECT_EQ(u1["leftOut"][0]["detail"], "C3 is nearer U2's +3V3 pin; it decouples that IC. Pass caps to place it here anyway");
  EXPECT_EQ(u1["leftOut"][1]["cap"], "C7");
  EXPECT_EQ(u1["leftOut"][1]["why"], "signal_net");
  EXPECT_EQ(u1["placements"][0]["cap"], "C1");
  const json u2 = place(b.model, {{"ic", "U2"}, {"leaveFanout", false}});
  ASSERT_EQ(u2["placements"].size(), 1u);
  EXPECT_EQ(u2["placements"][0]["cap"], "C3");

  // Named caps are placed in natural order, matched against every IC net.
  const auto rec = pt::part_records(b.model, json::object());
  const pt::CapChoice named = pt::choose_decoupling_caps(rec, rec.at("U1"), {{"caps", {"C10", "C2", 7, "C9"}}});
  EXPECT_EQ(named.caps, (std::vector<std::string>{"C2", "C9", "C10"}));
  EXPECT_EQ(named.match_nets, (std::vector<std::string>{"+3V3", "XTAL_IN"}));
  EXPECT_EQ(named.power_nets, (std::vector<std::string>{"+3V3"}));
  EXPECT_TRUE(named.left_out.empty());
}

TEST(DecouplingSearch, SlidesAlongTheEdge) {
  {  // Three caps on one VDD pin: slide 0, then one step up, then one down.
    Board b;
    b.ic().cap("C1", 20, 0).cap("C2", 20, 5).cap("C3", 20, 10);
    const json r = place(b.model, {{"ic", "U1"}, {"gapMm", 0.5}});
    ASSERT_EQ(r["placements"].size(), 3u) << r.dump();
    EXPECT_EQ(placed_y(r), (std::vector<double>{0, 1, -1}));
    const json& first = r["placements"][0];
    EXPECT_EQ(first["x"], -3.5);
    EXPECT_EQ(first["side"], "left");
    EXPECT_EQ(first["rotation"], 0);
    EXPECT_EQ(first["pin"], "U1.1");
    EXPECT_EQ(first["powerPad"], "C1.1");
    EXPECT_EQ(first["padToPinMm"], 1.0);
    EXPECT_EQ(first["from"], json({{"x", 20}, {"y", 0}, {"rotation", 0}}));
    EXPECT_EQ(r["placements"][2]["slidMm"], -1.0);
  }
  {  // Blocked from k = -4 to +5: the first free trial is k = -5.
    Board b;
    b.ic().cap("C1", 20, 0).block("R1", -3.5, 0.75, 0.2, 9.5);
    const json r = place(b.model, {{"ic", "U1"}, {"gapMm", 0.5}});
    ASSERT_EQ(r["placements"].size(), 1u) << r.dump();
    EXPECT_EQ(r["placements"][0]["slidMm"], -5.0);
  }
  {  // Blocked everywhere: no free spot, with the pin and the side.
    Board b;
    b.ic().cap("C1", 20, 0).block("R1", -3.5, 0, 0.2, 30);
    const json r = place(b.model, {{"ic", "U1"}, {"gapMm", 0.5}});
    EXPECT_EQ(r["skipped"], json::parse(R"([{"cap":"C1","pin":"U1.1","side":"left","why":"no_free_spot"}])"));
    EXPECT_EQ(r["validation"], json::parse(R"({"ok":false,"reason":"nothing to place"})"));
    EXPECT_TRUE(r["moveArgs"]["parts"].empty());
  }
  {  // A supply pad at the cap's origin projects alike at every angle: the last, 270, wins.
    Board b;
    b.ic().part("C1", 20, 0, {pad("C1", "1", 20, 0, 0.5, 0.5, "VDD"), pad("C1", "2", 21, 0, 0.5, 0.5, "GND")});
    EXPECT_EQ(place(b.model, {{"ic", "U1"}})["placements"][0]["rotation"], 270);
  }
  {  // A cap named twice is tried twice, the second time beside the first.
    Board b;
    b.ic().cap("C1", 20, 0);
    const json r = place(b.model, {{"ic", "U1"}, {"gapMm", 0.5}, {"caps", {"C1", "C1"}}});
    EXPECT_EQ(placed_y(r), (std::vector<double>{0, 1}));
  }
}

TEST(DecouplingSearch, SkippedCapStaysPutInTheNextPass) {
  // C1 (on the bottom pin) finds no spot under R1 and stays where it stands,
  // right where C2 would go at slide 0: the final pass moves C2 one step.
  Board b;
  b.ic().cap("C1", -3.5, 0, "VDD2").cap("C2", 20, 0).block("R1", 0, -4, 40, 2);
  const json r = place(b.model, {{"ic", "U1"}, {"gapMm", 0.5}});
  ASSERT_EQ(r["placements"].size(), 1u) << r.dump();
  EXPECT_EQ(r["placements"][0]["cap"], "C2");
  EXPECT_EQ(r["placements"][0]["y"], 1.0);
  EXPECT_EQ(r["skipped"], json::parse(R"([{"cap":"C1","pin":"U1.4","side":"bottom","why":"no_free_spot"}])"));
}

TEST(PlaceDecoupling, ArgumentsAndReply) {
  Board b;
  b.ic().cap("C1", 20, 0);
  struct Case {
    json args;
    const char* code;  // null: success
  };
  const std::vector<Case> cases = {
      {{{"ic", " U1 "}}, nullptr},
      {{{"ref", "U1"}}, nullptr},
      {{{"ic", 5}, {"ref", "U1"}}, "bad_args"},
      {{{"ic", "U9"}}, "no_such_part"},
      {{{"ic", "u1"}}, "no_such_part"},
  };
  for (const Case& c : cases) {
    const json r = place(b.model, c.args);
    if (c.code == nullptr) {
      EXPECT_EQ(r["success"], true) << c.args.dump();
      EXPECT_EQ(r["ic"], "U1");
    } else {
      EXPECT_EQ(r["errorCode"], c.code) << c.args.dump();
    }
  }
  EXPECT_EQ(place(b.model, {{"ic", "U1"}, {"gapMm", -1}})["gapMm"], 0.0);
  EXPECT_EQ(place(b.model, {{"ic", "U1"}, {"gapMm", "0.5"}})["gapMm"], 0.3);
  EXPECT_EQ(place(b.model, {{"ic", "U1"}, {"gap", 0.5}})["gapMm"], 0.5);
  for (const json& caps : {json::array(), json::array({7})}) {
    const json none = place(b.model, {{"ic", "U1"}, {"caps", caps}});
    EXPECT_EQ(none["errorCode"], "no_caps");
    EXPECT_EQ(none["error"], "no capacitor across ground and a supply of U1: pass caps:[...]");
    EXPECT_EQ(none["icPowerNets"], json::array({"VDD", "VDD2"}));
    EXPECT_EQ(none["leftOut"], json::array());
  }

  const json plain = place(b.model, {{"ic", "U1"}});
  EXPECT_EQ(plain["revision"], nullptr);
  EXPECT_TRUE(plain["moveArgs"].contains("expectedRevision"));
  EXPECT_EQ(plain["moveArgs"]["expectedRevision"], nullptr);
  EXPECT_EQ(plain["moveArgs"]["parts"][0], json({{"ref", "C1"}, {"x", -3.3}, {"y", 0.0}, {"rotation", 0}}));
  EXPECT_EQ(plain["measuredOn"], "part boxes: pads only (pass bodies to keep clear of 3D bodies too)");
  EXPECT_EQ(place(b.model, {{"ic", "U1"}}, {{"bodies", json::array()}})["measuredOn"], "part boxes: pads and 3D bodies");
  json revised = b.model;
  revised["revision"] = "r4";
  EXPECT_EQ(place(revised, {{"ic", "U1"}})["moveArgs"]["expectedRevision"], "r4");
}

TEST(PlaceDecoupling, ValidationOnTheMovedCopy) {
  {  // Only findings about moved caps count; a cap touching the IC (gap 0) overlaps it.
    Board b;
    b.outline().ic().cap("C1", 20, 0).block("R5", 30, 0, 1, 1).block("R6", 30.5, 0, 1, 1);
    const json r = place(b.model, {{"ic", "U1"}, {"gapMm", 0}});
    const json& v = r["validation"];
    EXPECT_EQ(v["by"], "placement_check on the board with the caps moved");
    EXPECT_EQ(v["ok"], false);
    ASSERT_EQ(v["courtyardOverlaps"].size(), 1u) << v.dump();
    EXPECT_EQ(v["courtyardOverlaps"][0]["parts"], json::array({"C1", "U1"}));
    EXPECT_EQ(place(b.model, {{"ic", "U1"}})["validation"]["ok"], true);
  }
  {  // Pad rotations on the copy stay in [0, 360).
    Board b;
    b.part("C1", 0, 0, {pad("C1", "1", 1, 0, 0.5, 0.5, "VDD", {{"rotation", 350}}), pad("C1", "2", -1, 0, 0.5, 0.5, "GND")});
    const auto rec = pt::part_records(b.model, json::object());
    const std::vector<pt::CapMove> turn_up = {{"C1", 5, 5, 20}};
    const json up = pt::input_with_caps_moved({{"board", b.model}}, b.model, rec, turn_up);
    EXPECT_NEAR(up["board"]["pads"][0]["rotation"].get<double>(), 10.0, 1e-9);
    const std::vector<pt::CapMove> turn_down = {{"C1", 5, 5, -90}};
    const json down = pt::input_with_caps_moved({{"board", b.model}}, b.model, rec, turn_down);
    EXPECT_NEAR(down["board"]["pads"][1]["rotation"].get<double>(), 270.0, 1e-9);
    EXPECT_NEAR(down["board"]["pads"][0]["y"].get<double>(), 4.0, 1e-9);
    EXPECT_EQ(down["board"]["components"][0]["rotation"], -90);
    EXPECT_EQ(down["bodies"], nullptr);
  }
  {  // A body given by its corners is judged where the cap goes, not where it stood.
    Board b;
    b.outline().cap("C1", 20, 0).block("R8", 21.3, 1.3, 0.2, 0.2).block("R9", 31.3, 1.3, 0.2, 0.2);
    const auto body = [](std::string_view ref, double x0, double y0, double x1, double y1) {
      return json{{"ref", ref}, {"x0", x0}, {"y0", y0}, {"x1", x1}, {"y1", y1}, {"z0", 0}, {"z1", 1},
                  {"corners", {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}};
    };
    const json bodies = {{"bodies", {body("C1", 18.5, -1.5, 21.5, 1.5), body("R8", 21.2, 1.2, 21.4, 1.4),
                                     body("R9", 31.2, 1.2, 31.4, 1.4)}}};
    const json input = {{"board", b.model}, {"bodies", bodies}};
    const auto rec = pt::part_records(b.model, input);
    const std::vector<pt::CapMove> moves = {{"C1", 30, 0, 0}};
    const json v = pt::validate_cap_moves(input, b.model, rec, moves);
    ASSERT_EQ(v["courtyardOverlaps"].size(), 1u) << v.dump();
    EXPECT_EQ(v["courtyardOverlaps"][0]["parts"], json::array({"C1", "R9"}));
  }
}

// C1 goes left of U1 at slide 0 with its pads at x -2.8 (VDD) and -3.8 (GND),
// y 0; one slide step is 0.8 mm. Other nets' copper on the pads' layer within
// the clearance (0.2 mm without rules) makes the search slide on.
TEST(DecouplingSearch, OtherNetsCopperIsAnObstacle) {
  const auto track = [](const char* net, const char* layer) {
    return json{{"start", {{"x", -3.8}, {"y", -0.2}}}, {"end", {{"x", -3.8}, {"y", 0.2}}}, {"width", 0.2},
                {"net", net}, {"layer", layer}};
  };
  const auto square = [](double x0, double y0, double x1, double y1) {
    return json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
  };
  struct Case {
    const char* name;
    json board;   // members added to the board
    json extra;   // companions
    double y;     // where C1 goes
  };
  const std::vector<Case> cases = {
      {"a track of another net", {{"tracks", {track("NET_A", "F.Cu")}}}, json::object(), 0.8},
      {"the same track on the other side", {{"tracks", {track("NET_A", "B.Cu")}}}, json::object(), 0.0},
      {"a track of the pad's own net", {{"tracks", {track("GND", "F.Cu")}}}, json::object(), 0.0},
      {"a via, on every layer",
       {{"vias", {{{"position", {{"x", -3.8}, {"y", 0}}}, {"size", 0.4}, {"net", "NET_A"}}}}},
       json::object(),
       0.8},
      {"an arc",
       {{"arcs", {{{"center", {{"x", -3.8}, {"y", -0.1}}}, {"radius", 0.2}, {"startAngle", 0}, {"endAngle", 180},
                   {"width", 0.1}, {"net", "NET_A"}, {"layer", "F.Cu"}}}}},
       json::object(),
       0.8},
      {"poured copper", json::object(),
       {{"pours", {{{"net", "NET_A"}, {"layer", "F.Cu"}, {"fills", {{{"outline", square(-4.5, -0.4, -2.5, 0.4)}}}}}}}},
       1.6},
      {"a hole in a pour", json::object(),
       {{"pours", {{{"net", "NET_A"}, {"layer", "F.Cu"},
                    {"fills", {{{"outline", square(-10, -10, 10, 10)}, {"holes", {square(-5, -2, -2.2, 2)}}}}}}}}},
       0.0},
  };
  for (const Case& c : cases) {
    Board b;
    b.outline().ic().cap("C1", 20, 0);
    b.model.update(c.board);
    const json r = place(b.model, {{"ic", "U1"}, {"leaveFanout", false}}, c.extra);
    ASSERT_EQ(r["placements"].size(), 1u) << c.name << r.dump();
    EXPECT_EQ(r["placements"][0]["y"], c.y) << c.name;
    EXPECT_EQ(r["validation"]["ok"], true) << c.name << r["validation"].dump();
  }
  // Copper all along the edge: no spot is offered and the cap stays put.
  Board b;
  b.ic().cap("C1", 20, 0);
  b.model["tracks"] = {{{"start", {{"x", -3.8}, {"y", -30}}}, {"end", {{"x", -3.8}, {"y", 30}}}, {"width", 0.2},
                        {"net", "NET_A"}, {"layer", "F.Cu"}}};
  const json r = place(b.model, {{"ic", "U1"}, {"leaveFanout", false}});
  EXPECT_EQ(r["skipped"], json::parse(R"([{"cap":"C1","pin":"U1.1","side":"left","why":"no_free_spot"}])"));
  EXPECT_TRUE(r["moveArgs"]["parts"].empty());
}

TEST(PlaceDecoupling, ValidationFindsCopperUnderAMovedCap) {
  Board b;
  b.outline().ic().cap("C1", 20, 0);
  b.model["tracks"] = {{{"start", {{"x", -3.8}, {"y", -0.2}}}, {"end", {{"x", -3.8}, {"y", 0.2}}}, {"width", 0.2},
                        {"net", "NET_A"}, {"layer", "F.Cu"}}};
  const json input = {{"board", b.model}};
  const auto rec = pt::part_records(b.model, input);
  const std::vector<pt::CapMove> onto_the_track = {{"C1", -3.3, 0, 0}};
  const json v = pt::validate_cap_moves(input, b.model, rec, onto_the_track);
  EXPECT_EQ(v["ok"], false);
  EXPECT_EQ(v["clearanceMm"], 0.2);
  EXPECT_EQ(v["copperClashes"], json::parse(R"([{"cap":"C1","gapMm":0.0,"layer":"F.Cu","net":"NET_A","pad":"C1.2",
                                                  "with":"track"}])"));
  const std::vector<pt::CapMove> beside_it = {{"C1", -3.3, 0.8, 0}};
  EXPECT_EQ(pt::validate_cap_moves(input, b.model, rec, beside_it)["ok"], true);
}
