/*
 * Checks how raw board values become the units, names and numbers that routing works with: lengths
 * to millimetres, angles to degrees, JSON fields to integers and arrays, text to FNV-1a hashes,
 * and layer numbers to names and back. The layer tests share one piece of state, a layer table
 * held per thread, and set it through ScopedLayerTable before they look names up. A fixed naming
 * rule answers where that table has no entry.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "support/board_fixtures.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

using nlohmann::json;
using board_fixtures::ScopedLayerTable;

TEST(RoutingUnits, CoordinatesToMillimetres) {
  // 10000 units make one mil, so 1000000 is 100 mil, or 2.54 mm. 39370 is 3.937 mil, about
  // 0.0999998 mm, and must come back as 0.1, so the result is rounded. Text, null and arrays give
  // 0.
  const std::pair<json, double> cases[] = {
      {1000000, 2.54}, {100000, 0.254}, {39370, 0.1},   {19685, 0.05}, {-19685, -0.05},
      {1, 0.0},        {1500000.0, 3.81}, {"100000", 0}, {nullptr, 0},  {json::array(), 0},
  };
  for (const auto& [value, mm] : cases) {
    EXPECT_EQ(pcb::coord_to_mm(value), json(mm)) << value.dump();
  }
  // A tiny negative length rounds to zero, never to a negative zero.
  EXPECT_FALSE(std::signbit(pcb::coord_to_mm_value(-1)));
  EXPECT_EQ(pcb::coord_to_mm(json(std::numeric_limits<std::uint64_t>::max())).is_number(), true);
}

TEST(RoutingUnits, AnglesToDegrees) {
  EXPECT_EQ(pcb::angle_to_degrees(90000), json(90.0));
  EXPECT_EQ(pcb::angle_to_degrees(45500), json(45.5));
  EXPECT_EQ(pcb::angle_to_degrees(1), json(0.001));  // not rounded
  EXPECT_EQ(pcb::angle_to_degrees(nullptr), json(0.0));
  EXPECT_EQ(pcb::angle_to_degrees("90000"), json(0.0));
}

TEST(RoutingUnits, JsonReaders) {
  // Only values stored as integers count: 2.0 gives 0 although it is whole, and the largest uint64
  // gives 0 because it does not fit in an int64.
  const std::pair<json, std::int64_t> ints[] = {
      {5, 5}, {-3, -3}, {2.0, 0}, {"3", 0}, {nullptr, 0}, {true, 0},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<std::uint64_t>::max(), 0},
  };
  for (const auto& [value, want] : ints) EXPECT_EQ(pcb::json_int(value), want) << value.dump();

  const json obj = {{"a", {1, 2}}, {"b", 3}};
  EXPECT_EQ(pcb::json_array(obj, "a").size(), 2u);
  EXPECT_TRUE(pcb::json_array(obj, "b").empty());
  EXPECT_TRUE(pcb::json_array(obj, "missing").empty());
  EXPECT_TRUE(pcb::json_array(json::array({1}), "a").empty());

  EXPECT_EQ(pcb::item_at(json::array({1, 2}), 1), json(2));
  EXPECT_TRUE(pcb::item_at(json::array({1, 2}), 2).is_null());
  EXPECT_TRUE(pcb::item_at(json("x"), 0).is_null());
}

TEST(RoutingUnits, Fnv1aHex) {
  EXPECT_EQ(support::fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(support::fnv1a_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(support::fnv1a_hex("foobar"), "85944171f73967e8");
  EXPECT_EQ(support::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  // Bytes above 0x7f hash as unsigned bytes.
  EXPECT_EQ(support::fnv1a_hex("\xff"), [] {
    // Works out the hash of the single byte 0xff by hand: start from the offset basis, xor the
    // byte, multiply by the prime. A signed char widened without a cast would set all the upper
    // bits before the xor and give another hash.
    std::uint64_t h = 14695981039346656037ULL;
    h ^= 0xffu;
    h *= 1099511628211ULL;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::string(buf);
  }());
}

TEST(RoutingLayers, FixedNamesWithoutATable) {
  ScopedLayerTable empty;
  // Numbers 2 to 31 are inner layers named one lower, so 31 is In30.Cu. Numbers without a fixed
  // name become L and the number, zero and negatives included.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "F.Cu"}, {2, "In1.Cu"}, {31, "In30.Cu"}, {32, "B.Cu"}, {74, "*.Cu"},
      {33, "L33"}, {39, "L39"},   {0, "L0"},       {-1, "L-1"},
  };
  for (const auto& [number, name] : cases) EXPECT_EQ(pcb::layer_name(number), name) << number;
  EXPECT_EQ(pcb::layer_table_text(), "");
}

TEST(RoutingLayers, TableFromTheLayerStack) {
  // Four layers whose inner ones are planes 1 and 2 (numbers 39 and 40).
  const json planes = board_fixtures::stack_of({{{"layerId", 1}}, {{"plane", 1}}, {{"plane", 2}}, {{"layerId", 32}}});
  const pcb::LayerNameTable want = {{1, "F.Cu"}, {39, "In1.Cu"}, {40, "In2.Cu"}, {32, "B.Cu"}};
  EXPECT_EQ(pcb::layer_names_from_stack(planes), want);

  // Six layers: names by position whatever the inner numbers; a number from
  // layerId, else mid + 1, else plane + 38, else the outer defaults.
  const json six = board_fixtures::stack_of({json::object(), {{"mid", 1}, {"plane", 5}}, {{"layerId", 7}},
                                             {{"plane", 3}}, json::object(), json::object()});
  // The second layer has both mid 1 and plane 5, and mid wins: 1 + 1 = 2. Plane 3 gives 3 + 38 =
  // 41. The fifth layer has no number and falls to 32, so 32 stands twice and the table must keep
  // both entries.
  const pcb::LayerNameTable six_want = {{1, "F.Cu"},   {2, "In1.Cu"},  {7, "In2.Cu"},
                                            {41, "In3.Cu"}, {32, "In4.Cu"}, {32, "B.Cu"}};
  EXPECT_EQ(pcb::layer_names_from_stack(six), six_want);
  EXPECT_TRUE(pcb::layer_names_from_stack(json::object()).empty());
  EXPECT_TRUE(pcb::layer_names_from_stack({{"layers", "x"}}).empty());

  ScopedLayerTable table(planes);
  EXPECT_EQ(pcb::current_layer_names(), want);
  EXPECT_EQ(pcb::layer_name(39), "In1.Cu");
  EXPECT_EQ(pcb::layer_name(2), "In1.Cu");  // the fixed rule still applies
  EXPECT_EQ(pcb::layer_table_text(), "1:F.Cu,39:In1.Cu,40:In2.Cu,32:B.Cu");

  // A stack of one layer, or none, empties the table.
  pcb::install_layer_names(board_fixtures::stack_of({{{"layerId", 1}}}));
  EXPECT_TRUE(pcb::current_layer_names().empty());
  // Fills the table again, since the next check would pass on a table that was already empty.
  pcb::install_layer_names(planes);
  pcb::install_layer_names(json::object());
  EXPECT_TRUE(pcb::current_layer_names().empty());
}

TEST(RoutingLayers, TableIsPerThread) {
  ScopedLayerTable table(board_fixtures::stack_of({{{"layerId", 1}}, {{"plane", 1}}, {{"layerId", 32}}}));
  // The start value differs from the expected empty text, so the check also proves that the thread
  // ran.
  std::string seen = "unset";
  std::thread([&] { seen = pcb::layer_table_text(); }).join();
  EXPECT_EQ(seen, "");
  EXPECT_EQ(pcb::layer_table_text(), "1:F.Cu,39:In1.Cu,32:B.Cu");
}

TEST(RoutingLayers, LayerArguments) {
  using Opt = std::optional<std::int64_t>;
  {
    ScopedLayerTable empty;
    // Without a table, names are case-sensitive and In<n>.Cu means n + 1, with no lower bound:
    // In-1.Cu gives 0. The largest int64 is refused because adding one would overflow.
    const std::pair<json, Opt> cases[] = {
        {3, 3},          {"Top", 1},        {"TopLayer", 1},     {"F.Cu", 1},        {"Bottom", 32},
        {"BottomLayer", 32}, {"B.Cu", 32},  {"top", Opt{}},      {"f.cu", Opt{}},    {"In2.Cu", 3},
        {"In0.Cu", 1},   {"In+4.Cu", 5},    {"In-1.Cu", 0},      {"In.Cu", Opt{}},   {"In2.cu", Opt{}},
        {"In+-1.Cu", Opt{}}, {"In 2.Cu", Opt{}}, {"In9223372036854775807.Cu", Opt{}},
        {2.0, Opt{}},    {"3", Opt{}},      {true, Opt{}},       {nullptr, Opt{}},   {json::array(), Opt{}},
        {std::numeric_limits<std::uint64_t>::max(), Opt{}},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(pcb::layer_number_from_arg(value), want) << value.dump();
  }
  ScopedLayerTable table(board_fixtures::stack_of({{{"layerId", 1}}, {{"plane", 1}}, {{"plane", 2}}, {{"layerId", 32}}}));
  EXPECT_EQ(pcb::layer_number_from_arg("f.cu"), Opt{1});
  // The table is asked first and ignores case, so In2.Cu is plane layer 40 here, not the 3 of the
  // fixed rule.
  EXPECT_EQ(pcb::layer_number_from_arg("In2.Cu"), Opt{40});
  EXPECT_EQ(pcb::layer_number_from_arg("in1.cu"), Opt{39});
  EXPECT_EQ(pcb::layer_number_from_arg("In3.Cu"), Opt{4});  // not in the table: the fixed rule
}
