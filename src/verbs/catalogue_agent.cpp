/*
 * Supplies an empty JSON array as the agent group's catalogue, so its text still parses as a list
 * with no entries.
 */
#include "catalogue_data.hpp"

namespace verbs::catalogue {

std::string_view agent_entries() {
  return R"json([])json";
}

}  // namespace verbs::catalogue
