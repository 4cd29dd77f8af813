// The footprint model of the agent's "lib_fp" data, and reading a footprint
// through the seams of the readiness guard, the open and the agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/fplayers/fplayers.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"

using nlohmann::json;

namespace {

// 1 mil at the default 10000000 units per inch is 10000 units.
constexpr std::int64_t kMil = 10000;

// The path keeps its forward slashes, which the check of "library" depends on.
json model_of(const json& data) { return project::footprint_model(data, "C:/lib/Parts.PcbLib", &fplayers::footprint_layers); }

// A pad row holds number, x, y, width, height, hole, layer id, shape code, rotation and plated
// flag. Rotation is in thousandths of a degree, so 45500 gives 45.5. The row of pad 4 stops after
// the shape and still reads as pth, so a missing flag counts as plated. The last row puts texts
// where numbers belong: layer "x" becomes id 0, named L0, and rotation "turned" becomes 0.
TEST(FootprintModel, PadsByTypeShapeRotationAndUnits) {
  const json data = {{"pads",
                      {{"1", 0, 0, 10 * kMil, 20 * kMil, 0, 1, 2, 45500, false},
                       {"2", 100 * kMil, 0, 10 * kMil, 10 * kMil, 40 * kMil, 74, 1, 0, false},
                       {"3", 200 * kMil, 0, 10 * kMil, 10 * kMil, 40 * kMil, 74, 4, 0, true},
                       {"4", 300 * kMil, 0, 10 * kMil, 10 * kMil, 40 * kMil, 74, 6},
                       {5, kMil, -kMil, 0, 0, 0, "x", 9, "turned"}}}};
  const json m = model_of(data);
  struct Case {
    std::size_t pad;
    const char* type;
    const char* shape;
    const char* layer;
  };
  const Case cases[] = {{0, "smd", "rect", "F.Cu"},
                        {1, "npth", "round", "*.Cu"},
                        {2, "pth", "circle", "*.Cu"},
                        {3, "pth", "other", "*.Cu"},
                        {4, "smd", "roundrect", "L0"}};
  // Stops on a wrong count, since indexing a const json array past its end is not checked.
  ASSERT_EQ(m["pads"].size(), 5u);
  for (const Case& c : cases) {
    const json& p = m["pads"][c.pad];
    EXPECT_EQ(p["type"], c.type) << c.pad;
    EXPECT_EQ(p["shape"], c.shape) << c.pad;
    EXPECT_EQ(p["layers"], json::array({c.layer})) << c.pad;
  }
  EXPECT_EQ(m["pads"][0]["rotation"], 45.5);
  EXPECT_EQ(m["pads"][0]["sizeMm"], json({0.254, 0.508}));
  EXPECT_EQ(m["pads"][4]["number"], 5);
  EXPECT_EQ(m["pads"][4]["at"], json({0.025, -0.025})) << "one mil is 0.025 mm, rounded to 3 decimals";
  EXPECT_EQ(m["pads"][4]["rotation"], 0);
  // Plated holes decide the mount even with smd and npth pads beside them.
  EXPECT_EQ(m["attributes"]["mount"], "through_hole");
}

TEST(FootprintModel, MountIsSmdWithoutAPlatedHole) {
  const json only_npth = {{"pads", {{"1", 0, 0, kMil, kMil, 40 * kMil, 74, 1, 0, false}}}};
  EXPECT_EQ(model_of(only_npth)["attributes"]["mount"], "smd");
  // An agent reply without any keys still gives a full model, with empty lists, a courtyard of
  // four zeros and null texts.
  const json m = model_of(json::object());
  EXPECT_EQ(m["attributes"]["mount"], "smd");
  EXPECT_EQ(m["pads"], json::array());
  EXPECT_EQ(m["courtyardMm"], json({0, 0, 0, 0}));
  EXPECT_EQ(m["name"], nullptr);
  EXPECT_EQ(m["description"], nullptr);
  EXPECT_EQ(m["success"], true);
  EXPECT_EQ(m["library"], "C:/lib/Parts.PcbLib") << "the path as given, slashes kept";
}

// The length in mm is length / k * 25.4, rounded to three decimals. A k of 0 or of another type
// falls back to 10000000, which also keeps zero out of the division. A length that is not a number
// gives 0. The last row sits just under the rounding step: 0.0195 / 1000 * 25.4 is 0.000495, which
// rounds to 0.
TEST(FootprintModel, ALengthUnitOfTheAgent) {
  struct Case {
    json k;
    json length;
    double mm;
  };
  const Case cases[] = {{nullptr, 10000, 0.025}, {1000, 1000, 25.4}, {0, 10000, 0.025}, {"x", 10000, 0.025},
                        {1000, "1", 0},          {1000000, 1, 0},     {1000, 0.0195, 0.0}};
  for (const Case& c : cases) {
    json data = {{"height", c.length}};
    // A null k in the table stands for an absent key, not for a null in the data.
    if (!c.k.is_null()) data["k"] = c.k;
    EXPECT_EQ(model_of(data)["properties"]["heightMm"], c.mm) << data;
  }
  EXPECT_EQ(project::agent_length_mm(json(-10000), 10000000), -0.025);
}

TEST(FootprintModel, CourtyardLayersTriedInOrder) {
  // Graphics on a typed courtyard (id 80), on Mechanical 15 (71) and on a layer named Courtyard (90).
  const json typed = {80, "Top Courtyard", 11};
  const json mech15 = {71, "Mechanical 15"};
  const json named = {90, "My Courtyard"};
  // The boxes differ in size, so the result tells which layer was chosen: id 80 ends at 10 mil
  // (0.254 mm), id 71 reaches 40 mil (1.016 mm) and id 90 reaches 80 mil (2.032 mm).
  const json other = {{0, 80, 0, 0, 10 * kMil, 10 * kMil},
                      {0, 71, -40 * kMil, -40 * kMil, 40 * kMil, 40 * kMil},
                      {0, 90, -80 * kMil, -80 * kMil, 80 * kMil, 80 * kMil},
                      {0, 33, -100 * kMil, 0, 0, 100 * kMil}};
  struct Case {
    json layers;
    json court;
  };
  // In the third case the graphics on 71 are passed over, as the layer table does not list that
  // id. An empty table is different: there 71 is taken by its id alone. When the table lists other
  // layers but no courtyard, the box spans all graphics: -2.54 and the last 2.54 come from the row
  // on 33, -2.032 and 2.032 from the row on 90.
  const Case cases[] = {
      {{typed, mech15, named}, {0, 0, 0.254, 0.254}},
      {{mech15, named}, {-1.016, -1.016, 1.016, 1.016}},
      {json::array({named}), {-2.032, -2.032, 2.032, 2.032}},
      {json::array(), {-1.016, -1.016, 1.016, 1.016}},
      {{{33, "Top Overlay"}}, {-2.54, -2.032, 2.032, 2.54}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_of({{"layers", c.layers}, {"other", other}})["courtyardMm"], c.court) << c.layers;
  }
  // A bottom courtyard serves when there is no top one. Mechanical 15 is listed but has no
  // graphics here.
  const json bottom_only = {{"layers", {{81, "Bottom Courtyard", 12}, mech15}}, {"other", {{0, 81, 0, 0, kMil, kMil}}}};
  EXPECT_EQ(model_of(bottom_only)["courtyardMm"], json({0, 0, 0.025, 0.025}));
}

TEST(FootprintModel, ShortCourtyardGraphicsAndTheBox) {
  const json layers = {{71, "Mechanical 15"}};
  // The courtyard row lacks its last coordinate and is left out. Its 100 mil does not widen the
  // fallback either, so the box is that of the row on 33, 10 by 20 mil.
  const json short_court = {{"layers", layers},
                            {"other", {{0, 71, 0, 0, 100 * kMil}, {0, 33, 0, 0, 10 * kMil, 20 * kMil}}}};
  EXPECT_EQ(model_of(short_court)["courtyardMm"], json({0, 0, 0.254, 0.508}));
  // With no usable graphics the "box" of the data is taken: 1, 2 and 3 mil are 0.0254, 0.0508 and
  // 0.0762 mm before rounding.
  const json boxed = {{"layers", layers}, {"other", {{0, 71, 0}}}, {"box", {kMil, 2 * kMil, 3 * kMil}}};
  EXPECT_EQ(model_of(boxed)["courtyardMm"], json({0.025, 0.051, 0.076, 0})) << "a missing box member is 0";
  // The first x is greater than the second, so the row gives no extent, and a box that is not an
  // array leaves four zeros.
  const json reversed = {{"other", {{0, 71, 10 * kMil, 0, 0, 0}}}, {"box", "x"}};
  EXPECT_EQ(model_of(reversed)["courtyardMm"], json({0, 0, 0, 0}));
}

TEST(FootprintModel, GraphicsCountedPerLayerNameAndId) {
  // A seventh member of a graphics row is its text. The id "x" is counted as 0 and named L0.
  const json data = {{"layers", {{33, "Top Overlay"}, {57, "Mechanical 1", 4}}},
                     {"pads",
                      {{"1", 0, 0, kMil, kMil, 0, 74, 1}, {"2", 0, 0, kMil, kMil, 0, 74, 1}, {"3", 0, 0, kMil, kMil, 0, 1, 2}}},
                     {"other",
                      {{0, 33, 0, 0, kMil, kMil},
                       {0, 33, 0, 0, kMil, kMil, ".Designator"},
                       {0, 57, 0, 0, kMil, kMil},
                       {0, "x", 0, 0, kMil, kMil}}},
                     {"bodies", {{{"model", "C:/m/a.step"}, {"overallHeight", 40 * kMil}, {"layer", 57}}, {{"model", 3}}}}};
  const json m = model_of(data);
  EXPECT_EQ(m["graphics"], json({{"F.SilkS", 2}, {"Mechanical 1", 1}, {"L0", 1}}));
  EXPECT_EQ(m["graphicsLayerIds"], json({{"0", 1}, {"33", 2}, {"57", 1}}));
  EXPECT_EQ(m["layers"], json({"*.Cu", "F.Cu", "F.SilkS", "L0", "Mechanical 1"}))
      << "pad layers by the board's naming; each name once";
  ASSERT_EQ(m["texts"].size(), 1u);
  EXPECT_EQ(m["texts"][0], json({{"text", ".Designator"}, {"layer", "F.SilkS"}, {"boxMm", {0, 0, 0.025, 0.025}}}));
  // Details follow the rows of the layer table, so L0 has graphics but no entry here.
  ASSERT_EQ(m["layerDetails"].size(), 2u);
  EXPECT_EQ(m["layerDetails"][0], json({{"id", 33}, {"name", "F.SilkS"}, {"zeziruName", "Top Overlay"}, {"graphics", 2}}));
  EXPECT_EQ(m["layerDetails"][1]["kind"], "Board");
  EXPECT_EQ(m["models"][0], json({{"path", "C:/m/a.step"}, {"heightMm", 1.016}, {"standoffMm", 0}, {"layer", "Mechanical 1"}}));
  // A body without a layer gets no "layer" key, and its path is passed on whatever its type.
  EXPECT_EQ(m["models"][1], json({{"path", 3}, {"heightMm", 0}, {"standoffMm", 0}}));
}

TEST(FootprintModel, PadOnEveryCopperLayerNamedOnce) {
  const json data = {{"layers", {{74, "Multi-Layer"}}}, {"other", {{0, 74, 0, 0, kMil, kMil}}}};
  const json m = model_of(data);
  EXPECT_EQ(m["graphics"], json({{"*.Cu", 1}}));
  EXPECT_EQ(m["layers"], json({"*.Cu"}));
}

struct ReadSeen {
  int opened = 0;
  std::vector<std::pair<std::string, std::string>> lib_fp;
};

// `seen` is captured by reference and must outlive the returned seams, while the replies are
// copied into them. An empty `ready` or `open` lets the read go on; a json in either one is the
// reply that ends it.
project::FootprintReadIo read_io(ReadSeen& seen, json agent_reply, std::optional<json> ready = std::nullopt,
                                 std::optional<json> open = std::nullopt) {
  return {[ready] { return ready; },
          [&seen, open](const std::string&) {
            ++seen.opened;
            return open;
          },
          [&seen, agent_reply](const std::string& name, const std::string& path) {
            seen.lib_fp.emplace_back(name, path);
            return agent_reply;
          },
          &fplayers::footprint_layers};
}

TEST(ReadFootprint, StepsAndReplies) {
  const json ok = {{"data", {{"ok", true}, {"name", "SOIC-8"}}}};
  const json refused = {{"data", {{"ok", false}, {"error", "footprint not found: X"}}}};
  const json not_ready = {{"success", false}, {"errorCode", "zeziru_not_running"}};
  const json missing = {{"success", false}, {"errorCode", "file_not_found"}};
  struct Case {
    const char* what;
    json args;
    json agent;
    std::optional<json> ready;
    std::optional<json> open;
    json code;  // null for success
    int opened;
    std::size_t sent;
  };
  const json both = {{"libraryPath", "C:/lib/Parts.PcbLib"}, {"name", "SOIC-8"}};
  // The {} for ready and open is an empty optional, not an empty json, so that step passes. The
  // counts show where the read stopped: 0 and 0 before the open, 1 and 0 when the open failed, 1
  // and 1 once the agent was asked. A failed round trip keeps its own code, while data.ok false
  // becomes agent_refused.
  const Case cases[] = {
      {"read", both, ok, {}, {}, nullptr, 1, 1},
      {"not ready", both, ok, not_ready, {}, "zeziru_not_running", 0, 0},
      {"no name", {{"libraryPath", "C:/a.PcbLib"}}, ok, {}, {}, "bad_args", 0, 0},
      {"no library", {{"name", "A"}}, ok, {}, {}, "bad_args", 0, 0},
      {"cannot open", both, ok, {}, missing, "file_not_found", 1, 0},
      {"agent refuses", both, refused, {}, {}, "agent_refused", 1, 1},
      {"round trip fails", both, json{{"success", false}, {"errorCode", "agent_timeout"}}, {}, {}, "agent_timeout", 1, 1},
  };
  for (const Case& c : cases) {
    ReadSeen seen;
    const json reply = project::read_footprint(c.args, read_io(seen, c.agent, c.ready, c.open));
    EXPECT_EQ(seen.opened, c.opened) << c.what;
    EXPECT_EQ(seen.lib_fp.size(), c.sent) << c.what;
    if (c.code.is_null()) {
      EXPECT_EQ(reply["success"], true) << c.what << reply;
    } else {
      EXPECT_EQ(reply["success"], false) << c.what;
      EXPECT_EQ(reply["errorCode"], c.code) << c.what << reply;
    }
  }
  ReadSeen seen;
  // A numeric name goes to the agent as text and the path with backslashes, while the reply keeps
  // the path as given.
  const json reply = project::read_footprint({{"libraryPath", "C:/lib/Parts.PcbLib"}, {"name", 12}}, read_io(seen, ok));
  ASSERT_EQ(seen.lib_fp.size(), 1u);
  EXPECT_EQ(seen.lib_fp[0], (std::pair<std::string, std::string>{"12", "C:\\lib\\Parts.PcbLib"}));
  EXPECT_EQ(reply["library"], "C:/lib/Parts.PcbLib");
  EXPECT_EQ(project::read_footprint({{"name", "A"}}, read_io(seen, ok))["error"],
            "libraryPath (.PcbLib) and name are required (Zeziru has no library table: libId is not used)");
}

// Numbers held as JSON numbers are passed over, not converted, and so is a pad without a number.
TEST(ReadFootprint, PadNumberTexts) {
  const json model = {{"pads", {{{"number", "1"}}, {{"number", 2}}, {{"number", "A3"}}, json::object()}}};
  EXPECT_EQ(project::pad_number_texts(model), (std::vector<std::string>{"1", "A3"}));
}

}  // namespace
