// The fab check through the engine entry: limits from a record and from the
// caller, the tolerance of each comparison, the layer count, board size in
// either orientation, what cannot be measured, and the fab summary.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

// A 100 x 80 mm board with one 0.15 mm track and one via.
json board() {
  return {{"outline", {{0, 0}, {100, 0}, {100, 80}, {0, 80}}},
          {"tracks", {{{"layer", "F.Cu"}, {"width", 0.15}, {"net", "A"}, {"start", {{"x", 10}, {"y", 10}}}, {"end", {{"x", 20}, {"y", 10}}}}}},
          {"vias", {{{"position", {{"x", 30}, {"y", 30}}}, {"size", 0.6}, {"drill", 0.3}, {"net", "A"}}}}};
}

json check(json limits, json extra = json::object()) {
  json in = {{"board", board()}, {"args", {{"limits", std::move(limits)}}}};
  for (auto& [k, v] : extra.items()) in[k] = v;
  return eda_checks::run("fab_check", in);
}

json record() {
  return {{"vendor", "JLCPCB"},
          {"process", "standard"},
          {"layerCount", 4},
          {"minTraceWidth", {{"mm", 0.2}, {"mil", 7.87}, {"condition", "1 oz copper outer layer"}}},
          {"annularRing", {{"viaMm", 0.18}, {"viaMil", 7.09}}},
          {"notes", "n"},
          {"sources", {{{"url", "https://fab.example/caps"}, {"dateRead", "2026-09-03"}}}}};
}

}  // namespace

TEST(EngineFabCheck, LimitComparisons) {
  struct Case {
    const char* what;
    json limits;
    json extra;
    json outside;  // the `limit` names of outsideLimits, in order
    json fits;
  };
  const json six_layers = {{"stack", {{"copperLayers", 6}}}};
  const Case cases[] = {
      {"equal is no breach", {{"minTrack", 0.15}}, json::object(), json::array(), true},
      {"above by more than 1e-9 is", {{"minTrack", 0.1500001}}, json::object(), {"minTrack"}, false},
      {"a text limit is listed, not compared", {{"minTrack", "0.2"}}, json::object(), json::array(), true},
      {"unknown keys are listed only", {{"madeUp", 1}}, json::object(), json::array(), true},
      {"maxLayers as a decimal is not compared", {{"maxLayers", 4.0}}, six_layers, json::array(), true},
      {"maxLayers 4 on 6 layers", {{"maxLayers", 4}}, six_layers, {"maxLayers"}, false},
      {"fits turned", {{"maxBoardMm", {80, 120}}}, json::object(), json::array(), true},
      {"fits neither way", {{"maxBoardMm", {90, 90}}}, json::object(), {"maxBoardMm"}, false},
      {"too small on one side", {{"minBoardMm", {90, 90}}}, json::object(), {"minBoardMm"}, false},
      {"the largest drill", {{"maxDrill", 0.25}}, json::object(), {"maxDrill"}, false},
      {"the clearance rule", {{"minClearance", 0.2}}, {{"rules", {{{"kind", 0}, {"clearanceMm", 0.15}}}}}, {"minClearance"}, false},
      {"vias only by the caller's ring", {{"minViaAnnularRing", 0.2}}, json::object(), {"minViaAnnularRing"}, false},
  };
  for (const Case& c : cases) {
    const json reply = check(c.limits, c.extra);
    json names = json::array();
    for (const json& o : reply["outsideLimits"]) names.push_back(o["limit"]);
    EXPECT_EQ(names, c.outside) << c.what << ": " << reply["outsideLimits"];
    EXPECT_EQ(reply["fits"], c.fits) << c.what;
  }

  const json track = check({{"minTrack", 0.2}})["outsideLimits"][0];
  EXPECT_EQ(track, json({{"at", {{"from", {10, 10}}, {"layer", "F.Cu"}, {"net", "A"}}},
                         {"boardMm", 0.15},
                         {"limit", "minTrack"},
                         {"limitMm", 0.2}}));
  EXPECT_EQ(check({{"maxLayers", 4}}, six_layers)["outsideLimits"][0], json({{"board", 6}, {"limit", "maxLayers"}, {"limit_", 4}}));
  EXPECT_EQ(check({{"maxBoardMm", {90, 90}}})["outsideLimits"][0]["boardMm"], json({100.0, 80.0}));
  EXPECT_EQ(check({{"maxDrill", 0.25}})["outsideLimits"][0]["note"], "larger holes are milled (routed) instead");
  EXPECT_EQ(check({{"minClearance", 0.2}}, {{"rules", {{{"kind", 0}, {"clearanceMm", 0.15}}}}})["outsideLimits"][0]["at"],
            "the board's clearance rule");
}

