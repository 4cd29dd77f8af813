// The library verbs' ports played by a test: the guard's refusal, the open's
// failure or reply, the agent's answers in order (a plain success after
// them), and a picture; what was asked is recorded.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "libraries/library/library.hpp"

struct LibraryPortsFake {
  std::optional<nlohmann::json> refused;
  std::optional<nlohmann::json> open_failure;
  nlohmann::json open_reply = {{"success", true}};
  std::vector<nlohmann::json> answers;
  std::vector<agent::AgentRequest> calls;
  std::vector<std::string> opened;
  int guard_runs = 0;
  int shots = 0;

  library::Ports ports() {
    return {[this] {
              ++guard_runs;
              return refused;
            },
            [this](std::string_view path, std::uint64_t) {
              opened.emplace_back(path);
              return open_failure;
            },
            [this](std::string_view path, std::uint64_t) {
              opened.emplace_back(path);
              return open_reply;
            },
            [this](const agent::AgentRequest& r) {
              calls.push_back(r);
              return calls.size() <= answers.size()
                         ? answers[calls.size() - 1]
                         : nlohmann::json{{"success", true}, {"data", {{"ok", true}}}};
            },
            [this] {
              ++shots;
              return nlohmann::json{{"image", "png"}};
            }};
  }
};
