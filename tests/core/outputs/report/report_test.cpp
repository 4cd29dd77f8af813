// The board report's texts, sections, page and the verb over scripted seams.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "base/clocks/clocks.hpp"
#include "outputs/report/report.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// Checks the board report from its small text helpers up to the whole verb. One JSON object of
// collected check results is turned into sections, the sections into an HTML page, and
// board_report is then run over recording functions to fix the order of its calls and the file it
// writes. The sample mixes passing, failing and not-run checks, and several expected texts and
// counts depend on its exact values, so a change here reaches the section and page tests.
json collected() {
  return {{"drc", {{"errors", 0}, {"unconnected", 2}, {"violations", json::array()}}},
          {"fab", {{"outsideLimits", json::array()}}},
          {"assembly",
           {{"service", "standard"},
            {"economic", {{"rules", {{{"rule", "parts"}, {"detail", "too many"}, {"ok", false}}, {{"rule", "x"}, {"ok", true}}}}}}}},
          {"schematic", {{"ok", false}, {"pins", 4}, {"nets", 2}, {"errors", json::array()}, {"warnings", json::array()}}},
          {"pinPad", {{"success", false}, {"error", "no <project>"}}},
          {"impedance", {{"success", false}, {"error", "no stack"}}},
          {"returnPath", {{"ok", true}, {"nets", json::array()}}},
          {"balance", {{"balanced", true}, {"layers", {{{"layer", "F.Cu"}, {"percent", 40.5}, {"copperMm2", 12.0}}}}}},
          {"heights", {{"bodies", 3}, {"noBody", json::array({"R1"})}, {"heights", json::array()}}}};
}

}  // namespace

// Escaping does not look for entities already present, so "&amp;" is escaped again. Arrays are
// joined with commas, nested ones flattened, and null or empty entries dropped, while an object
// becomes JSON with sorted keys. Times before 1970 are held at the epoch. The last date adds 13
// hours and 61 seconds to midnight on a leap day, and the odd second is cut off: 13:01.
TEST(ReportText, EscapeTextsAndDates) {
  EXPECT_EQ(report::html_escape("a<b & \"c\""), "a&lt;b &amp; &quot;c&quot;");
  EXPECT_EQ(report::html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(report::json_to_text(json::array({"a", nullptr, "", 2})), "a, 2");
  EXPECT_EQ(report::json_to_text(json::array({json::array({1, 2}), "x"})), "1, 2, x");
  EXPECT_EQ(report::json_to_text(json{{"b", 1}, {"a", 1.0}}), R"({"a":1.0,"b":1})");
  EXPECT_EQ(report::json_to_text(true), "true");
  EXPECT_EQ(report::report_date(0), "1970-01-01 00:00 UTC");
  EXPECT_EQ(report::report_date(-5), "1970-01-01 00:00 UTC");
  EXPECT_EQ(report::report_date(951782400 + 3600 * 13 + 61), "2000-02-29 13:01 UTC");
}

// Zero errors are not enough to pass the DRC section: the 2 unconnected items make it need work.
// The assembly section lists just the rule that failed, so its two rules give one row. A check
// that answered without success is shown as "not run" with its error.
TEST(ReportSections, VerdictsSummariesAndRows) {
  const auto s = report::build_sections(collected());
  ASSERT_EQ(s.size(), 9u);
  EXPECT_EQ(s[0].verdict, report::SectionVerdict::needs_work);
  EXPECT_EQ(s[0].summary, "0 violations, 2 unconnected");
  EXPECT_EQ(s[1].verdict, report::SectionVerdict::info);
  EXPECT_EQ(s[2].verdict, report::SectionVerdict::pass);
  EXPECT_EQ(s[2].summary, "tier: standard");
  ASSERT_EQ(s[2].rows.size(), 1u);
  EXPECT_EQ(s[2].rows[0].label, "economic: parts");
  EXPECT_EQ(s[3].verdict, report::SectionVerdict::needs_work);
  EXPECT_EQ(s[3].summary, "0 errors, 0 warnings, 4 pins on 2 nets");
  EXPECT_EQ(s[4].summary, "not run: no <project>");
  EXPECT_EQ(s[5].title, "Controlled impedance");
  EXPECT_EQ(s[8].verdict, report::SectionVerdict::pass);
  EXPECT_EQ(s[8].summary, "3 bodies; 1 parts without a 3D body");

  // Errors given as the floating value 0.0 do not earn a pass, even with nothing unconnected.
  json drc_float = collected();
  drc_float["drc"] = {{"errors", 0.0}, {"unconnected", 0}};
  EXPECT_EQ(report::build_sections(drc_float)[0].verdict, report::SectionVerdict::needs_work);
  // 50 errors and 10 warnings are cut to 30 rows. Errors come first, so the last row kept is still
  // an error and no warning is shown. The detail puts the pin before the net.
  json many = collected();
  many["schematic"]["errors"] = json::array();
  for (int i = 0; i < 50; ++i) many["schematic"]["errors"].push_back({{"check", "e"}, {"net", "N"}, {"pin", "U1.1"}});
  for (int i = 0; i < 10; ++i) many["schematic"]["warnings"].push_back({{"check", "w"}});
  const auto rows = report::build_sections(many)[3].rows;
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows.back().label, "e");
  EXPECT_EQ(rows.back().detail, "U1.1 N");
}

