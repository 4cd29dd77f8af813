/*
 * Builds a one-page HTML board report by running a series of engine checks and condensing their
 * replies into sections. board_report_check gathers one reply per section into a sources object,
 * putting a failed reply in place of a check whose companion input is missing. board_report then
 * hands each reply to its section builder, which picks a title, a summary, some rows and a
 * verdict. Builders store raw text; escaping happens when the page is put together, so a new field
 * must be escaped there too. The verdicts feed both the badges and the totals in the reply.
 */
#include "eda_checks/report.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "eda_checks/assembly.hpp"
#include "eda_checks/eda_checks.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text.hpp"

namespace eda_checks::report {
namespace {

using input::member;
using nlohmann::json;

constexpr std::string_view kHint =
    "text is a single self-contained HTML page: the bridge writes it beside the project and opens or sends it. Each "
    "section's verdict comes from the engine check named in it: run that check for the full reply. A section marked "
    "'not run' names the companion to pass.";

// The styles are inline so the page needs no other file. The class names b, ok, no, info, sum and
// meta are used by badge and board_report_check and have to be renamed in step with them.
constexpr std::string_view kHead =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\">\n"
    "<meta name=\"color-scheme\" content=\"dark\"><title>Board report</title><style>\n"
    ":root{--bg:#101418;--panel:#182028;--ink:#e6edf3;--dim:#9aa7b4;--line:#2a3542;--ok:#3fb950;--no:#f0883e;"
    "--info:#58a6ff}\n"
    "body{margin:0;background:var(--bg);color:var(--ink);font:15px/1.5 system-ui,-apple-system,Segoe UI,sans-serif}\n"
    "main{max-width:960px;margin:0 auto;padding:24px 16px}\n"
    "h1{font-size:24px;margin:0 0 4px}\n"
    ".meta{color:var(--dim);margin:0 0 16px}\n"
    "img{width:100%;border:1px solid var(--line);border-radius:8px;margin:8px 0 16px}\n"
    "section{background:var(--panel);border:1px solid var(--line);border-radius:8px;padding:12px 16px;margin:12px 0}\n"
    "h2{font-size:17px;margin:0;display:flex;gap:8px;align-items:center}\n"
    ".sum{color:var(--dim);margin:4px 0 8px}\n"
    ".b{font-size:12px;border-radius:999px;padding:1px 8px;border:1px solid}\n"
    ".ok{color:var(--ok)}.no{color:var(--no)}.info{color:var(--info)}\n"
    "table{width:100%;border-collapse:collapse;font-size:13px}\n"
    "th,td{text-align:left;padding:4px 6px;border-top:1px solid "
    "var(--line);vertical-align:top;overflow-wrap:anywhere}\n"
    "th{width:34%;color:var(--dim);font-weight:500}\n"
    "</style></head>";

// Ticks of 100 ns from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

// Lookups are chained through this without checks in between, as in at(at(s, "fab"), "vendor"), so
// the callers test the type of what comes back.
constexpr auto& at = jsonio::member_or_null_ref;
std::string text_of(const json& value, std::string_view name) { return value_text(at(value, name)); }

// A count as its decimal integer, "?" when it is none.
std::string count_text(const json& value) { return value.is_number_integer() ? jsonio::dump(value) : "?"; }
// nlohmann keeps signed and unsigned integers apart, so both kinds are read and brought to one
// type. Fractions and texts give no value rather than a rounded one.
std::optional<std::int64_t> integer(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  return value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>()) : value.get<std::int64_t>();
}
// A missing list counts as 0, so summaries can always print a number.
std::size_t length(const json& value, std::string_view name) {
  const json& m = at(value, name);
  return m.is_array() ? m.size() : 0;
}

// Fills each "{}" of the format with the next value.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> values) {
  // Inserted text is not scanned again, so a "{}" inside a value stays as it is. Placeholders left
  // without a value are copied literally, and surplus values are ignored.
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// A reply without a clear yes or no becomes info, so a missing answer is shown neither as a pass
// nor as a failure.
SectionVerdict by_boolean(const json& value) {
  if (!value.is_boolean()) return SectionVerdict::info;
  return value.get<bool>() ? SectionVerdict::pass : SectionVerdict::needs_work;
}

// Serves both a missing companion and a check that ran and failed: either way the reply's error
// text becomes the summary. The info verdict keeps the section out of both totals.
ReportSection not_run(std::string title, const json& source) {
  return {std::move(title), "not run: " + text_of(source, "error"), {}, SectionVerdict::info};
}

// The first `limit` entries of an array member as rows.
template <typename Row>
void rows_of(std::vector<ReportRow>& rows, const json& source, std::string_view name, std::size_t limit, Row row) {
  const json& list = at(source, name);
  if (!list.is_array()) return;
  std::size_t taken = 0;
  for (const json& item : list) {
    // The count is compared before it is raised: with a limit of 2, items 0 and 1 become rows and
    // the third ends the loop.
    if (taken++ == limit) break;
    rows.push_back(row(item));
  }
}
// The cast wraps to the largest size_t, a count no list reaches, so the limit never applies.
constexpr std::size_t kAll = static_cast<std::size_t>(-1);

ReportSection drc_section(const json& s) {
  const std::string title = "Design rules (the tool's DRC)";
  // A null source means the caller passed no DRC reply. It is tested before reply_failed, since
  // null carries no success member and would not count as failed.
  if (s.is_null()) {
    return {title, "not run: pass the tool's DRC reply (run_drc) as drc", {}, SectionVerdict::info};
  }
  if (reply_failed(s)) return not_run(title, s);
  // Returns the first listed member that holds an integer, passing over absent ones and those of
  // another type. A reply with a text in errors and a number in violationCount therefore uses the
  // latter.
  const auto first_integer = [&](std::initializer_list<std::string_view> names) -> const json* {
    for (const std::string_view n : names) {
      if (at(s, n).is_number_integer()) return &at(s, n);
    }
    return nullptr;
  };
  const json* v = first_integer({"errors", "violationCount"});
  const json* u = first_integer({"unconnected", "airwires", "unrouted"});
  SectionVerdict verdict = SectionVerdict::info;
  // A pass needs both counts present and zero: errors 0 with airwires 3 is needs work. Zero
  // violations without an unconnected count stays info, because open connections are then unknown.
  if (v && u) {
    verdict = *integer(*v) == 0 && *integer(*u) == 0 ? SectionVerdict::pass : SectionVerdict::needs_work;
  } else if (v) {
    verdict = *integer(*v) <= 0 ? SectionVerdict::info : SectionVerdict::needs_work;
  }
  ReportSection out{title,
                    format("{} violations, {} unconnected", {v ? count_text(*v) : "?", u ? count_text(*u) : "?"}),
                    {},
                    verdict};
  // The rows stop at 30, while the summary shows the count given in the reply.
  rows_of(out.rows, s, "violations", 30, [](const json& e) {
    return ReportRow{text_of(e, "rule"), text_of(e, "objects")};
  });
  return out;
}

ReportSection fab_section(const json& s) {
  std::string name;
  const json& outside = at(s, "outsideLimits");
  // Indexing an empty constant array is undefined in nlohmann, so the emptiness test has to come
  // before outside[0].
  if (outside.is_array() && !outside.empty()) name = text_of(at(outside[0], "source"), "name");
  if (name.empty()) name = text_of(at(s, "fab"), "vendor");
  if (name.empty()) name = text_of(at(s, "fab"), "name");
  // The name is settled before the failure test so that a section that was not run can carry it as
  // well. It is tried from the first exceeded limit's source, then the fab's vendor, then the
  // fab's name.
  name = text::first_chars(name, 40);
  std::string title = name.empty() ? "Fab limits" : "Fab limits (" + name + ")";
  if (reply_failed(s)) return not_run(std::move(title), s);
  ReportSection out{std::move(title),
                    format("{} outside the fab's limits", {std::to_string(length(s, "outsideLimits"))}),
                    {},
                    by_boolean(at(s, "fits"))};
  rows_of(out.rows, s, "outsideLimits", kAll, [](const json& e) {
    return ReportRow{text_of(e, "limit"),
                     format("board {} mm, limit {} mm", {text_of(e, "boardMm"), text_of(e, "limitMm")})};
  });
  const json& measured = at(s, "measured");
  // Measured values follow in this fixed order whatever the verdict; those absent from the reply
  // are skipped.
  for (const std::string_view n : {"track", "viaDrill", "padHole", "edgeClearance", "silkText", "boardSize"}) {
    if (const json* entry = member(measured, n)) {
      out.rows.push_back({"measured " + std::string(n), text_of(*entry, "mm") + " mm"});
    }
  }
  return out;
}

ReportSection assembly_section(const json& s) {
  const std::string title = "JLCPCB assembly";
  if (reply_failed(s)) return not_run(title, s);
  const json& service = at(s, "service");
  ReportSection out{title,
                    "tier: " + (service.is_null() ? std::string("none passes yet") : value_text(service)),
                    {},
                    service.is_null() ? SectionVerdict::needs_work : SectionVerdict::pass};
  constexpr std::array<std::string_view, 2> kTiers = {"economic", "standard"};
  // The cursor carries the position from one failed_rule_row call to the next, so it must live
  // outside the loop. The loop ends when no row comes back.
  assembly::RuleCursor cursor;
  while (auto row = assembly::failed_rule_row(s, kTiers, cursor)) {
    out.rows.push_back({std::move(row->first), std::move(row->second)});
  }
  return out;
}

ReportSection schematic_section(const json& s) {
  const std::string title = "Schematic review";
  if (reply_failed(s)) return not_run(title, s);
  ReportSection out{title,
                    format("{} errors, {} warnings, {} pins on {} nets",
                           {std::to_string(length(s, "errors")), std::to_string(length(s, "warnings")),
                            text_of(s, "pins"), text_of(s, "nets")}),
                    {},
                    by_boolean(at(s, "ok"))};
  // One budget covers both lists, errors first: 25 errors and 10 warnings give 25 error rows and 5
  // warning rows. The break leaves only the inner loop, so spent also stops the second list at its
  // first item.
  std::size_t budget = 30;
  bool spent = false;
  for (const std::string_view list : {"errors", "warnings"}) {
    for (const json& f : input::array_items(s, list)) {
      if (spent) break;
      spent = finding_row(f, out.rows, budget);
    }
  }
  return out;
}

ReportSection pin_pad_section(const json& s) {
  const std::string title = "Symbols against footprints";
  if (reply_failed(s)) return not_run(title, s);
  ReportSection out{title,
                    format("{} of {} parts match", {count_text(at(s, "matching")), count_text(at(s, "partsChecked"))}),
                    {},
                    by_boolean(at(s, "ok"))};
  rows_of(out.rows, s, "mismatches", kAll, [](const json& e) {
    return ReportRow{text_of(e, "ref"), format("pins without pad {} / pads without pin {}",
                                               {text_of(e, "pinsWithoutPad"), text_of(e, "padsWithoutPin")})};
  });
  return out;
}

// This section judges nothing and is always info. The 50 and 90 ohm in its texts are fixed and
// must match the z0 and diff arguments board_report_check passes.
ReportSection impedance_section(const json& s) {
  if (reply_failed(s)) return not_run("Controlled impedance", s);
  ReportSection out{
      "Controlled impedance (50 ohm, 90 ohm pairs)", "track widths from the stack-up", {}, SectionVerdict::info};
  rows_of(out.rows, s, "layers", kAll, [](const json& e) {
    return ReportRow{text_of(e, "layer"), format("{}: 50 ohm {} mm; 90 ohm pair {} / {} mm",
                                                 {text_of(e, "model"), text_of(e, "width"), text_of(e, "diffWidth"),
                                                  text_of(e, "diffGap")})};
  });
  return out;
}

ReportSection return_path_section(const json& s) {
  const std::string title = "Return paths";
  if (reply_failed(s)) return not_run(title, s);
  ReportSection out{title,
                    format("{} net-layer runs over a gap in the reference copper", {std::to_string(length(s, "nets"))}),
                    {},
                    by_boolean(at(s, "ok"))};
  // At most 20 runs become rows, though the summary counts the full list.
  rows_of(out.rows, s, "nets", 20, [](const json& e) {
    return ReportRow{
        format("{} on {}", {text_of(e, "net"), text_of(e, "layer")}),
        format("{} mm of {} mm ({}%)", {text_of(e, "unreferencedMm"), text_of(e, "lengthMm"), text_of(e, "percent")})};
  });
  return out;
}

ReportSection balance_section(const json& s) {
  const std::string title = "Copper balance";
  if (reply_failed(s)) return not_run(title, s);
  ReportSection out{
      title, "copper share per layer; mirrored pairs within 20 points", {}, by_boolean(at(s, "balanced"))};
  rows_of(out.rows, s, "layers", kAll, [](const json& e) {
    return ReportRow{text_of(e, "layer"), format("{}% ({} mm2)", {text_of(e, "percent"), text_of(e, "copperMm2")})};
  });
  return out;
}

ReportSection heights_section(const json& s) {
  const std::string title = "3D heights and clearance";
  if (reply_failed(s)) return not_run(title, s);
  const json& collisions = at(s, "collisions");
  // Collisions alone decide the verdict; parts without a 3D body are just counted in the summary.
  ReportSection out{
      title,
      format("{} bodies; {} parts without a 3D body", {text_of(s, "bodies"), std::to_string(length(s, "noBody"))}),
      {},
      collisions.is_array() && !collisions.empty() ? SectionVerdict::needs_work : SectionVerdict::pass};
  rows_of(out.rows, s, "heights", 8, [](const json& e) {
    return ReportRow{text_of(e, "ref"), format("{} mm, {}", {text_of(e, "heightMm"), text_of(e, "side")})};
  });
  rows_of(out.rows, s, "collisions", kAll, [](const json& e) {
    return ReportRow{"collision", format("{} by {} mm", {text_of(e, "parts"), text_of(e, "overlapMm")})};
  });
  return out;
}

ReportSection review_section(const json& s) {
  const std::string title = "Design review";
  if (reply_failed(s)) return not_run(title, s);
  const json& counts = at(s, "counts");
  // Only the error count matters, so warnings and notes do not prevent a pass. A missing or
  // non-integer count gives needs work rather than a pass.
  const auto errors = integer(at(counts, "error"));
  ReportSection out{title,
                    format("{} errors, {} warnings, {} notes",
                           {text_of(counts, "error"), text_of(counts, "warning"), text_of(counts, "info")}),
                    {},
                    errors && *errors == 0 ? SectionVerdict::pass : SectionVerdict::needs_work};
  rows_of(out.rows, s, "findings", 30, [](const json& e) {
    return ReportRow{format("{} ({})", {text_of(e, "check"), text_of(e, "severity")}), text_of(e, "message")};
  });
  return out;
}

// A picture is embedded only when it is base64 text: it goes into an HTML
// attribute unescaped, so nothing that could close the attribute may pass.
bool is_base64_text(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    // Both the standard and the URL form of the alphabet are accepted. Spaces and line breaks are
    // refused, so base64 wrapped over several lines is not embedded.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view badge(SectionVerdict v) {
  switch (v) {
    case SectionVerdict::pass:
      return "<span class=\"b ok\">pass</span>";
    case SectionVerdict::needs_work:
      return "<span class=\"b no\">needs work</span>";
    // Info leaves the switch and shares the final return, so a value outside the enum would also
    // get a badge.
    case SectionVerdict::info:
      break;
  }
  return "<span class=\"b info\">info</span>";
}

// Copies just the named arguments, so a check sees none of the report's own, such as title or
// picture.
json args_copy(const json& args, std::initializer_list<std::string_view> names) {
  json out = json::object();
  for (const std::string_view n : names) out[std::string(n)] = at(args, n);
  return out;
}

}  // namespace

