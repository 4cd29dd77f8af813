// Every built verb against malformed arguments, with no stand-in: no Zeziru,
// no relay, no agent.
#include <gtest/gtest.h>

#include "clocks/clocks.hpp"
#include "support/hostile_args.hpp"
#include "support/temp_dir.hpp"
#include "trace/trace.hpp"

TEST(HostileArguments, EveryBuiltVerbRefusesShapesNoVerbReads) {
  TempDir dir;
  trace::set_log_folder(dir.path());
  hostile::expect_refused(hostile::built_verbs(false));
}

TEST(HostileArguments, EveryBuiltVerbAnswersMistypedAndHugeArguments) {
  // Verbs that wait for a Zeziru that never comes wait on the test clock.
  const clocks::TestClock clock;
  TempDir dir;
  trace::set_log_folder(dir.path());
  // One shape a verb: without Zeziru each call costs the verb's failed probes;
  // the stand-in test gives the verbs that only look all of them.
  hostile::expect_answered(hostile::built_verbs(false), 1);
}
