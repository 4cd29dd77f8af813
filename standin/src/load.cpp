// Building the played machine from a fixture: its drives and installs on the
// played disk, the registry, the user's windows and the running instances
// (each a real X2.exe process), before anything else can reach it.
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "commands/sheet.hpp"
#include "desktop/model.hpp"
#include "fields.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using eda_checks::text::ascii_lower;

// The parent key of the registered installs. add_install lists a subkey name here and keeps that
// install's values under this path plus the name.
constexpr const char* kBuildsKey = "HKLM\\SOFTWARE\\Zeziru\\Builds";

// Gives null for a missing or wrongly typed member, so that a caller can tell "not given" from
// "given empty": without "drives" the machine gets its default drive, while an empty "drives"
// array gives it none. The pointer leads into the fixture and lives no longer than it.
const json* member_array(const json& fixture, const char* key) {
  if (!fixture.is_object()) return nullptr;
  const auto it = fixture.find(key);
  return it != fixture.end() && it->is_array() ? &*it : nullptr;
}

// Finds the key without regard to ASCII case, as Windows treats registry paths, or appends an
// empty one. A new key is not entered in its parent's subkeys; the caller does that itself.
RegistryKey& registry_key(Setup& setup, const std::string& path) {
  for (auto& k : setup.registry) {
    if (eda_checks::text::iequals_ascii(k.path, path)) return k;
  }
  setup.registry.push_back({path, {}, json::object()});
  return setup.registry.back();
}

