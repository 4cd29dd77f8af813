/*
 * Checks how the agent's routing answer, a set of positional arrays in internal units, becomes the
 * board model with named members in millimetres. Most tests build a small answer, pass it to
 * build_board_model and compare the JSON that comes out; the last one goes through
 * read_agent_board and holds its numbers against the JSON conversion. Layer names come from a
 * shared table that also enters the revision, so the tests that build a model set up that table
 * first. The revision and track id tests rebuild the hashed text by hand, which pins its order and
 * number format.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "support/board_fixtures.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

// The positions in each array carry the meaning, so their order must match what the model reads.
// The items use just two nets, N1 and N2, and sit on layers 1 and 32, which gives the test below
// known names and counts.
json one_of_each() {
  return {
      {"ok", true},
      {"file", "C:\\b\\x.PcbDoc"},
      {"unrouted", 3},
      {"tracks", {track(1, 2, 3, 4, 0.25, 1, "N1")}},
      {"arcs", {arc(5, 6, 2, 90, 180, 0.5, 32, "N1")}},
      {"vias", {json{U(7), U(8), U(0.6), U(0.3), 1, 32, "N2"}}},
      {"pads", {json{"R1", "2", U(9), U(10), U(1.2), U(0.8), D(45), 1, U(0), "N1", 2}}},
      {"comps", {json{"R1", U(9.5), U(10), D(90), 32, "0603", 2, "Lib.PcbLib"}}},
      {"polys", {poly("N2", 32, square(0, 0, 1, 1))}},
  };
}

}  // namespace

// The layer table is empty here, yet layers 1 and 32 still come out as F.Cu and B.Cu: these two
// names do not depend on a table. Whole objects are compared, so an extra or a missing member
// fails as well as a wrong value.
TEST(RoutingModel, ConvertsEachItemKind) {
  ScopedLayerTable empty;
  const json m = pcb::build_board_model(one_of_each());
  const json& t = m["tracks"][0];
  // The id is computed from the agent's raw array, before any conversion to millimetres.
  EXPECT_EQ(t, (json{{"id", pcb::track_id(one_of_each()["tracks"][0])},
                     {"start", {{"x", 1.0}, {"y", 2.0}}},
                     {"end", {{"x", 3.0}, {"y", 4.0}}},
                     {"width", 0.25},
                     {"layer", "F.Cu"},
                     {"layerId", 1},
                     {"net", "N1"}}));
  EXPECT_EQ(m["arcs"][0], (json{{"center", {{"x", 5.0}, {"y", 6.0}}},
                                {"radius", 2.0},
                                {"startAngle", 90.0},
                                {"endAngle", 180.0},
                                {"width", 0.5},
                                {"layer", "B.Cu"},
                                {"layerId", 32},
                                {"net", "N1"}}));
  EXPECT_EQ(m["vias"][0], (json{{"position", {{"x", 7.0}, {"y", 8.0}}},
                                {"size", 0.6},
                                {"drill", 0.3},
                                {"layers", {"F.Cu", "B.Cu"}},
                                {"net", "N2"}}));
  EXPECT_EQ(m["pads"][0], (json{{"ref", "R1"},     {"name", "2"},   {"x", 9.0},     {"y", 10.0},
                                {"sizeX", 1.2},    {"sizeY", 0.8},  {"rotation", 45.0}, {"layer", "F.Cu"},
                                {"layerId", 1},    {"drill", 0.0},  {"net", "N1"},  {"shape", "rect"}}));
  // The side comes from layer 32, and has3d from the body count of 2 at the seventh position.
  EXPECT_EQ(m["components"][0], (json{{"ref", "R1"},
                                      {"x", 9.5},
                                      {"y", 10.0},
                                      {"rotation", 90.0},
                                      {"side", "bottom"},
                                      {"pattern", "0603"},
                                      {"bodies", 2},
                                      {"has3d", true},
                                      {"library", "Lib.PcbLib"}}));
  EXPECT_EQ(m["polygons"][0], (json{{"net", "N2"},
                                    {"layer", "B.Cu"},
                                    {"layerId", 32},
                                    {"points", {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}}}));
  EXPECT_EQ(m["units"], "mm");
  EXPECT_EQ(m["file"], "C:\\b\\x.PcbDoc");
  EXPECT_EQ(m["boardId"], m["file"]);
  // This is the agent's own "unrouted" number passed through, kept apart from the "unconnected"
  // count that the model also holds.
  EXPECT_EQ(m["zeziruRatsnest"], 3);
  EXPECT_EQ(m["counts"], (json{{"tracks", 1}, {"arcs", 1}, {"vias", 1}, {"pads", 1}, {"components", 1},
                               {"polygons", 1}, {"nets", 2}}));
  EXPECT_TRUE(m["revision"].is_string());
  // A 64-bit hash written as hex takes 16 digits.
  EXPECT_EQ(m["revision"].get<std::string>().size(), 16u);
  // Only tracks carry an id; vias carry no layerId.
  EXPECT_FALSE(m["arcs"][0].contains("id"));
  EXPECT_FALSE(m["vias"][0].contains("layerId"));
}

TEST(RoutingModel, PadShapeCodes) {
  ScopedLayerTable empty;
  // Codes 7 and 9 share one name. The code has to be a JSON integer: 2 is "rect", but 2.0 and the
  // text "2" are "other", as are null and numbers outside the known ones.
  const std::pair<json, const char*> cases[] = {
      {1, "round"}, {2, "rect"},      {3, "octagonal"},    {4, "circle"}, {5, "other"},
      {6, "other"}, {7, "roundrect"}, {8, "rotated-rect"}, {9, "roundrect"}, {0, "other"},
      {10, "other"}, {2.0, "other"},  {"2", "other"},      {nullptr, "other"},
  };
  json pads = json::array();
  // The shape code is the eleventh position. Pads keep their order in the model, so index i below
  // finds the pad built from case i.
  for (const auto& [code, shape] : cases) pads.push_back({"U1", "1", 0, 0, 0, 0, 0, 1, 0, "", code});
  const json m = pcb::build_board_model({{"pads", pads}});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(m["pads"][i]["shape"], cases[i].second) << cases[i].first.dump();
  }
}

TEST(RoutingModel, ComponentSideAndBodies) {
  ScopedLayerTable empty;
  // The positions are ref, x, y, rotation, layer, pattern, body count and library. The side is
  // "bottom" for the integer 32 and "top" for the other layers tried here, 33 included.
  const json comps = {
      {"A", 0, 0, 0, 32, "fp", 1, "lib"},  // bottom, has a body
      {"B", 0, 0, 0, 1, "fp", 0, "lib"},   // bodies 0: no 3D
      {"C", 0, 0, 0, 0, "fp"},             // six positions: bodies, has3d, library null
      {"D", 0, 0, 0, 33, "fp", 1.0},       // a non-integer body count
      {"E", 0, 0, 0, 32.0, "fp", -2},      // layer 32.0 is not the integer 32
  };
  const json m = pcb::build_board_model({{"comps", comps}});
  const json& c = m["components"];
  EXPECT_EQ(c[0]["side"], "bottom");
  EXPECT_EQ(c[0]["has3d"], true);
  EXPECT_EQ(c[1]["side"], "top");
  EXPECT_EQ(c[1]["has3d"], false);
  EXPECT_EQ(c[2]["side"], "top");
  // Null means that the agent did not say, which is different from has3d false, the answer for a
  // body count of 0.
  EXPECT_TRUE(c[2]["bodies"].is_null());
  EXPECT_TRUE(c[2]["has3d"].is_null());
  EXPECT_TRUE(c[2]["library"].is_null());
  EXPECT_EQ(c[3]["side"], "top");
  // The body count is passed on as it came, even when it is not an integer; has3d then stays null
  // because no integer was there to judge.
  EXPECT_EQ(c[3]["bodies"], 1.0);
  EXPECT_TRUE(c[3]["has3d"].is_null());
  EXPECT_TRUE(c[3]["library"].is_null());
  EXPECT_EQ(c[4]["side"], "top");
  // A negative count is still an integer, and -2 is not above 0, so this is false and not null.
  EXPECT_EQ(c[4]["has3d"], false);
}

TEST(RoutingModel, ShortAndMalformedItems) {
  ScopedLayerTable empty;
  // A malformed item inside a list still gives a record with default values, so later items keep
  // their index. A member that should be a list but is not gives an empty list.
  const json data = {
      {"tracks", {json{U(1), U(1), U(2), U(2), U(0.2)}, json("not an item")}},
      {"vias", {json::array()}},
      {"pads", {json{"U1"}}},
      {"polys", {json{"GND", 32, "no outline"}}},
      {"arcs", "not an array"},
  };
  const json m = pcb::build_board_model(data);
  const json& t = m["tracks"][0];
  // The two layer members differ for a missing layer: the name falls back to the one for layer 0,
  // while layerId stays null so that a reader can tell nothing was given.
  EXPECT_EQ(t["layer"], "L0");
  EXPECT_TRUE(t["layerId"].is_null());
  EXPECT_TRUE(t["net"].is_null());
  // The id needs no complete track, since it hashes whatever array the agent sent.
  EXPECT_EQ(t["id"], pcb::track_id(data["tracks"][0]));
  EXPECT_EQ(m["tracks"][1]["start"], (json{{"x", 0.0}, {"y", 0.0}}));
  EXPECT_EQ(m["vias"][0]["layers"], (json{"L0", "L0"}));
  EXPECT_EQ(m["pads"][0]["ref"], "U1");
  EXPECT_TRUE(m["pads"][0]["name"].is_null());
  EXPECT_EQ(m["pads"][0]["shape"], "other");
  EXPECT_EQ(m["polygons"][0]["points"], json::array());
  EXPECT_EQ(m["arcs"], json::array());
  EXPECT_EQ(m["counts"]["arcs"], 0);
}

TEST(RoutingModel, EmptyOrMissingAnswer) {
  ScopedLayerTable empty;
  for (const json& data : {json::object(), json("x"), json(nullptr)}) {
    const json m = pcb::build_board_model(data);
    for (const char* key : {"tracks", "arcs", "vias", "pads", "components", "polygons", "outline", "outlineEdges",
                            "keepouts", "nets", "splitNets", "isolatedCopper"}) {
      // The lists are present even with nothing in them, so a reader can loop over them without
      // first asking whether they exist.
      EXPECT_EQ(m[key], json::array()) << key;
    }
    EXPECT_TRUE(m["file"].is_null());
    EXPECT_TRUE(m["boardId"].is_null());
    EXPECT_EQ(m["zeziruRatsnest"], 0);
    EXPECT_EQ(m["unconnected"], 0);
    EXPECT_EQ(m["units"], "mm");
    // Ten empty texts and an empty layer table.
    EXPECT_EQ(m["revision"], support::fnv1a_hex("||||||||||"));
  }
}

TEST(RoutingModel, OutlineEdgesCloseTheLoop) {
  ScopedLayerTable empty;
  // An edge belongs to the vertex it starts from. The third vertex has kind 1 followed by centre,
  // radius and two angles, so the edge from (10, 5) to (0, 5) is the arc.
  const json four = {vertex(0, 0), vertex(10, 0), json{U(10), U(5), 1, U(5), U(5), U(5), D(0), D(90)}, vertex(0, 5)};
  const json m = pcb::build_board_model({{"outline", four}});
  EXPECT_EQ(m["outline"], (json{{0.0, 0.0}, {10.0, 0.0}, {10.0, 5.0}, {0.0, 5.0}}));
  // Four vertices give four edges, because the last one leads from (0, 5) back to the first
  // vertex. The closing edge is not a vertex of its own in "outline".
  ASSERT_EQ(m["outlineEdges"].size(), 4u);
  EXPECT_EQ(m["outlineEdges"][0], (json{{"kind", "line"}, {"start", {0.0, 0.0}}, {"end", {10.0, 0.0}}}));
  EXPECT_EQ(m["outlineEdges"][2], (json{{"kind", "arc"},
                                        {"start", {10.0, 5.0}},
                                        {"end", {0.0, 5.0}},
                                        {"center", {5.0, 5.0}},
                                        {"radius", 5.0},
                                        {"angle1", 0.0},
                                        {"angle2", 90.0}}));
  EXPECT_EQ(m["outlineEdges"][3], (json{{"kind", "line"}, {"start", {0.0, 5.0}}, {"end", {0.0, 0.0}}}));

  // With one vertex the next vertex is the same one, so the loop closes in a single edge of no
  // length.
  const json single = pcb::build_board_model({{"outline", {vertex(1, 2)}}});
  EXPECT_EQ(single["outlineEdges"], (json{{{"kind", "line"}, {"start", {1.0, 2.0}}, {"end", {1.0, 2.0}}}}));
  EXPECT_EQ(pcb::build_board_model({{"outline", json::array()}})["outlineEdges"], json::array());
  // A vertex that is not an array is the point [0, 0] with a straight edge.
  EXPECT_EQ(pcb::build_board_model({{"outline", {json("x")}}})["outline"], (json{{0.0, 0.0}}));
}

TEST(RoutingModel, NetsComeFromEveryCopperItem) {
  ScopedLayerTable empty;
  // Each of the other copper kinds has a net that no pad uses, so leaving one kind out of the
  // collection would lose a name. Among the pads are a repeated net, two nets that differ in case,
  // an empty one, a number and a null.
  const json data = {
      {"pads",
       {pad(0, 0, 1, 1, 1, "b"), pad(1, 0, 1, 1, 1, "B"), pad(2, 0, 1, 1, 1, "b"), pad(3, 0, 1, 1, 1, ""),
        json{"U1", "1", 0, 0, 0, 0, 0, 1, 0, 7, 1}, json{"U1", "1", 0, 0, 0, 0, 0, 1, 0, nullptr, 1}}},
      {"tracks", {track(0, 0, 1, 0, 0.2, 1, "TRACK_ONLY"), track(0, 0, 1, 0, 0.2, 1, "b")}},
      {"arcs", {arc(5, 6, 2, 90, 180, 0.5, 32, "ARC_ONLY")}},
      {"vias", {json{U(7), U(8), U(0.6), U(0.3), 1, 32, "VIA_ONLY"}, json{U(7), U(8), U(0.6), U(0.3), 1, 32, ""}}},
      {"polys", {poly("POUR_ONLY", 1, square(0, 0, 1, 1))}},
  };
  const json m = pcb::build_board_model(data);
  // Names are sorted by character code, which puts capitals before small letters: "B" comes second
  // and "b" last. The empty text, the 7 and the null are not nets.
  EXPECT_EQ(m["nets"], (json{"ARC_ONLY", "B", "POUR_ONLY", "TRACK_ONLY", "VIA_ONLY", "b"}));
  EXPECT_EQ(m["counts"]["nets"], 6);
  // A pad without a usable net still counts as a pad: six pads here, two of them on "b".
  EXPECT_EQ(m["counts"]["pads"], 6);
}

TEST(RoutingModel, TrackIdsHashTheAgentArray) {
  const json t = {0, 0, 100, 0, 10, 1, "N"};
  // The hash runs over the compact JSON text of the array and keeps its first ten hex digits. Any
  // change to spacing or number format in that text would change the ids that callers hold.
  EXPECT_EQ(pcb::track_id(t), "track-" + support::fnv1a_hex("[0,0,100,0,10,1,\"N\"]").substr(0, 10));
  // Doubles keep their ".0" in the text that is hashed.
  EXPECT_EQ(pcb::track_id(json{0.0, 1.5}), "track-" + support::fnv1a_hex("[0.0,1.5]").substr(0, 10));
  ScopedLayerTable empty;
  const json m = pcb::build_board_model({{"tracks", {t, t, json{0, 0, 100, 0, 10, 32, "N"}}}});
  EXPECT_EQ(m["tracks"][0]["id"], m["tracks"][1]["id"]);  // identical arrays share an id
  EXPECT_NE(m["tracks"][0]["id"], m["tracks"][2]["id"]);  // another layer, another id
}

TEST(RoutingModel, RevisionHashesEveryEditableItem) {
  json data = one_of_each();
  // The agent's other optional members are filled in here, since one_of_each has none of them; the
  // outline is left out on purpose to cover an absent member.
  data["keepouts"] = json::array({json{"r", 1, {{0, 0}, {U(1), 0}, {U(1), U(1)}}}});
  data["fields"] = json::array({json{"10k", false, 0}});
  data["graphics"] = json::array({"text:33:0,0,100:LOGO"});
  ScopedLayerTable table(stack_of({{{"layerId", 1}}, {{"layerId", 32}}}));
  // The expected text is built in a fixed order that is not the order of the members in the
  // answer: pads come after the outline, for example. A bar follows each member, absent or not, so
  // the missing outline shows as two bars in a row.
  std::string text;
  for (const char* key : {"tracks", "arcs", "vias", "comps", "polys", "outline", "pads", "keepouts", "fields",
                          "graphics"}) {
    if (data.contains(key)) text += eda_checks::jsonio::dump(data[key]);  // no outline member: its text is empty
    text += "|";
  }
  // The layer table comes last as id:name pairs joined by commas, with no bar after it.
  text += "1:F.Cu,32:B.Cu";
  EXPECT_EQ(pcb::build_board_model(data)["revision"], support::fnv1a_hex(text));
}

TEST(RoutingModel, RevisionFollowsTheBoardNotTheReadAndTrackIdsStay) {
  ScopedLayerTable table(stack_of({{{"layerId", 1}}, {{"layerId", 32}}}));
  const json board = load("demo-routing-state.json")["routing_state"];
  const json first = pcb::build_board_model(board);
  const json second = pcb::build_board_model(board);
  EXPECT_EQ(first["revision"], second["revision"]);
  EXPECT_EQ(first["tracks"], second["tracks"]);

  // Moving one component changes the revision and no track id.
  json moved = board;
  // Position 1 of a component is its x, moved here by 1 mm in agent units.
  moved["comps"][0][1] = moved["comps"][0][1].get<std::int64_t>() + U(1);
  const json after = pcb::build_board_model(moved);
  EXPECT_NE(after["revision"], first["revision"]);
  // A track id hashes the track's own array and nothing else, so an edit elsewhere on the board
  // leaves it alone.
  for (std::size_t i = 0; i < first["tracks"].size(); ++i) EXPECT_EQ(after["tracks"][i]["id"], first["tracks"][i]["id"]);

  // The file and Zeziru's count do not enter the revision.
  json other = board;
  other["file"] = "elsewhere";
  other["unrouted"] = 99;
  EXPECT_EQ(pcb::build_board_model(other)["revision"], first["revision"]);

  // Every item an edit can change does: a pad, a keep-out, a part's value or
  // lock, a text or other graphic.
  const std::pair<const char*, std::function<void(json&)>> edits[] = {
      {"pad", [](json& b) { b["pads"][0][2] = 0; }},
      {"keep-out", [](json& b) { b["keepouts"] = json::array({json{"r", 1, {{0, 0}, {1, 0}, {1, 1}}}}); }},
      {"value", [](json& b) { b["fields"] = json::array({json{"22k", false, 0}}); }},
      {"lock", [](json& b) { b["fields"] = json::array({json{"", true, 0}}); }},
      {"text", [](json& b) { b["graphics"] = json::array({"text:33:0,0,100:REV B"}); }},
  };
  // Each edit works on a fresh copy of the board, so a changed revision can be due to that one
  // edit alone.
  for (const auto& [what, edit] : edits) {
    json edited = board;
    edit(edited);
    EXPECT_NE(pcb::build_board_model(edited)["revision"], first["revision"]) << what;
  }

  // The layer table does: a read without it hashes an empty layer text.
  pcb::clear_layer_names();
  // The board is the same one as in the first read, so the cleared table alone makes the
  // difference. The clearing has to stay at the end, because the comparisons above need the layer
  // names in the hash.
  EXPECT_NE(pcb::build_board_model(board)["revision"], first["revision"]);
}

TEST(RoutingModel, DemoBoard) {
  const json fixture = load("demo-routing-state.json");
  // The names come from the layer stack saved with the same board, so the table and the routing
  // data agree.
  ScopedLayerTable table(fixture["layer_stack"]);
  const json m = pcb::build_board_model(fixture["routing_state"]);
  EXPECT_EQ(m["counts"]["components"], 27);
  EXPECT_EQ(m["counts"]["polygons"], 1);
  EXPECT_EQ(m["counts"]["arcs"], 1);
  EXPECT_EQ(m["outlineEdges"].size(), 5u);
  EXPECT_EQ(m["outlineEdges"][2]["kind"], "arc");
  EXPECT_EQ(m["keepouts"].size(), 1u);
  EXPECT_EQ(m["keepouts"][0]["layers"], (json{"*.Cu"}));
  // The pour's rounded corner is walked in 5-degree steps: 5 vertices and 17 more points.
  EXPECT_EQ(m["polygons"][0]["points"].size(), 22u);
  // Everything is connected except the serial line left unrouted on purpose.
  EXPECT_EQ(m["splitNets"], (json{{{"net", "UART_RX"}, {"groups", 2}}}));
  // UART_RX lies in two separate groups, and one connection would join them. The model's own count
  // thus agrees with the agent's on the next line.
  EXPECT_EQ(m["unconnected"], 1);
  EXPECT_EQ(m["zeziruRatsnest"], 1);
  EXPECT_EQ(m["isolatedCopper"], json::array());
  EXPECT_EQ(m["nets"].size(), m["counts"]["nets"].get<std::size_t>());
}

// The board read gives each length as the JSON model's conversion does
// (internal units over units per mm, rounded half away from zero to four
// places): integers of every size and sign, halves of the fourth place,
// fractions and exponents, and numbers too large to scale.
TEST(RoutingModel, LengthsReadAsTheConversionGivesThem) {
  // 20 units are 0.0000508 mm and round up to 0.0001, while 19 are 0.0000483 mm and round to 0.
  // The list also holds both ends of the signed 64-bit range, the largest unsigned value, and
  // doubles close to the largest and the smallest there are.
  std::vector<json> units = {0, 1, -1, 19, 20, -20, 39, 40, 393700, -393701, 7874, 1968, 1969, -1969,
                             std::int64_t{1} << 52, -(std::int64_t{1} << 53), 9223372036854775807LL,
                             std::numeric_limits<std::int64_t>::min(), 18446744073709551615ULL, 0.5, -0.25,
                             1968.5039370078741, 1e20, -1e300, 1.5e308, 5e-324};
  // A fixed start value makes the sequence the same on every run; the unsigned product simply
  // wraps. The shift runs from 13 to 52, which leaves between 51 and 12 bits, so the values cover
  // many sizes and fit a signed integer, and even turns are negated.
  std::uint64_t state = 10;
  for (int i = 0; i < 3000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto u = static_cast<std::int64_t>(state >> (13 + i % 40));
    units.push_back(i % 2 ? u : -u);
  }
  // The units whose length falls on a half of the fourth place, as near as doubles go.
  for (std::int64_t k = 1; k < 400; ++k) {
    // For k = 1 this is 1.5 * 39.37 = 59.055 units, or 0.00015 mm, midway between 0.0001 and
    // 0.0002. Both signs are tried because halves round away from zero.
    const double half = (k + 0.5) * pcb::kUnitsPerMm / 10000.0;
    units.insert(units.end(), {std::llround(half), half, -half});
  }
  json tracks = json::array();
  // Each value is placed as the start x, the end y and the width, so one track tests three fields.
  for (std::size_t i = 0; i < units.size(); ++i) tracks.push_back({units[i], 0, 0, units[i], units[i], 1, "N"});
  // The read takes JSON text, so the values pass through its own number parsing and not through
  // ready json objects.
  const std::optional<pcb::AgentBoardRead> read = pcb::read_agent_board(eda_checks::jsonio::dump({{"tracks", tracks}}));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->model.tracks.size(), units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const double want = pcb::coord_to_mm_value(units[i]);
    const pcb::Track& t = read->model.tracks[i];
    // Bits are compared because == would let 0.0 pass for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(t.start.x), std::bit_cast<std::uint64_t>(want)) << units[i];
    EXPECT_EQ(std::bit_cast<std::uint64_t>(t.end.y), std::bit_cast<std::uint64_t>(want)) << units[i];
    EXPECT_EQ(std::bit_cast<std::uint64_t>(t.width), std::bit_cast<std::uint64_t>(want)) << units[i];
  }
}
