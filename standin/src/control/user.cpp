// What the played user answers and sees: the answer to the shell approval
// prompt, and the captions shown over the desktop.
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

constexpr Row<Handler> kRows[] = {
    {"set_approval", set_approval},
    {"captions", captions},
};

}  // namespace

Rows user_actions() { return kRows; }

}  // namespace standin::control
