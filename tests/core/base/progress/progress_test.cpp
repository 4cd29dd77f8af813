#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eda_base/jsonio.hpp"
#include "base/progress/internal.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "base/support/support.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Every test gets its own data folder.
class ProgressTest : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv profile{"USERPROFILE", tmp.path().c_str()};
  fs::path data = tmp.path() / ".ovix";

  // The file as written behind, once the pending samples are written.
  std::string timings_text() const {
    progress::flush_timings();
    return TempDir::read(data / "ferrolink-timings.json");
  }
  void write_timings(const std::string& text) const { tmp.write(".ovix/ferrolink-timings.json", text); }
  void write_log(const std::string& text, const char* name = "zeziru-verb-times.jsonl") const {
    tmp.write(std::string(".ovix/") + name, text);
  }
  std::vector<double> samples(const std::string& key) const {
    progress::flush_timings();
    const auto store = progress::load_timings();
    const auto it = store.find(key);
    return it == store.end() ? std::vector<double>{} : it->second;
  }
};

// A reply as the caller reads it: its members written as text already come back as values.
json as_sent(const json& reply) { return json::parse(eda_checks::jsonio::dump(reply)); }

json line(std::string_view verb, double seconds, bool ok, std::int64_t at) {
  return {{"at", at}, {"note", ""}, {"ok", ok}, {"seconds", seconds}, {"verb", verb}};
}

}  // namespace

TEST(DataFolder, UserProfileFirstThenHomeNeverRelative) {
  TempDir profile_dir, home_dir;
  {
    ScopedEnv p("USERPROFILE", profile_dir.path().c_str());
    ScopedEnv h("HOME", home_dir.path().c_str());
    EXPECT_EQ(support::user_data_dir(), profile_dir.path() / ".ovix");
    EXPECT_TRUE(fs::is_directory(profile_dir.path() / ".ovix"));
  }
  {
    ScopedEnv p("USERPROFILE", nullptr);
    ScopedEnv h("HOME", (home_dir.path() / "a" / "b").c_str());
    EXPECT_EQ(support::user_data_dir(), home_dir.path() / "a" / "b" / ".ovix");
    EXPECT_TRUE(fs::is_directory(home_dir.path() / "a" / "b" / ".ovix"));  // missing parents made
  }
  for (const char* profile : {"", "C:\\Users\\designer", "relative"}) {
    TempDir work;
    ScopedEnv p("USERPROFILE", profile);
    ScopedEnv h("HOME", home_dir.path().c_str());
    const auto cwd = fs::current_path();
    fs::current_path(work.path());
    EXPECT_EQ(support::user_data_dir(), home_dir.path() / ".ovix") << profile;
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(work.path())) << profile;
  }
}

TEST_F(ProgressTest, FilesLieInTheDataFolder) {
  EXPECT_EQ(progress::timings_path(), data / "ferrolink-timings.json");
  EXPECT_EQ(progress::verb_times_path(), data / "zeziru-verb-times.jsonl");
  EXPECT_EQ(progress::rotated_verb_times_path(), data / "zeziru-verb-times.jsonl.1");
  EXPECT_EQ(progress::timing_key("cold_start", "cold"), "cold_start:cold");
  EXPECT_EQ(progress::timing_key("verb:save", ""), "verb:save:warm");
}

TEST_F(ProgressTest, SamplesAreRoundedCappedAtTenAndWrittenIndented) {
  progress::record_timing_sample("bom", 12.3456, "warm");
  progress::record_timing_sample("agent_start", 8, "");
  EXPECT_EQ(timings_text(), "{\n  \"agent_start:warm\": [\n    8.0\n  ],\n  \"bom:warm\": [\n    12.35\n  ]\n}");

  for (int i = 1; i <= 10; ++i) progress::record_timing_sample("bom", i, "warm");
  EXPECT_EQ(samples("bom:warm"), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));  // 12.35 dropped
  progress::record_timing_sample("bom", 7200, "warm");
  progress::record_timing_sample("bom", 0, "warm");
  EXPECT_EQ(samples("bom:warm"), (std::vector<double>{3, 4, 5, 6, 7, 8, 9, 10, 7200, 0}));
}

