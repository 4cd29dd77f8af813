// The board report: the sections it gathers, each section's verdict and rows,
// the page and its escaping, the picture rule and the report helpers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/report.hpp"

using nlohmann::json;
namespace report = eda_checks::report;

namespace {

// Two pads of R1 on one net inside a 40 x 30 mm outline, and no track, stack-up or netlist. The
// assembly and review sections can be worked out from this alone. The other sections say which
// input they still need, and the counts below rest on that.
const json kBoard = {
    {"outline", {{0, 0}, {40, 0}, {40, 30}, {0, 30}}},
    {"components", {{{"ref", "R1"}, {"x", 10}, {"y", 10}, {"pattern", "R0603"}}}},
    {"pads",
     {{{"ref", "R1"}, {"x", 10}, {"y", 10}, {"net", "A"}}, {{"ref", "R1"}, {"x", 11}, {"y", 10}, {"net", "A"}}}},
};

// The extra keys are merged at the top level only, so passing "args" or "fab" sets that whole
// object, and passing "board" would replace kBoard entirely rather than patch it.
json run_report(json extra = json::object()) {
  json input = {{"board", kBoard}};
  input.update(extra);
  return eda_checks::run("board_report", input);
}
// Keeps the order of the reply's sections, which lets the tests address a section by its index.
std::vector<std::string> summaries(const json& reply) {
  std::vector<std::string> out;
  for (const json& s : reply["sections"]) out.push_back(s["summary"].get<std::string>());
  return out;
}
// The search resumes one character after each hit, so overlapping matches would be counted too.
// The tags searched for here cannot overlap themselves.
std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
// The one section of that key built from the source alone.
report::ReportSection section(std::string_view key, json source) {
  // The order must match the order in which board_report returns its sections, because the
  // position of a key here is used as the index there: "drc" is 0, "fab" 1 and "review" 9. A new
  // section needs its key at the same place in this list.
  static const std::vector<std::string> kKeys = {"drc",       "fab",        "assembly", "schematic", "pinPad",
                                                 "impedance", "returnPath", "balance",  "heights",   "review"};
  // Only the one source is filled in, so the section under test gets nothing from a board or from
  // the other sections.
  json sources = json::object();
  sources[std::string(key)] = std::move(source);
  const auto all = report::board_report(sources);
  // The key must be one of kKeys: the search result is turned into an index without a check.
  return all[std::find(kKeys.begin(), kKeys.end(), key) - kKeys.begin()];
}

// 100-ns ticks since 1601 of a Unix time in seconds.
constexpr std::int64_t ticks_at(std::int64_t unix_secs) { return unix_secs * 10'000'000 + 116444736000000000; }

}  // namespace

// A section that lacks its input stays in the report and names the key to pass, whereas a missing
// board fails the whole report.
TEST(BoardReport, GathersWhatItCanRun) {
  const json alone = run_report();
  ASSERT_EQ(alone["success"], true) << alone.dump();
  const auto got = summaries(alone);
  // Asserted rather than expected, since the lines below index got up to 9 and must not run on a
  // shorter list.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], "not run: pass the tool's DRC reply (run_drc) as drc");
  EXPECT_EQ(got[1], "not run: pass a fabvault record as fab");
  EXPECT_TRUE(got[2].starts_with("tier: ")) << got[2];
  EXPECT_EQ(got[3], "not run: pass the sheets' parts as sheetParts");
  EXPECT_EQ(got[4], "not run: pass the sheets' parts as sheetParts");
  EXPECT_EQ(got[5], "not run: pass the stack-up as stack");
  EXPECT_EQ(got[6], "not run: pass the stack-up as stack");
  EXPECT_EQ(got[7], "not run: pass the stack-up as stack");
  EXPECT_EQ(got[8], "not run: pass the 3D bodies as bodies");
  EXPECT_EQ(got[9], "0 errors, 0 warnings, 0 notes");
  EXPECT_EQ(alone["sections"][5]["title"], "Controlled impedance");
  EXPECT_EQ(alone["sections"][9]["ok"], true);
  // Sections that were not run count neither as passed nor as needing work. Of the ten, only
  // assembly and review have a verdict here, hence the sum of 2. The sum holds whichever way the
  // assembly tier turns out.
  EXPECT_EQ(alone["pass"].get<int>() + alone["needsWork"].get<int>(), 2);

  // The schematic section needs two companions and asks for them one at a time: once sheetParts is
  // there, its message moves on to the netlist. The pin comparison runs with the sheets alone,
  // though no part is counted as checked.
  const json sheets =
      run_report({{"sheetParts", {{"components", {{{"designator", "R1"}, {"pins", {{{"number", "1"}}}}}}}}}});
  EXPECT_EQ(sheets["sections"][3]["summary"], "not run: pass the compiled netlist as netlist");
  EXPECT_EQ(sheets["sections"][4]["summary"], "0 of 0 parts match");

  const json no_board = eda_checks::run("board_report", json::object());
  EXPECT_EQ(no_board["errorCode"], "bad_args");
}

