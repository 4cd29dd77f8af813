// The one fake port of the tests: each agent command answered by its name (by
// `otherwise` when it has no answer of its own, else a plain ok answer), every
// command, opened document (and its time-out), verb run and save recorded; the
// readiness guard, the other verbs, the documents' change state, the document
// in front and the install's version as a test sets them.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clocks/clocks.hpp"
#include "projects/project/project.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/port.hpp"

inline nlohmann::json agent_ok(nlohmann::json data) { return {{"success", true}, {"data", std::move(data)}}; }

struct FakePort : zeziru::Port {
  // The agent: an answer by command name; every command sent, in order.
  std::map<std::string, std::function<nlohmann::json(const pcb::AgentCommand&)>> answers;
  std::vector<pcb::AgentCommand> sent;
  // The documents opened, in order, and the failure of an open (none: it opened).
  std::vector<std::string> opened;
  std::function<std::optional<nlohmann::json>(const std::string& path)> open_failure;
  // What the readiness guard answers (none: Zeziru is ready).
  std::optional<nlohmann::json> refusal;
  // Other verbs: an answer by bare name (a not_implemented failure by
  // default); every verb run with its arguments, in order.
  std::map<std::string, std::function<nlohmann::json(const nlohmann::json&)>> verbs;
  std::vector<std::pair<std::string, nlohmann::json>> ran;
  // The save verb's answer; every save's arguments, in order.
  std::function<nlohmann::json(const nlohmann::json&)> save_answer = [](const nlohmann::json&) {
    return nlohmann::json{{"success", true}};
  };
  std::vector<nlohmann::json> saved;
  std::function<project::ChangeState(const std::string& path)> changes = [](const std::string&) {
    return project::ChangeState::cannot_tell;
  };
  nlohmann::json document = {{"success", false}, {"errorCode", "no_document"}};
  std::optional<std::string> version;

  std::optional<nlohmann::json> require_ready() override { return refusal; }
  nlohmann::json call_agent(const agent::AgentRequest& r) override {
    pcb::AgentCommand c{r.command, r.params, r.payload, std::chrono::duration_cast<std::chrono::seconds>(r.timeout),
                            r.read_response};
    sent.push_back(c);
    const auto it = answers.find(c.command);
    if (it != answers.end()) return it->second(c);
    return otherwise ? otherwise(c) : agent_ok({{"ok", true}});
  }
  std::optional<nlohmann::json> open_document(const std::string& path, std::chrono::seconds timeout) override {
    opened.push_back(path);
    open_timeouts.push_back(timeout);
    return open_failure ? open_failure(path) : std::nullopt;
  }
  nlohmann::json save(const nlohmann::json& args) override {
    saved.push_back(args);
    return save_answer(args);
  }
  nlohmann::json run_verb(std::string_view verb, const nlohmann::json& args) override {
    ran.emplace_back(std::string(verb), args);
    const auto it = verbs.find(std::string(verb));
    if (it != verbs.end()) return it->second(args);
    return {{"success", false}, {"errorCode", "not_implemented"}, {"error", "zeziru_" + std::string(verb)}};
  }
  project::ChangeState change_state(const std::string& path) override { return changes(path); }
  nlohmann::json document_info() override { return document; }
  std::optional<std::string> install_version() override { return version; }
  std::chrono::steady_clock::time_point now() override { return clocks::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { clocks::sleep_for(duration); }

  // The command names sent, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : sent) out.push_back(c.command);
    return out;
  }
  // The commands of that name sent, in order.
  std::vector<const pcb::AgentCommand*> of(std::string_view command) const {
    std::vector<const pcb::AgentCommand*> out;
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
  // The answer of every command without an answer by its name.
  std::function<nlohmann::json(const pcb::AgentCommand&)> otherwise;
  // The time-out of each document opened, in order.
  std::vector<std::chrono::seconds> open_timeouts;
};