TEST_F(ProgressTest, DurationsOutsideTheRangeAreIgnored) {
  for (const double secs : {7200.001, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    progress::record_timing_sample("bom", secs, "warm");
  }
  EXPECT_FALSE(fs::exists(progress::timings_path()));
}

TEST_F(ProgressTest, AMalformedStoreReadsAsEmpty) {
  const std::string cases[] = {
      "",
      "[1, 2]",
      R"({"bom:warm": "slow"})",
      R"({"bom:warm": [1, "2"]})",
      R"({"bom:warm": [1]} trailing)",
      "{\"bom:warm\": [1], \"x\xff\": [2]}",
      "{\"bom:warm\": [1.5, 2]",
  };
  for (const auto& text : cases) {
    write_timings(text);
    EXPECT_TRUE(progress::load_timings().empty()) << text;
  }
  write_timings(R"({"bom:warm": [1, 2.5], "x:cold": []})");
  EXPECT_EQ(progress::load_timings(), (progress::TimingSamples{{"bom:warm", {1.0, 2.5}}, {"x:cold", {}}}));

  // The next sample replaces an unreadable store with its one key.
  write_timings(R"({"bom:warm": "slow", "other:warm": [4]})");
  progress::record_timing_sample("show_symbol", 3, "warm");
  progress::flush_timings();
  EXPECT_EQ(progress::load_timings(), (progress::TimingSamples{{"show_symbol:warm", {3.0}}}));
}

TEST(Quantile, SortedSampleAtTheRoundedIndex) {
  struct Case {
    std::vector<double> samples;
    double q;
    double want;
  };
  const Case cases[] = {
      {{}, 0.5, 0},
      {{4, 1, 3, 2}, 0.5, 3},  // index round(1.5) = 2
      {{1, 2, 3, 4}, 0.9, 4},  // index round(2.7) = 3
      {{1, 2, 3, 4}, 0.0, 1},
      {{1, 2, 3, 4}, 1.0, 4},
      {{1, 2, 3, 4}, 2.0, 4},  // kept within the list
      {{1, 2, 3, 4}, -1.0, 1},
      {{12.346}, 0.5, 12.35},
      {{5, 6}, std::nan(""), 5},
  };
  for (const auto& c : cases) EXPECT_EQ(progress::quantile(c.samples, c.q), c.want);
}

TEST_F(ProgressTest, ExpectedDurationFromSamplesAndTypicalValues) {
  using progress::Confidence;
  const auto expect = [](std::string_view phase, double secs, Confidence source) {
    const auto e = progress::expected_duration(phase, "warm");
    EXPECT_DOUBLE_EQ(e.seconds, secs) << phase;
    EXPECT_EQ(e.source, source) << phase;
  };
  expect("show_footprint", 20, Confidence::typical);
  expect("no_such_phase", 0, Confidence::unknown);
  progress::record_timing_sample("show_footprint", 10, "warm");
  progress::record_timing_sample("show_footprint", 20, "warm");
  expect("show_footprint", 17.5, Confidence::typical);  // (15 + 20) / 2
  progress::record_timing_sample("show_footprint", 30, "warm");
  expect("show_footprint", 20, Confidence::measured);

  progress::record_timing_sample("no_such_phase", 4, "warm");
  progress::record_timing_sample("no_such_phase", 10, "warm");
  expect("no_such_phase", 8.5, Confidence::typical);  // (mean 7 + newest 10) / 2

  // The variant is part of the key; the phase is compared whole.
  EXPECT_EQ(progress::expected_duration("show_footprint", "cold").source, Confidence::typical);
  EXPECT_DOUBLE_EQ(progress::expected_duration("show_footprint", "cold").seconds, 20);
  EXPECT_FALSE(progress::typical_duration("Cold_start"));
  EXPECT_EQ(progress::typical_duration("demo"), 210);
  EXPECT_EQ(progress::confidence_text(Confidence::measured), "measured");
}

TEST_F(ProgressTest, TaskViewAgainstItsEstimate) {
  progress::RunningTask launch{"bridge", "cold_start", std::nullopt, "cold", "launching Zeziru Designer", 1000, 7};
  const json on_time = progress::task_view(launch, 1030);
  EXPECT_EQ(on_time, (json{{"caller", "bridge"},
                           {"confidence", "typical"},
                           {"elapsedSec", 30.0},
                           {"estimatedSec", 60.0},
                           {"etaSec", 30.0},
                           {"overdue", false},
                           {"percent", 40},
                           {"phase", "zeziru.cold_start"},
                           {"seq", 7},
                           {"startKind", "cold"},
                           {"stepLabel", "launching Zeziru Designer"}}));

  const json late = progress::task_view(launch, 1100);
  EXPECT_EQ(late["overdue"], true);
  EXPECT_EQ(late["estimatedSec"], 125.0);
  EXPECT_EQ(late["etaSec"], 25.0);
  EXPECT_EQ(late["percent"], 86);  // 80 + 15 * 40 / 100
  EXPECT_EQ(late["confidence"], "typical");
  EXPECT_EQ(late["stepLabel"], "launching Zeziru Designer");

  const json far = progress::task_view(launch, 1130);
  EXPECT_EQ(far["confidence"], "unknown");
  EXPECT_EQ(far["stepLabel"], "launching Zeziru Designer (taking far longer than this machine ever has)");
  EXPECT_EQ(far["percent"], 88);  // 80 + whole part of 15 * 70 / 130 = 8.08

  // A measured estimate that is overrun within twice its value falls back to typical.
  for (const double s : {10.0, 10.0, 10.0}) progress::record_timing_sample("bom", s, "warm");
  progress::RunningTask bom{"bridge", "bom", 95, "warm", "reading the schematic sheets", 1000, 8};
  const json bom_late = progress::task_view(bom, 1015);
  EXPECT_EQ(bom_late["confidence"], "typical");
  EXPECT_EQ(bom_late["percent"], 95);  // its own percent beats 80 + 5
  EXPECT_EQ(progress::task_view(bom, 1005)["percent"], 95);

  // A phase without an estimate: no time percent, no remaining time, no overdue.
  progress::RunningTask odd{"bridge", "odd_phase", std::nullopt, "warm", "working", 1000, 9};
  const json unknown = progress::task_view(odd, 1012.34);
  EXPECT_TRUE(unknown["percent"].is_null());
  EXPECT_TRUE(unknown["etaSec"].is_null());
  EXPECT_FALSE(unknown.contains("overdue"));
  EXPECT_EQ(unknown["confidence"], "unknown");
  EXPECT_EQ(unknown["elapsedSec"], 12.3);
  EXPECT_EQ(unknown["estimatedSec"], 0.0);
  odd.percent = 30;
  EXPECT_EQ(progress::task_view(odd, 1012)["percent"], 30);
  // A start in the future counts as no time elapsed.
  EXPECT_EQ(progress::task_view(launch, 900)["elapsedSec"], 0.0);
}

TEST_F(ProgressTest, RunningTaskRegistry) {
  const double before = support::now_unix_secs();
  progress::begin_task("cold_start", "cold", "launching Zeziru Designer");
  progress::begin_task("bom", "warm", "reading the schematic sheets");
  progress::update_task_progress("sheet 1 of 2", 50);
  progress::update_task_progress("sheet 2 of 2", 40);
  auto tasks = progress::running_tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].name, "cold_start");
  EXPECT_EQ(tasks[0].source, "bridge");
  EXPECT_FALSE(tasks[0].percent);
  EXPECT_GE(tasks[0].started, before);
  EXPECT_EQ(tasks[1].message, "sheet 2 of 2");
  EXPECT_EQ(tasks[1].percent, 50);  // never goes down
  EXPECT_EQ(tasks[1].seq, tasks[0].seq + 1);

  // Beginning a task again replaces it at the end of the list with a new seq.
  progress::begin_task("cold_start", "cold", "again");
  tasks = progress::running_tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].name, "bom");
  EXPECT_EQ(tasks[1].message, "again");
  EXPECT_EQ(tasks[1].seq, tasks[0].seq + 1);

  const json reply = verbs::dispatch_verb("zeziru_progress", json::object());
  ASSERT_EQ(reply["active"].size(), 2u);
  EXPECT_EQ(reply["active"][0]["phase"], "zeziru.bom");
  EXPECT_EQ(reply["active"][1]["startKind"], "cold");

  progress::end_task("bom");
  progress::update_task_progress("no bom task now", 99);  // changes nothing
  tasks = progress::running_tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].message, "again");
  progress::end_task("cold_start");
  EXPECT_TRUE(progress::running_tasks().empty());
}

