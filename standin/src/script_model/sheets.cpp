// The schematic editor and its documents (sheets and schematic libraries) with
// their objects, played. Its kinds are numbered from first_kind(kSheetFamily).
#include "script_model/model.hpp"

namespace standin::script_host {

bool sheet_application_member(Call& c) {
  // No schematic server yet: the script sees SchServer as nil.
  if (c.get("schserver")) return c.answer_object(0), true;
  return false;
}

void sheet_family(Call& c) { c.not_played(); }

std::span<const std::string_view> sheet_commands_served() { return {}; }

}  // namespace standin::script_host
