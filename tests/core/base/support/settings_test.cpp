// The whole-number settings the service reads from its environment: only
// decimal digits are taken, anything else leaves the default.
#include <gtest/gtest.h>

#include "base/support/settings.hpp"
#include "support/scoped_env.hpp"

namespace {

TEST(WholeNumberSetting, OnlyDecimalDigitsAreTaken) {
  struct Case {
    const char* value;  // nullptr: unset
    std::uint64_t expected;
  };
  const Case cases[] = {
      {nullptr, 15},      {"", 15},       {"0", 0},           {"1", 1},           {"250", 250},
      {"007", 7},         {"-1", 15},     {"+3", 15},         {" 3", 15},         {"3 ", 15},
      {"3s", 15},         {"1.5", 15},    {"0x10", 15},       {"999999999", 999999999},
      {"1000000000", 15}, {"18446744073709551617", 15},
  };
  for (const Case& c : cases) {
    const ScopedEnv env("FERROLINK_TEST_WHOLE_NUMBER", c.value);
    EXPECT_EQ(support::whole_number_setting("FERROLINK_TEST_WHOLE_NUMBER", 15), c.expected)
        << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
