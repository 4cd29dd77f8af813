// The schematic verb frame's text helpers and the agent reply reader.
#include <nlohmann/json.hpp>

#include "jsonio.hpp"
#include "sch/sch.hpp"
#include "support/support.hpp"

namespace sch {

using nlohmann::json;

// Strings are handled apart because dumping them would add quotes and escapes. Null is handled
// apart because it would otherwise become the word null.
std::string json_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return eda_checks::jsonio::dump(value);
}

std::string flatten_field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Each replacement is one byte for one byte, so the length stays the same. All three are
    // ASCII, so the bytes of a multi-byte UTF-8 character are never touched.
    if (c == '|' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::expected<json, json> agent_reply_data(const json& agent_reply) {
  const json* data = support::member(agent_reply, "data");
  // Looks for the code and error in the object it is given, but attaches the whole agent reply in
  // both cases.
  const auto failure = [&](const json* from, std::string_view fallback) {
    const json* code = support::member(*from, "errorCode");
    return json{{"success", false},
                {"errorCode", code != nullptr ? *code : json(fallback)},
                {"error", support::member_or_null(*from, "error")},
                {"reply", agent_reply}};
  };
  // Has to come before the ok test, which dereferences data.
  if (data == nullptr) return std::unexpected(failure(&agent_reply, "agent_failed"));
  if (support::true_member(*data, "ok")) return *data;
  return std::unexpected(failure(data, "agent_refused"));
}

}  // namespace sch
