// The netlist comparison: case and order ignored, missing and extra pins,
// unexpected nets of two pins or more only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/hier/hier.hpp"
#include "board/hier/internal.hpp"

using nlohmann::json;

TEST(Netlist, ComparisonIgnoresCaseAndOrderAndListsExpectedNetsByName) {
  const json nets = {{"GND", {"C1.2", "R1.2"}}, {"VIN", {"U1.1", "J1.1"}}, {"NetR2_1", {"R2.1"}}};
  EXPECT_EQ(hier::net_mismatches(nets, {{"gnd", {"r1.2", "C1.2"}}, {"vin", {"J1.1", "U1.1"}}}), json::array());
  EXPECT_EQ(hier::net_mismatches(nets, {{"GND", {"C1.2"}}, {"VIN", {"u1.1", "j1.1"}}, {"CLK", {"u2.3"}}}),
            (json::array({{{"extra", json::array()}, {"missing", {"U2.3"}}, {"net", "CLK"}},
                          {{"extra", {"R1.2"}}, {"missing", json::array()}, {"net", "GND"}}})));
  // An unnamed net of two pins is unexpected; a single-pin one is not reported.
  EXPECT_EQ(hier::net_mismatches(nets, {{"GND", {"C1.2", "R1.2"}}}),
            (json::array({{{"net", "VIN"}, {"unexpected", {"U1.1", "J1.1"}}}})));
  EXPECT_EQ(hier::pin_set(json::array({"b.1", 3, "A.1", "a.1"})), (std::vector<std::string>{"A.1", "B.1"}));
  EXPECT_EQ(hier::pin_set("x"), std::vector<std::string>{});
}
