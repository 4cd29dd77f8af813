// The Import Wizard's windows, pages and controls, and the files its Finish writes.
#include "wizard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>

#include "desktop/model.hpp"
#include "fields.hpp"
#include "relay/table.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::wizard {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using eda_checks::text::ascii_lower;

// Plays a wizard whose whole progress sits in one JSON object, s.import_wizard, which is null
// while no wizard is open. open creates that object, the tree and find functions report it, and
// the click, set and key functions move it from page to page. Its file dialog is a second window,
// known by the "dialog" member, where 0 means closed. Finish copies what it needs, closes the
// windows and then writes the project files outside the store. The array here gives the order in
// which Next walks the later pages.
constexpr const char* kPages[] = {"Sheet_Files", "Sheet_Options", "Sheet_IntLib", "Sheet_Output", "Sheet_Finish"};
// The first word matters: "EAGLE" decides which page follows and which row can be hidden, and the
// word before the first space goes into the window title.
constexpr const char* kImporters[] = {"OrCAD Designs and Libraries", "EAGLE Projects and Designs", "PADS Designs and Libraries"};

// Taken from the steady clock, so a change of the system time cannot shorten or stretch the output
// page. The value is good only for comparing with another one from here.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

json* open_wizard(State& s) { return s.import_wizard.is_object() ? &s.import_wizard : nullptr; }

// A handle of 0 is refused first, because callers pass 0 when the request has no hwnd.
bool is_wizard(State& s, std::int64_t hwnd) {
  const json* w = open_wizard(s);
  return w && hwnd != 0 && (*w)["hwnd"] == hwnd;
}
// The zero test matters more here: "dialog" is 0 while the file dialog is closed, and a request
// without a handle would otherwise match it.
bool is_dialog(State& s, std::int64_t hwnd) {
  const json* w = open_wizard(s);
  return w && hwnd != 0 && (*w)["dialog"] == hwnd;
}

// Closes the file dialog before the wizard and skips windows that are already gone. Resetting the
// state to null is what lets open start a new wizard, and it ends the use of any member read
// through an earlier reference.
void close_all(State& s) {
  json* w = open_wizard(s);
  if (!w) return;
  for (const char* key : {"dialog", "hwnd"}) {
    if (const auto h = (*w)[key].get<std::int64_t>(); h != 0 && desktop::window(s, h)) desktop::close_dialog(s, h);
  }
  s.import_wizard = nullptr;
}

// Sheet_Output moves on by itself once its time has passed.
void settle(json& w) {
  // No timer runs. The page changes when ui_tree or ui_click next looks at it, so those functions
  // must call this before reading "page".
  if (w["page"] == "Sheet_Output" && now_ms() >= w["outputDue"].get<std::int64_t>()) w["page"] = "Sheet_Finish";
}

// Centres use integer division, so a left of 20 and a width of 361 give a centerX of 200.
json node_rect(std::int64_t left, std::int64_t top, std::int64_t w, std::int64_t h) {
  return {{"x", left}, {"y", top}, {"w", w}, {"h", h}, {"centerX", left + w / 2}, {"centerY", top + h / 2}};
}

// The importer rows of the chooser's list, top to bottom.
std::vector<std::string> importer_rows(const State& s) {
  std::vector<std::string> rows;
  for (const char* r : kImporters) {
    // The setting "noEagleRow" hides the row, and the rows after it move up. Callers therefore
    // need this list, not kImporters, to map a position to a name.
    if (std::string_view(r).starts_with("EAGLE") && bool_of(s.import_wizard_setup, "noEagleRow", false)) continue;
    rows.emplace_back(r);
  }
  return rows;
}

// Rows repeat every 24 units and are 22 high, which leaves a gap of 2. In a window with its top at
// 100, row 2 runs from 208 to 230. ui_tree reports these rectangles and click tests against them,
// so a click on a reported centre hits its row.
Rect row_rect(const Window& w, std::size_t i) {
  const std::int64_t top = w.rect.top + 60 + static_cast<std::int64_t>(i) * 24;
  return {w.rect.left + 20, top, w.rect.right - 20, top + 22};
}

