// Zeziru's gloss on chosen nets: the tracks of the nets are selected by the
// resident agent, "PCB:Gloss" runs on them, and the board is measured before
// and after (each net's routed length, pieces and corners), with the design
// rule check run on both sides to name the violations that are new.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {
struct AgentRequest;
}  // namespace agent

namespace gloss {

// One net's routed copper: length in mm (to 3 decimals), tracks and arcs, and
// the bends where exactly two of its track ends meet.
struct NetCopper {
  double length_mm = 0;
  std::uint64_t segments = 0;
  std::uint64_t corners = 0;
};

// Every net with copper in a board model (`tracks`, `arcs`), by exact name.
std::map<std::string, NetCopper> read_net_copper(const nlohmann::json& model);

// A name list argument: an array's trimmed strings, or a text split at commas
// and semicolons; empty pieces dropped, order and duplicates kept.
std::vector<std::string> string_list_arg(const nlohmann::json& args, std::string_view key);

// A violation's identity: its rule, "|", its object texts sorted and joined with "|".
std::string violation_text(const nlohmann::json& violation);

// What the verb reaches beyond itself: besides the agent, other modules' work
// (the model read, the full DRC, the repour, the preferences) called in-process.
struct Io {
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  // None when the board opened, else the failure reply.
  std::function<std::optional<nlohmann::json>(const std::string& path)> open_board;
  std::function<nlohmann::json()> routing_state;
  std::function<nlohmann::json()> run_full_drc;
  std::function<nlohmann::json()> repour;
  std::function<nlohmann::json(const nlohmann::json& args)> preferences;
};

// The gloss effort preference's current value, or null.
nlohmann::json effort_preference(const Io& io);

// zeziru_gloss after the readiness guard.
nlohmann::json gloss(const nlohmann::json& args, const Io& io);

}  // namespace gloss
