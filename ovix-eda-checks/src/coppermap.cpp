#include "coppermap.hpp"

#include <cmath>

namespace eda_checks::coppermap {

double fold_max(std::span<const double> values, double start) {
  double best = start;
  for (const double v : values) {
    if (std::isnan(v)) continue;
    if (std::isnan(best) || v > best) best = v;
  }
  return best;
}

}  // namespace eda_checks::coppermap