// The word boundary keeps a short name such as "x" from matching the end of a longer one such as
// "max". A missing attribute gives an empty text.
std::string attr(const std::string& tag, const char* name) {
  const std::regex re(std::string("\\b") + name + "=\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(tag, m, re) ? m[1].str() : std::string();
}

// Millimetres to board units, with 0.0254 mm to the mil and 10000 units to the mil: "2.54" gives
// 1000000. Empty text parses as 0, so a missing coordinate lands at 0.
std::int64_t units(const std::string& mm) {
  char* end = nullptr;
  const double v = std::strtod(mm.c_str(), &end);
  return static_cast<std::int64_t>(std::llround(v / 0.0254 * 10000.0));
}

// The imported board as the stand-in's board file: each <element> a part,
// each <contactref> of a signal a pad on that net, each <via> a via.
json board_from_eagle(const std::string& text, const std::string& board_path) {
  // Rows are built by position and must keep the column order that the board tools read: a pad has
  // x and y in columns 2 and 3, its size in 4 and 5, its layer in 7 and its net in 9.
  json comps = json::array(), pads = json::array(), vias = json::array();
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> at;
  // The blank after the tag name keeps "<elements>" from matching as an element. The signal body
  // is matched lazily, so it ends at the nearest closing tag, and [\s\S] lets it run over line
  // breaks.
  const std::regex element(R"(<element\s[^>]*>)"), signal(R"(<signal\s[^>]*>([\s\S]*?)</signal>)"),
      contact(R"(<contactref\s[^>]*>)"), via(R"(<via\s[^>]*>)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
    const std::string tag = it->str();
    const std::string name = attr(tag, "name");
    const auto x = units(attr(tag, "x")), y = units(attr(tag, "y"));
    // Kept for the pads below, which find their part by name. The elements must therefore all be
    // read before the signals.
    at[name] = {x, y};
    comps.push_back({name, x, y, 0, 1, attr(tag, "package"), 1, attr(tag, "library")});
  }
  for (auto it = std::sregex_iterator(text.begin(), text.end(), signal); it != std::sregex_iterator(); ++it) {
    const std::string whole = it->str();
    // Cut after the first ">" so that only the opening tag is searched and a name inside the body
    // cannot be taken for the net's.
    const std::string net = attr(whole.substr(0, whole.find('>') + 1), "name");
    const std::string body = (*it)[1].str();
    for (auto c = std::sregex_iterator(body.begin(), body.end(), contact); c != std::sregex_iterator(); ++c) {
      const std::string ref = attr(c->str(), "element");
      // Each pad takes the position of its part, so the pads of one part share a point. A
      // reference to an unknown part puts the pad at 0, 0.
      const auto [x, y] = at.count(ref) ? at[ref] : std::pair<std::int64_t, std::int64_t>{0, 0};
      pads.push_back({ref, attr(c->str(), "pad"), x, y, 472441, 157480, 0, 1, 0, net, 2});
    }
    for (auto v = std::sregex_iterator(body.begin(), body.end(), via); v != std::sregex_iterator(); ++v) {
      vias.push_back({units(attr(v->str(), "x")), units(attr(v->str(), "y")), 177165, 78740, 1, 32, net});
    }
  }
  // Only the parts, pads, vias and file path come from the input. The two-layer stack, the empty
  // rules and the outline of 2000 by 1500 mil are the same for each import.
  return {{"layer_stack", {{"ok", true}, {"copperLayers", 2}, {"totalUm", 1600},
                           {"layers", {{{"layerId", 1}, {"name", "Top Layer"}, {"copperUm", 35}},
                                       {{"layerId", 32}, {"name", "Bottom Layer"}, {"copperUm", 35}}}}}},
          {"rules", json::array()},
          {"routing_state", {{"ok", true}, {"file", board_path}, {"comps", comps}, {"pads", pads}, {"vias", vias},
                             {"tracks", json::array()}, {"arcs", json::array()}, {"polys", json::array()},
                             {"keepouts", json::array()}, {"unrouted", 0},
                             {"outline", {{0, 0, 0}, {20000000, 0, 0}, {20000000, 15000000, 0}, {0, 15000000, 0}}}}}};
}

// Creates the folders on the way and replaces an existing file. Failures are not reported.
void write_text(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as empty text, so a missing board still leads to an import,
// one without parts.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Finish: the project, its sheet and board beside it, and the log with the
// importer's ERROR: lines (one for every <hole> it cannot carry over).
void write_import(const Setup& setup, const json& files, const std::string& out_dir) {
  // Finish with no file added writes nothing.
  if (!files.is_array() || files.empty()) return;
  // Turns backslashes into slashes before asking the setup for the local path. The chosen files
  // and the output folder both pass through here.
  const auto local = [&](std::string text) {
    std::ranges::replace(text, '\\', '/');
    return setup.local_path(text);
  };
  const fs::path first = local(files[0].get<std::string>());
  // An empty output folder means the folder of the first file. That file's stem also names the
  // whole project, whichever files follow it.
  const fs::path folder = out_dir.empty() ? first.parent_path() : local(out_dir);
  const std::string stem = first.stem().string();
  std::string brd;
  for (const json& f : files) {
    const fs::path p = local(f.get<std::string>());
    // The extension is compared without case. With several boards in the list the last one is
    // used.
    if (ascii_lower(p.extension().string()) == ".brd") brd = read_text(p);
  }
  const fs::path board = folder / (stem + ".PcbDoc");
  write_text(folder / (stem + ".SchDoc"), "imported from " + first.filename().string() + "\n");
  write_text(board, board_from_eagle(brd, board.string()).dump());
  std::string log = "EAGLE import of " + first.filename().string() + "\r\n";
  // Steps on by one character after each hit, so each "<hole " in the text gives one log line: a
  // board with two holes logs two errors. Without a board the loop does not run.
  for (std::size_t at = brd.find("<hole "); at != std::string::npos; at = brd.find("<hole ", at + 1)) {
    log += "ERROR: Hole not imported\r\n";
  }
  write_text(folder / (stem + ".LOG"), log);
  // The documents are named without a folder, which works because they are written beside the
  // project file.
  write_text(folder / (stem + ".PrjPcb"), "[Design]\r\nVersion=1.0\r\n[Document1]\r\nDocumentPath=" + stem +
                                              ".SchDoc\r\n[Document2]\r\nDocumentPath=" + stem + ".PcbDoc\r\n");
}

}  // namespace

void open(State& s, std::uint32_t pid) {
  // One wizard at a time: a second request leaves the open one as it is, with its page and files.
  if (open_wizard(s)) return;
  DialogSpec box;
  box.pid = pid;
  box.title = "Import Wizard";
  box.class_name = "TImportWizardForm";
  box.body = "Import Wizard";
  box.buttons = {"Back", "Next", "Cancel"};
  box.modal = false;
  const auto hwnd = desktop::raise_dialog(s, box);
  if (!hwnd) return;
  // Each member is set here because the helpers read them without checking that they exist.
  // Numbers start at 0 and texts empty, and those values mean "not set" elsewhere.
  s.import_wizard = {{"hwnd", *hwnd}, {"dialog", 0}, {"page", "Sheet_Welcome"}, {"importer", ""}, {"files", json::array()},
                     {"fileText", ""}, {"outDir", ""}, {"outputDue", 0}};
}

std::optional<OpResult> ui_tree(State& s, std::int64_t hwnd) {
  // The dialog is tested before the wizard, as it has a window of its own. What was typed there
  // shows as the edit's value until Enter or Cancel clears it.
  if (is_dialog(s, hwnd)) {
    const json& w = s.import_wizard;
    return relay::ok({{"root", {{"name", "Load EAGLE Designs"}, {"role", "window"},
                                {"children", {{{"name", "File name:"}, {"role", "edit"}, {"automationId", "1148"}, {"value", w["fileText"]}},
                                              {{"name", "Open"}, {"role", "button"}}, {{"name", "Cancel"}, {"role", "button"}}}}}}});
  }
  if (!is_wizard(s, hwnd)) return std::nullopt;
  json& w = s.import_wizard;
  settle(w);
  const Window* win = desktop::window(s, hwnd);
  const std::string page = w["page"];
  json controls = json::array();
  // Needs the window for its position, so no rows are listed when the window is gone.
  if (page == "Sheet_Importers" && win) {
    const auto rows = importer_rows(s);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Rect r = row_rect(*win, i);
      controls.push_back({{"name", rows[i]}, {"role", "listitem"}, {"rect", node_rect(r.left, r.top, r.width(), r.height())}});
    }
  }
  if (page == "Sheet_Files") {
    for (const json& f : w["files"]) controls.push_back({{"name", f}, {"role", "listitem"}});
  }
  if (page == "Sheet_IntLib") controls.push_back({{"automationId", "DirEdit_IntLib"}, {"role", "edit"}, {"value", w["outDir"]}});
  json children = json::array({{{"automationId", page}, {"role", "pane"}, {"name", ""}, {"children", std::move(controls)}}});
  for (const char* b : {"Back", "Next", "Finish", "Cancel"}) children.push_back({{"name", b}, {"role", "button"}});
  if (page == "Sheet_Files") children.push_back({{"name", "Add"}, {"role", "button"}});
  return relay::ok({{"root", {{"name", win ? win->title : ""}, {"role", "window"}, {"children", std::move(children)}}}});
}

