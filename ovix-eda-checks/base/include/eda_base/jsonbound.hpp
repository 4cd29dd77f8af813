// The bound on JSON texts from outside the process: how large, how deep and
// how many values a text may be before it is parsed, checked in one pass over
// its bytes, and the parse that applies it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace eda_checks::jsonio {

// What a JSON text may hold before it is parsed: its bytes, how deep arrays
// and objects nest, and how many values it makes (every array, object and
// element counts). Parsing makes a node of some tens of bytes a value, so a
// text of small values ("[{},{},...]") costs tens of times its size.
struct Bounds {
  std::size_t max_bytes;
  std::size_t max_depth;
  std::size_t max_values;
};
// The bounds of a JSON text from outside the process (a gateway, an
// authority, the relay, the agent, a file on disk): far past the largest
// answer any of them gives (a board of tens of thousands of items), far
// short of what would exhaust the memory or, copied, the stack of a request.
inline constexpr Bounds kPeerBounds{.max_bytes = 256u * 1024 * 1024, .max_depth = 256, .max_values = 8'000'000};

// Why the text is past the bounds ("the JSON text nests deeper than 256
// levels"); none when it is within them. One pass over the bytes, without
// parsing them: a malformed text within the bounds is left to the parser.
std::optional<std::string> bounds_refusal(std::string_view text, const Bounds& bounds = kPeerBounds);

// The parsed value, or a discarded value (is_discarded()) for a text that is
// not JSON or is past the bounds. Never throws for the text.
nlohmann::json parse_bounded(std::string_view text, const Bounds& bounds = kPeerBounds);

}  // namespace eda_checks::jsonio
