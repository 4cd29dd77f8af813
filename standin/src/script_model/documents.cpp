// The document client, the open documents and the workspace with its
// projects, played. Its kinds are numbered from first_kind(kDocumentFamily).
//
// The objects are views of the instance the agent runs in (its documents,
// projects, Messages panel and compiled netlists stay there): a document or
// a project is named by its path, interned in the model so that a handle
// keeps naming the same file while documents open and close around it; what
// opening, saving, closing and compiling do to the instance is the played
// Zeziru's own (commands/documents.hpp), not the script's. A new board
// document the client makes holds Zeziru's new board (commands/designs.hpp)
// until it is saved.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "commands/board_ascii.hpp"
#include "commands/designs.hpp"
#include "commands/documents.hpp"
#include "commands/step.hpp"
#include "commands/table.hpp"
#include "desktop/model.hpp"
#include "script_model/model.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::script_host {
namespace {

namespace fs = std::filesystem;
using commands::in_instance;
using commands::same_path;
using MachineState = standin::State;

enum DocumentKind : std::uint64_t {
  kClient = first_kind(kDocumentFamily),
  kModule,     // an editor module: the documents of one kind, by its position among the loaded ones
  kDocument,   // an open document, by its interned path
  kView,       // the view in front; its owner is the focused document
  kWorkspace,  // the open workspace
  kProject,    // a project of the workspace, by its interned path
  kLogical,    // a document a project lists: project << 16 | position
  kVariant,    // a project's variant: project << 16 | position
  kVariation,  // a varied component: project << 32 | variant << 16 | position
  kMessage,    // a line of the Messages panel, by position
  kFlattened,  // a compiled project's flattened netlist, by the project
  kFlatNet,    // one of its nets: project << 32 | position
  kFlatPin,    // one of that net's pins: project << 32 | net << 16 | position
};

// The family's kind of a handle.
constexpr std::uint64_t kind_in(std::uint64_t h) { return h >> 48; }

// The editor module serving a document of a kind: projects are documents
// of the workspace manager, every kind else has an editor of its own.
std::string module_of(const std::string& kind) { return kind == "PCBPROJECT" ? "PROJECT" : kind; }

struct Documents : FamilyState {
  std::vector<std::string> paths;
  // The modules loaded so far, in the order their first document opened
  // (Zeziru loads an editor when a document of its kind first opens).
  std::vector<std::string> modules;
  std::size_t intern(const std::string& path) {
    const auto at = std::ranges::find(paths, path);
    if (at != paths.end()) return static_cast<std::size_t>(at - paths.begin());
    paths.push_back(path);
    return paths.size() - 1;
  }
  const std::string& path(std::size_t i) const {
    if (i >= paths.size()) throw Fault{"Access violation: the object was freed"};
    return paths[i];
  }
};

Documents& documents(Call& c) { return c.state.own<Documents>(kDocumentFamily); }
Machine& machine(Call& c) { return c.state.machine; }

// What the script sees of an open document.
struct Open {
  std::string path;  // its file (its name when it was never saved)
  bool dirty = false;
};

// The open documents as the client lists them: the instance's documents,
// then the projects open as projects only; and the one in front.
struct Desk {
  std::vector<Open> open;
  std::optional<std::size_t> focused;
};
Desk desk(Call& c) {
  Machine& m = machine(c);
  return in_instance(m, [&](MachineState&, Instance& inst, std::size_t) {
           Desk d;
           for (const Document& doc : inst.documents) d.open.push_back({doc.path.empty() ? doc.name : doc.path, doc.dirty});
           for (const auto& [project, listed] : inst.projects) {
             const bool shown = std::ranges::any_of(d.open, [&](const Open& o) { return same_path(m.setup(), o.path, project); });
             if (!shown) d.open.push_back({project, false});
           }
           if (inst.focused < inst.documents.size()) d.focused = inst.focused;
           return d;
         })
      .value_or(Desk{});
}

std::optional<Open> find_open(Call& c, const std::string& path) {
  for (Open& o : desk(c).open) {
    if (same_path(machine(c).setup(), o.path, path)) return o;
  }
  return std::nullopt;
}

// The loaded modules, with those the open documents need now.
const std::vector<std::string>& modules(Call& c) {
  auto& loaded = c.state.own<Documents>(kDocumentFamily).modules;
  for (const Open& o : desk(c).open) {
    const std::string module = module_of(commands::document_kind(o.path));
    if (std::ranges::find(loaded, module) == loaded.end()) loaded.push_back(module);
  }
  return loaded;
}

// The documents of one module, in the order they opened.
std::vector<Open> module_documents(Call& c, std::size_t module) {
  const std::vector<std::string>& loaded = modules(c);
  if (module >= loaded.size()) throw Fault{"List index out of bounds (" + std::to_string(module) + ")"};
  std::vector<Open> out;
  for (Open& o : desk(c).open) {
    if (module_of(commands::document_kind(o.path)) == loaded[module]) out.push_back(std::move(o));
  }
  return out;
}

std::uint64_t document_handle(Call& c, const std::string& path) { return handle(kDocument, documents(c).intern(path)); }

// A new board document, as Zeziru makes one: its default board (the board
// editor's default shape), not saved and so modified, named by `path`, or
// when it has none "PCB<n>.PcbDoc" with the first n no open document takes.
// A document open at `path` gives way to it. It is not brought to the front.
// Its name or path, as the client names it.
std::string new_board_document(Call& c, const std::string& path) {
  Machine& m = machine(c);
  return in_instance(m, [&](MachineState& s, Instance& inst, std::size_t index) {
           std::string name = commands::file_name(path);
           for (int n = 1; name.empty(); ++n) {
             const std::string candidate = "PCB" + std::to_string(n) + ".PcbDoc";
             if (std::ranges::none_of(inst.documents, [&](const Document& d) { return eda_checks::text::iequals_ascii(d.name, candidate); })) {
               name = candidate;
             }
           }
           if (!path.empty()) {
             if (const auto open = commands::find_document(m.setup(), inst, path); open != inst.documents.end()) {
               const auto at = static_cast<std::size_t>(open - inst.documents.begin());
               inst.documents.erase(open);
               if (inst.focused > at || inst.focused >= inst.documents.size()) inst.focused = inst.focused > 0 ? inst.focused - 1 : 0;
             }
           }
           Document doc{name, path, true};
           doc.board = path.empty() ? name : m.setup().local_path(path).string();
           doc.board_data = commands::new_board();
           doc.board_data["routing_state"]["file"] = path.empty() ? name : path;
           inst.documents.push_back(std::move(doc));
           desktop::refresh_main(s, index);
           return path.empty() ? name : path;
         })
      .value_or(std::string());
}

// The name stem and extension Zeziru gives a new document of a kind, for the
// kinds the played application makes new documents of (libraries, sheets).
std::pair<std::string, std::string> new_document_name(const std::string& kind) {
  const std::string k = eda_checks::text::ascii_lower(kind);
  if (k == "schlib") return {"SchLib", ".SchLib"};
  if (k == "pcblib") return {"PcbLib", ".PcbLib"};
  if (k == "sch") return {"Sheet", ".SchDoc"};
  return {};
}

// A new, empty document of the kind, named as Zeziru names one ("SchLib1.SchLib",
// "Sheet1.SchDoc" and on), in front; its path is empty until it is first saved.
std::string create_new_document(Call& c, const std::string& kind) {
  const auto [stem, extension] = new_document_name(kind);
  if (extension.empty()) c.not_played();
  const auto name = in_instance(machine(c), [&](MachineState& s, Instance& inst, std::size_t index) {
    std::string candidate;
    for (int n = 1;; ++n) {
      candidate = stem + std::to_string(n) + extension;
      if (std::ranges::none_of(inst.documents, [&](const Document& d) { return d.name == candidate; })) break;
    }
    Document doc{candidate, "", true};
    if (extension == ".SchDoc") {
      doc.sheet_data = json{{"k", 10000000}, {"page", {{"style", 0}, {"custom", false}, {"cx", 0}, {"cy", 0}, {"orientation", 0}}},
                            {"params", json::object()}, {"items", json::array()}, {"parts", json::array()},
                            {"pins", json::array()}};
    } else {
      doc.library_data = json{{"items", json::array()}};
    }
    inst.documents.push_back(std::move(doc));
    inst.focused = inst.documents.size() - 1;
    desktop::refresh_main(s, index);
    return candidate;
  });
  if (!name) throw Fault{"Access violation: Zeziru is gone"};
  return *name;
}

// The never saved document `name` takes the file `target`: false when the
// document has a file already.
bool name_new_document(Call& c, const std::string& name, const std::string& target) {
  return in_instance(machine(c), [&](MachineState& s, Instance& inst, std::size_t index) {
           const auto doc = std::ranges::find_if(inst.documents, [&](const Document& d) { return d.path.empty() && d.name == name; });
           if (doc == inst.documents.end()) return false;
           // The first save writes the file where it is named, its folder made.
           std::error_code ec;
           fs::create_directories(machine(c).setup().local_path(target).parent_path(), ec);
           doc->path = target;
           doc->name = commands::file_name(target);
           if (!doc->board.empty()) {
             doc->board = machine(c).setup().local_path(target).string();
             if (doc->board_data.is_object() && doc->board_data["routing_state"].is_object()) doc->board_data["routing_state"]["file"] = target;
           }
           doc->dirty = true;
           desktop::refresh_main(s, index);
           return true;
         })
      .value_or(false);
}

// A new document of a kind: a board (below), a library or a sheet.
std::uint64_t new_document(Call& c, const std::string& kind, const std::string& path) {
  if (eda_checks::text::ascii_lower(kind) != "pcb") return document_handle(c, create_new_document(c, kind));
  const std::string made = new_board_document(c, path);
  return made.empty() ? 0 : document_handle(c, made);
}

void client_member(Call& c) {
  if (c.call("opennewdocument")) return c.answer_object(new_document(c, c.text_arg(0), c.text_arg(1)), "IServerDocument");
  if (c.get("servermodulecount")) return c.answer_int(static_cast<std::int64_t>(modules(c).size()));
  if (c.call("servermodulebyindex")) {
    const std::int64_t i = c.int_arg(0);
    if (i < 0 || i >= static_cast<std::int64_t>(modules(c).size())) throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    return c.answer_object(handle(kModule, static_cast<std::uint64_t>(i)), "IServerModule");
  }
  if (c.get("currentview")) {
    return c.answer_object(desk(c).focused ? handle(kView) : 0, "IServerDocumentView");
  }
  if (c.call("getdocumentbypath")) {
    const auto open = find_open(c, c.text_arg(0));
    return c.answer_object(open ? document_handle(c, open->path) : 0, "IServerDocument");
  }
  if (c.call("opendocument")) {
    // A project opens into the workspace and shows no document.
    const std::string path = c.text_arg(1);
    const commands::Opened opened = commands::open_document(machine(c), path);
    const auto open = opened == commands::Opened::kDocument ? find_open(c, path) : std::nullopt;
    return c.answer_object(open ? document_handle(c, open->path) : 0, "IServerDocument");
  }
  if (c.call("showdocument")) {
    const std::uint64_t doc = c.arg(0).obj;
    if (doc == 0) throw Fault{"Access violation: ShowDocument of nil"};
    if (kind_in(doc) != kDocument) c.not_played();
    commands::show_document(machine(c), documents(c).path(index_of(doc)));
    return;
  }
  if (c.call("closedocument")) {
    const std::uint64_t doc = c.arg(0).obj;
    if (doc == 0) throw Fault{"Access violation: CloseDocument of nil"};
    if (kind_in(doc) != kDocument) c.not_played();
    commands::close_document(machine(c), documents(c).path(index_of(doc)));
    return;
  }
  if (c.get("getproductedition") || c.get("getproductversion")) {
    const bool edition = c.name == "getproductedition";
    return c.answer_text(in_instance(machine(c), [&](MachineState&, Instance& inst, std::size_t) {
                           return edition ? inst.edition : inst.version;
                         }).value_or(""));
  }
  c.not_played();
}

void document_member(Call& c, std::size_t handle_index, const std::string& path) {
  if (c.get("filename")) return c.answer_text(path);
  if (c.get("kind")) return c.answer_text(commands::document_kind(path));
  const auto open = find_open(c, path);
  if (c.get("modified")) return c.answer_bool(open && open->dirty);
  if (!open) throw Fault{"Access violation: the document " + path + " is no longer open"};
  if (c.call("setfilename")) {
    // The document takes the new name; a board's file goes with it.
    const std::string to = c.text_arg(0);
    if (to.empty()) throw Fault{"a document's file name cannot be empty"};
    in_instance(machine(c), [&](MachineState& s, Instance& inst, std::size_t index) {
      const auto doc = commands::find_document(machine(c).setup(), inst, path);
      if (doc == inst.documents.end()) return false;
      doc->path = to;
      doc->name = commands::file_name(to);
      if (!doc->board.empty()) {
        doc->board = machine(c).setup().local_path(to).string();
        if (doc->board_data.is_object() && doc->board_data["routing_state"].is_object()) doc->board_data["routing_state"]["file"] = to;
      }
      desktop::refresh_main(s, index);
      return true;
    });
    documents(c).paths[handle_index] = to;
    return;
  }
  if (c.call("dofilesave")) {
    // The script saves a document where it lies; another file name is a
    // save-as this model does not play, but for a new document that was
    // never saved: the save gives it its file (a new board takes its file
    // from SetFileName first and saves where it lies).
    const std::string target = c.text_arg(0);
    if (target.find_first_of("\\/") != std::string::npos && name_new_document(c, path, target)) {
      documents(c).paths[handle_index] = target;
      const auto saved = commands::save_document(machine(c), target);
      if (!saved) throw Fault{saved.error()};
      return;
    }
    if (path.find_first_of("\\/") == std::string::npos) c.not_played();
    if (!target.empty() && target.find_first_of("\\/") != std::string::npos && !same_path(machine(c).setup(), target, path)) c.not_played();
    // A file that cannot be written leaves the document modified, as a
    // failed save does; the script sees it there (Modified, FileExists).
    (void)commands::save_document(machine(c), path);
    return;
  }
  if (c.call("dosafechangefilenameandsave")) {
    // A board saved as "PCB ASCII" at another file, which the document then
    // names; false when the file cannot be written (the document keeps its
    // name and stays modified).
    const std::string to = c.text_arg(0);
    if (!eda_checks::text::iequals_ascii(c.text_arg(1), "PCB ASCII") || commands::document_kind(path) != "PCB") c.not_played();
    if (to.empty()) return c.answer_bool(false);
    const auto board = commands::board_at(machine(c), path);
    if (!board || !board->is_object()) return c.answer_bool(false);
    const fs::path file = machine(c).setup().local_path(to);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << commands::write_ascii_board(*board);
      if (!out) return c.answer_bool(false);
    }
    in_instance(machine(c), [&](MachineState& s, Instance& inst, std::size_t index) {
      const auto doc = commands::find_document(machine(c).setup(), inst, path);
      if (doc == inst.documents.end()) return false;
      doc->path = to;
      doc->name = commands::file_name(to);
      doc->board = file.string();
      if (doc->board_data.is_object() && doc->board_data["routing_state"].is_object()) doc->board_data["routing_state"]["file"] = to;
      doc->dirty = false;
      desktop::refresh_main(s, index);
      return true;
    });
    documents(c).paths[handle_index] = to;
    return c.answer_bool(true);
  }
  if (c.is("modified", kSet)) {
    const bool dirty = c.arg(0).i[0] != 0;
    in_instance(machine(c), [&](MachineState&, Instance& inst, std::size_t) {
      if (const auto doc = commands::find_document(machine(c).setup(), inst, path); doc != inst.documents.end()) doc->dirty = dirty;
      return true;
    });
    return;
  }
  c.not_played();
}

