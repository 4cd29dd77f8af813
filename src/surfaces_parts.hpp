// Pieces the surface runners share inside the surfaces module: reading reply
// members and the step records every surface lists.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace surfaces::parts {

// The member, or null when it is absent or the value is not an object.
inline nlohmann::json member_or_null(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() ? *it : nlohmann::json(nullptr);
}

// True only for the boolean true under `key`.
inline bool true_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json value = member_or_null(object, key);
  return value.is_boolean() && value.get<bool>();
}

// The record of the open step: its round trip, the path and the agent's data.
inline nlohmann::json open_record(const std::string& path, const nlohmann::json& reply) {
  return {{"ms", member_or_null(reply, "roundtripMs")}, {"open", path}, {"result", member_or_null(reply, "data")}};
}

// "{failed} did not complete, so the picture is not what {surface} should show"
std::string step_failed_error(const std::vector<std::string>& failed, std::string_view surface);
inline constexpr std::string_view kStepFailedHint =
    "Do not narrate the picture as the intended view. steps[] gives each failed step's error; zeziru_check_dialogs, "
    "then call again.";

// The pause before the dialogs are scanned and the picture is taken, so that
// Zeziru has drawn the view the steps asked for.
inline constexpr auto kPictureSettle = std::chrono::milliseconds(600);

}  // namespace surfaces::parts
