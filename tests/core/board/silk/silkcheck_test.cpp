// The silkscreen check's shapes, its clearance measure and the verb over a
// played agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "zeziru/agent/agent.hpp"
#include "board/silk/silkcheck.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;

namespace {

// Units in a millimetre, at 10,000,000 to the inch: 1 mm becomes 393,701 after rounding.
constexpr double kPerMm = 10000000.0 / 25.4;
long long u(double mm) { return std::llround(mm * kPerMm); }

// A pad of one shape code on the top side, with its own expansion when given.
json pad(const std::string& name, double x, double y, int code, double sx, double sy, int layer = 1, double pct = 0,
         std::optional<double> expansion = std::nullopt) {
  // Shape code, size and corner percentage each go in twice with equal values. The last column
  // says whether the pad has an expansion of its own, so an own expansion of 0 is not the same as
  // none.
  return {name, u(x), u(y), 0, layer, code, u(sx), u(sy), code, u(sx), u(sy), pct, pct, 0,
          expansion ? u(*expansion) : 0, expansion ? 1 : 0};
}
json line(double x1, double y1, double x2, double y2, double w, int layer = 33) {
  return {layer, u(x1), u(y1), u(x2), u(y2), u(w)};
}

// Distance in mm between the one silk shape and the one pad of `data`, negative where they
// overlap. A wrong count does not stop the test, so `at(0)` is there to throw on an empty list
// instead of reading past it.
double clearance(const json& data, std::optional<double> mask = std::nullopt) {
  const auto g = silk::footprint_silk_geometry(data, mask);
  EXPECT_EQ(g.silk.size(), 1u);
  EXPECT_EQ(g.pads.size(), 1u);
  return silk::shape_clearance(g.silk.at(0), g.pads.at(0));
}

}  // namespace

TEST(SilkGeometry, PadShapesAndTheirReach) {
  struct Case {
    const char* what;
    json pad;
    double expected;  // clearance of a 0-width line along y = 2 from x -5 to 5
  };
  // The mask expansion taken off when neither the pad nor the call gives one. Each expected value
  // is the line's height less the pad's upward reach and the expansion: a 1 x 2 obround reaches
  // 0.5 of straight part plus a radius of 0.5, so 2 - 1 - 0.1016 = 0.8984.
  const double e = 0.1016;
  const Case cases[] = {
      {"circle", pad("1", 0, 0, 1, 1, 1), 2 - 0.5 - e},
      {"obround, tall", pad("1", 0, 0, 1, 1, 2), 2 - 0.5 - 0.5 - e},
      {"roundrect to a dot", pad("1", 0, 0, 9, 1, 1, 1, 100), 2 - 0.5 - e},
      {"roundrect to a segment", pad("1", 0, 0, 9, 1, 2, 1, 100), 2 - 1 - e},
      {"roundrect area", pad("1", 0, 0, 9, 2, 2, 1, 50), 2 - 1 - e},
      {"rect", pad("1", 0, 0, 2, 1, 3), 2 - 1.5 - e},
      {"octagon as its rectangle", pad("1", 0, 0, 3, 1, 3), 2 - 1.5 - e},
      {"own expansion", pad("1", 0, 0, 2, 1, 1, 1, 0, 0.2), 2 - 0.5 - 0.2},
  };
  // Coordinates travel in Zeziru's unit of 1/10000 mil (2.54e-6 mm), so the
  // answers hold to a few of those units.
  for (const Case& c : cases) {
    const json data = {{"tracks", {line(-5, 2, 5, 2, 0)}}, {"pads", {c.pad}}};
    EXPECT_NEAR(clearance(data), c.expected, 1e-5) << c.what;
  }
  // The call's expansion replaces the pad's own, even 0.
  EXPECT_NEAR(clearance({{"tracks", {line(-5, 2, 5, 2, 0)}}, {"pads", {pad("1", 0, 0, 2, 1, 1, 1, 0, 0.2)}}}, 0.0), 1.5,
              1e-6);
}

