// Pick-and-place files of a board: its placement read through the agent
// ("bom_placement"), filtered by side, mounting and project variant, written
// as Zeziru's own Pick Place columns (CSV or aligned text) and, on request,
// as JLCPCB's placement list.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/bom/materials.hpp"

namespace pos {

// One placed component, lengths in mm, rotation in degrees as the agent gave it.
struct PlacementRecord {
  std::string designator;
  std::string footprint;
  std::string comment;
  double x_mm = 0;
  double y_mm = 0;
  double rotation = 0;
  bool bottom = false;
  bool through_hole = false;
};

// The records of the agent's `comps` rows, in the agent's order; rows
// without a designator are dropped.
std::vector<PlacementRecord> placement_records(const nlohmann::json& rows);

bool designator_less(std::string_view a, std::string_view b);
bool record_designator_less(const PlacementRecord& a, const PlacementRecord& b);
// The records stably sorted in designator order, each key built once.
std::vector<const PlacementRecord*> sorted_by_designator(std::span<const PlacementRecord* const> records);

// A rotation in [0, 360) rounded to thousandths, in its shortest text ("270", "45.5").
std::string normalize_rotation(double degrees);
// A cell as CSV writes it: quoted (inner quotes doubled) when it holds a
// comma, a double quote or a line feed; unchanged otherwise.
std::string csv_quote(std::string_view cell);

enum class Layout { csv, ascii };
struct PlacementTexts {
  std::string placement;  // the placement list in the chosen layout
  std::string cpl;        // JLCPCB's placement list; empty unless asked for
};
// The texts of the lines (sorted here), in mm or inches; the CPL in mm always.
PlacementTexts placement_texts(std::span<const PlacementRecord* const> lines, Layout layout, bool inches,
                               bool with_cpl);

// zeziru_export_pos: the board's pick-and-place files (see the verb catalogue).
nlohmann::json export_pos(const nlohmann::json& args, const bom::MaterialsIo& io);

}  // namespace pos
