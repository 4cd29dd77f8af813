// The quarter-turn check of two-pad parts: which parts are scored, how a turn
// is scored (spanning tree of a routable net, nearest pad of a plane-like
// one, the part's own pads left out), the suggested rotation, the order of
// the suggestions and the argument readers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/space.hpp"
#include "support/model_pads.hpp"

using model_pads::pad;
using nlohmann::json;

namespace {

struct Board {
  json model = {{"components", json::array()}, {"pads", json::array()}};

  Board& part(std::string_view ref, double x, double y, double rotation, std::vector<json> pads) {
    model["components"].push_back({{"ref", ref}, {"x", x}, {"y", y}, {"rotation", rotation}});
    for (json& p : pads) model["pads"].push_back(std::move(p));
    return *this;
  }
  // A two-pad part along x at (x, y) whose pads reach nets A and B, with their
  // far ends 10 mm below and above: a quarter turn saves about 2.1 mm.
  Board& turnable(std::string_view ref, double x, double rotation, std::string_view a = "A", std::string_view b = "B") {
    part(ref, x, 0, rotation, {pad(ref, "1", x - 1, 0, 1, 1, a), pad(ref, "2", x + 1, 0, 1, 1, b)});
    return part(std::string(ref) + "_far", x, 0, 0,
                {pad(std::string(ref) + "_far", "1", x, -10, 1, 1, a), pad(std::string(ref) + "_far", "2", x, 10, 1, 1, b),
                 pad(std::string(ref) + "_far", "3", x, 20, 1, 1, "")});
  }
};

json check(const json& board, json args = json::object()) {
  return eda_checks::run("check_orientation", {{"board", board}, {"args", std::move(args)}});
}

std::vector<std::string> refs(const json& reply) {
  std::vector<std::string> out;
  for (const json& s : reply["suggestions"]) out.push_back(s["ref"].get<std::string>());
  return out;
}

}  // namespace

TEST(CheckOrientation, SuggestsTheShortestQuarterTurn) {
  Board b;
  b.turnable("R1", 0, 270);
  const json r = check(b.model);
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["checked"], 1);  // the three-pad far part is not counted
  ASSERT_EQ(r["suggestions"].size(), 1u);
  EXPECT_EQ(r["suggestions"][0],
            (json{{"ref", "R1"}, {"rotation", 270}, {"suggested", 0.0}, {"airlineNowMm", 20.1},
                  {"airlineThenMm", 18.0}, {"savesMm", 2.1}}));
  EXPECT_NE(r["_hint"].get<std::string>().find("move_parts {parts:[{ref, rotation}]}"), std::string::npos);
  // Below the minimum saving nothing is suggested, but the part is checked.
  const json strict = check(b.model, {{"minImprovementMm", 2.2}});
  EXPECT_EQ(strict["checked"], 1);
  EXPECT_TRUE(strict["suggestions"].empty());
}

TEST(CheckOrientation, PresentOrientationWinsTiesAndRotationIsBroughtIntoRange) {
  // Pads without nets score 0 in every orientation: turn 0 is kept, and
  // -90 comes back as 270 with nothing saved.
  Board b;
  b.part("C1", 5, 5, -90, {pad("C1", "1", 4, 5, 1, 1, ""), pad("C1", "2", 6, 5, 1, 1, "")});
  // Both pads on one net that no other part reaches: the own pads are never
  // other pads, so it scores 0 too.
  b.part("C2", 0, 0, 45, {pad("C2", "1", -1, 0, 1, 1, "N"), pad("C2", "2", 1, 0, 1, 1, "N")});
  const json r = check(b.model, {{"minImprovementMm", 0}});
  EXPECT_EQ(r["checked"], 2);
  ASSERT_EQ(r["suggestions"].size(), 2u);
  EXPECT_EQ(r["suggestions"][0],
            (json{{"ref", "C1"}, {"rotation", -90}, {"suggested", 270.0}, {"airlineNowMm", 0.0},
                  {"airlineThenMm", 0.0}, {"savesMm", 0.0}}));
  EXPECT_EQ(r["suggestions"][1]["suggested"], 45.0);
  EXPECT_EQ(check(b.model)["suggestions"], json::array());
}

