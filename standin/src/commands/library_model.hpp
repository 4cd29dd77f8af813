// The played instance's library documents, as the application holds them:
// a library document's items ({"items": [{"name", ...}]}, see
// library_items.cpp) are read from its library file on first use and kept,
// changed, in the document until a save writes them.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

#include "machine.hpp"

namespace standin::commands {

// Runs work(library, document) under the machine's lock on the focused
// library document of the agent's instance, a .PcbLib when `pcb` (else a
// .SchLib); false when no instance runs or no such document is in front.
bool on_focused_library(Machine& m, bool pcb, const std::function<void(nlohmann::json& library, Document& doc)>& work);

// Runs work(library, document) under the machine's lock on the open library
// document at `path` (its file read on first use), whichever document is in
// front; false when no such document is open.
bool on_library_document(Machine& m, const std::string& path,
                         const std::function<void(nlohmann::json& library, Document& doc)>& work);

// The library at `path` as the application holds it: its open document's
// items, else those its file holds ({"items": []} when there is none).
nlohmann::json library_at(Machine& m, const std::string& path);

// A library document's items read from its saved file's bytes: a compound
// file (the names of its symbols or footprints) or the played form, JSON
// {"items": [...]} ({"items": []} for anything else). The file keeps a
// symbol's comment as the symbol's "Comment" parameter, as Zeziru's library
// files do; the application holds it as the symbol's `comment` (its Comment
// object), the one place a script reads and sets it.
nlohmann::json library_from_file(const std::string& bytes);
// The saved file of a library document in the played form: its items, each
// symbol's comment written as its "Comment" parameter.
std::string library_file_text(nlohmann::json library);
// Whether a library file holds a library as the played application saves it,
// not the compound file the machine's start wrote from its fixture: from the
// first save on, the file is what a reopen reads.
bool saved_as_text(const std::filesystem::path& file);

}  // namespace standin::commands
