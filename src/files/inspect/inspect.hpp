// Reading a saved OutJob without Zeziru: its output groups, each group's
// media and outputs, and a few telling settings of each output.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace inspect {

// The `groups` array of an OutJob text (lines trimmed; every "OutputGroup..."
// section a group).
nlohmann::json outjob_info(std::string_view text);

// The bytes as UTF-8 text, each invalid sequence a U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace inspect
