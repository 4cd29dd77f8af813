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
#include "eda_base/text_ascii.hpp"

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
// fixture until it is saved (the file on disk is then the compound file the
// offline readers read, which leaves members of the fixture out); a saved one,
// and any other, is read as it lies.
fs::path library_file_at(Machine& m, const std::string& path) {
  const fs::path file = m.setup().local_path(path);
  const auto known = m.setup().files.find(file.lexically_normal().string());
  if (known != m.setup().files.end() && !known->second.library.empty() && !saved_as_text(file)) {
    return known->second.library;
  }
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

}  // namespace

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
