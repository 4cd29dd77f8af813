// The manufacturing package: the OutJob text form (sections of key=value
// entries, outputs numbered within a group, '|'-separated configuration
// records), the manufacturing OutJob written from Zeziru's templates, the
// export that runs it and checks what came out, and the single-format exports
// built on it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/pcb/pcb.hpp"

namespace manufacturing {

// ---------------------------------------------------------------------------
// The OutJob text form (also the layout of project files)

using Entry = std::pair<std::string, std::string>;
using Entries = std::vector<Entry>;
struct Section {
  std::string name;
  Entries entries;
  bool operator==(const Section&) const = default;
};
// The sections of a text in file order; names and keys may repeat.
using OutJobSections = std::vector<Section>;

// Sections from "[name]" lines, entries split at the first "=", both verbatim;
// lines before the first section and lines without "=" carry nothing.
OutJobSections parse_ini_sections(std::string_view text);

// The entries of the first output of `type` in the first "OutputGroup1",
// renumbered to `new_index`, without its medium assignments; none when the
// OutJob has no such output.
std::optional<Entries> collect_outjob_outputs(const OutJobSections& sections, std::string_view type,
                                              std::size_t new_index);

// The record with its field `key` set to `value` (replaced in place, else
// appended).
std::string set_record_field(std::string_view record, std::string_view key, std::string_view value);

// Sets the first entry named `key`, or appends the pair.
void set_output_entry(Entries& entries, std::string_view key, std::string_view value);

// The step over the pieces of `text` split at `sep`: the next piece from `pos`
// (advanced past it and its separator), or none once the text is used up. An
// empty text gives one empty piece.
std::optional<std::string> next_split_owned(std::string_view text, char sep, std::size_t& pos);

// ---------------------------------------------------------------------------
// The manufacturing OutJob

// False exactly when the key begins with "Configuration<index>_".
bool not_configuration_line_of(std::size_t index, std::string_view key);

// The step over a column array: the next string element from `pos` on, as
// "<name>=100".
std::optional<std::string> value_lines_next(const nlohmann::json& columns, std::size_t& pos);

// Finds a file under Zeziru's documents folders by its relative path
// (backslash separated): its full path, or the finder's error text.
using DocumentFinder = std::function<std::expected<std::string, std::string>(std::string_view)>;

// The finder over Zeziru's documents folders.
DocumentFinder zeziru_document_finder();

// Loads "OutputJobs\<name>" through the finder and parses it.
std::expected<OutJobSections, std::string> load_template_outjob(const DocumentFinder& finder, std::string_view name);

struct OutJobRequest {
  std::string project_path;
  std::string board_path;
  std::optional<nlohmann::json> bom_columns;  // an array when the caller gave one
  std::vector<std::int64_t> extra_layers;
  std::vector<std::string> formats;
};

// Writes "<project folder>\<stem>.Manufacturing.OutJob" from the templates
// (touching the file only when its text changes); the OutJob path, or the
// failure reply {success false, errorCode, error}.
std::expected<std::string, nlohmann::json> write_outjobs_from_templates(const OutJobRequest& request,
                                                                        const DocumentFinder& finder);

// ---------------------------------------------------------------------------
// Output files

// The order of a format's files: archives and XML (".tgz", ".zip", ".cvg",
// ".xml") first, then fewer path parts, then the lower-cased path.
struct OutputFileKey {
  bool not_archive;
  std::size_t parts;
  std::string lower;
  auto operator<=>(const OutputFileKey&) const = default;
};
OutputFileKey output_file_sort_key(std::string_view relative_path);
bool output_file_less(std::string_view a, std::string_view b);

// Every file below the folder as a path relative to it, unsorted; unreadable
// folders and entries are skipped.
std::vector<std::string> list_files_recursive(std::string_view folder);

// Whether the (lower-cased) file belongs to the (lower-cased) format word.
bool format_extension(std::string_view word, std::string_view path);

// The step over the run's `files`: the next copper Gerber name from `pos` on.
std::optional<std::string> copper_gerber_names_next(const nlohmann::json& files, std::size_t& pos);

// Inner copper layer identifiers of the layer-stack rows (`mid`, else `plane`).
std::optional<std::int64_t> mid_or_plane_flag(const nlohmann::json& row);

// ---------------------------------------------------------------------------
// The exports

// What the export asks of the rest of the service: the agent and document
// opening, the silkscreen preparation verb, the OutJob run, the routing-state
// read of the current board, and the template finder.
struct ExportSeams {
  zeziru::Port& port;
  std::function<nlohmann::json(const nlohmann::json&)> silkscreen_prep;
  std::function<nlohmann::json(const nlohmann::json&)> run_outjob;
  std::function<nlohmann::json(const nlohmann::json&)> routing_state;
  DocumentFinder finder;
};

// Whether a project text lists the file: a line that, lower-cased, begins with
// "documentpath=" and ends with the file name lower-cased.
bool project_text_lists(std::string_view project_text, std::string_view file_name);

// A string member of the arguments; empty for any other value or none.
std::string arg_str(const nlohmann::json& args, std::string_view key);

nlohmann::json export_manufacturing(const nlohmann::json& args, const ExportSeams& seams);
nlohmann::json export_format(const nlohmann::json& args, std::string_view word, const ExportSeams& seams);

}  // namespace manufacturing
