// Cross-probing: the parts of the board open in Zeziru paired with the
// symbols of the project's saved sheets, by the unique id the board update
// leaves in a part or else by designator.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <memory_resource>
#include <string_view>
#include <utility>
#include <vector>
#include <unordered_map>

#include "project/project.hpp"
#include "support/support.hpp"
#include "text_ascii.hpp"

namespace project {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_upper;

constexpr std::string_view kHint =
    "linked:true means the board part carries its symbol's UniqueId (update_pcb put it there); a match by designator "
    "alone is linked:false. Sheets are read from their saved files.";

const json& null_json() {
  static const json kNull;
  return kNull;
}

// A member read as text (a string as it is, null or absent the empty text,
// anything else its JSON text).
std::string text_of(const json& obj, std::string_view key) {
  const json* value = support::member(obj, key);
  return value != nullptr ? support::json_text(*value) : std::string();
}

const json& member_or_null_ref(const json& obj, std::string_view key) {
  const json* value = support::member(obj, key);
  return value != nullptr ? *value : null_json();
}

const json& array_or_empty(const json* obj, std::string_view key) {
  static const json kEmpty = json::array();
  const json* value = obj != nullptr ? support::member(*obj, key) : nullptr;
  return value != nullptr && value->is_array() ? *value : kEmpty;
}

// The last "\"-separated piece of a source unique id path.
std::string_view source_id(std::string_view path) {
  const std::size_t cut = path.rfind('\\');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A member's text as text_of gives it, without a copy when the member is a
// string (the case of every agent reply): a view of the JSON's own text, or
// of the text kept in `spill` for a value of another type. `spill` is
// reserved by the caller for every text it may keep, so the views stay valid.
std::string_view text_view(const json& obj, std::string_view key, std::vector<std::string>& spill) {
  const json* value = support::member(obj, key);
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get_ref<const std::string&>();
  spill.push_back(support::json_text(*value));
  return spill.back();
}

// Texts as keys: exact, or in any ASCII case (two keys match when their
// ASCII upper-case forms do).
struct ExactHash {
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
struct FoldedHash {
  std::size_t operator()(std::string_view text) const noexcept {
    std::size_t h = 14695981039346656037ull;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(eda_checks::text::ascii_upper(c))) * 1099511628211ull;
    return h;
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return eda_checks::text::iequals_ascii(a, b);
  }
};
// The maps of one pairing take their nodes from one pool, released at once.
template <class V>
using ExactMap = std::pmr::unordered_map<std::string_view, V, ExactHash>;
template <class V>
using FoldedMap = std::pmr::unordered_map<std::string_view, V, FoldedHash, FoldedEqual>;

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// An object built member by member: an initializer list would build a
// two-element array for every member first.
json object_of(std::initializer_list<std::pair<const char*, json*>> members) {
  json::object_t o;
  for (const auto& [key, value] : members) o.emplace(key, std::move(*value));
  return json(std::move(o));
}

json symbol_record(const ProbeSymbol& symbol, std::string_view id, std::vector<std::string>& spill) {
  const json& c = *symbol.component;
  json sheet = *symbol.sheet, id_json = std::string(id), ref = std::string(text_view(c, "designator", spill)),
       name = std::string(text_view(c, "libReference", spill)), value = std::string(text_view(c, "comment", spill));
  return object_of({{"sheet", &sheet}, {"id", &id_json}, {"ref", &ref}, {"symbol", &name}, {"value", &value}});
}

}  // namespace

ProbePairs pair_board_parts(const json& board_parts, const json& board_components, std::span<const ProbeSymbol> symbols,
                            const ProbeFilter& filter) {
  // Each map keeps the first entry of its key, as the pairing takes the first
  // symbol (and the first board component) that fits. The keys are views of
  // the replies' own texts.
  const std::size_t components = board_components.is_array() ? board_components.size() : 0;
  std::vector<std::string> kept;  // texts of members that are not strings
  kept.reserve(2 * symbols.size() + components);
  // About 64 bytes a node and a bucket pointer an entry in each map.
  std::pmr::monotonic_buffer_resource pool((2 * symbols.size() + components) * 80 + 1024);
  ExactMap<std::size_t> by_id(&pool);
  FoldedMap<std::size_t> by_designator(&pool);
  by_id.reserve(symbols.size());
  by_designator.reserve(symbols.size());
  std::vector<std::string_view> ids;
  ids.reserve(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const json& c = *symbols[i].component;
    ids.push_back(text_view(c, "uniqueId", kept));
    by_id.try_emplace(ids.back(), i);
    by_designator.try_emplace(text_view(c, "designator", kept), i);
  }
  FoldedMap<const json*> placed(&pool);
  if (components > 0) {
    placed.reserve(components);
    for (const json& c : board_components) {
      if (c.is_object()) placed.try_emplace(text_view(c, "ref", kept), &c);
    }
  }

  ProbePairs out{json::array(), json::array()};
  if (!board_parts.is_array()) return out;
  json::array_t& matches = out.matches.get_ref<json::array_t&>();
  json::array_t& refs = out.refs.get_ref<json::array_t&>();
  matches.reserve(board_parts.size());
  refs.reserve(board_parts.size());
  std::vector<std::string> spill;  // the part's own texts of other types
  spill.reserve(5);
  for (const json& part : board_parts) {
    if (!part.is_object()) continue;
    spill.clear();
    const std::string_view designator = text_view(part, "designator", spill);
    const std::string_view id_path = text_view(part, "sourceUniqueId", spill);
    const std::string_view id = source_id(id_path);

    const std::size_t* symbol = id.empty() ? nullptr : find_in(by_id, id);
    const bool linked = symbol != nullptr;
    if (!linked) symbol = find_in(by_designator, designator);

    if (filter.ref && !eda_checks::text::iequals_ascii(designator, *filter.ref)) continue;
    if (filter.symbol_id && (symbol == nullptr || ids[*symbol] != *filter.symbol_id)) continue;

    const json* const* at = find_in(placed, designator);
    const json& component = at != nullptr ? **at : null_json();
    json ref = std::string(designator), id_json = std::string(id_path), side = member_or_null_ref(component, "side"),
         x = member_or_null_ref(component, "x"), y = member_or_null_ref(component, "y"),
         rotation = member_or_null_ref(component, "rotation");
    json board = object_of({{"ref", &ref}, {"id", &id_json}, {"side", &side}, {"x", &x}, {"y", &y}, {"rotation", &rotation}});
    refs.emplace_back(std::string(designator));
    json schematic = symbol != nullptr ? symbol_record(symbols[*symbol], ids[*symbol], spill) : json();
    json linked_json = linked;
    matches.push_back(object_of({{"board", &board}, {"schematic", &schematic}, {"linked", &linked_json}}));
  }
  return out;
}

std::optional<std::string> symbols_without_part_next(std::span<const ProbeSymbol> symbols,
                                                     std::span<const std::string> board_upper,
                                                     const std::optional<std::string>& ref, std::size_t& pos) {
  while (pos < symbols.size()) {
    std::string designator = text_of(*symbols[pos++].component, "designator");
    const std::string upper = ascii_upper(designator);
    if (ref && upper != *ref) continue;
    if (!std::ranges::binary_search(board_upper, upper)) return designator;
  }
  return std::nullopt;
}

json cross_probe(const json& args, const CrossProbeIo& io) {
  if (auto refusal = io.ready()) return *refusal;
  if (const auto board_file = support::arg_text(args, "filePath")) {
    if (auto failed = io.open(*board_file)) return *failed;
  }
  const json model = io.board_model();
  if (!support::true_member(model, "success")) return model;

  const json parts_reply = io.board_parts();
  const json& parts = array_or_empty(support::member(parts_reply, "data"), "components");

  std::vector<std::string> wanted;
  if (auto schematic = support::arg_text(args, "schematic")) {
    wanted.push_back(std::move(*schematic));
  } else if (const auto prj = find_project_for_document(support::text_member(model, "file"))) {
    for (std::string& doc : read_project_document_paths(*prj)) {
      if (document_kind(doc) == "schematic") wanted.push_back(std::move(doc));
    }
  }
  // The sheets read and their components; the symbols point into both.
  std::vector<std::string> sheets;
  std::vector<json> components;
  for (std::string& sheet : wanted) {
    json read = io.read_sheet(sheet);
    if (!support::true_member(read, "success")) continue;
    const auto list = read.find("components");
    if (list == read.end() || !list->is_array()) continue;
    sheets.push_back(std::move(sheet));
    components.push_back(std::move(*list));
  }
  std::vector<ProbeSymbol> symbols;
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    for (const json& c : components[s]) {
      if (c.is_object()) symbols.push_back({&sheets[s], &c});
    }
  }

