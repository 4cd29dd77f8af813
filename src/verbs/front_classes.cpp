// The front's classes of a verb are the class flags of its manifest row.
#include "verbs/front_classes.hpp"

#include <nlohmann/json.hpp>

#include "verbs/manifest.hpp"

namespace verbs {
namespace {

// A name outside the table that starts like the Zeziru 365 verbs is taken for
// one of them: it only looks.
constexpr std::string_view kA365 = "a365_";

}  // namespace

bool is_instance_free(std::string_view name) { return verb_flag(name, &VerbRow::instance_free); }

bool is_observing(std::string_view name) {
  const VerbRow* row = find_verb_row(name);
  return row != nullptr ? row->observing : name.starts_with(kA365);
}

bool is_driving(std::string_view name) { return !is_observing(name); }

bool takes_foreground(std::string_view name) { return verb_flag(name, &VerbRow::takes_foreground); }

bool clears_badge_after(std::string_view name) { return verb_flag(name, &VerbRow::clears_badge); }

std::string phase_name(std::string_view name, const nlohmann::json& args) {
  if (name == "demo" && args.is_object()) {
    const auto live = args.find("live");
    if (live != args.end() && live->is_boolean() && live->get<bool>()) return "demo_live_stage";
  }
  return std::string(name);
}

}  // namespace verbs
