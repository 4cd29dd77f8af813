// Projects and their documents: the process-wide set of documents this
// service changed and has not saved yet, the documents Zeziru has open, and
// the document in front.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <forward_list>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/schdoc/schdoc.hpp"

namespace agent {
struct AgentRequest;
}

namespace layermap {
struct MergedLayerMap;
}

namespace zeziru {
class Port;
}

namespace project {

// The set key of a document path: every "/" turned into "\", then lower-cased.
std::string normalize_document_path(std::string_view path);
// Adds the path's key (an empty path is ignored).
void mark_unsaved_edit(std::string_view path);
// Removes the path's key when present; nothing happens when the set cannot be locked.
void clear_unsaved_edit(std::string_view path);

// Every DocumentPath a project file lists, in any section and in file order
// (duplicates kept), resolved against the folder of the project path as
// written; an unreadable file lists nothing.
std::vector<std::string> read_project_document_paths(std::string_view project_path);
// The project file in a document's folder that lists the document (its file
// name lower-cased ends a "documentpath=" line); the first in listing order.
std::optional<std::string> find_project_for_document(std::string_view document_path);
// The project file a path means: the project file itself, the project in the
// folder of a document that lists it, or the first project file of a folder.
std::optional<std::string> resolve_project_path(std::string_view path);

// The documents open in Zeziru: the `data` of the agent's "docs" answer
// ({ok, current, documents: [{file, modified, kind}]}), or the failure reply
// to answer as it is.
std::expected<nlohmann::json, nlohmann::json> agent_open_documents();
// The same through the port's agent.
std::expected<nlohmann::json, nlohmann::json> agent_open_documents(zeziru::Port& port);

// Whether a document has changes that are not on disk.
enum class ChangeState { changed, not_changed, cannot_tell };
// The set first (the agent is not asked when it holds the path), then
// Zeziru's own flag on the first flagged entry of the open-document list
// whose path has the same key.
ChangeState open_documents(std::string_view path);

// The document in front in Zeziru: {success, name, kind, saved, modified,
// path, version, project, openDocuments, _hint}, or the readiness guard's,
// the agent's or the "no_document" failure reply.
nlohmann::json document_info();

// {success: false, errorCode: "bad_args", error: message}, nothing more.
nlohmann::json bad_args_reply(std::string_view message);

// What project info reads beyond the files and the port that the project
// module does not reach itself: the sheet tree of the project (the hierarchy
// reply, read for `tree` and `problems`) and the record of an open board
// ({file, layers, parts, nets, sizeMm}; none when it cannot be made current).
struct ProjectInfoIo {
  std::function<nlohmann::json(const std::string& project)> hierarchy;
  std::function<std::optional<nlohmann::json>(const std::string& board)> open_board;
};
// The project meant by `project` (else `projectPath`): {success, name, project,
// files, sheets, sheetProblems, board, textVariables, netClasses, modified,
// open, _hint}, or the bad_args or project_not_found reply; the open
// documents are asked of the port's agent when Zeziru is ready.
nlohmann::json project_info(const nlohmann::json& args, zeziru::Port& port, const ProjectInfoIo& io);

// What project creation does outside this module that the port does not
// offer: the sheet template found among Zeziru's documents and copied, the
// sheet's title block set and the board's layer count set (the hierarchy's
// and the board model's verbs).
struct CreateIo {
  std::function<std::expected<std::string, std::string>(std::string_view relative)> find_template;
  std::function<std::expected<void, std::string>(std::string_view from, std::string_view to)> copy_template;
  std::function<nlohmann::json(const nlohmann::json& args)> sch_page;
  std::function<nlohmann::json(const nlohmann::json& args)> set_layer_count;
};
// zeziru_project_create: the plan (dryRun) or the project made, with `steps`;
// the readiness guard, the agent's "new_pcb", the board's save and the
// documents' close through the port.
nlohmann::json project_create(const nlohmann::json& args, zeziru::Port& port, const CreateIo& io);

// The per-project lock, held from the read of a project file to its write: it
// belongs to the project files' writers, which the port does not reach.
using ProjectLock = std::function<std::unique_lock<std::mutex>(std::string_view project)>;
// zeziru_project_rename: the plan (dryRun) or the renamed project; refused
// while Zeziru (ready through the port) lists one of its documents open.
nlohmann::json project_rename(const nlohmann::json& args, zeziru::Port& port, const ProjectLock& lock);

// Sends "close_document" for the path with its '/' turned into '\'.
nlohmann::json close_agent_document(std::string_view path);
// The same through the port's agent.
nlohmann::json close_agent_document(zeziru::Port& port, std::string_view path);
// Closes the open documents (projects last) as the flags `save`,
// `discardUnsaved`, `includeScratch` and the folder `under` say: a changed
// document is saved through the port's save verb ({filePath}, read for
// `success` and `error`), each is closed by the agent's "close_document"
// (`data.closed` true confirms it). {success, closed, saved, keptOpen, _hint},
// or the guard's or the agent's failure reply.
nlohmann::json close_all_documents(const nlohmann::json& args, zeziru::Port& port);
// The same over an open-document list already read.
nlohmann::json close_all_documents_in(const nlohmann::json& args, const nlohmann::json& open, zeziru::Port& port);

// zeziru_variants: lists the variants, or makes, changes or removes one.
// Through the port: the readiness guard, each sheet opened and its
// "schematic_data" read, the project's documents saved and the project closed,
// the project reopened by the open_document verb and its "project_variants"
// read back; the project's lock is held from the read of the file before its
// write to the reopen.
nlohmann::json variants(const nlohmann::json& args, zeziru::Port& port, const ProjectLock& lock);

// zeziru_part_parameters: the parameter names on the project's sheets with
// how many parts carry each, or one parameter's value on every part; through
// the port, the readiness guard, each sheet opened and the agent's
// "schematic_data" of it.
nlohmann::json part_parameters(const nlohmann::json& args, zeziru::Port& port);
// ---------------------------------------------------------------------------
// Cross-probe: the parts of the open board paired with the symbols of the
// project's saved sheets

// What cross-probing asks outside this module that the port does not offer:
// the board model reply and the selection of the given board refs, which
// belong to the board model.
struct CrossProbeIo {
  std::function<nlohmann::json()> board_model;
  std::function<void(const nlohmann::json& refs)> select;
};
// zeziru_cross_probe: {success, matches, symbolWithoutPart, sheets, _hint}, or
// the guard's, the open's, the board model's or the part_not_found reply;
// through the port, the readiness guard, the board's open, the agent's
// "component_data" and each saved sheet read by the read_sheet_file verb.
nlohmann::json cross_probe(const nlohmann::json& args, zeziru::Port& port, const CrossProbeIo& io);

// ---------------------------------------------------------------------------
// Footprints of a footprint library

// One layer of the library's layer list: its id, the name Zeziru shows (may
// be empty) and its mechanical-layer kind name, when it has one.
struct FootprintLayerRecord {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> kind;
};
// The layers of one footprint read: the records in the agent's order and the
// two namings of a layer id (graphics, texts, bodies and layer details by the
// board names with the records; pads by the board's naming alone).
struct FootprintLayers {
  std::vector<FootprintLayerRecord> records;
  std::function<std::string(std::int64_t)> layer_name;
  std::function<std::string(std::int64_t)> pad_layer_name;
};
// Reads the agent's `layers` value into FootprintLayers.
using FootprintLayerReader = std::function<FootprintLayers(const nlohmann::json& layers)>;

// What reading a footprint does outside this module: the readiness guard, the
// library opened in Zeziru (none when it opened, else the reply), the agent's
// "lib_fp" reply for (name, path with "\"), and the layer reader.
struct FootprintReadIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<std::optional<nlohmann::json>(const std::string& path)> open;
  std::function<nlohmann::json(const std::string& name, const std::string& path)> lib_fp;
  FootprintLayerReader layers;
};
// zeziru_read_footprint: {libraryPath, name} read as the footprint model.
nlohmann::json read_footprint(const nlohmann::json& args, const FootprintReadIo& io);

