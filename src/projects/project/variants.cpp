// Assembly variants of a project file: listed from the file alone; made,
// changed or removed by rewriting the file's variant sections with the
// project closed in Zeziru, then read back from Zeziru after a reopen.
//
// Every text of the file stays as its bytes: lines outside the variant
// sections, and the variation records an edit does not touch, are written
// back exactly as read (only a record's VariationN number may change).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "files/bom/bom.hpp"
#include "files/inspect/inspect.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {
namespace {

using nlohmann::json;

constexpr std::string_view kListHint =
    "Make or change one with {name, notFitted:[designators], fitted:[designators]}; zeziru_bom {variant} gives that "
    "build's BOM.";
constexpr std::string_view kWrittenHint =
    "Zeziru holds the variant. zeziru_bom {variant} gives that build's BOM; pick it in an OutJob's variant to build "
    "its outputs. The board marks not-fitted parts when the variant is current (View > Variant in Zeziru).";
constexpr std::string_view kNotReadBackHint =
    "The project file was written but Zeziru did not report the change: open the project in Zeziru "
    "(zeziru_open_project) and check Project > Variants.";

// The text of a field that begins with `prefix` (the first such "|"-field of
// the value); none when no field does.
std::optional<std::string_view> field_after(std::string_view value, std::string_view prefix) {
  std::size_t begin = 0;
  // The bound includes the size so that an empty last field is looked at too; begin = end + 1 then
  // passes the size and ends the loop.
  while (begin <= value.size()) {
    std::size_t end = value.find('|', begin);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view field = value.substr(begin, end - begin);
    if (field.starts_with(prefix)) return field.substr(prefix.size());
    begin = end + 1;
  }
  return std::nullopt;
}

// The "Designator" of a record: the fields split at '|', each at its first
// '=', a repeated name keeping its last value; none without one.
std::optional<std::string_view> record_designator(std::string_view value) {
  std::optional<std::string_view> found;
  std::size_t begin = 0;
  while (begin <= value.size()) {
    std::size_t end = value.find('|', begin);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view field = value.substr(begin, end - begin);
    if (const std::size_t eq = field.find('='); eq != std::string_view::npos && field.substr(0, eq) == "Designator") {
      // The scan goes on after a match, which is what lets the last Designator win, whereas
      // field_after stops at the first field. The view points into `value`.
      found = field.substr(eq + 1);
    }
    begin = end + 1;
  }
  return found;
}

// A missing or unreadable number counts as 0, which variant_list puts in neither of its lists.
std::int64_t record_kind(std::string_view value) {
  const auto kind = field_after(value, "Kind=");
  return kind ? bom::parse_int64_text(*kind).value_or(0) : 0;
}

// Pairs the designator, used to match an edit, with the untouched text that is written back when
// the record is kept.
struct Record {
  std::string designator;
  std::string value;  // the raw value text
};

// Returns copies, so a caller may move the values out without changing the section. Entries under
// other keys, and records without a Designator, are passed over.
std::vector<Record> records_of(const VariantSection& section) {
  std::vector<Record> records;
  for (const VariantEntry& entry : section.entries) {
    if (!bom::is_variation_key(entry.key)) continue;
    if (const auto designator = record_designator(entry.value)) records.push_back({std::string(*designator), entry.value});
  }
  return records;
}

bool blank(std::string_view line) { return eda_checks::text::trim(line).empty(); }

// The header name of a line "[...]" (trimmed), none for any other line.
std::optional<std::string_view> header_name(std::string_view line) {
  const std::string_view t = eda_checks::text::trim(line);
  // The size check comes first because front() and back() need a line that is not empty.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return eda_checks::text::trim(t.substr(1, t.size() - 2));
}

// Designators are compared exactly, case included, unlike variant names: "r1" does not match "R1".
bool contains(std::span<const std::string> list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

// The target: the first section whose name equals `name` ignoring ASCII case.
std::optional<std::size_t> find_target(const VariantSplit& split, std::string_view name) {
  for (std::size_t i = 0; i < split.sections.size(); ++i) {
    if (eda_checks::text::iequals_ascii(variant_section_name(split.sections[i]), name)) return i;
  }
  return std::nullopt;
}

// A count of "0" means none are present, so a section made by apply_variant_edit, which writes
// ParameterCount=0, can be edited again.
bool has_parameter_variations(const VariantSection& section) {
  return std::ranges::any_of(section.entries, [](const VariantEntry& e) {
    return (e.key.starts_with("ParamVariation") || e.key == "ParameterCount") && e.value != "0";
  });
}

}  // namespace

// Changes only `split`; the caller writes the result. False comes back only when the variant to
// remove is not there. Otherwise the records are rebuilt: those the edit does not name keep their
// order and text, then the not-fitted ones follow. With records R1 and R2, fitted R1 and notFitted
// C3, the section ends up with VariationCount=2, Variation1 for R2 and Variation2 for C3.
bool apply_variant_edit(VariantSplit& split, const VariantEdit& edit,
                        const std::unordered_map<std::string, std::string>& unique_ids) {
  const auto target = find_target(split, edit.name);
  if (edit.remove) {
    if (!target) return false;
    split.sections.erase(split.sections.begin() + static_cast<std::ptrdiff_t>(*target));
    return true;
  }
  std::vector<std::string> values;
  if (target) {
    for (Record& record : records_of(split.sections[*target])) {
      // A part is fitted by having no record, so dropping the record is all that `fitted` does. A
      // not-fitted part loses its old record too, as a new one is appended below; a designator in
      // both lists therefore ends up not fitted.
      if (contains(edit.fitted, record.designator) || contains(edit.not_fitted, record.designator)) continue;
      values.push_back(std::move(record.value));  // kept as read
    }
  }
  for (const std::string& designator : edit.not_fitted) {
    const auto id = unique_ids.find(designator);
    // The unique id is written behind a backslash. An id missing from the map leaves that
    // backslash alone; variants() turns such designators away before it gets here.
    values.push_back("Designator=" + designator + "|UniqueId=\\" + (id == unique_ids.end() ? std::string() : id->second) +
                     "|Kind=1|AlternatePart=");
  }
  VariantSection section;
  if (target) {
    for (const VariantEntry& entry : split.sections[*target].entries) {
      // This drops VariationCount and the numbered records, which are written anew below.
      // ParamVariation keys do not begin with "Variation" and are kept.
      if (!entry.key.starts_with("Variation")) section.entries.push_back(entry);
    }
  } else {
    // Description holds the name by which find_target finds the section in later edits.
    section.entries = {{"Description", edit.name}, {"AllowFabrication", "0"}, {"ParameterCount", "0"}};
  }
  section.entries.push_back({"VariationCount", std::to_string(values.size())});
  for (std::size_t i = 0; i < values.size(); ++i) {
    section.entries.push_back({"Variation" + std::to_string(i + 1), std::move(values[i])});
  }
  if (target) {
    // Replacing in place keeps the variant's position, and with it the section number that
    // join_variant_text gives it.
    split.sections[*target] = std::move(section);
  } else {
    split.sections.push_back(std::move(section));
  }
  return true;
}

namespace {

// Tells whether Zeziru's reply agrees with the edit, by the variant's name alone: it must be
// listed after a change and absent after a removal. The fitted and not-fitted parts are not
// compared.
bool read_back(const json& reply, const VariantEdit& edit) {
  const json* data = support::member(reply, "data");
  // The list may sit under "data" or directly in the reply.
  const json& held = data != nullptr ? *data : reply;
  const json* list = held.is_object() ? support::member(held, "variants") : nullptr;
  // Without a list nothing is confirmed, not even a removal, for which a missing name would
  // otherwise look like success.
  if (list == nullptr || !list->is_array()) return false;
  const bool found = std::ranges::any_of(*list, [&](const json& v) {
    const json* name = v.is_object() ? support::member(v, "name") : nullptr;
    return name != nullptr && name->is_string() && eda_checks::text::iequals_ascii(name->get<std::string>(), edit.name);
  });
  return edit.remove ? !found : found;
}

}  // namespace

// Sorts the lines into those before the first variant section, the variant sections and the rest.
// Other sections standing between two variants go to the tail, so after a rewrite they follow all
// variants: Design, ProjectVariant1, Document1, ProjectVariant2 comes back as Design, both
// variants, then Document1.
VariantSplit split_variant_text(std::string_view text) {
  VariantSplit split;
  bool seen_variant = false;
  bool in_variant = false;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (const auto name = header_name(line)) {
      // Any other header ends the variant section and falls through, so it is stored as a line of
      // the head or tail.
      in_variant = name->starts_with("ProjectVariant");
      if (in_variant) {
        seen_variant = true;
        split.sections.emplace_back();
        // The variant's header line is not stored, since join_variant_text writes a new one with
        // its own number.
        continue;
      }
    }
    if (in_variant) {
      // Only the first "=" splits, because a record's value has more of them:
      // "Variation1=Designator=R1|Kind=1" has the key Variation1 and keeps the rest whole. Lines
      // without "=", blank ones among them, are not kept.
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      split.sections.back().entries.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
    } else {
      (seen_variant ? split.tail : split.head).emplace_back(line);
    }
  }
  return split;
}

