// The clearance check: thresholds, the pair cap, the refs filter, the pads
// mode filters and labels, the order of equal distances, and pairsChecked
// against a plain loop over every pair.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/placetools.hpp"

namespace pt = eda_checks::placetools;
using nlohmann::json;

namespace {

json pad(std::string ref, double x, double y, json extra = json::object(), double sx = 1, double sy = 1) {
  json p = {{"ref", std::move(ref)}, {"x", x}, {"y", y}, {"sizeX", sx}, {"sizeY", sy}, {"layer", "F.Cu"}};
  p.update(extra);
  return p;
}
json comps(std::initializer_list<const char*> refs) {
  json out = json::array();
  for (const char* r : refs) out.push_back({{"ref", r}});
  return out;
}
json run(json pads, json components, json args, std::optional<json> bodies = std::nullopt) {
  json input = {{"board", {{"pads", std::move(pads)}, {"components", std::move(components)}}}, {"args", std::move(args)}};
  if (bodies) input["bodies"] = *bodies;
  return eda_checks::run("check_clearance", input);
}
// Three one-pad parts in a row, each 0.1 mm from the next and R1-R3 1.1 apart.
json row_pads() { return {pad("R1", 0, 0), pad("R2", 1.1, 0), pad("R3", 2.2, 0)}; }
json row_comps() { return comps({"R1", "R2", "R3"}); }

}  // namespace

TEST(ClearanceCheck, ThresholdsAndCap) {
  struct Case {
    json args;
    double threshold;
    std::size_t violations;
    std::size_t listed;
  };
  const Case cases[] = {
      {json::object(), 0.25, 2, 2},
      {{{"thresholdMm", 0}}, 0.0, 0, 0},
      {{{"thresholdMm", -1}}, 0.0, 0, 0},
      {{{"thresholdMm", "x"}, {"threshold", 5}}, 0.25, 2, 2},  // a present thresholdMm is never replaced
      {{{"threshold", 5}}, 5.0, 3, 3},
      {{{"threshold", 5}, {"maxPairs", 0}}, 5.0, 3, 0},
      {{{"threshold", 5}, {"maxPairs", 10.0}}, 5.0, 3, 3},  // 10.0 is no whole number: the default
  };
  for (const Case& c : cases) {
    const json r = run(row_pads(), row_comps(), c.args);
    ASSERT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(r["thresholdMm"], c.threshold) << c.args.dump();
    EXPECT_EQ(r["violationCount"], c.violations) << c.args.dump();
    EXPECT_EQ(r["pairs"].size(), c.listed) << c.args.dump();
    EXPECT_EQ(r["truncated"], c.violations > c.listed) << c.args.dump();
    EXPECT_EQ(r["clean"], c.violations == 0) << c.args.dump();
    EXPECT_EQ(r["pairsChecked"], 3);
  }
  const json r = run(row_pads(), row_comps(), json::object());
  EXPECT_EQ(r["pairs"][0], (json{{"a", "R1"}, {"b", "R2"}, {"side", "top"}, {"distanceMm", 0.1}, {"overlapping", false}}));
  EXPECT_EQ(r["measuredOn"], "part box: its pads only (pass bodies to add the 3D bodies)");
  EXPECT_EQ(run(row_pads(), row_comps(), json::object(), json::array())["measuredOn"], "part box: its pads and 3D body");
  EXPECT_EQ(run(row_pads(), row_comps(), {{"mode", "box"}})["error"], "mode is courtyard or pads, not box");
  // A bottom part never pairs with a top one.
  EXPECT_EQ(run(row_pads(), {{{"ref", "R1"}}, {{"ref", "R2"}, {"side", "bottom"}}, {{"ref", "R3"}}}, json::object())["violationCount"], 0);
}