// What editing a footprint does outside this module: the readiness guard, the
// library opened (none when it opened, else the reply), the footprint read
// ({libraryPath, name}), the agent's "edit_fp" reply for (name, path with
// "\\", script), the add-body verb, the save of the library, and the layer
// map of the script (none: the one in effect for the call).
struct FootprintEditIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<std::optional<nlohmann::json>(const std::string& path)> open;
  std::function<nlohmann::json(const nlohmann::json& args)> read;
  std::function<nlohmann::json(const std::string& name, const std::string& path, const std::string& script)> edit_fp;
  std::function<nlohmann::json(const nlohmann::json& args)> add_body;
  std::function<nlohmann::json(const std::string& path)> save;
  std::function<layermap::MergedLayerMap()> layer_map;
};
// zeziru_edit_footprint: the plan (dryRun) or the edit run, saved and read back.
nlohmann::json edit_footprint(const nlohmann::json& args, const FootprintEditIo& io);

// ---------------------------------------------------------------------------
// Library parts: one part turned into a small project, or exported into
// libraries of its own

// A part of a symbol library: its name and library as given, and its
// footprint and footprint library when known.
struct ResolvedPart {
  std::string part;
  std::string library;
  std::optional<std::string> footprint;
  std::optional<std::string> footprint_library;
};
// How the part lookup reads a symbol's footprint and finds the footprint
// library beside the symbol library (render::symbol_footprint_model_name and
// render::find_sibling_pcblib in the service).
struct PartLookupIo {
  std::function<std::optional<std::string>(const schdoc::CompoundFileStreams& streams, std::string_view part)>
      footprint_model_name;
  std::function<std::optional<std::string>(std::string_view folder, std::string_view footprint)> sibling_pcblib;
};
// The part of `part` in the .SchLib `libraryPath` (read from its saved file),
// its footprint the `footprint` argument or the symbol's PCB model, its
// footprint library `footprintLibrary` or one beside the symbol library that
// holds the footprint; or the bad_args, library_unreadable or
// symbol_not_found reply.
std::expected<ResolvedPart, nlohmann::json> find_symbol_in_schlib(const nlohmann::json& args, const PartLookupIo& io);

