// The groups of an OutJob: media and outputs by their numbers, each output's
// media, enabled state and configuration settings.
#include <nlohmann/json.hpp>

#include <map>
#include <vector>

#include "inspect/inspect.hpp"
#include "text.hpp"
#include "text_ascii.hpp"

namespace inspect {
namespace {

using nlohmann::json;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Entries stay in file order with duplicates kept, which is why lookups scan the list and the
// first match counts.
struct Section {
  std::string name;
  Entries entries;
};

// Sections of trimmed lines; entries split at the first "=".
std::vector<Section> sections_of(std::string_view text) {
  std::vector<Section> out;
  std::size_t pos = 0;
  // The last line needs no newline: end becomes the text's size, pos moves one past it and the
  // loop stops.
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = eda_checks::text::trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      out.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    const auto eq = line.find('=');
    // Lines ahead of the first section header have no section to go to and are dropped, as are
    // lines without "=".
    if (out.empty() || eq == std::string_view::npos) continue;
    out.back().entries.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return out;
}

// Gives an empty text for a missing key, the same as for a key with an empty value; has() tells
// the two apart.
std::string first_value(const Entries& entries, const std::string& key) {
  for (const auto& [k, v] : entries) {
    if (k == key) return v;
  }
  return {};
}
bool has(const Entries& entries, const std::string& key) {
  return std::ranges::any_of(entries, [&](const auto& e) { return e.first == key; });
}

// The number a whole text reads as (decimal digits only).
std::optional<std::uint64_t> number_of(std::string_view text) {
  // Eighteen digits at most keep the sum below the 64-bit limit, so the loop can't overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

constexpr std::string_view kSettings[] = {"GerberUnit", "NumberOfDecimals", "Units", "GenerateCSVFormat",
                                          "BatchMode",  "OriginPosition",   "PlotPositivePlaneLayers", "Record"};

// The value of a field "<name>=..." of the first item that has one.
std::optional<std::string> setting(const std::vector<std::string>& items, std::string_view name) {
  // The "=" is part of the prefix, so asking for "Units" doesn't match a longer field name that
  // starts the same way.
  const std::string prefix = std::string(name) + "=";
  for (const auto& item : items) {
    std::size_t start = 0;
    while (start <= item.size()) {
      auto bar = item.find('|', start);
      if (bar == std::string::npos) bar = item.size();
      const std::string_view field = std::string_view(item).substr(start, bar - start);
      if (field.starts_with(prefix)) return std::string(field.substr(prefix.size()));
      start = bar + 1;
    }
  }
  return std::nullopt;
}

// Scans the whole section for the keys that carry this output's number, so their order in the file
// doesn't matter. The media numbers go both into the reply's inMedia and into `media`, which the
// caller uses to link media back to outputs.
json output_of(const Entries& entries, std::uint64_t n, const std::string& type, std::vector<std::uint64_t>& media) {
  const std::string num = std::to_string(n);
  // The underscore after the number keeps output 1 from picking up the keys of output 10; the same
  // holds for the item prefix.
  const std::string medium_prefix = "OutputEnabled" + num + "_OutputMedium";
  const std::string item_prefix = "Configuration" + num + "_Item";
  std::vector<std::string> items;
  json in_media = json::array();
  for (const auto& [k, v] : entries) {
    // "OutputEnabled1_OutputMedium2" with any value but "0" puts output 1 into medium 2. A key
    // with more text after the medium number fails number_of and is skipped.
    if (k.starts_with(medium_prefix) && v != "0") {
      if (const auto m = number_of(std::string_view(k).substr(medium_prefix.size()))) {
        in_media.push_back(*m);
        media.push_back(*m);
      }
    }
    if (k.starts_with(item_prefix)) items.push_back(v);
  }
  json settings = json::object();
  for (const auto name : kSettings) {
    if (auto v = setting(items, name)) settings[std::string(name)] = std::move(*v);
  }
  // Counts the comma-separated parts ending in "~1": "A~1,B~0,C~1" gives 2. Without a Plot.Set
  // field, plottedLayers is left out rather than set to 0.
  if (const auto plot = setting(items, "Plot.Set")) {
    std::size_t plotted = 0, start = 0;
    while (start <= plot->size()) {
      auto comma = plot->find(',', start);
      if (comma == std::string::npos) comma = plot->size();
      if (std::string_view(*plot).substr(start, comma - start).ends_with("~1")) ++plotted;
      start = comma + 1;
    }
    settings["plottedLayers"] = plotted;
  }
  // An output with no OutputEnabled key of its own counts as enabled; only an explicit "0" turns
  // it off.
  return {{"index", n},
          {"type", type},
          {"name", first_value(entries, "OutputName" + num)},
          {"document", first_value(entries, "OutputDocumentPath" + num)},
          {"enabled", !has(entries, "OutputEnabled" + num) || first_value(entries, "OutputEnabled" + num) != "0"},
          {"inMedia", std::move(in_media)},
          {"settings", std::move(settings)}};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    // A run of ASCII bytes is copied as it is.
    std::size_t end = pos;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
    if (end > pos) {
      out.append(bytes.substr(pos, end - pos));
      pos = end;
      continue;
    }
    // decode_utf8 has to move pos forward, as nothing else in this branch does and the loop would
    // not end otherwise.
    eda_checks::text::append_utf8(out, eda_checks::text::decode_utf8(bytes, pos));
  }
  return out;
}

json outjob_info(std::string_view text) {
  json groups = json::array();
  for (const auto& section : sections_of(text)) {
    if (!section.name.starts_with("OutputGroup")) continue;
    // Ordered maps, so media and outputs are listed by number, not by their place in the file. A
    // repeated number replaces the earlier entry.
    std::map<std::uint64_t, json> media;
    std::map<std::uint64_t, json> outputs;
    std::map<std::uint64_t, std::vector<std::uint64_t>> enabled_in;
    for (const auto& [k, v] : section.entries) {
      if (k.starts_with("OutputMedium")) {
        // 12 is the length of "OutputMedium". Keys such as "OutputMedium1_Type" also reach this
        // point, but "1_Type" is not a number, so they add no medium.
        if (const auto n = number_of(std::string_view(k).substr(12))) {
          media[*n] = {{"index", *n}, {"name", v}, {"type", first_value(section.entries, k + "_Type")}};
        }
      } else if (k.starts_with("OutputType")) {
        // 10 is the length of "OutputType". It is this key that makes an output exist; names or
        // settings for a number without it are ignored.
        if (const auto n = number_of(std::string_view(k).substr(10))) {
          std::vector<std::uint64_t> in;
          outputs[*n] = output_of(section.entries, *n, v, in);
          enabled_in[*n] = std::move(in);
        }
      }
    }
    // Turns the links round, from the media of each output to the output names of each medium.
    // This must come before the outputs are moved into the list below, because it still reads
    // their names.
    json containers = json::array();
    for (auto& [m, medium] : media) {
      json names = json::array();
      for (const auto& [n, out] : outputs) {
        if (std::ranges::find(enabled_in[n], m) != enabled_in[n].end()) names.push_back(out["name"]);
      }
      medium["outputs"] = std::move(names);
      containers.push_back(std::move(medium));
    }
    json list = json::array();
    for (auto& [n, out] : outputs) list.push_back(std::move(out));
    groups.push_back({{"group", section.name},
                      {"name", first_value(section.entries, "Name")},
                      {"variant", first_value(section.entries, "VariantName")},
                      {"containers", std::move(containers)},
                      {"outputs", std::move(list)}});
  }
  return groups;
}

}  // namespace inspect
