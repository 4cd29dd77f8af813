// The simulation copy of a project (zeziru_sim_copy): the project's sheets
// copied into a folder of their own with a project file for them, the
// caller's sources and loads placed on the copy of the chosen sheet and
// wired to their nets, Zeziru's generic model on every bare resistor,
// capacitor and inductor, and each placed pin checked in the copy's compiled
// netlist. The design itself is never written. This header holds what other
// modules use; the rest is in internal.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "projects/project/project.hpp"

namespace simcopy {

// ---------------------------------------------------------------------------
// Sources and loads

// One source or load of the copy.
struct SimCopyPart {
  std::string designator;
  std::string value;  // "DC 5 AC 1 0", "1u IC=0"
  std::string plus;   // net of pin 1
  std::string minus;  // net of pin 2
  std::string prefix; // "V", "I", "R", "C" or "L"
  std::string kind;   // "Voltage Source", "Current Source" or "General"
  std::string sub_kind;
  bool operator==(const SimCopyPart&) const = default;
};

// The pin checks of the parts against the compiled netlist's `nets`.
nlohmann::json pin_checks(const std::vector<SimCopyPart>& parts, const nlohmann::json& nets);

// ---------------------------------------------------------------------------
// The copy

// What the verb does outside this module.
struct CopyIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<project::ChangeState(const std::string& path)> change_state;
  // Saves and closes the documents of a project Zeziru holds, then the project.
  std::function<void(const std::string& project)> close_project;
  std::function<nlohmann::json(const agent::AgentRequest& request)> call_agent;
  std::function<std::optional<nlohmann::json>(const std::string& path)> open;  // none: opened
  std::function<void(const std::string& path)> save_doc;
  std::function<nlohmann::json(const nlohmann::json& args)> sch_items;
  std::function<nlohmann::json(const nlohmann::json& args)> sch_connect;
  std::function<nlohmann::json(const nlohmann::json& args)> netlist;
  std::function<nlohmann::json(const nlohmann::json& args)> save;
  std::function<std::int64_t()> unix_now;
};

// zeziru_sim_copy
nlohmann::json sim_copy(const nlohmann::json& args, const CopyIo& io);

}  // namespace simcopy
