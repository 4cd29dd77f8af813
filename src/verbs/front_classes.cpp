#include "verbs/front_classes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace verbs {
namespace {

constexpr std::string_view kA365 = "a365_";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

constexpr std::array<std::string_view, 18> kInstanceFree = {
    "instances",         "describe",           "diagnostics",       "progress",          "state",
    "uninstall",         "readiness",          "a365_configure",    "a365_oauth_begin",  "a365_oauth_status",
    "a365_oauth_cancel", "a365_refresh",       "a365_logout",       "a365_status",       "a365_query",
    "a365_files_upload", "a365_library_overview", "a365_library_schema"};

constexpr std::array<std::string_view, 12> kObserving = {
    "readiness",    "status", "describe",      "diagnostics", "window_info", "check_dialogs",
    "progress",     "agent_status", "list_commands", "state",  "instances",   "dialog_log"};

constexpr std::array<std::string_view, 6> kTakesForeground = {"foreground", "launch",  "demo",
                                                              "close",      "install", "uninstall"};

constexpr std::array<std::string_view, 2> kClearsBadge = {"agent_stop", "close"};

}  // namespace

bool is_instance_free(std::string_view name) { return listed(kInstanceFree, name); }

bool is_observing(std::string_view name) { return listed(kObserving, name) || name.starts_with(kA365); }

bool is_driving(std::string_view name) { return !is_observing(name); }

bool takes_foreground(std::string_view name) { return listed(kTakesForeground, name); }

bool clears_badge_after(std::string_view name) { return listed(kClearsBadge, name); }

std::string phase_name(std::string_view name, const nlohmann::json& args) {
  if (name == "demo" && args.is_object()) {
    const auto live = args.find("live");
    if (live != args.end() && live->is_boolean() && live->get<bool>()) return "demo_live_stage";
  }
  return std::string(name);
}

}  // namespace verbs
