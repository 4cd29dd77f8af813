// Pours without Zeziru: the lines apply_pours sends, the joined-pad test, the
// pour state's areas and ids, the outside-script repour's life cycle and the
// repour's fallback, against a scripted agent and scripted helper seams.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <ranges>

#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/board_fixtures.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

// The envelope of a command that got through. Whether the command itself worked is told by ok
// inside data, so a script failure still has success true here.
json agent_reply(json data) { return {{"success", true}, {"roundtripMs", 1}, {"data", std::move(data)}}; }

json board_with(json pads) {
  return {{"ok", true}, {"file", "C:\\b\\P.PcbDoc"}, {"pads", std::move(pads)}};
}

// The fake port answering the board reads from `board`, the pour reads from
// `pour_reads` in turn (the last one repeats), and every edit with `edit`.
struct PourAgent : FakePort {
  json board = board_with(json::array());
  // Must hold at least one entry, because the handler uses the last index as its limit and an
  // empty list would make that wrap around.
  std::vector<json> pour_reads = {agent_reply({{"ok", true}, {"polys", json::array()}})};
  // One answer serves every command without a handler of its own, such as apply_pours,
  // rebuild_pours and run_process.
  json edit = agent_reply({{"ok", true}, {"applied", 1}, {"failed", 0}, {"results", {"ok:GND"}}});
  std::size_t pour_read = 0;

  PourAgent() {
    answers["routing_state"] = [this](const pcb::AgentCommand&) { return agent_reply(board); };
    answers["layer_stack"] = [](const pcb::AgentCommand&) {
      return agent_reply(stack_of({{{"layerId", 1}}, {{"layerId", 32}}}));
    };
    answers["pour_state"] = [this](const pcb::AgentCommand&) {
      // With three reads the calls get entries 0, 1, 2 and then 2 again, so a test lists just the
      // reads that differ.
      return pour_reads[std::min(pour_read++, pour_reads.size() - 1)];
    };
    otherwise = [this](const pcb::AgentCommand&) { return edit; };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  PourAgent(const PourAgent&) = delete;
  PourAgent& operator=(const PourAgent&) = delete;
  std::size_t count(std::string_view command) const { return of(command).size(); }
  // Gives null when the command was not sent, so tests assert on the pointer before reading
  // through it.
  const pcb::AgentCommand* first(std::string_view command) const {
    const auto found = of(command);
    return found.empty() ? nullptr : found.front();
  }
};

// Helper seams that record the life cycle's steps.
struct Helper {
  bool exe = true;
  bool stop_ok = true;
  // Three outcomes: true when the helper exited, false when it was still running at the limit, and
  // an error text when it could not be started.
  std::expected<bool, std::string> run = true;
  std::vector<std::string> steps;
  pcb::HelperIo io() {
    return {[this]() -> std::optional<std::string> {
              if (!exe) return std::nullopt;
              return "C:\\Z\\X2.exe";
            },
            [this] {
              steps.push_back("stop");
              return json{{"success", stop_ok}};
            },
            [this](std::chrono::seconds wait) {
              steps.push_back("start " + std::to_string(wait.count()));
              return json{{"success", true}};
            },
            [this](const std::string& program, std::string_view argument, std::chrono::nanoseconds limit) {
              // The limit arrives in nanoseconds and is logged in whole seconds, so the expected
              // step can end in a plain 120.
              steps.push_back("helper " + program + " " + std::string(argument) + " " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
              return run;
            }};
  }
};

// Three corners, the fewest a pour accepts, enclosing half of the square. A side of 1 mm gives
// 0,0;393701,0;393701,393701 in a script line.
json square_points(double s) { return json::array({{0, 0}, {s, 0}, {s, s}}); }

// A refusal fails the test with its error text and returns an empty list, so callers check the
// size before indexing.
std::vector<std::string> lines_of(const json& args, PourAgent& agent) {
  auto built = pcb::pour_lines(args, agent);
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().dump());
  return built ? built->lines : std::vector<std::string>{};
}

// Returns the refusal text, or "accepted" when the lines could be built.
std::string error_of(const json& args) {
  PourAgent agent;
  auto built = pcb::pour_lines(args, agent);
  return built ? std::string("accepted") : built.error().value("error", "");
}

}  // namespace

