// The designator order people read lists in (C2 before C10): the prefix
// before the first digit upper-cased in ASCII, the digit run as a number, the
// rest as it is. One key with the checks engine's BOM lines.
#pragma once

#include "eda_checks/bom.hpp"

#include <string_view>

namespace bom {

using DesignatorSortKey = eda_checks::bom::DesignatorKey;

// The key of a designator; equal keys (R2 and r2, R01 and R1) keep their
// input order under a stable sort.
inline DesignatorSortKey designator_sort_key(std::string_view designator) {
  return eda_checks::bom::designator_sort_key(designator);
}

}  // namespace bom
