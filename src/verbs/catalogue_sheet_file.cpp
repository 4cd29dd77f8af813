/*
 * Supplies an empty JSON array, so no entries come from here.
 */
#include "catalogue_data.hpp"

namespace verbs::catalogue {

std::string_view sheet_file_entries() {
  return R"json([])json";
}

}  // namespace verbs::catalogue
