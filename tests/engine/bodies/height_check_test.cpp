// The height check: side limits on rounded heights, regions, body pairs that
// collide or come too close, parts without a body and the list limit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

json body(std::string ref, double x0, double y0, double x1, double y1, double z0, double z1, const char* side = "top") {
  return {{"ref", std::move(ref)}, {"x0", x0}, {"y0", y0}, {"x1", x1}, {"y1", y1}, {"z0", z0}, {"z1", z1}, {"side", side}};
}
json check(json bodies, json args = json::object(), json extra = json::object()) {
  json input = {{"bodies", {{"success", true}, {"bodies", std::move(bodies)}}}, {"args", std::move(args)}};
  input.update(extra);
  return eda_checks::run("height_check", input);
}

}  // namespace

TEST(HeightCheck, LimitsAndRegions) {
  const json bodies = {body("U1", 0, 0, 2, 2, 0, 2.0004), body("U2", 5, 0, 7, 2, 0, 3), body("U3", 10, 0, 12, 2, 0, 1, "bottom")};
  const json r = check(bodies, {{"maxTopMm", 2}, {"maxBottomMm", 0.5}});
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["overLimit"], (json{{{"ref", "U2"}, {"side", "top"}, {"heightMm", 3.0}, {"limitMm", 2}, {"overByMm", 1.0}},
                                  {{"ref", "U3"}, {"side", "bottom"}, {"heightMm", 1.0}, {"limitMm", 0.5}, {"overByMm", 0.5}}}));
  EXPECT_EQ(r["tallest"]["top"]["ref"], "U2");
  EXPECT_EQ(r["tallest"]["bottom"]["ref"], "U3");
  // Touching a region's edge, or z1 equal to maxMm, is no hit; the third region is named by its place.
  const json regions = {{{"rect", {2, 0, 4, 2}}, {"maxMm", 1}},                 // touches U1 at x 2
                        {{"rect", {0, 0, 8, 2}}, {"maxMm", 3}, {"name", "lid"}},  // U2 equals it
                        {{"rect", {8, 2, 0, 0}}, {"maxMm", 2.5}}};
  const json hits = check(bodies, {{"regions", regions}});
  EXPECT_EQ(hits["regionHits"], (json{{{"region", "region 3"}, {"ref", "U2"}, {"heightMm", 3.0}, {"maxMm", 2.5}, {"overByMm", 0.5}}}));
  EXPECT_EQ(check(bodies, {{"regions", {json::object()}}})["error"], "each region is {rect:[x1,y1,x2,y2], maxMm, side?, name?}");
  EXPECT_EQ(check(bodies, {{"regions", {{{"maxMm", 1}, {"rect", {1, 2, 3}}}}}})["error"], "region.rect is [x1, y1, x2, y2] in mm");
  // limit 0 lists no heights while parts and tallest still describe them all.
  const json none = check(bodies, {{"limit", 0}});
  EXPECT_EQ(none["heights"], json::array());
  EXPECT_EQ(none["parts"], 3);
}

TEST(HeightCheck, BodyPairs) {
  // Two two-body parts overlapping twice: one collision, the deepest.
  const json twice = {body("A", 0, 0, 2, 2, 0, 1), body("A", 0, 3, 2, 5, 0, 1), body("B", 1.5, 0, 4, 2, 0, 1),
                      body("B", 1, 3, 4, 5, 0, 1)};
  const json r = check(twice);
  EXPECT_EQ(r["collisions"], (json{{{"parts", {"A", "B"}}, {"overlapMm", 1.0}, {"at", {1.5, 4.0}}}}));
  EXPECT_EQ(r["ok"], false);
  // 0.3 mm apart: too close with minGapMm 0.5, not with the default.
  const json side_by_side = {body("C1", 0, 0, 1, 1, 0, 1), body("C2", 1.3, 0, 2, 1, 0.5, 2)};
  EXPECT_EQ(check(side_by_side, {{"minGapMm", 0.5}})["tooClose"], (json{{{"parts", {"C1", "C2"}}, {"gapMm", 0.3}, {"at", {1.15, 0.5}}}}));
  EXPECT_EQ(check(side_by_side)["tooClose"], json::array());
  // Under a heatsink on standoffs: no pair.
  EXPECT_EQ(check({body("H1", 0, 0, 5, 5, 3, 8), body("U9", 1, 1, 2, 2, 0, 1)})["collisions"], json::array());
}

TEST(HeightCheck, PartsWithoutBodies) {
  const json input_extra = {{"board", {{"success", true}, {"components", {{{"ref", "U1"}}, {{"ref", "R7"}}, {{"ref", "J2"}}}}}}};
  json bodies = {{"success", true}, {"bodies", {body("U1", 0, 0, 1, 1, 0, 1)}}, {"noBody", {"J2", 5}}};
  const json r = eda_checks::run("height_check", json{{"bodies", bodies}, {"args", json::object()}, {"board", input_extra["board"]}});
  EXPECT_EQ(r["noBody"], (json{"J2", "R7"}));
  EXPECT_EQ(r["complete"], false);
  const json empty = check(json::array());
  EXPECT_EQ(empty["ok"], true);
  EXPECT_EQ(empty["complete"], true);
  EXPECT_EQ(empty["tallest"], (json{{"top", nullptr}, {"bottom", nullptr}}));
  const json missing = eda_checks::run("height_check", json{{"args", json::object()}});
  EXPECT_EQ(missing["errorCode"], "no_bodies");
  EXPECT_EQ(missing["error"], "the input has no bodies: pass the bodies companion (zeziru_bodies) as bodies");
}
