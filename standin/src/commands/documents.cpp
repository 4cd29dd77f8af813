// The played Zeziru's documents: opening a file (a project joins the open
// projects with its variants; any other document is loaded and brought to
// the front), showing, saving and closing one, and what a project file holds.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "commands/board_ascii.hpp"
#include "commands/documents.hpp"
#include "commands/library_model.hpp"
#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::commands {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using eda_checks::text::ascii_lower;

// Projects and workspaces open without becoming a shown document.
bool is_project(const std::string& path) {
  // The path is lower-cased first, so "Main.PrjPcb" matches ".prjpcb". Only the ending counts; the
  // file itself is not looked at.
  const std::string lower = ascii_lower(path);
  return std::ranges::any_of(std::initializer_list<std::string_view>{".prjpcb", ".prjscr", ".dsnwrk", ".libpkg",
                                                                     ".prjfpg", ".prjemb", ".prjmbd"},
                             [&](std::string_view tail) { return lower.ends_with(tail); });
}

// The file names a project file lists on its DocumentPath lines, lower-cased.
std::vector<std::string> listed_names(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The key is looked for anywhere in the line, and the value starts 13 characters on, the
    // length of "DocumentPath=". Only the file name is kept, so "DocumentPath=Sheets\Power.SchDoc"
    // gives "power.schdoc".
    const auto at = line.find("DocumentPath=");
    if (at == std::string::npos) continue;
    names.push_back(ascii_lower(file_name(line.substr(at + 13))));
  }
  return names;
}

// The assembly variants a project file holds, as Zeziru reads them when the
// project opens: [{name, variations: [{designator, kind}]}], one a
// ProjectVariant section, named by its Description.
json read_variants(const fs::path& file) {
  // A file that cannot be opened yields no lines, so the result is then an empty array rather than
  // an error.
  std::ifstream in(file, std::ios::binary);
  json variants = json::array();
  // Points at the variant whose section is being read, inside `variants`. A push_back can move the
  // array's elements, so the pointer is cleared at each section header and set again only after
  // the push.
  json* open = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      open = nullptr;
      if (line.starts_with("[ProjectVariant")) {
        variants.push_back({{"name", ""}, {"variations", json::array()}});
        open = &variants.back();
      }
      continue;
    }
    const auto eq = line.find('=');
    // Keys ahead of the first variant section, or in a section of another kind, are dropped here
    // because no variant is open.
    if (open == nullptr || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "Description") {
      (*open)["name"] = value;
    } else if (key.starts_with("Variation") && key != "VariationCount") {
      std::string designator;
      std::int64_t kind = 0;
      std::size_t begin = 0;
      // Walks the fields between bars: "Designator=R1|Kind=1" gives designator "R1" and kind 1.
      // The last field ends at the value's end, which puts `begin` one past the size and stops the
      // loop. A Kind that is no whole number counts as 0.
      while (begin <= value.size()) {
        std::size_t end = value.find('|', begin);
        if (end == std::string::npos) end = value.size();
        const std::string field = value.substr(begin, end - begin);
        if (field.starts_with("Designator=")) designator = field.substr(11);
        if (field.starts_with("Kind=")) kind = whole_number(field.substr(5)).value_or(0);
        begin = end + 1;
      }
      // A variation without a designator names no part, so it is not listed.
      if (!designator.empty()) (*open)["variations"].push_back({{"designator", designator}, {"kind", kind}});
    }
  }
  return variants;
}

// A file holding a board as this stand-in writes it: {"routing_state": {...}, ...}.
bool is_board_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // With exceptions turned off, text that is not JSON parses to a discarded value. That is no
  // object, so the next line answers false instead of throwing.
  const json parsed = json::parse(in, nullptr, false);
  return parsed.is_object() && parsed.contains("routing_state") && parsed["routing_state"].is_object();
}

}  // namespace

// Zeziru's own name for a document's kind, from its file name.
std::string document_kind(const std::string& path) {
  const std::string lower = ascii_lower(path);
  // Projects are sorted out before the table below, which has no project endings: ".prjpcb" gives
  // "PCBPROJECT", any other project or workspace "PROJECT".
  if (is_project(path)) return lower.ends_with(".prjpcb") ? "PCBPROJECT" : "PROJECT";
  for (const auto& [tail, kind] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {".pcbdoc", "PCB"}, {".schdoc", "SCH"}, {".schlib", "SCHLIB"}, {".pcblib", "PCBLIB"},
           {".outjob", "OUTPUTJOB"}, {".pas", "DELPHISCRIPT"}}) {
    if (lower.ends_with(tail)) return std::string(kind);
  }
  return "TEXT";
}

