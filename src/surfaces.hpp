// What Zeziru shows the user: the one verb that raises Zeziru in front of the user.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace surfaces {

// The verb foreground: raises Zeziru's main window, only with a written reason
// of at least 10 bytes, and tells whether it really ended up on top.
nlohmann::json foreground(const nlohmann::json& args);

}  // namespace surfaces