// A sheet document's saved file, written from its sheet model when the file
// is missing (or holds only a stand-in placeholder), as a saved sheet lies on disk.
void write_saved_sheet(const std::string& sheet, const fs::path& file) {
  if (sheet.empty()) return;
  std::error_code ec;
  if (fs::exists(file, ec) && fs::file_size(file, ec) > 0) {
    std::ifstream in(file, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    if (!head.starts_with("stand-in")) return;
  }
  const nlohmann::json model = commands::read_sheet_model(sheet);
  // Without a usable model the file stays as it was, placeholder included.
  if (!model.is_object()) return;
  const bool sheet_template = ascii_lower(file.extension().string()) == ".schdot";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << commands::sheet_file_bytes(model, !sheet_template);
}

// A symbol or footprint library document's saved file, written from its
// library fixture when the file is missing (or holds only a stand-in
// placeholder), as a saved library lies on disk; the library commands keep
// reading the fixture.
void write_saved_library(const std::string& library, const fs::path& file) {
  // The document's own file name picks the library kind, not the fixture's name, so the fixture
  // may be called anything. Other extensions return before the disk is touched.
  const std::string name = ascii_lower(file.filename().string());
  const bool symbols = name.ends_with(".schlib");
  if (library.empty() || (!symbols && !name.ends_with(".pcblib"))) return;
  std::error_code ec;
  if (fs::exists(file, ec) && fs::file_size(file, ec) > 0) {
    std::ifstream in(file, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    if (!head.starts_with("stand-in")) return;
  }
  std::ifstream in(library, std::ios::binary);
  // Parsing without exceptions turns malformed JSON into a discarded value and a fixture that
  // cannot be opened into null. Neither is an object, so both end at the next check and the file
  // is not overwritten.
  const nlohmann::json items = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
  if (!items.is_object()) return;
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << (symbols ? commands::symbol_library_bytes(items) : commands::footprint_library_bytes(items));
}

// A played file: the bytes of its fixture file (`content`) when it names one,
// else a line saying what it stands in for.
void write_played_file(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary);
  if (!content.empty()) {
    std::ifstream in(content, std::ios::binary);
    if (in) {
      out << in.rdbuf();
      return;
    }
  }
  out << "stand-in " << file.filename().string() << "\n";
}

// Zeziru's sheet templates in an install's documents folder: each a saved
// sheet file of an empty sheet of its size, written when missing.
void write_sheet_templates(const fs::path& documents_folder) {
  struct Size {
    const char* name;
    std::int64_t width_mil, height_mil;
  };
  constexpr Size kSizes[] = {{"ANSI B Landscape", 17000, 11000}, {"ANSI C Landscape", 22000, 17000},
                             {"ANSI D Landscape", 34000, 22000}};
  std::error_code ec;
  fs::create_directories(documents_folder / "Templates", ec);
  for (const Size& size : kSizes) {
    const fs::path file = documents_folder / "Templates" / (std::string(size.name) + ".SchDot");
    // A template already on the disk is kept, so a played folder used again does not lose its
    // changes.
    if (fs::exists(file, ec)) continue;
    // The page size is custom and given in ten-thousandths of a mil: 17000 mil wide becomes cx
    // 170000000, and 11000 mil high becomes cy 110000000.
    const nlohmann::json empty = {{"page", {{"custom", true}, {"cx", size.width_mil * 10000}, {"cy", size.height_mil * 10000}}},
                                  {"items", nlohmann::json::array()},
                                  {"parts", nlohmann::json::array()},
                                  {"pins", nlohmann::json::array()}};
    std::ofstream(file, std::ios::binary) << commands::sheet_file_bytes(empty);
  }
}

// Lays one install out on the played disk and in the registry, and appends it to the setup as the
// last step. Instances name their install by its key, so an entry without a key is dropped before
// anything is written.
void add_install(Setup& setup, const json& fields) {
  Install install;
  install.key = text_of(fields, "key");
  if (install.key.empty()) return;
  const std::string letter = ascii_lower(text_of(fields, "drive", "C"));
  // Just the first letter counts, in lower case: "D" and "d:" both give drive_d, and an explicitly
  // empty text gives drive_c. load_machine names its drive folders the same way.
  const fs::path root = setup.folder / fmt::format("drive_{}", letter.empty() ? 'c' : letter[0]);
  install.folder = root / text_of(fields, "programFiles", "Program Files") / "Zeziru" / text_of(fields, "folderName", install.key);
  install.documents_folder = root / "Users" / "Public" / "Documents" / "Zeziru" / install.key;
  install.has_exe = bool_of(fields, "exe", true);
  install.edition = text_of(fields, "edition", install.edition);
  install.version = text_of(fields, "version", install.version);
  // Without a "build" of its own the install derives one from its version: 25.3.1 gives 25.3.1.12.
  install.build = text_of(fields, "build", install.version + ".12");
  std::error_code ec;
  fs::create_directories(install.folder, ec);
  fs::create_directories(install.documents_folder, ec);
  write_sheet_templates(install.documents_folder);
  // The System folder's resource files (the command catalogue) come from a
  // fixture folder, copied as they are.
  if (const std::string files = text_of(fields, "systemFiles"); !files.empty()) {
    fs::create_directories(install.folder / "System", ec);
    // Subfolders are not copied. If the fixture folder cannot be read, the error code makes the
    // iteration empty instead of throwing.
    for (const auto& entry : fs::directory_iterator(files, ec)) {
      if (entry.is_regular_file(ec)) {
        fs::copy_file(entry.path(), install.folder / "System" / entry.path().filename(),
                      fs::copy_options::overwrite_existing, ec);
      }
    }
  }
  // The install's folder in ProgramData, with the extension's DLL when the
  // fixture installs it.
  const fs::path program_data = setup.folder / "drive_c" / "ProgramData" / "Zeziru" / ("Zeziru Designer " + install.key);
  fs::create_directories(program_data / "Extensions", ec);
  if (bool_of(fields, "extension", false)) {
    fs::create_directories(program_data / "Extensions" / "OvixBridge", ec);
    std::ofstream(program_data / "Extensions" / "OvixBridge" / "OvixBridge.dll", std::ios::binary) << "MZ stand-in OvixBridge\n";
  }
  if (install.has_exe) {
    const fs::path exe = install.folder / "X2.exe";
    // The placeholder keeps X2.exe present on the disk when no holder program was given or it
    // could not be placed. Machine::launch compares started programs with this very path.
    if (setup.holder_program.empty() || !place_program(setup.holder_program, exe)) {
      std::ofstream(exe, std::ios::binary) << "stand-in X2.exe without a holder program\n";
    }
    // Zeziru's own installer, which updates the install when started with "-Update".
    const fs::path installer = install.folder / "System" / "Installation" / "ZeziruInstaller.exe";
    // The folder is made even without a holder program, because publish_address also writes its
    // address file here and opening a file does not create folders.
    fs::create_directories(installer.parent_path(), ec);
    if (!setup.holder_program.empty()) place_program(setup.holder_program, installer);
  }
  const auto reg = fields.is_object() ? fields.find("registry") : fields.end();
  // The "registry" member has three forms: false leaves the install out of the registry, an object
  // overrides single values, and anything else, or no member, registers the defaults.
  const bool in_registry = !(reg != fields.end() && reg->is_boolean() && !reg->get<bool>());
  if (in_registry) {
    const json overrides = reg != fields.end() && reg->is_object() ? *reg : json::object();
    const std::string subkey = text_of(overrides, "subkey", install.key);
    json values = {{"Display Name", "Zeziru Designer " + install.key},
                   {"DocumentsInstallPath", install.documents_folder.string() + "/"},
                   {"FullBuild", install.build},
                   {"Name", "Zeziru Designer"},
                   {"ProgramsInstallPath", install.folder.string() + "/"},
                   {"Version", text_of(fields, "version", "25.3.1")}};
    for (const auto& [name, value] : overrides.items()) {
      if (name == "subkey") continue;
      // A null removes a default value and anything else replaces or adds one: {"Version": null,
      // "FullBuild": "1.0"} leaves no Version and a FullBuild of 1.0.
      if (value.is_null()) {
        values.erase(name);
      } else {
        values[name] = value;
      }
    }
    // The reference from this call is done with before the next call, which may append to the
    // registry and so move its keys.
    registry_key(setup, kBuildsKey).subkeys.push_back(subkey);
    RegistryKey& build = registry_key(setup, std::string(kBuildsKey) + "\\" + subkey);
    for (const auto& [name, value] : values.items()) {
      // Texts are REG_SZ; a {"type", "data"} object gives any other kind.
      build.values[name] = value.is_object() ? value : json{{"data", value}, {"type", "REG_SZ"}};
    }
  }
  // Files on the played disk under the documents folder (example designs and
  // libraries): written when missing, with the board or library they carry.
  if (const json* files = member_array(fields, "files")) {
    for (const auto& f : *files) {
      const std::string relative = text_of(f, "path");
      if (relative.empty()) continue;
      const fs::path file = install.documents_folder / relative;
      fs::create_directories(file.parent_path(), ec);
      // The played file comes first, the saved sheet or library after it: those two writers
      // replace a placeholder but leave bytes copied from "content" alone.
      if (!fs::exists(file, ec)) write_played_file(file, text_of(f, "content"));
      Document doc{file.filename().string(), file.string(), false, text_of(f, "board")};
      doc.library = text_of(f, "library");
      doc.sheet = text_of(f, "sheet");
      write_saved_sheet(doc.sheet, file);
      write_saved_library(doc.library, file);
      // The path is normalized so that spellings such as "a/../b" and "b" share one entry; of two
      // entries for the same file the later wins.
      setup.files[file.lexically_normal().string()] = std::move(doc);
    }
  }
  setup.installs.push_back(std::move(install));
}

// Writes the instance's workspace file listing its project documents.
void create_workspace(Instance& inst, const json& fields, const Install& install) {
  // Just an explicit false leaves the instance without a workspace file.
  if (fields.is_object() && fields.contains("workspace") && fields["workspace"] == false) return;
  inst.workspace = install.documents_folder / "Workspace1.DsnWrk";
  std::string text = "[Design]\r\nVersion=1.0\r\n";
  int n = 0;
  for (const auto& doc : inst.documents) {
    // The number rises for listed projects alone, so the sections stay consecutive: a project, a
    // sheet and another project give Project1 and Project2. Projects without a path are left out.
    if (!desktop::is_project_name(doc.name) || doc.path.empty()) continue;
    text += "\r\n[Project" + std::to_string(++n) + "]\r\nProjectPath=" + doc.path + "\r\n";
  }
  std::error_code ec;
  fs::create_directories(inst.workspace.parent_path(), ec);
  std::ofstream(inst.workspace, std::ios::binary | std::ios::trunc) << text;
}

// Builds one running instance from its fixture. The installs must be loaded already, since the
// program, the documents folder and the default document paths come from there; an unknown install
// or one without X2.exe starts nothing.
void start_instance(const Setup& setup, State& s, const json& fields) {
  const std::string key = text_of(fields, "install");
  const auto install = std::ranges::find(setup.installs, key, &Install::key);
  if (install == setup.installs.end() || !install->has_exe) return;
  Instance inst;
  inst.install_key = key;
  inst.program = install->folder / "X2.exe";
  inst.edition = text_of(fields, "edition", "Develop");
  inst.version = text_of(fields, "version", "25.3.1");
  if (fields.contains("title") && fields["title"].is_string()) inst.title = fields["title"].get<std::string>();
  if (const json* documents = member_array(fields, "documents")) {
    for (const auto& d : *documents) {
      Document doc;
      doc.name = text_of(d, "name");
      doc.path = text_of(d, "path", (install->documents_folder / doc.name).string());
      doc.dirty = bool_of(d, "dirty", false);
      doc.board = text_of(d, "board");
      doc.library = text_of(d, "library");
      doc.sheet = text_of(d, "sheet");
      // An open document lies on the played disk.
      std::error_code ec;
      const fs::path file(doc.path);
      // Files are written just for absolute paths whose folder exists; no folder is created for an
      // open document. The sheet goes first, so a placeholder is needed only when no sheet file
      // came of it, and the library goes last, so it can replace that placeholder.
      if (file.is_absolute() && fs::is_directory(file.parent_path(), ec)) write_saved_sheet(doc.sheet, file);
      if (file.is_absolute() && fs::is_directory(file.parent_path(), ec) && !fs::exists(file, ec)) {
        write_played_file(file, text_of(d, "content"));
      }
      if (file.is_absolute() && fs::is_directory(file.parent_path(), ec)) write_saved_library(doc.library, file);
      inst.documents.push_back(std::move(doc));
    }
  }
  inst.panels = {"Projects", "Components", "Properties"};
  if (const json* panels = member_array(fields, "panels")) {
    // A given list replaces the default panels entirely, so an empty array means no panels, and
    // then the front panel defaults to an empty text.
    inst.panels.clear();
    for (const auto& p : *panels) {
      if (p.is_string()) inst.panels.push_back(p.get<std::string>());
    }
  }
  inst.front_panel = text_of(fields, "frontPanel", inst.panels.empty() ? std::string() : inst.panels.front());
  if (const json* libraries = member_array(fields, "libraries")) {
    for (const auto& lib : *libraries) {
      if (lib.is_string()) inst.libraries.push_back(lib.get<std::string>());
    }
  }
  if (const json* messages = member_array(fields, "messages")) inst.messages = *messages;
  if (fields.contains("connectedWorkspace") && fields["connectedWorkspace"].is_string()) {
    inst.connected_workspace = fields["connectedWorkspace"].get<std::string>();
  }
  if (const json* parts = member_array(fields, "workspaceParts")) inst.workspace_parts = *parts;
  if (const auto delay = int_of(fields, "workspaceSearchDelayMs")) inst.search_delay = std::chrono::milliseconds(*delay);
  create_workspace(inst, fields, *install);
  std::string error;
  // The process is started before the instance joins the state. If that fails, the state holds no
  // trace of the instance, though its documents and workspace file are already on the disk.
  const auto holder = spawn_holder(inst.program, &error);
  if (!holder) return;
  inst.holder = *holder;
  inst.running = true;
  s.instances.push_back(std::move(inst));
  // The windows are made by index, so the instance has to be in the list first.
  desktop::create_windows(s, s.instances.size() - 1, fields);
}

}  // namespace

