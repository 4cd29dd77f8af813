// Compound files (.SchLib, .PcbLib) as the played Zeziru reads them.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace standin::commands {

// The streams of a compound file by path (storage names joined by "/"); none
// for bytes that are not one.
std::map<std::string, std::string> read_compound_streams(std::string_view bytes);

// The text records of a record stream ("|KEY=VALUE|..."), binary records skipped.
std::vector<std::string> compound_text_records(std::string_view stream);

// A saved library file as the library commands see it, {"items": [...]}:
// a symbol library (its FileHeader names a schematic library) lists the
// components of its "Data" streams by LIBREFERENCE; a footprint library its
// top-level storages, each footprint with a 3D body per ComponentBody record
// (its MODELNAME the model). Null for bytes that are not a compound file.
nlohmann::json compound_library_items(std::string_view bytes);

}  // namespace standin::commands
