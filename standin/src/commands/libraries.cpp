// Libraries: the items of the focused library document, read from its library
// file ({"items": [{"name", ...}]}) without the machine's lock.
#include <algorithm>
#include <fstream>

#include "commands/compound_file.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "text_ascii.hpp"

namespace standin::commands {

namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;

// The focused library document of the editor `kind` names ("pcb" wants a
// .PcbLib, else a .SchLib): whether there is one, and its item names.
struct FocusedLibrary {
  bool open = false;
  std::vector<std::string> names;
};

std::optional<FocusedLibrary> focused_library(Machine& m, const AgentCall& call) {
  const std::string kind = ascii_lower(text_of(call.params, "kind"));
  const bool pcb = kind == "pcb" || kind == "footprint" || kind == "pcblib";
  struct Focus {
    bool open;
    std::string library;
    json edited;  // the library as the item commands changed it, when they did
  };
  const auto focus = in_instance(m, [&](State&, Instance& inst, std::size_t) {
    const Document* doc = inst.focused < inst.documents.size() ? &inst.documents[inst.focused] : nullptr;
    const bool open = doc != nullptr && ascii_lower(doc->name).ends_with(pcb ? ".pcblib" : ".schlib");
    // A library document without a fixture library reads its own file.
    const std::string file = !open ? std::string() : !doc->library.empty() ? doc->library
                             : doc->path.empty() ? std::string() : m.setup().local_path(doc->path).string();
    return Focus{open, file, open ? doc->library_data : json()};
  });
  if (!focus) return std::nullopt;
  FocusedLibrary library{focus->open, {}};
  if (focus->open && (!focus->library.empty() || focus->edited.is_object())) {
    std::ifstream in;
    if (!focus->edited.is_object()) in.open(focus->library, std::ios::binary);
    json items = focus->edited;
    if (!items.is_object() && in) {
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      items = compound_library_items(bytes);
      if (items.is_null()) items = json::parse(bytes, nullptr, false);
    }
    if (items.is_object() && items.contains("items") && items["items"].is_array()) {
      for (const auto& item : items["items"]) {
        if (item.is_object() && item.contains("name") && item["name"].is_string()) library.names.push_back(item["name"]);
      }
    }
  }
  return library;
}

// An empty `name` selects the first item.
json lib_select(Machine& m, const AgentCall& call) {
  const auto library = focused_library(m, call);
  if (!library) return no_instance();
  if (!library->open) return {{"ok", false}, {"selected", false}, {"error", "no library document is focused"}};
  const std::vector<std::string>& names = library->names;
  const std::string name = text_of(call.params, "name");
  if (name.empty() && !names.empty()) return {{"ok", true}, {"selected", names.front()}};
  if (!name.empty() && std::ranges::find(names, name) != names.end()) return {{"ok", true}, {"selected", name}};
  return {{"ok", false}, {"selected", false}, {"error", "component not found: " + (name.empty() ? "(first)" : name)}};
}

// `limit` caps `names`; `count` is the whole number.
json lib_list(Machine& m, const AgentCall& call) {
  const auto library = focused_library(m, call);
  if (!library) return no_instance();
  if (!library->open) {
    return {{"ok", false}, {"error", "no library document is focused"}, {"names", json::array()}, {"count", 0}};
  }
  const std::vector<std::string>& names = library->names;
  const std::string limit_text = text_of(call.params, "limit");
  std::size_t limit = names.size();
  if (!limit_text.empty() && std::ranges::all_of(limit_text, [](unsigned char c) { return std::isdigit(c); })) {
    limit = std::min<std::size_t>(limit, std::stoull(limit_text.substr(0, 9)));
  }
  json listed = json::array();
  for (std::size_t i = 0; i < limit; ++i) listed.push_back(names[i]);
  return {{"ok", true}, {"names", listed}, {"count", names.size()}};
}

constexpr Row<Handler> kRows[] = {
    {"lib_select", lib_select},
    {"lib_list", lib_list},
};

}  // namespace

Rows library_commands() { return kRows; }

}  // namespace standin::commands
