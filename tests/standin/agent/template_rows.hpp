// What the tests of the rows the agent script's own code serves share: one
// row as sent (its parameters and payload) with the JSON type of each member
// the service reads, and whether a member has that type.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a served row sends, and the JSON type of each member it reads (the
// failure members "error" and "errorCode" come only with ok false).
struct TemplateRow {
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> payload;
  std::map<std::string, nlohmann::json::value_t> types;
};

// A number the service reads as a float may come as a whole one; one it
// reads as a count must be whole.
inline bool same_kind(nlohmann::json::value_t want, const nlohmann::json& got) {
  using enum nlohmann::json::value_t;
  if (want == number_float) return got.is_number();
  if (want == number_unsigned || want == number_integer) return got.is_number_integer();
  return got.type() == want;
}