  ProbeFilter filter;
  if (const auto ref = support::arg_text(args, "ref")) filter.ref = ascii_upper(*ref);
  filter.symbol_id = support::arg_text(args, "symbolId");
  ProbePairs pairs = pair_board_parts(parts, member_or_null_ref(model, "components"), symbols, filter);

  std::vector<std::string> board_upper;
  board_upper.reserve(parts.size());
  for (const json& part : parts) {
    if (part.is_object()) board_upper.push_back(ascii_upper(text_of(part, "designator")));
  }
  std::ranges::sort(board_upper);
  json without = json::array();
  std::size_t pos = 0;
  while (auto designator = symbols_without_part_next(symbols, board_upper, filter.ref, pos)) {
    without.push_back(std::move(*designator));
  }

  if (support::flag_on(args, "select") && !pairs.refs.empty()) io.select(pairs.refs);
  if (pairs.matches.empty() && filter.ref) {
    return {{"success", false},
            {"errorCode", "part_not_found"},
            {"error", "no board part matches"},
            {"symbolWithoutPart", std::move(without)}};
  }
  return {{"success", true},
          {"matches", std::move(pairs.matches)},
          {"symbolWithoutPart", std::move(without)},
          {"sheets", std::move(sheets)},
          {"_hint", kHint}};
}

}  // namespace project
