// The library commands on items of a symbol or footprint library: the
// library of the focused library document (or of the one a command names) is
// read from its library file on the first edit and changed in memory, so that
// the document becomes dirty and a save writes it. Symbols carry `pins`
// (`number`, `name`, `side`, `offset`, `part`, `hiddenNet`, `hidden`,
// `electrical`), `params` (name to value), `hiddenParams`, `modes`, `models`
// ({`type`, `name`, `pcblib`, `description`, `isCurrent`}) and `art`;
// footprints `pads` (`name`, `offset` and `size` in mm, `shape`, `layer`,
// `drill`, `plated`), `bodies` ({`model`, `offset` [x, y] in mm}),
// `graphics` (a count per layer name) and a `description`. Integrated
// libraries are JSON files {"sources": [{"name", "items"}]}.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include "commands/board.hpp"
#include "commands/compound_file.hpp"
#include "commands/library_model.hpp"
#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "desktop/model.hpp"
#include "fields.hpp"
#include "text_ascii.hpp"

namespace standin::commands {

namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;
namespace fs = std::filesystem;

constexpr double kMmPerMil = 0.0254;

json failed(std::string error, std::string code = {}) {
  json out = {{"ok", false}, {"error", std::move(error)}};
  if (!code.empty()) out["errorCode"] = std::move(code);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

json library_of_text(const std::string& text) { return library_from_file(text); }

bool is_library_name(const std::string& name, bool pcb) { return ascii_lower(name).ends_with(pcb ? ".pcblib" : ".schlib"); }

// What a command sees of its library: the items, and the document they live in.
struct Target {
  json& library;
  Document& doc;
  std::string state;  // "opened" or "created"
};

// The file a library path is read from: a played library file carries its
// fixture (its saved file on disk is the compound file the offline readers
// read); any other is read as it lies.
fs::path library_file_at(Machine& m, const std::string& path) {
  const fs::path file = m.setup().local_path(path);
  const auto known = m.setup().files.find(file.lexically_normal().string());
  if (known != m.setup().files.end() && !known->second.library.empty()) return known->second.library;
  return file;
}

// Runs f(Target&) under the lock on the library a command works on: the
// document at `path` when one is given (opened, or created when the file is
// missing, and focused), else the focused library document of the kind.
template <class F>
json with_library(Machine& m, const std::optional<std::string>& path, bool pcb, F&& f) {
  struct Look {
    bool found = false;
    bool loaded = false;
    std::string file;
    std::string doc_path;
  };
  const auto look = in_instance(m, [&](State&, Instance& inst, std::size_t) {
    Look l;
    Document* doc = nullptr;
    if (path) {
      const auto it = find_document(m.setup(), inst, *path);
      if (it != inst.documents.end()) doc = &*it;
      l.doc_path = *path;
    } else if (inst.focused < inst.documents.size() && is_library_name(inst.documents[inst.focused].name, pcb)) {
      doc = &inst.documents[inst.focused];
      l.doc_path = doc->path;
    }
    if (doc) {
      l.found = true;
      l.loaded = doc->library_data.is_object();
      l.file = doc->library.empty() ? m.setup().local_path(doc->path).string() : doc->library;
    } else if (path) {
      l.file = library_file_at(m, *path).string();
    }
    return l;
  });
  if (!look) return no_instance();
  if (!look->found && !path) return failed("no " + std::string(pcb ? "footprint" : "symbol") + " library document is focused");
  std::error_code ec;
  const bool exists = !look->file.empty() && fs::is_regular_file(look->file, ec);
  json loaded = look->loaded ? json() : library_of_text(exists ? read_file(look->file) : std::string());
  // A library that does not exist yet is created on disk, empty, as Zeziru
  // saves a new library document under its name at once.
  if (!look->found && !exists && !write_file(look->file, library_of_text({}).dump(1))) {
    return failed("cannot create " + *path);
  }
  return on_instance(m, [&](State& s, Instance& inst, std::size_t index) -> json {
    std::string state = "opened";
    auto it = path ? find_document(m.setup(), inst, *path)
                   : std::ranges::find_if(inst.documents, [&](const Document& d) { return d.path == look->doc_path; });
    if (it == inst.documents.end()) {
      if (!path) return failed("the library document was closed");
      inst.documents.push_back(Document{file_name(*path), *path, false});
      it = inst.documents.end() - 1;
      if (!exists) state = "created";
    }
    if (!it->library_data.is_object()) it->library_data = loaded.is_object() ? loaded : library_of_text({});
    inst.focused = static_cast<std::size_t>(it - inst.documents.begin());
    desktop::refresh_main(s, index);
    Target target{it->library_data, *it, state};
    return f(target);
  });
}

json& items(json& library) { return library["items"]; }

// The item of that name; an empty name means the first item.
json* find_item(json& library, const std::string& name) {
  for (json& item : items(library)) {
    if (!item.is_object()) continue;
    if (name.empty() || text_of(item, "name") == name) return &item;
  }
  return nullptr;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const auto cut = text.find(by, start);
    out.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Items of the focused library

// ---------------------------------------------------------------------------
// Proof placements, display modes and art

// The item of that exact name (an empty name: the first) in a library file's
// model as the document at `path` holds it, read from disk when not edited.
json library_items_at(Machine& m, const std::string& path) {
  const auto held = in_instance(m, [&](State&, Instance& inst, std::size_t) -> json {
    const auto it = find_document(m.setup(), inst, path);
    return it != inst.documents.end() && it->library_data.is_object() ? it->library_data : json();
  });
  if (held && held->is_object()) return *held;
  std::error_code ec;
  const fs::path file = library_file_at(m, path);
  return library_of_text(fs::is_regular_file(file, ec) ? read_file(file) : std::string());
}

// ---------------------------------------------------------------------------
// Footprints across libraries and onto boards

// Footprint dimensions through a work board in record text: "dim_work" writes
// the footprint's pads, outline tracks (`tracks`, {layer, x1, y1, x2, y2} in
// mm) and dimensions (`dimensions`, record lines in mils; none with
// `replace`) as lines at `work`; "dim_apply" takes the work board's dimension lines back into the footprint;
// "dim_read" answers each dimension, validated when both its reference points
// still sit on a pad centre or a track end.
constexpr double kMilPerMm = 39.37007874015748;
constexpr double kFpPerInch = 10000000.0;  // the agent's length unit: 1/10000 mil

std::map<std::string, std::string> record_fields(const std::string& line) {
  std::map<std::string, std::string> out;
  for (const std::string& piece : split(line, '|')) {
    if (const auto eq = piece.find('='); eq != std::string::npos) out[piece.substr(0, eq)] = piece.substr(eq + 1);
  }
  return out;
}

double mil_of(const std::map<std::string, std::string>& f, const std::string& key) {
  const auto it = f.find(key);
  if (it == f.end()) return 0;
  try {
    return std::stod(it->second);
  } catch (...) {
    return 0;
  }
}

std::string mils(double mm) { return fmt::format("{:.4f}mil", mm * kMilPerMm); }

// A layer code of the layer map as a mechanical layer number ("m13", "i69").
std::int64_t mech_of_code(const std::string& code, std::int64_t fallback) {
  if (code.size() < 2) return fallback;
  std::int64_t n = 0;
  try {
    n = std::stoll(code.substr(1));
  } catch (...) {
    return fallback;
  }
  if (code[0] == 'm' && n >= 1) return n;
  if (code[0] == 'i' && n >= 57 && n <= 72) return n - 56;
  return fallback;
}

json dim_work(Machine& m, const AgentCall& call) {
  const std::string name = text_of(call.params, "name"), path = text_of(call.params, "path");
  const std::string work = text_of(call.params, "work");
  return with_library(m, path, true, [&](Target& t) -> json {
    json* item = find_item(t.library, name);
    if (!item || text_of(*item, "name") != name) return failed("footprint not found: " + name);
    std::string text = "|RECORD=Board|KIND=Protel_Advanced_PCB|VERSION=5.01\n";
    std::int64_t index = 0;
    for (const json& p : item->contains("pads") ? (*item)["pads"] : json::array()) {
      const json off = p.value("offset", json::array({0, 0}));
      text += fmt::format("|RECORD=Pad|INDEXFORSAVE={}|NAME={}|X={}|Y={}\n", index++, text_of(p, "name"),
                          mils(off.at(0).get<double>()), mils(off.at(1).get<double>()));
    }
    index = 0;
    for (const json& tr : item->contains("tracks") ? (*item)["tracks"] : json::array()) {
      text += fmt::format("|RECORD=Track|INDEXFORSAVE={}|LAYER={}|X1={}|Y1={}|X2={}|Y2={}\n", index++,
                          text_of(tr, "layer"), mils(tr.value("x1", 0.0)), mils(tr.value("y1", 0.0)),
                          mils(tr.value("x2", 0.0)), mils(tr.value("y2", 0.0)));
    }
    // With "replace" the dimensions stay off the work board and the library
    // as it is: the apply step drops them.
    const bool replace = text_of(call.params, "replace") == "1";
    for (const json& d : !replace && item->contains("dimensions") ? (*item)["dimensions"] : json::array()) {
      if (d.is_string()) text += d.get<std::string>() + "\n";
    }
    if (!write_file(m.setup().local_path(work), text)) return failed("cannot write " + work);
    return {{"ok", true},
            {"dimMech", mech_of_code(text_of(call.params, "lcode"), 13)},
            {"fabMech", mech_of_code(text_of(call.params, "fcode"), 13)},
            {"offsetMil", json::array({0, 0})},
            {"skip", ""}};
  });
}

json dim_apply(Machine& m, const AgentCall& call) {
  const std::string name = text_of(call.params, "name"), path = text_of(call.params, "path");
  const std::string work = text_of(call.params, "work");
  std::error_code ec;
  const fs::path file = m.setup().local_path(work);
  if (!fs::is_regular_file(file, ec)) return failed("cannot open " + work);
  const std::string text = read_file(file);
  return with_library(m, path, true, [&](Target& t) -> json {
    json* item = find_item(t.library, name);
    if (!item || text_of(*item, "name") != name) return failed("footprint not found: " + name);
    json dims = json::array();
    std::int64_t moved = 0;
    for (std::string line : split(text, '\n')) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.starts_with("|RECORD=") || line.starts_with("|RECORD=Board|")) continue;
      ++moved;
      if (line.starts_with("|RECORD=Embedded|") && line.find("DIMENSIONKIND=") != std::string::npos) dims.push_back(line);
    }
    (*item)["dimensions"] = std::move(dims);
    t.doc.dirty = true;
    const std::size_t bodies = item->contains("bodies") && (*item)["bodies"].is_array() ? (*item)["bodies"].size() : 0;
    return {{"ok", true}, {"moved", moved}, {"bodies", bodies}};
  });
}

json dim_read(Machine& m, const AgentCall& call) {
  const std::string name = text_of(call.params, "name"), path = text_of(call.params, "path");
  return with_library(m, path, true, [&](Target& t) -> json {
    const json* item = find_item(t.library, name);
    if (!item || text_of(*item, "name") != name) return failed("footprint not found: " + name);
    std::vector<std::pair<double, double>> points;  // mils
    for (const json& p : item->contains("pads") ? (*item)["pads"] : json::array()) {
      const json off = p.value("offset", json::array({0, 0}));
      points.emplace_back(off.at(0).get<double>() * kMilPerMm, off.at(1).get<double>() * kMilPerMm);
    }
    for (const json& tr : item->contains("tracks") ? (*item)["tracks"] : json::array()) {
      points.emplace_back(tr.value("x1", 0.0) * kMilPerMm, tr.value("y1", 0.0) * kMilPerMm);
      points.emplace_back(tr.value("x2", 0.0) * kMilPerMm, tr.value("y2", 0.0) * kMilPerMm);
    }
    const auto on_something = [&](double x, double y) {
      return std::ranges::any_of(points, [&](const auto& p) { return std::abs(p.first - x) < 0.02 && std::abs(p.second - y) < 0.02; });
    };
    constexpr double kUnitsPerMil = kFpPerInch / 1000.0;
    json dims = json::array(), style = json::array();
    for (const json& d : item->contains("dimensions") ? (*item)["dimensions"] : json::array()) {
      if (!d.is_string()) continue;
      const auto f = record_fields(d.get<std::string>());
      const bool ok = on_something(mil_of(f, "REFERENCE0POINTX"), mil_of(f, "REFERENCE0POINTY")) &&
                      on_something(mil_of(f, "REFERENCE1POINTX"), mil_of(f, "REFERENCE1POINTY"));
      const bool vertical = f.contains("ANGLE") && f.at("ANGLE").find("9.0") != std::string::npos;
      const double length = vertical ? std::abs(mil_of(f, "Y2") - mil_of(f, "Y1")) : std::abs(mil_of(f, "X2") - mil_of(f, "X1"));
      const std::string layer = f.contains("LAYER_V7") ? f.at("LAYER_V7") : (f.contains("LAYER") ? f.at("LAYER") : "");
      std::int64_t mech = 0;
      if (layer.starts_with("MECHANICAL")) {
        try {
          mech = std::stoll(layer.substr(10));
        } catch (...) {
        }
      }
      const std::int64_t number = mech <= 0 ? 0 : mech <= 16 ? 56 + mech : 67108864 + mech;
      dims.push_back({ok, std::llround(length * kUnitsPerMil), number});
      json s = json::array();
      for (const char* key : {"TEXTHEIGHT", "TEXTLINEWIDTH", "LINEWIDTH", "ARROWSIZE", "ARROWLENGTH", "EXTENSIONOFFSET"}) {
        s.push_back(std::llround(mil_of(f, key) * kUnitsPerMil));
      }
      style.push_back(std::move(s));
    }
    return {{"ok", true}, {"k", kFpPerInch}, {"dims", dims}, {"style", style}};
  });
}

constexpr Row<Handler> kRows[] = {
    {"dim_work", dim_work},
    {"dim_apply", dim_apply},
    {"dim_read", dim_read},
};

}  // namespace