// The name is the first Description, not the number in the header; it is empty when there is none.
// The view points into the section, so it is good only while the section stays unchanged.
std::string_view variant_section_name(const VariantSection& section) {
  for (const VariantEntry& entry : section.entries) {
    if (entry.key == "Description") return entry.value;
  }
  return {};
}

// Builds the reply's view of the variants: kind 1 is listed as not fitted, kind 2 as an alternate
// with its part, and other kinds are left out.
json variant_list(std::span<const VariantSection> sections) {
  json list = json::array();
  for (const VariantSection& section : sections) {
    json not_fitted = json::array();
    json alternates = json::array();
    for (const Record& record : records_of(section)) {
      const std::int64_t kind = record_kind(record.value);
      // File bytes need not be valid UTF-8, and the JSON library throws when it dumps a string
      // that is not, so texts are converted here. The records themselves keep their bytes.
      const std::string designator = inspect::utf8_lossy(record.designator);
      if (kind == 1) {
        not_fitted.push_back(designator);
      } else if (kind == 2) {
        const auto part = field_after(record.value, "AlternatePart=");
        alternates.push_back({{"designator", designator}, {"part", inspect::utf8_lossy(part.value_or(""))}});
      }
    }
    list.push_back({{"name", inspect::utf8_lossy(variant_section_name(section))},
                    {"notFitted", std::move(not_fitted)},
                    {"alternates", std::move(alternates)}});
  }
  return list;
}

