// Every built verb against malformed arguments, with a stand-in Zeziru
// running. Shapes the front refuses reach no verb, so every verb gets them;
// shapes a verb may act on go to the verbs that only look.
#include <gtest/gtest.h>

#include "support/hostile_args.hpp"
#include "support/live_standin.hpp"
#include "base/trace/trace.hpp"

// Every built verb (or every observing one), a share of them a test.
class HostileArgumentsWithStandinShare : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HostileArgumentsWithStandinShare, EveryBuiltVerbRefusesShapesNoVerbReads) {
  LiveStandin s(machine_with({"ADDevelop"}));
  trace::set_log_folder(s.dir.path());
  hostile::expect_refused(hostile::share_of(hostile::built_verbs(false), GetParam()));
}

TEST_P(HostileArgumentsWithStandinShare, ObservingVerbsAnswerMistypedAndHugeArguments) {
  LiveStandin s(machine_with({"ADDevelop"}));
  trace::set_log_folder(s.dir.path());
  hostile::expect_answered(hostile::share_of(hostile::built_verbs(true), GetParam()));
}
INSTANTIATE_TEST_SUITE_P(Verbs, HostileArgumentsWithStandinShare, ::testing::Range<std::size_t>(0, hostile::kShares));