TEST(ApplyPours, TheExampleLineByteForByte) {
  PourAgent agent;
  const json pour = {{"net", "GND"},     {"layer", 1},           {"points", square_points(1)},
                     {"name", "GND pour"}, {"connect", "relief"}, {"reliefWidth", 0.25},
                     {"reliefEntries", 4}};
  // The omitted options show their defaults: order 0, dead copper removed (1), small islands kept
  // (0), minimum neck 0 and no joined pads after the last separator. A relief width of 0.25 mm is
  // 98425.2 units, sent as 98425.
  EXPECT_EQ(lines_of({{"pours", {pour}}}, agent),
            std::vector<std::string>{"P|GND|1|0|0,0;393701,0;393701,393701|1|GND pour|R|98425|0|4|0|0|"});
}

TEST(ApplyPours, FieldsOfCutoutsAndPours) {
  PourAgent agent;
  const json pts = square_points(1);
  // An unnamed cutout is numbered by its place in the list, so the third is keepout 2 although it
  // is the second without a name. A name that already starts with the prefix does not get it
  // twice, and separators are removed from names.
  const json cutouts = {{{"points", pts}}, {{"points", pts}, {"name", "edge"}}, {{"points", pts}},
                        {{"points", pts}, {"name", "Ovix mine"}}, {{"points", pts}, {"name", "a|b;c"}, {"layer", "B.Cu"}}};
  const auto lines = lines_of({{"cutouts", cutouts}}, agent);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "C|1|0,0;393701,0;393701,393701|Ovix keepout 0");
  EXPECT_TRUE(lines[1].ends_with("|Ovix edge"));
  EXPECT_TRUE(lines[2].ends_with("|Ovix keepout 2"));
  EXPECT_TRUE(lines[3].ends_with("|Ovix mine"));
  EXPECT_EQ(lines[4], "C|32|0,0;393701,0;393701,393701|Ovix abc");

  struct Case {
    json extra;
    std::size_t field;
    std::string want;
  };
  // A present order wins over pourIndex even when it is a text, which then counts as 0. Dead
  // copper stays removed unless the value is exactly false, while small islands need exactly true.
  // The connect words ignore case, and a value that is not text leaves the field empty.
  const Case cases[] = {
      {{{"order", 2}, {"pourIndex", 5}}, 3, "2"},
      {{{"order", "2"}, {"pourIndex", 5}}, 3, "0"},
      {{{"pourIndex", 5}}, 3, "5"},
      {{{"removeDead", 0}}, 5, "1"},
      {{{"removeDead", false}}, 5, "0"},
      {{{"removeSmallIslands", "true"}}, 11, "0"},
      {{{"removeSmallIslands", true}}, 11, "1"},
      {{{"connect", "THERMAL"}}, 7, "R"},
      {{{"connect", "Solid"}}, 7, "D"},
      {{{"connect", "no_connect"}}, 7, "N"},
      {{{"connect", 3}}, 7, ""},
      {{{"connect", nullptr}}, 7, ""},
      {{{"name", "a|b;c"}}, 6, "abc"},
      {{{"minNeck", 0.1}}, 12, "39370"},
  };
  for (const Case& c : cases) {
    json pour = {{"net", "GND"}, {"points", pts}};
    pour.update(c.extra);
    const auto got = lines_of({{"pours", {pour}}}, agent);
    ASSERT_EQ(got.size(), 1u) << c.extra;
    std::vector<std::string> fields;
    for (const auto piece : std::views::split(std::string_view(got[0]), '|')) fields.emplace_back(piece.begin(), piece.end());
    // Thirteen separators make fourteen fields, the last one empty here. Points are separated by
    // commas and semicolons, so they stay in one field.
    ASSERT_EQ(fields.size(), 14u) << got[0];
    EXPECT_EQ(fields[c.field], c.want) << c.extra;
  }
}

