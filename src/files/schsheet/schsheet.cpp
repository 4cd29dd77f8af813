/*
 * Turns a project's saved sheets into a tree of nodes, one for each place a sheet is used. The
 * project text gives the sheet paths; the root is the first sheet that no sheet symbol points to;
 * the walk then descends from a sheet through its symbols, reading each file again as it is
 * reached. Symbols are linked to their names, files and entries by record position, which holds
 * only once the header record has been removed. The walk shares three lists with its recursive
 * calls: the branch of open ancestors, the problems met and the pages in visiting order.
 */
#include "files/schsheet/schsheet.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "files/bom/bom.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace schsheet {
namespace {

std::string value_or_empty(const schdoc::SchRecord& r, std::string_view key) {
  const std::string* v = schdoc::record_value(r, key);
  return v ? *v : std::string();
}

// An OWNERINDEX of decimal digits only, as an index.
std::optional<std::uint64_t> unsigned_owner(const schdoc::SchRecord& r) {
  const std::string* v = schdoc::record_value(r, "OWNERINDEX");
  // parse_int_text would accept a sign, so the digits are checked first: "-1" and "+3" give none.
  // That also makes the cast to unsigned below lossless.
  if (!v || v->empty() || !std::ranges::all_of(*v, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto n = schdoc::parse_int_text(*v);
  if (!n) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

// mils to millimetres, four decimals, halves away from zero.
double mils_to_mm(double mils) { return eda_checks::round4(mils * 0.0254); }

std::string_view pin_kind(std::int64_t io_type) {
  switch (io_type) {
    case 1: return "output";
    case 2: return "input";
    case 3: return "bidirectional";
    default: return "passive";
  }
}

// The file a sheet symbol on `sheet` stands for.
std::string child_path(std::string_view sheet, std::string_view file) {
  // The name is taken relative to the folder of the sheet that holds the symbol, not to the
  // project's folder.
  return bom::join_document_path(bom::parent_folder_text(sheet), file);
}

}  // namespace

std::expected<std::vector<schdoc::SchRecord>, std::string> read_sheet_records(std::string_view file) {
  const auto bytes = support::read_caller_file(
      file, {.absolute = false, .max_bytes = support::kMaxDocumentBytes, .signature = schdoc::kCompoundSignature});
  if (!bytes) return std::unexpected(support::text_member(bytes.error(), "error"));
  const schdoc::CompoundFile compound = schdoc::read_compound_file(*bytes);
  if (!compound.ok()) return std::unexpected(compound.error);
  const auto stream = schdoc::file_header_stream(compound.streams);
  if (!stream) return std::unexpected(std::string("no FileHeader stream"));
  auto records = schdoc::parse_records(*stream);
  // Dropping the header makes a record's position in the vector equal to the OWNERINDEX by which
  // others refer to it; sheet_symbols relies on this.
  if (!records.empty() && schdoc::has_header_key(records.front())) records.erase(records.begin());
  return records;
}

std::optional<std::string> sheet_number_param(const std::vector<schdoc::SchRecord>& records) {
  for (const auto& r : records) {
    if (!schdoc::record_is(r, "41")) continue;
    const std::string* name = schdoc::record_value(r, "NAME");
    if (!name || !eda_checks::text::iequals_ascii(*name, "SheetNumber")) continue;
    if (const std::string* owner = schdoc::record_value(r, "OWNERINDEX")) {
      const auto index = schdoc::parse_int_text(*owner);
      // An absent, negative or unparsable owner leaves the parameter with the sheet itself; only
      // an index from 0 up ties it to another record.
      if (index && *index >= 0) continue;  // a part's parameter
    }
    const std::string* value = schdoc::record_value(r, "TEXT");
    if (!value) return std::nullopt;
    return *value;
  }
  return std::nullopt;
}

std::vector<SheetSymbolRecord> sheet_symbols(const std::vector<schdoc::SchRecord>& records) {
  std::vector<SheetSymbolRecord> symbols;
  // Maps to positions, not pointers, since the vector may reallocate as it grows. If record 4 is
  // the first symbol, symbol_at[4] is 0, and a RECORD 33 with OWNERINDEX 4 sets the file of
  // symbols[0].
  std::unordered_map<std::uint64_t, std::size_t> symbol_at;  // record index -> symbol
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (!schdoc::record_is(r, "15")) continue;
    symbol_at.emplace(i, symbols.size());
    symbols.push_back({.x = schdoc::record_mils(r, "LOCATION.X"),
                       .y = schdoc::record_mils(r, "LOCATION.Y"),
                       .width = schdoc::record_mils(r, "XSIZE"),
                       .height = schdoc::record_mils(r, "YSIZE")});
  }
  // A second pass, so that a child is matched even when it stands before its symbol. If several
  // name or file records share an owner, the last one wins; entries keep stream order.
  for (const auto& r : records) {
    const auto owner = unsigned_owner(r);
    if (!owner) continue;
    const auto it = symbol_at.find(*owner);
    if (it == symbol_at.end()) continue;
    SheetSymbolRecord& s = symbols[it->second];
    if (schdoc::record_is(r, "32")) {
      s.name = value_or_empty(r, "TEXT");
    } else if (schdoc::record_is(r, "33")) {
      s.file = value_or_empty(r, "TEXT");
    } else if (schdoc::record_is(r, "16")) {
      s.entries.push_back({.name = value_or_empty(r, "NAME"),
                           .side = schdoc::record_int(r, "SIDE"),
                           .distance_from_top = schdoc::record_mils(r, "DISTANCEFROMTOP"),
                           .io_type = schdoc::record_int(r, "IOTYPE")});
    }
  }
  return symbols;
}

std::filesystem::path resolve_document_path(std::string_view folder, std::string_view value) {
  return support::local_path(bom::join_document_path(folder, value));
}

std::optional<std::string> project_sheet_paths_next(std::string_view project_text, std::size_t& pos,
                                                    std::string_view folder) {
  constexpr std::string_view kKey = "DocumentPath=";
  while (pos < project_text.size()) {
    std::size_t end = project_text.find('\n', pos);
    if (end == std::string_view::npos) end = project_text.size();
    const std::string_view line = eda_checks::text::trim(project_text.substr(pos, end - pos));
    // Moves on before the line is tested, so the next call resumes after a returned line. Callers
    // start with pos at 0 and leave it alone between calls.
    pos = end + 1;
    if (!line.starts_with(kKey)) continue;
    const std::string_view value = line.substr(kKey.size());
    if (!eda_checks::text::ends_with_ascii_nocase(value, ".schdoc")) continue;
    return bom::join_document_path(folder, value);
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, nlohmann::json> project_sheets(std::string_view project) {
  const auto bytes =
      support::read_caller_file(project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes) {
    // A missing project keeps its own code; the other refusals say what is wrong.
    const std::string code = support::text_member(bytes.error(), "errorCode");
    return std::unexpected(nlohmann::json{{"success", false},
                                          {"errorCode", code == "not_found" ? "project_not_found" : code},
                                          {"error", support::text_member(bytes.error(), "error")}});
  }
  const std::string project_text = eda_checks::jsonio::lossy_utf8(*bytes);
  const std::string folder = bom::parent_folder_text(project);
  std::vector<std::string> sheets;
  std::size_t pos = 0;
  while (auto sheet = project_sheet_paths_next(project_text, pos, folder)) sheets.push_back(std::move(*sheet));
  return sheets;
}

std::expected<std::string, nlohmann::json> find_root_sheet(std::string_view project) {
  auto sheets = project_sheets(project);
  if (!sheets) return std::unexpected(std::move(sheets.error()));
  std::set<std::string> children;
  for (const auto& sheet : *sheets) {
    const auto records = read_sheet_records(sheet);
    // A sheet that cannot be read names no children, but it stays in the list and can itself be
    // chosen as root below.
    if (!records) continue;
    for (const auto& symbol : sheet_symbols(*records)) children.insert(eda_checks::text::ascii_lower(child_path(sheet, symbol.file)));
  }
  for (const auto& sheet : *sheets) {
    // Both sides are lower-cased, so a symbol that spells the path in another ASCII case still
    // marks the sheet as a child. Project order decides between several candidates.
    if (!children.contains(eda_checks::text::ascii_lower(sheet))) return sheet;
  }
  return std::unexpected(nlohmann::json{{"success", false},
                                        {"errorCode", "no_root"},
                                        {"error", "every sheet of the project is somebody's child: no root"}});
}

nlohmann::json walk_sheet(const std::string& sheet, const std::string& name, const std::string& instance_path,
                          std::vector<std::string>& branch, nlohmann::json& problems,
                          std::vector<SheetPageEntry>& pages, const SheetSymbolRecord* symbol) {
  // The id is derived from the instance path and not from the file, so a sheet placed twice under
  // different names gets two ids.
  nlohmann::json node = {{"name", name},
                         {"file", sheet},
                         {"id", "sheet-" + support::fnv1a_hex(instance_path).substr(0, 10)},
                         {"path", instance_path}};
  // Without a symbol, as for a sheet that no other places, the node has no position, size or pins.
  if (symbol) {
    node["at"] = {mils_to_mm(symbol->x), mils_to_mm(symbol->y)};
    node["sizeMm"] = {mils_to_mm(symbol->width), mils_to_mm(symbol->height)};
    auto pins = nlohmann::json::array();
    for (const auto& e : symbol->entries) pins.push_back({{"kind", pin_kind(e.io_type)}, {"name", e.name}});
    node["pins"] = std::move(pins);
  }
  // The branch holds only the ancestors of this node, so a sheet may appear again under another
  // parent, but not below itself: with A and B open, a symbol for A ends here. The node is
  // returned without page or children.
  if (std::ranges::any_of(branch, [&](const std::string& b) { return eda_checks::text::iequals_ascii(b, sheet); })) {
    problems.push_back({{"problem", "recursive"}, {"sheet", instance_path}});
    return node;
  }
  const auto records = read_sheet_records(sheet);
  if (!records) {
    std::error_code ec;
    // Only chooses between the two labels; if the check itself fails, exists returns false and the
    // sheet is reported as missing.
    const bool exists = std::filesystem::exists(support::local_path(sheet), ec);
    problems.push_back(
        {{"detail", records.error()}, {"problem", exists ? "unreadable" : "missing"}, {"sheet", instance_path}});
    return node;
  }
  std::optional<std::int64_t> page;
  // A sheet number that is not an integer, such as "2a", leaves the page empty, and the node shows
  // null.
  if (const auto number = sheet_number_param(*records)) page = schdoc::parse_int_text(eda_checks::text::trim(*number));
  node["page"] = page ? nlohmann::json(*page) : nlohmann::json(nullptr);
  // Recorded before the children are walked, so a parent's page precedes those of its subtree.
  pages.push_back({sheet, instance_path, page});
  // Paired with the pop after the loop. The early returns above come before this push, so they
  // leave the branch as they found it.
  branch.push_back(sheet);
  auto children = nlohmann::json::array();
  for (const auto& child : sheet_symbols(*records)) {
    children.push_back(walk_sheet(child_path(sheet, child.file), child.name, instance_path + "/" + child.name, branch,
                                  problems, pages, &child));
  }
  branch.pop_back();
  node["children"] = std::move(children);
  return node;
}

std::optional<std::string> first_not_contained(std::span<const std::string> first, std::size_t& pos,
                                               std::span<const std::string> second) {
  while (pos < first.size()) {
    const std::string& candidate = first[pos++];
    // The second list must be sorted in ascending order for the binary search; the first may be in
    // any order. pos has already moved past the returned value, so repeated calls yield each
    // missing one in turn.
    if (!std::ranges::binary_search(second, candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace schsheet
