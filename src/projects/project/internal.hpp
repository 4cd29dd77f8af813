// The declarations of src/projects/project/ that only the module itself and its tests
// use: the project text readers and editors, the variant sections, the
// cross-probe pairing, the footprint model and edit script and the part
// project's fit behind the verbs. Other modules include project.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <forward_list>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "projects/project/project.hpp"

namespace layermap {
struct MergedLayerMap;
}

namespace project {

// ---------------------------------------------------------------------------
// Documents and projects

bool has_unsaved_edit(std::string_view path);

// "project", "schematic", "board", "library", "model" or "other", from the
// path's ending in any letter case.
std::string_view document_kind(std::string_view path);

// The same answer from an open-document list already read (or its failure).
ChangeState change_state_in(std::string_view path, const std::expected<nlohmann::json, nlohmann::json>& open);

// The same reply from an open-document list already read, after the guard.
nlohmann::json document_info_of(const std::expected<nlohmann::json, nlohmann::json>& open);

// A file's last-modification time in UTC as YYYY-MM-DDTHH:MM:SSZ; none when it
// cannot be read or lies before 1970.
std::optional<std::string> file_modified_text(std::string_view path);
// Whether the lower-cased path is one of the lower-cased open paths, exactly.
bool is_open_document(std::span<const std::string> open_lower, std::string_view path);
// The lower-cased `file` of each document of an agent "docs" answer.
std::vector<std::string> open_files_lower(const nlohmann::json& listed);
// The project parameters (text variables) of a project text: name -> value,
// from "Name=" and "Value=" lines of sections whose head starts with
// "[parameter" in any case; a later name takes the later value.
nlohmann::json text_variables(std::string_view text);

// A name that can stand for a project folder and its files: not empty, not
// "." or "..", and none of \ / : * ? " < > |.
bool is_usable_file_name(std::string_view name);
// The new project file: the Design section, the sheet and the board as
// Document1 and Document2, then one Parameter section per variable in map order.
std::string new_project_text(std::string_view name, const nlohmann::json& variables);

// One file of a rename, both bare names in the project folder.
struct RenamePair {
  std::string from;
  std::string to;
};
// The project file first (to newName.PrjPcb), then in document order each
// document whose name up to its first '.' is the project's name (ASCII case
// aside), renamed to newName and the rest of its name.
std::vector<RenamePair> rename_list(std::string_view project_file, std::string_view new_name,
                                    std::span<const std::string> documents);
// "DocumentPath=" + to for a line that, trimmed, is "DocumentPath=" + from
// (from in any ASCII case); none for any other line.
std::optional<std::string> rename_document_path_line(std::string_view line, std::string_view from, std::string_view to);
// The project text with the documents' DocumentPath lines and the output
// folder name renamed, joined with CR LF and no line break after the last
// line; each change is appended to `changed` as {file, what}.
std::string renamed_project_text(std::string_view text, std::string_view old_name, std::string_view new_name,
                                 std::span<const RenamePair> documents, nlohmann::json& changed);

// The folder prefix of `under`: '' separators, no trailing ones, lower-cased, one '' appended.
std::string folder_prefix(std::string_view under);
// Whether a path text ('/' read as '', any case) begins with a folder prefix.
bool lies_under(std::string_view path, std::string_view prefix);

// ---------------------------------------------------------------------------
// Assembly variants

// Assembly variants: the project text as the variants edit sees it. Lines are
// split at LF with every trailing CR removed; the head is the lines before the
// first ProjectVariant section, the tail every other line after it that is not
// in a variant section. Texts are the file's bytes, undecoded.
struct VariantEntry {
  std::string key;
  std::string value;
};
struct VariantSection {
  std::vector<VariantEntry> entries;  // split at the first '='; lines without one are dropped
};
struct VariantSplit {
  std::vector<std::string> head;
  std::vector<VariantSection> sections;
  std::vector<std::string> tail;
};
VariantSplit split_variant_text(std::string_view text);
// The section's name: its first "Description" value, empty without one.
std::string_view variant_section_name(const VariantSection& section);
// [{name, notFitted, alternates: [{designator, part}]}] of the sections.
nlohmann::json variant_list(std::span<const VariantSection> sections);
// The head (trailing blank lines dropped), every section renumbered from 1
// after one empty line, then an empty line and the tail (leading blank lines
// dropped) when any remains; every line ends with CR LF.
std::string join_variant_text(const VariantSplit& split);
// One change of a variant, found by name in any ASCII case: removed; or made
// when missing, its records of designators in neither list kept with their
// value texts as read, then one not-fitted record for each of `not_fitted`
// (its UniqueId from `unique_ids`, designator -> symbol id), renumbered from 1.
struct VariantEdit {
  std::string name;
  bool remove = false;
  std::vector<std::string> not_fitted;
  std::vector<std::string> fitted;
};
// False only for the removal of a variant that is not there.
bool apply_variant_edit(VariantSplit& split, const VariantEdit& edit,
                        const std::unordered_map<std::string, std::string>& unique_ids);
// A designator list argument: a text split at ',' or an array of texts, each
// trimmed, empty ones dropped; anything else is an empty list.
std::vector<std::string> designator_list(const nlohmann::json& args, std::string_view key);

// ---------------------------------------------------------------------------
// Cross-probe: the parts of the open board paired with the symbols of the
// project's saved sheets

// One symbol of a sheet read: the sheet's path and the component as the sheet
// reader gives it (`designator`, `uniqueId`, `libReference`, `comment`). Both
// point into storage the caller keeps alive.
struct ProbeSymbol {
  const std::string* sheet = nullptr;
  const nlohmann::json* component = nullptr;
};
// The filters of a cross-probe: `ref` upper-cased, `symbolId` exactly as given.
struct ProbeFilter {
  std::optional<std::string> ref;
  std::optional<std::string> symbol_id;
};
// One match of the pairing, holding what its reply record shows
// ({board: {id, ref, rotation, side, x, y}, linked, schematic: {id, ref,
// sheet, symbol, value} or null}). Every text and value is a view: of the
// inputs given to pair_board_parts, or of a text its ProbeMatches keeps.
struct ProbeMatch {
  // The board part's source id path and designator, and the placement of its
  // board model record (each none when absent).
  struct Board {
    std::string_view id, ref;
    const nlohmann::json* rotation = nullptr;
    const nlohmann::json* side = nullptr;
    const nlohmann::json* x = nullptr;
    const nlohmann::json* y = nullptr;
  };
  // The symbol paired: its unique id, designator, sheet path, library
  // reference and comment.
  struct Schematic {
    std::string_view id, ref;
    const std::string* sheet = nullptr;
    std::string_view symbol, value;
  };
  Board board;
  bool linked = false;                 // paired through the board part's source id
  std::optional<Schematic> schematic;  // none when no symbol pairs
};
// The matches of one pairing, in board order. They view the board parts, the
// board components, the symbols' components and their sheet paths that the
// pairing was given, which must outlive them; a member that is not a string
// is viewed as its JSON text, kept here. Moving keeps every view valid;
// copying would not, so it is not allowed.
class ProbeMatches {
 public:
  ProbeMatches() = default;
  ProbeMatches(ProbeMatches&&) noexcept = default;
  ProbeMatches& operator=(ProbeMatches&&) noexcept = default;
  ProbeMatches(const ProbeMatches&) = delete;
  ProbeMatches& operator=(const ProbeMatches&) = delete;

