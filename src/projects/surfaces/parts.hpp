// Pieces the surface runners share inside the surfaces module: reading reply
// members and the step records every surface lists.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/support/support.hpp"

namespace surfaces::parts {

using support::member_or_null;
using support::true_member;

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