TEST(ApplyPours, RefusalsComeBeforeAnythingIsSent) {
  const json pts = square_points(1);
  struct Case {
    json args;
    std::string error;
  };
  // Cutouts are counted from 0, so the second one is cutout 1. An empty connect text is refused,
  // although null is accepted as not given. A net with a separator or line break is refused rather
  // than cleaned as names are: "GND\nP|x" would otherwise start a second pour line.
  const Case cases[] = {
      {{{"cutouts", {{{"points", pts}}, {{"points", {{0, 0}, {1, 1}}}}}}}, "cutout 1: points needs 3 or more [x,y]"},
      {{{"pours", {{{"net", "GND"}, {"points", "x"}}}}}, "pour on GND: points needs 3 or more [x,y]"},
      {{{"pours", {{{"net", "GND"}, {"points", pts}, {"connect", "thermals"}}}}},
       "pour on GND: connect \"thermals\" is not direct, relief or none"},
      {{{"pours", {{{"net", "GND"}, {"points", pts}, {"connect", ""}}}}},
       "pour on GND: connect \"\" is not direct, relief or none"},
      {{{"pours", {{{"net", "GND"}, {"points", pts}, {"solidPads", {{1, 2, 3}}}}}}},
       "pour on GND: solidPads entries are [x1, y1, x2, y2] mm"},
      {{{"pours", {{{"net", "G|ND"}, {"points", pts}}}}}, "pour on G|ND: net must not hold '|' or a line break"},
      {{{"pours", {{{"net", "GND\nP|x"}, {"points", pts}}}}},
       "pour on GND\nP|x: net must not hold '|' or a line break"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.args), c.error) << c.args;
  // Four numbers with a text among them are accepted, while three numbers alone are refused above.
  EXPECT_EQ(error_of({{"pours", {{{"net", "GND"}, {"points", pts}, {"solidPads", {{1, 2, "a", 3, 4}}}}}}}), "accepted");

  // A stale revision answers before the malformed pours are read; no request answers nothing_to_do.
  PourAgent agent;
  Helper helper;
  const json stale = pcb::apply_pours(
      {{"expectedRevision", "0"}, {"pours", {{{"net", "GND"}, {"points", "x"}}}}}, agent, helper.io());
  EXPECT_EQ(stale["errorCode"], "stale_board");
  const json nothing = pcb::apply_pours({{"pours", json::array()}, {"cutouts", json::array()}}, agent, helper.io());
  EXPECT_EQ(nothing["errorCode"], "nothing_to_do");
  // Covers both calls: neither the stale request nor the empty one reached the agent.
  EXPECT_EQ(agent.count("apply_pours"), 0u);
}