  std::span<const ProbeMatch> records() const { return records_; }
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const ProbeMatch& operator[](std::size_t i) const { return records_[i]; }
  auto begin() const { return records_.cbegin(); }
  auto end() const { return records_.cend(); }

 private:
  friend ProbeMatches pair_board_parts(const nlohmann::json& board_parts, const nlohmann::json& board_components,
                                       std::span<const ProbeSymbol> symbols, const ProbeFilter& filter);
  std::vector<ProbeMatch> records_;
  std::forward_list<std::string> texts_;  // a list, so that each kept text stays where it is
};
// The pairing: the match of each board part that passes the filters, in board
// order. A board part ({designator, sourceUniqueId} each) pairs with a symbol
// by the last "\"-separated piece of its source id against the symbols'
// unique ids, else by designator in any ASCII case, the first symbol in order
// either way. Position and side come from the board model's `components`
// whose `ref` is the designator in any ASCII case. Each lookup goes through a
// map built once, so the cost grows with parts plus symbols. The matches view
// `board_parts`, `board_components` and what each symbol points to (the span
// itself may go), so those cannot be temporaries.
ProbeMatches pair_board_parts(const nlohmann::json& board_parts, const nlohmann::json& board_components,
                              std::span<const ProbeSymbol> symbols, const ProbeFilter& filter);
ProbeMatches pair_board_parts(const nlohmann::json&& board_parts, const nlohmann::json& board_components,
                              std::span<const ProbeSymbol> symbols, const ProbeFilter& filter) = delete;
ProbeMatches pair_board_parts(const nlohmann::json& board_parts, const nlohmann::json&& board_components,
                              std::span<const ProbeSymbol> symbols, const ProbeFilter& filter) = delete;
ProbeMatches pair_board_parts(const nlohmann::json&& board_parts, const nlohmann::json&& board_components,
                              std::span<const ProbeSymbol> symbols, const ProbeFilter& filter) = delete;
// The reply's `matches`: the record of each match, in order.
nlohmann::json probe_match_records(const ProbeMatches& matches);
// The next designator of symbolWithoutPart from `pos` on (which it moves past
// the symbol given): the `designator` of a symbol whose upper-cased designator
// is not among `board_upper` (the upper-cased designators of all board parts,
// sorted) and, when `ref` is given, equals it; none at the end.
std::optional<std::string> symbols_without_part_next(std::span<const ProbeSymbol> symbols,
                                                     std::span<const std::string> board_upper,
                                                     const std::optional<std::string>& ref, std::size_t& pos);

// ---------------------------------------------------------------------------
// Footprints of a footprint library

// A length of the agent in mm: a JSON number times 25.4 over `per_inch`,
// rounded to 3 decimals (halves away from zero); anything else is 0.
double agent_length_mm(const nlohmann::json& value, double per_inch);
// The extent [minX, minY, maxX, maxY] in mm of the graphics arrays with more
// than 5 members; none when none takes part or the least x1 exceeds the
// greatest x2.
std::optional<std::array<double, 4>> graphics_extent(std::span<const nlohmann::json* const> graphics, double per_inch);
// The footprint model of the "lib_fp" data, with `library` as given.
nlohmann::json footprint_model(const nlohmann::json& data, std::string_view library, const FootprintLayerReader& layers);
// The `number` values of a model's pads that are texts, in order.
std::vector<std::string> pad_number_texts(const nlohmann::json& model);

// The footprint edit script of one edit_footprint call: its lines, and the
// requested changes a library footprint cannot take.
struct FootprintEditScript {
  std::vector<std::string> lines;
  std::vector<std::string> not_applied;
};
// The bad_args reply of a refused request (the form of bad_args_reply).
nlohmann::json bad_args_from(std::string_view message);
// A number as the edit script writes it: the shortest decimal text that reads
// back to the same double, no exponent, no point when whole (2, 0.12, -1.5).
std::string script_number(double v);
// "multi", "bottom" or "top" for an object's `type`, `drillMm` and `layers`.
std::string pad_layer_word(const nlohmann::json& pad);
// The layer text of a layer-map key (top side, or its bottom partner); none
// when the map does not hold the key.
std::optional<std::string> layer_map_entry(const layermap::MergedLayerMap& map, std::string_view key, bool bottom);
// The script of the request's pads, addPads, renumber, graphics, metadata and
// models (in that order), or the bad_args reply of the first refusal. The
// layer map is read only when graphics are asked for: the one in effect for
// the call and its library (layermap_verb::resolve_layer_map), or `layer_map`.
std::expected<FootprintEditScript, nlohmann::json> apply_pad_operations(const nlohmann::json& args,
                                                                        std::span<const std::string> existing);
std::expected<FootprintEditScript, nlohmann::json> apply_pad_operations(
    const nlohmann::json& args, std::span<const std::string> existing,
    const std::function<layermap::MergedLayerMap()>& layer_map);

// ---------------------------------------------------------------------------
// Library parts: one part turned into a small project, or exported into
// libraries of its own

// The default project name of a part: every blank, "/" and "\" turned into
// "_", then "-demo".
std::string part_project_name(std::string_view part);
// The move of U1 and the outline size that put the box of the pads (each pad
// counted with its full size on either side of its centre) 5 mm inside a
// board outline; none when `pads` is no array or empty.
struct PartFit {
  double dx = 0, dy = 0, width = 0, height = 0;
};
std::optional<PartFit> fit_part(const nlohmann::json& pads);

// A part or footprint name as a file name: each of \ / : * ? " < > | turned
// into "_"; none when that leaves the empty text, "." or "..".
std::optional<std::string> library_file_name(std::string_view name);
}  // namespace project
