#include "eda_base/jsonbound.hpp"

#include <nlohmann/json.hpp>

namespace eda_checks::jsonio {

std::optional<std::string> bounds_refusal(std::string_view text, const Bounds& bounds) {
  if (text.size() > bounds.max_bytes) {
    return "the JSON text is " + std::to_string(text.size()) + " bytes; the limit is " + std::to_string(bounds.max_bytes);
  }
  std::size_t depth = 0;
  // Containers and separators: each element after an array's or object's
  // first is preceded by a comma, so these count every value but scalars
  // standing alone (one at most).
  std::size_t values = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > bounds.max_depth) {
          return "the JSON text nests deeper than " + std::to_string(bounds.max_depth) + " levels";
        }
        ++values;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',': ++values; break;
      default: continue;
    }
    if (values > bounds.max_values) {
      return "the JSON text holds more than " + std::to_string(bounds.max_values) + " values";
    }
  }
  return std::nullopt;
}

nlohmann::json parse_bounded(std::string_view text, const Bounds& bounds) {
  if (bounds_refusal(text, bounds)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace eda_checks::jsonio