TEST(ApplyPours, JoinedPadsReadTheBoardOnce) {
  ScopedLayerTable table;
  PourAgent agent;
  json turned = pad(10, 10, 2, 1, 1, "GND", 2, 450);   // 450 degrees: as 90, 1 wide and 2 high
  json diagonal = pad(20, 10, 2, 2, 1, "GND", 2, 45);  // half the diagonal both ways
  json through = pad(30, 10, 1, 1, 74, "GND");
  json other_net = pad(10, 10, 1, 1, 1, "VCC");
  agent.board = board_with({turned, diagonal, through, other_net});
  // Builds the expected box in board units from millimetres, using the same conversion as the code
  // under test, so rounding cannot cause a mismatch.
  const auto box_text = [](double x1, double y1, double x2, double y2) {
    return std::to_string(pcb::mm_to_units(x1)) + "," + std::to_string(pcb::mm_to_units(y1)) + "," +
           std::to_string(pcb::mm_to_units(x2)) + "," + std::to_string(pcb::mm_to_units(y2));
  };
  // The first box has its corners the wrong way round; the note below shows it sorted as [10.5,
  // 11.0, 12.0, 12.0].
  const json pour = {{"net", "GND"},
                     {"layer", 32},
                     {"points", square_points(40)},
                     {"reliefGap", nullptr},
                     // touches the turned pad's right edge (x = 10.5), the through-hole pad, then nothing
                     {"solidPads", {{12, 12, 10.5, 11}, {29, 9, 31, 11}, {1, 2, 3.5, 4}}}};
  // No layer is given, so this pour is on layer 1. The box has no height and still counts as
  // touching the diagonal pad.
  const json on_top = {{"net", "GND"}, {"points", square_points(40)}, {"solidPads", {{18.7, 10, 19, 10}}}};
  auto built = pcb::pour_lines({{"pours", {pour, on_top}}}, agent);
  ASSERT_TRUE(built.has_value());
  // Two pours with boxes share one board read.
  EXPECT_EQ(agent.count("routing_state"), 1u);
  const auto last_field = [](const std::string& line) { return line.substr(line.rfind('|') + 1); };
  // The turned pad is on layer 1, not 32: only the through-hole pad joins the bottom pour.
  EXPECT_EQ(last_field(built->lines[0]), box_text(29.5, 9.5, 30.5, 10.5));
  // The 2 by 2 pad at 45 degrees reaches about 1.414 mm from its centre each way. The line carries
  // the pad's whole bounding box, about 18.586 to 21.414 in x, and not the smaller box that was
  // asked for.
  const double h = std::hypot(2.0, 2.0) / 2;
  EXPECT_EQ(last_field(built->lines[1]), box_text(20 - h, 10 - h, 20 + h, 10 + h));
  EXPECT_TRUE(built->repour);
  // Each box that joins nothing gets its own note and does not fail the pour. A reliefGap that is
  // present but null still brings its note.
  EXPECT_EQ(built->notes,
            (std::vector<std::string>{
                "pour on GND: no GND pad touches solidPads box [10.5, 11.0, 12.0, 12.0]; nothing to join there",
                "pour on GND: no GND pad touches solidPads box [1.0, 2.0, 3.5, 4.0]; nothing to join there",
                "reliefGap is not set by script on this Zeziru build (the gap is per pad type there); the relief "
                "keeps Zeziru's 10 mil (0.254 mm) air gap"}));

  json top_pour = pour;
  top_pour["layer"] = 1;
  // The turned pad spans 9.5 to 10.5 in x and 9 to 11 in y, so the box starting at x 10.5 shares
  // just an edge with it. That counts as touching.
  top_pour["solidPads"] = {{10.5, 10.5, 12, 12}};  // touches the turned pad's corner
  built = pcb::pour_lines({{"pours", {top_pour}}}, agent);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(last_field(built->lines[0]), box_text(9.5, 9, 10.5, 11));
}

TEST(ApplyPours, RepoursOutsideOnlyForConnectOrBoxesAndCountsFailedLines) {
  ScopedLayerTable table;
  const json plain = {{"net", "GND"}, {"points", square_points(1)}};
  json relief = plain;
  relief["connect"] = "relief";
  struct Case {
    json pour;
    json agent_data;
    bool repoured;
    bool success;
    std::int64_t failed;
  };
  // Without a numeric failed count, the answers starting with "err:" are counted, so the text "x"
  // gives way to 1. Setting connect is what brings the outside repour in the last case.
  const Case cases[] = {
      {plain, {{"ok", true}, {"applied", 1}, {"results", {"ok:GND"}}}, false, true, 0},
      {plain, {{"ok", true}, {"applied", 0}, {"failed", "x"}, {"results", {"err:no net GND"}}}, false, false, 1},
      {relief, {{"ok", true}, {"applied", 1}, {"failed", 0}, {"results", {"ok:GND"}}}, true, true, 0},
  };
  for (const Case& c : cases) {
    PourAgent agent;
    agent.edit = agent_reply(c.agent_data);
    Helper helper;
    const json reply = pcb::apply_pours({{"pours", {c.pour}}}, agent, helper.io());
    EXPECT_EQ(reply["success"], c.success) << c.pour;
    EXPECT_EQ(reply["failed"], c.failed);
    // The reply is const, and reading an absent key of a const json object is undefined, so the
    // key has to be there with null when no repour ran.
    EXPECT_EQ(reply["repouredOutsideScript"].is_null(), !c.repoured);
    EXPECT_EQ(helper.steps.empty(), !c.repoured);
    EXPECT_EQ(reply["zones"], json::array());
    EXPECT_TRUE(reply["revisionBefore"].is_string());
    ASSERT_NE(agent.first("apply_pours"), nullptr);
    // Filling pours can be slow, so the command must carry a limit of ten minutes.
    EXPECT_EQ(agent.first("apply_pours")->timeout, std::chrono::seconds(600));
  }
}

