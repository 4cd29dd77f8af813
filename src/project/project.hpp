// Projects and their documents: the process-wide set of documents this
// service changed and has not saved yet.
#pragma once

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

}  // namespace project
