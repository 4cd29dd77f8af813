// The relay's own status and what it puts before the user: the shell approval
// prompt (answered as the fixture or the control action set_approval says),
// notifications, and the caption shown over the desktop.
#include "fields.hpp"
#include "relay/table.hpp"

namespace standin::relay {

namespace {

using nlohmann::json;

OpResult status(Machine& m, const json&) {
  const bool approved = m.store().with([](State& s) { return s.approved; });
  return ok({{"permissions", {{"shell", {{"autoApproved", approved}, {"willPrompt", !approved}}}}},
             {"version", "zeziru-standin"}});
}

OpResult request_shell_approval(Machine& m, const json& args) {
  return m.store().with([&](State& s) {
    s.approval_requests.push_back(args);
    if (s.approved) return ok({{"alreadyApproved", true}, {"granted", true}});
    if (s.approval_answer == "approve") {
      s.approved = true;
      return ok({{"alreadyApproved", false}, {"granted", true}});
    }
    return ok({{"alreadyApproved", false}, {"granted", false}});
  });
}

// A notification toast of the relay: kept on the record and displayed,
// unless the control action notify_settings makes them fail.
OpResult notify_user(Machine& m, const json& args) {
  const std::string error = m.store().with([&](State& s) {
    s.notices.push_back(args);
    return s.notify_error;
  });
  if (!error.empty()) return failure("notify_failed", error);
  return ok({{"action", "displayed"}, {"displayed", true}});
}

OpResult caption(Machine& m, const json& args) {
  // The relay refuses a caption without a reason, as it does every screen step.
  if (text_of(args, "reason").empty()) return failure("reason_required", "pass reason: why the caption is shown");
  return m.store().with([&](State& s) {
    s.captions.push_back(args);
    if (text_of(args, "action") == "force-clear") {
      s.caption = nullptr;
      return ok({{"cleared", true}});
    }
    s.caption = args;
    return ok({{"shown", true}, {"id", text_of(args, "id")}});
  });
}

constexpr Row<Handler> kRows[] = {
    {"status", status},
    {"request_shell_approval", request_shell_approval},
    {"notify_user", notify_user},
    {"desktop_caption", caption},
};

}  // namespace

Rows user_operations() { return kRows; }

}  // namespace standin::relay