TEST(SilkGeometry, ANinetyDegreeArcOfRadiusOneHasNineteenPoints) {
  // Nineteen points are 18 steps of 5 degrees.
  EXPECT_EQ(silk::arc_points({0, 0}, 1, 0, 90).size(), 19u);
  EXPECT_EQ(silk::arc_points({0, 0}, 0, 0, 90).size(), 2u);
  // Equal start and end angles mean a full turn, not an empty arc: the first and last points meet,
  // and 360 degrees in steps of 5 explains the bound of 70.
  const auto full = silk::arc_points({0, 0}, 1, 45, 45);
  EXPECT_NEAR(full.front().x, full.back().x, 1e-12);
  EXPECT_GT(full.size(), 70u);
}

TEST(SilkGeometry, ALineInsideAPadAndATextOverARoundPad) {
  const double e = 0.1016;
  // Inside a pad the distance counts as 0, however deep the line lies. Only its half width, 0.05,
  // and the expansion are then taken off, so the result is not the depth of the overlap.
  EXPECT_NEAR(clearance({{"tracks", {line(-0.2, 0, 0.2, 0, 0.1)}}, {"pads", {pad("1", 0, 0, 2, 2, 2)}}}), -(0.05 + e), 1e-5);
  const json text = {{"texts", {{33, u(-1), u(-1), u(1), u(1), "U1"}}}, {"pads", {pad("1", 0, 0, 1, 0.6, 0.6)}}};
  EXPECT_NEAR(clearance(text), -(0.3 + e), 1e-5);
  const auto g = silk::footprint_silk_geometry(text, std::nullopt);
  EXPECT_EQ(g.notes.size(), 1u);
  // Other layers and a multi-layer pad (both sides).
  const auto other = silk::footprint_silk_geometry(
      {{"tracks", {line(0, 0, 1, 1, 0.1, 1)}}, {"pads", {pad("1", 0, 0, 3, 1, 1, 74)}}}, std::nullopt);
  EXPECT_TRUE(other.silk.empty());
  // Layer 74 yields one pad shape for each silk layer, 33 and 34, yet the octagon's note appears
  // once.
  ASSERT_EQ(other.pads.size(), 2u);
  EXPECT_EQ(other.pads[0].shape.layer, 33);
  EXPECT_EQ(other.pads[1].shape.layer, 34);
  EXPECT_EQ(other.notes, std::vector<std::string>{"An octagonal pad is measured as its rectangle."});
}