TEST(BoardReport, Page) {
  const json plain = run_report();
  const std::string page = plain["text"];
  EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"))
      << page.substr(0, 80);
  EXPECT_TRUE(page.ends_with("</section></main></body></html>"));
  EXPECT_NE(page.find("<h1>board</h1><p class=\"meta\">"), std::string::npos);
  EXPECT_NE(page.find(" UTC &middot; "), std::string::npos);
  // The version is part of the expected text, so this line has to change along with the version
  // number.
  EXPECT_NE(page.find(" need work &middot; ovix-eda-checks 0.26.0</p><section>"), std::string::npos);
  EXPECT_EQ(plain["picture"], false);
  EXPECT_EQ(occurrences(page, "<section>"), 10u);
  EXPECT_EQ(occurrences(page, "<img"), 0u);
  EXPECT_EQ(occurrences(page, "<script"), 0u);
  // Only the review section has rows here: one table.
  EXPECT_EQ(occurrences(page, "<table>"), 1u);
  // A section that was not run carries the info badge, not a failed one. The apostrophe in the
  // title appears as it is, in line with html_escape, which leaves single quotes alone.
  EXPECT_NE(page.find("<section><h2>Design rules (the tool's DRC) <span class=\"b info\">info</span></h2>"),
            std::string::npos);
  // The closing section tag directly after the summary shows that a section without rows gets no
  // empty table.
  EXPECT_NE(page.find("<h2>3D heights and clearance <span class=\"b info\">info</span></h2><p class=\"sum\">not run: "
                      "pass the 3D bodies as bodies</p></section>"),
            std::string::npos);

  // A date given in args is printed as it stands in place of the current time, which makes the
  // header predictable.
  const json titled = run_report(
      {{"args", {{"title", "A<B & C"}, {"date", "2024-01-01T00:00:00Z"}}}, {"fab", {{"vendor", "<b>Fab</b>"}}}});
  const std::string page2 = titled["text"];
  EXPECT_NE(page2.find("<h1>A&lt;B &amp; C</h1><p class=\"meta\">2024-01-01T00:00:00Z &middot; "), std::string::npos);
  EXPECT_NE(page2.find("<h2>Fab limits (&lt;b&gt;Fab&lt;/b&gt;) "), std::string::npos);
  // The reply keeps the raw vendor name and only the page holds the escaped one. Escaping it in
  // the reply as well would show the entities to the reader as text.
  EXPECT_EQ(titled["sections"][1]["title"], "Fab limits (<b>Fab</b>)");

  // Of the 60 characters in the vendor name the title keeps the first 40.
  const json long_vendor = run_report({{"fab", {{"vendor", std::string(60, 'v')}}}});
  EXPECT_EQ(long_vendor["sections"][1]["title"], "Fab limits (" + std::string(40, 'v') + ")");
}

