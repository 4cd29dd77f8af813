// The airline estimate, footprint layer naming, the layer stack reply and the
// layer stack editor through a scripted agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/board_fixtures.hpp"
#include "board/design/design.hpp"
#include "board/fplayers/fplayers.hpp"
#include "board/pcb/pcb.hpp"

using nlohmann::json;
using board_fixtures::ScopedLayerTable;

namespace {

json pad(const char* net, double x, double y) { return {{"net", net}, {"xMil", x}, {"yMil", y}}; }

// The call works in place on the whole envelope, so the pads are wrapped as a successful reply.
// They are in mils and the result is in mm, a factor of 0.0254.
json airline(json pads) {
  json reply = {{"success", true}, {"data", {{"ok", true}, {"pads", std::move(pads)}}}};
  design::add_airline_mm(reply);
  return reply["data"]["airlineMm"];
}

}  // namespace

TEST(Airline, SpanningTreeOfEachNetsPads) {
  EXPECT_EQ(airline(json::array()), json::object());
  // An empty net, an absent net and a net that is not text each drop the pad.
  EXPECT_EQ(airline({pad("", 0, 0), {{"xMil", 5}}, {{"net", 3}}}), json::object());
  // json::array keeps a one-pad list an array; plain braces around a single json can collapse to
  // that json.
  EXPECT_EQ(airline(json::array({pad("A", 10, 10)})), json({{"A", 0.0}}));
  EXPECT_EQ(airline({pad("A", 0, 0), pad("A", 1000, 0)}), json({{"A", 25.4}}));
  // Listed as 0, 300, 100 mil, the pads still join as 0-100 and 100-300, so 300 mil or 7.62 mm.
  // Chaining them in list order would give 500 mil.
  EXPECT_EQ(airline({pad("B", 0, 0), pad("B", 300, 0), pad("B", 100, 0)}), json({{"B", 7.62}}));
  // Three pads at (0,0), (3,0), (3,4) mm give 7.
  const double mil = 1 / 0.0254;
  EXPECT_EQ(airline({pad("C", 0, 0), pad("C", 3 * mil, 0), pad("C", 3 * mil, 4 * mil)}), json({{"C", 7.0}}));
  // A reply without data is left alone.
  json failed = {{"success", false}, {"errorCode", "agent_busy"}};
  design::add_airline_mm(failed);
  EXPECT_FALSE(failed.contains("data"));
}

TEST(FootprintLayers, NamesPrimitivesAndDescribesLayers) {
  ScopedLayerTable empty;
  // Layer rows are [id, name] with an optional kind number. The text, the empty array and the row
  // with a text id are skipped, so eight rows give five details.
  json reply = {{"data",
                 {{"ok", true},
                  {"layers", {{1, "Top Layer"}, {33, "Top Overlay"}, {57, ""}, {57, "Mech 1", 13}, {2, "Mid 1", 31},
                              "x", json::array(), {"1", "bad"}}},
                  {"primitives", {{{"kind", "pad"}, {"layerId", 1}}, {{"kind", "track"}, {"layerId", 1}},
                                  {{"kind", "text"}, {"layerId", 33}}, {{"layerId", 57}}, {{"layerId", 74}},
                                  {{"kind", "arc"}, {"layerId", 74.0}}}}}}};
  fplayers::name_footprint_layers(reply);
  const json& p = reply["data"]["primitives"];
  EXPECT_EQ(p[0]["layer"], "F.Cu");
  EXPECT_EQ(p[2]["layer"], "F.SilkS");
  EXPECT_EQ(p[3]["layer"], "Mech 1");
  // Id 74 has no row in layers and still gets a name, but 74.0 is a float, not an integer id, and
  // stays unnamed.
  EXPECT_EQ(p[4]["layer"], "*.Cu");
  EXPECT_FALSE(p[5].contains("layer"));
  // graphics leaves pads out: layer 1 holds a pad and a track and counts 1. Both rows of id 57
  // take the name Mech 1, even the one whose own name is empty. Kind 13 becomes text, while 31
  // adds no kind key.
  EXPECT_EQ(reply["data"]["layerDetails"],
            json({{{"id", 1}, {"name", "F.Cu"}, {"zeziruName", "Top Layer"}, {"graphics", 1}},
                  {{"id", 33}, {"name", "F.SilkS"}, {"zeziruName", "Top Overlay"}, {"graphics", 1}},
                  {{"id", 57}, {"name", "Mech 1"}, {"zeziruName", ""}, {"graphics", 1}},
                  {{"id", 57}, {"name", "Mech 1"}, {"zeziruName", "Mech 1"}, {"graphics", 1}, {"kind", "DesignatorTop"}},
                  {{"id", 2}, {"name", "Mid 1"}, {"zeziruName", "Mid 1"}, {"graphics", 0}}}));
  EXPECT_EQ(fplayers::kicad_layer_name(2, {}), "In1.Cu");
}

