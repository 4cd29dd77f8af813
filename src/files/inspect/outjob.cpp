// The groups of an OutJob: media and outputs by their numbers, each output's
// media, enabled state and configuration settings.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "files/inspect/inspect.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace inspect {
namespace {

using nlohmann::json;
using Entries = std::vector<std::pair<std::string, std::string>>;

struct Section {
  std::string name;
  Entries entries;
};

// Sections of trimmed lines; entries split at the first "=".
std::vector<Section> sections_of(std::string_view text) {
  std::vector<Section> out;
  std::size_t pos = 0;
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
    if (out.empty() || eq == std::string_view::npos) continue;
    out.back().entries.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return out;
}

// A group's entries indexed once: the first value of each key, and the
// medium switches and configuration items of each output by the digits of its
// number as its keys spell them. Every question an output asks is then a look-up,
// so a group of many outputs reads in time that grows with its size alone.
struct Index {
  std::unordered_map<std::string_view, std::string_view> first;
  // "OutputEnabled<n>_OutputMedium<rest>": (rest, value) in entry order.
  std::unordered_map<std::string_view, std::vector<std::pair<std::string_view, std::string_view>>> medium_switches;
  // "Configuration<n>_Item...": values in entry order.
  std::unordered_map<std::string_view, std::vector<std::string>> items;

  std::string value(const std::string& key) const {
    const auto it = first.find(key);
    return it == first.end() ? std::string() : std::string(it->second);
  }
  bool has(const std::string& key) const { return first.contains(key); }
};

// The digits after `prefix` up to `separator` in the key, and what follows
// the separator; none when the key is not spelt so.
std::optional<std::pair<std::string_view, std::string_view>> numbered(std::string_view key, std::string_view prefix,
                                                                      std::string_view separator) {
  if (!key.starts_with(prefix)) return std::nullopt;
  key.remove_prefix(prefix.size());
  const auto sep = key.find(separator);
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string_view digits = key.substr(0, sep);
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::pair{digits, key.substr(sep + separator.size())};
}

Index index_of(const Entries& entries) {
  Index index;
  for (const auto& [k, v] : entries) {
    index.first.emplace(k, v);
    if (const auto m = numbered(k, "OutputEnabled", "_OutputMedium")) {
      index.medium_switches[m->first].emplace_back(m->second, v);
    } else if (const auto c = numbered(k, "Configuration", "_Item")) {
      index.items[c->first].push_back(v);
    }
  }
  return index;
}

// The number a whole text reads as (decimal digits only).
std::optional<std::uint64_t> number_of(std::string_view text) {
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

json output_of(const Index& index, std::uint64_t n, const std::string& type, std::vector<std::uint64_t>& media) {
  const std::string num = std::to_string(n);
  static const std::vector<std::string> kNoItems;
  const auto items_it = index.items.find(num);
  const std::vector<std::string>& items = items_it == index.items.end() ? kNoItems : items_it->second;
  json in_media = json::array();
  if (const auto it = index.medium_switches.find(num); it != index.medium_switches.end()) {
    for (const auto& [rest, v] : it->second) {
      if (v == "0") continue;
      if (const auto m = number_of(rest)) {
        in_media.push_back(*m);
        media.push_back(*m);
      }
    }
  }
  json settings = json::object();
  for (const auto name : kSettings) {
    if (auto v = setting(items, name)) settings[std::string(name)] = std::move(*v);
  }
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
  return {{"index", n},
          {"type", type},
          {"name", index.value("OutputName" + num)},
          {"document", index.value("OutputDocumentPath" + num)},
          {"enabled", !index.has("OutputEnabled" + num) || index.value("OutputEnabled" + num) != "0"},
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
    eda_checks::text::append_utf8(out, eda_checks::text::decode_utf8(bytes, pos));
  }
  return out;
}

json outjob_info(std::string_view text) {
  json groups = json::array();
  for (const auto& section : sections_of(text)) {
    if (!section.name.starts_with("OutputGroup")) continue;
    const Index index = index_of(section.entries);
    std::map<std::uint64_t, json> media;
    std::map<std::uint64_t, json> outputs;
    std::map<std::uint64_t, std::vector<std::uint64_t>> enabled_in;
    for (const auto& [k, v] : section.entries) {
      if (k.starts_with("OutputMedium")) {
        if (const auto n = number_of(std::string_view(k).substr(12))) {
          media[*n] = {{"index", *n}, {"name", v}, {"type", index.value(k + "_Type")}};
        }
      } else if (k.starts_with("OutputType")) {
        if (const auto n = number_of(std::string_view(k).substr(10))) {
          std::vector<std::uint64_t> in;
          outputs[*n] = output_of(index, *n, v, in);
          enabled_in[*n] = std::move(in);
        }
      }
    }
    // The names of the outputs in each medium, in output order (an output
    // switched on twice for one medium is named once).
    std::map<std::uint64_t, json> names_in;
    for (const auto& [n, out] : outputs) {
      std::vector<std::uint64_t> in = enabled_in[n];
      std::sort(in.begin(), in.end());
      in.erase(std::unique(in.begin(), in.end()), in.end());
      for (const std::uint64_t m : in) {
        if (media.contains(m)) names_in[m].push_back(out["name"]);
      }
    }
    json containers = json::array();
    for (auto& [m, medium] : media) {
      auto names = names_in.find(m);
      medium["outputs"] = names == names_in.end() ? json::array() : std::move(names->second);
      containers.push_back(std::move(medium));
    }
    json list = json::array();
    for (auto& [n, out] : outputs) list.push_back(std::move(out));
    groups.push_back({{"group", section.name},
                      {"name", index.value("Name")},
                      {"variant", index.value("VariantName")},
                      {"containers", std::move(containers)},
                      {"outputs", std::move(list)}});
  }
  return groups;
}

}  // namespace inspect