// Only an explicit false counts as failure. A reply without success, or with one that is not a
// boolean, goes on to the section's normal reading.
bool reply_failed(const json& value) {
  const json* success = member(value, "success");
  return success && success->is_boolean() && !success->get<bool>();
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Calling it
// twice on a text would show the entities to the reader, so escape once, when writing the page.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::int64_t system_ticks() {
  // The duration type has a period of one ten-millionth of a second, the same 100 ns unit as the
  // epoch offset, so the two can be added directly.
  const auto since_unix = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_unix.count() + kUnixEpochTicks;
}

std::string format_unix_time(std::int64_t unix_secs) {
  std::int64_t days = unix_secs / 86400;
  std::int64_t in_day = unix_secs % 86400;
  // Division truncates toward zero, so times before 1970 need a step back: -1 gives days 0 and
  // in_day -1, corrected to day -1 and second 86399, which is 1969-12-31T23:59:59Z.
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  // The civil date of a day count: eras of 400 years from 0000-03-01.
  const std::int64_t z = days + 719468;
  // An era has 146097 days. Shifting a negative z first makes the division round down, which keeps
  // doe from 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For 1970-01-01, z = 719468 gives era 4, doe
  // 135080 and yoe 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and 153 is the length of five months in a row from there. Day
  // 306 of the year gives mp = 10, which becomes month 1 and day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // Counted years begin in March, so January and February belong to the next calendar year: 369 +
  // 1600 + 1 = 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(in_day / 3600),
                static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
  return buf;
}