TEST(LayerStackReply, NamesCopperLayersAndInstallsTheTable) {
  ScopedLayerTable empty;
  json reply = {{"data", {{"ok", true}, {"layers", {{{"layerId", 1}}, {{"mid", 1}}, {{"mid", 2}}, {{"layerId", 32}}}}}}};
  pcb::layer_stack_reply(reply);
  const json& layers = reply["data"]["layers"];
  EXPECT_EQ(layers[0]["layer"], "F.Cu");
  EXPECT_EQ(layers[1]["layer"], "In1.Cu");
  EXPECT_EQ(layers[2]["layer"], "In2.Cu");
  EXPECT_EQ(layers[3]["layer"], "B.Cu");
  // Inner copper layer n has id n + 1, so mid 2 is looked up as id 3.
  EXPECT_EQ(pcb::layer_name(3), "In2.Cu");
  // Here layers sits at the top level, without a data envelope, and is still named. A single
  // copper layer leaves the shared table empty.
  json one = {{"layers", {{{"layerId", 1}}}}};
  pcb::layer_stack_reply(one);
  EXPECT_EQ(one["layers"][0]["layer"], "F.Cu");
  EXPECT_TRUE(pcb::current_layer_names().empty());
  const json failed = {{"success", false}, {"errorCode", "agent_busy"}};
  json copy = failed;
  pcb::layer_stack_reply(copy);
  EXPECT_EQ(copy, failed);
}

namespace {

// An agent that keeps a stack and applies inserts and sets the way the
// editor's steps ask; it records every command.
struct FakeStackAgent {
  // Becomes the data of each reply. Only an insert alters it; remove and set are answered with the
  // stack as it stands, so those steps are checked through sent.
  json stack;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sent;

  // The returned function holds this, so the agent has to outlive the edit that uses it.
  design::AgentCall call() {
    return [this](std::string_view command, const std::vector<std::pair<std::string, std::string>>& params,
                  std::chrono::seconds timeout) -> json {
      sent.emplace_back(std::string(command), params);
      EXPECT_EQ(timeout, std::chrono::seconds(command == "layer_stack" ? 60 : 90));
      if (command == "layer_stack_edit" && params[0].second == "insert") {
        const char* key = params[1].second == "plane" ? "plane" : "mid";
        auto& layers = stack["layers"];
        // Goes in before the last row so that Bottom stays last, which needs a stack with at least
        // one layer.
        layers.insert(layers.end() - 1, json{{key, std::stoll(params[2].second)}, {"name", "new"}, {"copperUm", 35}});
      }
      json data = stack;
      data["ok"] = true;
      return {{"success", true}, {"data", data}};
    };
  }
};

// Copper takes 4 x 35 = 140 um of the 1600, leaving 1460 for three dielectrics. L2 is signal 1 and
// L3 is plane 1: the two kinds are numbered separately.
json four_layers() {
  return {{"copperLayers", 4},
          {"totalUm", 1600},
          {"layers", {{{"name", "Top"}, {"copperUm", 35}}, {{"name", "L2"}, {"mid", 1}, {"copperUm", 35}},
                      {{"name", "L3"}, {"plane", 1}, {"copperUm", 35}}, {{"name", "Bottom"}, {"copperUm", 35}}}}};
}

}  // namespace

TEST(LayerStackEdit, AddsNumbersFromTheReturnedStack) {
  FakeStackAgent agent{{{"layers", {{{"name", "Top"}}, {{"name", "Bottom"}}}}}};
  // The empty entry defaults to a signal layer with n 1. The second gets n 2 because numbering
  // looks at the stack the first insert returned, where mid 1 now exists.
  const json reply = design::edit_layer_stack_steps({{"add", {json::object(), {{"kind", "signal"}, {"net", "GND"}}}}},
                                                    agent.call());
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["steps"], json({{{"added", "signal"}, {"n", 1}}, {{"added", "signal"}, {"n", 2}}}));
  ASSERT_EQ(agent.sent.size(), 3u);
  EXPECT_EQ(agent.sent[2].second, (std::vector<std::pair<std::string, std::string>>{
                                      {"op", "insert"}, {"kind", "signal"}, {"n", "2"}, {"net", "GND"}}));
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("The stack is changed"));
}

