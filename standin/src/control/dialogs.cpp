// Dialogs raised and answered from outside: a box of any title, body and
// buttons on an instance, and a button pressed on it.
#include "changeorder.hpp"
#include "exports.hpp"
#include "control/table.hpp"
#include "fields.hpp"
#include "tools.hpp"
#include "wizard.hpp"

namespace standin::control {

namespace {

using nlohmann::json;

// Builds a dialog from the request's fields and raises it through the machine, and presses a named
// button on a window given by its handle. The handle in the first action's answer is what the
// second one expects. The table also routes the setup actions of four other modules.
json raise_dialog(Machine& m, const json& request) {
  DialogSpec box;
  if (const auto pid = int_of(request, "pid")) box.pid = static_cast<std::uint32_t>(*pid);
  box.title = text_of(request, "title", box.title);
  box.class_name = text_of(request, "className", box.class_name);
  box.body = text_of(request, "body");
  if (request.contains("buttons") && request["buttons"].is_array()) {
    // An array replaces the preset buttons even when it is empty; entries that are no strings are
    // skipped.
    box.buttons.clear();
    for (const auto& b : request["buttons"]) {
      if (b.is_string()) box.buttons.push_back(b.get<std::string>());
    }
  }
  box.modal = bool_of(request, "modal", true);
  const auto raised = m.raise_dialog(box);
  return raised ? json{{"hwnd", *raised}, {"ok", true}} : json{{"error", "no running instance"}, {"ok", false}};
}

json press_button(Machine& m, const json& request) {
  const auto hwnd = int_of(request, "hwnd");
  // Without a handle the press is not tried and the action reports failure.
  return done(hwnd && m.press_button(*hwnd, text_of(request, "button")));
}

constexpr Row<Handler> kRows[] = {
    {"raise_dialog", raise_dialog},
    {"press_button", press_button},
    {"change_order", changeorder::setup},
    {"tool_dialogs", tools::setup},
    {"export_3d", exports::setup},
    {"import_wizard", wizard::setup},
};

}  // namespace

Rows dialog_actions() { return kRows; }

}  // namespace standin::control
