// Project-wide annotation: every designator still holding a '?' numbered
// with the lowest free number of its prefix across the project's sheets.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Project-wide annotation

namespace sch {

// A part as numbering sees it: single-part symbols (and a numbered multi-part
// symbol by its first part), and the parts of unnumbered multi-part symbols.
struct AnnotateSymbol {
  std::string designator;
  std::int64_t x_mil = 0, y_mil = 0;
};
struct AnnotatePart {
  std::string designator, lib_reference;
  std::int64_t part_id = 1, part_count = 1;
  std::int64_t x_mil = 0, y_mil = 0;
};
struct AnnotateSheet {
  std::string path;
  std::vector<AnnotateSymbol> symbols;
  std::vector<AnnotatePart> parts;
};
struct DesignatorRename {
  std::string sheet, from, to;
  std::int64_t x_mil = 0, y_mil = 0;
};

// The iteration steps over one sheet's component objects from `pos` on.
std::optional<AnnotateSymbol> annotate_part_entries_next(std::span<const nlohmann::json> components, std::size_t& pos);
std::optional<AnnotatePart> annotate_multipart_entries_next(std::span<const nlohmann::json> components,
                                                            std::size_t& pos);
// The numbered designators of multi-part symbols among the components.
std::vector<std::string> numbered_multipart_designators(std::span<const nlohmann::json> components);
// The entries whose designator holds a '?', from `pos` on.
const AnnotateSymbol* unnumbered_part_next(std::span<const AnnotateSymbol> entries, std::size_t& pos);
const AnnotatePart* unnumbered_multipart_next(std::span<const AnnotatePart> entries, std::size_t& pos);
// The result entries of "sch_rename_at" whose `result` is not "ok", from `pos` on.
const nlohmann::json* failed_rename_results_next(std::span<const nlohmann::json> results, std::size_t& pos);

// The renames: single-part symbols first (lowest free number per prefix
// across the project, top-left first on each sheet), then the multi-part
// groups of each sheet sharing one number.
std::vector<DesignatorRename> plan_annotation(std::span<const AnnotateSheet> sheets,
                                              std::span<const std::string> numbered_multipart);

// zeziru_annotate.
nlohmann::json annotate(const nlohmann::json& args);

}  // namespace sch