std::optional<OpResult> find_controls(State& s, std::int64_t hwnd, const json& args) {
  const std::string id = text_of(args, "automationId");
  if (is_dialog(s, hwnd) && id == "1148") {
    return relay::ok({{"matches", {{{"automationId", "1148"}, {"name", "File name:"}, {"role", "combobox"},
                                    {"value", s.import_wizard["fileText"]}}}}});
  }
  if (is_wizard(s, hwnd) && id == "DirEdit_IntLib") {
    json matches = json::array();
    // On another page the answer is an empty match list rather than none, since the wizard does
    // own this window.
    if (s.import_wizard["page"] == "Sheet_IntLib") {
      matches.push_back({{"automationId", id}, {"role", "edit"}, {"value", s.import_wizard["outDir"]}});
    }
    return relay::ok({{"matches", std::move(matches)}});
  }
  return std::nullopt;
}

// Only picks an importer: the page stays until Next is clicked. A point outside the rows is
// answered as clicked too and keeps the earlier choice.
std::optional<OpResult> click(State& s, std::int64_t hwnd, std::int64_t x, std::int64_t y) {
  if (!is_wizard(s, hwnd)) return std::nullopt;
  json& w = s.import_wizard;
  const Window* win = desktop::window(s, hwnd);
  if (w["page"] == "Sheet_Importers" && win) {
    const auto rows = importer_rows(s);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Rect r = row_rect(*win, i);
      // Left and top edges belong to the row, right and bottom do not. A row from 208 to 230 takes
      // y 208 to 229, and 230 falls into the gap.
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) w["importer"] = rows[i];
    }
  }
  return relay::ok({{"clicked", true}, {"x", x}, {"y", y}});
}