TEST(BoardReport, PictureOnlyWhenBase64) {
  struct Case {
    json extra;
    bool embedded;
    std::string want;
  };
  // The first value mixes the + and / of plain base64 with the - and _ of the URL variant, and
  // both are accepted. In the third case args holds a number, so the top-level picture is used
  // instead. A quote, a space or an angle bracket makes the value no base64, and the page then has
  // no image at all.
  const std::vector<Case> cases = {
      {{{"args", {{"picture", "iVBORw0K+/=-_"}}}},
       true,
       "<img alt=\"the board\" src=\"data:image/png;base64,iVBORw0K+/=-_\">"},
      {{{"picture", "QUJD"}}, true, "base64,QUJD\">"},
      {{{"args", {{"picture", 5}}}, {"picture", "QUJD"}}, true, "base64,QUJD\">"},
      {{{"args", {{"picture", "x\" onerror=\"alert(1)"}}}}, false, ""},
      {{{"picture", "<script>alert(1)</script>"}}, false, ""},
      {{{"picture", ""}}, false, ""},
  };
  for (const Case& c : cases) {
    const json reply = run_report(c.extra);
    EXPECT_EQ(reply["picture"], c.embedded) << c.extra.dump();
    const std::string page = reply["text"];
    EXPECT_EQ(occurrences(page, "<img"), c.embedded ? 1u : 0u) << c.extra.dump();
    if (c.embedded) {
      EXPECT_NE(page.find(c.want), std::string::npos) << c.extra.dump();
    }
    // A refused picture must not turn up anywhere in the page, not even in escaped form or in a
    // message.
    EXPECT_EQ(page.find("alert"), std::string::npos);
  }
}