std::string utc_timestamp(SystemTicks clock) {
  const std::int64_t ticks = clock();
  // Clock values before 1970 are held at the Unix epoch, and fractions of a second are dropped.
  return format_unix_time(ticks < kUnixEpochTicks ? 0 : (ticks - kUnixEpochTicks) / 10'000'000);
}

// Texts come back without quotes, and arrays are flattened recursively with empty parts left out:
// ["A", null, ["B", "C"]] becomes "A, B, C". Numbers, booleans and objects are written as JSON.
std::string value_text(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string out;
    for (const json& item : value) {
      const std::string t = value_text(item);
      if (t.empty()) continue;
      if (!out.empty()) out += ", ";
      out += t;
    }
    return out;
  }
  return jsonio::dump(value);
}

// Adds the row before looking at the budget, so a call with a budget of 0 still adds one. True
// means the budget is now used up and the caller should stop.
bool finding_row(const json& finding, std::vector<ReportRow>& rows, std::size_t& budget) {
  std::string detail;
  bool first = true;
  for (const std::string_view n : {"pin", "net", "ics"}) {
    const json* m = member(finding, n);
    if (!m) continue;
    if (!first) detail += ' ';
    detail += value_text(*m);
    first = false;
  }
  rows.push_back({text_of(finding, "check"), std::move(detail)});
  if (budget > 0) --budget;
  return budget == 0;
}

