// The cost estimate through the engine entry: the board figures, the layer row,
// promotion tiers, the thickness factor, assembly, the quantities and the
// assumption texts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/cost.hpp"
#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

// Every pad sits at the same spot with the same size, since the figures tested here depend on the
// ref, the drill and the layer. A drill of 0 makes a surface-mount pad.
json pad(std::string ref, double drill, std::string layer = "F.Cu") {
  return {{"ref", ref}, {"name", "1"}, {"x", 10}, {"y", 10}, {"sizeX", 1}, {"sizeY", 1}, {"drill", drill}, {"layer", layer}};
}

// 100 x 80 mm; R1 and R2 surface-mount with one pattern, J1 through-hole on
// the bottom, U9 without pads.
json board() {
  // The area is 8000 square mm, or 0.008 square metres, which the price sums below build on. J1
  // has one drilled and one undrilled pad, so it tests how a mixed part is counted.
  return {{"outline", {{0, 0}, {100, 0}, {100, 80}, {0, 80}}},
          {"pads", {pad("R1", 0), pad("R1", 0), pad("R2", 0), pad("R2", 0), pad("J1", 1.0, "*.Cu"), pad("J1", 0)}},
          {"components", {{{"ref", "R1"}, {"pattern", "0603"}}, {{"ref", "R2"}, {"pattern", "0603"}},
                          {{"ref", "J1"}, {"pattern", "HDR"}, {"side", "bottom"}}, {{"ref", "U9"}, {"pattern", "QFN"}}}},
          {"vias", {{{"position", {{"x", 5}, {"y", 5}}}, {"size", 0.6}, {"drill", 0.3}}}}};
}

// The outer braces of the default make a list with a single row in it. At 20 setup and 50 per
// square metre, ten boards cost 20 + 50 x 0.008 x 10 = 24.
json prices(json rows = {{{"layers", 2}, {"setup", 20}, {"perM2", 50}}}) {
  return {{"vendor", "Fab"}, {"url", "https://fab.example/prices"}, {"read", "2026-09-03"}, {"currency", "USD"}, {"pcb", rows}};
}

// Members of extra go beside board and args at the top level of the input, where prices and stack
// are read, and replace a member of the same name.
json estimate(json args, json extra = json::object()) {
  json in = {{"board", board()}, {"args", std::move(args)}};
  for (auto& [k, v] : extra.items()) in[k] = v;
  return eda_checks::run("estimate_cost", in);
}

}  // namespace

TEST(EngineCost, BoardFiguresWithoutPrices) {
  const json reply = estimate(json::object());
  EXPECT_EQ(reply["success"], true);
  EXPECT_TRUE(reply["prices"].is_null());
  EXPECT_TRUE(reply["source"].is_null());
  // These are the quantities used when the caller names none.
  EXPECT_EQ(reply["quantities"], json({5, 10, 30, 100}));
  const json& b = reply["board"];
  EXPECT_EQ(b["widthMm"], 100.0);
  EXPECT_EQ(b["areaMm2"], 8000.0);
  EXPECT_EQ(b["layers"], 2);  // F.Cu only named, but at least 2
  EXPECT_TRUE(b["thicknessMm"].is_null());
  EXPECT_EQ(b["minDrillMm"], 0.3);
  // The via and the drilled pad of J1. The smallest drill above is the via's 0.3, as undrilled
  // pads do not count as 0.
  EXPECT_EQ(b["holes"], 2);
  EXPECT_EQ(b["smdParts"], 2);
  // One drilled pad is enough to make J1 a through-hole part, so it is not among the surface-mount
  // parts as well.
  EXPECT_EQ(b["thtParts"], 1);
  // U9 is left out because it has no pads to solder, and its pattern is missing from the unique
  // parts for the same reason.
  EXPECT_EQ(b["totalParts"], 3);
  // Joints are counted by pad, not by part: four pads of R1 and R2 plus the undrilled pad of J1.
  // The drilled pad of J1 is the one through-hole joint.
  EXPECT_EQ(b["smdJoints"], 5);
  EXPECT_EQ(b["thtJoints"], 1);
  // R1 and R2 share the pattern 0603 and count once; HDR is the second.
  EXPECT_EQ(b["uniqueParts"], 2);
  EXPECT_EQ(b["assemblySides"], json({"bottom", "top"}));
  EXPECT_EQ(reply["notes"],
            json({"thicknessMm: no stack in the input, so the thickness is unknown and no thickness surcharge is applied",
                  "minGapMm: the board's clearance rule, and no rules came in the input"}));
  // Entries that are not whole numbers above 0 are dropped one by one, and the rest stand. The
  // call is refused only when nothing usable is left, as with the single 0 below.
  EXPECT_EQ(estimate({{"quantities", {0, 5, "x", 2.5}}})["quantities"], json({5}));
  const json refused = estimate({{"quantities", {0}}});
  EXPECT_EQ(refused["errorCode"], "bad_args");
  EXPECT_EQ(refused["error"], "quantities are whole numbers above 0, e.g. [5, 10, 30, 100]");
}

