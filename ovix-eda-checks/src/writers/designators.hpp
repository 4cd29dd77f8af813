// The pads of each placed part, as the assembly writers hand them on. The
// board model ties a pad to its part only by the designator, so parts that
// share one designator would each claim every pad of it: each such pad goes
// to the part whose origin lies nearest, and every part after the first of a
// designator is written under the designator with a suffix ("_2", "_3", ...)
// that no other part carries, which a warning lists.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>
#include <vector>

namespace eda_checks::writers::designators {

struct PartPads {
  std::vector<std::string> names;                      // per component: the designator written
  std::vector<std::vector<const nlohmann::json*>> pads;  // per component: its pads, in pad order
  std::vector<std::string> warnings;                   // one per designator that several parts share
};

// Components and pads as the board model lists them; both must outlive the result.
PartPads assign(std::span<const nlohmann::json> components, std::span<const nlohmann::json> pads);

}  // namespace eda_checks::writers::designators