Rows library_item_commands() { return kRows; }

json library_at(Machine& m, const std::string& path) { return library_items_at(m, path); }

bool on_library_document(Machine& m, const std::string& path, const std::function<void(json& library, Document& doc)>& work) {
  // Where its items are read from when it holds none yet.
  const auto found = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::optional<std::string> {
    const auto it = find_document(m.setup(), inst, path);
    if (it == inst.documents.end()) return std::nullopt;
    if (it->library_data.is_object()) return std::string();
    return it->library.empty() ? m.setup().local_path(it->path).string() : it->library;
  });
  if (!found || !*found) return false;
  const std::string file = **found;
  std::error_code ec;
  const json loaded = file.empty() ? json() : library_of_text(fs::is_regular_file(file, ec) ? read_file(file) : std::string());
  return in_instance(m, [&](State&, Instance& inst, std::size_t) {
           const auto it = find_document(m.setup(), inst, path);
           if (it == inst.documents.end()) return false;
           if (!it->library_data.is_object()) it->library_data = loaded.is_object() ? loaded : library_of_text({});
           work(it->library_data, *it);
           return true;
         }).value_or(false);
}

bool on_focused_library(Machine& m, bool pcb, const std::function<void(json& library, Document& doc)>& work) {
  const json answer = with_library(m, std::nullopt, pcb, [&](Target& t) -> json {
    work(t.library, t.doc);
    return {{"ok", true}};
  });
  return answer.value("ok", false) == true;
}

}  // namespace standin::commands
