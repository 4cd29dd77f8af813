// Cross-probing: the parts of the board open in Zeziru paired with the
// symbols of the project's saved sheets, by the unique id the board update
// leaves in a part or else by designator.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <limits>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/port.hpp"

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

using support::member_or_null_ref;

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

// The members named, read in one walk over an object rather than a look-up
// each: the value of each name, or none when absent (all none for a value that
// is not an object).
template <std::size_t N>
std::array<const json*, N> members_of(const json& obj, const std::array<std::string_view, N>& names) {
  std::array<const json*, N> found{};
  if (!obj.is_object()) return found;
  for (const auto& [key, value] : obj.get_ref<const json::object_t&>()) {
    const auto name = std::ranges::find(names, std::string_view(key));
    if (name != names.end()) found[static_cast<std::size_t>(name - names.begin())] = &value;
  }
  return found;
}

// A member's text as text_of gives it, without a copy when the member is a
// string (the case of every agent reply): a view of the JSON's own text, or
// of the text kept in `spill` for a value of another type (a list, so that
// each kept text stays where it is).
std::string_view text_view(const json* value, std::forward_list<std::string>& spill) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get_ref<const std::string&>();
  return spill.emplace_front(support::json_text(*value));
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
    return h ^ (h >> 32);  // the high bits, the better mixed, reach the low ones a table index takes
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return eda_checks::text::iequals_ascii(a, b);
  }
};
// An index of items by a text key that keeps the first item of each key: an
// open-addressing table of item numbers (linear probing, at most two thirds
// full) whose keys are read from the items themselves. Four bytes a slot and
// no node per entry keep a pairing's memory small, so that it stays in memory
// the process already has rather than fresh pages.
template <class Item, std::string_view Item::*key, class Hash, class Equal>
class FirstIndex {
 public:
  // Indexes `items`, which must outlive the index.
  explicit FirstIndex(std::span<const Item> items)
      : items_(items), slots_(std::bit_ceil(items.size() + items.size() / 2 + 1), kNone), mask_(slots_.size() - 1) {
    for (std::size_t n = 0; n < items.size(); ++n) {
      const std::string_view text = items[n].*key;
      std::size_t slot = Hash{}(text) & mask_;
      while (slots_[slot] != kNone && !Equal{}(items[slots_[slot]].*key, text)) slot = (slot + 1) & mask_;
      if (slots_[slot] == kNone) slots_[slot] = static_cast<std::uint32_t>(n);
    }
  }
  // The first item whose key is `text`, or none.
  const Item* find(std::string_view text) const {
    for (std::size_t slot = Hash{}(text) & mask_; slots_[slot] != kNone; slot = (slot + 1) & mask_) {
      const Item& item = items_[slots_[slot]];
      if (Equal{}(item.*key, text)) return &item;
    }
    return nullptr;
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::span<const Item> items_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_;
};

// The keys of one symbol, read once.
struct SymbolKeys {
  std::string_view id, designator;
};

// A board model record of a placed part: its ref and the members the match shows.
struct Placed {
  std::string_view ref;
  const json *rotation, *side, *x, *y;
};

const json& or_null(const json* value) { return value != nullptr ? *value : null_json(); }

// An object filled in key order: each member is built in place at the end of
// the map, with no search for its place and no value to move in.
class SortedObject {
 public:
  explicit SortedObject(json& out) : members_(&(out = json(json::value_t::object)).get_ref<json::object_t&>()) {}
  template <class... Value>
  json& add(std::string_view key, Value&&... value) {
    return members_
        ->emplace_hint(members_->end(), std::piecewise_construct, std::forward_as_tuple(key),
                       std::forward_as_tuple(std::forward<Value>(value)...))
        ->second;
  }

 private:
  json::object_t* members_;
};

void write_board_record(json& out, const ProbeMatch::Board& board) {
  SortedObject o(out);
  o.add("id", board.id);
  o.add("ref", board.ref);
  o.add("rotation", or_null(board.rotation));
  o.add("side", or_null(board.side));
  o.add("x", or_null(board.x));
  o.add("y", or_null(board.y));
}

void write_symbol_record(json& out, const ProbeMatch::Schematic& symbol) {
  SortedObject o(out);
  o.add("id", symbol.id);
  o.add("ref", symbol.ref);
  o.add("sheet", *symbol.sheet);
  o.add("symbol", symbol.symbol);
  o.add("value", symbol.value);
}

// The board ref of each match, the parts to select.
json board_refs(const ProbeMatches& matches) {
  json refs = json::array();
  json::array_t& list = refs.get_ref<json::array_t&>();
  list.reserve(matches.size());
  for (const ProbeMatch& match : matches) list.emplace_back(match.board.ref);
  return refs;
}

}  // namespace

