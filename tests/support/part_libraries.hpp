// Symbol and footprint libraries built in code for the library views: a
// .SchLib whose component records link footprints by their PCB model records
// (one part links only a simulation model, and a later stream that names it
// again with a footprint does not count), and two .PcbLib files beside it,
// each footprint a top-level storage, sharing one footprint in other letter
// case.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/compound_writer.hpp"

namespace part_libraries {

using Streams = std::vector<std::pair<std::string, std::string>>;

inline std::string component(std::string_view libref) {
  return testcfb::text_record("|RECORD=1|LIBREFERENCE=" + std::string(libref) + "|PARTCOUNT=2");
}
inline std::string model(std::string_view type, std::string_view name) {
  return testcfb::text_record("|RECORD=45|OWNERINDEX=0|MODELTYPE=" + std::string(type) + "|MODELNAME=" + std::string(name));
}

inline std::string schlib_bytes() {
  const Streams streams = {
      {"AMP/Data", component("Amp") + model("SIM", "AmpModel") + model("PcbLib", "SOIC8")},
      {"RES/Data", component("Res") + model("PCBLIB", "R0603")},
      {"SIMONLY/Data", component("SimOnly") + model("SIM", "Spice1")},
      {"ZZ/Data", component("simonly") + model("PCBLIB", "SOIC8")},
      {"FileHeader", testcfb::text_record("|HEADER=Schematic Library Binary File Version 5.0")},
  };
  return testcfb::write_compound(streams).bytes;
}

// A footprint storage: its Data stream, and a 3D body record when it has one.
inline std::pair<std::string, std::string> footprint(std::string_view name, bool body) {
  std::string data = testcfb::text_record("|RECORD=Pad|NAME=1");
  if (body) data += testcfb::text_record("|RECORD=ComponentBody|MODELNAME=" + std::string(name) + ".step");
  return {std::string(name) + "/Data", data};
}

inline std::string pcblib_bytes(const std::vector<std::pair<std::string, bool>>& footprints) {
  Streams streams;
  for (const auto& [name, body] : footprints) streams.push_back(footprint(name, body));
  streams.emplace_back("FileHeader", testcfb::text_record("|HEADER=PCB Library"));
  return testcfb::write_compound(streams).bytes;
}

inline void write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Parts.SchLib, A.PcbLib (SOIC8 with a body, R0603 without) and B.PcbLib
// (soic8, QFN16 with a body) in the folder.
inline void write_all(const std::filesystem::path& folder) {
  write(folder / "Parts.SchLib", schlib_bytes());
  write(folder / "A.PcbLib", pcblib_bytes({{"SOIC8", true}, {"R0603", false}}));
  write(folder / "B.PcbLib", pcblib_bytes({{"soic8", false}, {"QFN16", true}}));
}

}  // namespace part_libraries
