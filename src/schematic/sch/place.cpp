// A library part placed on a sheet and pins tied to nets: the arguments read
// and cleaned here, one agent request each, the agent's answer turned into
// the verb's reply.
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "schematic/sch/parts.hpp"
#include "schematic/sch/sch.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace sch {

using nlohmann::json;

// Turns a JSON number into decimal integer text that fits a signed 64-bit value; a missing member
// or a non-number gives empty text, so the caller can tell "not given" from 0. Floating values are
// rounded: 2.5 gives "3", -2.5 gives "-3", while the JSON string "100" gives empty text.
std::string whole_number_text(const json* value) {
  if (value == nullptr || !value->is_number()) return {};
  // Unsigned values are tested first because the JSON library's is_number_integer is true for them
  // too, and reading one above the signed maximum as int64 would wrap to a negative number. Such a
  // value is capped at 9223372036854775807 instead.
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return std::to_string(v > kMax ? kMax : v);
  }
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  const double d = value->get<double>();
  if (std::isnan(d)) return "0";
  const double r = std::round(d);  // halves away from zero
  // As a double this literal is 2^63, one past the largest int64, so the test needs >= to keep
  // that value away from the cast below, where an out-of-range double is undefined behaviour.
  // Infinities end in these two branches as well.
  if (r >= 9223372036854775807.0) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (r <= -9223372036854775808.0) return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(r));
}

