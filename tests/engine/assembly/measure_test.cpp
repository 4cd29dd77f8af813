// The assembly measurement of a board model: pitches, the smallest two-pad
// part, tiny footprints, fiducials, bottom-side and through-hole parts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/assembly.hpp"

using nlohmann::json;

namespace {

json pad(const char* ref, const char* name, double x, double y, double sx, double sy, const char* net = "",
         const char* shape = "rect", double drill = 0) {
  return {{"ref", ref}, {"name", name}, {"x", x},         {"y", y},    {"sizeX", sx},
          {"sizeY", sy}, {"net", net},  {"shape", shape}, {"drill", drill}};
}

json comp(const char* ref, const char* pattern, const char* side = "top") {
  return {{"ref", ref}, {"pattern", pattern}, {"side", side}};
}

json measure(const json& pads, const json& components) {
  json out;
  eda_checks::assembly::measure_assembly(out, {{"pads", pads}, {"components", components}});
  return out;
}

// A row of n pads `pitch` apart along X from (x0, y0).
void add_row(json& pads, const char* ref, int n, double x0, double y0, double pitch, const char* shape = "rect",
             double size = 0.25) {
  for (int i = 0; i < n; ++i) {
    pads.push_back(pad(ref, std::to_string(i + 1).c_str(), x0 + i * pitch, y0, size, size, ("N" + std::to_string(i)).c_str(), shape));
  }
}

}  // namespace

TEST(AssemblyMeasure, EmptyBoard) {
  for (const json& board : {json::object(), json{{"pads", 3}, {"components", "x"}}}) {
    json out;
    eda_checks::assembly::measure_assembly(out, board);
    EXPECT_EQ(out, (json{{"bottomSideParts", json::array()},
                         {"fiducials", 0},
                         {"finestBgaPitch", nullptr},
                         {"finestPitch", nullptr},
                         {"parts", 0},
                         {"smallestChip", nullptr},
                         {"throughHoleParts", json::array()},
                         {"tinyFootprints", json::array()}}));
  }
}

TEST(AssemblyMeasure, SmallestChip) {
  struct Case {
    const char* name;
    json pads;
    json components;
    json chip;
  };
  const Case cases[] = {
      {"both pads on GND: no chip",
       json::array({pad("R1", "1", 0, 0, 0.6, 0.5, "GND"), pad("R1", "2", 1, 0, 0.6, 0.5, "GND")}),
       json::array({comp("R1", "R0402")}), nullptr},
      {"from copper",
       json::array({pad("R1", "1", 0, 0, 0.6, 0.5, "GND"), pad("R1", "2", 1, 0, 0.6, 0.5, "VCC")}),
       json::array({comp("R1", "R0402")}),
       {{"padCentresMm", 1.0}, {"ref", "R1"}, {"sizeFrom", "copper"}, {"sizeMm", {1.6, 0.5}}}},
      {"from the body",
       json::array({pad("R1", "1", 0, 0, 0.6, 0.5, "GND"), pad("R1", "2", 1, 0, 0.6, 0.5, "VCC")}),
       json::array({{{"ref", "R1"}, {"pattern", "R0402"}, {"bodyMm", {0.5, 1.0}}}}),
       {{"padCentresMm", 1.0}, {"ref", "R1"}, {"sizeFrom", "body"}, {"sizeMm", {1.0, 0.5}}}},
      {"turned a quarter: the same size",
       json::array({pad("R1", "1", 0, 0, 0.6, 0.5, "A"), pad("R1", "2", 0, 1, 0.6, 0.5, "B")}),
       json::array({{{"ref", "R1"}, {"pattern", "R0402"}}}),
       {{"padCentresMm", 1.0}, {"ref", "R1"}, {"sizeFrom", "copper"}, {"sizeMm", {1.5, 0.6}}}},
      {"a sized part wins over an unsized one; the shorter long side wins",
       json::array({pad("C1", "1", 0, 0, 0, 0, "A"), pad("C1", "2", 0.5, 0, 0, 0, "B"),
                    pad("C2", "1", 5, 0, 0.6, 0.5, "A"), pad("C2", "2", 6, 0, 0.6, 0.5, "B"),
                    pad("C3", "1", 9, 0, 0.4, 0.4, "A"), pad("C3", "2", 9.6, 0, 0.4, 0.4, "B")}),
       json::array(), {{"padCentresMm", 0.6}, {"ref", "C3"}, {"sizeFrom", "copper"}, {"sizeMm", {1.0, 0.4}}}},
      {"unsized only",
       json::array({pad("C1", "1", 0, 0, 0, 0.3, "A"), pad("C1", "2", 0.5, 0, 0.3, 0.3, "B")}), json::array(),
       {{"padCentresMm", 0.5}, {"ref", "C1"}, {"sizeFrom", nullptr}, {"sizeMm", nullptr}}},
  };
  for (const Case& c : cases) EXPECT_EQ(measure(c.pads, c.components)["smallestChip"], c.chip) << c.name;
}

