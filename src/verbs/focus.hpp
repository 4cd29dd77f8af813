// The current document kept across a verb that opens or focuses others.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace verbs {

// What the keeper asks Zeziru: the path of the document in front (none when
// it cannot tell; empty when no document is current), and making a document
// current again, quietly (true when it is).
struct DocumentIo {
  std::function<std::optional<std::string>()> current;
  std::function<bool(const std::string&)> activate;
};

// Whether the front keeps the current document around this call: the verb's
// row says it opens or focuses documents for its work, and the call is not a
// picture verb asked for a document by name.
bool restores_document(std::string_view name, const nlohmann::json& args);

// Runs `work`. When a document was current before and another is current
// after, makes the first current again and names it in the reply under
// `documentRestored` (`documentNotRestored` when Zeziru would not).
nlohmann::json with_document_kept(const std::function<nlohmann::json()>& work, const DocumentIo& io);

// The keeper's questions through the agent ("docs", then "open").
DocumentIo live_document_io();

}  // namespace verbs
