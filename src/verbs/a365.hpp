// What the Zeziru 365 verbs of the dispatcher share with their tests.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace verbs {

// The elements of an introspection type's `fields` array (copied whole, in
// order) whose `name`, in lower case, contains one of the library words
// "lib", "component", "symbol", "footprint", "part", "datasheet"; a value that
// is not an array gives none.
std::vector<nlohmann::json> schema_fields_matching(const nlohmann::json* fields);

}  // namespace verbs