namespace {

// A missing argument becomes empty text, so its parameter is still sent. Flattening turns '|' and
// line breaks into blanks, for example "10k|1%" into "10k 1%".
std::string text_value(const json& args, std::string_view key) {
  const auto text = support::arg_text(args, key);
  return text ? flatten_field(*text) : std::string();
}

// Works on its own copy and swaps each '/' for '\', so "libs/a.SchLib" leaves as "libs\a.SchLib";
// the caller's path keeps its form.
std::string backslashed(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

constexpr std::string_view kRebuiltHint =
    "Zeziru could not load the part from the library, so it was rebuilt from its primitives: it carries its "
    "parameters and footprint, but no simulation or other models. Wire it with zeziru_sch_connect {designator, pin, "
    "net}.";
constexpr std::string_view kPlacedHint =
    "Placed by Zeziru's own library placement: the part keeps every model (models), its parameters and its library "
    "identity. Wire it with zeziru_sch_connect {designator, pin, net}; a '?' designator is filled by zeziru_annotate; "
    "the board gets the part with zeziru_update_pcb.";

constexpr std::string_view kConnectHint =
    "Each pin got a wire stub from its outer end and a net label or power port on it. Check with zeziru_compile (ERC) "
    "or zeziru_schematic_data; a net label is matched by its text across the project, a power port by its net name "
    "globally.";

}  // namespace

// Builds the name and value pairs of the placement request. Each key is sent even when its
// argument is absent: without a rotation the pair is "rotation" with empty text, not "0". The
// partId passes through the same rounding as the coordinates.
std::vector<std::pair<std::string, std::string>> place_part_params(const json& args, const std::string& sheet,
                                                                   const std::string& library,
                                                                   const std::string& symbol) {
  const auto number = [&](std::string_view key) { return whole_number_text(support::member(args, key)); };
  return {{"libref", symbol},
          {"sch", sheet},
          {"designator", text_value(args, "designator")},
          {"x", number("x")},
          {"y", number("y")},
          {"rotation", number("rotation")},
          {"comment", text_value(args, "comment")},
          {"partId", number("partId")},
          {"footprint", text_value(args, "footprint")},
          {"pcblib", text_value(args, "pcbLib")},
          {"libraryPath", backslashed(library)}};
}

// Checks readiness and arguments first, then opens the library, and sends the request last, so a
// refusal up to that point has placed nothing. The sheet is not opened here; its path travels in
// the "sch" parameter.
json place_part(const json& args) {
  if (auto refusal = zeziru::require_zeziru_ready()) return std::move(*refusal);
  auto sheet = sheet_arg(args);
  if (!sheet) return std::move(sheet.error());
  const auto library = support::arg_text(args, "library");
  auto symbol = support::arg_text(args, "symbol");
  // The name under symbol wins; libref is read just when symbol gives none.
  if (!symbol) symbol = support::arg_text(args, "libref");
  if (!library || !symbol) {
    return support::error_reply("bad_args", "library (.SchLib path) and symbol (its component name) are required",
                                "zeziru_list_library {filePath} names a library's components; "
                                "zeziru_list_installed_libraries lists the installed ones.");
  }
  if (auto refusal = zeziru::open_or_error_reply(*library, 60)) return std::move(*refusal);
  const json reply = agent::call_agent({agent::cmd::sch_place_part, place_part_params(args, *sheet, *library, *symbol),
                                        std::nullopt, support::timeout_duration(args, 90)});
  auto data = agent_reply_data(reply);
  if (!data) return std::move(data.error());
  // Reached after the agent has accepted the placement. The outcome of the save is reported in
  // saved and does not change success, so a caller that needs the file on disk must look at both.
  const bool saved = save_if_asked(args, *sheet);
  const json* placement = support::member(*data, "placement");
  // Picks the hint. Any placement other than the text "rebuilt", a missing one included, gets the
  // hint for a normal library placement.
  const bool rebuilt = placement != nullptr && placement->is_string() && *placement == "rebuilt";
  return {{"success", true},
          {"sheet", *sheet},
          {"designator", support::member_or_null(*data, "designator")},
          {"libref", support::member_or_null(*data, "libref")},
          {"pins", support::member_or_null(*data, "pins")},
          {"footprints", support::member_or_null(*data, "footprints")},
          {"models", support::member_or_null(*data, "models")},
          {"placement", support::member_or_null(*data, "placement")},
          {"atMil", support::member_or_null(*data, "atMil")},
          {"saved", saved},
          {"_hint", rebuilt ? kRebuiltHint : kPlacedHint}};
}

// Joins six fields by position: designator, pin, net, kind, stub length, io. Absent fields stay as
// empty slots so the later ones keep their place: {designator:"U1", pin:3, net:"GND"} gives
// "U1|3|GND||200|". Flattening each text keeps a '|' inside a net name from shifting the rest.
std::string connect_line(const json& connection) {
  const auto field = [&](std::string_view key) {
    const json* v = support::member(connection, key);
    return flatten_field(v != nullptr ? json_text(*v) : std::string());
  };
  const json* stub = support::member(connection, "stubMil");
  // A stub length counts when it is a JSON integer; text, a fraction or even 150.0 falls back to
  // 200.
  const std::string stub_text = stub != nullptr && stub->is_number_integer() ? whole_number_text(stub) : "200";
  return field("designator") + "|" + field("pin") + "|" + field("net") + "|" + field("kind") + "|" + stub_text + "|" +
         field("io");
}

// Sends all connections as one payload in a single agent request, then sorts the answers into
// failed and the rest. The request has no parameters and names no sheet, which is why the sheet is
// opened right before it.
json sch_connect(const json& args) {
  if (auto refusal = zeziru::require_zeziru_ready()) return std::move(*refusal);
  auto sheet = sheet_arg(args);
  if (!sheet) return std::move(sheet.error());
  const json* connections = support::member(args, "connections");
  if (connections == nullptr || !connections->is_array() || connections->empty()) {
    return support::error_reply(
        "bad_args", "connections is required: [{designator, pin, net, kind?}]",
        "kind: label (a net label, default), power (a power port; GND-like nets get a ground symbol), wire (a stub "
        "only), noerc (a No ERC marker on a pin left open on purpose; no net), port (a port named after the net, io: "
        "input|output|bidirectional, the sheet's link to its sheet symbol)");
  }
  std::string payload;
  for (const json& c : *connections) {
    // The line break goes between connections, not after the last, and since connect_line removes
    // line breaks from its fields, one line stays one connection.
    if (!payload.empty()) payload += '\n';
    payload += connect_line(c);
  }
  if (auto refusal = zeziru::open_or_error_reply(*sheet, 60)) return std::move(*refusal);
  const json reply =
      agent::call_agent({agent::cmd::sch_connect, {}, std::move(payload), support::timeout_duration(args, 90)});
  auto data = agent_reply_data(reply);
  if (!data) return std::move(data.error());
  json failed = json::array();
  if (const json* results = support::member(*data, "results"); results != nullptr && results->is_array()) {
    for (const json& r : *results) {
      const json* result = support::member(r, "result");
      // An entry counts as failed unless its result is exactly the text "ok". The whole entry is
      // copied to failed, so the caller sees which pin it was and what was answered.
      if (result == nullptr || !result->is_string() || *result != "ok") failed.push_back(r);
    }
  }
  // The save does not depend on failed: when two of three pins connect, the sheet with those two
  // is saved and the reply still has success false with some_not_connected.
  const bool saved = save_if_asked(args, *sheet);
  const bool ok = failed.empty();
  return {{"success", ok},
          {"errorCode", ok ? json(nullptr) : json("some_not_connected")},
          {"sheet", *sheet},
          {"connected", support::member_or_null(*data, "connected")},
          {"results", support::member_or_null(*data, "results")},
          {"failed", std::move(failed)},
          {"saved", saved},
          {"_hint", kConnectHint}};
}

// One step of a walk over the object: returns the entry at pos as "name=value" and moves pos on,
// or nothing once pos reaches the size or when set is no object. The caller starts pos at 0 and
// must leave the object unchanged between calls, since pos is just a count from its beginning.
std::optional<std::string> doc_param_line(const json& set, std::size_t& pos) {
  if (!set.is_object() || pos >= set.size()) return std::nullopt;
  auto it = set.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(pos));
  ++pos;
  std::string name = flatten_field(it.key());
  for (char& c : name) {
    // A '=' in the name would move the point where name and value split, and a ';' is cleared from
    // both sides. In the value '=' stays and ';' becomes a comma: {"Title":"A;B=1"} gives
    // "Title=A,B=1". A null value gives "Title=".
    if (c == '=' || c == ';') c = ' ';
  }
  std::string value = flatten_field(json_text(it.value()));
  for (char& c : value) {
    if (c == ';') c = ',';
  }
  return name + "=" + value;
}

}  // namespace sch