// Title and summaries are escaped, while the base64 text goes in as it is. The header counts 4
// passes and 2 needing work out of nine sections; the remaining three count as neither.
TEST(ReportPage, FrameEscapingAndPicture) {
  const auto sections = report::build_sections(collected());
  const std::string html = report::page(sections, std::string("QUJD+/="), "B<1>", "2000-01-01 00:00 UTC", "0.2.123");
  EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), 10);
  EXPECT_TRUE(html.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_NE(html.find("<h1>B&lt;1&gt;</h1><p class=\"meta\">2000-01-01 00:00 UTC &middot; 4 pass, 2 need work &middot; "
                      "ferrolink 0.2.123</p><img alt=\"the board in Zeziru\" src=\"data:image/png;base64,QUJD+/=\"><section>"),
            std::string::npos);
  EXPECT_NE(html.find("<p class=\"sum\">not run: no &lt;project&gt;</p></section>"), std::string::npos);
  EXPECT_TRUE(html.ends_with("</section></main></body></html>"));
  // Without a picture the img element is left out entirely.
  EXPECT_EQ(report::page(sections, std::nullopt, "B", "d", "v").find("<img"), std::string::npos);
}

namespace {

// Records the calls that board_report makes and lets a test change the screenshot or make opening
// the board fail. An empty open_failure means that the board opened.
struct FakeReport {
  json shot = {{"image", "iVBORw0KGgo="}};
  std::optional<json> open_failure;
  std::vector<std::string> calls;
  report::Io io() {
    // The inner lambda copies its name, so it stays valid after record goes out of scope, but it
    // still needs the FakeReport itself to be alive.
    const auto record = [this](std::string name) {
      return [this, name](const json&) {
        calls.push_back(name);
        return json{{"success", true}, {"ok", true}};
      };
    };
    // The functions are matched to the members of Io by position alone. Those made by record share
    // one signature, so swapping two would still compile and just log the wrong names.
    return {record("schematic"), record("pinPad"), record("fab"), record("assembly"), record("impedance"),
            record("returnPath"), record("heights"), record("drc"), record("balance"),
            [this](const std::string&) {
              calls.push_back("open");
              return open_failure;
            },
            [] { return json{{"outline", {{0, 0}, {10, 0}, {10, 20}, {0, 20}}}}; },
            [this](const json& args) {
              calls.push_back("zoom " + args.dump());
              return json::object();
            },
            [] { return std::optional<json>(json{{"hwnd", 42}}); },
            [this](std::string_view, const json&, std::uint64_t) { return shot; },
            [] { return std::int64_t{0}; }};
  }
};

}  // namespace

// The report is named after the board but written to the project's folder. The board is opened
// before the DRC and the zoom, after the checks that come first. The zoom takes the 10 x 20
// outline with a margin of 1 on every side: -1, -1 to 11, 21.
TEST(BoardReport, CollectsInOrderAndWritesBesideTheProject) {
  TempDir dir;
  FakeReport f;
  const std::string project = (dir.path() / "x.PrjPcb").string();
  const json reply = report::board_report({{"projectPath", project}, {"pcbPath", "C:\\p\\Main.PcbDoc"}}, f.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["report"], (dir.path() / "Main report.html").string());
  EXPECT_EQ(f.calls, (std::vector<std::string>{"schematic", "pinPad", "fab", "assembly", "impedance", "returnPath", "balance",
                                               "heights", "open", "drc", "zoom {\"rect\":[-1.0,-1.0,11.0,21.0]}"}));
  EXPECT_EQ(reply["picture"], true);
  EXPECT_NE(TempDir::read(dir.path() / "Main report.html").find("base64,iVBORw0KGgo=\""), std::string::npos);

  // A picture that is no base64 text, or no string, stays out.
  for (const json& shot : {json{{"image", "\"><script>"}}, json{{"image", 5}, {"base64", "QUJD"}}}) {
    FakeReport g;
    g.shot = shot;
    // The first call already wrote a report of this name, so these calls need overwrite. A
    // rejected picture just gives false here.
    EXPECT_EQ(report::board_report({{"projectPath", project}, {"pcbPath", "Main.PcbDoc"}, {"overwrite", true}}, g.io())["picture"],
              false)
        << shot;
  }
  // A board that cannot be made current: the DRC section holds the failure, no picture.
  FakeReport closed;
  // The failure takes the place of the DRC result, and the report is still written with its other
  // sections.
  closed.open_failure = json{{"success", false}, {"error", "cannot open"}};
  const json no_board =
      report::board_report({{"projectPath", project}, {"pcbPath", "Main.PcbDoc"}, {"overwrite", true}}, closed.io());
  EXPECT_EQ(no_board["sections"][0]["summary"], "not run: cannot open");
  EXPECT_EQ(no_board["picture"], false);

  // The folder "none" does not exist and is not created, so the write fails and the error starts
  // with the full path.
  const json failed = report::board_report(
      {{"projectPath", project}, {"pcbPath", "Main.PcbDoc"}, {"out", (dir.path() / "none" / "r.html").string()}}, f.io());
  EXPECT_EQ(failed["errorCode"], "write_failed");
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with((dir.path() / "none" / "r.html").string() + ": "));
}