TEST(ClearanceCheck, RefsFilter) {
  struct Case {
    json refs;
    std::size_t checked;
    std::size_t violations;
  };
  const Case cases[] = {
      {json::array({" r3 "}), 2, 1},  // trimmed, any letter case
      {json::array(), 0, 0},          // nothing passes
      {"R3", 3, 2},                   // a text is no filter
  };
  for (const Case& c : cases) {
    const json r = run(row_pads(), row_comps(), {{"refs", c.refs}});
    ASSERT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(r["pairsChecked"], c.checked) << c.refs.dump();
    EXPECT_EQ(r["violationCount"], c.violations) << c.refs.dump();
  }
  const json missing = run(row_pads(), row_comps(), {{"refs", {"R1", "Q\"9", "X\\1"}}});
  EXPECT_EQ(missing["errorCode"], "no_such_part");
  EXPECT_EQ(missing["error"], R"(not parts on this board: ["Q\"9", "X\\1"])");
}

TEST(ClearanceCheck, PadsModeFilters) {
  const json args = {{"mode", "pads"}};
  struct Case {
    const char* name;
    json pads;
    json args;
    std::size_t violations;
  };
  const Case cases[] = {
      {"one part", {pad("U1", 0, 0), pad("U1", 1.1, 0)}, args, 0},
      {"same net", {pad("U1", 0, 0, {{"net", "GND"}}), pad("U2", 1.1, 0, {{"net", "GND"}})}, args, 0},
      {"same net counted", {pad("U1", 0, 0, {{"net", "GND"}}), pad("U2", 1.1, 0, {{"net", "GND"}})},
       {{"mode", "pads"}, {"includeSameNet", true}}, 1},
      {"no nets", {pad("U1", 0, 0), pad("U2", 1.1, 0)}, args, 1},
      {"other sides", {pad("U1", 0, 0), pad("U2", 1.1, 0, {{"layer", "B.Cu"}})}, args, 0},
      {"through pad", {pad("U1", 0, 0, {{"layer", "*.Cu"}}), pad("U2", 1.1, 0, {{"layer", "B.Cu"}})}, args, 1},
      {"drilled pad", {pad("U1", 0, 0, {{"drill", 0.4}}), pad("U2", 1.1, 0, {{"layer", "B.Cu"}})}, args, 1},
  };
  for (const Case& c : cases) {
    const json r = run(c.pads, comps({"U1", "U2"}), c.args);
    EXPECT_EQ(r["violationCount"], c.violations) << c.name << r.dump();
    EXPECT_EQ(r["stacked"], json::array());
  }
  // Natural order names R2.2 before R10.1, each net staying with its pad.
  const json named = run({pad("R10", 0, 0, {{"name", "1"}, {"net", "A"}}), pad("R2", 1.1, 0, {{"name", "2"}, {"net", "B"}})},
                         comps({"R10", "R2"}), args);
  ASSERT_EQ(named["pairs"].size(), 1u);
  EXPECT_EQ(named["pairs"][0],
            (json{{"a", "R2.2"}, {"b", "R10.1"}, {"netA", "B"}, {"netB", "A"}, {"distanceMm", 0.1}, {"touching", false}}));
  // 0.1004 and 0.0996 both round to 0.1: they stay in the order found.
  const json ties = run({pad("A1", 0, 0), pad("A2", 1.1004, 0), pad("A3", 0, 5), pad("A4", 1.0996, 5)},
                        comps({"A1", "A2", "A3", "A4"}), args);
  ASSERT_EQ(ties["pairs"].size(), 2u);
  EXPECT_EQ(ties["pairs"][0]["a"], "A1.");
  EXPECT_EQ(ties["pairs"][1]["a"], "A3.");
}