namespace {

// The fake port playing a footprint library: each footprint read answered
// from `footprints`, the library's path and footprint name of each recorded.
struct PlayedLibrary : FakePort {
  std::map<std::string, json> footprints;
  std::vector<std::pair<std::string, std::string>> asked;
  PlayedLibrary() {
    otherwise = [this](const pcb::AgentCommand& r) {
      std::string path, name;
      // Any parameter not called "path" is taken as the footprint name, so a second such parameter
      // would overwrite the first.
      for (const auto& [k, v] : r.params) (k == "path" ? path : name) = v;
      asked.emplace_back(path, name);
      const auto it = footprints.find(name);
      // A missing footprint is a call that succeeded with `ok` false in its data, not a failed
      // call.
      if (it == footprints.end()) return json{{"success", true}, {"data", {{"ok", false}, {"error", "footprint not found: " + name}}}};
      json data = it->second;
      data["ok"] = true;
      return json{{"success", true}, {"data", data}};
    };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  PlayedLibrary(const PlayedLibrary&) = delete;
  PlayedLibrary& operator=(const PlayedLibrary&) = delete;
};

}  // namespace

TEST(CheckSilkscreen, ArgumentsAreCheckedBeforeZeziru) {
  PlayedLibrary lib;
  EXPECT_EQ(silk::check_silkscreen({{"libraryPath", "C:/a.PcbDoc"}, {"footprint", "A"}}, lib)["error"],
            "libraryPath (.PcbLib) is required");
  // The upper-case extension passes, so the refusal is now for the missing footprint.
  EXPECT_EQ(silk::check_silkscreen({{"libraryPath", "C:/a.PCBLIB"}}, lib)["error"],
            "footprint (or footprints: [...]) is required");
  EXPECT_TRUE(lib.asked.empty());
  (void)silk::check_silkscreen({{"libraryPath", "C:/l/a.PCBLIB"}, {"footprint", "A"}, {"footprints", {"B", 7, "C"}}},
                                    lib);
  // `footprint` comes first, then the strings of `footprints`; the 7 is skipped without a refusal,
  // which leaves A, B and C. Forward slashes in the path reach the agent as backslashes.
  ASSERT_EQ(lib.asked.size(), 3u);
  EXPECT_EQ(lib.asked[0], std::make_pair(std::string("C:\\l\\a.PCBLIB"), std::string("A")));
  EXPECT_EQ(lib.asked[2].second, "C");
}

TEST(CheckSilkscreen, TheMinimumIsInclusiveAndEachLabelAndPadNameOnce) {
  // In micrometres (k = 25400 units an inch), the mask grown 0.1 mm by the
  // call: a line `gap_um` above two pads named "1" 1 mm square.
  const auto at = [](int gap_um) {
    const auto um_pad = [](const char* name, int x, int y) {
      return json{name, x, y, 0, 1, 2, 1000, 1000, 2, 1000, 1000, 0, 0, 0, 0, 0};
    };
    // Half the pad (500) and the mask (100) come off the line's height, so a gap of 150 puts the
    // line at y = 750 and leaves 0.150 mm.
    const int y = 500 + 100 + gap_um;
    return json{{"k", 25400},
                {"tracks", {{33, -3000, y, 3000, y, 0}}},
                {"pads", {um_pad("1", -1000, 0), um_pad("1", 1000, 0), um_pad("2", 3000, -3000)}}};
  };
  PlayedLibrary lib;
  lib.footprints = {{"EXACT", at(150)}, {"UNDER", at(149)}, {"EMPTY", json::object()}};
  const json reply = silk::check_silkscreen({{"libraryPath", "C:/a.PcbLib"},
                                                  {"footprints", {"EXACT", "UNDER", "EMPTY"}},
                                                  {"minMm", "0.5"},
                                                  {"maskExpansionMm", 0.1}},
                                                 lib);
  ASSERT_EQ(reply["success"], true) << reply;
  // The quoted "0.5" is not taken as a number, and 0.15 applies instead. At 0.5 EXACT would fail.
  EXPECT_EQ(reply["minMm"], 0.15);
  EXPECT_EQ(reply["footprints"][0]["result"], "PASS") << reply["footprints"][0];
  EXPECT_EQ(reply["footprints"][1]["result"], "FAIL");
  // Both pads named "1" are 0.149 mm from the line but give one entry, and `pads` counts two names
  // for three pads.
  ASSERT_EQ(reply["footprints"][1]["under"].size(), 1u) << reply["footprints"][1];
  EXPECT_EQ(reply["footprints"][1]["under"][0]["pad"], "1");
  EXPECT_EQ(reply["footprints"][1]["under"][0]["clearanceMm"], 0.149);
  EXPECT_EQ(reply["footprints"][1]["pads"], 2);
  // With no shapes there is nothing to measure: `closest` is null and the footprint passes.
  EXPECT_EQ(reply["footprints"][2]["closest"], nullptr);
  EXPECT_EQ(reply["footprints"][2]["result"], "PASS");
  EXPECT_EQ(reply["result"], "FAIL");
}

TEST(CheckSilkscreen, AnUnreadableFootprintFailsTheResultNotTheCall) {
  PlayedLibrary lib;
  lib.footprints = {{"OK", {{"tracks", {line(-3, 3, 3, 3, 0.1)}}, {"pads", {pad("1", 0, 0, 2, 1, 1)}}}}};
  const json reply = silk::check_silkscreen(
      {{"libraryPath", "C:/a.PcbLib"}, {"footprints", {"OK", "GONE"}}, {"maskExpansionMm", 0.05}}, lib);
  EXPECT_EQ(reply["success"], true);
  // GONE was never measured but still counts against the whole result, while the call itself
  // succeeds.
  EXPECT_EQ(reply["result"], "FAIL");
  EXPECT_EQ(reply["footprints"][0]["result"], "PASS");
  EXPECT_EQ(reply["footprints"][0]["closest"]["overlaps"], false);
  EXPECT_EQ(reply["footprints"][1]["error"], "footprint not found: GONE");
  EXPECT_EQ(reply["maskExpansion"], json({{"from", "the call"}, {"mm", 0.05}}));
  EXPECT_EQ(reply["unsavedChanges"], false);
}
