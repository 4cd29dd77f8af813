// The OutJob text form: parsing into sections, copying one output under a new
// number, and setting record fields and output entries.
#include <nlohmann/json.hpp>

#include <array>

#include "outputs/manufacturing/manufacturing.hpp"

namespace manufacturing {
namespace {

// The key prefixes that carry an output's number right after them; a key is
// tried against them in this order.
constexpr std::array<std::string_view, 10> kOutputPrefixes = {
    "OutputType", "OutputName",   "OutputCategory", "OutputDocumentPath",  "OutputVariantName",
    "OutputEnabled", "OutputDefault", "PageOptions", "PcbPrintPreferences", "Configuration"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

OutJobSections parse_ini_sections(std::string_view text) {
  OutJobSections sections;
  std::size_t pos = 0;
  // The end is marked by size() + 1, so a text that ends in a line feed yields one last empty
  // line, which adds nothing.
  while (pos <= text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Brackets are tested before "=", so "[a=b]" opens a section named "a=b" instead of becoming
    // an entry.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back(Section{std::string(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    const std::size_t eq = line.find('=');
    if (sections.empty() || eq == std::string_view::npos) continue;
    sections.back().entries.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return sections;
}

// Works in two passes over the group: the first finds the number the wanted type carries, the
// second copies the keys with that number under the new one. Keys that start with none of the
// known prefixes are left out.
std::optional<Entries> collect_outjob_outputs(const OutJobSections& sections, std::string_view type,
                                              std::size_t new_index) {
  const Section* group = nullptr;
  for (const auto& s : sections) {
    if (s.name == "OutputGroup1") {
      group = &s;
      break;
    }
  }
  if (group == nullptr) return std::nullopt;
  std::optional<std::string> old_index;
  for (const auto& [key, value] : group->entries) {
    if (key.starts_with("OutputType") && value == type) {
      // 10 is the length of "OutputType". The number stays text, since it is compared with the
      // digits of other keys.
      old_index = key.substr(10);
      break;
    }
  }
  if (!old_index) return std::nullopt;
  const std::string number = std::to_string(new_index);
  // Tested against the renumbered key: with old number 4 and new number 2,
  // "OutputEnabled4_OutputMedium1" is dropped while "OutputEnabled4" stays as "OutputEnabled2".
  const std::string medium = "OutputEnabled" + number + "_OutputMedium";
  Entries out;
  for (const auto& [key, value] : group->entries) {
    for (const std::string_view prefix : kOutputPrefixes) {
      if (!key.starts_with(prefix)) continue;
      const std::string_view rest = std::string_view(key).substr(prefix.size());
      std::size_t digits = 0;
      while (digits < rest.size() && is_digit(rest[digits])) ++digits;
      const std::string_view remainder = rest.substr(digits);
      // The whole run of digits must match, so output 1 does not pick up "OutputName12"; after it
      // the key must end or go on with "_", as in "Configuration1_Item1".
      if (rest.substr(0, digits) == *old_index && (remainder.empty() || remainder.front() == '_')) {
        std::string new_key = std::string(prefix) + number + std::string(remainder);
        if (!new_key.starts_with(medium)) out.emplace_back(std::move(new_key), value);
      }
      break;
    }
  }
  return out;
}

std::optional<std::string> next_split_owned(std::string_view text, char sep, std::size_t& pos) {
  if (pos > text.size()) return std::nullopt;
  const std::size_t end = text.find(sep, pos);
  std::string piece(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
  // Stepping past the end, not onto it, keeps a trailing separator's empty piece: "a|" gives "a",
  // then "", then none.
  pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
  return piece;
}

std::string set_record_field(std::string_view record, std::string_view key, std::string_view value) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (auto field = next_split_owned(record, '|', pos)) fields.push_back(std::move(*field));
  std::string replacement = std::string(key) + "=" + std::string(value);
  bool found = false;
  for (auto& field : fields) {
    // A field without "=" is compared whole, as find gives npos. Setting B to 3 turns "A=1|B=2"
    // into "A=1|B=3"; setting C to 4 appends "|C=4".
    if (std::string_view(field).substr(0, field.find('=')) == key) {
      field = replacement;
      found = true;
      break;
    }
  }
  if (!found) fields.push_back(std::move(replacement));
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '|';
    out += fields[i];
  }
  return out;
}

void set_output_entry(Entries& entries, std::string_view key, std::string_view value) {
  for (auto& [k, v] : entries) {
    if (k == key) {
      v = value;
      return;
    }
  }
  entries.emplace_back(std::string(key), std::string(value));
}

}  // namespace manufacturing
