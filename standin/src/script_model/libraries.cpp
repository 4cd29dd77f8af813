// Libraries, played: footprint and symbol libraries and the integrated
// library manager. Its kinds are numbered from first_kind(kLibraryFamily).
//
// A footprint library is the library data of the focused .PcbLib document
// (commands/library_model.hpp): its footprints are its items, in order, each
// with its pads (`name`, `offset` and `size` in mm, `drill` in mm, `plated`),
// its 3D bodies (`model`, `offset` in mm) and its other graphics (a count per
// layer name, shapes the played library does not keep).
#include <algorithm>
#include <bitset>
#include <cmath>
#include <optional>

#include "commands/library_model.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "machine.hpp"
#include "script_model/model.hpp"
#include "text_ascii.hpp"

namespace standin::script_host {
namespace {

enum LibraryKind : std::uint64_t {
  kLibraryManager = first_kind(kLibraryFamily),  // the instance's Installed Libraries
  kPcbLibrary,     // the focused footprint library
  kFootprint,      // one of its footprints: a FootprintRef
  kFpPrimitive,    // a primitive of one: its footprint << 24 | its sort << 20 | its position
  kLibIterator,    // a walk over the library's footprints or over a footprint's primitives
};

// The object kinds as the model unit numbers them.
constexpr std::int64_t ePadObject = 102, eTrackObject = 104, eComponentBodyObject = 116;

// Board coordinates (1/10000 mil) of a length in mm.
constexpr double kCoordsPerMm = 10000.0 / 0.0254;
std::int64_t coords_of(double mm) { return std::llround(mm * kCoordsPerMm); }
double mm_of(std::int64_t coords) { return static_cast<double>(coords) / kCoordsPerMm; }

// A footprint: the position of an item of the library, or one the script
// made (Replicate) and has not registered yet.
struct FootprintRef {
  bool made = false;
  std::size_t index = 0;
  std::uint64_t bits() const { return (made ? std::uint64_t(1) << 23 : 0) | index; }
  static FootprintRef of(std::uint64_t bits) { return {((bits >> 23) & 1) != 0, static_cast<std::size_t>(bits & 0x7fffff)}; }
};

enum PrimitiveSort : std::uint64_t { kPadSort, kBodySort, kGraphicSort };

struct Walk {
  bool group = false;         // a footprint's primitives, else the library's footprints
  std::uint64_t owner = 0;    // the footprint's bits
  std::bitset<256> kinds;
  std::vector<std::uint64_t> items;
  std::size_t next = 0;
};

struct LibraryState : FamilyState {
  std::map<std::size_t, nlohmann::json> made;  // footprints the script made, by id
  std::size_t next_made = 0;
  // The made footprints registered with the library: their items' positions.
  std::map<std::size_t, std::size_t> registered;
  std::map<std::size_t, Walk> walks;
  std::size_t next_walk = 1;
};

LibraryState& own(Call& c) { return c.state.own<LibraryState>(kLibraryFamily); }

// Runs `work` on the agent's instance's installed libraries, in registration
// order, under the machine's lock.
template <class F>
auto on_installed(Call& c, F&& work) {
  auto answer = commands::in_instance(c.state.machine, [&](standin::State&, Instance& inst, std::size_t) {
    return work(inst.libraries);
  });
  if (!answer) throw Fault{"Access violation: Zeziru's library manager is gone with its instance"};
  return *answer;
}

// The library manager keeps each path once: installing one it holds (spelt
// with either separator) leaves the list as it is.
void library_manager_member(Call& c) {
  const Setup& setup = c.state.machine.setup();
  if (c.get("installedlibrarycount")) {
    return c.answer_int(
        on_installed(c, [](std::vector<std::string>& libs) { return static_cast<std::int64_t>(libs.size()); }));
  }
  if (c.call("installedlibrarypath")) {
    const std::int64_t at = c.int_arg(0);
    return c.answer_text(on_installed(c, [&](std::vector<std::string>& libs) {
      return at >= 0 && static_cast<std::size_t>(at) < libs.size() ? libs[static_cast<std::size_t>(at)] : std::string();
    }));
  }
  const auto held = [&](const std::string& path) {
    return [&setup, path](const std::string& lib) { return commands::same_path(setup, lib, path); };
  };
  if (c.call("installlibrary")) {
    const std::string path = c.text_arg(0);
    on_installed(c, [&](std::vector<std::string>& libs) {
      if (!path.empty() && std::ranges::none_of(libs, held(path))) libs.push_back(path);
      return 0;
    });
    return;
  }
  if (c.call("uninstalllibrary")) {
    const std::string path = c.text_arg(0);
    on_installed(c, [&](std::vector<std::string>& libs) { return std::erase_if(libs, held(path)); });
    return;
  }
  c.not_played();
}

// ---------------------------------------------------------------------------
// The footprint library in front.

json& items_of(json& library) {
  if (!library["items"].is_array()) library["items"] = json::array();
  return library["items"];
}

json& list_of(json& item, const char* key) {
  if (!item.is_object()) item = json::object();
  if (!item[key].is_array()) item[key] = json::array();
  return item[key];
}

// The library of the focused .PcbLib document and the document, for `work`,
// under the machine's lock; a fault when none is in front.
void on_library(Call& c, const std::function<void(json& library, Document& doc)>& work) {
  std::optional<Fault> fault;
  const bool open = commands::on_focused_library(c.state.machine, true, [&](json& library, Document& doc) {
    try {
      work(library, doc);
    } catch (Fault& f) {
      fault = std::move(f);
    }
  });
  if (fault) throw *fault;
  if (!open) throw Fault{"Access violation: the footprint library of this object is no longer open"};
}

// The footprint a reference names; a fault when it is gone.
json& footprint(Call& c, json& library, FootprintRef ref) {
  json& items = items_of(library);
  if (ref.made) {
    LibraryState& s = own(c);
    const auto placed = s.registered.find(ref.index);
    if (placed == s.registered.end()) {
      const auto it = s.made.find(ref.index);
      if (it == s.made.end()) throw Fault{"the footprint is no longer in the library"};
      return it->second;
    }
    ref = {false, placed->second};
  }
  if (ref.index >= items.size() || !items[ref.index].is_object()) throw Fault{"the footprint is no longer in the library"};
  return items[ref.index];
}

std::uint64_t footprint_handle(FootprintRef ref) { return handle(kFootprint, ref.bits()); }

std::optional<std::size_t> footprint_named(json& library, const std::string& name) {
  json& items = items_of(library);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (eda_checks::text::iequals_ascii(text_of(items[i], "name"), name)) return i;
  }
  return std::nullopt;
}

// The footprint an argument holds (one of the library's or one made).
FootprintRef footprint_arg(const Call& c, int i) {
  const zs_value& v = c.arg(i);
  if (v.kind != kObjectValue || std::uint64_t(kind_of(v.obj)) != kFootprint) throw Fault{"that is not a footprint"};
  return FootprintRef::of(index_of(v.obj));
}

std::uint64_t walk_handle(LibraryState& s, Walk walk) {
  const std::size_t id = s.next_walk++;
  s.walks[id] = std::move(walk);
  return handle(kLibIterator, id);
}

void answer_footprint_or_none(Call& c, std::optional<std::size_t> at) {
  c.answer_object(at ? footprint_handle({false, *at}) : 0, "IPCB_Primitive");
}

void library_member(Call& c, json& library, Document& doc) {
  LibraryState& s = own(c);
  json& items = items_of(library);
  if (c.get("componentcount")) return c.answer_int(static_cast<std::int64_t>(items.size()));
  if (c.call("getcomponentbyname")) return answer_footprint_or_none(c, footprint_named(library, c.text_arg(0)));
  if (c.call("getcomponent")) {
    const std::int64_t at = c.int_arg(0);
    return answer_footprint_or_none(
        c, at >= 0 && static_cast<std::size_t>(at) < items.size() ? std::optional<std::size_t>(at) : std::nullopt);
  }
  if (c.get("currentcomponent")) {
    // The editor shows the first footprint until another is made current.
    std::optional<std::size_t> at = footprint_named(library, doc.library_current);
    if (!at && !items.empty()) at = 0;
    return answer_footprint_or_none(c, at);
  }
  if (c.is("currentcomponent", kSet)) {
    doc.library_current = text_of(footprint(c, library, footprint_arg(c, 0)), "name");
    return;
  }
  if (c.get("libraryiterator_create")) return c.answer_object(walk_handle(s, Walk{}), "IPCB_LibraryIterator");
  if (c.call("libraryiterator_destroy")) {
    s.walks.erase(index_of(c.arg(0).obj));
    return;
  }
  if (c.call("registercomponent")) {
    const FootprintRef ref = footprint_arg(c, 0);
    if (!ref.made || s.registered.contains(ref.index)) return;  // already the library's
    items.push_back(footprint(c, library, ref));
    s.made.erase(ref.index);
    s.registered[ref.index] = items.size() - 1;
    doc.dirty = true;
    return;
  }
  if (c.call("removecomponent")) {
    const FootprintRef ref = footprint_arg(c, 0);
    if (ref.made) return;
    if (ref.index < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(ref.index));
    doc.dirty = true;
    return;
  }
  c.not_played();
}

// The primitives of a footprint a walk with these kinds yields.
std::vector<std::uint64_t> primitives_of(json& fp, std::uint64_t owner, const std::bitset<256>& kinds) {
  std::vector<std::uint64_t> out;
  const auto add = [&](PrimitiveSort sort, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(handle(kFpPrimitive, owner << 24 | std::uint64_t(sort) << 20 | i));
  };
  if (kinds.test(ePadObject)) add(kPadSort, list_of(fp, "pads").size());
  if (kinds.test(eComponentBodyObject)) add(kBodySort, list_of(fp, "bodies").size());
  if (kinds.test(eTrackObject) && fp.contains("graphics") && fp["graphics"].is_object()) {
    std::size_t n = 0;
    for (const auto& [layer, count] : fp["graphics"].items()) n += count.is_number_unsigned() ? count.get<std::size_t>() : 0;
    add(kGraphicSort, n);
  }
  return out;
}

void walk_member(Call& c, json& library) {
  LibraryState& s = own(c);
  const auto it = s.walks.find(index_of(c.object));
  if (it == s.walks.end()) throw Fault{"the iterator was destroyed"};
  Walk& walk = it->second;
  if (c.call("setstate_filterall")) {
    walk.kinds.set();
  } else if (c.call("addfilter_objectset")) {
    // The set as the unit passes it: 256 bits in four words.
    for (std::size_t bit = 0; bit < 256; ++bit) walk.kinds[bit] = ((static_cast<std::uint64_t>(c.arg(0).i[bit / 64]) >> (bit % 64)) & 1) != 0;
  } else if (c.get("firstpcbobject")) {
    walk.items.clear();
    if (walk.group) {
      walk.items = primitives_of(footprint(c, library, FootprintRef::of(walk.owner)), walk.owner, walk.kinds);
    } else {
      for (std::size_t i = 0; i < items_of(library).size(); ++i) walk.items.push_back(footprint_handle({false, i}));
    }
    walk.next = 0;
    c.answer_object(walk.items.empty() ? 0 : walk.items[walk.next++], "IPCB_Primitive");
  } else if (c.get("nextpcbobject")) {
    c.answer_object(walk.next < walk.items.size() ? walk.items[walk.next++] : 0, "IPCB_Primitive");
  } else {
    c.not_played();
  }
}

void footprint_member(Call& c, json& library, Document& doc) {
  const FootprintRef ref = FootprintRef::of(index_of(c.object));
  json& fp = footprint(c, library, ref);
  LibraryState& s = own(c);
  if (c.get("name")) return c.answer_text(text_of(fp, "name"));
  if (c.is("name", kSet)) {
    const std::string was = text_of(fp, "name");
    fp["name"] = c.text_arg(0);
    if (!ref.made) {
      if (doc.library_current == was) doc.library_current = c.text_arg(0);
      doc.dirty = true;
    }
    return;
  }
  if (c.get("description")) return c.answer_text(text_of(fp, "description"));
  if (c.get("groupiterator_create")) {
    Walk walk;
    walk.group = true;
    walk.owner = ref.bits();
    return c.answer_object(walk_handle(s, std::move(walk)), "IPCB_GroupIterator");
  }
  if (c.call("groupiterator_destroy")) {
    s.walks.erase(index_of(c.arg(0).obj));
    return;
  }
  if (c.get("replicate") || c.call("replicate")) {
    const std::size_t id = s.next_made++;
    s.made[id] = fp;
    return c.answer_object(footprint_handle({true, id}), "IPCB_Primitive");
  }
  c.not_played();
}

double at_or_zero(const json& list, std::size_t i) {
  return list.is_array() && i < list.size() && list[i].is_number() ? list[i].get<double>() : 0.0;
}

void primitive_member(Call& c, json& library, Document& doc) {
  const std::uint64_t bits = index_of(c.object);
  const auto owner = bits >> 24;
  const auto sort = static_cast<PrimitiveSort>((bits >> 20) & 0xf);
  const std::size_t at = bits & 0xfffff;
  json& fp = footprint(c, library, FootprintRef::of(owner));
  const bool made = FootprintRef::of(owner).made;
  const auto edited = [&] {
    if (!made) doc.dirty = true;
  };
  if (sort == kGraphicSort) {
    if (c.get("objectid")) return c.answer_int(eTrackObject);
    c.not_played();
  }
  json& list = list_of(fp, sort == kPadSort ? "pads" : "bodies");
  if (at >= list.size() || !list[at].is_object()) throw Fault{"the primitive is no longer in the footprint"};
  json& prim = list[at];
  const json& offset = prim.contains("offset") ? prim["offset"] : json();
  if (sort == kPadSort) {
    if (c.get("objectid")) return c.answer_int(ePadObject);
    if (c.get("name")) return c.answer_text(text_of(prim, "name"));
    if (c.get("x")) return c.answer_int(coords_of(at_or_zero(offset, 0)));
    if (c.get("y")) return c.answer_int(coords_of(at_or_zero(offset, 1)));
    if (c.get("holesize")) {
      return c.answer_int(prim.contains("drill") && prim["drill"].is_number() ? coords_of(prim["drill"].get<double>()) : 0);
    }
    if (c.get("plated")) return c.answer_bool(!prim.contains("plated") || prim["plated"] != false);
    if (c.is("plated", kSet)) {
      prim["plated"] = c.arg(0).i[0] != 0;
      return edited();
    }
    c.not_played();
  }
  if (c.get("objectid")) return c.answer_int(eComponentBodyObject);
  if (c.get("identifier")) return c.answer_text(text_of(prim, "model"));
  if (c.get("boundingrectangle")) {
    // The played body keeps where its model lies, not the model's extent.
    const std::int64_t x = coords_of(at_or_zero(offset, 0)), y = coords_of(at_or_zero(offset, 1));
    return c.answer_rect(x, y, x, y);
  }
  if (c.call("movebyxy")) {
    const std::int64_t x = coords_of(at_or_zero(offset, 0)) + c.int_arg(0), y = coords_of(at_or_zero(offset, 1)) + c.int_arg(1);
    prim["offset"] = json::array({mm_of(x), mm_of(y)});
    return edited();
  }
  c.not_played();
}

}  // namespace

