// Parts that share a designator: pads split by the nearest part origin,
// later parts renamed with the first free suffix.
#include "writers/designators.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "eda_checks/cost.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"

namespace eda_checks::writers::designators {

using nlohmann::json;

// Works in two passes. The first records each component's designator and groups component indices
// by it, and the second hands out pads and new names group by group, with one warning per shared
// designator. All names must be in the taken set before the second pass picks a suffix. The names
// and pads lists run parallel to the components.
PartPads assign(std::span<const json> components, std::span<const json> pads) {
  const cost::RefIndex pads_of = cost::index_by_ref(pads);
  PartPads out;
  out.names.reserve(components.size());
  out.pads.resize(components.size());
  std::map<std::string, std::vector<std::size_t>, std::less<>> parts_of;
  std::set<std::string, std::less<>> taken;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string ref(input::get_str(components[i], "ref"));
    out.names.push_back(ref);
    taken.insert(ref);
    parts_of[ref].push_back(i);
  }
  for (const auto& [ref, parts] : parts_of) {
    const auto own = cost::find_by_ref(pads_of, ref);
    if (parts.size() == 1 || ref.empty()) {
      // One part (or parts without a designator, which free pads also lack):
      // every pad of the designator.
      for (const std::size_t i : parts) out.pads[i].assign(own.begin(), own.end());
      continue;
    }
    const auto origin_of = [&](std::size_t i) {
      return geom::Point{input::get_f64_or(components[i], "x", 0.0), input::get_f64_or(components[i], "y", 0.0)};
    };
    // A pad lands in exactly one part's list, and a missing coordinate counts as 0.
    for (const json* pad : own) {
      const geom::Point at{input::get_f64_or(*pad, "x", 0.0), input::get_f64_or(*pad, "y", 0.0)};
      out.pads[placetools::nearest_origin(parts, at, origin_of)].push_back(pad);
    }
    std::string written = ref;
    // Indices were grouped in component order, so the first listed part keeps the plain
    // designator.
    for (std::size_t k = 1; k < parts.size(); ++k) {
      std::string name;
      // With parts C1, C1 and C1_2, the second C1 becomes C1_3, because C1_2 is already taken.
      for (int n = 2;; ++n) {
        name = ref + "_" + std::to_string(n);
        if (!taken.contains(name)) break;
      }
      taken.insert(name);
      out.names[parts[k]] = name;
      written += ", " + name;
    }
    out.warnings.push_back("designator " + ref + " is carried by " + std::to_string(parts.size()) +
                           " parts: each is written with the pads nearest its origin, as " + written);
  }
  return out;
}

}  // namespace eda_checks::writers::designators