// What a part project is made with that the port does not offer: the part
// lookup, the project's document list edited (none when listed, else the
// failure reply) and the board model read as a JSON tree (the routing_state
// verb's reply), which belong to the hierarchy and the board model.
struct PartProjectIo {
  PartLookupIo lookup;
  std::function<std::optional<nlohmann::json>(const std::string& project, const std::string& document)> add_document;
  std::function<nlohmann::json(const nlohmann::json& args)> routing_state;
};
// zeziru_create_part_project: the project with the symbol placed as U1, the
// footprint on the board and the outline round it, with `steps`; the other
// verbs it is made of (close_all_documents, project_create, open_document,
// sch_place_part, update_pcb, move_parts, set_outline, save), the readiness
// guard and the board's open through the port.
nlohmann::json create_part_project(const nlohmann::json& args, zeziru::Port& port, const PartProjectIo& io);

// What exporting a part does outside this module that the port does not
// offer: the part lookup and the footprint read ({libraryPath, name}), which
// belong to the render and footprint-layer modules.
struct LibraryPartIo {
  PartLookupIo lookup;
  std::function<nlohmann::json(const nlohmann::json& args)> read_footprint;
};
// zeziru_export_library_part: the symbol, the footprint and the STEP model of
// a part copied into libraries of their own; the readiness guard, the agent
// and the save verb ({filePath}) through the port.
nlohmann::json export_library_part(const nlohmann::json& args, zeziru::Port& port, const LibraryPartIo& io);

}  // namespace project
