// Projects and their documents: the process-wide set of documents this
// service changed and has not saved yet, the documents Zeziru has open, and
// the document in front.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace project {

// The set key of a document path: every "/" turned into "\", then lower-cased.
std::string normalize_document_path(std::string_view path);
// Adds the path's key (an empty path is ignored).
void mark_unsaved_edit(std::string_view path);
// Removes the path's key when present; nothing happens when the set cannot be locked.
void clear_unsaved_edit(std::string_view path);
bool has_unsaved_edit(std::string_view path);

// The documents open in Zeziru: the `data` of the agent's "docs" answer
// ({ok, current, documents: [{file, modified, kind}]}), or the failure reply
// to answer as it is.
std::expected<nlohmann::json, nlohmann::json> agent_open_documents();

// Whether a document has changes that are not on disk.
enum class ChangeState { changed, not_changed, cannot_tell };
// The set first (the agent is not asked when it holds the path), then
// Zeziru's own flag on the first flagged entry of the open-document list
// whose path has the same key.
ChangeState open_documents(std::string_view path);
// The same answer from an open-document list already read (or its failure).
ChangeState change_state_in(std::string_view path, const std::expected<nlohmann::json, nlohmann::json>& open);

// The document in front in Zeziru: {success, name, kind, saved, modified,
// path, version, project, openDocuments, _hint}, or the readiness guard's,
// the agent's or the "no_document" failure reply.
nlohmann::json document_info();
// The same reply from an open-document list already read, after the guard.
nlohmann::json document_info_of(const std::expected<nlohmann::json, nlohmann::json>& open);

}  // namespace project
