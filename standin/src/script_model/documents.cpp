// The document client, the open documents and the workspace with its
// projects, played. Its kinds are numbered from first_kind(kDocumentFamily).
#include "script_model/model.hpp"

namespace standin::script_host {
namespace {

enum DocumentKind : std::uint64_t {
  kClient = first_kind(kDocumentFamily),
};

}  // namespace

bool document_application_member(Call& c) {
  if (c.get("client")) return c.answer_object(handle(kClient), "IClient"), true;
  return false;
}

void document_family(Call& c) { c.not_played(); }

std::span<const std::string_view> document_commands_served() { return {}; }

}  // namespace standin::script_host
