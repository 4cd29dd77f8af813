// The machine's processes: the list is read from /proc (no lock: it holds
// nothing of the played state), and only played instances and the helpers
// left behind may be ended.
#include <fmt/format.h>

#include "desktop/model.hpp"
#include "fields.hpp"
#include "relay/table.hpp"

namespace standin::relay {

namespace {

using nlohmann::json;

OpResult process_list(Machine&, const json& args) {
  return ok({{"processes", list_processes(text_of(args, "nameFilter"))}});
}

OpResult process_kill(Machine& m, const json& args) {
  const auto pid = int_of(args, "pid");
  return m.store().with([&](State& s) {
    if (const Instance* inst = pid ? desktop::instance_of_pid(s, *pid) : nullptr) {
      desktop::end_instance(s, static_cast<std::size_t>(inst - s.instances.data()));
      return ok({{"killed", true}, {"pid", *pid}});
    }
    if (pid && desktop::end_helper(s, *pid)) return ok({{"killed", true}, {"pid", *pid}});
    return failure("process_not_found", fmt::format("no process {} that this desktop may end", pid.value_or(0)));
  });
}

constexpr Row<Handler> kRows[] = {
    {"process_list", process_list},
    {"process_kill", process_kill},
};

}  // namespace

Rows process_operations() { return kRows; }

}  // namespace standin::relay
