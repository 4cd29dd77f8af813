// The declarations of src/simulation/simmodel/ that only the module itself
// and its tests use: the model file's statements, the model chosen and its
// clean copy, the kind rows, the symbol's pins and the pin map, and the verb
// over the port. Other modules include simmodel.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulation/simmodel/simmodel.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace simmodel {

// ---------------------------------------------------------------------------
// Model files

// The Zeziru simulation kind of a model kind.
struct ModelKindRow {
  std::string_view kind;
  std::string_view description;
  std::string_view zeziru_kind;
  std::string_view sub_kind;
  std::string_view spice_prefix;
  std::size_t nodes = 0;  // a subcircuit's own node count
};

// True for an encrypted model: "$cdnencstart"/"$cdnencfinish" anywhere, or a
// line that begins (after blanks) with ".prot", all in any letter case.
bool is_encrypted_model(std::string_view text);
// A .SUBCKT line's node names: the tokens from the third on, up to the first
// that holds "=" or is "PARAMS:".
std::vector<std::string> subckt_nodes(const std::vector<std::string>& tokens);
// The models of a decoded model file text, in file order.
std::vector<SpiceModel> parse_spice_models(std::string_view text);
// The model a caller means, or model_not_found / which_model.
std::expected<SpiceModel, nlohmann::json> choose_model(const std::vector<SpiceModel>& models,
                                                        const std::optional<std::string>& model_name,
                                                        std::string_view model_path);
// The kind row of the model, or unsupported_model.
std::expected<ModelKindRow, nlohmann::json> model_kind_row(const SpiceModel& model);
// Where the clean copy of the model goes: beside the library, "<name>.ckt"
// for a subcircuit and "<name>.mdl" for any other model.
std::string clean_copy_path(std::string_view library_path, const SpiceModel& model);
// The clean copy's content: a header line, the model, and for a subcircuit
// the file's .MODEL statements after it.
std::string clean_copy_text(const SpiceModel& model, const std::vector<SpiceModel>& models,
                            std::string_view model_path);
// Writes the clean copy; none when written, else the write_failed reply. A
// model name that is not a plain file name is never written.
std::optional<nlohmann::json> write_clean_copy(std::string_view path, const SpiceModel& model,
                                               const std::vector<SpiceModel>& models, std::string_view model_path);

// ---------------------------------------------------------------------------
// Symbols and pin maps

struct SymbolPin {
  std::string designator;
  std::string name;
};
// The pins of a lib_symbol_pins reply, in the agent's order.
std::vector<SymbolPin> symbol_pins(const nlohmann::json& reply);

// Pin designator -> model node (from 1), in byte order of the designators.
using PinMap = std::map<std::string, std::uint64_t>;
// The pin map of an explicit `pinMap` object, the pins' role names, or
// designator order; the error text otherwise.
std::expected<PinMap, std::string> build_pin_map(const nlohmann::json* pin_map, const std::vector<SymbolPin>& pins,
                                                 std::size_t nodes, std::optional<std::string_view> spice_kind);
// The order of designators: those that read as numbers first, by value and
// then by bytes; the others after them, by bytes.
bool designator_less(std::string_view a, std::string_view b);
// "(1:1),(2:2)": each entry in map order.
std::string pin_map_text(const PinMap& map);

// ---------------------------------------------------------------------------
// The verb

// zeziru_add_sim_model: the library opened and the symbol's pins read and its
// model set through the port's agent.
nlohmann::json add_sim_model(const nlohmann::json& args, zeziru::Port& port);
// The generic branch, after the arguments were read.
nlohmann::json attach_generic_model(const nlohmann::json& args, const std::string& library_path,
                                    const std::string& symbol_name, const std::string& generic, zeziru::Port& port);

}  // namespace simmodel
