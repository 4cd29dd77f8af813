// The declarations of src/simulation/simcopy/ that only the module itself and
// its tests use: the sources' and loads' values, nets and agent parameters,
// the copy's netlist lookup, and the copy's names and project file. Other
// modules include simcopy.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "simulation/simcopy/simcopy.hpp"

namespace simcopy {

// ---------------------------------------------------------------------------
// Sources and loads

// A JSON number or text as the SPICE value written into the model, or the error text.
std::expected<std::string, std::string> spice_value_text(const nlohmann::json& value);
// The value of the first of the keys the object holds (null ends the search: none).
const nlohmann::json* first_present_key(const nlohmann::json& object, std::initializer_list<std::string_view> keys);
// One parameter of a sine or pulse table: its key with aliases, and its default.
struct ModelParam {
  std::array<std::string_view, 3> keys;      // the first names it; unused ones are empty
  std::optional<std::string_view> fallback;  // none: required
};
// The parameter texts of a `sin` or `pulse` value in table order, or the
// first error text.
std::expected<std::vector<std::string>, std::string> model_params(const nlohmann::json& value,
                                                                  std::span<const ModelParam> table,
                                                                  std::string_view word);
bool is_ground_net(std::string_view net);
std::string spice_node(std::string_view net);
// "power" for a ground net or the net of a power port (upper case) of the sheet, else "label".
std::string connection_kind(std::string_view net, const std::vector<std::string>& power_nets);
// The sources then the loads of the arguments, or the bad_args reply of the first bad item.
std::expected<std::vector<SimCopyPart>, nlohmann::json> build_parts(const nlohmann::json& args);

// The parameters of the agent's "sim_part" for a part placed at x, y.
std::vector<std::pair<std::string, std::string>> sim_part_params(const SimCopyPart& part, std::string_view x,
                                                                 std::string_view y);
// {designator, kind, subKind, plus, minus, spice, atMil}
nlohmann::json part_result(const SimCopyPart& part, const nlohmann::json& at_mil);
// The copy's compiled netlist, asked for at most once.
struct NetlistCache {
  std::function<nlohmann::json()> fetch;  // the `nets` object (or anything else)
  std::optional<nlohmann::json> nets;
};
// A part's plus or minus text as a net name: a Ref.Pin reference resolved
// through the copy's netlist, or the net_not_found reply.
std::expected<std::string, nlohmann::json> check_nets(const std::string& text, const std::string& copy_project,
                                                      NetlistCache& cache);

// ---------------------------------------------------------------------------
// The copy

// '/' as '\', ASCII letters lower-cased: two paths with one key are one document.
std::string path_key(std::string_view path);
// The text after the last '\' or '/'.
std::string last_path_part(std::string_view path);

// One schematic sheet of the project and its copy.
struct CopiedDocument {
  std::string source;     // as the project lists it, absolute
  std::string copy_name;  // relative to the copy folder, '\'-separated, "_sim" before the extension
};
// The copy name of a sheet of the project folder.
std::string copy_name_of(std::string_view project_folder, std::string_view document);
// The copy's project file text from the project's text.
std::string copy_project_text(std::string_view project_text, std::string_view project_folder,
                              const std::vector<CopiedDocument>& documents);
// {"success": false, "errorCode": code, "error": text}
nlohmann::json error_reply(std::string_view code, std::string_view text);

}  // namespace simcopy