TEST(EngineFabCheck, NothingToCompareWith) {
  const json bare = eda_checks::run("fab_check", {{"board", board()}});
  EXPECT_EQ(bare["success"], true);
  EXPECT_TRUE(bare["fab"].is_null());
  EXPECT_EQ(bare["limitsChecked"], json::array());
  EXPECT_EQ(bare["outsideLimits"], json::array());
  EXPECT_TRUE(bare["fits"].is_null());
  EXPECT_TRUE(bare["_hint"].get<std::string>().starts_with("Measured only."));
  EXPECT_EQ(bare["costlierOrBelowRecommended"], json::array());

  const json unmeasured = check({{"minClearance", 0.1}, {"minSilkText", 1}, {"maxLayers", 2}});
  EXPECT_EQ(unmeasured["notChecked"], json({"minClearance", "minSilkText", "maxLayers"}));
  EXPECT_EQ(unmeasured["fits"], true);
  EXPECT_EQ(unmeasured["limitsChecked"], json({"maxLayers", "minClearance", "minSilkText"}));
  EXPECT_TRUE(unmeasured["_hint"].get<std::string>().starts_with("outsideLimits names each feature"));

  EXPECT_EQ(eda_checks::run("fab_check", json::object())["errorCode"], "bad_args");
  const json failed = {{"success", false}, {"errorCode", "no_board"}, {"error", "x"}};
  EXPECT_EQ(eda_checks::run("fab_check", {{"board", failed}})["errorCode"], "no_board");
}

TEST(EngineFabCheck, RecordSummaryAndSources) {
  const json stack2 = {{"copperLayers", 2}, {"layers", {{{"copperUm", 35}}}}};
  json reply = check(json::object(), {{"fab", record()}, {"stack", stack2}});
  const json& fab = reply["fab"];
  EXPECT_EQ(fab["name"], "JLCPCB");
  EXPECT_EQ(fab["source"], "https://fab.example/caps");
  EXPECT_EQ(fab["read"], "2026-09-03");
  EXPECT_EQ(fab["conditions"], json({{"minTraceWidth", "1 oz copper outer layer"}}));
  EXPECT_EQ(fab["mismatch"], "the record is for 4 layers; the board has 2: pass the 2-layer record");
  EXPECT_EQ(fab["copperOz"], 1.0);
  EXPECT_FALSE(fab.contains("copperNote"));
  // Every breach carries the record's source, the layer count one too; the
  // record's ring checks pads (none here), never vias.
  ASSERT_EQ(reply["outsideLimits"].size(), 1u);
  EXPECT_EQ(reply["outsideLimits"][0]["limit"], "minTrack");
  const json source = {{"name", "JLCPCB"}, {"read", "2026-09-03"}, {"url", "https://fab.example/caps"}};
  EXPECT_EQ(reply["outsideLimits"][0]["source"], source);
  reply = check({{"maxLayers", 1}}, {{"fab", record()}, {"stack", stack2}});
  EXPECT_EQ(reply["outsideLimits"][1]["limit"], "maxLayers");
  EXPECT_EQ(reply["outsideLimits"][1]["source"], source);

  json heavy = {{"board", board()}, {"fab", record()}, {"args", {{"copperOz", 2}}}};
  reply = eda_checks::run("fab_check", heavy);
  EXPECT_EQ(reply["fab"]["copperOz"], 2.0);
  EXPECT_EQ(reply["fab"]["copperNote"],
            "the board's outer copper is heavier than the record's 1 oz condition: its notes give the wider track and "
            "gap limits for heavier copper; pass them as limits");
  json unnamed = record();
  unnamed.erase("vendor");
  unnamed.erase("sources");
  reply = eda_checks::run("fab_check", {{"board", board()}, {"fab", unnamed}, {"args", {{"vendor", "Acme"}}}});
  EXPECT_EQ(reply["fab"]["name"], "Acme");
  EXPECT_TRUE(reply["fab"]["source"].is_null());
  EXPECT_EQ(reply["outsideLimits"][0]["source"], json({{"name", "Acme"}, {"read", nullptr}, {"url", nullptr}}));
}

