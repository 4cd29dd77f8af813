// The verb-times log read as per-verb figures. Inside the progress module only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace progress::verb_log {

// One verb's lines: how many, how many failed, the largest and the latest
// sample, and the p50 and p90 (rounded to 0.01 as `quantile` does).
struct Figures {
  std::string verb;
  std::size_t count = 0;
  std::uint64_t failures = 0;
  double max = 0;
  double last = 0;
  double p50 = 0;
  double p90 = 0;
};

struct Summary {
  std::vector<Figures> verbs;  // in verb-name order
  // The earliest integer `at` of any line (above the signed range in `since_big`).
  std::optional<std::int64_t> since;
  std::optional<std::uint64_t> since_big;
};

// The figures of every line of the files, read in the order given, so a line
// of a later file is later than every line of an earlier one. A file that is
// missing, unreadable or not valid UTF-8 as a whole adds nothing. Each file is
// read incrementally: only the bytes appended since the previous call are
// parsed, and a file that was replaced, rewritten or cut is read again whole.
Summary summarize(std::span<const std::filesystem::path> files);

// Appends `line` (ending with LF) to the file, and hands it to the readers
// as it takes its place in the file's order: a call after this one sees it
// without reading the file and without waiting for the write, which another
// thread may still be doing. `record` is what the line says, so that it need
// not be parsed again.
struct Record {
  std::string_view verb;
  double seconds = 0;  // as the line has it
  bool ok = false;
  std::int64_t at = 0;
};
void record(const std::filesystem::path& path, std::string_view line, const Record& record);

// The sample at the rank `quantile` picks from samples already in ascending
// order, rounded to 0.01; 0 for none.
double sorted_quantile(std::span<const double> sorted, double q);

}  // namespace progress::verb_log
