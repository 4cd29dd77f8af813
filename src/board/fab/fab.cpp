// JLCPCB's standard rigid board limits as one table in code, and the choice
// among the built-in fab capability records.
#include "board/fab/fab.hpp"

#include <nlohmann/json.hpp>

#include "eda_base/text.hpp"

namespace fab {

// Supplies fab limits in two independent ways. One computes JLCPCB's numbers and ordering notes
// from the layer count and copper weight. The other turns a caller's `fab` argument into a
// capability record: a name is reduced to a slug, matched against the built-in JSON files in
// order, and the matching file's records are narrowed by process and then by layer count. Failures
// on that second path share one unknown_fab reply, carried as the unexpected value. No state is
// kept between calls, so the files are parsed again each time.
std::pair<nlohmann::json, std::vector<std::string>> jlcpcb_limits(std::int64_t copper_layers, double copper_oz) {
  // Heavy copper starts at 1.75 oz, between the 1 oz and 2 oz offers.
  const bool heavy = copper_oz >= 1.75;
  // Three layers count as not multilayer here, in step with the `<= 3` test for tracks: at 1 oz
  // such a board gets a 0.10 mm track and a 0.18 mm ring.
  const bool multilayer = copper_layers >= 4;
  const double track = copper_layers <= 3 ? (heavy ? 0.16 : 0.10) : (heavy ? 0.15 : 0.09);
  const double ring = heavy ? 0.254 : multilayer ? 0.15 : 0.18;
  // Counts other than 1, 2 and 4 take the last size, so a 3-layer board gets 656 x 586 just as a
  // 6-layer one does.
  nlohmann::json max_board = copper_layers == 1   ? nlohmann::json::array({606, 510})
                             : copper_layers == 2 ? nlohmann::json::array({670, 600})
                             : copper_layers == 4 ? nlohmann::json::array({663, 593})
                                                  : nlohmann::json::array({656, 586});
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
  const bool has_text = record.is_object() && it != record.end() && it->is_string();
  // The two cases differ in strictness: a wanted "Standard" matches "standard", but with nothing
  // wanted a record that says "Standard" is not taken.
  if (wanted) return has_text && eda_checks::text::iequals_ascii(it->get_ref<const std::string&>(), *wanted);
  return !has_text || it->get_ref<const std::string&>() == "standard";
}

std::optional<std::int64_t> record_layer_count(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find("layerCount");
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  // A larger unsigned value would turn negative in the signed cast below, so it counts as no layer
  // count.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

namespace {

constexpr std::string_view kUnknownFabHint =
    "Pass a vendor ovix/fabvault covers (fab:\"jlcpcb\"), a record from it, or any fab's numbers as limits.";

nlohmann::json unknown_fab(std::string error) {
  return {{"success", false}, {"errorCode", "unknown_fab"}, {"error", std::move(error)}, {"_hint", kUnknownFabHint}};
}

// The text lower-cased, with every blank and underscore turned into a hyphen;
// "jlc" is JLCPCB's slug.
std::string slug_key(std::string_view text) {
  std::string key = eda_checks::text::to_lower(text);
  // Only spaces and underscores change, so "My_Fab" becomes "my-fab"; the result must then equal a
  // file's slug exactly.
  for (char& c : key) {
    if (c == ' ' || c == '_') c = '-';
  }
  return key == "jlc" ? "jlcpcb" : key;
}

std::string vendor_of(const nlohmann::json& file) {
  const auto it = file.is_object() ? file.find("vendor") : file.end();
  return it != file.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<nlohmann::json, nlohmann::json> choose_fab_record(const nlohmann::json* fab,
                                                                std::optional<std::string_view> process,
                                                                std::int64_t wanted_layers) {
  if (!fab) return nlohmann::json(nullptr);
  if (!fab->is_string()) return *fab;
  const std::string& asked = fab->get_ref<const std::string&>();
  const std::string key = slug_key(asked);
  // Kept apart from the slug key because vendor names are compared with their spaces intact.
  const std::string asked_lower = eda_checks::text::to_lower(asked);

  std::string slugs;
  for (const FabFile& f : fab_files()) {
    if (!slugs.empty()) slugs += ", ";
    slugs += f.slug;
  }
  for (const FabFile& f : fab_files()) {
    nlohmann::json file;
    std::optional<std::string> parse_error;
    try {
      file = nlohmann::json::parse(f.text);
    } catch (const nlohmann::json::exception& e) {
      parse_error = e.what();  // the parser's message, answered when this file is the one asked for
    }
    // A file that does not parse can still match by slug but not by vendor, so a broken file stops
    // the search only when its own slug was asked for.
    if (f.slug != key && !(!parse_error && eda_checks::text::to_lower(vendor_of(file)) == asked_lower)) continue;
    if (parse_error) return std::unexpected(unknown_fab(std::string(f.slug) + ": " + *parse_error));
    const auto records_it = file.is_object() ? file.find("records") : file.end();
    const nlohmann::json records =
        records_it != file.end() && records_it->is_array() ? *records_it : nlohmann::json::array();
    // The candidates point into the local `records` copy, which must stay unchanged and alive
    // until the chosen one is copied out.
    std::vector<const nlohmann::json*> candidates;
    for (const auto& r : records) {
      if (select_process_record(r, process)) candidates.push_back(&r);
    }
    // A process that no record serves is not an error: all records of the file compete on layer
    // count instead.
    if (candidates.empty()) {
      for (const auto& r : records) candidates.push_back(&r);
    }
    if (candidates.empty()) return std::unexpected(unknown_fab(std::string(f.slug) + " has no records"));

    const nlohmann::json* chosen = nullptr;
    for (const auto* r : candidates) {
      if (record_layer_count(*r) == wanted_layers) {
        chosen = r;
        break;
      }
    }
    // Without an exact match the smallest larger count wins: 3 wanted among 2, 4 and 6 gives 4. On
    // a tie the earlier record stays.
    if (!chosen) {
      std::optional<std::int64_t> least;
      for (const auto* r : candidates) {
        const auto n = record_layer_count(*r);
        if (n && *n >= wanted_layers && (!least || *n < *least)) {
          least = n;
          chosen = r;
        }
      }
    }
    // Reached when no candidate states a count at or above the wanted one, such as 8 wanted among
    // 2 and 4; file order then decides.
    if (!chosen) chosen = candidates.front();
    nlohmann::json record = *chosen;
    if (record.is_object()) record["vendor"] = vendor_of(file);
    return record;
  }
  return std::unexpected(unknown_fab("no record for " + asked + ": the bundled vendors are " + slugs));
}

}  // namespace fab