std::optional<OpResult> ui_set(State& s, const json& args) {
  const auto hwnd = int_of(args, "hwnd").value_or(0);
  // "text" is taken first and "value" serves when it is absent.
  const std::string text = text_of(args, "text", text_of(args, "value"));
  if (is_dialog(s, hwnd) && text_of(args, "name") == "File name:") {
    // With "refuseFileName" set the old text stays. The answer carries the text now in the box, so
    // the caller can see that its own was not taken.
    if (!bool_of(s.import_wizard_setup, "refuseFileName", false)) s.import_wizard["fileText"] = text;
    return relay::ok({{"name", "File name:"}, {"value", s.import_wizard["fileText"]}});
  }
  if (is_wizard(s, hwnd) && text_of(args, "automationId") == "DirEdit_IntLib") {
    if (s.import_wizard["page"] != "Sheet_IntLib") return relay::failure("control_not_found", "no DirEdit_IntLib on this page");
    s.import_wizard["outDir"] = text;
    return relay::ok({{"automationId", "DirEdit_IntLib"}, {"value", text}});
  }
  return std::nullopt;
}

std::optional<OpResult> press_key(State& s, std::int64_t hwnd, std::string_view key) {
  const std::string lower = ascii_lower(key);
  if (is_dialog(s, hwnd)) {
    if (lower == "enter") {
      json& w = s.import_wizard;
      // Enter on an empty box adds nothing but still closes the dialog. The same file can be added
      // twice, as no check is made.
      if (!w["fileText"].get<std::string>().empty()) w["files"].push_back(w["fileText"]);
      w["fileText"] = "";
      desktop::close_dialog(s, hwnd);
      // Has to follow the closing, or is_dialog would go on matching the old handle and Add would
      // not raise a new dialog.
      w["dialog"] = 0;
    }
    return relay::ok({{"pressed", std::string(key)}});
  }
  if (is_wizard(s, hwnd)) {
    if (lower == "escape") close_all(s);
    return relay::ok({{"pressed", std::string(key)}});
  }
  return std::nullopt;
}

