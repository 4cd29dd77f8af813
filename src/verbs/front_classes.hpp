// The classes the command front sorts a verb into, by its bare name (without
// "zeziru_"), compared whole and exactly: the class flags of the verb's row in
// the manifest (verbs/manifest.hpp). A name with no row is in no class, but
// one that starts with "a365_" counts as observing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace verbs {

// Verbs that work on no particular Zeziru: the front selects no instance for them.
bool is_instance_free(std::string_view name);
// Verbs that only look: no badge, progress, foreground memory or agent note.
bool is_observing(std::string_view name);
// Every verb that is not observing drives Zeziru.
bool is_driving(std::string_view name);
// Verbs that bring a window to the front themselves: the front remembers and
// hands back nothing for them.
bool takes_foreground(std::string_view name);
// Verbs after which every taskbar overlay badge is cleared.
bool clears_badge_after(std::string_view name);
// The timing phase of a call: "demo_live_stage" for a live demo, else the name.
std::string phase_name(std::string_view name, const nlohmann::json& args);

}  // namespace verbs