TEST(RepourOutsideScript, TheLoopComesBackOnEveryPathAfterAStop) {
  const std::string helper_step =
      "helper C:\\Z\\X2.exe -RPCB:ChangeObject(ContextObject=Polygon|Action=RepourAllPolygons) 120";
  struct Case {
    const char* name;
    bool exe, stop_ok;
    std::expected<bool, std::string> run;
    std::vector<std::string> steps;
    json want;
  };
  // Without the program nothing is stopped, and a failed stop ends the call before the helper
  // runs. Once the stop has worked, the start follows whether the helper exits, hangs or cannot be
  // started; otherwise the agent would be left stopped.
  const Case cases[] = {
      {"no exe", false, true, true, {}, {{"success", false}, {"error", "X2.exe not found"}}},
      {"stop fails", true, false, true, {"stop"},
       {{"success", false}, {"stage", "agent_stop"}, {"stop", {{"success", false}}}}},
      {"helper exits", true, true, true, {"stop", helper_step, "start 90"},
       {{"success", true}, {"helperExited", true}, {"seconds", 0.0}, {"agentStart", true}}},
      {"helper hangs", true, true, false, {"stop", helper_step, "start 90"},
       {{"success", false}, {"helperExited", false}, {"seconds", 0.0}, {"agentStart", true}}},
      {"helper does not start", true, true, std::unexpected(std::string("cannot start")),
       {"stop", helper_step, "start 90"},
       {{"success", false}, {"helperExited", false}, {"seconds", 0.0}, {"agentStart", true}}},
  };
  for (const Case& c : cases) {
    Helper helper{c.exe, c.stop_ok, c.run};
    json got = pcb::repour_outside_script(helper.io());
    // The measured time differs from run to run, so it is set to zero. The check matters because
    // assigning to an absent key would add it and break the comparison for the early exits.
    if (got.contains("seconds")) got["seconds"] = 0.0;
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(helper.steps, c.steps) << c.name;
  }
}

namespace {

// A pour row by position: net, layer, index, outline, filled regions and name. A region is a pair
// of an outer ring and a list of holes. A seventh value, when present, counts hatched pieces.
json pour_item(const char* name, json regions, std::int64_t index = 0, json layer = 1) {
  return {"GND", layer, index, json::array({vertex(0, 0), vertex(1, 0), vertex(1, 1)}), std::move(regions), name};
}

// All four corners of a square with side s in mm, so the area is s squared.
json ring(double s) { return json::array({{0, 0}, {U(s), 0}, {U(s), U(s)}, {0, U(s)}}); }

}  // namespace

