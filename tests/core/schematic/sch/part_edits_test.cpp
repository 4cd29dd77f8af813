// The part edit lines, the designators sch_zoom asks for and the names it
// reports missing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/sch/parts.hpp"

using nlohmann::json;

namespace {

TEST(SchEdit, Lines) {
  // The action is matched in any case and written in lower case. Halves round away from zero, so
  // 10.5 gives 11 and -10.5 gives -11. A field that is absent stays empty but keeps its bar, a
  // coordinate given as text counts as absent, and rotate takes its degrees and ignores an x.
  const std::pair<json, std::string> cases[] = {
      {{{"designator", "R1"}, {"action", "MOVEBY"}, {"dx", 10.5}, {"dy", -10.5}}, "R1|moveby|11|-11"},
      {{{"designator", "R1"}, {"action", "moveBy"}, {"dx", 1}, {"dy", 2}}, "R1|moveby|1|2"},
      {{{"designator", "R1"}, {"action", "Move"}, {"x", 100}}, "R1|move|100|"},
      {{{"designator", "R1"}, {"action", "rotate"}, {"degrees", 90}, {"x", 5}}, "R1|rotate|90|"},
      {{{"designator", "R1"}, {"action", "designator"}, {"to", 7}}, "R1|designator|7|"},
      {{{"designator", "R1"}, {"action", "comment"}, {"text", "10k|1%"}}, "R1|comment|10k 1%|"},
      {{{"designator", "R|1"}, {"action", "delete"}}, "R 1|delete||"},
      {{{"designator", 5}, {"action", "move"}, {"x", "100"}, {"y", 20}}, "5|move||20"},
  };
  for (const auto& [edit, line] : cases) {
    const auto lines = sch::sch_edit_lines(json::array({edit}));
    ASSERT_TRUE(lines.has_value()) << edit.dump();
    EXPECT_EQ(*lines, std::vector<std::string>{line}) << edit.dump();
  }
  // One bad edit fails the whole list. The first edit has neither designator nor coordinates and
  // is not what the error is about; the unknown action is, and it is named in lower case.
  const auto bad = sch::sch_edit_lines(json::array({{{"action", "move"}}, {{"action", "Flip"}}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), (json{{"success", false},
                               {"errorCode", "bad_args"},
                               {"error", "unknown action flip: move, moveBy, rotate, designator, comment, delete"}}));
}

TEST(SchZoom, Designators) {
  using V = std::vector<std::string>;
  // A text is split at commas and loses its blank entries, while an array keeps them. A
  // designators value of another type gives an empty list and does not fall back to designator.
  const std::pair<json, V> cases[] = {
      {{{"designators", "U1, ,R2"}}, V{"U1", "R2"}},
      {{{"designators", {"U1", "", 3}}}, V{"U1", "", "3"}},
      {{{"designators", 5}, {"designator", "U1"}}, V{}},
      {{{"designator", "C1,C2"}}, V{"C1", "C2"}},
      {json::object(), V{}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(sch::zoom_designators(args), expected) << args.dump();
}

TEST(SchZoom, NamesNotListedIgnoreAsciiCase) {
  const std::vector<std::string> wanted = {"U1", "R2", "", "C3"};
  const std::vector<std::string> found = {"u1", "c3"};
  std::vector<std::string> missing;
  // The caller owns the position, and each call moves it past the name it returns. The empty name
  // is returned like the others, so only an empty optional ends the loop.
  std::size_t pos = 0;
  while (auto name = sch::first_name_not_listed(wanted, found, pos)) missing.push_back(*name);
  EXPECT_EQ(missing, (std::vector<std::string>{"R2", ""}));
}

}  // namespace
