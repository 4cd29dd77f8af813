// The sheet's connected sets, traced nets and tee points.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "support/sheet_fixtures.hpp"

using nlohmann::json;
using schwire::Point;
using namespace sheet_fixtures;

namespace {

// The traced nets of a sheet, each as its name and its pins.
json nets_of(const schwire::SheetDump& sheet) { return schwire::trace_net(sheet, schwire::connect_items(sheet)); }

// Counts the distinct roots in group. The roots are copied and sorted first because std::unique
// only drops equal neighbours: 0, 2, 0 becomes 0, 0, 2 and counts as 2 sets.
std::size_t set_count(const schwire::SheetConnectivity& c) {
  std::vector<std::size_t> roots = c.group;
  std::ranges::sort(roots);
  return static_cast<std::size_t>(std::unique(roots.begin(), roots.end()) - roots.begin());
}

// The wires cross at (500000, 0), where neither has a vertex, so nothing but a junction can join
// them. The junction goes in last, which keeps the wires at indices 0 and 1 of group.
schwire::SheetDump crossing(std::optional<Point> junction) {
  schwire::SheetDump sheet;
  sheet.items = {wire({{0, 0}, {1000000, 0}}), wire({{500000, -500000}, {500000, 500000}})};
  if (junction) sheet.items.push_back(point_item('J', *junction));
  return sheet;
}

}  // namespace

TEST(SheetConnectivity, CrossingsJoinOnlyThroughAJunction) {
  EXPECT_EQ(set_count(schwire::connect_items(crossing(std::nullopt))), 2u);
  // A count of 1 covers the junction too: both wires and the junction share one root.
  EXPECT_EQ(set_count(schwire::connect_items(crossing(Point{500000, 0}))), 1u);
  // A junction on one wire only, off the crossing: it joins that wire alone.
  const auto off = schwire::connect_items(crossing(Point{200000, 0}));
  EXPECT_NE(off.group[0], off.group[1]);
  // A wire ending on another's middle joins it without a junction.
  schwire::SheetDump tee;
  tee.items = {wire({{0, 0}, {1000000, 0}}), wire({{500000, 0}, {500000, 500000}})};
  EXPECT_EQ(set_count(schwire::connect_items(tee)), 1u);
  // Two joined wires and a junction: no traced net.
  EXPECT_EQ(nets_of(crossing(Point{500000, 0})), json::array());
}

TEST(SheetConnectivity, PinsJoinAtVerticesLabelsAnywhere) {
  schwire::SheetDump sheet;
  sheet.items = {wire({{0, 0}, {1000000, 0}})};
  // The pin lies exactly on the wire, yet halfway between its two vertices, so distance to the
  // line alone must not join it.
  sheet.pins = {pin("U1", "1", {500000, 0})};
  auto c = schwire::connect_items(sheet);
  EXPECT_NE(c.group[0], c.group[1]);  // on the interior, far from a vertex
  // The added vertex is 300 units from the pin, near enough to count as touching.
  sheet.items[0] = wire({{0, 0}, {500300, 0}, {1000000, 0}});
  c = schwire::connect_items(sheet);
  EXPECT_EQ(c.group[0], c.group[1]);  // a vertex within the tolerance
  // The straight wire is put back so that the label, like the pin before, can touch only the
  // interior. Clearing the pins leaves group with just the wire and the label.
  sheet.items[0] = wire({{0, 0}, {1000000, 0}});
  sheet.pins.clear();
  sheet.items.push_back(point_item('N', {500000, 0}, "A"));
  c = schwire::connect_items(sheet);
  EXPECT_EQ(c.group[0], c.group[1]);
  // A no-ERC marker on a pin joins its set and is listed nowhere.
  schwire::SheetDump marked;
  marked.pins = {pin("U1", "1", {7, 7})};
  marked.items = {point_item('X', {7, 7})};
  c = schwire::connect_items(marked);
  EXPECT_EQ(c.group[0], c.group[1]);
  // Without a label the net is named after its pin, as Net, the part, an underscore and the pin
  // number. The marker adds nothing to that name.
  EXPECT_EQ(nets_of(marked)[0]["name"], "NetU1_1");
}