// An empty result means the companion is there. Otherwise the failed reply ends up as a section
// summary, such as "not run: pass the stack-up as stack".
std::optional<json> require_companion(const json& input, std::string_view name, std::string_view what) {
  if (input::companion(input, name)) return std::nullopt;
  return json{{"error", "pass " + std::string(what) + " as " + std::string(name)}, {"success", false}};
}

// Works on a copy, so the caller's input keeps its own args. Input that is not an object is
// replaced by an empty one, since setting a key on another JSON type, such as an array, throws.
json with_args(const json& input, const json& args) {
  json out = input.is_object() ? input : json::object();
  out["args"] = args;
  return out;
}

// Runs no checks itself. The order here is the order on the page, and the keys must match those
// board_report_check fills in.
std::vector<ReportSection> board_report(const json& s) {
  return {drc_section(at(s, "drc")),
          fab_section(at(s, "fab")),
          assembly_section(at(s, "assembly")),
          schematic_section(at(s, "schematic")),
          pin_pad_section(at(s, "pinPad")),
          impedance_section(at(s, "impedance")),
          return_path_section(at(s, "returnPath")),
          balance_section(at(s, "balance")),
          heights_section(at(s, "heights")),
          review_section(at(s, "review"))};
}

json board_report_check(const json& in) {
  const auto board = input::require_board(in);
  if (!board) return board.error();
  const json& args = at(in, "args");

  // One working copy of the input: each re-run check gets its own args in it.
  json work = with_args(in, json::object());
  // The reruns share one work object whose args are replaced each time, which avoids copying the
  // whole board per check but means they must run one after another.
  const auto rerun = [&](std::string_view check, json check_args) {
    work["args"] = std::move(check_args);
    return eda_checks::run(check, work);
  };
  // Stops at the first missing companion and returns its failed reply without running the check.
  // With both sheetParts and netlist missing, the schematic section asks for sheetParts alone.
  const auto needing = [&](std::initializer_list<std::pair<std::string_view, std::string_view>> companions,
                           std::string_view check, json check_args) {
    for (const auto& [name, what] : companions) {
      if (auto missing = require_companion(in, name, what)) return std::move(*missing);
    }
    return rerun(check, std::move(check_args));
  };
  json sources = json::object();
  sources["schematic"] = needing({{"sheetParts", "the sheets' parts"}, {"netlist", "the compiled netlist"}},
                                 "schematic_review", json::object());
  sources["pinPad"] = needing({{"sheetParts", "the sheets' parts"}}, "pin_pad_check", json::object());
  sources["fab"] = needing({{"fab", "a fabvault record"}}, "fab_check", json::object());
  sources["assembly"] = rerun("assembly_check", args_copy(args, {"lcscMissing", "panelMm"}));
  sources["impedance"] = needing({{"stack", "the stack-up"}}, "impedance", {{"diff", 90}, {"z0", 50}});
  sources["returnPath"] = needing({{"stack", "the stack-up"}}, "return_path", json::object());
  sources["balance"] = needing({{"stack", "the stack-up"}}, "copper_balance", json::object());
  sources["heights"] = needing({{"bodies", "the 3D bodies"}}, "height_check", json::object());
  sources["review"] = rerun("review_board", args_copy(args, {"alwaysChecked", "gridMm"}));
  const json* drc = input::companion(in, "drc");
  sources["drc"] = drc ? *drc : json(nullptr);
  const std::vector<ReportSection> sections = board_report(sources);

  const json& title_arg = at(args, "title");
  const std::string title = title_arg.is_string() ? title_arg.get<std::string>() : "board";
  const json& date_arg = at(args, "date");
  std::string date;
  if (date_arg.is_string()) {
    date = date_arg.get<std::string>();
  } else {
    // Reshapes the timestamp for readers: 2024-01-02T03:04:05Z becomes 2024-01-02 03:04:05 UTC. A
    // date given as text in args is used unchanged.
    for (const char c : utc_timestamp()) {
      if (c == 'T')
        date += ' ';
      else if (c == 'Z')
        date += " UTC";
      else
        date += c;
    }
  }
  const json* picture = &at(args, "picture");
  // A text picture in args wins; anything else there falls back to the picture beside the board in
  // the input.
  if (!picture->is_string()) picture = &at(in, "picture");
  // The type test has to come first, because get_ref throws when the value is not a string.
  const bool embed = picture->is_string() && is_base64_text(picture->get_ref<const std::string&>());

  std::size_t passed = 0, needs_work = 0;
  json listed = json::array();
  std::string body;
  for (const ReportSection& s : sections) {
    // Info sections raise neither counter, so of ten sections 6 passing and 1 needing work leave 3
    // that gave no verdict.
    if (s.verdict == SectionVerdict::pass) ++passed;
    if (s.verdict == SectionVerdict::needs_work) ++needs_work;
    // The listed ok has three states: true, false, and null for info, so a client can tell "no
    // verdict" from "failed".
    listed.push_back(
        {{"title", s.title},
         {"summary", s.summary},
         {"ok", s.verdict == SectionVerdict::info ? json(nullptr) : json(s.verdict == SectionVerdict::pass)}});
    body += "<section><h2>" + html_escape(s.title) + " " + std::string(badge(s.verdict)) + "</h2><p class=\"sum\">" +
            html_escape(s.summary) + "</p>";
    if (!s.rows.empty()) {
      body += "<table>";
      for (const ReportRow& r : s.rows) {
        body += "<tr><th>" + html_escape(r.label) + "</th><td>" + html_escape(r.detail) + "</td></tr>";
      }
      body += "</table>";
    }
    body += "</section>";
  }
  std::string page(kHead);
  page += "<body><main><h1>" + html_escape(title) + "</h1><p class=\"meta\">" + html_escape(date) + " &middot; " +
          std::to_string(passed) + " pass, " + std::to_string(needs_work) + " need work &middot; " +
          html_escape(kEngineId) + "</p>";
  if (embed) {
    page += "<img alt=\"the board\" src=\"data:image/png;base64," + picture->get<std::string>() + "\">";
  }
  page += body;
  page += "</main></body></html>";
  // Here success means that the report was built; how the board did is in pass, needsWork and the
  // sections. A picture that was refused shows up as picture false, not as an error.
  return {{"success", true}, {"text", std::move(page)}, {"sections", std::move(listed)},
          {"pass", passed},  {"needsWork", needs_work}, {"picture", embed},
          {"_hint", kHint}};
}

}  // namespace eda_checks::report
