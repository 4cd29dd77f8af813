// The artwork import's arguments, layer table, region lines and dry run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"
#include "board/silk/svgart.hpp"

using nlohmann::json;

namespace {

constexpr const char* kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm" viewBox="0 0 10 10">)"
    R"(<path d="M0 0 H10 V10 H0 Z M3 3 V7 H7 V3 Z" fill="black" fill-rule="evenodd"/></svg>)";

// Zeziru is never asked: a command sent or a document opened through this
// port fails the test. One port serves every test: nothing is ever kept in it.
FakePort& no_board() {
  static FakePort port = [] {
    FakePort p;
    p.otherwise = [](const pcb::AgentCommand&) {
      ADD_FAILURE() << "the agent was asked";
      return json();
    };
    p.open_failure = [](const std::string&) {
      ADD_FAILURE() << "a document was opened";
      return std::optional<json>();
    };
    return p;
  }();
  return port;
}
std::optional<json> not_running() { return json{{"success", false}, {"errorCode", "zeziru_not_running"}}; }

}  // namespace

TEST(ImportSvg, TheLayerTable) {
  EXPECT_EQ(silk::import_layer_number("F.SilkS"), 33);
  EXPECT_EQ(silk::import_layer_number("B.Mask"), 38);
  EXPECT_EQ(silk::import_layer_number("L57"), 57);
  EXPECT_EQ(silk::import_layer_number("L+57"), 57);
  EXPECT_EQ(silk::import_layer_number("F.Cu"), 1);
  EXPECT_EQ(silk::import_layer_number("B.Cu"), 32);
  // Letter case counts: the lower-case name goes to the copper lookup, which has no such name.
  EXPECT_EQ(silk::import_layer_number("f.silks"), pcb::layer_number_from_arg(json("f.silks")));
  EXPECT_EQ(silk::import_layer_number("Lx"), pcb::layer_number_from_arg(json("Lx")));
}

TEST(ImportSvg, RegionLinesInInternalUnitsWithTheNetCleaned) {
  EXPECT_EQ(silk::region_line(33, "", json::parse("[[1, 2], [-0.5, \"x\"], [3]]")),
            "Y|33||393701,787402;-196850,0;1181102,0");
  EXPECT_EQ(silk::region_line(1, "G|N\r\nD", json::parse("[[0, 0]]")), "Y|1|GND|0,0");
  EXPECT_EQ(silk::region_line(1, "", json::parse("[[1e300, -1e300]]")),
            "Y|1||9223372036854775807,-9223372036854775808");
}

TEST(ImportSvg, ADryRunNeedsNoZezirusAndChecksNoLayer) {
  const json reply = silk::import_svg(
      {{"svg", kSquare}, {"svgPath", "/no/such/file.svg"}, {"at", {0, 0}}, {"layer", "Nowhere"}, {"dryRun", true},
       {"widthMm", 10}},
      no_board(), &not_running);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["dryRun"], true);
  EXPECT_EQ(reply["layer"], "Nowhere");
  EXPECT_EQ(reply["polygons"], 1);
  EXPECT_EQ(reply["holes"], 1);
  EXPECT_EQ(reply["_hint"], "Nothing changed. Call again without dryRun to place it.");
  // Not the JSON true: a real run, which needs Zeziru.
  EXPECT_EQ(silk::import_svg({{"svg", kSquare}, {"at", {0, 0}}, {"dryRun", "true"}}, no_board(),
                             &not_running)["errorCode"],
            "zeziru_not_running");
}

TEST(ImportSvg, ArgumentRefusals) {
  struct Case {
    json args;
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {json::object(), "bad_args", "svgPath or svg is required"},
      {{{"svg", kSquare}}, "bad_args", "at [x, y] in mm is required"},
      {{{"svg", kSquare}, {"at", {1, 2, 3}}}, "bad_args", "at [x, y] in mm is required"},
      {{{"svg", kSquare}, {"at", {1, "2"}}}, "bad_args", "at [x, y] in mm is required"},
  };
  for (const Case& c : cases) {
    const json reply = silk::import_svg(c.args, no_board(), &not_running);
    EXPECT_EQ(reply, json({{"success", false}, {"errorCode", c.code}, {"error", c.error}})) << c.args;
  }
  // Places and sizes past any board: a far anchor, a width of no size, and
  // artwork whose drawn size is none (a circle of radius 1e300).
  const std::pair<json, std::string> far[] = {
      {{{"svg", kSquare}, {"at", {1e308, 0}}}, "at must be within 10000 mm of the origin"},
      {{{"svg", kSquare}, {"at", {0, 0}}, {"widthMm", -5}}, "widthMm must be above 0 mm and at most 10000 mm"},
      {{{"svg", R"(<svg xmlns="http://www.w3.org/2000/svg"><circle cx="0" cy="0" r="1e300"/></svg>)"}, {"at", {0, 0}},
        {"dryRun", true}},
       "the artwork's drawn size must be at most 10000 mm a side; give widthMm or scale to fit it"},
  };
  for (const auto& [args, error] : far) {
    const json reply = silk::import_svg(args, no_board(), &not_running);
    EXPECT_EQ(reply["errorCode"], "bad_args") << reply;
    EXPECT_EQ(reply["error"], error);
  }
  const json missing =
      silk::import_svg({{"svgPath", "/no/such/file.svg"}, {"at", {0, 0}}}, no_board(), &not_running);
  EXPECT_EQ(missing["errorCode"], "file_not_found");
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("/no/such/file.svg: ")) << missing;
}

// Placed regions answer their ids: the agent gives each region's graphic line,
// and its id is the one the graphics list (and remove_graphics) gives it.
TEST(ImportSvg, PlacedRegionsAnswerTheirGraphicIds) {
  const std::string line = "polygon:33:0,0,3937008,3937008";
  ScriptedAgent agent;
  agent.answers["routing_state"] = [](const auto&) { return agent_ok({{"ok", true}, {"file", "B.PcbDoc"}}); };
  agent.answers["edit_board"] = [&](const pcb::AgentCommand&) {
    return agent_ok({{"ok", true}, {"applied", 1}, {"failed", 0}, {"results", {"ok:" + line}}});
  };
  const json reply = silk::import_svg({{"svg", kSquare}, {"at", {0, 10}}}, agent, [] { return std::optional<json>(); });
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["ids"], json::array({pcb::parse_board_graphic(line).id}));
  EXPECT_TRUE(reply["ids"][0].get<std::string>().starts_with("polygon-"));
}
