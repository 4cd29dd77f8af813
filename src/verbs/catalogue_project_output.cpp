#include "catalogue_data.hpp"

namespace verbs::catalogue {

std::string_view project_output_entries() {
  return R"json([])json";
}

}  // namespace verbs::catalogue