std::optional<OpResult> ui_click(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd").value_or(0);
  const std::string name = text_of(args, "name");
  // Carries the files and the output folder out of the store access, since the wizard's state is
  // gone by the time they are written.
  struct Press {
    OpResult result;
    json files;
    std::string out_dir;
    bool finish = false;
  };
  auto press = m.store().with([&](State& s) -> std::optional<Press> {
    if (is_dialog(s, hwnd)) {
      json& w = s.import_wizard;
      // Drops the typed text but keeps the files added earlier, and frees "dialog" so that Add can
      // raise the dialog again.
      if (name == "Cancel") {
        desktop::close_dialog(s, hwnd);
        w["dialog"] = 0;
        w["fileText"] = "";
      }
      return Press{relay::ok({{"clicked", name}})};
    }
    if (!is_wizard(s, hwnd)) return std::nullopt;
    json& w = s.import_wizard;
    settle(w);
    const std::string page = w["page"];
    Window* win = desktop::window(s, hwnd);
    if (name == "Cancel") {
      close_all(s);
      return Press{relay::ok({{"clicked", name}})};
    }
    if (name == "Next") {
      // The page named by "stallOn" ignores Next while the click is still answered as done, so the
      // caller notices only by reading the page.
      if (page == text_of(s.import_wizard_setup, "stallOn")) return Press{relay::ok({{"clicked", name}})};
      if (page == "Sheet_Welcome") {
        w["page"] = "Sheet_Importers";
      } else if (page == "Sheet_Importers" && !w["importer"].get<std::string>().empty()) {
        const std::string importer = w["importer"];
        // "EAGLE Projects and Designs" turns the title into "EAGLE Import Wizard".
        if (win) win->title = importer.substr(0, importer.find(' ')) + " Import Wizard";
        w["page"] = importer.starts_with("EAGLE") ? "Sheet_Files" : "Sheet_Unsupported";
      } else {
        const auto at = std::find(std::begin(kPages), std::end(kPages), page);
        // Sheet_Output is left out because only settle may move it on, and Sheet_Finish because it
        // is the last entry and at + 1 would point past the array.
        if (at != std::end(kPages) && page != "Sheet_Output" && page != "Sheet_Finish") {
          w["page"] = *(at + 1);
          if (w["page"] == "Sheet_Output") {
            // The due time is fixed on entering the page, 1500 ms ahead unless "outputMs" says
            // otherwise. With 0 the next look at the wizard already shows Sheet_Finish.
            w["outputDue"] = now_ms() + int_of(s.import_wizard_setup, "outputMs").value_or(1500);
          }
        }
      }
      return Press{relay::ok({{"clicked", name}})};
    }
    if (name == "Add" && page == "Sheet_Files") {
      // A second click on Add while the dialog is up is answered but raises no other one. If
      // raising fails, "dialog" stays 0 and Add can be tried again.
      if (w["dialog"] == 0) {
        DialogSpec box;
        box.pid = win ? std::optional<std::uint32_t>(win->pid) : std::nullopt;
        box.title = "Load EAGLE Designs";
        box.class_name = "#32770";
        box.body = "File name:";
        box.buttons = {"Open", "Cancel"};
        box.modal = false;
        if (const auto dialog = desktop::raise_dialog(s, box)) w["dialog"] = *dialog;
      }
      return Press{relay::ok({{"clicked", name}})};
    }
    if (name == "Finish" && page == "Sheet_Finish") {
      // The files and the folder are copied before close_all resets the state they live in.
      Press done{relay::ok({{"clicked", name}}), w["files"], w["outDir"].get<std::string>(), true};
      close_all(s);
      return done;
    }
    return Press{relay::failure("control_not_found", fmt::format("no button \"{}\" on this page", name))};
  });
  if (!press) return std::nullopt;
  // Done after the store access has ended, so reading and writing the files does not hold the
  // state. The click's answer does not depend on the outcome.
  if (press->finish) write_import(m.setup(), press->files, press->out_dir);
  return press->result;
}

// Replaces the earlier settings as a whole, so a key left out of the request goes back to its
// default. An open wizard keeps its page, but its next steps follow the new settings.
json setup(Machine& m, const json& request) {
  json wanted = json::object();
  for (const char* key : {"stallOn", "refuseFileName", "noEagleRow", "outputMs"}) {
    if (request.contains(key)) wanted[key] = request[key];
  }
  m.store().with([&](State& s) { s.import_wizard_setup = wanted; });
  return {{"ok", true}, {"importWizard", wanted}};
}

}  // namespace standin::wizard
