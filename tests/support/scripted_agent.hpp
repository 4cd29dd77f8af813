// A scripted agent behind the board seams: each command answered by its name
// (a plain ok answer by default), every command and opened document recorded.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/board/board.hpp"

inline nlohmann::json agent_ok(nlohmann::json data) { return {{"success", true}, {"data", std::move(data)}}; }

struct ScriptedAgent {
  std::map<std::string, std::function<nlohmann::json(const board::AgentCommand&)>> answers;
  std::vector<board::AgentCommand> sent;
  std::vector<std::string> opened;

  board::BoardIo io() {
    return {[this](const board::AgentCommand& c) {
              sent.push_back(c);
              const auto it = answers.find(c.command);
              return it != answers.end() ? it->second(c) : agent_ok({{"ok", true}});
            },
            [this](const std::string& path, std::chrono::seconds) {
              opened.push_back(path);
              return std::optional<nlohmann::json>();
            }};
  }
  std::vector<const board::AgentCommand*> of(std::string_view command) const {
    std::vector<const board::AgentCommand*> out;
    for (const auto& c : sent) {
      if (c.command == command) out.push_back(&c);
    }
    return out;
  }
  // The payload of the n-th command of that name sent, cut at each line feed.
  std::vector<std::string> payload_lines(std::string_view command, std::size_t n = 0) const {
    const std::string text = of(command).at(n)->payload.value_or("");
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      const std::size_t end = std::min(text.find('\n', pos), text.size());
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }
};