TEST_F(ProgressTest, VerbProgressFlagsFailedBeforeDone) {
  const auto first = progress::start_verb_progress("render_board");
  EXPECT_FALSE(first->done);
  EXPECT_FALSE(first->failed);
  progress::finish_verb_progress("render_board", first, false);
  EXPECT_TRUE(first->failed);
  EXPECT_TRUE(first->done);

  // Two calls of one verb at once: each ends with its own flags.
  const auto a = progress::start_verb_progress("render_board");
  const auto b = progress::start_verb_progress("render_board");
  progress::finish_verb_progress("render_board", a, true);
  EXPECT_TRUE(a->done);
  EXPECT_FALSE(a->failed);
  EXPECT_FALSE(b->done);
  progress::finish_verb_progress("render_board", b, true);
  EXPECT_TRUE(b->done);
}

// Each line is the record as the shared writer writes it, for names that
// need escaping or hold bytes that are no UTF-8, and for times that round.
TEST_F(ProgressTest, VerbTimeLinesAreTheRecordAsWritten) {
  const struct {
    std::string verb;
    double seconds;
    bool ok;
  } cases[] = {
      {"save", 0.0, true},          {"route_net", 0.005, false}, {"q\"uote\\slash", 7200.0, true},
      {"tab\there\nline", 1e-9, true}, {"bad\xff\xfeutf8", 3.14159, false}, {"", 12.345, true},
      {"caf\xc3\xa9", 100.0, true},
  };
  for (const auto& c : cases) progress::record_verb_time(c.verb, c.seconds, c.ok, false);
  const std::string text = TempDir::read(progress::verb_times_path());
  std::size_t from = 0;
  for (const auto& c : cases) {
    const auto nl = text.find('\n', from);
    ASSERT_NE(nl, std::string::npos) << c.verb;
    const std::string line = text.substr(from, nl - from);
    from = nl + 1;
    const json parsed = json::parse(line);
    const json record = {{"at", parsed["at"]}, {"note", ""}, {"ok", c.ok},
                         {"seconds", std::round(c.seconds * 100.0) / 100.0}, {"verb", c.verb}};
    EXPECT_EQ(line, eda_checks::jsonio::dump(record)) << c.verb;
  }
  EXPECT_EQ(from, text.size());
}