// Covers what joins sets by name and what a traced net reports: labels, power ports, ports, pins
// and sheet entries.
TEST(SheetConnectivity, NamesAndTracedNets) {
  schwire::SheetDump sheet;
  // The two wires are far apart and share only the label text VCC, so the name alone has to join
  // them. The label "vcc" touches nothing and differs in case, so it stays a net of its own and
  // makes the total two.
  sheet.items = {wire({{0, 0}, {1000, 0}}),
                 wire({{90000000, 90000000}, {90001000, 90000000}}),
                 point_item('N', {0, 0}, "VCC"),
                 point_item('N', {90000000, 90000000}, "VCC"),
                 point_item('N', {5000000, 0}, "vcc"),
                 point_item('O', {6000000, 0}, "VCC")};
  const json nets = nets_of(sheet);
  ASSERT_EQ(nets.size(), 2u);
  // The order of the two nets is not part of the check, so VCC is looked up by name.
  const json& vcc = nets[0]["name"] == "VCC" ? nets[0] : nets[1];
  // Two VCC labels are listed once, whereas the ports further down are listed one by one, even
  // with equal names.
  EXPECT_EQ(vcc["labels"], json::array({"VCC"}));
  EXPECT_EQ(vcc["powerPorts"], json::array({"VCC"}));
  EXPECT_EQ(vcc["leavesSheet"], true);
  EXPECT_EQ(vcc["wires"].size(), 2u);

  schwire::SheetDump ports;
  // The last argument is the port's width, so the first port reaches from x 0 to x 1000. The wire
  // starts at that far end and runs to the near end of the second port.
  ports.items = {point_item('P', {0, 0}, "OUT", 1000), point_item('P', {5000000, 0}, "OUT", 1000),
                 wire({{1000, 0}, {5000000, 0}})};
  const json port_nets = nets_of(ports);
  ASSERT_EQ(port_nets.size(), 1u);  // the wire touches the far end of the first port
  EXPECT_EQ(port_nets[0]["ports"], json::array({"OUT", "OUT"}));

  schwire::SheetDump pins;
  pins.pins = {pin("U1", "3", {0, 0}), pin("R2", "1", {1000000, 0})};
  pins.items = {wire({{0, 0}, {1000000, 0}})};
  const json pin_nets = nets_of(pins);
  ASSERT_EQ(pin_nets.size(), 1u);
  // The name comes from U1.3, the first pin on the sheet, and not from R2.1, which would come
  // first by alphabet.
  EXPECT_EQ(pin_nets[0]["name"], "NetU1_3");
  EXPECT_EQ(pin_nets[0]["pins"], json::array({"U1.3", "R2.1"}));
  EXPECT_EQ(pin_nets[0]["leavesSheet"], false);

  schwire::SheetDump entry;
  schwire::SheetItem symbol;
  symbol.kind = 'S';
  symbol.key = "S1";
  // The entry has no wire, pin or label near it. It still makes a net under its own name, and that
  // net leaves the sheet because an entry leads into another one.
  symbol.entries = {{"EN", 0, 100, 2}};
  entry.items = {symbol};
  const json entry_nets = nets_of(entry);
  ASSERT_EQ(entry_nets.size(), 1u);
  EXPECT_EQ(entry_nets[0]["name"], "EN");
  EXPECT_EQ(entry_nets[0]["leavesSheet"], true);
}

// A tee is where an end of one line meets the inside of the other, in either direction. Two ends
// that meet form a corner and need no tee point.
TEST(SheetConnectivity, TeePoints) {
  schwire::SheetDump sheet;
  const Point route[] = {{0, 0}, {10000, 0}};
  // The wire ends at (5000, 0), halfway along the route.
  sheet.items = {wire({{5000, -3000}, {5000, 0}})};
  EXPECT_EQ(schwire::tee_points(sheet, route), (std::vector<Point>{{5000, 0}}));
  // Both the wire and the route start at (0, 0), so this is a corner.
  sheet.items = {wire({{0, 0}, {0, 5000}})};
  EXPECT_TRUE(schwire::tee_points(sheet, route).empty());
  // Here the route's own end lands inside the wire. The wire without points is there to show that
  // it is tolerated and adds no tee.
  sheet.items = {wire({{10000, -5000}, {10000, 5000}}), wire({})};
  EXPECT_EQ(schwire::tee_points(sheet, route), (std::vector<Point>{{10000, 0}}));
}

// The indexed join must give exactly the roots of the plain pair scan.
TEST(SheetConnectivity, IndexedJoinGivesThePairScansRoots) {
  // The seed is fixed so that a failing round can be repeated.
  std::mt19937_64 rng(20261215);
  for (int round = 0; round < 300; ++round) {
    // Each count can be 0, so sheets without wires, pins or labels are covered too.
    const std::size_t wires = rng() % 25, pins = rng() % 20, labels = rng() % 12;
    schwire::SheetDump sheet = random_sheet(rng, wires, pins, labels, 8 + static_cast<std::int64_t>(rng() % 8),
                                            1000 + static_cast<std::int64_t>(rng() % 3) * 197, 4);
    // A wire without points has no place to index, but it still needs its slot in group.
    if (round % 5 == 0) sheet.items.push_back(wire({}));
    if (round % 7 == 0) {
      schwire::SheetItem symbol = point_item('S', {3000, 9000});
      symbol.w = 4000;
      symbol.h = 4000;
      // Entries sit on the symbol's edge, away from its own x and y, so the index has to find them
      // at their computed points.
      symbol.entries = {{"A", 0, 1000, 1}, {"B", 1, 2000, 2}, {"C", 3, 1000, 3}};
      sheet.items.push_back(symbol);
    }
    const auto plain = schwire::connect_items_plain(sheet);
    const auto indexed = schwire::connect_items(sheet);
    // Compares the root values themselves and not just the grouping: joining the same sets under
    // another representative also fails.
    ASSERT_EQ(indexed.group, plain.group) << "round " << round;
  }
}
