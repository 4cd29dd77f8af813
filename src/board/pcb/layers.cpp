// Board layer names: the per-thread table of the copper layers of the current
// stack, naming a Zeziru layer number and reading a layer argument back.
#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "eda_base/text_ascii.hpp"

namespace pcb {
namespace {

// Turns a stack's list of layers into pairs of number and name, keeps one such table for each
// thread, and translates layers both ways through it. install_layer_names replaces the table;
// naming a number and reading an argument look there first and then fall back on a fixed
// numbering, 1 for F.Cu, 32 for B.Cu and 2 to 31 for the inner layers. A table installed on one
// thread is not seen on another, so it must be installed on the thread that goes on to name
// layers.
thread_local LayerNameTable t_layer_names;

std::optional<std::int64_t> member_int(const nlohmann::json& entry, std::string_view key) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned value above the int64 maximum has no signed counterpart, so it counts as absent.
  if (it->is_number_unsigned() &&
      it->get_ref<const std::uint64_t&>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return json_int(*it);
}

// A signed decimal integer: an optional sign and digits only.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  // std::from_chars reads a minus but not a plus, so the plus is taken off by hand. Without the
  // second test "+-5" would then read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // one sign at most
  }
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text and overflow set ec; trailing characters leave ptr short of the end, as in "12a".
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

LayerNameTable layer_names_from_stack(const nlohmann::json& stack) {
  LayerNameTable table;
  const auto layers = json_array(stack, "layers");
  const std::size_t n = layers.size();
  // The name comes from the position in the list, the number from the entry itself.
  for (std::size_t k = 0; k < n; ++k) {
    const nlohmann::json& entry = layers[k];
    std::optional<std::int64_t> number = member_int(entry, "layerId");
    if (!number) {
      // layerId wins, then mid, then plane: mid 1 gives number 2, plane 1 gives 39.
      if (const auto mid = member_int(entry, "mid")) {
        number = *mid + 1;
      } else if (const auto plane = member_int(entry, "plane")) {
        number = *plane + 38;
      }
    }
    // Tested before the last position, so a list of one layer yields F.Cu alone.
    if (k == 0) {
      table.push_back({number.value_or(1), "F.Cu"});
    } else if (k == n - 1) {
      table.push_back({number.value_or(32), "B.Cu"});
    } else {
      table.push_back({number.value_or(32), "In" + std::to_string(k) + ".Cu"});
    }
  }
  return table;
}

void install_layer_names(const nlohmann::json& stack) {
  LayerNameTable table = layer_names_from_stack(stack);
  // Fewer than two entries leave the table empty, which puts the fixed numbering back in force.
  if (table.size() < 2) table.clear();
  t_layer_names = std::move(table);
}

const LayerNameTable& current_layer_names() { return t_layer_names; }

void clear_layer_names() { t_layer_names.clear(); }

// Gives text such as "1:F.Cu,32:B.Cu", empty without a table. It enters the board revision hash,
// so a change of format or of the installed table changes the revision of an unchanged board.
std::string layer_table_text() {
  std::string out;
  for (const LayerEntry& e : t_layer_names) {
    if (!out.empty()) out += ',';
    out += std::to_string(e.number);
    out += ':';
    out += e.name;
  }
  return out;
}

// The first entry with the number wins. Without a match, 5 becomes "In4.Cu" and 40 becomes "L40".
std::string layer_name(std::int64_t number) {
  for (const LayerEntry& e : t_layer_names) {
    if (e.number == number) return e.name;
  }
  if (number == 1) return "F.Cu";
  if (number == 32) return "B.Cu";
  if (number == 74) return "*.Cu";
  if (number >= 2 && number <= 31) return "In" + std::to_string(number - 1) + ".Cu";
  return "L" + std::to_string(number);
}

// An integer passes through without a look-up. Names in the table match in either ASCII case,
// while the fixed names below must match exactly.
std::optional<std::int64_t> layer_number_from_arg(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() &&
        v.get_ref<const std::uint64_t&>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return json_int(v);
  }
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  for (const LayerEntry& e : t_layer_names) {
    if (eda_checks::text::iequals_ascii(e.name, s)) return e.number;
  }
  if (s == "F.Cu" || s == "Top" || s == "TopLayer") return 1;
  if (s == "B.Cu" || s == "Bottom" || s == "BottomLayer") return 32;
  const std::string_view text = s;
  // "In3.Cu" has 6 characters, so one is read from position 2 and the answer is 4. "In.Cu" leaves
  // empty text, which parse_signed refuses.
  if (text.size() >= 5 && text.starts_with("In") && text.ends_with(".Cu")) {
    const auto inner = parse_signed(text.substr(2, text.size() - 5));
    // The bound keeps the addition from overflowing.
    if (inner && *inner < std::numeric_limits<std::int64_t>::max()) return *inner + 1;
  }
  return std::nullopt;
}

std::optional<std::int64_t> board_layer_number(std::string_view layer) {
  static constexpr std::pair<std::string_view, std::int64_t> kFixed[] = {
      {"F.SilkS", 33}, {"B.SilkS", 34}, {"F.Paste", 35}, {"B.Paste", 36}, {"F.Mask", 37}, {"B.Mask", 38}};
  for (const auto& [name, number] : kFixed) {
    if (layer == name) return number;
  }
  // Reads back the "L40" form that layer_name falls back on. Text that is not wholly a number
  // after the L goes on to the general look-up.
  if (layer.size() > 1 && layer.front() == 'L') {
    std::string_view digits = layer.substr(1);
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size()) return n;
  }
  return layer_number_from_arg(nlohmann::json(std::string(layer)));
}

void layer_stack_reply(nlohmann::json& reply) {
  if (!reply.is_object()) return;
  const bool top = reply.contains("layers");
  const auto data = reply.find("data");
  // Past this test, data is a valid iterator whenever the reply has no layers of its own.
  if (!top && data == reply.end()) return;
  nlohmann::json& stack = top ? reply : *data;
  // Worked out before installing, so that a reply without layers leaves the thread's table as it
  // was. A single layer still gets its name in the reply, though install_layer_names then keeps no
  // table for it.
  const LayerNameTable names = layer_names_from_stack(stack);
  if (names.empty()) return;
  install_layer_names(stack);
  // layer_names_from_stack found a list of layers, so `stack` holds one.
  auto& layers = stack["layers"].get_ref<nlohmann::json::array_t&>();
  for (std::size_t k = 0; k < std::min(layers.size(), names.size()); ++k) {
    if (layers[k].is_object()) layers[k]["layer"] = names[k].name;
  }
}

}  // namespace pcb