TEST(EngineCost, BoardPrices) {
  json reply = estimate({{"quantities", {10}}}, {{"prices", prices()}});
  ASSERT_EQ(reply["success"], true) << reply;
  // 20 setup plus 50 x 0.008 x 10 = 4 for the area gives 24 for the batch, or 2.4 a board. Without
  // assembly the total equals the board price.
  EXPECT_EQ(reply["prices"], json({{{"quantity", 10}, {"board", 24.0}, {"total", 24.0}, {"perBoard", 2.4}, {"currency", "USD"}}}));
  EXPECT_EQ(reply["assumptions"], json({"Board: 20 setup plus 50 per square metre of boards, from the 2-layer row."}));
  EXPECT_EQ(reply["source"], json({{"name", "Fab"}, {"url", "https://fab.example/prices"}, {"read", "2026-09-03"}}));
  EXPECT_EQ(reply["rough"], true);
  // With prices the quantities appear in the price rows instead of in a list of their own.
  EXPECT_FALSE(reply.contains("quantities"));

  // The smallest row that serves the board's layers, the first on equals.
  const json stack4 = {{"copperLayers", 4}};
  // The 6-layer row comes first and has the lowest setup, yet the 4-layer row is the closer fit.
  // The different setups show which row was taken.
  const json rows = {{{"layers", 6}, {"setup", 1}}, {{"layers", 4}, {"setup", 2}}, {{"layers", 4}, {"setup", 3}}};
  reply = estimate({{"quantities", {1}}}, {{"prices", prices(rows)}, {"stack", stack4}});
  EXPECT_TRUE(reply["assumptions"][0].get<std::string>().ends_with("from the 4-layer row.")) << reply;
  // A row without perM2 adds nothing for the area, so the price is the setup of 2 alone.
  EXPECT_EQ(reply["prices"][0]["board"], 2.0);
  reply = estimate(json::object(), {{"prices", prices({{{"layers", 1}}, {{"layers", 2}}})}, {"stack", stack4}});
  EXPECT_EQ(reply["errorCode"], "bad_prices");
  EXPECT_EQ(reply["error"], "the price record has no row for 4 copper layers");
  EXPECT_EQ(estimate(json::object(), {{"prices", {{"pcb", "x"}}}})["error"], "the price record has no pcb rows");
}

