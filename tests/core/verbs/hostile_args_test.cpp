// Every built verb against malformed arguments, with no stand-in: no Zeziru,
// no relay, no agent.
#include <gtest/gtest.h>

#include "base/clocks/clocks.hpp"
#include "support/hostile_args.hpp"
#include "support/temp_dir.hpp"
#include "base/trace/trace.hpp"

// Every built verb, a share of them a test.
class HostileArgumentsShare : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HostileArgumentsShare, EveryBuiltVerbRefusesShapesNoVerbReads) {
  TempDir dir;
  trace::set_log_folder(dir.path());
  hostile::expect_refused(hostile::share_of(hostile::built_verbs(false), GetParam()));
}
INSTANTIATE_TEST_SUITE_P(Verbs, HostileArgumentsShare, ::testing::Range<std::size_t>(0, hostile::kShares));

TEST(HostileArguments, EveryBuiltVerbAnswersMistypedAndHugeArguments) {
  // Verbs that wait for a Zeziru that never comes wait on the test clock.
  const clocks::TestClock clock;
  TempDir dir;
  trace::set_log_folder(dir.path());
  // One shape a verb: without Zeziru each call costs the verb's failed probes;
  // the stand-in test gives the verbs that only look all of them.
  hostile::expect_answered(hostile::built_verbs(false), 1);
}