bool library_application_member(Call& c) {
  if (c.call("integratedlibrarymanager")) return c.answer_object(handle(kLibraryManager), "IIntegratedLibraryManager"), true;
  return false;
}

bool library_pcb_server_member(Call& c) {
  if (!c.get("getcurrentpcblibrary")) return false;
  const bool open = commands::on_focused_library(c.state.machine, true, [](json&, Document&) {});
  c.answer_object(open ? handle(kPcbLibrary) : 0, "IPCB_Library");
  return true;
}

void library_family(Call& c) {
  const auto kind = std::uint64_t(kind_of(c.object));
  if (kind == kLibraryManager) return library_manager_member(c);
  on_library(c, [&](json& library, Document& doc) {
    switch (kind) {
      case kPcbLibrary: return library_member(c, library, doc);
      case kFootprint: return footprint_member(c, library, doc);
      case kFpPrimitive: return primitive_member(c, library, doc);
      case kLibIterator: return walk_member(c, library);
      default: c.not_played();
    }
  });
}

std::span<const std::string_view> library_commands_served() {
  static constexpr auto kServed = std::to_array<std::string_view>({
      "list_installed_libraries", "uninstall_library", "install_library", "cleanup_libs",
      "normalize_bodies", "plate_vias", "copy_footprint", "rename_footprint", "remove_footprint",
  });
  return kServed;
}

}  // namespace standin::script_host