TEST(EngineFabCheck, Silkscreen) {
  const json silk = {{"texts", {{{"text", "REV A"}, {"size", 0.8}, {"x", 1}, {"y", 2}}, {{"text", "X"}, {"size", 0.5}, {"side", "other"}}}},
                     {"components", {{{"ref", "R1"}, {"name", {{"shown", true}, {"size", 0.6}, {"text", "R1"}, {"x", 3}, {"y", 4}}}, {"comment", {{"shown", false}, {"size", 0.2}}}}}},
                     {"lines", {{{"width", 0.1}, {"x1", 5}, {"y1", 6}}, {{"width", 0}, {"x1", 7}, {"y1", 8}}}}};
  const json reply = check({{"minSilkText", 1.0}, {"minSilkLine", 0.15}}, {{"silk", silk}});
  EXPECT_EQ(reply["measured"]["silkText"], json({{"mm", 0.6}, {"at", {{"ref", "R1"}, {"text", "R1"}, {"at", {3, 4}}}}}));
  EXPECT_EQ(reply["measured"]["silkLine"], json({{"mm", 0.1}, {"at", {5, 6}}}));
  ASSERT_EQ(reply["outsideLimits"].size(), 2u);
  EXPECT_EQ(reply["outsideLimits"][0]["limit"], "minSilkLine");
  EXPECT_EQ(reply["outsideLimits"][1]["limit"], "minSilkText");
  // Without a silk limit the silkscreen is not measured.
  EXPECT_FALSE(check(json::object(), {{"silk", silk}})["measured"].contains("silkText"));
}

// Copper beyond the outline breaks the edge clearance limit, by how far it
// lies outside: the part farthest out is the one named, whatever lies on the
// board nearer the edge. Distances worked by hand on the 100 x 80 mm outline.
TEST(EngineFabCheck, CopperOutsideTheOutlineBreaksTheEdgeLimit) {
  const auto pad = [](const char* ref, double x, double y, double size) {
    return json{{"ref", ref}, {"name", "1"}, {"x", x}, {"y", y}, {"sizeX", size}, {"sizeY", size}, {"drill", 0.0}};
  };
  struct Case {
    const char* what;
    json pads;
    json entry;  // the minEdgeClearance entry of outsideLimits; null: none
    bool pads_only = false;  // the board's track and via taken away
  };
  const Case cases[] = {
      // The via at (30, 30) is 30 - 0.3 = 29.7 mm in: nothing breaks 0.2.
      {"copper on the board only", json::array(), nullptr},
      // 0.1 mm in from x = 100: the edge of the 1 mm pad at 99.4.
      {"a pad near the edge", json::array({pad("J1", 99.4, 40, 1.0)}),
       {{"at", {99.4, 40.0}}, {"boardMm", 0.1}, {"limit", "minEdgeClearance"}, {"limitMm", 0.2}}},
      // J9 at x = 130 with a 2 mm pad: its edge 29 mm beyond x = 100; J8 at
      // y = -5 with a 1 mm pad, 4.5 mm below y = 0. The pad touching the edge
      // (0 mm) on the board is not the one named.
      {"parts parked beside the board",
       {pad("J1", 99.5, 40, 1.0), pad("J8", 50, -5, 1.0), pad("J9", 130, 40, 2.0)},
       {{"at", {130.0, 40.0}}, {"boardMm", -29.0}, {"limit", "minEdgeClearance"}, {"limitMm", 0.2}}},
      // With no copper on the board at all but the parked part, it is still named.
      {"only copper outside", json::array({pad("J8", 50, -5, 1.0)}),
       {{"at", {50.0, -5.0}}, {"boardMm", -4.5}, {"limit", "minEdgeClearance"}, {"limitMm", 0.2}},
       true},
  };
  for (const Case& c : cases) {
    json in_board = board();
    in_board["pads"] = c.pads;
    if (c.pads_only) {
      in_board["tracks"] = json::array();
      in_board["vias"] = json::array();
    }
    const json reply = eda_checks::run("fab_check", {{"board", in_board}, {"args", {{"limits", {{"minEdgeClearance", 0.2}}}}}});
    json entry = nullptr;
    for (const json& o : reply["outsideLimits"]) {
      if (o["limit"] == "minEdgeClearance") entry = o;
    }
    EXPECT_EQ(entry, c.entry) << c.what << ": " << reply["outsideLimits"];
    EXPECT_EQ(reply["fits"], c.entry.is_null()) << c.what;
  }
}
