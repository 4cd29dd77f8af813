// The checks engine's one entry: a check or writer name and one JSON input in,
// one JSON reply out. The engine keeps no state between calls, touches no
// files, network or processes, and may be called from any number of threads at
// once (the board report calls it again from inside for its sub-checks).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string_view>
#include <vector>

namespace eda_checks {

inline constexpr std::string_view kEngineVersion = "0.26.0";
// The identification every object reply of run() carries as `engine`.
inline constexpr std::string_view kEngineId = "ovix-eda-checks 0.26.0";

// The 32 check names and the 5 writer names, each in alphabetical order.
std::span<const std::string_view> check_names();
std::span<const std::string_view> writer_names();

// Runs the check or writer of that name (exact, case-sensitive) on the input
// (`args` plus companions such as `board`, `rules`, `stack`) and answers its
// reply. An unknown name answers not_supported with the names the engine
// knows. Never throws: every failure is a reply.
nlohmann::json run(std::string_view name, const nlohmann::json& input);

// Adds `engine` to an object reply that has none; other values stay as they are.
void stamp_engine(nlohmann::json& reply);

// The names whose check or writer is not built into this engine yet, in the
// order of check_names() then writer_names(). They answer not_implemented.
std::vector<std::string_view> not_implemented_names();

}  // namespace eda_checks