TEST(ClearanceCheck, PairsCheckedMatchesEveryPairLoop) {
  // Random boards: the closed-form count against the loop the check answers for.
  // The pads of a part are spread over the pad list; a pad may have no layer.
  std::mt19937 rng(7);
  const char* nets[] = {"", "GND", "N1", "N2"};
  const char* layers[] = {"F.Cu", "B.Cu", "*.Cu", nullptr};
  for (int round = 0; round < 20; ++round) {
    json pads = json::array();
    json components = json::array();
    const int parts = 2 + static_cast<int>(rng() % 8);
    for (int p = 0; p < parts; ++p) {
      const std::string ref = "P" + std::to_string(p);
      components.push_back({{"ref", ref}});
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < n; ++k) {
        json extra = {{"net", nets[rng() % 4]}};
        const char* layer = layers[rng() % 4];
        if (layer != nullptr) extra["layer"] = layer;
        if (rng() % 5 == 0) extra["drill"] = 0.3;
        pads.push_back(pad(ref, static_cast<double>(rng() % 10), static_cast<double>(rng() % 10), extra));
        if (layer == nullptr) pads.back().erase("layer");
      }
    }
    std::shuffle(pads.begin(), pads.end(), rng);
    const bool same_net = round % 2 == 1;
    const json refs = {"P0", "p1"};
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < pads.size(); ++i) {
      for (std::size_t j = i + 1; j < pads.size(); ++j) {
        const json &a = pads[i], &b = pads[j];
        if (a["ref"] == b["ref"]) continue;
        const auto sel = [](const json& p) { return p["ref"] == "P0" || p["ref"] == "P1"; };
        if (!sel(a) && !sel(b)) continue;
        if (!same_net && a["net"] != "" && a["net"] == b["net"]) continue;
        const auto layer = [](const json& p) { return p.contains("layer") ? p["layer"] : json(); };
        if (!pt::is_through_pad(a) && !pt::is_through_pad(b) && layer(a) != layer(b)) continue;
        ++expected;
      }
    }
    const json r = run(pads, components, {{"mode", "pads"}, {"refs", refs}, {"includeSameNet", same_net}});
    EXPECT_EQ(r["pairsChecked"], expected) << "round " << round;
  }
}

TEST(ClearanceCheck, PartsThatShareADesignatorStayApart) {
  // Four parts named POLY in a row, 0.1 mm between neighbours, each with one
  // pad at its own origin, and a body of each beside it.
  json comps = json::array(), pads = json::array();
  for (int i = 0; i < 4; ++i) {
    comps.push_back({{"ref", "POLY"}, {"x", 1.1 * i}, {"y", 0}});
    pads.push_back(pad("POLY", 1.1 * i, 0, {{"net", "N" + std::to_string(i)}}));
  }
  for (const char* mode : {"courtyard", "pads"}) {
    const json r = run(pads, comps, {{"mode", mode}});
    ASSERT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(r["pairsChecked"], 6) << mode;
    EXPECT_EQ(r["violationCount"], 3) << mode;
    EXPECT_EQ(r["duplicateDesignators"], (json{{{"ref", "POLY"}, {"parts", 4}}})) << mode;
  }
  EXPECT_EQ(run(pads, comps, {{"mode", "pads"}})["pairs"][0]["a"], "POLY.");
  // A body goes to the part whose origin is nearest: the last POLY's body
  // reaches to 0.1 mm of R9, and no other POLY's box grows.
  pads.push_back(pad("R9", 6.5, 0));
  comps.push_back({{"ref", "R9"}, {"x", 6.5}, {"y", 0}});
  const json bodies = json::array({{{"ref", "POLY"}, {"x0", 3.8}, {"y0", -0.5}, {"x1", 5.9}, {"y1", 0.5}, {"z1", 1}}});
  const json r = run(pads, comps, {{"mode", "courtyard"}}, bodies);
  EXPECT_EQ(r["violationCount"], 4) << r.dump();
  EXPECT_EQ(r["pairs"][3], (json{{"a", "POLY"}, {"b", "R9"}, {"side", "top"}, {"distanceMm", 0.1}, {"overlapping", false}}));
}
