// The library lint: the items listed, read one by one, reduced to facts and
// handed to the checks engine.
#include "libraries/library/liblint.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/liblint.hpp"  // the checks engine's library lint
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace library {

using nlohmann::json;
namespace fs = std::filesystem;
using eda_checks::text::ascii_lower;

namespace {

json bad_args(std::string error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", std::move(error)}}; }

// Returns a reference into `reply`, or `reply` itself when it has no `data` object, so the
// argument must outlive the result.
const json& data_of(const json& reply) {
  const auto it = reply.find("data");
  return it != reply.end() && it->is_object() ? *it : reply;
}

// Two levels must agree: `success` has to be true, and an `ok` in the data must not be false. A
// missing `ok` counts as read.
bool counts_as_read(const json& reply) {
  if (!support::true_member(reply, "success")) return false;
  const json& data = data_of(reply);
  const auto ok = data.find("ok");
  return ok == data.end() || *ok != false;
}

using support::member_or_null;

// A missing or non-numeric element reads as 0.0, so a pad without a size gets a zero extent
// instead of an exception.
double number_at(const json& array, std::size_t i) {
  return array.is_array() && array.size() > i && array[i].is_number() ? array[i].get<double>() : 0.0;
}

bool layer_counted(const json& ids, std::string_view layer) {
  const json count = member_or_null(ids, layer);
  return count.is_number_integer() && count.get<std::int64_t>() > 0;
}

json unread(const std::string& name, const json& reply, bool symbol) {
  json error = member_or_null(reply, "error");
  // A symbol's error may sit one level down in `data`; that place is used only when the reply has
  // no `error` member at all.
  if (symbol && !(reply.is_object() && reply.contains("error"))) error = member_or_null(member_or_null(reply, "data"), "error");
  return {{"name", name}, {"error", error}};
}

std::vector<std::string> string_elements(const json& args, std::string_view key) {
  std::vector<std::string> out;
  const json value = member_or_null(args, key);
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// The first PCBLIB model that is current, else the first one.
std::string linked_footprint(const json& data) {
  // This copy has to stay alive to the end, because `first` points into it.
  const json models = member_or_null(data, "models");
  if (!models.is_array()) return {};
  const json* first = nullptr;
  for (const auto& m : models) {
    const json type = member_or_null(m, "type");
    if (!type.is_string() || ascii_lower(type.get<std::string>()) != "pcblib") continue;
    if (member_or_null(m, "isCurrent") == true) {
      first = &m;
      break;
    }
    // Remembers the first match and keeps looking, since a later model marked current still takes
    // precedence.
    if (!first) first = &m;
  }
  if (!first) return {};
  const json name = member_or_null(*first, "name");
  return name.is_string() ? name.get<std::string>() : std::string();
}

std::string part_number(const json& data) {
  const json params = member_or_null(data, "params");
  if (!params.is_array()) return {};
  // The outer loop runs over the names, so "mpn" wins wherever it stands in the list.
  for (const std::string_view wanted : {"mpn", "manufacturer part number"}) {
    for (const auto& p : params) {
      const json name = member_or_null(p, "name");
      if (!name.is_string() || ascii_lower(name.get<std::string>()) != wanted) continue;
      const json value = member_or_null(p, "value");
      if (value.is_string()) {
        const std::string_view text = eda_checks::text::trim(value.get_ref<const std::string&>());
        if (!text.empty()) return std::string(text);
      }
      // Only the first parameter of a given name is considered. If its value is blank or not text,
      // the search moves on to the next name: an empty "MPN" lets "Manufacturer Part Number"
      // answer.
      break;
    }
  }
  return {};
}

}  // namespace

// A quarter turn swaps the sides and a half turn leaves them. At another angle both become the
// longer side, a simple square in place of the exact box. A 1.0 by 0.5 pad gives {0.5, 1.0} at 270
// degrees and {1.0, 1.0} at 45.
std::pair<double, double> pad_extent(const json& pad) {
  const json size = member_or_null(pad, "sizeMm");
  const double w0 = number_at(size, 0), h0 = number_at(size, 1);
  const json rot = member_or_null(pad, "rotation");
  double r = std::fmod(rot.is_number() ? rot.get<double>() : 0.0, 180.0);
  // fmod keeps the sign of its input, so -90 stays -90 and is moved to 90 here.
  if (r < 0) r += 180.0;
  if (std::abs(r - 90.0) <= 0.01) return {h0, w0};
  // Both ends of the half turn count as unrotated, so a rounding error such as -0.005, which
  // became 179.995, still matches.
  if (r <= 0.01 || std::abs(r - 180.0) <= 0.01) return {w0, h0};
  const double side = std::max(w0, h0);
  return {side, side};
}

// A pad without a position gets null coordinates rather than 0, which would look like a real
// place. A pad without a type counts as plated, as only "npth" is not.
json footprint_facts(const std::string& name, const json& read) {
  json pads = json::array();
  const json listed = member_or_null(read, "pads");
  if (listed.is_array()) {
    for (const auto& p : listed) {
      const json at = member_or_null(p, "at");
      const auto [w, h] = pad_extent(p);
      pads.push_back({{"number", member_or_null(p, "number")},
                      {"x", at.is_array() && !at.empty() ? at[0] : json(nullptr)},
                      {"y", at.is_array() && at.size() > 1 ? at[1] : json(nullptr)},
                      {"w", w},
                      {"h", h},
                      {"hole", member_or_null(p, "drillMm")},
                      {"plated", member_or_null(p, "type") != "npth"}});
    }
  }
  const json ids = member_or_null(read, "graphicsLayerIds");
  const json models = member_or_null(read, "models");
  const json description = member_or_null(read, "description");
  // The courtyard is passed on only when its layer holds at least one item. Silk is reduced to
  // presence: one dummy point when either layer has items, else an empty array, so its coordinates
  // mean nothing.
  return {{"name", name},
          {"pads", pads},
          {"courtyard", layer_counted(ids, "71") ? member_or_null(read, "courtyardMm") : json(nullptr)},
          {"silk", layer_counted(ids, "33") || layer_counted(ids, "34") ? json::array({json::array({0, 0})}) : json::array()},
          {"bodies", models.is_array() ? models : json::array()},
          {"description", description.is_string() ? description : json("")}};
}

json symbol_facts(const std::string& name, const json& data) {
  json pins = json::array();
  const json listed = member_or_null(data, "pins");
  if (listed.is_array()) {
    for (const auto& p : listed) pins.push_back({{"number", member_or_null(p, "des")}, {"name", member_or_null(p, "name")}});
  }
  return {{"name", name}, {"pins", pins}, {"footprint", linked_footprint(data)}, {"partNumber", part_number(data)}};
}

// Nothing is returned when the listing failed, while a listing that worked but holds no names
// gives an empty vector; lint_library treats the two differently.
std::optional<std::vector<std::string>> list_names(const json& listing) {
  if (!counts_as_read(listing)) return std::nullopt;
  std::vector<std::string> out;
  const json names = member_or_null(data_of(listing), "names");
  if (names.is_array()) {
    for (const auto& n : names) {
      if (n.is_string()) out.push_back(n.get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> sibling_footprint_libraries(const std::string& library_path) {
  std::string path = library_path;
  std::ranges::replace(path, '\\', '/');
  const auto cut = path.rfind('/');
  std::vector<std::string> out;
  // A bare file name has no folder part, so no folder is searched.
  if (cut == std::string::npos) return out;
  std::error_code ec;
  // The error-code forms keep an unreadable folder from throwing. An error ends the walk, and the
  // files found so far are still returned.
  for (fs::directory_iterator it(support::local_path(path.substr(0, cut + 1)), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    if (ascii_lower(support::path_text(it->path().extension())) == ".pcblib") out.push_back(support::path_text(it->path()));
  }
  // Directory order is unspecified; sorting makes the order repeatable, which matters because
  // lint_library takes the first library that has a footprint.
  std::ranges::sort(out);
  return out;
}

// A footprint library goes to the engine as facts. A symbol library first has its linked
// footprints looked up, is then linted symbol by symbol, and goes to the engine as findings. An
// item that cannot be read is put in the unread list and the rest carry on.
json lint_library(const json& args, const Io& io) {
  if (auto refused = io.ready()) return *refused;
  auto path = support::arg_text(args, "libraryPath");
  if (!path) path = support::arg_text(args, "filePath");
  if (!path) return bad_args("libraryPath (a .PcbLib or .SchLib) is required");
  const std::string lower = ascii_lower(*path);
  const bool pcb = lower.ends_with(".pcblib");
  if (!pcb && !lower.ends_with(".schlib")) return bad_args("libraryPath must be a .PcbLib or .SchLib");

  const json listing = io.list({{"libraryPath", *path}});
  auto names = list_names(listing);
  if (!names) return listing;
  std::set<std::string> wanted;
  for (const auto& n : string_elements(args, "names")) wanted.insert(ascii_lower(n));
  // An empty filter keeps the whole listing. Names match without regard to ASCII case, and a
  // wanted name the library lacks is passed over.
  if (!wanted.empty()) std::erase_if(*names, [&](const std::string& n) { return !wanted.contains(ascii_lower(n)); });

  json unread_list = json::array();
  if (pcb) {
    json footprints = json::array();
    for (const auto& name : *names) {
      const json read = io.read_footprint({{"libraryPath", *path}, {"name", name}});
      if (counts_as_read(read)) {
        footprints.push_back(footprint_facts(name, read));
      } else {
        unread_list.push_back(unread(name, read, false));
      }
    }
    json reply = eda_checks::run("lint_library", {{"library", {{"footprints", footprints}, {"unread", unread_list}}}});
    reply["library"] = *path;
    reply["kind"] = "pcb";
    return reply;
  }

  std::vector<std::string> libraries = string_elements(args, "footprintLibraries");
  if (const auto one = support::arg_text(args, "footprintLibrary")) libraries.push_back(*one);
  // The folder is searched only when the caller named no footprint library by either argument.
  if (libraries.empty()) libraries = sibling_footprint_libraries(*path);

  std::vector<json> symbols;
  for (const auto& name : *names) {
    const json read = io.read_symbol({{"libraryPath", *path}, {"symbolName", name}});
    if (counts_as_read(read)) {
      symbols.push_back(symbol_facts(name, data_of(read)));
    } else {
      unread_list.push_back(unread(name, read, true));
    }
  }
  std::vector<std::vector<std::string>> listed;
  // A library that cannot be listed adds an empty list instead of being skipped, so listed[i]
  // keeps belonging to libraries[i].
  for (const auto& lib : libraries) listed.push_back(list_names(io.list({{"libraryPath", lib}})).value_or(std::vector<std::string>{}));
  json filed = json::object();
  std::set<std::string> looked_up;
  for (const auto& symbol : symbols) {
    const std::string footprint = symbol["footprint"].get<std::string>();
    // Symbols often share a footprint; the set makes each spelling be looked up once.
    if (footprint.empty() || !looked_up.insert(footprint).second) continue;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      const auto hit = std::ranges::find_if(listed[i], [&](const std::string& n) { return ascii_lower(n) == ascii_lower(footprint); });
      if (hit == listed[i].end()) continue;
      const json read = io.read_footprint({{"libraryPath", libraries[i]}, {"name", *hit}});
      // Filed under the symbol's spelling, not the library's: a link to "sot-23" found as "SOT-23"
      // is kept as "sot-23".
      if (counts_as_read(read)) filed[footprint] = footprint_facts(footprint, read);
      // The first library with the name settles it. If that read fails, later libraries are not
      // tried and the footprint stays out of `filed`.
      break;
    }
  }
  json findings = json::array();
  for (const auto& symbol : symbols) {
    for (auto& f : eda_checks::liblint::lint_symbol(symbol, &filed)) findings.push_back(std::move(f));
  }
  json reply = eda_checks::run("lint_library", {{"library", {{"findings", findings}, {"unread", unread_list}}}});
  // Counts the symbols that were read; those in the unread list are not included.
  reply["checked"] = symbols.size();
  reply["library"] = *path;
  reply["kind"] = "sch";
  reply["footprintLibraries"] = libraries;
  return reply;
}

}  // namespace library
