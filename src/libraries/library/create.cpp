// Symbols and footprints made in a library by the agent, and footprint models
// attached to a symbol: the arguments checked and turned into single-line
// parameters, the reply finished with a background picture.
#include <nlohmann/json.hpp>

#include <charconv>
#include <map>

#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace library {

using nlohmann::json;

namespace {

// A required text argument: none when present and not empty, else the reply
// naming the first one missing.
std::optional<json> first_missing(const json& args, std::initializer_list<std::string_view> keys, std::string_view hint) {
  // Tested in the order given, and an empty text counts as missing. The hint describes the format
  // of the pins or pads, although those are not among the required keys.
  for (const auto key : keys) {
    const auto text = support::arg_text(args, key);
    if (!text || text->empty()) {
      return json{{"success", false}, {"error", std::string(key) + " is required"}, {"_hint", hint}};
    }
  }
  return std::nullopt;
}

// A field of a pin record: "," and ";" would split it, so they become blanks.
std::string pin_field(std::string text) {
  for (char& c : text) {
    if (c == ',' || c == ';') c = ' ';
  }
  return text;
}

// An offset counts when it is a JSON integer or a whole decimal text.
std::optional<std::int64_t> given_offset(const json& pin) {
  // offsetMil wins over offset when both are there. If its value is unusable, the result is none
  // and offset is not tried.
  const auto it = pin.find(pin.contains("offsetMil") ? "offsetMil" : "offset");
  if (it == pin.end()) return std::nullopt;
  if (it->is_number_integer() || it->is_number_unsigned()) return support::int_value(*it);
  if (!it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "150" gives 150, while "150mil", "1.5", " 150" and "+150"
  // give none. The pin then gets the next free offset.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A hint already in the reply is kept, and a failed reply gets none.
void set_hint_on_success(json& reply, std::string_view hint) {
  if (reply.is_object() && support::true_member(reply, "success") && !reply.contains("_hint")) reply["_hint"] = hint;
}

}  // namespace

// A text is passed on unchanged, and anything but a text or an array gives an empty text. Two pins
// with only number and name become "1,VIN,left,100;2,GND,left,200".
std::string pin_list_text(const json& pins) {
  if (pins.is_string()) return pins.get<std::string>();
  if (!pins.is_array()) return {};
  std::map<std::string, std::int64_t> next_free;
  std::string out;
  for (const auto& pin : pins) {
    std::string designator = field_text_or_empty(pin, "number");
    if (designator.empty()) designator = field_text_or_empty(pin, "designator");
    const std::string name = field_text_or_empty(pin, "name");
    std::string side = eda_checks::text::to_lower(field_text_or_empty(pin, "side"));
    if (side.empty()) side = "left";
    // Each side counts on its own, from 100 in steps of 100. try_emplace leaves a count that
    // exists as it is.
    const auto running = next_free.try_emplace(side, 100).first;
    const std::int64_t offset = (pin.is_object() ? given_offset(pin) : std::nullopt).value_or(running->second);
    // A given offset moves the count too: after a left pin at 500 the next left pin without an
    // offset gets 600.
    running->second = offset + 100;
    const std::string part = field_text_or_empty(pin, "part");
    const std::string hidden = field_text_or_empty(pin, "hiddenNet");
    std::string record = pin_field(designator) + "," + pin_field(name) + "," + pin_field(side) + "," + std::to_string(offset);
    // The fields are read by position: part is the fifth and the hidden net the sixth. With a
    // hidden net and no part, "1" fills the fifth, as in "7,GND,left,100,1,GND". With neither, the
    // record ends after the offset.
    if (!part.empty()) {
      record += "," + pin_field(part);
    } else if (!hidden.empty()) {
      record += ",1";
    }
    if (!hidden.empty()) record += "," + pin_field(hidden);
    if (!out.empty()) out += ';';
    out += record;
  }
  return out;
}

json create_symbol(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (auto missing = first_missing(args, {"name", "libraryPath"}, "pins: 'des,name,left|right|top|bottom,offset_mil;...'")) {
    return *missing;
  }
  // Pins that are not given become null, which pin_list_text turns into an empty text. The symbol
  // is then still requested, with no pins.
  const json pins = args.is_object() && args.contains("pins") ? args["pins"] : json();
  Params params = {{"name", support::arg_text_or(args, "name", "")},
                   {"libraryPath", support::arg_text_or(args, "libraryPath", "")},
                   {"description", support::arg_text_or(args, "description", "")},
                   {"designator", support::arg_text_or(args, "designator", "U")},
                   {"body_w_mil", support::arg_text_or(args, "bodyWidthMil", "800")},
                   {"body_h_mil", support::arg_text_or(args, "bodyHeightMil", "600")},
                   {"pins", pin_list_text(pins)}};
  json reply = attach_background_shot(
      ports, ports.call_agent({agent::cmd::create_symbol, std::move(params), std::nullopt, support::timeout_duration(args, 90)}));
  // Done after the agent has answered, so that a hint of its own takes precedence.
  set_hint_on_success(reply, "Symbol added to the SchLib and made current (library unsaved). shot.image shows it.");
  return reply;
}

// Same course as create_symbol, but the pads are taken as a ready text: there is no list form for
// them as there is for pins. Without pads an empty text is sent, and it is left to the agent to
// answer.
json create_footprint(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (auto missing = first_missing(args, {"name", "libraryPath"}, "pads: 'des,x_mil,y_mil,w_mil,h_mil,rect|round,hole_mil;...'")) {
    return *missing;
  }
  Params params = {{"name", support::arg_text_or(args, "name", "")},
                   {"libraryPath", support::arg_text_or(args, "libraryPath", "")},
                   {"description", support::arg_text_or(args, "description", "")},
                   {"pads", support::arg_text_or(args, "pads", "")}};
  json reply = attach_background_shot(
      ports, ports.call_agent({agent::cmd::create_footprint, std::move(params), std::nullopt, support::timeout_duration(args, 90)}));
  set_hint_on_success(reply,
                      "Footprint registered in the (new or opened) PcbLib and made current; the library is NOT saved yet — "
                      "zeziru_save {filePath} or zeziru_run_command Client:Save... shot.image shows it.");
  return reply;
}

// Turns a list of models into "name|pcblib|description" records joined by ";". A model named R0603
// in Chips.PcbLib starts as "R0603|Chips.PcbLib|", followed by its description. Anything but an
// array gives an empty text.
std::string models_to_agent_text(const json& models) {
  if (!models.is_array()) return {};
  const auto text = [](const json& model, std::string_view key) {
    // A model that is no object, or a value that is no text, gives an empty field. Both "|" are
    // still written, so the other fields keep their positions.
    const json* value = model.is_object() ? support::member(model, key) : nullptr;
    return value && value->is_string() ? value->get<std::string>() : std::string();
  };
  std::string out;
  for (const auto& model : models) {
    if (!out.empty()) out += ';';
    out += text(model, "name") + "|" + text(model, "pcblib") + "|" + sanitize_agent_value(text(model, "description"));
  }
  return out;
}

json add_models(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  const std::string path = support::arg_text_or(args, "libraryPath", "");
  const std::string symbol = support::arg_text_or(args, "symbolName", "");
  if (path.empty() || symbol.empty()) {
    return {{"success", false}, {"error", "libraryPath (.SchLib) and symbolName are required"}};
  }
  // Gives null for a key that is absent or when args is no object, so the converters below decide
  // what an absent list becomes.
  const auto member = [&](std::string_view key) {
    return args.is_object() && args.contains(key) ? args[std::string(key)] : json();
  };
  Params params = {{"libraryPath", path},
                   {"name", symbol},
                   {"models", models_to_agent_text(member("models"))},
                   {"params", params_to_agent_text(member("params"))},
                   {"comment", support::arg_text_or(args, "comment", "")},
                   {"description", support::arg_text_or(args, "description", "")}};
  json reply = ports.call_agent({agent::cmd::add_models, std::move(params), std::nullopt, support::timeout_duration(args, 120)});
  // Returned as it is, because the keys below can only be written into an object.
  if (!reply.is_object()) return reply;
  // A picture is taken only on success. Otherwise the key is there with null, so a caller finds it
  // in either case.
  reply["shot"] = support::true_member(reply, "success") ? ports.shot() : json(nullptr);
  // Written on success and on failure alike, since a repeated call is what produces the
  // duplicates.
  reply["_aiHint"] =
      "add_models APPENDS an implementation each call — calling it twice leaves duplicate footprint models on one symbol. "
      "Repair = zeziru_remove_symbol + re-import. read_symbol does not report models (models:null is a reporting gap, not "
      "a missing link).";
  return reply;
}

}  // namespace library
