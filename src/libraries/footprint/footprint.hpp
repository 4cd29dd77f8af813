// Footprints from a datasheet's land-pattern numbers: the land-pattern
// generator's pads, lines and discs written as a footprint spec (one line an
// item, fields joined by "|"), staged in the bridge cache and built into a
// .PcbLib by the library builder, with an extruded 3D body when the package
// height is given. A dry run answers the pad table and the spec only.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace footprint {

// The spec of one call and what its reply tells about it.
struct FootprintSpec {
  std::string name;
  std::string description;
  std::string text;       // the spec lines, each ending in a line feed
  nlohmann::json summary;  // {pads, courtyardMm, silkLines, padTable, fabOutline}
};

// The spec from the verb's arguments, or the bad_args failure reply.
std::expected<FootprintSpec, nlohmann::json> build_spec(const nlohmann::json& args);

// The staged spec's file name: the name with every character other than a
// letter, a digit or "-" turned into "_", a suffix of this call's own, ".spec".
std::string staged_file_name(std::string_view name);

// What building asks of the rest of the service: the bridge cache folder, the
// library builder and the body step (each answers its verb's reply).
struct BuildIo {
  std::function<std::filesystem::path()> cache_dir;
  std::function<nlohmann::json(const nlohmann::json& args)> build_footprint;
  std::function<nlohmann::json(const nlohmann::json& args)> add_body;
};

// zeziru_footprint_from_land_pattern.
nlohmann::json footprint_from_land_pattern(const nlohmann::json& args, const BuildIo& io);

}  // namespace footprint
