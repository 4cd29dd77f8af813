// The page verb's plan (the "A" line and the title-block settings, and the
// refusals) and the paper description of a dumped page.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/hier/hier.hpp"
#include "board/hier/internal.hpp"

using nlohmann::json;

namespace {

// Units per inch; a length in millimetres becomes units as mm * kK / 25.4.
constexpr double kK = 10000000.0;

TEST(PagePlan, PaperAndOrientationLine) {
  struct Case {
    json args;
    // Empty when neither paper nor orientation is given, as in the title-only case.
    std::optional<std::string> step;
  };
  // The fields after "A" are the style, the custom flag, the two sizes and the orientation, and an
  // empty field means not given. A5 has no style number here and goes as a custom size. The longer
  // side comes first, so 100 by 200 is sent as 200 by 100.
  const Case cases[] = {
      {{{"paper", "a3"}, {"orientation", "portrait"}}, "A|1|0|||1"},
      {{{"paper", "A5"}}, "A||1|" + std::to_string(std::llround(210 * kK / 25.4)) + "|" +
                               std::to_string(std::llround(148 * kK / 25.4)) + "|"},
      {{{"paper", "custom"}, {"widthMm", 100}, {"heightMm", 200}},
       "A||1|" + std::to_string(std::llround(200 * kK / 25.4)) + "|" + std::to_string(std::llround(100 * kK / 25.4)) + "|"},
      {{{"paper", "Letter"}}, "A|10|0|||"},
      {{{"paper", "Tabloid"}}, "A|12|0|||"},
      {{{"orientation", "landscape"}}, "A|||||0"},
      {{{"title", "X"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto plan = hier::page_plan(c.args, kK);
    ASSERT_TRUE(plan.has_value()) << c.args.dump();
    EXPECT_EQ(plan->step, c.step) << c.args.dump();
  }
}

TEST(PagePlan, Refusals) {
  // Orientation words must match exactly, so "Portrait" is refused, although paper names are
  // accepted in another case, as "a3" above.
  const std::pair<json, std::string> cases[] = {
      {{{"orientation", "Portrait"}, {"paper", "A4"}}, "orientation Portrait: portrait or landscape"},
      {{{"paper", "custom"}, {"widthMm", 100}}, "custom paper needs widthMm and heightMm"},
      {{{"paper", "A6"}}, "paper A6: A4 to A0, A5, A to E, USLetter, USLegal, USLedger or custom"},
  };
  for (const auto& [args, error] : cases) {
    const auto plan = hier::page_plan(args, kK);
    ASSERT_FALSE(plan.has_value()) << args.dump();
    EXPECT_EQ(plan.error(), (json{{"success", false}, {"errorCode", "bad_args"}, {"error", error}}));
  }
}

TEST(PagePlan, TitleBlockSettings) {
  const auto plan = hier::page_plan(
      {{"title", "Power; supply"}, {"rev", "B|2"}, {"date", 2026}, {"comments", {"one", "", 3}}}, kK);
  ASSERT_TRUE(plan.has_value());
  // Semicolons become commas and bars become spaces. The numeric date yields no line, while the
  // numeric comment is written as text. The empty comment keeps its place, so the third stays
  // Comment3.
  EXPECT_EQ(plan->set, (std::vector<std::string>{"Title=Power, supply", "Revision=B 2", "Comment1=one", "Comment2=",
                                                 "Comment3=3"}));
}

TEST(PageDescription, StylesCustomAndUnknown) {
  // Portrait swaps the sides, so the width is the shorter one.
  EXPECT_EQ(hier::page_description({{"style", 1}, {"orientation", 1}}, kK),
            (json{{"heightMm", 393.7}, {"orientation", "portrait"}, {"paper", "A3"}, {"widthMm", 281.94}}));
  EXPECT_EQ(hier::page_description({{"style", 10}}, kK)["paper"], "USLetter");
  // The sizes are rounded to whole units, 210 mm being 82677165, and must still read back as
  // exactly 210.0 and 148.0.
  const json a5 = {{"custom", true}, {"cx", std::llround(210 * kK / 25.4)}, {"cy", std::llround(148 * kK / 25.4)},
                   {"orientation", 0}};
  EXPECT_EQ(hier::page_description(a5, kK),
            (json{{"heightMm", 148.0}, {"orientation", "landscape"}, {"paper", "custom"}, {"widthMm", 210.0}}));
  EXPECT_EQ(hier::page_description({{"style", 17}}, kK),
            (json{{"heightMm", 0.0}, {"orientation", "landscape"}, {"paper", "zeziru style 17"}, {"widthMm", 0.0}}));
  // A null page reads as style -1 instead of throwing.
  EXPECT_EQ(hier::page_description(nullptr, kK)["paper"], "zeziru style -1");
}

TEST(PageDescription, ParamValueIgnoresAsciiCase) {
  const json params = {{{"name", "TITLE"}, {"value", "Main"}}, {{"name", "Title"}, {"value", "Second"}}};
  // Both names match when case is ignored; the first in the list wins.
  EXPECT_EQ(hier::param_value(params, "title"), "Main");
  EXPECT_EQ(hier::param_value(params, "Date"), "");
}

}  // namespace
