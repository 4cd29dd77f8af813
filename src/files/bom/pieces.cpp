/*
 * Steps through a separated list one piece at a time, with the caller's byte position as the only
 * state between calls.
 */
#include "files/bom/pieces.hpp"

namespace bom {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
}  // namespace

std::optional<std::string> nonempty_trimmed_pieces_next(std::string_view text, char sep, std::size_t& pos) {
  while (pos <= text.size()) {
    const std::size_t cut = text.find(sep, pos);
    const std::size_t end = cut == std::string_view::npos ? text.size() : cut;
    std::string_view piece = text.substr(pos, end - pos);
    // After the last piece this is text.size() + 1, which ends the loop here and makes later calls
    // return none.
    pos = end + 1;
    while (!piece.empty() && blank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && blank(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) return std::string(piece);
  }
  return std::nullopt;
}

}  // namespace bom
