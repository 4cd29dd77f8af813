// SPICE models on library symbols (the verb zeziru_add_sim_model, which puts a
// model on a symbol through the resident agent): what other modules use of
// it, a vendor model file's models read, Zeziru's generic resistor, capacitor
// and inductor kinds and the failure reply. The rest is in internal.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simmodel {

// ---------------------------------------------------------------------------
// Model files

// One .MODEL or .SUBCKT statement of a model file.
struct SpiceModel {
  std::string name;                // as written in the file
  std::string kind;                // the .MODEL type in upper case, or "SUBCKT"
  std::vector<std::string> nodes;  // a subcircuit's node names
  std::string text;                // the statement's logical line(s), joined by LF
  bool operator==(const SpiceModel&) const = default;
};

// The file read (invalid UTF-8 as U+FFFD), refused when encrypted, and its
// models; or the failure reply (file_not_found, encrypted_model, no_model).
std::expected<std::vector<SpiceModel>, nlohmann::json> read_spice_models(std::string_view model_path);

// ---------------------------------------------------------------------------
// Generic kinds

struct GenericKind {
  std::string name;    // "Resistor", "Capacitor" or "Inductor"
  std::string prefix;  // "R", "C" or "L"
};
// resistor/r/res, capacitor/c/cap, inductor/l/ind (trimmed, any case).
std::optional<GenericKind> generic_kind(std::string_view text);

// {"success": false, "errorCode": "bad_args", "error": text}
nlohmann::json bad_args_reply(std::string_view text);

}  // namespace simmodel
