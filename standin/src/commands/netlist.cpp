// The played Zeziru's project compile: the open project's sheets compiled
// into nets (the flattened netlist the instance keeps) and the compiler's
// messages (a designator on two parts an error; the played ERC's warnings),
// which the Messages panel then holds. The sheets are the .SchDoc documents
// the project file lists, each as the sheet model in memory when it is open,
// else the sheet file a file of the played disk carries.
//
// A net is what a simple compile of the drawn sheets joins: a pin's outer end
// lying on a wire vertex, the vertices of one wire, and net labels and power
// ports on a wire vertex or a pin's end, which join everything of the same
// name across the project, and a sheet's hierarchical ports, which join the
// same-named entries of the sheet symbol placing that sheet. A net is named by the least of its labels' and
// power ports' names in byte order, else "Net<ref>_<pin>" after its least pin.
#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <variant>

#include "commands/board.hpp"
#include "commands/documents.hpp"
#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "played/erc.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using eda_checks::text::ascii_lower;

constexpr auto& member = eda_checks::jsonio::member_or_null_ref;

std::int64_t number_at(const json& v, std::size_t i) {
  return v.is_array() && i < v.size() && v[i].is_number_integer() ? v[i].get<std::int64_t>() : 0;
}

std::string text_value(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? std::string() : v.dump();
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

struct Sheet {
  std::string path;
  json model;        // the model in memory; null: read from `file`
  std::string file;  // the sheet file to read the model from
};

struct Project {
  std::string path;
  std::vector<Sheet> sheets;
};

// The project at `path` with the models of its sheets.
Project project_sheets(Machine& m, const std::string& path) {
  Project out{path, {}};
  const std::vector<std::string> documents = project_documents(m.setup(), out.path);
  m.store().with([&](State& s) {
    Instance* inst = desktop::first_running(s);
    for (const std::string& path : documents) {
      if (!ascii_lower(path).ends_with(".schdoc")) continue;
      Sheet sheet{path, json(), {}};
      const auto doc = inst ? find_document(m.setup(), *inst, path) : std::vector<Document>::iterator();
      if (inst && doc != inst->documents.end()) {
        sheet.model = doc->sheet_data;
        sheet.file = doc->sheet;
      } else if (const auto known = m.setup().files.find(m.setup().local_path(path).lexically_normal().string());
                 known != m.setup().files.end()) {
        sheet.file = known->second.sheet;
      } else {
        sheet.model = saved_sheet_model(m.setup().local_path(path));
      }
      out.sheets.push_back(std::move(sheet));
    }
  });
  for (Sheet& sheet : out.sheets) {
    if (sheet.model.is_null() && !sheet.file.empty()) sheet.model = read_sheet_model(sheet.file);
  }
  return out;
}

// Disjoint sets over named nodes.
class Joins {
 public:
  std::size_t node(const std::string& key) {
    const auto [it, added] = index_.try_emplace(key, parent_.size());
    if (added) parent_.push_back(parent_.size());
    return it->second;
  }
  std::size_t find(std::size_t n) {
    while (parent_[n] != n) n = parent_[n] = parent_[parent_[n]];
    return n;
  }
  void join(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<std::size_t> parent_;
};

json compile_nets(const Project& project) {
  Joins joins;
  struct Pin {
    std::size_t node;
    std::string text;
  };
  std::vector<Pin> pins;
  std::vector<std::pair<std::size_t, std::string>> names;  // name node, name
  std::vector<std::size_t> wired;                           // nodes that connect a pin to something
  for (std::size_t s = 0; s < project.sheets.size(); ++s) {
    const json& sheet = project.sheets[s].model;
    const auto point = [&](std::int64_t x, std::int64_t y) {
      return joins.node("p" + std::to_string(s) + ":" + std::to_string(x) + "," + std::to_string(y));
    };
    for (const json& item : member(sheet, "items")) {
      const std::string t = text_of(item, "t");
      if (t == "W") {
        std::optional<std::size_t> previous;
        for (const json& p : member(item, "pts")) {
          const std::size_t at = point(number_at(p, 0), number_at(p, 1));
          if (previous) joins.join(*previous, at);
          previous = at;
          wired.push_back(at);
        }
      } else if (t == "N" || t == "O") {
        const std::string name = text_of(item, "text");
        if (name.empty()) continue;
        const std::size_t named = joins.node("n:" + name);
        const std::size_t at = point(int_of(item, "x").value_or(0), int_of(item, "y").value_or(0));
        joins.join(at, named);
        names.emplace_back(named, name);
        wired.push_back(at);
      }
    }
    // A sheet's ports join the same-named entries of the symbol placing it:
    // both ends of a port, and the entry's point on the parent's symbol.
    for (const json& item : member(sheet, "items")) {
      const std::string t = text_of(item, "t");
      if (t == "P") {
        const std::string name = text_of(item, "text");
        if (name.empty()) continue;
        const std::size_t port = joins.node("e" + std::to_string(s) + ":" + eda_checks::text::ascii_upper(name));
        const std::int64_t x = int_of(item, "x").value_or(0), y = int_of(item, "y").value_or(0);
        for (const std::size_t at : {point(x, y), point(x + int_of(item, "w").value_or(0), y)}) {
          joins.join(at, port);
          wired.push_back(at);
        }
      } else if (t == "S") {
        const std::string file = file_name(text_of(item, "file"));
        const auto child = std::ranges::find_if(project.sheets, [&](const Sheet& c) {
          return !file.empty() && eda_checks::text::iequals_ascii(file_name(c.path), file);
        });
        if (child == project.sheets.end()) continue;
        const auto c = static_cast<std::size_t>(child - project.sheets.begin());
        const std::int64_t x = int_of(item, "x").value_or(0), y = int_of(item, "y").value_or(0);
        const std::int64_t w = int_of(item, "w").value_or(0), h = int_of(item, "h").value_or(0);
        for (const json& e : member(item, "entries")) {
          if (!e.is_array() || e.empty() || !e[0].is_string()) continue;
          const std::int64_t side = number_at(e, 1), d = number_at(e, 2);
          const std::size_t at = side == 1   ? point(x + w, y - d)
                                 : side == 2 ? point(x + d, y)
                                 : side == 3 ? point(x + d, y - h)
                                             : point(x, y - d);
          joins.join(at, joins.node("e" + std::to_string(c) + ":" + eda_checks::text::ascii_upper(e[0].get<std::string>())));
          wired.push_back(at);
        }
      }
    }
    for (const json& pin : member(sheet, "pins")) {
      if (!pin.is_array() || pin.size() < 6) continue;
      const std::string text = text_value(pin[0]) + "." + text_value(pin[1]);
      const std::size_t at = point(number_at(pin, 4), number_at(pin, 5));
      pins.push_back({at, text});
    }
  }
  // A pin's end shared with another pin connects both.
  std::map<std::size_t, int> pins_at;
  for (const Pin& pin : pins) ++pins_at[pin.node];
  std::set<std::size_t> connected;
  for (const std::size_t n : wired) connected.insert(joins.find(n));
  for (const auto& [node, count] : pins_at) {
    if (count > 1) connected.insert(joins.find(node));
  }
  std::map<std::size_t, std::set<std::string>> members, labels;
  for (const Pin& pin : pins) {
    const std::size_t root = joins.find(pin.node);
    if (connected.contains(root)) members[root].insert(pin.text);
  }
  for (const auto& [node, name] : names) labels[joins.find(node)].insert(name);
  json nets = json::object();
  for (const auto& [root, texts] : members) {
    const auto named = labels.find(root);
    std::string name;
    if (named != labels.end() && !named->second.empty()) {
      name = *named->second.begin();
    } else {
      const std::string& first = *texts.begin();
      const auto dot = first.find('.');
      name = "Net" + first.substr(0, dot) + "_" + first.substr(dot + 1);
    }
    json& list = nets[name];
    if (!list.is_array()) list = json::array();
    for (const std::string& text : texts) list.push_back(text);
  }
  return nets;
}

// The compiler's messages: a designator on two parts of the project (one
// part of a multi-part component each) is an error, named on the sheet of the
// second and each later one; then the warnings of the played ERC.
json compile_messages(const Project& project) {
  json messages = json::array();
  std::set<std::pair<std::string, std::int64_t>> seen;
  for (const Sheet& sheet : project.sheets) {
    for (const json& part : member(sheet.model, "parts")) {
      const std::string ref = text_of(part, "ref");
      if (ref.empty()) continue;
      if (!seen.emplace(ref, std::max<std::int64_t>(1, int_of(part, "partId").value_or(1))).second) {
        messages.push_back({{"class", "Error"}, {"document", file_name(sheet.path)}, {"source", "Compiler"},
                            {"text", "Duplicate Component Designators " + ref}});
      }
    }
  }
  // The electrical rule check of the sheets, on the nets they compile to.
  std::vector<played::ErcSheet> sheets;
  for (const Sheet& sheet : project.sheets) sheets.push_back({file_name(sheet.path), sheet.model});
  for (json& warning : played::electrical_rule_check(sheets, compile_nets(project))) messages.push_back(std::move(warning));
  return messages;
}

}  // namespace

// The project's documents as paths: each DocumentPath value, a relative one
// joined to the project's folder with the project path's own separator.
std::vector<std::string> project_documents(const Setup& setup, const std::string& project) {
  std::ifstream in(setup.local_path(project), std::ios::binary);
  const bool windows = project.find('\\') != std::string::npos;
  const char sep = windows ? '\\' : '/';
  const auto cut = project.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : project.substr(0, cut);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("DocumentPath=")) continue;
    std::string value = trim(std::string_view(line).substr(13));
    if (value.empty()) continue;
    const bool absolute = value.find(':') != std::string::npos || value.front() == '\\' || value.front() == '/';
    if (!absolute) {
      std::ranges::replace(value, windows ? '/' : '\\', sep);
      value = folder.empty() ? value : folder + sep + value;
    }
    out.push_back(std::move(value));
  }
  return out;
}

std::string focused_project(const Instance& inst) {
  if (inst.projects.empty()) return {};
  if (inst.focused < inst.documents.size()) {
    const std::string name = ascii_lower(inst.documents[inst.focused].name);
    for (const auto& [project, listed] : inst.projects) {
      if (std::ranges::find(listed, name) != listed.end()) return project;
    }
  }
  return inst.projects.back().first;
}

bool compile_project(Machine& m, const std::string& path) {
  const Project project = project_sheets(m, path);
  json messages = compile_messages(project);
  json nets = compile_nets(project);
  return in_instance(m, [&](State&, Instance& inst, std::size_t) {
           inst.messages = std::move(messages);
           inst.flattened[path] = std::move(nets);
           return true;
         })
      .value_or(false);
}

json sheet_model_nets(const json& sheet) { return compile_nets(Project{{}, {Sheet{{}, sheet, {}}}}); }

}  // namespace standin::commands