// The order matters: installs come before the instances that look them up, and user windows before
// the instances' windows. The state is still local here, so no lock is taken.
Loaded load_machine(fs::path folder, const json& fixture, fs::path holder_program) {
  Loaded loaded;
  Setup& setup = loaded.setup;
  State& s = loaded.state;
  setup.folder = std::move(folder);
  setup.holder_program = std::move(holder_program);
  std::error_code ec;
  fs::create_directories(setup.folder, ec);
  const json* drives = member_array(fixture, "drives");
  for (const auto& d : drives ? *drives : json::array({{{"letter", "C"}, {"type", "fixed"}}})) {
    const std::string letter = text_of(d, "letter", "C");
    if (letter.empty()) continue;
    // The setup keeps the letter in upper case and the folder in lower case: "d" is recorded as D
    // and lies in drive_d.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    setup.drives.emplace_back(c, text_of(d, "type", "fixed"));
    fs::create_directories(setup.folder / fmt::format("drive_{}", static_cast<char>(std::tolower(c))), ec);
  }
  if (const json* installs = member_array(fixture, "installs")) {
    for (const auto& fields : *installs) add_install(setup, fields);
  }
  const json* users = member_array(fixture, "userWindows");
  for (const auto& fields :
       users ? *users : json::array({{{"className", "Chrome_WidgetWin_1"}, {"title", "Chat - Web Browser"}}})) {
    Window w;
    w.hwnd = desktop::next_hwnd(s);
    // User windows belong to no played program, so they carry this process's own id, which also
    // serves as their thread id.
    w.pid = static_cast<std::uint32_t>(::getpid());
    w.thread_id = w.pid;
    w.class_name = text_of(fields, "className", "UserWindow");
    w.title = text_of(fields, "title");
    w.rect = rect_of(fields, "rect", Rect{0, 0, 1920, 1040});
    w.role = Role::user;
    s.windows.push_back(std::move(w));
  }
  // No instance has started yet, so the choice is among the user's windows alone.
  desktop::pick_foreground(s);
  if (const json* instances = member_array(fixture, "instances")) {
    for (const auto& fields : *instances) start_instance(setup, s, fields);
  }
  // Files of the user's local application data (Zeziru's own log folders).
  if (fixture.is_object() && fixture.contains("localAppData") && fixture["localAppData"].is_string()) {
    fs::create_directories(setup.local_app_data(), ec);
    fs::copy(fixture["localAppData"].get<std::string>(), setup.local_app_data(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  }
  // A negative or non-numeric value leaves the default in place. Fractions count down to the
  // millisecond: 0.5 becomes 500 ms, and 0 is accepted.
  if (fixture.is_object() && fixture.contains("agentIdleExitSec") && fixture["agentIdleExitSec"].is_number() &&
      fixture["agentIdleExitSec"] >= 0) {
    s.agent_idle_exit =
        std::chrono::milliseconds(static_cast<std::int64_t>(fixture["agentIdleExitSec"].get<double>() * 1000));
  }
  // Machine::launch adds this delay to the current time, and sync_processes creates the launched
  // instance's windows once that moment has passed.
  if (const auto delay = int_of(fixture, "launchDelayMs")) s.launch_delay = std::chrono::milliseconds(*delay);
  if (fixture.is_object() && fixture.contains("approval") && fixture["approval"].is_object()) {
    s.approved = bool_of(fixture["approval"], "approved", false);
    s.approval_answer = text_of(fixture["approval"], "answer", "approve");
  }
  load_user_side(setup, s, fixture);
  return loaded;
}

}  // namespace standin
