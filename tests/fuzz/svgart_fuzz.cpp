// libFuzzer target of the SVG artwork reader: any bytes through the SVG
// reader at two tolerances, through the style-sheet reader, and through each
// of the value grammars.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "eda_checks/writers/svgart.hpp"
#include "eda_checks/writers/svgcss.hpp"
#include "eda_checks/writers/svgvalue.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const double tolerance : {0.5, 1e-3}) {
    const auto parsed = eda_checks::writers::svgart::parse_svg(text, tolerance);
    if (!parsed) continue;
    for (const auto& contour : parsed->contours) {
      if (contour.size() < 3) std::abort();
    }
    if (parsed->sources.size() != parsed->contours.size()) std::abort();
    (void)eda_checks::writers::svgart::skip_records_json(parsed->skipped).dump();
  }
  eda_checks::writers::svgart::css::Sheet sheet;
  sheet.add(text);
  for (const auto& problem : sheet.problems()) {
    if (problem.empty()) std::abort();
  }
  namespace sv = eda_checks::writers::svgvalue;
  (void)sv::parse_length(text);
  (void)sv::parse_numbers(text);
  (void)sv::parse_transform(text);
  if (const auto path = sv::parse_path(text)) {
    // An arc becomes at most four cubics (plus its own start point).
    if (path->size() > size * 4 + 1) std::abort();
  }
  return 0;
}