TEST(LayerStackEdit, RefusalsCarryTheStackSoFar) {
  struct Case {
    json args;
    const char* code;
    const char* error;
  };
  // Add, remove and set take one object as well as a list. Kind is case-sensitive, so Plane is
  // refused, while layer names ignore case, so top finds Top.
  for (const Case& c : {Case{{{"add", {{{"kind", "Plane"}}}}}, "bad_args", "add.kind is plane or signal"},
                        Case{{{"add", {{"n", 1}}}}, "layer_exists", "signal 1 is already in the stack"},
                        Case{{{"remove", {{"name", "top"}}}}, "outer_layer", "the top and bottom layers stay"},
                        Case{{{"remove", {{"name", "L9"}}}}, "layer_not_found", "no layer named L9"},
                        Case{{{"set", {{"dk", 4}}}}, "bad_args", "set entries need name"},
                        Case{{{"totalMm", 0.1}}, "too_thin", "0.1 mm leaves -13 um per dielectric"},
                        Case{{{"set", {{"name", "L2"}, {"copperUm", "70"}}}}, "bad_args",
                             "set.copperUm is the copper thickness in um"}}) {
    FakeStackAgent agent{four_layers()};
    const json reply = design::edit_layer_stack_steps(c.args, agent.call());
    EXPECT_EQ(reply["errorCode"], c.code) << c.args;
    EXPECT_EQ(reply["error"], c.error) << c.args;
    EXPECT_EQ(reply["stack"]["layers"].size(), 4u) << c.args;
    EXPECT_EQ(agent.sent.size(), 1u) << c.args;  // only the stack read
  }
}

TEST(LayerStackEdit, ThicknessSpreadsOverTheDielectrics) {
  FakeStackAgent agent{four_layers()};
  const json reply = design::edit_layer_stack_steps(
      {{"totalMm", 1.6}, {"set", {{{"name", "L2"}, {"copperUm", 35}}, {{"name", "l3"}, {"dielectricUm", 300}, {"dk", 4.2345}}}},
       {"remove", {{"name", "L3"}}}},
      agent.call());
  ASSERT_EQ(reply["success"], true) << reply;
  using P = std::vector<std::pair<std::string, std::string>>;
  // remove, the copper-only set, the caller's dielectric, then the spread
  // for the layers it does not set.
  ASSERT_EQ(agent.sent.size(), 6u);
  // The name L3 is resolved through the stack to plane 1, which is what the remove step sends.
  EXPECT_EQ(agent.sent[1].second, (P{{"op", "remove"}, {"kind", "plane"}, {"n", "1"}}));
  EXPECT_EQ(agent.sent[2].second, (P{{"op", "set"}, {"target", "L2"}, {"copperUm", "35"}}));
  // dk travels in thousandths: 4.2345 gives 4234.5, rounded to 4235. The target keeps the caller's
  // spelling.
  EXPECT_EQ(agent.sent[3].second, (P{{"op", "set"}, {"target", "l3"}, {"dielectricUm", "300"}, {"dk1000", "4235"}}));
  // (1600 - 140) / 3 is 486.67, rounded to 487; the fake still returns four layers after the
  // remove. l3 matches L3 ignoring case, so only Top and L2 receive the spread.
  EXPECT_EQ(agent.sent[4].second, (P{{"op", "set"}, {"target", "Top"}, {"dielectricUm", "487"}}));
  EXPECT_EQ(agent.sent[5].second, (P{{"op", "set"}, {"target", "L2"}, {"dielectricUm", "487"}}));
}

TEST(LayerStackEdit, AgentFailuresComeBackAsTheCheckGivesThem) {
  // With ok false and no code or error in data, the result is agent_error with a null error, and
  // reply holds the inner data, not the envelope.
  EXPECT_EQ(design::check_agent_reply({{"data", {{"ok", false}}}}).value,
            json({{"success", false}, {"errorCode", "agent_error"}, {"error", nullptr}, {"reply", {{"ok", false}}}}));
  const json busy = {{"success", false}, {"errorCode", "agent_busy"}, {"_hint", "wait"}};
  const design::AgentCall call = [&](std::string_view, const auto&, std::chrono::seconds) { return busy; };
  EXPECT_EQ(design::edit_layer_stack_steps({{"add", nullptr}}, call), busy);
}

TEST(BoardPreflight, FilePathReadsAsText) {
  struct Case {
    json args;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {json::object(), std::nullopt},
      {{{"filePath", 12}}, "12"},
      {{{"filePath", true}}, "1"},
      {{{"filePath", "C:\\B.PcbDoc"}}, "C:\\B.PcbDoc"},
  };
  for (const Case& c : cases) {
    // The result has two levels: the outer is empty when the argument is refused, the inner when
    // no filePath was given.
    const auto path = design::board_file_arg(c.args);
    ASSERT_TRUE(path.has_value()) << c.args;
    EXPECT_EQ(*path, c.path) << c.args;
  }
  // The explicit length 3 keeps the zero byte; a plain literal would end at a.
  EXPECT_FALSE(design::board_file_arg({{"filePath", std::string("a\0b", 3)}}).has_value());
}

TEST(AgentReplyCheck, AReplyWithoutDataComesBackUnchanged) {
  // A success of true is not enough: without data the check is still not ok.
  for (const json& reply : {json{{"success", false}, {"errorCode", "agent_busy"}, {"_hint", "wait"}}, json("x"),
                            json{{"success", true}, {"_hint", "kept"}}}) {
    const design::AgentCheck checked = design::check_agent_reply(reply);
    EXPECT_FALSE(checked.ok);
    EXPECT_EQ(checked.value, reply);
  }
}
