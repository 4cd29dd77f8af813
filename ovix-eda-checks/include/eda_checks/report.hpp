// The board report: one self-contained HTML page of ten sections (the tool's
// DRC, fab limits, assembly tier, schematic review, symbols against
// footprints, impedance, return paths, copper balance, 3D heights and the
// design review), each re-running an engine check on the same input or naming
// the companion it lacks; and the small helpers other reports share.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eda_checks::report {

struct ReportRow {
  std::string label;
  std::string detail;
};
enum class SectionVerdict { needs_work, pass, info };
struct ReportSection {
  std::string title;
  std::string summary;
  std::vector<ReportRow> rows;
  SectionVerdict verdict = SectionVerdict::info;
};

// True exactly when the value is an object whose `success` is the boolean false.
bool reply_failed(const nlohmann::json& value);

// "&", "<", ">" and the double quote as entities; the apostrophe stays.
std::string html_escape(std::string_view text);

// The system clock as 100-nanosecond ticks since 1601-01-01 (UTC). The
// timestamp reads the clock through this seam so tests can give it any time.
using SystemTicks = std::int64_t (*)();
std::int64_t system_ticks();
// Unix seconds as YYYY-MM-DDTHH:MM:SSZ in UTC (proleptic Gregorian, the year
// at least four digits); times before 1970 count back from it.
std::string format_unix_time(std::int64_t unix_secs);
// The clock's time as YYYY-MM-DDTHH:MM:SSZ in UTC (proleptic Gregorian); a
// time before 1970 reads 1970-01-01T00:00:00Z.
std::string utc_timestamp(SystemTicks clock = &system_ticks);

// Display text: null "", a text itself, an array its members' non-empty texts
// joined with ", ", anything else its compact JSON.
std::string value_text(const nlohmann::json& value);

// One review finding as a row (label its check; detail its pin, net and ics
// joined with a blank), spending one unit of the budget; true when spent.
bool finding_row(const nlohmann::json& finding, std::vector<ReportRow>& rows, std::size_t& budget);

// Nothing when the input has the companion; else {error: "pass <what> as
// <name>", success: false}.
std::optional<nlohmann::json> require_companion(const nlohmann::json& input, std::string_view name,
                                                std::string_view what);

// A copy of the input whose `args` is the given object.
nlohmann::json with_args(const nlohmann::json& input, const nlohmann::json& args);

// The ten sections, in page order, from the replies keyed drc, fab, assembly,
// schematic, pinPad, impedance, returnPath, balance, heights and review.
std::vector<ReportSection> board_report(const nlohmann::json& sources);

// The engine check "board_report": {board, sheetParts?, netlist?, fab?, stack?,
// bodies?, drc?, picture?, args: {title?, date?, picture?, ...}}.
nlohmann::json board_report_check(const nlohmann::json& input);

}  // namespace eda_checks::report
