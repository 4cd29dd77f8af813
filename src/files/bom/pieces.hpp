// Pieces of a separated text list ("U1, U2,,U3").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bom {

// Iterator step over the pieces of `text` split at `sep`, from byte `pos`:
// the next piece trimmed of white space that is not empty, as an owned text;
// none when no such piece is left. `pos` moves past the piece's separator.
std::optional<std::string> nonempty_trimmed_pieces_next(std::string_view text, char sep, std::size_t& pos);

}  // namespace bom
