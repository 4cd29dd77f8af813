// The lint of a footprint or symbol library: each item read through the
// resident agent, reduced to a record of facts, and judged by the checks
// engine's library lint. Nothing in the library changes.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace library {

// What the lint reaches outside itself; tests put their own in.
struct Io {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const nlohmann::json& args)> list;            // {libraryPath}: the listing
  std::function<nlohmann::json(const nlohmann::json& args)> read_footprint;  // {libraryPath, name}
  std::function<nlohmann::json(const nlohmann::json& args)> read_symbol;     // {libraryPath, symbolName}
};

// A pad's extent along x and y from its size and rotation.
std::pair<double, double> pad_extent(const nlohmann::json& pad);
// The facts of one footprint read by project::read_footprint.
nlohmann::json footprint_facts(const std::string& name, const nlohmann::json& read);
// The facts of one symbol from the data of its read_symbol reply.
nlohmann::json symbol_facts(const std::string& name, const nlohmann::json& data);
// The names a listing reply holds, or the reply itself when it did not list.
std::optional<std::vector<std::string>> list_names(const nlohmann::json& listing);
// The .PcbLib files beside a symbol library, sorted by path.
std::vector<std::string> sibling_footprint_libraries(const std::string& library_path);

// The lint_library verb.
nlohmann::json lint_library(const nlohmann::json& args, const Io& io);

}  // namespace library
