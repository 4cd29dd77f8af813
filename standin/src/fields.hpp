// Reading members of caller and fixture JSON defensively: a missing member or
// one of the wrong type gives the fallback, never an exception.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state.hpp"

namespace standin {

// A member of an object (null when it is missing or the value is no object),
// and a member that holds an array (an empty one otherwise).
inline const nlohmann::json& json_member(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it != object.end() ? *it : null;
}

inline const nlohmann::json& json_list(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json empty = nlohmann::json::array();
  const nlohmann::json& v = json_member(object, key);
  return v.is_array() ? v : empty;
}

// Position i of a positional record (an array): a number (0 otherwise) and a
// text (empty otherwise).
inline double number_at(const nlohmann::json& item, std::size_t i) {
  return item.is_array() && i < item.size() && item[i].is_number() ? item[i].get<double>() : 0.0;
}

inline std::string text_at_or_empty(const nlohmann::json& item, std::size_t i) {
  return item.is_array() && i < item.size() && item[i].is_string() ? item[i].get<std::string>() : std::string();
}

// A board file's routing state (an empty object when it has none).
inline const nlohmann::json& routing_state_of(const nlohmann::json& board) {
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& state = json_member(board, "routing_state");
  return state.is_object() ? state : empty;
}

inline std::string text_of(const nlohmann::json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

inline bool bool_of(const nlohmann::json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

inline std::optional<std::int64_t> int_of(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// A rectangle given as [left, top, right, bottom].
inline Rect rect_of(const nlohmann::json& object, const char* key, Rect fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array() || it->size() != 4) return fallback;
  Rect r;
  std::int64_t* parts[] = {&r.left, &r.top, &r.right, &r.bottom};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*it)[i].is_number_integer()) return fallback;
    *parts[i] = (*it)[i].get<std::int64_t>();
  }
  return r;
}

}  // namespace standin
