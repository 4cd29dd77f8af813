// The families of verb branches the dispatcher knows. A family's branch file,
// src/verbs/<family>.cpp, holds the branches of its built verbs and defines
// verbs::families::<family>(), which answers their table; a verb's row in the
// manifest names its family.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "verbs/manifest.hpp"
#include "verbs/verbs.hpp"

namespace verbs {

struct Family {
  std::string_view name;
  std::span<const Branch> (*branches)();
};

// Every family that has a branch file, in alphabetical order (generated from
// the manifest).
std::span<const Family> branch_families();

// manifest_faults() over the given rows and families.
std::vector<std::string> manifest_faults(std::span<const VerbRow> rows, std::span<const Family> families);

}  // namespace verbs