// The inverse of split_variant_text, with every line ended by CRLF. Sections are numbered from 1
// by position, so removing the second of three makes the third [ProjectVariant2].
std::string join_variant_text(const VariantSplit& split) {
  std::string out;
  const auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  // Blank lines next to the variant sections are cut from the head's end and the tail's start, and
  // one is written before each section and before the tail. Repeated edits thus do not pile up
  // blank lines.
  std::size_t head_end = split.head.size();
  while (head_end > 0 && blank(split.head[head_end - 1])) --head_end;
  for (std::size_t i = 0; i < head_end; ++i) line(split.head[i]);
  for (std::size_t n = 0; n < split.sections.size(); ++n) {
    line("");
    line("[ProjectVariant" + std::to_string(n + 1) + "]");
    for (const VariantEntry& entry : split.sections[n].entries) line(entry.key + "=" + entry.value);
  }
  std::size_t tail_begin = 0;
  while (tail_begin < split.tail.size() && blank(split.tail[tail_begin])) ++tail_begin;
  if (tail_begin < split.tail.size()) {
    line("");
    for (std::size_t i = tail_begin; i < split.tail.size(); ++i) line(split.tail[i]);
  }
  return out;
}

// Accepts a comma-separated string or an array of strings. "R1, R2,," gives R1 and R2. Array items
// are trimmed but not split at commas, items that are not strings are skipped, and a value of
// another type gives an empty list.
std::vector<std::string> designator_list(const json& args, std::string_view key) {
  std::vector<std::string> list;
  const json* value = support::member(args, key);
  if (value == nullptr) return list;
  const auto add = [&list](std::string_view piece) {
    const std::string_view t = eda_checks::text::trim(piece);
    if (!t.empty()) list.emplace_back(t);
  };
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    std::size_t begin = 0;
    while (begin <= text.size()) {
      std::size_t end = text.find(',', begin);
      if (end == std::string::npos) end = text.size();
      add(std::string_view(text).substr(begin, end - begin));
      begin = end + 1;
    }
  } else if (value->is_array()) {
    for (const json& item : *value) {
      if (item.is_string()) add(item.get_ref<const std::string&>());
    }
  }
  return list;
}