TEST_F(ProgressTest, VerbTimeWritesTheSampleAndOneLine) {
  const auto before = static_cast<std::int64_t>(support::now_unix_secs());
  progress::record_verb_time("route_net", 12.3456, false);
  progress::record_verb_time("save", 0.5, true);
  const auto after = static_cast<std::int64_t>(support::now_unix_secs());
  const std::string text = TempDir::read(progress::verb_times_path());
  const auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const json first = json::parse(text.substr(0, nl));
  ASSERT_TRUE(first["at"].is_number_integer());
  const auto at = first["at"].get<std::int64_t>();
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  const std::string at_text = std::to_string(at);
  const std::string second_at = std::to_string(json::parse(text.substr(nl + 1))["at"].get<std::int64_t>());
  EXPECT_EQ(text, "{\"at\":" + at_text + R"(,"note":"","ok":false,"seconds":12.35,"verb":"route_net"})" + "\n" +
                      "{\"at\":" + second_at + R"(,"note":"","ok":true,"seconds":0.5,"verb":"save"})" + "\n");
  EXPECT_EQ(samples("verb:route_net:warm"), std::vector<double>{12.35});
  EXPECT_EQ(samples("verb:save:warm"), std::vector<double>{0.5});
}

TEST_F(ProgressTest, TheFileFollowsABurstOfSamplesWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) progress::record_verb_time("verb_" + std::to_string(t), i, true);
    });
  }
  for (auto& th : threads) th.join();
  const progress::TimingSamples memory = progress::timing_samples();
  ASSERT_EQ(memory.size(), 8u);
  EXPECT_EQ(memory.at("verb:verb_3:warm"), (std::vector<double>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49}));

  // Written behind (at most a second later) by the store's own thread, whole
  // at every moment: every read of the file is complete JSON.
  bool always_whole = true;
  EXPECT_TRUE(eventually([&] {
    const std::string text = TempDir::read(progress::timings_path());
    if (!text.empty() && json::parse(text, nullptr, false).is_discarded()) always_whole = false;
    return progress::load_timings() == memory;
  }));
  EXPECT_TRUE(always_whole);
}

