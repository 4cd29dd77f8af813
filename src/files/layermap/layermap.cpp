// Layer specs resolved to layer codes, and the merge of layer maps.
#include "files/layermap/layermap.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "eda_base/text_ascii.hpp"

namespace layermap {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;

// A kind's number is its place in this list plus one: from_text writes "k" with that number and
// mechanical_kind_name subtracts one to get back, so Board, fourth here, is k4. Inserting or
// reordering entries would renumber the kinds after them. Entries hold letters and digits only,
// because from_text compares them with text stripped of everything else.
constexpr std::array<std::string_view, 30> kMechanicalKinds = {
    "AssemblyTop",         "AssemblyBottom",         "AssemblyNotes",      "Board",
    "CoatingTop",          "CoatingBottom",          "ComponentCenterTop", "ComponentCenterBottom",
    "ComponentOutlineTop", "ComponentOutlineBottom", "CourtyardTop",       "CourtyardBottom",
    "DesignatorTop",       "DesignatorBottom",       "Dimensions",         "DimensionsTop",
    "DimensionsBottom",    "FabNotes",               "GluePointsTop",      "GluePointsBottom",
    "GoldPlatingTop",      "GoldPlatingBottom",      "ValueTop",           "ValueBottom",
    "VCut",                "3DBodyTop",              "3DBodyBottom",       "RouteToolPath",
    "Sheet",               "BoardShape",
};

struct LayerWord {
  std::string_view word;
  int layer;
};
// Matched against the whole lowercased text, so a new entry must be written in lower case. Several
// words may share a number: "F.SilkS" and "Top Overlay" both become i33.
constexpr LayerWord kLayerWords[] = {
    {"top overlay", 33},  {"f.silks", 33},        {"f.silkscreen", 33}, {"bottom overlay", 34}, {"b.silks", 34},
    {"b.silkscreen", 34}, {"top paste", 35},      {"f.paste", 35},      {"bottom paste", 36},   {"b.paste", 36},
    {"top solder", 37},   {"f.mask", 37},         {"bottom solder", 38}, {"b.mask", 38},        {"top layer", 1},
    {"f.cu", 1},          {"bottom layer", 32},   {"b.cu", 32},         {"keep-out layer", 56}, {"multi-layer", 74},
};

constexpr std::string_view kNotALayer = "a layer is a type, a name or a number";
constexpr std::string_view kBadName = ": a layer name cannot hold ; > or |";

std::string_view trimmed(std::string_view s) { return eda_checks::text::trim(s); }

// These characters are refused in any layer name, so a code built from a caller's text never holds
// one of them.
bool holds_separator(std::string_view s) { return s.find_first_of(";>|") != std::string_view::npos; }

// Only the lower bound is checked; a number of 1 or more goes into the code as it is.
std::expected<std::string, std::string> from_integer(std::int64_t n) {
  if (n >= 1) return "i" + std::to_string(n);
  return std::unexpected(std::to_string(n) + " is not a layer id");
}

std::expected<std::string, std::string> mechanical_number(std::int64_t n) {
  if (n >= 1 && n <= 1024) return "m" + std::to_string(n);
  return std::unexpected("Mechanical " + std::to_string(n) + " is out of 1..1024");
}

// An optional sign and decimal digits only.
std::optional<std::int64_t> signed_decimal(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // A sign with nothing after it is no number, and neither is an empty text.
  if (i == s.size()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), value);
  // The whole text must be used up: "13a" stops at the "a" and gives none, as does a value too
  // large for 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

// Tries the readings from most to least specific: a mechanical kind, a familiar layer word,
// "Mechanical" with a number, and last a plain layer name. Since the last step accepts whatever is
// left, the only refusals are empty text, a separator character and a mechanical number out of
// range.
std::expected<std::string, std::string> from_text(std::string_view raw) {
  const std::string_view text = trimmed(raw);
  if (text.empty()) return std::unexpected(std::string(kNotALayer));
  if (holds_separator(text)) return std::unexpected(std::string(text) + std::string(kBadName));
  // Spaces, dashes and other punctuation drop out before the kinds are compared, so "3D Body Top"
  // and "3d-body-top" both become "3dbodytop" and give k26.
  std::string squeezed;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) squeezed += ascii_lower(c);
  }
  for (std::size_t k = 0; k < kMechanicalKinds.size(); ++k) {
    if (squeezed == ascii_lower(kMechanicalKinds[k])) return "k" + std::to_string(k + 1);
  }
  const std::string lower = ascii_lower(text);
  for (const LayerWord& w : kLayerWords) {
    if (lower == w.word) return "i" + std::to_string(w.layer);
  }
  // "Mechanical 13" leaves " 13" after the ten letters and becomes m13. Once a number is read the
  // result is final, so "Mechanical 2000" is refused and does not turn into a layer name;
  // "Mechanical Notes" has no number and falls through to the name.
  if (lower.starts_with("mechanical")) {
    if (const auto n = signed_decimal(trimmed(std::string_view(lower).substr(10)))) return mechanical_number(*n);
  }
  // The name keeps the caller's upper and lower case; the lowered copy serves only the comparisons
  // above.
  return "n" + std::string(text);
}

