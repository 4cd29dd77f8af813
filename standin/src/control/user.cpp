// What the played user answers and sees: the answer to the shell approval
// prompt, the captions shown over the desktop, the notifications, the UAC
// prompt of an installer, and Zeziru's downloads page.
#include "control/table.hpp"
#include "fields.hpp"

namespace standin::control {

namespace {

using nlohmann::json;

json set_approval(Machine& m, const json& request) {
  m.set_approval(bool_of(request, "approved", false), text_of(request, "answer", "approve"));
  return done(true);
}

json captions(Machine& m, const json&) {
  return m.store().with([](State& s) { return json{{"captions", s.captions}, {"ok", true}, {"showing", s.caption}}; });
}

// The notifications so far; with `error` (a text, empty for none) the next
// ones fail with it.
json notices(Machine& m, const json& request) {
  return m.store().with([&](State& s) {
    if (request.contains("error")) s.notify_error = text_of(request, "error");
    return json{{"notices", s.notices}, {"ok", true}};
  });
}

// The person at the UAC prompt: `answer` "yes" lets the installer run, "no" denies it.
json uac_answer(Machine& m, const json& request) {
  return m.answer_uac(text_of(request, "answer") == "yes");
}

// Zeziru's downloads page: `status` and `body` replace it.
json downloads_page(Machine& m, const json& request) {
  return m.store().with([&](State& s) {
    if (const auto status = int_of(request, "status")) s.downloads_status = static_cast<int>(*status);
    if (request.contains("body")) s.downloads_body = text_of(request, "body");
    return json{{"ok", true}};
  });
}

// The programs started through the desktop so far ({path, arguments, started}).
json started(Machine& m, const json&) {
  return m.store().with([](State& s) { return json{{"ok", true}, {"started", s.started}}; });
}

constexpr Row<Handler> kRows[] = {
    {"set_approval", set_approval},
    {"captions", captions},
    {"notices", notices},
    {"uac_answer", uac_answer},
    {"downloads_page", downloads_page},
    {"started", started},
};

}  // namespace

Rows user_actions() { return kRows; }

}  // namespace standin::control