json variants(const json& args, zeziru::Port& port, const ProjectLock& lock) {
  // 1-2: the project file, read whole.
  const auto project = support::arg_text(args, "projectPath");
  if (!project) return bad_args_reply("projectPath (.PrjPcb) is required");
  // The same rule serves both reads of the project file, here and again after Zeziru has saved it.
  const support::FileRule rule{.absolute = false, .max_bytes = support::kMaxDocumentBytes};
  const auto bytes = support::read_caller_file(*project, rule);
  if (!bytes) return {{"success", false}, {"errorCode", "not_found"}, {"error", "cannot read " + *project}};
  VariantSplit split = split_variant_text(*bytes);

  // 3: listing needs the file alone.
  const auto name = support::arg_text(args, "name");
  // This returns before the readiness check, so listing works while Zeziru is not running.
  if (!name) {
    return {{"success", true}, {"projectPath", *project}, {"variants", variant_list(split.sections)}, {"_hint", kListHint}};
  }
  // 4: a name that would open a section or add a line is refused.
  if (name->find_first_of("\r\n[]") != std::string::npos) {
    return bad_args_reply("a variant name cannot hold brackets or newlines");
  }
  // 5-7
  if (auto refusal = port.require_ready()) return *refusal;
  VariantEdit edit{.name = *name, .remove = support::flag_on(args, "remove")};
  // "dnp" is read only when notFitted is absent; an empty notFitted still takes precedence over
  // it.
  edit.not_fitted = support::member(args, "notFitted") != nullptr ? designator_list(args, "notFitted")
                                                                  : designator_list(args, "dnp");
  edit.fitted = designator_list(args, "fitted");
  if (!edit.remove && edit.not_fitted.empty() && edit.fitted.empty()) {
    return bad_args_reply("give notFitted and/or fitted designators, or remove:true");
  }
  // 8: parameter variations belong to Zeziru's own variant editor.
  const auto target = find_target(split, edit.name);
  // Removal is let through, since it drops the section whole and has no parameter records to
  // rebuild.
  if (target && !edit.remove && has_parameter_variations(split.sections[*target])) {
    return {{"success", false},
            {"errorCode", "has_parameter_variations"},
            {"error", "variant " + edit.name + " carries parameter variations; edit it in Zeziru's Variant Management"},
            {"variants", variant_list(split.sections)}};
  }
  // 9-10: the unique ids of the not-fitted parts, from the project's sheets.
  const bom::ProjectVariantInfo info =
      bom::read_project_variants(inspect::utf8_lossy(*bytes), bom::parent_folder_text(*project));
  // Maps designator to unique id, filled from the sheets only when the edit has not-fitted parts;
  // `fitted` and `remove` need no ids.
  std::unordered_map<std::string, std::string> unique_ids;
  if (!edit.not_fitted.empty()) {
    for (const std::string& sheet : info.schematic_documents) {
      // The schematic_data request below names no sheet, so each sheet is opened just before it. A
      // refusal ends the call while the project file is still unwritten.
      if (auto refused = port.open_document(sheet, std::chrono::seconds(60))) return *refused;
      const json reply = port.call_agent({agent::cmd::schematic_data,
                                          {{"pins", "0"}, {"params", "0"}, {"limit", "5000"}},
                                          std::nullopt,
                                          agent::cmd::schematic_data.timeout});
      const json* data = support::member(reply, "data");
      const json* components = data != nullptr ? support::member(*data, "components") : nullptr;
      // A sheet that returns no component list is passed over; parts found on no other sheet then
      // show up as missing below.
      if (components == nullptr || !components->is_array()) continue;
      for (const json& c : *components) {
        const json* designator = c.is_object() ? support::member(c, "designator") : nullptr;
        const json* id = c.is_object() ? support::member(c, "uniqueId") : nullptr;
        if (designator == nullptr || id == nullptr || !designator->is_string() || !id->is_string()) continue;
        // try_emplace keeps the first id when a designator turns up again.
        unique_ids.try_emplace(designator->get<std::string>(), id->get<std::string>());
      }
    }
    // All missing designators are gathered for one reply, and this comes before the project is
    // saved and closed, so a mistyped name leaves it open.
    json missing = json::array();
    for (const std::string& designator : edit.not_fitted) {
      if (!unique_ids.contains(designator)) missing.push_back(designator);
    }
    if (!missing.empty()) {
      return {{"success", false},
              {"errorCode", "designator_not_found"},
              {"notOnSheets", std::move(missing)},
              {"_hint", "Designators must be on the project's sheets (annotate '?' parts first)."}};
    }
  }
  // 11: removing what is not there writes nothing.
  if (edit.remove && !target) {
    return {{"success", true}, {"removed", false}, {"variants", variant_list(split.sections)}};
  }

  // 13: Zeziru saves what it holds of the project and closes it.
  const auto save = [&port](const std::string& path) { port.save(json{{"filePath", path}}); };
  // Sheets and boards are saved before the project file, and all of them before the close.
  for (const std::string& sheet : info.schematic_documents) save(sheet);
  for (const std::string& board : info.board_documents) save(board);
  save(*project);
  close_agent_document(port, *project);

  // 12, 14-15: the edit is made on the file as that save left it, and no
  // other edit of this project runs from this read to the reopen.
  const auto held_lock = lock(*project);
  const auto saved = support::read_caller_file(*project, rule);
  if (!saved) return {{"success", false}, {"errorCode", "write_failed"}, {"error", "cannot read " + *project}};
  // The earlier split may be out of date after the save, so it is replaced. `target` indexes the
  // old one and must not be used from here on; apply_variant_edit looks the variant up again by
  // name.
  split = split_variant_text(*saved);
  apply_variant_edit(split, edit, unique_ids);
  if (const auto written = support::write_file_atomic(support::local_path(*project), join_variant_text(split)); !written) {
    return {{"success", false}, {"errorCode", "write_failed"}, {"error", written.error()}};
  }

  // 16-17: reopened, then read back from Zeziru.
  const json reopened = port.run_verb("open_document", json{{"filePath", *project}});
  const json held = port.call_agent(
      {agent::cmd::project_variants, {{"path", *project}}, std::nullopt, agent::cmd::project_variants.timeout});
  const json* data = support::member(held, "data");
  // Success rests on what Zeziru reports after the reopen, not on the write alone.
  const bool confirmed = read_back(held, edit);
  // "variants" shows the sections as written to the file, "zeziru" what Zeziru answered, so the
  // two can be compared when the edit is not confirmed. errorCode is null on success.
  return {{"success", confirmed},
          {"projectPath", *project},
          {"variant", edit.name},
          {"removed", edit.remove},
          {"variants", variant_list(split.sections)},
          {"zeziru", data != nullptr ? *data : held},
          {"reopened", support::member_or_null(reopened, "success")},
          {"errorCode", confirmed ? json() : json("not_read_back")},
          {"_hint", confirmed ? kWrittenHint : kNotReadBackHint}};
}

}  // namespace project