TEST(BoardReport, SectionVerdictsAndRows) {
  using V = report::SectionVerdict;
  // 45 violations are more than the 30 rows a section lists. The summary still gives the full 45.
  json violations = json::array();
  for (int i = 0; i < 45; ++i) violations.push_back({{"rule", "Clearance"}, {"objects", {"R1", nullptr, "C2"}}});
  struct Case {
    const char* key;
    json source;
    V verdict;
    // Counts that are absent show differently by section: drc prints "?", while review and heights
    // leave the place blank.
    std::string summary;
    // Not every entry becomes a row. Of the two measured fab values one is listed, and an assembly
    // rule whose ok is null is left out while one with ok false is shown.
    std::size_t rows;
  };
  // A verdict needs real evidence. For drc both counts must be numbers: errors 0 without an
  // unconnected count is info, not pass, and the text "3" counts as unknown. A null fits or an ok
  // of "yes" gives info as well. Rows alone do not spoil a pass: a review with error 0 and one
  // info finding passes, as does a schematic with one warning, whereas two review warnings need
  // work.
  const std::vector<Case> cases = {
      {"drc", {{"errors", 0}}, V::info, "0 violations, ? unconnected", 0},
      {"drc", {{"violationCount", 0}, {"airwires", 0}}, V::pass, "0 violations, 0 unconnected", 0},
      {"drc",
       {{"errors", 45}, {"unrouted", 0}, {"violations", violations}},
       V::needs_work,
       "45 violations, 0 unconnected",
       30},
      {"drc", {{"errors", "3"}}, V::info, "? violations, ? unconnected", 0},
      {"drc", {{"success", false}, {"error", "DRC timed out"}}, V::info, "not run: DRC timed out", 0},
      {"review", {{"counts", {{"warning", 2}, {"info", 1}}}}, V::needs_work, " errors, 2 warnings, 1 notes", 0},
      {"review",
       {{"counts", {{"error", 0}}}, {"findings", {{{"check", "a"}, {"severity", "info"}, {"message", "m"}}}}},
       V::pass,
       "0 errors,  warnings,  notes",
       1},
      {"heights",
       {{"collisions", json::array()}, {"noBody", {"R1", "R2"}}, {"bodies", 3}},
       V::pass,
       "3 bodies; 2 parts without a 3D body",
       0},
      {"heights",
       {{"collisions", {{{"parts", {"U1", "U2"}}, {"overlapMm", 0.2}}}}},
       V::needs_work,
       " bodies; 0 parts without a 3D body",
       1},
      {"fab",
       {{"fits", true}, {"measured", {{"track", {{"mm", 0.15}}}, {"other", {{"mm", 1}}}}}},
       V::pass,
       "0 outside the fab's limits",
       1},
      {"fab", {{"fits", nullptr}}, V::info, "0 outside the fab's limits", 0},
      {"assembly",
       {{"service", nullptr},
        {"standard",
         {{"rules", {{{"rule", "size"}, {"ok", false}, {"detail", "d"}}, {{"rule", "x"}, {"ok", nullptr}}}}}}},
       V::needs_work,
       "tier: none passes yet",
       1},
      {"schematic",
       {{"ok", true}, {"pins", 4}, {"nets", 2}, {"warnings", {{{"check", "w"}}}}},
       V::pass,
       "0 errors, 1 warnings, 4 pins on 2 nets",
       1},
      {"pinPad",
       {{"matching", 1},
        {"partsChecked", 2},
        {"ok", "yes"},
        {"mismatches", {{{"ref", "U1"}, {"pinsWithoutPad", {"3"}}, {"padsWithoutPin", json::array()}}}}},
       V::info,
       "1 of 2 parts match",
       1},
      {"balance",
       {{"balanced", false}, {"layers", {{{"layer", "F.Cu"}, {"percent", 40}, {"copperMm2", 12.5}}}}},
       V::needs_work,
       "copper share per layer; mirrored pairs within 20 points",
       1},
  };
  for (const Case& c : cases) {
    const auto s = section(c.key, c.source);
    EXPECT_EQ(s.verdict, c.verdict) << c.key << " " << c.source.dump();
    EXPECT_EQ(s.summary, c.summary) << c.key << " " << c.source.dump();
    EXPECT_EQ(s.rows.size(), c.rows) << c.key << " " << c.source.dump();
  }
  // The null between R1 and C2 in the objects is dropped, so no empty item or doubled comma
  // appears.
  const auto drc = section("drc", {{"errors", 45}, {"violations", violations}});
  EXPECT_EQ(drc.rows[0].label, "Clearance");
  EXPECT_EQ(drc.rows[0].detail, "R1, C2");
  // The label starts with the tier's name, which tells apart rules of the same name in different
  // tiers.
  EXPECT_EQ(section("assembly", {{"service", nullptr},
                                 {"standard", {{"rules", {{{"rule", "size"}, {"ok", false}, {"detail", "d"}}}}}}})
                .rows[0]
                .label,
            "standard: size");
  EXPECT_EQ(section("heights", {{"collisions", {{{"parts", {"U1", "U2"}}, {"overlapMm", 0.2}}}}}).rows[0].detail,
            "U1, U2 by 0.2 mm");
  EXPECT_EQ(
      section("balance", {{"layers", {{{"layer", "F.Cu"}, {"percent", 40}, {"copperMm2", 12.5}}}}}).rows[0].detail,
      "40% (12.5 mm2)");
}