std::optional<std::int64_t> integer_of(const json& v) {
  // An unsigned value above the signed range gives none, where the conversion would otherwise wrap
  // to a negative number. A float such as 13.0 is not an integer here either.
  if (v.is_number_integer()) return v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX ? std::nullopt
                                                                                                    : std::optional(v.get<std::int64_t>());
  return std::nullopt;
}

bool is_layer_key(std::string_view key) {
  for (std::string_view k : kLayerMapKeys) {
    if (k == key) return true;
  }
  return false;
}

std::string keys_list() {
  std::string out;
  for (std::string_view k : kLayerMapKeys) out += (out.empty() ? "" : ", ") + std::string(k);
  return out;
}

// The default layer of each key, in key-list order.
constexpr std::string_view kBuiltInLayers[] = {"Top Overlay",  "Mechanical 13", "Mechanical 15",
                                               "Mechanical 1", "Mechanical 1",  "Mechanical 9",
                                               "the template's own layer", "the template's own layer", "-", "-"};

}  // namespace

// Pairs the two arrays by position, so they must stay in the same order and of the same length.
// "courtyard" is third in the key list and gets the third entry, "Mechanical 15"; an unknown key
// gets an empty view.
std::string_view built_in_layer(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kLayerMapKeys); ++i) {
    if (kLayerMapKeys[i] == key) return kBuiltInLayers[i];
  }
  return {};
}

// Walks the fixed key list and not the merged entries, so the reply describes keys that no source
// mapped as well, with their built-in layer as what was asked.
json describe_layers_used(const MergedLayerMap& merged, const json& layers_used) {
  json keys = json::object();
  for (std::string_view key : kLayerMapKeys) {
    json d;
    const auto entry = std::ranges::find(merged.entries, key, &LayerMapEntry::key);
    if (entry != merged.entries.end()) {
      d["asked"] = entry->value;
      d["source"] = source_name(entry->source);
    } else {
      d["asked"] = built_in_layer(key);
      d["source"] = "built-in";
    }
    if (layers_used.is_array()) {
      for (const auto& used : layers_used) {
        // Rows come from outside, so one that is not an array, is empty or does not start with a
        // string is passed over. The test order matters: the string reference may be taken only
        // after the type is known.
        if (!used.is_array() || used.empty() || !used[0].is_string() || used[0].get_ref<const std::string&>() != key) continue;
        // A row too short to hold a layer or its id still counts as a match and reports null for
        // what it lacks.
        d["layer"] = used.size() > 1 ? used[1] : json(nullptr);
        d["layerId"] = used.size() > 2 ? used[2] : json(nullptr);
        if (used.size() > 3) {
          if (const auto kind = integer_of(used[3])) {
            // The kind is reported by name, and is left out when it is not an integer from 1 to
            // 30.
            if (const auto name = mechanical_kind_name(*kind)) d["kind"] = *name;
          }
        }
        // The first row for a key is the one described; later rows for it are ignored.
        break;
      }
    }
    // These two keys are marked unused whatever the rows say, even when a caller mapped them.
    if (key == "outline" || key == "dimensions") d["used"] = false;
    keys[std::string(key)] = std::move(d);
  }
  json out = {{"keys", std::move(keys)}};
  if (merged.template_footprint) {
    out["template"] = {{"libraryPath", merged.template_footprint->library_path},
                       {"footprint", merged.template_footprint->footprint},
                       {"source", source_name(merged.template_footprint->source)}};
  }
  if (!merged.refusals.empty()) out["refused"] = merged.refusals;
  return out;
}

std::optional<std::string_view> mechanical_kind_name(std::int64_t kind) {
  // The range check comes before the cast, since a zero or negative kind would become a huge
  // index.
  if (kind < 1 || kind > static_cast<std::int64_t>(kMechanicalKinds.size())) return std::nullopt;
  return kMechanicalKinds[static_cast<std::size_t>(kind - 1)];
}

