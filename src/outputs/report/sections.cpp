// The report's text routines, its nine sections and its page.
#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "eda_base/jsonio.hpp"
#include "outputs/report/report.hpp"
#include "base/support/support.hpp"

namespace report {
namespace {

using nlohmann::json;

constexpr auto& member = support::member_or_null_ref;

// A null value gives an empty text, so a summary keeps its fixed words even when a figure in it is
// null.
std::string text(const json& obj, std::string_view key) { return json_to_text(member(obj, key)); }

// Anything that is not an array counts as 0, so summaries can print a number without checking the
// reply's shape first.
std::size_t count(const json& obj, std::string_view key) {
  const json& v = member(obj, key);
  return v.is_array() ? v.size() : 0;
}

// Returning a reference needs an object that outlives the call, hence the static empty array.
// Callers can loop over the result directly: a value of another type simply gives no rows.
const json& entries(const json& obj, std::string_view key) {
  static const json empty = json::array();
  const json& v = member(obj, key);
  return v.is_array() ? v : empty;
}

// A check that gives no boolean is shown as info, so neither a pass nor a fault is claimed without
// an answer.
SectionVerdict verdict_of(const json& reply, std::string_view key) {
  const json& v = member(reply, key);
  if (!v.is_boolean()) return SectionVerdict::info;
  return v.get<bool>() ? SectionVerdict::pass : SectionVerdict::needs_work;
}

bool integer_zero(const json& v) { return v.is_number_integer() && v == 0; }

// The info verdict keeps a check that did not run out of both totals in the page's head; its error
// text takes the place of the summary.
ReportSection not_run_section(std::string title, const json& reply) {
  return {std::move(title), "not run: " + text(reply, "error"), {}, SectionVerdict::info};
}

// Both figures must be the integer zero to pass: errors 0 with unconnected 2 reads "0 violations,
// 2 unconnected" and needs work.
ReportSection drc_section(const json& r) {
  ReportSection s{"Design rules (Zeziru DRC)", text(r, "errors") + " violations, " + text(r, "unconnected") + " unconnected",
                  {},
                  integer_zero(member(r, "errors")) && integer_zero(member(r, "unconnected")) ? SectionVerdict::pass
                                                                                            : SectionVerdict::needs_work};
  for (const json& v : entries(r, "violations")) {
    // The cap limits the table only; the summary takes its totals from the reply's own figures, so
    // 45 violations still read as 45 above 30 rows.
    if (s.rows.size() == 30) break;
    s.rows.push_back({text(v, "rule"), text(v, "objects")});
  }
  return s;
}

ReportSection fab_section(const json& r) {
  ReportSection s{"JLCPCB fab limits", std::to_string(count(r, "outsideLimits")) + " outside JLCPCB's limits", {},
                  verdict_of(r, "fits")};
  for (const json& o : entries(r, "outsideLimits")) {
    s.rows.push_back({text(o, "limit"), "board " + text(o, "boardMm") + " mm, limit " + text(o, "limitMm") + " mm"});
  }
  const json& measured = member(r, "measured");
  // The list fixes the order of the measured rows, whatever the order in the reply, and a
  // measurement that is not found adds no row.
  for (const char* name : {"track", "viaDrill", "padHole", "edgeClearance", "silkText", "boardSize"}) {
    if (const json* m = support::member(measured, name)) s.rows.push_back({std::string("measured ") + name, text(*m, "mm") + " mm"});
  }
  return s;
}

// The verdict depends on the service alone. Failed rules of both tiers are listed even when a
// service was found, so a pass can stand above rows that tell why the other tier was ruled out.
ReportSection assembly_section(const json& r) {
  const json& service = member(r, "service");
  ReportSection s{"JLCPCB assembly", "tier: " + (service.is_null() ? std::string("none passes yet") : json_to_text(service)),
                  {},
                  service.is_null() ? SectionVerdict::needs_work : SectionVerdict::pass};
  for (const char* tier : {"economic", "standard"}) {
    for (const json& rule : entries(member(r, tier), "rules")) {
      // Only an explicit false makes a row; a rule whose outcome is null is left out.
      if (member(rule, "ok") == false) s.rows.push_back({std::string(tier) + ": " + text(rule, "rule"), text(rule, "detail")});
    }
  }
  return s;
}

ReportSection schematic_section(const json& r) {
  ReportSection s{"Schematic review",
                  std::to_string(count(r, "errors")) + " errors, " + std::to_string(count(r, "warnings")) + " warnings, " +
                      text(r, "pins") + " pins on " + text(r, "nets") + " nets",
                  {},
                  verdict_of(r, "ok")};
  for (const char* list : {"errors", "warnings"}) {
    for (const json& f : entries(r, list)) {
      // The cap is shared by both lists, with errors first: 25 errors leave room for 5 warnings,
      // and 30 errors leave none. The break ends only the inner loop, so the warnings loop then
      // stops at its first entry.
      if (s.rows.size() == 30) break;
      std::string value;
      // The parts that are present are joined with spaces in this order, so pin "U1.3" with net
      // "GND" reads "U1.3 GND". An array under one of the keys is first joined with commas.
      for (const char* key : {"pin", "net", "ics"}) {
        if (const json* v = support::member(f, key)) value += (value.empty() ? "" : " ") + json_to_text(*v);
      }
      s.rows.push_back({text(f, "check"), std::move(value)});
    }
  }
  return s;
}

ReportSection pin_pad_section(const json& r) {
  ReportSection s{"Symbols against footprints", text(r, "matching") + " of " + text(r, "partsChecked") + " parts match", {},
                  verdict_of(r, "ok")};
  for (const json& m : entries(r, "mismatches")) {
    s.rows.push_back({text(m, "ref"), "pins without pad " + text(m, "pinsWithoutPad") + " / pads without pin " +
                                          text(m, "padsWithoutPin")});
  }
  return s;
}

ReportSection impedance_section(const json& r) {
  // The section is reference data with nothing to pass or fail, so its verdict is fixed at info.
  ReportSection s{"Controlled impedance (50 ohm, 90 ohm pairs)", "track widths from the stack-up", {}, SectionVerdict::info};
  for (const json& l : entries(r, "layers")) {
    s.rows.push_back({text(l, "layer"), text(l, "model") + ": 50 ohm " + text(l, "width") + " mm; 90 ohm pair " +
                                            text(l, "diffWidth") + " / " + text(l, "diffGap") + " mm"});
  }
  return s;
}

ReportSection return_path_section(const json& r) {
  ReportSection s{"Return paths", std::to_string(count(r, "nets")) + " net-layer runs over a gap in the reference copper", {},
                  verdict_of(r, "ok")};
  for (const json& n : entries(r, "nets")) {
    // Only the first 20 runs are listed, in the reply's order, while the summary counts them all.
    if (s.rows.size() == 20) break;
    s.rows.push_back({text(n, "net") + " on " + text(n, "layer"),
                      text(n, "unreferencedMm") + " mm of " + text(n, "lengthMm") + " mm (" + text(n, "percent") + "%)"});
  }
  return s;
}

ReportSection balance_section(const json& r) {
  // The 20 points here are only wording; the verdict comes from the reply's "balanced", so the
  // text must be kept in step with the rule applied there.
  ReportSection s{"Copper balance", "copper share per layer; mirrored pairs within 20 points", {}, verdict_of(r, "balanced")};
  for (const json& l : entries(r, "layers")) {
    s.rows.push_back({text(l, "layer"), text(l, "percent") + "% (" + text(l, "copperMm2") + " mm2)"});
  }
  return s;
}

ReportSection heights_section(const json& r) {
  const json& collisions = member(r, "collisions");
  ReportSection s{"3D heights and clearance",
                  text(r, "bodies") + " bodies; " + std::to_string(count(r, "noBody")) + " parts without a 3D body",
                  {},
                  collisions.is_array() && !collisions.empty() ? SectionVerdict::needs_work : SectionVerdict::pass};
  for (const json& h : entries(r, "heights")) {
    // The cap applies to the heights alone. They come first, and every collision is then added
    // below them, so no collision is cut.
    if (s.rows.size() == 8) break;
    s.rows.push_back({text(h, "ref"), text(h, "heightMm") + " mm, " + text(h, "side")});
  }
  for (const json& c : entries(r, "collisions")) {
    s.rows.push_back({"collision", text(c, "parts") + " by " + text(c, "overlapMm") + " mm"});
  }
  return s;
}

// The builders set their own titles, and not_run_title serves only a failed reply. Renaming a
// section therefore means changing both places.
struct SectionRow {
  std::string_view key;
  std::string_view not_run_title;
  ReportSection (*build)(const json&);
};

// The order here is the page order. The array size must grow with the list: an extra row does not
// compile, and a missing one would leave a null builder to be called.
constexpr std::array<SectionRow, 9> kSections = {{
    {"drc", "Design rules (Zeziru DRC)", &drc_section},
    {"fab", "JLCPCB fab limits", &fab_section},
    {"assembly", "JLCPCB assembly", &assembly_section},
    {"schematic", "Schematic review", &schematic_section},
    {"pinPad", "Symbols against footprints", &pin_pad_section},
    {"impedance", "Controlled impedance", &impedance_section},
    {"returnPath", "Return paths", &return_path_section},
    {"balance", "Copper balance", &balance_section},
    {"heights", "3D heights and clearance", &heights_section},
}};

std::string badge(SectionVerdict v) {
  switch (v) {
    case SectionVerdict::pass: return "<span class=\"b ok\">pass</span>";
    case SectionVerdict::needs_work: return "<span class=\"b no\">needs work</span>";
    // Info leaves the switch and shares the final return, so any value still gets a badge.
    case SectionVerdict::info: break;
  }
  return "<span class=\"b info\">info</span>";
}

}  // namespace

std::string html_escape(std::string_view text) { return eda_checks::report::html_escape(text); }

std::string json_to_text(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string out;
    for (const json& item : value) {
      std::string t = json_to_text(item);
      // Items without text are skipped before the separator is added, so no stray commas appear.
      // Nested arrays flatten: ["U1", ["U2", null], ""] gives "U1, U2".
      if (t.empty()) continue;
      if (!out.empty()) out += ", ";
      out += t;
    }
    return out;
  }
  return eda_checks::jsonio::dump(value);
}

