// Libraries, played: footprint and symbol libraries and the integrated
// library manager. Its kinds are numbered from first_kind(kLibraryFamily).
#include "script_model/model.hpp"

namespace standin::script_host {

bool library_application_member(Call&) {
  return false;
}

void library_family(Call& c) { c.not_played(); }

std::span<const std::string_view> library_commands_served() { return {}; }

}  // namespace standin::script_host
