// JLCPCB's standard rigid board limits as one table in code, and the choice
// among the checks engine's capability records.
#include "fab/fab.hpp"

#include <nlohmann/json.hpp>

namespace fab {

// Track and ring widths go by ranges of layer count, but the board size goes by exact count, so a
// change to one grouping does not carry over to the others.
std::pair<nlohmann::json, std::vector<std::string>> jlcpcb_limits(std::int64_t copper_layers, double copper_oz) {
  // Heavy copper starts at 1.75 oz, between the 1 oz and 2 oz offers.
  const bool heavy = copper_oz >= 1.75;
  const bool multilayer = copper_layers >= 4;
  // At 1 oz, 2 layers give 0.10 and 4 layers give 0.09; at 2 oz they give 0.16 and 0.15.
  const double track = copper_layers <= 3 ? (heavy ? 0.16 : 0.10) : (heavy ? 0.15 : 0.09);
  // Heavy copper is tested first and overrides the layer count: 4 layers at 2 oz need 0.254, not
  // 0.15.
  const double ring = heavy ? 0.254 : multilayer ? 0.15 : 0.18;
  // A count other than 1, 2 or 4, such as 6, takes the last size.
  nlohmann::json max_board = copper_layers == 1   ? nlohmann::json::array({606, 510})
                             : copper_layers == 2 ? nlohmann::json::array({670, 600})
                             : copper_layers == 4 ? nlohmann::json::array({663, 593})
                                                  : nlohmann::json::array({656, 586});
  // The keys must be spelled as the comparison in limits.cpp looks them up. There is no
  // minViaAnnularRing, minSmdPad or maxLayers here, so those are compared only when the caller
  // passes them.
  nlohmann::json limits = {
      {"minTrack", track},
      {"minClearance", track},
      {"minViaDrill", 0.15},
      {"minViaDiameter", 0.25},
      {"minPadHole", 0.15},
      {"minPadAnnularRing", ring},
      {"maxDrill", 6.3},
      {"minHoleToHoleVia", 0.2},
      {"minHoleToHolePad", 0.45},
      {"minEdgeClearance", 0.2},
      {"minSilkLine", 0.15},
      {"minSilkText", 1.0},
      {"minBoardMm", nlohmann::json::array({3, 3})},
      {"maxBoardMm", std::move(max_board)},
  };
  std::vector<std::string> notes = {
      "via holes of 0.15 mm (and the 0.2/0.25 mm options with small vias) cost more; 0.1 mm holes and 0.2 mm vias "
      "only on boards 1 mm thick or thinner with ENIG or OSP",
      "PTH annular ring: JLCPCB recommends 0.25 mm (1-2 layers) or 0.20 mm (multilayer); the limit checked is the "
      "absolute minimum",
      "V-cut panels need copper 0.4 mm from the cut (zeziru_panelize separation:vscore checks it); routed and "
      "mouse-bite edges 0.2 mm",
      "NPTH holes 0.5 mm or more with a 0.45 mm ring; silkscreen 0.15 mm from pads (zeziru_silkscreen_prep clears it)",
  };
  return {std::move(limits), std::move(notes)};
}

bool select_process_record(const nlohmann::json& record, std::optional<std::string_view> wanted) {
  const auto it = record.is_object() ? record.find("process") : record.end();
  // The object test comes first, so the iterator of a record that is no object is never
  // dereferenced.
  const bool has_text = record.is_object() && it != record.end() && it->is_string();
  if (wanted) return has_text && it->get_ref<const std::string&>() == *wanted;
  // The first half guards the second: get_ref throws on a value that is not a string.
  return !has_text || it->get_ref<const std::string&>() == "standard";
}

std::int64_t record_layer_count(const nlohmann::json& record) {
  if (!record.is_object()) return 99;
  const auto it = record.find("layerCount");
  if (it == record.end()) return 99;
  // Only JSON integers pass: 4 gives 4, while 4.0 is stored as a float and falls through to 99.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 99;
}

}  // namespace fab