// The workspace's projects: the projects open as documents, then those
// opened as projects, then the agent's own script project once it joined.
std::vector<std::string> workspace_projects(Call& c) {
  Machine& m = machine(c);
  return in_instance(m, [&](MachineState&, Instance& inst, std::size_t) {
           std::vector<std::string> out;
           const auto add = [&](const std::string& path) {
             if (std::ranges::none_of(out, [&](const std::string& p) { return same_path(m.setup(), p, path); })) {
               out.push_back(path);
             }
           };
           for (const json& listed : desktop::open_projects(inst)) {
             if (listed.is_string() && listed.get<std::string>() != inst.agent_project) add(listed.get<std::string>());
           }
           for (const auto& [project, names] : inst.projects) add(project);
           if (!inst.agent_project.empty()) add(inst.agent_project);
           return out;
         })
      .value_or(std::vector<std::string>{});
}

json messages(Call& c) {
  return in_instance(machine(c), [](MachineState&, Instance& inst, std::size_t) { return inst.messages; }).value_or(json::array());
}

void workspace_member(Call& c) {
  if (c.get("dm_workspacefullpath")) {
    return c.answer_text(in_instance(machine(c), [](MachineState&, Instance& inst, std::size_t) {
                           return inst.workspace.empty() ? std::string("Workspace1.DsnWrk") : inst.workspace.string();
                         }).value_or(""));
  }
  if (c.get("dm_ismodified")) {
    return c.answer_bool(
        in_instance(machine(c), [](MachineState&, Instance& inst, std::size_t) { return inst.workspace_modified; }).value_or(false));
  }
  if (c.call("dm_setmodified")) {
    const bool modified = c.arg(0).i[0] != 0;
    in_instance(machine(c), [&](MachineState&, Instance& inst, std::size_t) { return inst.workspace_modified = modified; });
    return;
  }
  if (c.get("dm_projectcount")) return c.answer_int(static_cast<std::int64_t>(workspace_projects(c).size()));
  // A project opened into the workspace by its file; none when there is no such file.
  if (c.call("dm_openproject")) {
    const std::string path = c.text_arg(0);
    if (commands::open_document(machine(c), path) == commands::Opened::kMissing) return c.answer_object(0, "IProject");
    return c.answer_object(handle(kProject, documents(c).intern(path)), "IProject");
  }
  if (c.call("dm_projects")) {
    const auto projects = workspace_projects(c);
    const std::int64_t i = c.int_arg(0);
    if (i < 0 || i >= static_cast<std::int64_t>(projects.size())) throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    return c.answer_object(handle(kProject, documents(c).intern(projects[static_cast<std::size_t>(i)])), "IProject");
  }
  if (c.get("dm_focusedproject")) {
    const std::string project =
        in_instance(machine(c), [](MachineState&, Instance& inst, std::size_t) { return commands::focused_project(inst); }).value_or("");
    return c.answer_object(project.empty() ? 0 : handle(kProject, documents(c).intern(project)), "IProject");
  }
  if (c.get("dm_messagescount")) return c.answer_int(static_cast<std::int64_t>(messages(c).size()));
  if (c.call("dm_messages")) {
    const std::int64_t i = c.int_arg(0);
    if (i < 0 || i >= static_cast<std::int64_t>(messages(c).size())) throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    return c.answer_object(handle(kMessage, static_cast<std::uint64_t>(i)), "IMessageItem");
  }
  c.not_played();
}

