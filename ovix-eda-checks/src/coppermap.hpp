// The copper map: the board's copper as square cells, one grid per copper
// layer. Its small arithmetic helpers are shared with the service, so their
// results are fixed exactly.
#pragma once

#include <span>

namespace eda_checks::coppermap {

// The largest of `start` and the values. NaN values are passed over, and a NaN
// running value (such as a NaN start) gives way to the next value; an empty
// list answers `start` unchanged.
double fold_max(std::span<const double> values, double start);

}  // namespace eda_checks::coppermap