TEST_F(ProgressTest, AVerbOfMoreThanTwoHoursWritesNothing) {
  progress::record_verb_time("render_board", 7200.5, true);
  progress::record_verb_time("render_board", -0.1, true);
  EXPECT_FALSE(fs::exists(progress::verb_times_path()));
  EXPECT_FALSE(fs::exists(progress::timings_path()));
  progress::record_verb_time("render_board", 7200.0, true);
  EXPECT_TRUE(fs::exists(progress::verb_times_path()));
}

TEST_F(ProgressTest, TheLogIsRotatedAboveFourMiB) {
  write_log("old generation\n", "zeziru-verb-times.jsonl.1");
  write_log(std::string(progress::kVerbTimesRotateBytes, 'x'));  // exactly 4 MiB: kept
  progress::record_verb_time("save", 1, true);
  EXPECT_EQ(TempDir::read(progress::rotated_verb_times_path()), "old generation\n");
  const auto grown = fs::file_size(progress::verb_times_path());
  EXPECT_GT(grown, progress::kVerbTimesRotateBytes);

  progress::record_verb_time("save", 2, true);  // now above: moved aside, replacing the old .1
  EXPECT_EQ(fs::file_size(progress::rotated_verb_times_path()), grown);
  const json only = json::parse(TempDir::read(progress::verb_times_path()));
  EXPECT_EQ(only["seconds"], 2.0);
}

TEST_F(ProgressTest, ProgressReplyHistoryAndVerbTimes) {
  {
    // The store is read once per data folder: the empty one is another folder.
    TempDir other;
    ScopedEnv empty_profile{"USERPROFILE", other.path().c_str()};
    const json empty = as_sent(verbs::dispatch_verb("progress", json::object()));
    EXPECT_EQ(empty, (json{{"active", json::array()},
                           {"history", json::object()},
                           {"success", true},
                           {"verbTimes", json::object()}}));
  }

  write_timings(R"({"cold_start:cold": [50, 70, 60], "verb:save:warm": [1, 2, 3, 4], "plain": [5], "x:warm": []})");
  std::string log;
  for (const double s : {-3.0, -1.0, -2.0}) log += line("neg", s, true, 1).dump() + "\n";
  log += line("save", 4, true, 1).dump() + "\n";
  log += "not json\n\n";
  log += R"({"seconds": 2, "ok": false})" "\n";  // no verb: counted under "?"
  log += R"({"verb": "save", "seconds": "slow", "ok": true})" "\n";
  write_log(log);
  write_log(line("rotated", 99, true, 1).dump() + "\n", "zeziru-verb-times.jsonl.1");  // not read here

  const json history = {{"cold_start", {{"cold", {{"p50", 60.0}, {"p90", 70.0}, {"samples", 3}}}}},
                        {"plain", {{"warm", {{"p50", 5.0}, {"p90", 5.0}, {"samples", 1}}}}},
                        {"verb", {{"save:warm", {{"p50", 3.0}, {"p90", 4.0}, {"samples", 4}}}}}};
  const json times = {{"?", {{"count", 1}, {"failures", 1}, {"max", 2.0}, {"p50", 2.0}, {"p90", 2.0}}},
                      {"neg", {{"count", 3}, {"failures", 0}, {"max", -1.0}, {"p50", -2.0}, {"p90", -1.0}}},
                      {"save", {{"count", 2}, {"failures", 0}, {"max", 4.0}, {"p50", 4.0}, {"p90", 4.0}}}};
  // Both members are laid out as text: byte for byte what their trees write.
  const std::string sent = eda_checks::jsonio::dump(progress::progress());
  EXPECT_NE(sent.find("\"history\":" + eda_checks::jsonio::dump(history)), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"verbTimes\":" + eda_checks::jsonio::dump(times)), std::string::npos) << sent;
  const json reply = json::parse(sent);
  EXPECT_EQ(reply["history"], history);
  EXPECT_EQ(reply["verbTimes"], times);
}