// The documents a project lists: those its file names, else (a project the
// instance started with, whose file the played disk lacks) the file names it
// listed when it opened, in its folder.
std::vector<std::string> logical_documents(Call& c, const std::string& project) {
  Machine& m = machine(c);
  std::vector<std::string> listed = commands::project_documents(m.setup(), project);
  if (!listed.empty()) return listed;
  const auto cut = project.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : project.substr(0, cut + 1);
  return in_instance(m, [&](MachineState&, Instance& inst, std::size_t) {
           std::vector<std::string> out;
           for (const auto& [path, names] : inst.projects) {
             if (!same_path(m.setup(), path, project)) continue;
             for (const std::string& name : names) out.push_back(folder + name);
           }
           return out;
         })
      .value_or(std::vector<std::string>{});
}

const json& at_index(const json& list, std::int64_t i) {
  if (!list.is_array() || i < 0 || i >= static_cast<std::int64_t>(list.size())) {
    throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
  }
  return list[static_cast<std::size_t>(i)];
}

// The flattened netlist of a compiled project: [[name, [pins]]]; none before
// its first compile.
std::optional<json> flattened(Call& c, const std::string& project) {
  Machine& m = machine(c);
  return in_instance(m, [&](MachineState&, Instance& inst, std::size_t) -> std::optional<json> {
           for (const auto& [path, nets] : inst.flattened) {
             if (!same_path(m.setup(), path, project)) continue;
             json list = json::array();
             for (const auto& [name, pins] : nets.items()) list.push_back({name, pins});
             return list;
           }
           return std::nullopt;
         })
      .value_or(std::nullopt);
}

