// Look-ups over the verb manifest's rows, which the build generates from
// resources/verbs.json: the names with their prefix (the order of /verbs, of
// the catalogue's allVerbs and of the unknown-name hint) and a row by name;
// and the start-up check of the rows.
#include "verbs/manifest.hpp"

#include <algorithm>
#include <unordered_map>

#include "eda_checks/eda_checks.hpp"
#include "verbs/verbs.hpp"

namespace verbs {

const std::vector<std::string>& all_verb_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    out.reserve(verb_table().size());
    for (const auto name : verb_table()) out.push_back(std::string(kPrefix) + std::string(name));
    return out;
  }();
  return names;
}

std::string_view strip_prefix(std::string_view verb_text) {
  if (verb_text.starts_with(kPrefix)) verb_text.remove_prefix(kPrefix.size());
  return verb_text;
}

const VerbRow* find_verb_row(std::string_view name) {
  static const std::unordered_map<std::string_view, const VerbRow*> rows = [] {
    std::unordered_map<std::string_view, const VerbRow*> by_name;
    for (const VerbRow& row : verb_rows()) by_name.emplace(row.name, &row);
    return by_name;
  }();
  const auto it = rows.find(name);
  return it == rows.end() ? nullptr : it->second;
}

bool is_verb(std::string_view name) { return find_verb_row(name) != nullptr; }

bool verb_flag(std::string_view name, bool VerbRow::*flag) {
  const VerbRow* row = find_verb_row(name);
  return row != nullptr && row->*flag;
}

std::vector<std::string> manifest_faults(std::span<const VerbRow> rows) {
  const auto checks = eda_checks::check_names();
  std::vector<std::string> faults;
  for (const VerbRow& row : rows) {
    const std::string name(row.name);
    if (row.built && !answered_by_row(row)) {
      faults.push_back("resources/verbs.json: " + name + " is built but its row names no handler");
    }
    if (row.companions != 0 && std::ranges::find(checks, row.name) == checks.end()) {
      faults.push_back("resources/verbs.json: " + name + " names engine companions but the engine has no check " +
                       name);
    }
  }
  return faults;
}

std::vector<std::string> manifest_faults() { return manifest_faults(verb_rows()); }

}  // namespace verbs