TEST_F(ProgressTest, ProgressHistoryFollowsEachSample) {
  const auto history = [] { return as_sent(progress::progress())["history"]; };
  const auto figures = [](double p50, double p90, int n) { return json{{"p50", p50}, {"p90", p90}, {"samples", n}}; };
  // "plain" and "plain:warm" land in one place: the later key wins once it has samples.
  write_timings(R"({"bom:warm": [4, 2], "plain": [5], "plain:warm": [], "z:cold": [1]})");
  EXPECT_EQ(history(), (json{{"bom", {{"warm", figures(4, 4, 2)}}},
                             {"plain", {{"warm", figures(5, 5, 1)}}},
                             {"z", {{"cold", figures(1, 1, 1)}}}}));

  progress::record_timing_sample("bom", 3, "warm");
  progress::record_timing_sample("plain", 7, "");
  progress::record_timing_sample("verb:save", 1.5, "warm");
  EXPECT_EQ(history(), (json{{"bom", {{"warm", figures(3, 4, 3)}}},
                             {"plain", {{"warm", figures(7, 7, 1)}}},
                             {"verb", {{"save:warm", figures(1.5, 1.5, 1)}}},
                             {"z", {{"cold", figures(1, 1, 1)}}}}));

  // Another data folder has its own store, and its history with it.
  TempDir other;
  ScopedEnv other_profile{"USERPROFILE", other.path().c_str()};
  EXPECT_EQ(history(), json::object());
  progress::record_timing_sample("cold_start", 61, "cold");
  EXPECT_EQ(history(), (json{{"cold_start", {{"cold", figures(61, 61, 1)}}}}));
}

TEST_F(ProgressTest, ProgressVerbTimesKeepTheFortySlowest) {
  std::string log;
  for (int i = 0; i < 45; ++i) log += line("v" + std::to_string(100 + i), i, true, 1).dump() + "\n";
  write_log(log);
  const json times = as_sent(progress::progress())["verbTimes"];
  EXPECT_EQ(times.size(), 40u);
  EXPECT_FALSE(times.contains("v104"));
  EXPECT_TRUE(times.contains("v105"));
  EXPECT_TRUE(times.contains("v144"));
}

TEST_F(ProgressTest, VerbTimesWithoutALog) {
  const json reply = verbs::dispatch_verb("zeziru_verb_times", json::object());
  EXPECT_EQ(reply["verbs"], json::array());
  EXPECT_TRUE(reply["since"].is_null());
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["log"], progress::verb_times_path().string());
  EXPECT_EQ(reply["_hint"],
            "Times are this machine's, from every verb this bridge ran here (since is when the log starts, Unix "
            "seconds). p90 is the headline: a p50 of 15 s beside a p90 of 400 s is two code paths under one name.");
}

TEST_F(ProgressTest, VerbTimesStatistics) {
  std::string current;
  current += line("route_net", 12.346, true, 1700000100).dump() + "\n";
  for (const double s : {1.0, 2.0, 3.0, 4.0}) current += line("quad", s, true, 1700000200).dump() + "\n";
  current += R"({"verb": "quad", "seconds": 3.5, "at": 1600000000.5})" "\n";  // no ok: a failure; float at
  current += R"({"seconds": -2, "ok": true})" "\n";                           // no verb, negative seconds
  current += line("later", 4, true, 1700000300).dump();                      // last line without LF
  write_log(current);
  write_log(line("later", 9, true, 1650000000).dump() + "\n" + "garbage\n", "zeziru-verb-times.jsonl.1");

  const json verbs_list = progress::verb_times(json::object())["verbs"];
  ASSERT_EQ(verbs_list.size(), 4u);
  EXPECT_EQ(verbs_list[0], (json{{"count", 1},
                                 {"failures", 0},
                                 {"lastSec", 12.35},
                                 {"maxSec", 12.35},
                                 {"p50Sec", 12.35},
                                 {"p90Sec", 12.35},
                                 {"verb", "route_net"}}));
  // "later": the rotated log is read first, so its last line comes from the current log.
  EXPECT_EQ(verbs_list[1]["verb"], "later");
  EXPECT_EQ(verbs_list[1]["lastSec"], 4.0);
  EXPECT_EQ(verbs_list[1]["maxSec"], 9.0);
  EXPECT_EQ(verbs_list[2], (json{{"count", 5},
                                 {"failures", 1},
                                 {"lastSec", 3.5},
                                 {"maxSec", 4.0},
                                 {"p50Sec", 3.0},
                                 {"p90Sec", 4.0},
                                 {"verb", "quad"}}));
  EXPECT_EQ(verbs_list[3]["verb"], "?");
  EXPECT_EQ(verbs_list[3]["maxSec"], 0.0);  // the largest of 0 and the samples
  EXPECT_EQ(verbs_list[3]["failures"], 0);

  EXPECT_EQ(progress::verb_times(json::object())["since"], 1650000000);
}

