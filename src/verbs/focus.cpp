// The document a verb found current, given back: a verb that opens or
// focuses other documents for its work (a project compile, a library
// listing, a board picture) leaves Zeziru's current document as it was, so
// the caller's next board or sheet verb works on the document it meant.
#include "verbs/focus.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"
#include "verbs/manifest.hpp"

namespace verbs {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kActivateTimeout{45};

}  // namespace

bool restores_document(std::string_view name, const json& args) {
  if (!verb_flag(name, &VerbRow::restores_document)) return false;
  // A picture verb given a document was asked to bring that one up.
  if (name.starts_with("show_") && args.is_object() &&
      (args.contains("filePath") || args.contains("path") || args.contains("libraryPath"))) {
    return false;
  }
  return true;
}

json with_document_kept(const std::function<json()>& work, const DocumentIo& io) {
  const std::optional<std::string> before = io.current();
  json reply = work();
  if (!before || before->empty()) return reply;
  const std::optional<std::string> after = io.current();
  if (!after || project::normalize_document_path(*after) == project::normalize_document_path(*before)) return reply;
  const bool back = io.activate(*before);
  if (reply.is_object()) {
    reply[back ? "documentRestored" : "documentNotRestored"] = *before;
  }
  return reply;
}

DocumentIo live_document_io() {
  return {[]() -> std::optional<std::string> {
            const auto open = project::agent_open_documents();
            if (!open) return std::nullopt;
            const json* current = support::member(*open, "current");
            if (current == nullptr || !current->is_string()) return std::nullopt;
            return current->get<std::string>();
          },
          [](const std::string& path) {
            const json reply = agent::call_agent({agent::cmd::open, {{"path", path}}, std::nullopt, kActivateTimeout});
            return support::true_member(reply, "success");
          }};
}

}  // namespace verbs