TEST(AssemblyMeasure, PitchFigures) {
  json pads = json::array();
  add_row(pads, "U1", 12, 0, 0, 0.5);  // an LQFP-48 side: rectangular pads
  add_row(pads, "U2", 4, 0, 10, 0.4);
  add_row(pads, "U10", 4, 0, 20, 0.4);  // equal pitch: U10 sorts before U2 by bytes
  for (int r = 0; r < 3; ++r) add_row(pads, "U3", 3, 0, 30 + r * 0.8, 0.8, "circle");  // round 3 x 3 grid
  add_row(pads, "Q1", 3, 0, 40, 0.3, "circle");  // SOT-23: three pads are never a ball grid
  add_row(pads, "U4", 4, 0, 50, 0.35, "round", 0.25);  // round pads in one row: not a grid
  const json components = json::array({comp("U1", "LQFP-48"), comp("U2", "QFN"), comp("U10", "QFN"),
                                       comp("U3", "GRID"), comp("Q1", "SOT-23"), comp("U5", "csp-4")});
  json out = measure(pads, components);
  EXPECT_EQ(out["finestBgaPitch"], (json{{"mm", 0.8}, {"ref", "U3"}}));
  EXPECT_EQ(out["finestPitch"], (json{{"mm", 0.3}, {"ref", "Q1"}}));
  pads.erase(pads.end() - 7, pads.end());  // Q1 and U4 gone
  out = measure(pads, components);
  EXPECT_EQ(out["finestPitch"], (json{{"mm", 0.4}, {"ref", "U10"}}));
  // A CSP or BGA pattern makes any part a ball-grid part.
  add_row(pads, "U5", 3, 0, 60, 0.35);
  EXPECT_EQ(measure(pads, components)["finestBgaPitch"], (json{{"mm", 0.35}, {"ref", "U5"}}));
}

TEST(AssemblyMeasure, WholeBoardFigures) {
  const json pads = json::array({
      pad("J1", "1", 0, 0, 1.6, 1.6, "A", "circle", 0.8),
      pad("J1", "2", 2.54, 0, 1.6, 1.6, "B", "circle", 0.8),
      pad("C7", "1", 10, 0, 0.5, 0.5, "A"),
      pad("C7", "2", 11, 0, 0.5, 0.5, "B"),
      {{"name", "fid2"}, {"x", 1}, {"y", 1}},
      {{"ref", ""}, {"name", "FIDX"}},
      {{"ref", "FID1"}, {"name", "1"}},
  });
  const json components = json::array({
      comp("J1", "HDR-2"),
      comp("C7", "r_0402m_1005", "bottom"),
      comp("R9", "R_0402_1005Metric", "bottom"),  // no pads: not counted anywhere
      comp("FID1", "Fiducial_1mm"),
      comp("M1", "FIDUCIAL-0.5"),
      {{"pattern", "C0201"}},
  });
  const json out = measure(pads, components);
  EXPECT_EQ(out["throughHoleParts"], json({"J1"}));
  EXPECT_EQ(out["fiducials"], 4);  // FID1, M1 by pattern, free pads fid2 and FIDX
  EXPECT_EQ(out["bottomSideParts"], json({"C7"}));
  // J1, C7, FID1, and the part without a ref, which the free pads without one match.
  EXPECT_EQ(out["parts"], 4);
  EXPECT_EQ(out["tinyFootprints"],
            json::array({{{"footprint", "r_0402m_1005"}, {"ref", "C7"}}, {{"footprint", "C0201"}, {"ref", nullptr}}}));
  EXPECT_EQ(out["smallestChip"]["ref"], "C7");  // J1's drilled pads are not surface-mount pads
}
