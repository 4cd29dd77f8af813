// Every built verb against malformed arguments, with a stand-in Zeziru
// running. Shapes the front refuses reach no verb, so every verb gets them;
// shapes a verb may act on go to the verbs that only look.
#include <gtest/gtest.h>

#include "support/hostile_args.hpp"
#include "support/live_standin.hpp"
#include "trace/trace.hpp"

TEST(HostileArgumentsWithStandin, EveryBuiltVerbRefusesShapesNoVerbReads) {
  LiveStandin s(machine_with({"ADDevelop"}));
  trace::set_log_folder(s.dir.path());
  hostile::expect_refused(hostile::built_verbs(false));
}

TEST(HostileArgumentsWithStandin, ObservingVerbsAnswerMistypedAndHugeArguments) {
  LiveStandin s(machine_with({"ADDevelop"}));
  trace::set_log_folder(s.dir.path());
  hostile::expect_answered(hostile::built_verbs(true));
}