// Works in two steps. The project lists, the saved sheet and an ASCII board are read from disk
// first; then the lambda given to in_instance changes the instance with those results. A missing
// file and a missing instance both come out as kMissing.
Opened open_document(Machine& m, const std::string& path) {
  std::error_code ec;
  // The error_code overload makes a failed lookup count as "no such file" instead of throwing.
  const bool exists = !path.empty() && fs::is_regular_file(m.setup().local_path(path), ec);
  const std::vector<std::string> listed =
      exists && ascii_lower(path).ends_with(".prjpcb") ? listed_names(m.setup().local_path(path)) : std::vector<std::string>{};
  // Only a .prjpcb file is read for names and variants; the other project kinds join the open
  // projects with both lists empty.
  const json variants = exists && ascii_lower(path).ends_with(".prjpcb") ? read_variants(m.setup().local_path(path)) : json::array();
  // The sheet a saved file holds (null for a file that holds none), and
  // whether anything is drawn on it.
  const json on_disk = exists && ascii_lower(path).ends_with(".schdoc") ? saved_sheet_model(m.setup().local_path(path)) : json();
  const auto drawn_in = [&](const char* key) { return on_disk.contains(key) && on_disk[key].is_array() && !on_disk[key].empty(); };
  const bool drawn = on_disk.is_object() && (drawn_in("parts") || drawn_in("items"));
  const bool saved_library = exists && saved_as_text(m.setup().local_path(path));
  // A board file saved as "PCB ASCII" opens as the board its records hold.
  json ascii_board;
  if (exists && ascii_lower(path).ends_with(".pcbdoc")) {
    std::ifstream in(m.setup().local_path(path), std::ios::binary);
    // 32 bytes are enough to tell the format, so a board in another format is not read whole here.
    // A shorter file leaves the buffer part filled, and the resize to gcount cuts off the unused
    // zeros.
    std::string head(32, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (is_ascii_board(head)) {
      std::string text = head;
      // Goes on from where the head ended, so head and rest together are the whole file.
      text.append(std::istreambuf_iterator<char>(in), {});
      ascii_board = read_ascii_board(text);
      ascii_board["routing_state"]["file"] = path;
    }
  }
  return in_instance(m, [&](State& s, Instance& inst, std::size_t index) -> Opened {
           if (!exists) return Opened::kMissing;
           if (is_project(path)) {
             // A project that is already open keeps the names and variants of its first opening.
             // Changes to its file show only once it has been closed and opened again.
             if (std::ranges::none_of(inst.projects, [&](const auto& p) { return same_path(m.setup(), p.first, path); })) {
               inst.projects.emplace_back(path, listed);
               // Any variants still held for this path go first, so that project_variants, which
               // takes the first match, finds the new ones.
               std::erase_if(inst.project_variants, [&](const auto& p) { return same_path(m.setup(), p.first, path); });
               inst.project_variants.emplace_back(path, variants);
             }
             // Opening a project leaves `focused` alone: the document in front stays there.
             return Opened::kProject;
           }
           auto doc = find_document(m.setup(), inst, path);
           if (doc == inst.documents.end()) {
             Document opened{file_name(path), path, false};
             // A file of the played disk brings the board or library it carries.
             const auto& files = m.setup().files;
             // The played disk's entry comes before anything found in the file: the ASCII board
             // and the JSON board are tried only when `files` has no entry under the normalized
             // local path.
             if (const auto known = files.find(m.setup().local_path(path).lexically_normal().string()); known != files.end()) {
               opened.board = known->second.board;
               // A library saved since the start reopens as saved, not as its fixture.
               if (!saved_library) opened.library = known->second.library;
               opened.sheet = known->second.sheet;
             } else if (ascii_board.is_object()) {
               opened.board = m.setup().local_path(path).string();
               opened.board_data = std::move(ascii_board);
             } else if (ascii_lower(path).ends_with(".pcbdoc") && is_board_file(m.setup().local_path(path))) {
               opened.board = m.setup().local_path(path).string();  // a board new_pcb or build_board wrote
             }
             // A sheet saved in this session opens as it was saved while its file
             // holds what the save wrote; a file that now holds another sheet
             // the played Zeziru saved (a copy put in its place) opens as it
             // holds it; one the played disk does not carry (a copy of the
             // empty sheet template, also one put in place of a saved sheet)
             // opens empty.
             if (ascii_lower(path).ends_with(".schdoc")) {
               const auto saved = inst.saved_sheets.find(sheet_key(m.setup(), path));
               // Three outcomes replace the sheet: the saved model when the file still equals it,
               // the file's own model when something is drawn there, else an empty page. The last
               // two need a sheet saved earlier in this session or no sheet from the played disk.
               // With neither, the played disk's sheet stays.
               if (saved != inst.saved_sheets.end() && on_disk == saved->second) {
                 opened.sheet = path;
                 opened.sheet_data = saved->second;
               } else if (drawn && (saved != inst.saved_sheets.end() || opened.sheet.empty())) {
                 opened.sheet = path;
                 opened.sheet_data = on_disk;
               } else if (opened.sheet.empty() || saved != inst.saved_sheets.end()) {
                 opened.sheet = path;
                 opened.sheet_data = {{"items", json::array()}, {"page", {{"orientation", 0}, {"style", 6}}}};
               }
             }
             inst.documents.push_back(std::move(opened));
             // push_back may invalidate iterators, and `doc` was the end iterator anyway, so it is
             // taken afresh before the index is worked out from it below.
             doc = inst.documents.end() - 1;
           } else if (doc->path.empty()) {
             // find_document can match a document without a path by its name alone. It takes on
             // the path here, so later lookups match it by path.
             doc->path = path;
           }
           inst.focused = static_cast<std::size_t>(doc - inst.documents.begin());
           desktop::refresh_main(s, index);
           return Opened::kDocument;
         })
      .value_or(Opened::kMissing);
}

bool show_document(Machine& m, const std::string& path) {
  return in_instance(m, [&](State& s, Instance& inst, std::size_t index) {
           const auto doc = find_document(m.setup(), inst, path);
           if (doc == inst.documents.end()) return false;
           inst.focused = static_cast<std::size_t>(doc - inst.documents.begin());
           desktop::refresh_main(s, index);
           return true;
         })
      .value_or(false);
}

std::expected<bool, std::string> save_document(Machine& m, const std::string& path) {
  const auto save = in_instance(m, [&](State&, Instance& inst, std::size_t index) -> std::optional<Save> {
    const auto doc = find_document(m.setup(), inst, path);
    if (doc == inst.documents.end()) return std::nullopt;
    return begin_save(index, *doc);
  });
  // Two layers of optional: the outer is empty when no instance runs, the inner when the document
  // is not open. Both give the same error.
  if (!save || !*save) return std::unexpected("document not open: " + path);
  // begin_save fills in `answer` only for a document without changes, so nothing is written and
  // the result is false.
  if ((*save)->answer) return false;
  // Runs after the in_instance call has returned, since end_save writes the file and then enters
  // the store by itself.
  const json written = end_save(m, **save);
  if (written.value("saved", false) != true) return std::unexpected(written.value("error", std::string("not saved")));
  return true;
}

bool close_document(Machine& m, const std::string& path) {
  return in_instance(m, [&](State& s, Instance& inst, std::size_t index) {
           // A project may be open as a project and as a document at once:
           // closing it closes both.
           const auto project =
               std::ranges::find_if(inst.projects, [&](const auto& p) { return same_path(m.setup(), p.first, path); });
           const bool was_project = project != inst.projects.end();
           if (was_project) inst.projects.erase(project);
           // Dropping the variants makes project_variants read the project's file again until the
           // project is next opened.
           std::erase_if(inst.project_variants, [&](const auto& p) { return same_path(m.setup(), p.first, path); });
           const auto doc = find_document(m.setup(), inst, path);
           if (doc == inst.documents.end()) return was_project;
           const auto at = static_cast<std::size_t>(doc - inst.documents.begin());
           inst.documents.erase(doc);
           // Keeps `focused` on the same document when an earlier one goes: with three open and
           // the third in front (2), closing the first gives 1. Closing the last one while it is
           // in front moves to the one before it; closing a middle one in front leaves the index,
           // which now means the next document. With none left it is 0.
           if (inst.focused > at || inst.focused >= inst.documents.size()) inst.focused = inst.focused > 0 ? inst.focused - 1 : 0;
           desktop::refresh_main(s, index);
           return true;
         })
      .value_or(false);
}

json project_variants(Machine& m, const std::string& path) {
  const auto held = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::optional<json> {
    const auto it =
        std::ranges::find_if(inst.project_variants, [&](const auto& p) { return same_path(m.setup(), p.first, path); });
    if (it == inst.project_variants.end()) return std::nullopt;
    return it->second;
  });
  if (held && *held) return **held;
  return read_variants(m.setup().local_path(path));
}