TEST(CheckOrientation, PlaneLikeNetsScoreByTheNearestPad) {
  // R1's pad on A sees two other pads 10 and 20 mm away; its other pad has no net.
  Board b;
  b.part("R1", 0, 0, 0, {pad("R1", "1", -1, 0, 1, 1, "A"), pad("R1", "2", 1, 0, 1, 1, "")});
  b.part("X1", 0, -10, 0, {pad("X1", "1", 0, -10, 1, 1, "A"), pad("X1", "2", 0, -20, 1, 1, "A")});
  const struct {
    json plane;
    double now;
  } cases[] = {
      {2, 10.05},    // two other pads, at the threshold: plane-like
      {3, 20.05},    // below it: the spanning tree over both and the pad
      {0, 10.05},    // every net is plane-like
      {2.0, 20.05},  // not written as an integer: the default 12
      {-1, 20.05},   // negative: the default
      {"2", 20.05},  // a text: the default
  };
  for (const auto& c : cases) {
    const json r = check(b.model, {{"minImprovementMm", 0}, {"planeNetPads", c.plane}, {"parts", {"R1"}}});
    ASSERT_EQ(r["suggestions"].size(), 1u) << c.plane;
    EXPECT_EQ(r["suggestions"][0]["airlineNowMm"], c.now) << c.plane;
  }
}

TEST(CheckOrientation, OnlyTwoPadPartsAndTheNamedOnesAreChecked) {
  Board b;
  b.part("U1", 0, 0, 0, {pad("U1", "1", 0, 0, 1, 1, "")});  // one pad
  b.turnable("R5", 30, 0);
  b.turnable("R6", 60, 0, "C", "D");
  EXPECT_EQ(check(b.model)["checked"], 2);
  const struct {
    json parts;
    std::vector<std::string> want;
  } cases[] = {
      {{"r5"}, {"R5"}},              // letter case ignored
      {{"R6", 7, "r5"}, {"R5", "R6"}},  // items that are no text are skipped
      {json::array(), {"R5", "R6"}},  // empty: every part
      {"R5", {"R5", "R6"}},          // not an array: every part
      {{"U1", "R7"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refs(check(b.model, {{"parts", c.parts}})), c.want) << c.parts;
  }
}

TEST(CheckOrientation, LargestSavingFirstAndEqualSavingsInBoardOrder) {
  Board b;
  b.turnable("R2", 0, 0);
  b.turnable("R1", 30, 0, "C", "D");
  // R3 saves more: its pads stand 2 mm from its origin.
  b.part("R3", 60, 0, 0, {pad("R3", "1", 58, 0, 1, 1, "E"), pad("R3", "2", 62, 0, 1, 1, "F")});
  b.part("Y3", 60, 0, 0, {pad("Y3", "1", 60, -20, 1, 1, "E"), pad("Y3", "2", 60, 20, 1, 1, "F"), pad("Y3", "3", 70, 20, 1, 1, "")});
  EXPECT_EQ(refs(check(b.model)), (std::vector<std::string>{"R3", "R2", "R1"}));

  namespace sp = eda_checks::space;
  EXPECT_TRUE(sp::saves_more_first({{"savesMm", 1}}, json::object()));
  EXPECT_FALSE(sp::saves_more_first({{"savesMm", "9"}}, {{"savesMm", 1}}));
}

TEST(CheckOrientation, BoardIsRequired) {
  const json r = eda_checks::run("check_orientation", {{"args", json::object()}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["errorCode"], "bad_args");
  const json empty = check(json::object());
  EXPECT_EQ(empty["checked"], 0);
  EXPECT_EQ(empty["suggestions"], json::array());
}
