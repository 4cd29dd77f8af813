#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "zeziru/misc/misc.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {
json cancel(const json& args) { return verbs::dispatch_verb("cancel_run", args); }
}  // namespace

// One test holds the whole story: run ids are process-wide and only grow.
TEST(CancellableRuns, RegisterStepCancelAndEnd) {
  const json none = cancel(json::object());
  EXPECT_EQ(none["cancelRequested"], false);
  EXPECT_EQ(none["reason"], "nothing the bridge can stop is running");
  EXPECT_TRUE(none["runId"].is_null());
  EXPECT_EQ(none["running"], json::array());
  EXPECT_EQ(none["success"], true);

  EXPECT_FALSE(misc::run_cancel_requested());  // nothing registered on this thread
  const auto first = misc::register_run("sch_batch");
  EXPECT_EQ(first, 1u);
  misc::end_run(first);
  const auto second = misc::register_run("sch_batch");
  EXPECT_EQ(second, 2u);
  misc::set_run_step("op 3");

  std::uint64_t other = 0;
  std::thread([&] { other = misc::register_run("import_design"); }).join();
  EXPECT_EQ(other, 3u);

  // Without runId the newest run is chosen.
  const json newest = cancel(json::object());
  EXPECT_EQ(newest["runId"], "3");
  EXPECT_EQ(newest["verb"], "import_design");
  EXPECT_EQ(newest["running"].size(), 2u);
  EXPECT_EQ(newest["running"][0]["stage"], "op 3");
  EXPECT_EQ(newest["running"][0]["runningSec"], 0);
  EXPECT_FALSE(misc::run_cancel_requested());

  // A number and a text pick the same run; "02" and null pick none.
  EXPECT_EQ(cancel({{"runId", 2}})["cancelRequested"], true);
  EXPECT_EQ(cancel({{"runId", "2"}})["stage"], "op 3");
  EXPECT_TRUE(misc::run_cancel_requested());
  const json padded = cancel({{"runId", "02"}});
  EXPECT_EQ(padded["cancelRequested"], false);
  EXPECT_EQ(padded["reason"], "no run with that id is going");
  EXPECT_EQ(padded["runId"], "02");
  EXPECT_EQ(cancel({{"runId", nullptr}})["runId"], "null");

  misc::end_run(second);
  EXPECT_FALSE(misc::run_cancel_requested());
  misc::set_run_step("after the end");  // changes nothing
  EXPECT_EQ(cancel({{"runId", "2"}})["cancelRequested"], false);
  misc::end_run(other);
  EXPECT_EQ(cancel(json::object())["running"], json::array());
}