TEST(BoardReport, Helpers) {
  // Nulls and empty arrays vanish from a joined list, together with their separator. An object is
  // written as compact JSON instead.
  EXPECT_EQ(report::value_text(json{nullptr, "a", json::array(), 2}), "a, 2");
  EXPECT_EQ(report::value_text(json{{"k", true}}), "{\"k\":true}");
  EXPECT_EQ(report::value_text(json(1.5)), "1.5");
  // Double quotes are escaped but single ones are not, so the result fits attributes in double
  // quotes only.
  EXPECT_EQ(report::html_escape("a&<b>\"c\"'"), "a&amp;&lt;b&gt;&quot;c&quot;'");
  // Text that already looks like an entity is escaped again, so each value must go through this
  // function exactly once.
  EXPECT_EQ(report::html_escape("&lt;"), "&amp;lt;");

  // Only an object whose success is the boolean false has failed. The text "false", an error key
  // by itself, an array or null do not count.
  for (const auto& [value, failed] : std::vector<std::pair<json, bool>>{{{{"success", false}}, true},
                                                                        {{{"success", true}}, false},
                                                                        {{{"success", "false"}}, false},
                                                                        {{{"error", "x"}}, false},
                                                                        {json::array({false}), false},
                                                                        {json(nullptr), false}}) {
    EXPECT_EQ(report::reply_failed(value), failed) << value.dump();
  }

  std::vector<report::ReportRow> rows;
  // With a budget of 2 the first call returns false and the second, which uses up the rest,
  // returns true. That second row is still added, so true means stop after this one.
  std::size_t budget = 2;
  EXPECT_FALSE(report::finding_row({{"check", "c"}}, rows, budget));
  EXPECT_TRUE(
      report::finding_row({{"check", "d"}, {"pin", "U1.3"}, {"net", nullptr}, {"ics", {"U1", "U2"}}}, rows, budget));
  EXPECT_EQ(rows[0].detail, "");
  // Fields are parted by two spaces and the items of a list by a comma. The null net leaves no gap
  // between them.
  EXPECT_EQ(rows[1].detail, "U1.3  U1, U2");

  // A companion that is present but null counts as missing and yields a ready failure reply. No
  // value, as in the next check, means the caller may go on.
  EXPECT_EQ(report::require_companion({{"stack", nullptr}}, "stack", "the stack-up"),
            (json{{"error", "pass the stack-up as stack"}, {"success", false}}));
  EXPECT_EQ(report::require_companion({{"stack", {{"layers", 2}}}}, "stack", "the stack-up"), std::nullopt);
  EXPECT_EQ(report::with_args({{"board", 1}}, {{"z0", 50}}), (json{{"args", {{"z0", 50}}}, {"board", 1}}));
}

TEST(BoardReport, UtcTimestampThroughTheClockSeam) {
  struct Case {
    // Stands in for the system clock and returns 100-ns ticks since 1601, the unit ticks_at
    // produces.
    report::SystemTicks clock;
    const char* want;
  };
  // The pairs sit one second either side of a month's end: 2024 has a 29 February, 2100 has none,
  // and 2000 has one because it divides by 400. A clock one tick short of a full second is cut,
  // not rounded up. Times before 1970, down to tick 0 in 1601, are held at the epoch.
  const std::vector<Case> cases = {
      {[] { return ticks_at(1709251199); }, "2024-02-29T23:59:59Z"},
      {[] { return ticks_at(1709251200); }, "2024-03-01T00:00:00Z"},
      {[] { return ticks_at(951782400); }, "2000-02-29T00:00:00Z"},
      {[] { return ticks_at(4107542399); }, "2100-02-28T23:59:59Z"},
      {[] { return ticks_at(4107542400); }, "2100-03-01T00:00:00Z"},
      {[] { return ticks_at(0) + 9'999'999; }, "1970-01-01T00:00:00Z"},
      {[] { return ticks_at(-86400); }, "1970-01-01T00:00:00Z"},
      {[] { return std::int64_t{0}; }, "1970-01-01T00:00:00Z"},
      {[] { return ticks_at(253402300799); }, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(report::utc_timestamp(c.clock), c.want);
  // The real clock gives a different time on each run, so only the length is checked: 10
  // characters of date, T, 8 of time and Z make 20.
  EXPECT_EQ(report::utc_timestamp().size(), 20u);
}

TEST(BoardReport, FormatUnixTime) {
  // Unlike utc_timestamp, negative seconds are formatted and not held at 1970. The split into days
  // has to round down: -1 is day -1 at second 86399, so 23:59:59 on 31 December, and -86401 is day
  // -2 at the same second. Rounding toward zero would leave a negative time of day.
  const std::tuple<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {86400, "1970-01-02T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},         {951782400, "2000-02-29T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"}, {-62135596800, "0001-01-01T00:00:00Z"},
      {-86401, "1969-12-30T23:59:59Z"},
  };
  for (const auto& [secs, want] : cases) EXPECT_EQ(report::format_unix_time(secs), want) << secs;
}
