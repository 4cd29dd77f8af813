// A port for the benchmarks whose agent is one function: nothing is recorded,
// so it may be called from many request threads at once and for any number of
// iterations; a document open always succeeds.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "board/pcb/pcb.hpp"
#include "support/fake_port.hpp"

struct AnswerPort : FakePort {
  std::function<nlohmann::json(const pcb::AgentCommand&)> answer;

  nlohmann::json call_agent(const agent::AgentRequest& r) override {
    return answer(pcb::AgentCommand{r.command, r.params, r.payload,
                                    std::chrono::duration_cast<std::chrono::seconds>(r.timeout), r.read_response});
  }
  std::optional<nlohmann::json> open_document(const std::string&, std::chrono::seconds) override {
    return std::nullopt;
  }
};
