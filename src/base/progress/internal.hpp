// The declarations of src/base/progress/ that only the module itself and its
// tests use: the running tasks as a list, the timing store's file, key and
// samples, the quantile and confidence texts, and the verb-times log's files.
// Other modules include progress.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress/progress.hpp"

namespace progress {

// ---- Running-task registry

struct RunningTask {
  std::string source;                  // who registered it; "bridge" for the service's own tasks
  std::string name;                    // the phase name ("cold_start", "bom")
  std::optional<std::int64_t> percent; // reported by the task itself; absent until first reported
  std::string kind;                    // the phase variant ("cold", "warm"), shown as startKind
  std::string message;                 // what the task is doing now
  double started = 0;                  // Unix seconds when it was registered
  std::uint64_t seq = 0;               // 1 for the first task of the process, then one more each
};

// A copy of the registry, in registration order.
std::vector<RunningTask> running_tasks();
// One entry of the progress reply's `active` list for a task at Unix time `now`.
nlohmann::json task_view(const RunningTask& task, double now);

// ---- Timing samples

using TimingSamples = std::map<std::string, std::vector<double>, std::less<>>;

inline constexpr std::size_t kSamplesPerKey = 10;
inline constexpr double kLongestSampleSecs = 7200.0;

std::filesystem::path timings_path();
// The key of a phase and variant: phase + ":" + variant, an empty variant counting as "warm".
std::string timing_key(std::string_view phase, std::string_view variant);
// The samples of the store's file as it is on disk; a missing or malformed
// store reads as empty.
TimingSamples load_timings();
// A copy of the samples in memory: the file's, loaded on first use in this
// data folder, with every sample recorded since.
TimingSamples timing_samples();
// Writes the samples to the file now when they changed since the last write
// (also done at a clean exit).
void flush_timings();
// The sample at index round(q × (n − 1)) of the sorted samples, rounded to 0.01; 0 for none.
double quantile(std::span<const double> samples, double q);
// The confidence as the replies write it.
std::string_view confidence_text(Confidence confidence);
// The typical duration of a phase, compared whole; none for a phase without one.
std::optional<double> typical_duration(std::string_view phase);

// ---- Verb-times log

inline constexpr std::uintmax_t kVerbTimesRotateBytes = 4194304;

std::filesystem::path verb_times_path();
// The previous generation of the log, "zeziru-verb-times.jsonl.1".
std::filesystem::path rotated_verb_times_path();

}  // namespace progress