TEST(PourState, AreasIdsAndUnfilled) {
  ScopedLayerTable table;
  // Takes 10 by 5 mm out of the 10 by 10 ring, which leaves 100 - 50 = 50 mm2 in the first zone.
  const json half_hole = json::array({{0, 0}, {U(10), 0}, {U(10), U(5)}, {0, U(5)}});
  json hatched = pour_item("", json::array());
  // No regions but three hatched pieces, so this zone must count as filled without having any
  // region area.
  hatched.push_back(3);
  const json data = {
      {"ok", true},
      {"file", "C:\\b\\P.PcbDoc"},
      {"polys",
       {pour_item("GND", {{ring(10), {half_hole, {{0, 0}, {5, 5}}}}}),  // a two-point hole subtracts nothing
        pour_item("GND", json::array()), pour_item("", json::array()), hatched,
        pour_item("X", {{ring(1), json::array()}}, 2, 2.5)}}};
  const json reply = pcb::pour_state_reply(data);
  const json& zones = reply["zones"];
  ASSERT_EQ(zones.size(), 5u);
  EXPECT_EQ(zones[0]["filledMm2"], 50.0);
  EXPECT_EQ(zones[0]["islands"], 1);
  // The two-point hole has no area but is still listed among the holes.
  EXPECT_EQ(zones[0]["fills"][0]["holes"].size(), 2u);
  EXPECT_EQ(zones[0]["fills"][0]["outline"][1], json({10.0, 0.0}));
  // Repeated names get a number from the second one on, so ids stay distinct. The same goes for
  // empty names, which become "" and "#2".
  std::vector<std::string> ids;
  for (const json& z : zones) ids.push_back(z["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"GND", "GND#2", "", "#2", "X"}));
  EXPECT_EQ(zones[1]["filled"], false);
  EXPECT_EQ(zones[1]["hatchedPieces"], 0);
  EXPECT_EQ(zones[3]["filled"], true);
  EXPECT_EQ(zones[3]["hatchedPieces"], 3);
  // A layer of 2.5 is not a whole number and falls back to L0 instead of being rounded to a real
  // layer.
  EXPECT_EQ(zones[4]["layer"], "L0");
  EXPECT_EQ(zones[4]["filledMm2"], 1.0);
  // The second GND and the first unnamed pour have neither regions nor hatched pieces.
  EXPECT_EQ(reply["unfilled"].size(), 2u);
  EXPECT_EQ(reply["filledAreaByLayerMm2"], json({{"F.Cu", 50.0}, {"L0", 1.0}}));
  EXPECT_EQ(reply["file"], "C:\\b\\P.PcbDoc");
  EXPECT_EQ(pcb::zones_of_object(reply).size(), 7u);
  // The verb's form writes the points as text: the same bytes.
  EXPECT_EQ(eda_checks::jsonio::dump(pcb::pour_state_reply(data, true)), eda_checks::jsonio::dump(reply));

  // An answer without polys or file still yields the full set of keys, with an empty list, an
  // empty object and null.
  const json empty = pcb::pour_state_reply({{"ok", true}});
  EXPECT_EQ(empty["zones"], json::array());
  EXPECT_EQ(empty["filledAreaByLayerMm2"], json::object());
  EXPECT_TRUE(empty["file"].is_null());

  // Half of a 1 by 1 mm square. Fewer than three points enclose nothing and give 0, and input that
  // is not a list gives no points.
  EXPECT_NEAR(pcb::polygon_area_mm2(json::array({{0, 0}, {U(1), 0}, {0, U(1)}})), 0.5, 1e-6);
  EXPECT_EQ(pcb::polygon_area_mm2(json::array({{0, 0}, {U(1), 0}})), 0.0);
  EXPECT_EQ(pcb::points_to_mm("x"), json::array());

  PourAgent agent;
  // The failed read is given without the usual envelope and its error code must reach the caller.
  agent.pour_reads = {{{"success", false}, {"errorCode", "agent_timeout"}}};
  EXPECT_EQ(pcb::pour_state(agent)["errorCode"], "agent_timeout");
}

TEST(Repour, FallsBackOnlyWhenNothingChanged) {
  ScopedLayerTable table;
  // The argument is the side of the filled square in mm, not its area: reads(2) is 4 mm2 and
  // reads(3) is 9 mm2.
  const auto reads = [](double area) {
    return agent_reply({{"ok", true}, {"polys", {pour_item("GND", {{ring(area), json::array()}})}}});
  };
  const json none = agent_reply({{"ok", true}, {"polys", json::array()}});
  const json two = agent_reply({{"ok", true}, {"polys", {pour_item("A", json::array()), pour_item("B", json::array())}}});
  struct Case {
    const char* name;
    json args;
    std::vector<json> pour_reads;
    bool fallback;
  };
  // The first read is taken before the repour and the second after it. Equal results on a board
  // with pours lead to the rebuild and a third read; a change in area or zone count, or having no
  // pours, does not.
  const Case cases[] = {
      {"unchanged", json::object(), {reads(2), reads(2), reads(3)}, true},
      {"area changed", json::object(), {reads(2), reads(3)}, false},
      {"zone count changed", json::object(), {reads(2), two}, false},
      {"no pours", json::object(), {none, none}, false},
      {"in script, unchanged", {{"inScript", true}}, {reads(2), reads(2), reads(3)}, true},
  };
  for (const Case& c : cases) {
    PourAgent agent;
    agent.pour_reads = c.pour_reads;
    // Serves rebuild_pours and, in the inScript case, run_process as well.
    agent.edit = agent_reply({{"ok", true}, {"rebuilt", 1}});
    Helper helper;
    const json reply = pcb::repour(c.args, agent, helper.io());
    EXPECT_EQ(agent.count("rebuild_pours"), c.fallback ? 1u : 0u) << c.name;
    EXPECT_EQ(reply["rebuiltInScript"].is_null(), !c.fallback) << c.name;
    EXPECT_EQ(reply["success"], true) << c.name;
    if (c.fallback) {
      // 9 mm2 is the 3 by 3 square of the third read, so the reply describes the board after the
      // rebuild and not the unchanged second read.
      EXPECT_EQ(reply["zones"][0]["filledMm2"], 9.0) << c.name;
    }
  }

  // inScript as a text is not true: the outside repour runs.
  PourAgent agent;
  // The reads differ, so the fallback stays out of the way and just the choice of route is tested.
  agent.pour_reads = {reads(2), reads(3)};
  Helper helper;
  json reply = pcb::repour({{"inScript", "true"}}, agent, helper.io());
  EXPECT_EQ(agent.count("run_process"), 0u);
  EXPECT_FALSE(helper.steps.empty());
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("Repoured every polygon outside the script engine"));

  PourAgent in_script;
  in_script.pour_reads = {reads(2), reads(3)};
  in_script.edit = agent_reply({{"ok", true}, {"process", "PCB:ChangeObject"}});
  reply = pcb::repour({{"inScript", true}}, in_script, helper.io());
  ASSERT_NE(in_script.first("run_process"), nullptr);
  // The in-script route passes the same action as the outside helper's command line, split into a
  // process name and its parameters.
  EXPECT_EQ(in_script.first("run_process")->params,
            (std::vector<std::pair<std::string, std::string>>{
                {"process", "PCB:ChangeObject"}, {"params", "ContextObject=Polygon|Action=RepourAllPolygons"}}));
  EXPECT_EQ(reply["run"], json({{"ok", true}, {"process", "PCB:ChangeObject"}}));
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("Repoured every polygon inside the script engine"));
}