std::string report_date(std::int64_t unix_secs) {
  // The civil date arithmetic of the UTC timestamp, cut to minutes.
  const std::string stamp = eda_checks::report::format_unix_time(unix_secs < 0 ? 0 : unix_secs);
  // The date is the text before the 'T' and the time is the five characters after it, so seconds
  // are dropped, not rounded: 86399 gives "1970-01-01 23:59 UTC".
  const std::size_t t = stamp.find('T');
  return stamp.substr(0, t) + " " + stamp.substr(t + 1, 5) + " UTC";
}

std::vector<ReportSection> build_sections(const json& collected) {
  std::vector<ReportSection> out;
  for (const SectionRow& row : kSections) {
    const json& reply = member(collected, row.key);
    // A failed reply still yields a section, so the result has one for each table row and the
    // builders see only replies that did not fail.
    out.push_back(eda_checks::report::reply_failed(reply) ? not_run_section(std::string(row.not_run_title), reply)
                                                          : row.build(reply));
  }
  return out;
}

std::string page(const std::vector<ReportSection>& sections, const std::optional<std::string>& picture,
                 std::string_view board_name, std::string_view date, std::string_view version) {
  // The sections are rendered before the head because the head prints these totals. Info sections
  // are in neither: five passes, two faults and two infos read "5 pass, 2 need work".
  std::size_t pass = 0, need_work = 0;
  std::string body;
  for (const ReportSection& s : sections) {
    if (s.verdict == SectionVerdict::pass) ++pass;
    if (s.verdict == SectionVerdict::needs_work) ++need_work;
    // Titles, summaries and rows come from replies and are escaped here, once; builders must hand
    // over plain text. The badge is fixed markup and goes in as it is.
    body += "<section><h2>" + html_escape(s.title) + " " + badge(s.verdict) + "</h2><p class=\"sum\">" +
            html_escape(s.summary) + "</p>";
    if (!s.rows.empty()) {
      body += "<table>";
      for (const ReportRow& r : s.rows) body += "<tr><th>" + html_escape(r.label) + "</th><td>" + html_escape(r.detail) + "</td></tr>";
      body += "</table>";
    }
    body += "</section>";
  }
  // The picture must already be base64 PNG data without a "data:" prefix, as it is inserted
  // unescaped. Embedding it keeps the page a single file; without a picture the element is left
  // out.
  const std::string image =
      picture ? "<img alt=\"the board in Zeziru\" src=\"data:image/png;base64," + *picture + "\">" : std::string();
  // The class names in this style sheet are the ones badge() and the section loop write, so a
  // rename has to be made in both.
  std::string out =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"dark\"><title>Board report</title><style>\n"
      ":root{--bg:#101418;--panel:#182028;--ink:#e6edf3;--dim:#9aa7b4;--line:#2a3542;--ok:#3fb950;--no:#f0883e;--info:#"
      "58a6ff}\n"
      "body{margin:0;background:var(--bg);color:var(--ink);font:15px/1.5 system-ui,-apple-system,Segoe UI,sans-serif}\n"
      "main{max-width:960px;margin:0 auto;padding:24px 16px} h1{font-size:24px;margin:0 0 4px} "
      ".meta{color:var(--dim);margin:0 0 16px}\n"
      "img{width:100%;border:1px solid var(--line);border-radius:8px;margin:8px 0 16px}\n"
      "section{background:var(--panel);border:1px solid var(--line);border-radius:8px;padding:12px 16px;margin:12px 0}\n"
      "h2{font-size:17px;margin:0;display:flex;gap:8px;align-items:center} .sum{color:var(--dim);margin:4px 0 8px}\n"
      ".b{font-size:12px;border-radius:999px;padding:1px 8px;border:1px solid} .ok{color:var(--ok)} "
      ".no{color:var(--no)} .info{color:var(--info)}\n"
      "table{width:100%;border-collapse:collapse;font-size:13px} th,td{text-align:left;padding:4px 6px;border-top:1px "
      "solid var(--line);vertical-align:top;overflow-wrap:anywhere} th{width:34%;color:var(--dim);font-weight:500}\n"
      "</style></head><body><main><h1>";
  out += html_escape(board_name) + "</h1><p class=\"meta\">" + html_escape(date) + " &middot; " + std::to_string(pass) +
         " pass, " + std::to_string(need_work) + " need work &middot; ferrolink " + html_escape(version) + "</p>" + image +
         body + "</main></body></html>";
  return out;
}

}  // namespace report