TEST_F(ProgressTest, VerbTimesOrderAndLimit) {
  std::string log;
  for (const char* v : {"zeta", "alpha", "mid", "beta", "gamma", "delta"}) {
    log += line(v, std::string_view(v) == "mid" ? 1.0 : 5.0, true, 1).dump() + "\n";
  }
  write_log(log);
  const auto names = [](const json& reply) {
    std::vector<std::string> out;
    for (const auto& e : reply["verbs"]) out.push_back(e["verb"]);
    return out;
  };
  // Equal p90 keep verb-name order; the faster verb comes last.
  const std::vector<std::string> all = {"alpha", "beta", "delta", "gamma", "zeta", "mid"};
  EXPECT_EQ(names(progress::verb_times(json::object())), all);
  EXPECT_EQ(names(progress::verb_times({{"limit", 2}})), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(names(progress::verb_times({{"limit", 0}})), std::vector<std::string>{});
  for (const json& limit : {json("2"), json(2.0), json(-1), json(nullptr)}) {
    EXPECT_EQ(names(progress::verb_times({{"limit", limit}})), all) << limit.dump();
  }
  EXPECT_EQ(names(progress::verb_times(json::array())), all);
}

// The log is read incrementally between calls: every way it can change under
// the reader must give the figures a whole read of it would give.
TEST_F(ProgressTest, VerbTimesFollowTheLogAsItChanges) {
  const auto count_of = [](const std::string& verb) -> json {
    const json reply = progress::verb_times(json::object());
    for (const auto& e : reply["verbs"]) {
      if (e["verb"] == verb) return e["count"];
    }
    return nullptr;
  };
  const auto append = [&](const std::string& text) {
    std::ofstream out(progress::verb_times_path(), std::ios::binary | std::ios::app);
    out << text;
  };
  write_log(line("save", 1, true, 100).dump() + "\n");
  EXPECT_EQ(count_of("save"), 1);

  append(line("save", 3, true, 101).dump() + "\n");  // appended: only the new line is read
  EXPECT_EQ(count_of("save"), 2);
  EXPECT_EQ(progress::verb_times(json::object())["verbs"][0]["p90Sec"], 3.0);

  append(line("save", 5, false, 102).dump());  // unterminated: counted, and once it ends, still once
  EXPECT_EQ(count_of("save"), 3);
  append("\n");
  EXPECT_EQ(count_of("save"), 3);
  EXPECT_EQ(progress::verb_times(json::object())["verbs"][0]["failures"], 1);

  // Rewritten in place, longer than before: read again from the start.
  write_log(line("open", 2, true, 200).dump() + "\n" + line("open", 2, true, 200).dump() + "\n" +
            line("open", 2, true, 200).dump() + "\n" + line("open", 2, true, 200).dump() + "\n");
  EXPECT_EQ(count_of("save"), nullptr);
  EXPECT_EQ(count_of("open"), 4);
  EXPECT_EQ(progress::verb_times(json::object())["since"], 200);

  // Rotated: the old lines now come from the ".1" generation.
  fs::rename(progress::verb_times_path(), progress::rotated_verb_times_path());
  write_log(line("open", 8, true, 300).dump() + "\n");
  EXPECT_EQ(count_of("open"), 5);
  EXPECT_EQ(as_sent(progress::progress())["verbTimes"]["open"]["count"], 1);

  // A byte that is not UTF-8 makes the file unreadable as a whole, as it always did.
  append("\xff\n");
  EXPECT_EQ(as_sent(progress::progress())["verbTimes"], json::object());
  EXPECT_EQ(count_of("open"), 4);

  // Cut back: read again.
  write_log(line("open", 1, true, 400).dump() + "\n");
  EXPECT_EQ(count_of("open"), 5);
}

// Samples taken one line at a time, and a batch of lines at once, give the
// figures a sort of every sample gives, on both sides of the point where the
// samples taken lately are merged into the rest.
TEST_F(ProgressTest, VerbTimesTakenLineByLineMatchASortOfEverySample) {
  const auto append = [&](const std::string& text) {
    std::ofstream out(progress::verb_times_path(), std::ios::binary | std::ios::app);
    out << text;
  };
  std::vector<double> samples;
  const auto rank = [&](double q) {
    std::vector<double> sorted = samples;
    std::ranges::sort(sorted);
    const auto index = static_cast<std::size_t>(std::round(q * static_cast<double>(sorted.size() - 1)));
    return std::round(sorted[index] * 100.0) / 100.0;
  };
  write_log("");
  unsigned seed = 7;
  for (int i = 0; i < 300; ++i) {
    // Runs of equal values, falling and rising values: where a sample lands varies.
    seed = seed * 1103515245u + 12345u;
    const double s = i % 50 < 10 ? 2.0 : static_cast<double>((seed >> 16) % 1000) / 100.0;
    samples.push_back(s);
    std::string text = line("v", s, true, 100).dump() + "\n";
    if (i % 97 == 96) {
      // A batch larger than the samples kept apart.
      for (int k = 0; k < 80; ++k) {
        const double b = static_cast<double>((i * 31 + k * 17) % 900) / 100.0;
        samples.push_back(b);
        text += line("v", b, true, 100).dump() + "\n";
      }
    }
    append(text);
    const json verbs_list = progress::verb_times(json::object())["verbs"];
    ASSERT_EQ(verbs_list.size(), 1u);
    const json& v = verbs_list[0];
    ASSERT_EQ(v["count"], samples.size()) << i;
    ASSERT_EQ(v["p50Sec"], rank(0.5)) << i;
    ASSERT_EQ(v["p90Sec"], rank(0.9)) << i;
    ASSERT_EQ(v["maxSec"], std::round(*std::ranges::max_element(samples) * 100.0) / 100.0) << i;
  }
}

// Callers on many threads read the log while lines are appended to it: each
// line counts once, whichever call took it, and once the writing stops every
// call sees all of them.
TEST_F(ProgressTest, VerbTimesReadAtOnceCountEachLineOnce) {
  constexpr int kLines = 300;
  constexpr int kReaders = 8;
  write_log("");
  std::atomic<bool> writing{true};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      while (writing) (void)progress::verb_times(json::object());
    });
  }
  {
    std::ofstream out(progress::verb_times_path(), std::ios::binary | std::ios::app);
    for (int i = 0; i < kLines; ++i) {
      out << line("save", 1, i % 10 != 0, 100 + i).dump() << "\n";
      out.flush();
    }
  }
  writing = false;
  for (auto& th : readers) th.join();
  const json reply = progress::verb_times(json::object());
  ASSERT_EQ(reply["verbs"].size(), 1u);
  EXPECT_EQ(reply["verbs"][0]["count"], kLines);
  EXPECT_EQ(reply["verbs"][0]["failures"], kLines / 10);
  EXPECT_EQ(reply["since"], 100);
}

