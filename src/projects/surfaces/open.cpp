// The plain open verb (open_document and open_project alike): Zeziru opens a
// document through the resident agent, without a picture, in the background.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "zeziru/agent/agent.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace surfaces {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Upper bound on the wait for the agent: the default of 60 s is cut to 45 s, while a caller's 20 s
// stays 20 s.
constexpr auto kOpenWaitCap = 45s;

}  // namespace

json open_document(const json& args) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  const auto path_arg = support::text_arg_of(args, {"filePath", "path"});
  // Two layers: an error is a finished reply about a bad argument, and a value may still be empty
  // when neither key was given.
  if (!path_arg) return path_arg.error();
  const auto& path = *path_arg;
  if (!path) return {{"success", false}, {"error", "filePath is required (absolute Windows path)"}};
  // Both path checks come before the agent call, so a refused path is not sent to Zeziru.
  if (auto refused = zeziru::check_document_kind(*path)) return *refused;
  if (auto refused = support::path_text_refusal(*path, true)) return *refused;
  const auto waited = std::min<std::chrono::nanoseconds>(support::timeout_duration(args, 60), kOpenWaitCap);
  json reply = agent::call_agent({agent::cmd::open, {{"path", *path}}, std::nullopt, waited});
  // An open that outlasts the wait is not a failure: the reply says success with status
  // in_progress, and the caller has to poll before relying on the document.
  if (agent::taken_and_unanswered(reply)) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(waited);
    // The cast drops fractions, so comparing it with the original shows whether any were lost: 45
    // s is reported as the integer 45, 1.5 s as 1.5.
    const json waited_sec = whole == waited ? json(whole.count()) : json(std::chrono::duration<double>(waited).count());
    const auto roundtrip = reply.find("roundtripMs");
    return {{"success", true},
            {"status", "in_progress"},
            {"path", *path},
            {"waitedSec", waited_sec},
            {"roundtripMs", roundtrip != reply.end() ? *roundtrip : json(nullptr)},
            {"_hint", "Zeziru is still opening the document. Poll zeziru_status (or zeziru_window_info) until it is "
                      "current; the agent answers again once the open completes."}};
  }
  if (!reply.is_object()) reply = json{{"reply", reply}};
  reply["windowEtiquette"] = "background";
  return reply;
}

}  // namespace surfaces
