// The installed-library verbs: the listing, and the removal of registered
// libraries matched by path or file stem.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string_view>

#include "zeziru/agent/agent.hpp"
#include "libraries/library/library.hpp"

namespace verbs::installed_libraries {

struct Ports {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
};

nlohmann::json uninstall_library(const Ports& ports, const nlohmann::json& args);

}  // namespace verbs::installed_libraries

// The library part verbs over the live verbs, agent and saved libraries: a
// part turned into a small project, and a part exported into libraries of its
// own.
namespace verbs::library_parts {

nlohmann::json create_part_project(const nlohmann::json& args);
nlohmann::json export_library_part(const nlohmann::json& args);

}  // namespace verbs::library_parts

// The verbs on items of a symbol or footprint library.
namespace verbs::library_items {

// "0" only for the JSON value false under `visible`, else "1".
std::string visible_text(const nlohmann::json& args);
// set_params' text: a text unchanged, an object's entries "key=value" in key
// order joined by ";" (values unchanged), anything else "".
std::string set_params_text(const nlohmann::json& params);

// The verbs that are nothing but the library frame with their row.
nlohmann::json item_op(const library::Ports& ports, std::string_view verb, const nlohmann::json& args);
nlohmann::json set_params(const library::Ports& ports, const nlohmann::json& args);
nlohmann::json install_library(const library::Ports& ports, const nlohmann::json& args);
// install_library_bundle: the install timed by phase, with totalMs, atMs, the
// echoed installId and the fallback library added, and kept as the receipt.
nlohmann::json install_library_bundle(const library::BundlePorts& ports, const nlohmann::json& args);
// install_receipt: the last bundle install's reply, or null with a hint.
nlohmann::json install_receipt();
nlohmann::json extract_intlib(const library::Ports& ports, const nlohmann::json& args);
nlohmann::json create_symbols(const library::Ports& ports, const nlohmann::json& args);
nlohmann::json create_footprints(const library::Ports& ports, const nlohmann::json& args);

}  // namespace verbs::library_items