ProbeMatches pair_board_parts(const json& board_parts, const json& board_components, std::span<const ProbeSymbol> probe_symbols,
                              const ProbeFilter& filter) {
  ProbeMatches out;
  std::forward_list<std::string>& kept = out.texts_;  // texts of members that are not strings
  std::vector<SymbolKeys> symbols;
  symbols.reserve(probe_symbols.size());
  for (const ProbeSymbol& s : probe_symbols) {
    const auto [id, designator] = members_of<2>(*s.component, {"uniqueId", "designator"});
    symbols.push_back({text_view(id, kept), text_view(designator, kept)});
  }
  std::vector<Placed> placed;
  if (board_components.is_array()) {
    placed.reserve(board_components.size());
    for (const json& c : board_components) {
      if (!c.is_object()) continue;
      const auto [ref, rotation, side, x, y] = members_of<5>(c, {"ref", "rotation", "side", "x", "y"});
      placed.push_back({text_view(ref, kept), rotation, side, x, y});
    }
  }

  // Each index keeps the first entry of its key, as the pairing takes the
  // first symbol (and the first board component) that fits. The keys are
  // views of the replies' own texts.
  const FirstIndex<SymbolKeys, &SymbolKeys::id, ExactHash, std::equal_to<>> by_id(symbols);
  const FirstIndex<SymbolKeys, &SymbolKeys::designator, FoldedHash, FoldedEqual> by_designator(symbols);
  const FirstIndex<Placed, &Placed::ref, FoldedHash, FoldedEqual> placed_by_ref(placed);

  if (!board_parts.is_array()) return out;
  out.records_.reserve(board_parts.size());
  for (const json& part : board_parts) {
    if (!part.is_object()) continue;
    const auto [designator_json, id_json] = members_of<2>(part, {"designator", "sourceUniqueId"});
    const std::string_view designator = text_view(designator_json, kept);
    if (filter.ref && !eda_checks::text::iequals_ascii(designator, *filter.ref)) continue;
    const std::string_view id_path = text_view(id_json, kept);
    const std::string_view id = source_id(id_path);

    const SymbolKeys* const linked_symbol = id.empty() ? nullptr : by_id.find(id);
    const bool linked = linked_symbol != nullptr;
    const SymbolKeys* const symbol = linked ? linked_symbol : by_designator.find(designator);
    if (filter.symbol_id && (symbol == nullptr || symbol->id != *filter.symbol_id)) continue;

    ProbeMatch& match = out.records_.emplace_back();
    match.board.id = id_path;
    match.board.ref = designator;
    if (const Placed* at = placed_by_ref.find(designator)) {
      match.board.rotation = at->rotation;
      match.board.side = at->side;
      match.board.x = at->x;
      match.board.y = at->y;
    }
    match.linked = linked;
    if (symbol != nullptr) {
      const ProbeSymbol& source = probe_symbols[static_cast<std::size_t>(symbol - symbols.data())];
      const auto [lib_reference, comment] = members_of<2>(*source.component, {"libReference", "comment"});
      match.schematic = ProbeMatch::Schematic{.id = symbol->id,
                                              .ref = symbol->designator,
                                              .sheet = source.sheet,
                                              .symbol = text_view(lib_reference, kept),
                                              .value = text_view(comment, kept)};
    }
  }
  return out;
}

json probe_match_records(const ProbeMatches& matches) {
  json out = json::array();
  json::array_t& records = out.get_ref<json::array_t&>();
  records.reserve(matches.size());
  for (const ProbeMatch& match : matches) {
    SortedObject record(records.emplace_back());
    write_board_record(record.add("board"), match.board);
    record.add("linked", match.linked);
    json& schematic = record.add("schematic");
    if (match.schematic) write_symbol_record(schematic, *match.schematic);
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

json cross_probe(const json& args, zeziru::Port& port, const CrossProbeIo& io) {
  if (auto refusal = port.require_ready()) return *refusal;
  if (const auto board_file = support::arg_text(args, "filePath")) {
    if (auto failed = port.open_document(*board_file, std::chrono::seconds(60))) return *failed;
  }
  const json model = io.board_model();
  if (!support::true_member(model, "success")) return model;

  const json parts_reply = port.call_agent({agent::cmd::component_data,
                                           {{"designator", ""}, {"limit", "2000"}},
                                           std::nullopt,
                                           agent::cmd::component_data.timeout});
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
    json read = port.run_verb("read_sheet_file", json{{"path", sheet}, {"pins", false}});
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
  const ProbeMatches matches = pair_board_parts(parts, member_or_null_ref(model, "components"), symbols, filter);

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

  if (support::flag_on(args, "select") && !matches.empty()) io.select(board_refs(matches));
  if (matches.empty() && filter.ref) {
    return {{"success", false},
            {"errorCode", "part_not_found"},
            {"error", "no board part matches"},
            {"symbolWithoutPart", std::move(without)}};
  }
  // The match records are built before the sheet paths they view move on.
  json reply;
  SortedObject o(reply);
  o.add("_hint", kHint);
  o.add("matches", probe_match_records(matches));
  o.add("sheets", std::move(sheets));
  o.add("success", true);
  o.add("symbolWithoutPart", std::move(without));
  return reply;
}

}  // namespace project