bool same_path(const Setup& setup, const std::string& a, const std::string& b) {
  // Both paths go through the same mapping, normalizing and slash change, so two spellings of one
  // file compare equal. Letter case is ignored for ASCII letters only.
  std::string x = setup.local_path(a).lexically_normal().string(), y = setup.local_path(b).lexically_normal().string();
  std::ranges::replace(x, '\\', '/');
  std::ranges::replace(y, '\\', '/');
  return eda_checks::text::iequals_ascii(x, y);
}

std::string sheet_key(const Setup& setup, const std::string& path) {
  // Takes the same steps as same_path but yields a string to look up in `saved_sheets`. The two
  // must stay in step, or a saved sheet would not be found under another spelling of its path.
  std::string key = setup.local_path(path).lexically_normal().string();
  std::ranges::replace(key, '\\', '/');
  return ascii_lower(key);
}

std::string file_name(std::string_view path) {
  // Cuts at either kind of slash, whatever the platform. A path without one is returned whole; one
  // that ends in a slash gives an empty name.
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<Document>::iterator find_document(const Setup& setup, Instance& inst, const std::string& path) {
  return std::ranges::find_if(inst.documents, [&](const Document& d) {
    return same_path(setup, d.path, path) || (d.path.empty() && eda_checks::text::iequals_ascii(d.name, file_name(path)));
  });
}

void show_board(const Setup& setup, State& s, Instance& inst, std::size_t index, const std::string& path,
                const fs::path& file, const json& board) {
  auto doc = find_document(setup, inst, path);
  if (doc == inst.documents.end()) {
    inst.documents.push_back(Document{file_name(path), path, false});
    doc = inst.documents.end() - 1;
  }
  doc->board = file.string();
  doc->board_data = board;
  // The document now counts as unchanged, so a save_document right after this writes nothing and
  // returns false.
  doc->dirty = false;
  inst.focused = static_cast<std::size_t>(doc - inst.documents.begin());
  desktop::refresh_main(s, index);
}

// Empty pieces are kept: "a||b" gives "a", "", "b", and an empty text gives one empty piece, not
// none.
std::vector<std::string> split_text(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find(sep, start);
    out.emplace_back(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return out;
    start = cut + 1;
  }
}

std::vector<std::vector<std::string>> payload_fields(const AgentCall& call) {
  std::vector<std::vector<std::string>> out;
  const std::string payload = call.payload.value_or("");
  // Blank lines, such as the piece after a final newline, give no row, while empty fields stay:
  // "R1|10\r\nR2|\n" becomes ["R1", "10"] and ["R2", ""].
  for (std::string line : payload.empty() ? std::vector<std::string>{} : split_text(payload, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(split_text(line, '|'));
  }
  return out;
}

std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t v = 0;
  // The whole text must be used up, so "12a", " 12" and "+12" give nothing, as does a number too
  // large for 64 bits. "-12" is accepted.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

Save begin_save(std::size_t instance, const Document& doc) {
  if (!doc.dirty) return {json{{"ok", true}, {"saved", false}, {"path", doc.path}}};
  Save save{std::nullopt, instance, doc.path, doc.sheet_data, doc.library_data, nullptr, doc.board};
  // The board is handed on only when the document holds its data. Otherwise it stays null and
  // end_save falls through to the file's own bytes.
  if (!doc.board.empty() && doc.board_data.is_object()) save.board = doc.board_data;
  return save;
}

json end_save(Machine& m, const Save& save) {
  const fs::path file = m.setup().local_path(save.path);
  std::string bytes;
  if (save.sheet.is_object()) {
    bytes = sheet_file_bytes(save.sheet);  // a sheet is saved as its binary file
  } else if (save.library.is_object()) {
    bytes = library_file_text(save.library);
  } else if (save.board.is_object() && file.lexically_normal() == fs::path(save.board_file).lexically_normal()) {
    bytes = save.board.dump();
  } else {
    // With no model to write, the file's present bytes are written back. They must be read before
    // the output stream below opens, because that truncates the file.
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return {{"ok", false}, {"saved", false}, {"error", "cannot write " + save.path}};
  m.store().with([&](State& s) {
    Instance& inst = s.instances[save.instance];
    // The document is looked up again, as the list may have changed since begin_save. An exact
    // comparison will do, because the path came from the document itself.
    const auto doc = std::ranges::find(inst.documents, save.path, &Document::path);
    if (doc == inst.documents.end()) return;  // closed meanwhile
    doc->dirty = false;
    // Remembers the sheet as saved, for open_document to compare with what the file holds when it
    // is opened again.
    if (save.sheet.is_object()) inst.saved_sheets[sheet_key(m.setup(), save.path)] = save.sheet;
    desktop::refresh_main(s, save.instance);
  });
  return {{"ok", true}, {"saved", true}, {"path", save.path}};
}

}  // namespace standin::commands
