// The running instances' documents: marked changed or saved from outside, and
// listed with their focus, change flag and view.
#include "control/table.hpp"
#include "fields.hpp"

namespace standin::control {

namespace {

using nlohmann::json;

// Changes one document's dirty flag, found by process id and name, and lists the documents of the
// running instances. Both act on the machine's shared state, so a flag set here shows in the next
// listing.
json set_dirty(Machine& m, const json& request) {
  const auto pid = int_of(request, "pid");
  return done(pid && m.set_dirty(static_cast<std::uint32_t>(*pid), text_of(request, "document"),
                                 bool_of(request, "dirty", true)));
}

json documents(Machine& m, const json&) {
  return m.store().with([](State& s) {
    json list = json::array();
    for (const auto& inst : s.instances) {
      if (!inst.running) continue;
      // The index is needed because focus is stored as a position; if it lies past the end, no
      // document is listed as focused.
      for (std::size_t i = 0; i < inst.documents.size(); ++i) {
        const auto& d = inst.documents[i];
        list.push_back({{"dirty", d.dirty}, {"focused", i == inst.focused}, {"name", d.name}, {"path", d.path},
                        {"pid", inst.holder.pid}, {"view", d.view}});
      }
    }
    return json{{"documents", list}, {"ok", true}};
  });
}

constexpr Row<Handler> kRows[] = {
    {"set_dirty", set_dirty},
    {"documents", documents},
};

}  // namespace

Rows document_actions() { return kRows; }

}  // namespace standin::control
