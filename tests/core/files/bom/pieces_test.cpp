/*
 * Checks the comma splitter by draining it into a vector: one position starts at 0 and goes into
 * each call, which resumes from there, until an empty optional ends the loop.
 */
#include <gtest/gtest.h>

#include "files/bom/pieces.hpp"

namespace {

std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto piece = bom::nonempty_trimmed_pieces_next(text, ',', pos)) out.push_back(*piece);
  return out;
}

TEST(Pieces, TrimmedAndNonEmpty) {
  using V = std::vector<std::string>;
  const std::pair<std::string_view, V> cases[] = {
      {"U1, U2", V{"U1", "U2"}},   {"U1,  ,U3", V{"U1", "U3"}}, {"", V{}},
      {",,", V{}},                 {" R1 \t", V{"R1"}},         {"a,b,", V{"a", "b"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(pieces(text), expected) << text;
}

}  // namespace
