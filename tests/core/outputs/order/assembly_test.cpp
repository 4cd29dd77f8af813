// The assembly check's gathering (LCSC numbers, body sizes) and touch-ups,
// with the board, the agent and the BOM played by its seam and the checks
// engine run for real.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "outputs/order/assembly.hpp"

using nlohmann::json;

// The three helpers are tested on plain JSON, without the script below, because they work on their
// arguments alone.
TEST(AssemblyGathering, LcscNumbersAndBodySizes) {
  // Numbers are trimmed, repeats are dropped and the order of first appearance is kept. A line
  // counts as bought unless purchase is false, so C9 is left out while lines without the field
  // stay. The empty string and the number 5 are skipped.
  const json lines = {{{"lcsc", "C123"}, {"purchase", true}}, {{"lcsc", " C45 "}}, {{"lcsc", "C123"}},
                      {{"lcsc", ""}},                         {{"lcsc", "C9"}, {"purchase", false}}, {{"lcsc", 5}}};
  EXPECT_EQ(order::lcsc_numbers(lines), (json{"C123", "C45"}));

  // Sizes are given as the long side, then the short side. Boxes with w and h are turned first and
  // then compared side by side: U1 gives 2 by 1 and 3 by 0.5, so 3 by 1. Boxes with corners are
  // joined: R1 spans 0 to 3 and 0 to 2, so 3 by 2. C1 has no width and is dropped, as is the entry
  // whose ref is a number.
  const json boxes = {{{"ref", "U1"}, {"w", 2}, {"h", 1}},
                      {{"ref", "U1"}, {"w", 0.5}, {"h", 3}},
                      {{"ref", "R1"}, {"x0", 0}, {"y0", 0}, {"x1", 1}, {"y1", 2}},
                      {{"ref", "R1"}, {"x0", 0.5}, {"y0", 0}, {"x1", 3}, {"y1", 1}},
                      {{"ref", "C1"}, {"x0", 1}, {"y0", 0}, {"x1", 1}, {"y1", 2}},
                      {{"ref", 7}, {"w", 1}, {"h", 1}}};
  EXPECT_EQ(order::body_sizes(boxes), (json{{"R1", {3, 2}}, {"U1", {3, 1}}}));

  // The name is replaced in string values at any depth and at each place it occurs, with or
  // without a closing bracket. Object keys are left as they are.
  json reply = {{"_hint", "run (panelize first"}, {"rules", {{{"detail", "a (panelize) b (panelize"}}}}, {"(panelize", 1}};
  order::name_panelize_verb(reply);
  EXPECT_EQ(reply, (json{{"_hint", "run (zeziru_panelize first"},
                         {"rules", {{{"detail", "a (zeziru_panelize) b (zeziru_panelize"}}}},
                         {"(panelize", 1}}));
}

namespace {

// The replies are plain members, so a test can change one between calls, and `order` logs the
// calls in sequence.
struct AssemblyScript {
  json board = {{"success", true},
                {"components", {{{"ref", "U1"}}, {{"ref", "u2"}}}},
                {"pads", json::array()},
                {"outline", {{0, 0}, {50, 0}, {50, 50}, {0, 50}}}};
  json bom_reply = {{"success", true},
                    {"lines", {{{"lcsc", "C1"}}}},
                    {"checks", {{"jlcpcb", {{"linesWithoutLcsc", {"U2"}}}}}}};
  json board_seen;
  std::vector<std::string> order;

  // The callables hold a pointer to this script, so it has to outlive them.
  order::AssemblyIo io() {
    return {[] { return std::optional<json>(); },
            [this](const std::string& path, std::uint64_t) -> std::optional<json> {
              order.push_back("open " + path);
              return json{{"success", false}, {"error", "cannot open"}};
            },
            [this] {
              order.push_back("routing_state");
              return board;
            },
            [this](std::string_view command, std::uint64_t) -> json {
              order.push_back(std::string(command));
              if (command == "bodies") {
                return {{"success", true},
                        {"data", {{"ok", true}, {"bodies", {{"U1", 1, 10000, 0, 0, 0, 118110, 78740, 0, json::array()},
                                                            {"U2", 1, 10000, 0, 0, 0, 118110, 78740, 0, json::array()}}}}}};
              }
              // Any command other than bodies gets this reply; the test sees layer_stack arrive
              // here.
              return {{"success", true}, {"data", {{"ok", true}, {"copperLayers", 2}}}};
            },
            [this](const json& args) {
              order.push_back("bom " + args.dump());
              return bom_reply;
            }};
  }
};

}  // namespace

TEST(AssemblyCheck, FeedsTheEngineAndTouchesUpItsReply) {
  AssemblyScript s;
  const json reply = order::assembly_check({{"projectPath", "p.PrjPcb"}, {"panelMm", {100, 100}}}, s.io());
  // The BOM is read first and with write set to false, so a check leaves no BOM files behind. The
  // board, its bodies and its layer stack follow.
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(s.order, (std::vector<std::string>{R"(bom {"projectPath":"p.PrjPcb","write":false})", "routing_state", "bodies",
                                               "layer_stack"}));
  EXPECT_TRUE(reply.contains("service")) << reply;
  EXPECT_TRUE(reply["_hint"].get<std::string>().ends_with(
      " zeziru_bom writes the JLCPCB BOM, zeziru_export_manufacturing the pick-and-place."))
      << reply["_hint"];
  EXPECT_FALSE(reply.dump().find("bomError") != std::string::npos);

  // A BOM that fails does not fail the check. Its error takes the place of the list of lines
  // without a number, and a fixed sentence stands in when the reply has no error text.
  s.bom_reply = {{"success", false}, {"error", "no sheets"}};
  EXPECT_EQ(order::assembly_check({{"projectPath", "p.PrjPcb"}}, s.io())["linesWithoutLcsc"],
            (json{{"bomError", "no sheets"}}));
  s.bom_reply = {{"success", false}};
  EXPECT_EQ(order::assembly_check({{"projectPath", "p.PrjPcb"}}, s.io())["linesWithoutLcsc"],
            (json{{"bomError", "the BOM could not be read"}}));

  // The open failure is the reply, after the BOM was read.
  s.order.clear();
  EXPECT_EQ(order::assembly_check({{"projectPath", "p.PrjPcb"}, {"filePath", "b.PcbDoc"}}, s.io()),
            (json{{"success", false}, {"error", "cannot open"}}));
  // The two calls are the BOM and the open; after the failed open the board is not asked for
  // anything.
  EXPECT_EQ(s.order.size(), 2u);
  s.board = {{"success", false}, {"errorCode", "no_current_board"}};
  // Without a filePath nothing is opened, and the failure of the current board is passed on
  // unchanged.
  EXPECT_EQ(order::assembly_check(json::object(), s.io()), s.board);
}
