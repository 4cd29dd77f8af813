// The played Zeziru's documents as the application keeps them: what opening,
// showing, saving and closing a document does to the instance the agent runs
// in, and what a project file holds. The played scripting interface's
// document client and workspace (script_model/documents.cpp) work through
// these; each takes the machine's lock itself.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine.hpp"

namespace standin::commands {

// Zeziru's own name for a document's kind ("PCB", "SCH", "PCBPROJECT", ...),
// from its file name.
std::string document_kind(const std::string& path);

// Opens the file at `path`: a project joins the open projects (its variants
// read from its file), any other document is loaded (or found) and brought
// to the front. kMissing when there is no such file or no instance runs.
enum class Opened { kMissing, kProject, kDocument };
Opened open_document(Machine& m, const std::string& path);
// Brings the open document at `path` to the front: false when it is not open.
bool show_document(Machine& m, const std::string& path);
// Saves the open document at `path`: true when it was written, false when it
// held no changes; the error when it is not open or could not be written.
std::expected<bool, std::string> save_document(Machine& m, const std::string& path);
// Closes the document (or the project) at `path` without saving: false when
// neither is open.
bool close_document(Machine& m, const std::string& path);
// The assembly variants Zeziru holds for the project at `path`: those read
// when it was opened as a project, else those its file holds:
// [{name, variations: [{designator, kind}]}].
nlohmann::json project_variants(Machine& m, const std::string& path);

// The documents a project file lists, as paths: each DocumentPath value, a
// relative one joined to the project's folder.
std::vector<std::string> project_documents(const Setup& setup, const std::string& project);

// The open project the compile works on: the first one that lists the
// document in front, else the one opened last; empty when none is open.
std::string focused_project(const Instance& inst);
// Compiles the project at `path` as Zeziru's compiler does: the Messages
// panel then holds its messages and the instance keeps its flattened nets
// ({net: ["ref.pin", ...]}). False when no instance runs.
bool compile_project(Machine& m, const std::string& path);

}  // namespace standin::commands
