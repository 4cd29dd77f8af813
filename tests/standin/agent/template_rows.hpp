// The rows the agent script's own code serves, shared by the command table
// test (the board's rows, against the demo board) and the families' own row
// tests (each against a fixture of its documents): what a row sends, the JSON
// type of each member it reads, and the commands a family's test sends, which
// the table test leaves to it.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What a served row sends, and the JSON type of each member it reads (the
// failure members "error" and "errorCode" come only with ok false).
struct Row {
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> payload;
  std::map<std::string, nlohmann::json::value_t> types;
};

inline bool same_kind(nlohmann::json::value_t want, const nlohmann::json& got) {
  using enum nlohmann::json::value_t;
  if (want == number_float) return got.is_number();
  if (want == number_unsigned || want == number_integer) return got.is_number_integer();
  return got.type() == want;
}

// The commands a family's own test sends through the template.
inline std::set<std::string, std::less<>>& rows_sent_elsewhere() {
  static std::set<std::string, std::less<>> names;
  return names;
}
struct SentElsewhere {
  explicit SentElsewhere(std::initializer_list<const char*> names) {
    for (const char* name : names) rows_sent_elsewhere().insert(name);
  }
};