void project_member(Call& c, std::size_t p) {
  const std::string project = documents(c).path(p);
  if (c.get("dm_projectfullpath")) return c.answer_text(project);
  // Where Zeziru writes the project's outputs: "Project Outputs for <name>" beside it.
  if (c.get("dm_getoutputpath")) {
    const auto cut = project.find_last_of("\\/");
    const std::string name = commands::file_name(project);
    const std::string stem = name.substr(0, name.find_last_of('.') == 0 ? name.size() : name.find_last_of('.'));
    return c.answer_text((cut == std::string::npos ? std::string() : project.substr(0, cut + 1)) + "Project Outputs for " + stem);
  }
  if (c.get("dm_logicaldocumentcount")) return c.answer_int(static_cast<std::int64_t>(logical_documents(c, project).size()));
  if (c.call("dm_logicaldocuments")) {
    const std::int64_t i = c.int_arg(0);
    if (i < 0 || i >= static_cast<std::int64_t>(logical_documents(c, project).size())) {
      throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    }
    return c.answer_object(handle(kLogical, (p << 16) | static_cast<std::uint64_t>(i)), "IDocument");
  }
  if (c.get("dm_projectvariantcount")) {
    return c.answer_int(static_cast<std::int64_t>(commands::project_variants(machine(c), project).size()));
  }
  if (c.call("dm_projectvariants")) {
    const std::int64_t i = c.int_arg(0);
    at_index(commands::project_variants(machine(c), project), i);
    return c.answer_object(handle(kVariant, (p << 16) | static_cast<std::uint64_t>(i)), "IProjectVariant");
  }
  if (c.call("dm_compile")) {
    commands::compile_project(machine(c), project);
    return;
  }
  if (c.get("dm_documentflattened")) return c.answer_object(flattened(c, project) ? handle(kFlattened, p) : 0, "IDocument");
  c.not_played();
}