// The service's own verb-time lines reach the readers as they are queued,
// with calls reading at once and another writer appending to the same file:
// a call right after a line counts it, though another thread may still be
// writing it to the file, and every line counts once, whoever wrote it.
TEST_F(ProgressTest, OwnLinesAndOthersReadAtOnceCountEachLineOnce) {
  constexpr int kOwn = 200;
  constexpr int kWriters = 6;
  constexpr int kOthers = 100;
  write_log("");
  (void)progress::verb_times(json::object());
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (writing) (void)progress::progress();
    });
  }
  std::atomic<int> miscounted{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      const std::string verb = "save_" + std::to_string(t);
      for (int i = 1; i <= kOwn; ++i) {
        progress::record_verb_time(verb, 1, true, false);
        const json times = as_sent(progress::progress())["verbTimes"];
        if (!times.contains(verb) || times[verb]["count"] != i) ++miscounted;
      }
    });
  }
  {
    std::ofstream out(progress::verb_times_path(), std::ios::binary | std::ios::app);
    for (int i = 0; i < kOthers; ++i) {
      out << line("open", 2, false, 100).dump() << "\n";
      out.flush();
    }
  }
  for (auto& th : writers) th.join();
  writing = false;
  for (auto& th : threads) th.join();
  EXPECT_EQ(miscounted.load(), 0);
  const json times = as_sent(progress::progress())["verbTimes"];
  for (int t = 0; t < kWriters; ++t) EXPECT_EQ(times["save_" + std::to_string(t)]["count"], kOwn) << t;
  EXPECT_EQ(times["open"]["count"], kOthers);
  EXPECT_EQ(times["open"]["failures"], kOthers);
  // A reader that took the lines as they came counts what a fresh read of the file does.
  std::size_t lines = 0;
  for (const char c : TempDir::read(progress::verb_times_path())) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, static_cast<std::size_t>(kOwn * kWriters + kOthers));
}