TEST(EngineCost, PromotionThicknessAndAssembly) {
  // The board is 100 x 80 and the promotion allows 80 x 100, so it qualifies when turned. Each
  // tier pairs a quantity with the price of the whole batch.
  json p = prices({{{"layers", 2}, {"setup", 20}, {"perM2", 50}, {"promo", {{"maxMm", {80, 100}}, {"prices", {{5, 2}, {10, 5}}}}}}});
  json reply = estimate({{"quantities", {5, 8, 30}}}, {{"prices", p}});
  EXPECT_EQ(reply["prices"][0]["board"], 2.0);
  // A quantity between tiers takes the next one up: 8 boards pay the price for 10.
  EXPECT_EQ(reply["prices"][1]["board"], 5.0);
  // 20 + 50 x 0.008 x 30 = 32.
  EXPECT_EQ(reply["prices"][2]["board"], 32.0);  // no tier covers 30: the row formula
  EXPECT_EQ(reply["assumptions"][1], "Boards up to 80 x 100 mm take the promotional prices [[5,2],[10,5]] where they cover the quantity.");

  struct Thickness {
    double total_um, factor, want_board;
    bool assumption;
  };
  // The factor applies only off the standard thickness, where 24 x 1.3 = 31.2. A factor below 1
  // gives no discount: the price stays at 24 and no assumption is listed.
  for (const Thickness& t : {Thickness{1600, 1.3, 24.0, false}, Thickness{2000, 1.3, 31.2, true}, Thickness{2000, 0.8, 24.0, false}}) {
    json with = prices();
    with["thickness"] = {{"standardMm", 1.6}, {"factor", t.factor}};
    reply = estimate({{"quantities", {10}}}, {{"prices", with}, {"stack", {{"totalUm", t.total_um}}}});
    EXPECT_EQ(reply["prices"][0]["board"], t.want_board) << t.total_um << " " << t.factor;
    EXPECT_EQ(reply["assumptions"].size(), t.assumption ? 2u : 1u);
    if (t.assumption) {
      EXPECT_EQ(reply["assumptions"][1], "A thickness other than 1.6 mm multiplies the board price by 1.3.");
    }
  }

  json with = prices();
  with["assembly"] = {{"setupPerSide", 10}, {"stencilPerSide", 5}, {"perSmdJoint", 0.1}, {"perThtJoint", 0.5}, {"perExtendedPart", 3}};
  // The number is not text and is skipped, so the last assumption names shipping alone.
  with["excludes"] = {"shipping", 7};
  // There are more basic parts than the 2 unique ones, and the count of extended parts stops at 0
  // instead of going negative.
  reply = estimate({{"quantities", {10}}, {"assembly", true}, {"basicParts", 5}}, {{"prices", with}});
  // (10 + 5) x 2 sides + (0.1 x 5 + 0.5 x 1) x 10 + 3 x 0 extended parts
  EXPECT_EQ(reply["prices"][0]["assembly"], 40.0);
  // The 24 for the boards plus the 40 for assembly.
  EXPECT_EQ(reply["prices"][0]["total"], 64.0);
  EXPECT_EQ(reply["assumptions"],
            json({"Board: 20 setup plus 50 per square metre of boards, from the 2-layer row.",
                  "Assembly: setup and stencil per assembled side (2 side(s)), per joint, and a loading fee per extended part "
                  "(0 of 2 unique parts counted as extended).",
                  "Component cost is not included: price the BOM with ovix-parts-search.", "Not included: shipping."}));
  // With no basicParts, both unique parts count as extended, and the text tells the caller how to
  // change that.
  reply = estimate({{"assembly", true}}, {{"prices", with}});
  EXPECT_TRUE(reply["assumptions"][1].get<std::string>().ends_with(
      "(2 of 2 unique parts counted as extended; pass basicParts to count the basic ones)."));
  reply = estimate({{"assembly", true}}, {{"prices", prices()}});
  EXPECT_EQ(reply["error"], "assembly was asked for, but the price record has no assembly rates");
}

TEST(EngineCost, NoOutlineIsNotPriced) {
  // A missing outline is an error only once prices are given, so the same input is run before and
  // after they are added.
  json in = {{"board", {{"pads", json::array()}}}, {"args", json::object()}};
  EXPECT_EQ(eda_checks::run("estimate_cost", in)["success"], true);  // the figures alone
  in["prices"] = prices();
  const json reply = eda_checks::run("estimate_cost", in);
  EXPECT_EQ(reply["errorCode"], "no_outline");
  EXPECT_EQ(reply["error"], "the board has no outline, so its area cannot be priced");
  EXPECT_FALSE(reply.contains("_hint"));
}

// Designators match byte for byte and keep list order; objects without a text
// ref answer only the question with no designator.
TEST(FindByRef, MatchesExactTextInListOrder) {
  // The list holds a repeated ref, a different case, a missing ref, a number as ref and an empty
  // text; n is the position, which shows the order of the matches.
  const json items = json::parse(R"([{"ref": "R1", "n": 0}, {"ref": "r1", "n": 1}, {"n": 2}, {"ref": 7, "n": 3},
                                     {"ref": "R1", "n": 4}, {"ref": "", "n": 5}])");
  const auto index = eda_checks::cost::index_by_ref(std::span<const json>(items.get_ref<const json::array_t&>()));
  const auto numbers = [&](std::optional<std::string_view> ref) {
    std::vector<int> out;
    for (const json* item : eda_checks::cost::find_by_ref(index, ref)) out.push_back((*item)["n"].get<int>());
    return out;
  };
  EXPECT_EQ(numbers("R1"), (std::vector<int>{0, 4}));
  EXPECT_EQ(numbers("r1"), (std::vector<int>{1}));
  // An empty text is still a text ref, so it matches the item with the empty ref and not the items
  // without one.
  EXPECT_EQ(numbers(""), (std::vector<int>{5}));
  EXPECT_EQ(numbers("R1 "), (std::vector<int>{}));
  // No designator finds the item without a ref and the one whose ref is a number.
  EXPECT_EQ(numbers(std::nullopt), (std::vector<int>{2, 3}));
}