TEST(Repour, AFailedRunOnABoardWithPoursIsNotASuccess) {
  ScopedLayerTable table;
  const json read = agent_reply({{"ok", true}, {"polys", {pour_item("GND", json::array())}}});
  PourAgent agent;
  // A single read that repeats means the board looks unchanged after the run, which triggers the
  // rebuild.
  agent.pour_reads = {read};
  agent.edit = agent_reply({{"ok", false}, {"error", "boom"}});  // the rebuild fails too
  Helper helper;
  // The helper is still running at its limit. The setting stays in force for the two calls further
  // down, which succeed in spite of it.
  helper.run = false;
  const json reply = pcb::repour(json::object(), agent, helper.io());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "repour_failed");
  EXPECT_EQ(reply["run"]["helperExited"], false);
  // The rebuild's data is passed on without its envelope, so the caller sees the reason next to
  // the failed run.
  EXPECT_EQ(reply["rebuiltInScript"], json({{"ok", false}, {"error", "boom"}}));

  // The same failed run with a rebuild that answered ok is a repour.
  PourAgent rebuilt;
  rebuilt.pour_reads = {read};
  rebuilt.edit = agent_reply({{"ok", true}, {"rebuilt", 1}});
  EXPECT_EQ(pcb::repour(json::object(), rebuilt, helper.io())["success"], true);

  // A board without pours has nothing to repour.
  PourAgent bare;
  EXPECT_EQ(pcb::repour(json::object(), bare, helper.io())["success"], true);
}
