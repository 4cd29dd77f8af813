// Current capacity: the IPC-2221 widths and via counts, the argument checks
// and the missing-net reply.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/current.hpp"
#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

// The entries carry no names: the number of layers tells which one is the bottom.
json stack4() { return json::parse(R"({"layers": [{"copperUm": 35}, {"copperUm": 35}, {"copperUm": 35}, {"copperUm": 35}]})"); }

json track(const char* net, const char* layer, double width, double x) {
  return {{"net", net}, {"layer", layer}, {"width", width}, {"start", {{"x", x}, {"y", 1}}}, {"end", {{"x", x + 1}, {"y", 1}}}};
}

// Passing std::nullopt leaves the "stack" key out altogether instead of sending null.
json run(json args, json board, std::optional<json> stack = stack4()) {
  json input = {{"args", std::move(args)}, {"board", std::move(board)}};
  if (stack) input["stack"] = *stack;
  return eda_checks::run("current_capacity", input);
}

}  // namespace

TEST(CurrentCapacity, WidthsPerLayer) {
  // F.Cu exactly as wide as needed (0.3005 mm), which is enough.
  const double exact = eda_checks::current::needed_width_mm(1, 10, 35, 0.048);
  // The net is spelt "VIN" and "vin" here and "Vin" in the arguments, and all of them match. The
  // Mech1 track would be the narrowest by far if that layer counted.
  const json board = {{"nets", {"VIN"}},
                      {"tracks", {track("VIN", "F.Cu", exact, 0), track("vin", "In1.Cu", 0.5, 1), track("VIN", "In1.Cu", 0.5, 2),
                                  track("VIN", "In3.Cu", 0.31, 3), track("VIN", "Mech1", 0.01, 4), track("VIN", "B.Cu", 0.29, 5)}}};
  const json r = run({{"nets", {{"Vin", 1}}}}, board);
  ASSERT_EQ(r["success"], true) << r;
  const json& row = r["nets"][0];
  // The reply keeps the caller's spelling, not the board's.
  EXPECT_EQ(row["net"], "Vin");
  EXPECT_EQ(row["amps"], 1);
  ASSERT_EQ(row["layers"].size(), 4u);  // B.Cu, F.Cu, In1.Cu, In3.Cu; Mech1 is not copper
  // The reported 0.3 is rounded. The track equals the unrounded need, so a width that just meets
  // it passes.
  EXPECT_EQ(row["layers"][1]["neededMm"], 0.3);
  EXPECT_EQ(row["layers"][1]["ok"], true);
  // Inner layers use half the outer constant, 0.024 for 0.048, and the width grows by 2^(1/0.725),
  // about 2.6: 0.3005 becomes 0.781.
  EXPECT_EQ(row["layers"][2]["neededMm"], 0.781);
  EXPECT_EQ(row["layers"][2]["at"], json({1, 1}));  // the first of two equally narrow tracks
  EXPECT_EQ(row["layers"][3]["neededMm"], 0.3);     // In3.Cu is the bottom of four layers
  // B.Cu has 0.29 against 0.3 and In1.Cu 0.5 against 0.781, while In3.Cu passes with 0.31. One
  // short layer is enough to make the whole reply not ok.
  EXPECT_EQ(row["shortOn"], json({"B.Cu", "In1.Cu"}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["riseC"], 10);
  EXPECT_EQ(r["assumed"], nullptr);

  // On two layers In1.Cu is the bottom; without a stack every layer is 35 um.
  const json two = run({{"nets", {{"VIN", 1}}}}, board, std::nullopt);
  EXPECT_EQ(two["assumed"], "no stack in the input: every layer taken as 35 um (1 oz) copper");
  // Index 2 is still In1.Cu: now an outer layer, it needs 0.3 where it needed 0.781 before.
  EXPECT_EQ(two["nets"][0]["layers"][2]["neededMm"], 0.3);
  EXPECT_EQ(two["nets"][0]["layers"][2]["copperUm"], 35.0);
}

TEST(CurrentCapacity, Vias) {
  const json vias = json::parse(R"([{"net": "VIN", "drill": 0.4}, {"net": "VIN", "drill": 0.3}, {"net": "X", "drill": 0.1}])");
  const json board = {{"nets", {"VIN"}}, {"vias", vias}, {"polygons", json::parse(R"([{"net": "VIN", "layer": "F.Cu"},
      {"net": "VIN", "layer": "F.Cu"}, {"net": "VIN", "layer": "B.Cu"}])")}};
  const json r = run({{"nets", {{"VIN", 5}}}}, board);
  // Only the two VIN vias count, and the smaller drill sets the rating: 5 A / 0.95 A is 5.26,
  // rounded up to 6. The 0.1 mm drill belongs to another net.
  EXPECT_EQ(r["nets"][0]["vias"], json::parse(R"({"ampsEach": 0.95, "count": 2, "neededPerLayerChange": 6, "smallestDrillMm": 0.3})"));
  // Each layer is listed once, in the order in which its first polygon appears, not sorted as the
  // layer rows are.
  EXPECT_EQ(r["nets"][0]["poursOn"], json({"F.Cu", "B.Cu"}));
  // Having two vias where six are needed per layer change does not turn ok to false.
  EXPECT_EQ(r["nets"][0]["ok"], true);  // no tracks: no layer rows
  const json bare = run({{"nets", {{"VIN", 5}}}, {"platingUm", 0}}, board);
  EXPECT_EQ(bare["nets"][0]["vias"]["ampsEach"], 0.0);
  // With no plating a via carries nothing and the needed count is infinite; it is reported as the
  // largest signed 64-bit value, because converting infinity to an integer is undefined.
  EXPECT_EQ(bare["nets"][0]["vias"]["neededPerLayerChange"], 9223372036854775807LL);
}

TEST(CurrentCapacity, ArgumentsAreCheckedBeforeTheBoard) {
  const std::string nets_text = R"(nets is {net: amps}, e.g. {"VIN": 3, "GND": 3})";
  struct Case {
    json args;
    std::string error;
  };
  // In nlohmann's brace syntax {"VIN"} is an array, whereas {{"VIN", 0}} is an object, so the
  // second case tests the wrong container and the later ones wrong amps. A rise of 0 is refused,
  // but a plating of 0 is allowed, as the Vias test relies on.
  const Case cases[] = {
      {json::object(), nets_text},
      {{{"nets", {"VIN"}}}, nets_text},
      {{{"nets", json::object()}}, nets_text},
      {{{"nets", {{"VIN", 0}}}}, nets_text},
      {{{"nets", {{"VIN", -1}}}}, nets_text},
      {{{"nets", {{"VIN", "3"}}}}, nets_text},
      {{{"nets", {{"VIN", 1}}}, {"riseC", 0}}, "riseC is the allowed temperature rise in degrees C: a number above 0"},
      {{{"nets", {{"VIN", 1}}}, {"riseC", -5}}, "riseC is the allowed temperature rise in degrees C: a number above 0"},
      {{{"nets", {{"VIN", 1}}}, {"platingUm", -1}}, "platingUm is the via barrel plating in um: a number of 0 or more"},
  };
  for (const Case& c : cases) {
    const json r = eda_checks::run("current_capacity", {{"args", c.args}});  // no board at all
    EXPECT_EQ(r["errorCode"], "bad_args") << c.args;
    EXPECT_EQ(r["error"], c.error) << c.args;
  }
}

TEST(CurrentCapacity, MissingNets) {
  const json r = run({{"nets", {{"b\"x", 1}, {"A", 1}, {"gnd", 2}}}}, {{"nets", {"GND"}}});
  EXPECT_EQ(r["errorCode"], "no_such_net");
  // The names come sorted, not in the order given, and are quoted as JSON, so the inner quote is
  // escaped. "gnd" is absent because it matches GND without regard to case.
  EXPECT_EQ(r["error"], R"(not nets on this board: ["A", "b\"x"])");
  EXPECT_EQ(r["nets"], json({"GND"}));
  const json none = run({{"nets", {{"GND", 1}}}}, json::object());
  EXPECT_EQ(none["error"], R"(not nets on this board: ["GND"])");
  // The key has to be present with a null value: reading a missing key through operator[] on a
  // const json is undefined.
  EXPECT_EQ(none["nets"], nullptr);
}
