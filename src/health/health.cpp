/*
 * Builds the health reply and takes apart a main-window title. health_reply reduces the window and
 * process lists to two flags, and health_reply_for turns those into the reply's texts.
 * probe_zeziru_running reads the instance state instead, so the two answers rest on different
 * sources. parse_main_window_title works on the given text alone.
 */
#include "health/health.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include "agent/agent.hpp"
#include "instance/instance.hpp"
#include "lifecycle/lifecycle.hpp"
#include "support/support.hpp"
#include "trace/trace.hpp"
#include "win32/win32.hpp"

namespace health {
namespace {

constexpr std::string_view kProduct = "Zeziru Designer";
// The first word that fits wins, so Professional has to stand before Pro, or it would be read as
// Pro with "fessional" left in front of the version.
constexpr std::array<std::string_view, 6> kEditions = {"Develop", "Viewer", "Standard", "Professional", "Pro",
                                                       "Enterprise"};

// Only the start of the rest matters to the parse, so trimming both ends is the
// same as trimming its start.
std::string_view trim_start(std::string_view s) { return support::trim_unicode(s); }

}  // namespace

nlohmann::json health_reply_for(bool running, bool agent_alive) {
  const char* summary = !running      ? "Zeziru not running"
                        : agent_alive ? "Zeziru + agent ready"
                                      : "Zeziru running (agent idle)";
  return {{"bridgeVersion", trace::kBridgeVersion},
          {"engine", kEngine},
          {"led", running ? "green" : "yellow"},
          {"running", running},
          {"status", "ok"},
          {"summary", summary},
          {"tooltip", fmt::format("ferrolink {} - {}", trace::kBridgeVersion, summary)}};
}

nlohmann::json health_reply() {
  // A list that can't be had counts as empty, so a failure here reads as not running, not as an
  // error.
  const auto windows = win32::top_level_windows().value_or(std::vector<win32::TopLevelWindow>{});
  const auto pids = win32::x2_process_ids().value_or(std::vector<std::uint32_t>{});
  bool running = false;
  for (const std::uint32_t pid : pids) {
    if (lifecycle::has_document_form(pid, windows)) {
      running = true;
      break;
    }
  }
  // The agent is checked only once a document form was found.
  return health_reply_for(running, running && agent::agent_alive());
}

bool probe_zeziru_running() {
  const nlohmann::json state = instance::instance_state();
  const auto it = state.find("running");
  return it != state.end() && it->is_boolean() && it->get<bool>();
}

std::optional<nlohmann::json> parse_main_window_title(std::string_view title) {
  const auto at = title.find(kProduct);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_start(title.substr(at + kProduct.size()));
  // The bare product name passes only at the very start of the title; after other text, something
  // must follow it.
  if (at != 0 && rest.empty()) return std::nullopt;

  nlohmann::json edition = nullptr;
  for (const auto word : kEditions) {
    if (rest.starts_with(word)) {
      edition = std::string(word);
      rest = trim_start(rest.substr(word.size()));
      break;
    }
  }
  nlohmann::json version = nullptr;
  // "(1.2) x" gives version "1.2" and leaves "x"; without a closing bracket the version stays
  // null.
  if (rest.starts_with('(')) {
    if (const auto close = rest.find(')'); close != std::string_view::npos) {
      version = std::string(rest.substr(1, close - 1));
      rest = trim_start(rest.substr(close + 1));
    }
  }
  nlohmann::json document = nullptr;
  // At least one character must precede the " - ". In "Plan.PcbDoc - Zeziru Designer" the product
  // is at 14, so the first 11 characters are the document.
  if (at >= 4 && title.substr(0, at).ends_with(" - ")) document = std::string(title.substr(0, at - 3));
  return nlohmann::json{{"adVersion", std::move(version)}, {"document", std::move(document)}, {"edition", std::move(edition)}};
}

}  // namespace health
