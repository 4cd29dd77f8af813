// The one decimal rounding of numbers in replies, reports and files, shared by
// the checks engine and the service.
#pragma once

#include <cmath>

namespace eda_checks {

// The value rounded half away from zero to `places` decimals (0 to 9), never
// -0 (a negative value that rounds to zero reads as 0); a value too large to
// scale, an infinity or NaN is kept as it is.
inline double round_places(double value, int places) {
  static constexpr double kScales[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  const double scale = kScales[places < 0 ? 0 : places > 9 ? 9 : places];
  const double scaled = value * scale;
  if (!std::isfinite(scaled)) return value;
  return std::round(scaled) / scale + 0.0;
}

// The usual places by name.
inline double round1(double value) { return round_places(value, 1); }
inline double round2(double value) { return round_places(value, 2); }
inline double round3(double value) { return round_places(value, 3); }
inline double round4(double value) { return round_places(value, 4); }

}  // namespace eda_checks