// An object is read by the first usable member in the order kind, mechanical, name, id. A member
// of the wrong JSON type does not refuse the object but lets the next one be tried, so
// {"mechanical": "x", "id": 5} gives i5.
std::expected<std::string, std::string> resolve_layer_spec(const json& layer) {
  if (const auto n = integer_of(layer)) return from_integer(*n);
  if (layer.is_string()) return from_text(layer.get_ref<const std::string&>());
  if (!layer.is_object()) return std::unexpected(std::string(kNotALayer));
  if (const auto kind = layer.find("kind"); kind != layer.end() && kind->is_string()) {
    auto code = from_text(kind->get_ref<const std::string&>());
    if (!code) return code;
    // The first letter tells the sort of code, and only mechanical kinds start with "k". A "kind"
    // of "Top Overlay" resolves to i33 and is therefore refused.
    if (code->starts_with("k")) return code;
    return std::unexpected(kind->get<std::string>() + " is not a layer type");
  }
  if (const auto mech = layer.find("mechanical"); mech != layer.end()) {
    if (const auto n = integer_of(*mech)) return mechanical_number(*n);
  }
  if (const auto name = layer.find("name"); name != layer.end() && name->is_string()) {
    const std::string_view text = trimmed(name->get_ref<const std::string&>());
    if (holds_separator(text)) return std::unexpected(std::string(text) + std::string(kBadName));
    // An explicit name skips the kind and word tables: {"name": "Top Layer"} gives "nTop Layer",
    // while the bare text "Top Layer" gives i1.
    return "n" + std::string(text);
  }
  if (const auto id = layer.find("id"); id != layer.end()) {
    if (const auto n = integer_of(*id)) return from_integer(*n);
  }
  return std::unexpected(std::string("an object value takes kind, name, mechanical or id"));
}

std::string_view source_name(LayerMapSource source) {
  switch (source) {
    case LayerMapSource::call: return "call";
    case LayerMapSource::library: return "library";
    case LayerMapSource::user: return "user";
  }
  return "call";
}

MergedLayerMap merge_layer_maps(const std::optional<json>& call, const std::optional<json>& library,
                                const std::optional<json>& user) {
  MergedLayerMap merged;
  // The order of this array is the precedence, because a key once held is not replaced.
  const std::pair<const std::optional<json>*, LayerMapSource> sources[] = {
      {&call, LayerMapSource::call}, {&library, LayerMapSource::library}, {&user, LayerMapSource::user}};
  for (const auto& [value, source] : sources) {
    if (!*value || !(*value)->is_object()) continue;
    const json& v = **value;
    json map = json::object();
    // A source may wrap its map in "layerMap" or hold the keys directly. In the direct form
    // unknown members are dropped silently, as they may be other settings such as "template";
    // inside a wrapper an unknown key is refused.
    if (const auto wrapped = v.find("layerMap"); wrapped != v.end() && wrapped->is_object()) {
      map = *wrapped;
    } else {
      for (const auto& [key, layer] : v.items()) {
        if (is_layer_key(key)) map[key] = layer;
      }
    }
    for (const auto& [key, layer] : map.items()) {
      const std::string where = key + " (" + std::string(source_name(source)) + "): ";
      if (!is_layer_key(key)) {
        merged.refusals.push_back(where + "not a layer key; the keys are " + keys_list());
        continue;
      }
      // Tested before the value is resolved, so a bad value in a weaker source causes no refusal
      // when a stronger one already settled the key.
      const bool held = std::ranges::any_of(merged.entries, [&](const LayerMapEntry& e) { return e.key == key; });
      if (held) continue;
      auto code = resolve_layer_spec(layer);
      // The key stays open after a refusal. If the call maps fab to "Mechanical 2000" and the
      // library to "Mechanical 13", the first is refused and the library's m13 takes effect.
      if (!code) {
        merged.refusals.push_back(where + code.error());
        continue;
      }
      merged.entries.push_back({key, std::move(*code), layer, source});
    }
    // Read from the source itself and not from its map, so in the wrapped form the template stands
    // beside "layerMap". One lacking either text is ignored, and a later source can still supply
    // it.
    if (!merged.template_footprint) {
      if (const auto t = v.find("template"); t != v.end() && t->is_object()) {
        const auto lib = t->find("libraryPath");
        const auto fp = t->find("footprint");
        if (lib != t->end() && lib->is_string() && fp != t->end() && fp->is_string()) {
          merged.template_footprint = LayerMapTemplate{lib->get<std::string>(), fp->get<std::string>(), source};
        }
      }
    }
  }
  return merged;
}

}  // namespace layermap
