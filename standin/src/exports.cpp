/*
 * Plays an export as a chain of dialogs, ending in a small text file. open_entry raises the first
 * box and records it in s.export_dialogs under its handle; ui_set stores the file name in that
 * record, and ui_click carries it from the Save step to the options step. The relay functions
 * answer nullopt for a handle without a record. The records are read and changed inside
 * store().with, while the file is written after that call returns, because work under the lock
 * must not touch files.
 */
#include "exports.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "desktop/model.hpp"
#include "fields.hpp"
#include "relay/table.hpp"

namespace standin::exports {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// What the entries' file dialogs name in "Save as type".
std::string type_of(std::string_view index) {
  if (index == "8") return "Parasolid Files (*.x_t)";
  if (index == "16") return "VRML Files (*.wrl)";
  if (index == "1") return "AutoCAD Files (*.dwg;*.dxf)";
  if (index == "2") return "Hyperlynx (*.hyp)";
  return fmt::format("Export Files {} (*.dat)", index);
}
std::string extension_of(std::string_view index) { return index == "8" ? "x_t" : index == "16" ? "wrl" : "dat"; }

// A dialog can also vanish through press_button or the end of its instance, which leave
// export_dialogs alone. Such a stale record is dropped here on the next lookup, so callers get a
// record only while its window exists.
ExportDialog* dialog_of(State& s, std::int64_t hwnd) {
  const auto it = s.export_dialogs.find(hwnd);
  if (it == s.export_dialogs.end()) return nullptr;
  if (desktop::window(s, hwnd) == nullptr) {
    s.export_dialogs.erase(it);
    return nullptr;
  }
  return &it->second;
}

std::optional<std::int64_t> raise(State& s, std::optional<std::uint32_t> pid, std::string title, std::string body,
                                  std::vector<std::string> buttons) {
  DialogSpec spec;
  spec.pid = pid;
  spec.title = std::move(title);
  spec.class_name = "#32770";
  spec.body = std::move(body);
  spec.buttons = std::move(buttons);
  // Not modal, so the main window stays enabled and close_main is not held back by these boxes.
  spec.modal = false;
  return desktop::raise_dialog(s, spec);
}

}  // namespace

// Any extension other than "wrl" gets the Parasolid text, "dat" included. The doubled braces are
// fmt's way to print single ones.
std::string solid_text(std::string_view extension, std::string_view board) {
  if (extension == "wrl") {
    return fmt::format("#VRML V2.0 utf8\n# {}\nShape {{ geometry Box {{ size 50 40 1.6 }} }}\n", board);
  }
  return fmt::format("**PARASOLID text transmit file**\n**PART1;BOARD={};\n**END_OF_HEADER**\nT51 : TRANSMIT FILE\n", board);
}

// The outcome is plain text in every case, refusals included.
std::string open_entry(State& s, std::size_t instance, std::uint32_t pid, std::string_view index) {
  (void)instance;
  if (!s.export_menu_opened) return "export menu never opened";
  const auto hwnd = raise(s, pid, "Export File", "", {"Save", "Cancel"});
  if (!hwnd) return "no running instance";
  // The record starts in the file name step (options false) with an empty name, which ui_set fills
  // in.
  s.export_dialogs[*hwnd] = ExportDialog{false, std::string(index), ""};
  return "export dialog shown";
}

// nullopt means the handle is missing or has no export dialog; a dialog on which nothing matches
// still answers ok with an empty list.
std::optional<OpResult> find_controls(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  if (!hwnd) return std::nullopt;
  const std::string contains = text_of(args, "contains");
  const std::string id = text_of(args, "automationId");
  return m.store().with([&](State& s) -> std::optional<OpResult> {
    ExportDialog* d = dialog_of(s, *hwnd);
    if (d == nullptr) return std::nullopt;
    json matches = json::array();
    const auto add = [&](std::string name, std::string automation, std::string role, std::string value) {
      const bool named = !contains.empty() && name.find(contains) != std::string::npos;
      // Both filters must hold, and an empty one lets everything through. The name test is
      // case-sensitive: "name" finds "File name:" but not "Save as type:".
      if ((contains.empty() || named) && (id.empty() || id == automation)) {
        matches.push_back({{"automationId", automation}, {"name", name}, {"role", role}, {"value", value}});
      }
    };
    // The options step lists no controls, so its matches are empty.
    if (!d->options) {
      add("File name:", "1001", "edit", d->name);
      add("Save as type:", "FileTypeControlHost", "combobox", type_of(d->index));
    }
    return relay::ok({{"matches", std::move(matches)}});
  });
}