void message_member(Call& c, std::size_t i) {
  const json panel = messages(c);
  const json& line = at_index(panel, static_cast<std::int64_t>(i));
  const auto text = [&](const char* key) { return line.value(key, std::string()); };
  if (c.get("messageclass")) return c.answer_text(text("class"));
  if (c.get("documentname")) return c.answer_text(text("document"));
  if (c.get("source")) return c.answer_text(text("source"));
  if (c.get("text")) return c.answer_text(text("text"));
  c.not_played();
}

}  // namespace

bool document_application_member(Call& c) {
  if (c.get("client")) return c.answer_object(handle(kClient), "IClient"), true;
  if (c.call("createnewdocumentfromdocumentkind")) {
    // The new document opens in front.
    const std::uint64_t made = new_document(c, c.text_arg(0), std::string());
    if (made != 0) commands::show_document(machine(c), documents(c).path(index_of(made)));
    return c.answer_object(made, "IServerDocument"), true;
  }
  if (c.call("getworkspace")) return c.answer_object(handle(kWorkspace), "IWorkspace"), true;
  return false;
}

void document_family(Call& c) {
  const std::size_t i = index_of(c.object);
  switch (kind_in(c.object)) {
    case kClient: return client_member(c);
    case kModule: {
      const auto docs = module_documents(c, i);
      if (c.get("documentcount")) return c.answer_int(static_cast<std::int64_t>(docs.size()));
      if (!c.call("documents")) c.not_played();
      const std::int64_t d = c.int_arg(0);
      if (d < 0 || d >= static_cast<std::int64_t>(docs.size())) throw Fault{"List index out of bounds (" + std::to_string(d) + ")"};
      return c.answer_object(document_handle(c, docs[static_cast<std::size_t>(d)].path), "IServerDocument");
    }
    case kDocument: return document_member(c, i, documents(c).path(i));
    case kView: {
      if (!c.get("ownerdocument")) c.not_played();
      const Desk d = desk(c);
      return c.answer_object(d.focused ? document_handle(c, d.open[*d.focused].path) : 0, "IServerDocument");
    }
    case kWorkspace: return workspace_member(c);
    case kProject: return project_member(c, i);
    case kLogical: {
      if (!c.get("dm_fullpath") && !c.get("dm_filename")) c.not_played();
      const auto listed = logical_documents(c, documents(c).path(i >> 16));
      const std::size_t at = i & 0xffff;
      if (at >= listed.size()) throw Fault{"List index out of bounds (" + std::to_string(at) + ")"};
      const std::string& path = listed[at];
      return c.answer_text(c.name == "dm_fullpath" ? path : commands::file_name(path));
    }
    case kVariant:
    case kVariation: {
      const std::size_t p = kind_in(c.object) == kVariant ? i >> 16 : i >> 32;
      const std::size_t v = (kind_in(c.object) == kVariant ? i : i >> 16) & 0xffff;
      const json variants = commands::project_variants(machine(c), documents(c).path(p));
      const json& variant = at_index(variants, static_cast<std::int64_t>(v));
      const json varied = variant.value("variations", json::array());
      if (kind_in(c.object) == kVariant) {
        if (c.get("dm_description")) return c.answer_text(variant.value("name", std::string()));
        if (c.get("dm_variatedcomponentcount")) return c.answer_int(static_cast<std::int64_t>(varied.size()));
        if (c.call("dm_variatedcomponents")) {
          const std::int64_t n = c.int_arg(0);
          at_index(varied, n);
          return c.answer_object(handle(kVariation, (std::uint64_t(p) << 32) | (v << 16) | std::uint64_t(n)), "IComponentVariation");
        }
        c.not_played();
      }
      const json& one = at_index(varied, static_cast<std::int64_t>(i & 0xffff));
      if (c.get("dm_physicaldesignator")) return c.answer_text(one.value("designator", std::string()));
      if (c.get("dm_variationkind")) return c.answer_int(one.value("kind", std::int64_t{0}));
      c.not_played();
    }
    case kMessage: return message_member(c, i);
    case kFlattened:
    case kFlatNet:
    case kFlatPin: {
      const std::size_t p = kind_in(c.object) == kFlattened ? i : i >> 32;
      const auto nets = flattened(c, documents(c).path(p));
      if (!nets) throw Fault{"Access violation: the project is no longer compiled"};
      if (kind_in(c.object) == kFlattened) {
        if (c.get("dm_netcount")) return c.answer_int(static_cast<std::int64_t>(nets->size()));
        if (c.call("dm_nets")) {
          const std::int64_t n = c.int_arg(0);
          at_index(*nets, n);
          return c.answer_object(handle(kFlatNet, (std::uint64_t(p) << 32) | std::uint64_t(n)), "INet");
        }
        c.not_played();
      }
      const std::size_t n = (kind_in(c.object) == kFlatNet ? i : i >> 16) & 0xffff;
      const json& net = at_index(*nets, static_cast<std::int64_t>(n));
      if (kind_in(c.object) == kFlatNet) {
        if (c.get("dm_netname")) return c.answer_text(net[0].get<std::string>());
        if (c.get("dm_pincount")) return c.answer_int(static_cast<std::int64_t>(net[1].size()));
        if (c.call("dm_pins")) {
          const std::int64_t pin = c.int_arg(0);
          at_index(net[1], pin);
          return c.answer_object(handle(kFlatPin, (std::uint64_t(p) << 32) | (n << 16) | std::uint64_t(pin)), "INetItem");
        }
        c.not_played();
      }
      const std::string text = at_index(net[1], static_cast<std::int64_t>(i & 0xffff)).get<std::string>();
      const auto dot = text.find('.');
      if (c.get("dm_partdesignator")) return c.answer_text(text.substr(0, dot));
      if (c.get("dm_pinnumber")) return c.answer_text(dot == std::string::npos ? std::string() : text.substr(dot + 1));
      c.not_played();
    }
    default: c.not_played();
  }
}

std::span<const std::string_view> document_commands_served() {
  static constexpr auto kServed = std::to_array<std::string_view>({
      "state", "docs", "open", "save_doc", "close_document", "workspace_info", "workspace_set_unmodified",
      "project_variants", "compile", "project_nets", "messages", "ping", "tx_clear", "pcb_postprocess",
      "close_old_agents", "selftest_halt",
  });
  return kServed;
}

std::span<const std::string_view> design_commands_served() {
  // New board documents (a default board, one built whole, a panel of a
  // board's copies), parts placed from a library, an OutJob's outputs, and a
  // sheet drawn whole from the symbols of the library in front.
  static constexpr auto kServed = std::to_array<std::string_view>({
      "new_pcb", "build_board", "panelize", "place_parts", "outjob", "build_schematic",
  });
  return kServed;
}

}  // namespace standin::script_host
