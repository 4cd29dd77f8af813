// How long things take and how far long jobs have come: the running-task
// registry, the timing samples behind duration estimates, the verb-times log,
// and the replies of the progress and verb_times verbs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace progress {

// ---- Running-task registry: long jobs in flight (the launch, the bill of materials).

// Replaces every "bridge" task of this name by a new one started now.
void begin_task(std::string_view name, std::string_view kind, std::string_view message);
// Updates the "bom" task: its message, and its percent to the larger of the old
// one (0 when absent) and `percent`, so that it never goes down.
void update_task_progress(std::string_view message, std::int64_t percent);
// Removes every "bridge" task of this name; the others keep their order.
void end_task(std::string_view name);

// ---- Per-verb progress flags, shared between the command front and the
// taskbar progress thread of a long verb. The front sets failed before done.

struct ProgressFlags {
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
};

// Creates fresh flags for a verb and stores them under its name, replacing the
// flags of an earlier call of the same verb.
std::shared_ptr<ProgressFlags> start_verb_progress(std::string_view name);
// Ends the verb's progress: removes the registry entry when it still holds
// these flags (a later call of the same verb keeps its own), then sets failed
// to !ok and done to true on these flags.
void finish_verb_progress(std::string_view name, const std::shared_ptr<ProgressFlags>& flags, bool ok);

// ---- Timing samples ("ferrolink-timings.json" in the data folder).

// Stores a duration of 0 to 7200 s (rounded to 0.01) under the phase and
// variant, keeping the newest ten; any other duration is ignored. The file
// follows within a second, written whole through a temporary file.
void record_timing_sample(std::string_view phase, double seconds, std::string_view variant);

enum class Confidence { measured, typical, unknown };

struct Estimate {
  double seconds = 0;
  Confidence source = Confidence::unknown;
};
// The expected duration of a phase and variant from the stored samples and the
// typical durations.
Estimate expected_duration(std::string_view phase, std::string_view variant);

// ---- Verb-times log ("zeziru-verb-times.jsonl" in the data folder).

// Records a finished verb: the "verb:" + name sample, then one log line
// {"at","note","ok","seconds","verb"}, rotating a log above 4 MiB first.
// A name outside the verb table (`sampled` false) gets its log line only.
// A time below 0 or above 7200 s (or NaN) records nothing. Failures are ignored.
void record_verb_time(std::string_view verb, double seconds, bool ok, bool sampled = true);

// ---- Verb replies.

// The reply of zeziru_progress: active tasks, sample history and verb times.
nlohmann::json progress();
// The reply of zeziru_verb_times: per-verb statistics from both log generations.
nlohmann::json verb_times(const nlohmann::json& args);

}  // namespace progress