std::optional<OpResult> ui_set(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  if (!hwnd) return std::nullopt;
  const std::string id = text_of(args, "automationId");
  // "text" wins when both keys are given.
  const std::string value = args.contains("text") ? text_of(args, "text") : text_of(args, "value");
  return m.store().with([&](State& s) -> std::optional<OpResult> {
    ExportDialog* d = dialog_of(s, *hwnd);
    if (d == nullptr) return std::nullopt;
    // Only the file name box of the first step can be set; the type box is listed by find_controls
    // but gets this failure.
    if (d->options || id != "1001") return relay::failure("control_not_found", fmt::format("no edit box \"{}\" on window {}", id, *hwnd));
    d->name = value;
    return relay::ok({{"automationId", id}, {"value", value}});
  });
}

std::optional<OpResult> ui_click(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  if (!hwnd) return std::nullopt;
  const std::string name = text_of(args, "name");
  struct Write {
    fs::path file;
    std::string text;
  };
  // Declared outside the lambda so that the file's path and text outlive the locked block.
  std::optional<Write> write;
  auto result = m.store().with([&](State& s) -> std::optional<OpResult> {
    ExportDialog* d = dialog_of(s, *hwnd);
    if (d == nullptr) return std::nullopt;
    const Window* w = desktop::window(s, *hwnd);
    const std::optional<std::uint32_t> pid = w ? std::optional<std::uint32_t>(w->pid) : std::nullopt;
    // A copy, because the erase calls below destroy the record d points at while its name and
    // index are still needed.
    const ExportDialog dialog = *d;
    if (name == "Cancel") {
      s.export_dialogs.erase(*hwnd);
      desktop::close_dialog(s, *hwnd);
      return relay::ok({{"clicked", name}});
    }
    if (!dialog.options && name == "Save") {
      if (dialog.name.empty()) return relay::ok({{"clicked", name}});  // no name: the dialog stays
      s.export_dialogs.erase(*hwnd);
      desktop::close_dialog(s, *hwnd);
      // The options box is a new window with its own record, which takes over the index and name.
      // If no running instance has the pid, no box and no record appear.
      if (const auto options = raise(s, pid, "Export Options", "", {"OK", "Cancel"})) {
        s.export_dialogs[*options] = ExportDialog{true, dialog.index, dialog.name};
      }
      return relay::ok({{"clicked", name}});
    }
    if (dialog.options && name == "OK") {
      s.export_dialogs.erase(*hwnd);
      desktop::close_dialog(s, *hwnd);
      Instance* inst = desktop::first_running(s);
      // The board name is empty when no instance runs or no document is in focus.
      const std::string board = inst && inst->focused < inst->documents.size() ? inst->documents[inst->focused].name : "";
      // Only prepared here and written after the lock is released. Index "8" becomes "x_t" and so
      // Parasolid text; "16" becomes "wrl" and so VRML.
      write = Write{m.setup().local_path(dialog.name), solid_text(extension_of(dialog.index), board)};
      (void)raise(s, pid, "Information", "Export completed", {"OK"});
      return relay::ok({{"clicked", name}});
    }
    // Reached when the button does not belong to the current step, such as "OK" before "Save".
    return relay::failure("control_not_found", fmt::format("no button \"{}\" on window {}", name, *hwnd));
  });
  if (write) {
    std::error_code ec;
    // The error code keeps create_directories from throwing.
    if (write->file.has_parent_path()) fs::create_directories(write->file.parent_path(), ec);
    // Binary mode keeps the line ends as "\n" on Windows.
    std::ofstream(write->file, std::ios::binary) << write->text;
  }
  return result;
}

// Only keys that are present and boolean change a setting, so an empty request just reads both.
// contains comes first because indexing a const json with a missing key is undefined.
json setup(Machine& m, const json& request) {
  return m.store().with([&](State& s) -> json {
    if (request.contains("menuOpened") && request["menuOpened"].is_boolean()) s.export_menu_opened = request["menuOpened"].get<bool>();
    if (request.contains("outjobWrites") && request["outjobWrites"].is_boolean()) s.outjob_3d_writes = request["outjobWrites"].get<bool>();
    return {{"ok", true}, {"menuOpened", s.export_menu_opened}, {"outjobWrites", s.outjob_3d_writes}};
  });
}

}  // namespace standin::exports
