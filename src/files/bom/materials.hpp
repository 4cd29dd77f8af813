// The bill of materials of a project and the write-back of part parameters:
// the sheets' parts with their purchasing parameters and the board's
// placement read through the resident agent, grouped and checked by the
// checks engine, written as CSV files and bom.json; and parameters written
// onto schematic parts by designator.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/bom/bom.hpp"

namespace bom {

// What the verbs of this file do outside it, given by the verb branch.
struct MaterialsIo {
  // The readiness guard: none when Zeziru is ready, else the reply to answer.
  std::function<std::optional<nlohmann::json>()> ready;
  // Opens a document in Zeziru: none on success, else the failure reply.
  std::function<std::optional<nlohmann::json>(const std::string& path, std::uint64_t timeout_secs)> open;
  // One agent command by name with its parameters in order: the agent reply.
  std::function<nlohmann::json(std::string_view command, std::vector<std::pair<std::string, std::string>> params,
                               std::chrono::nanoseconds timeout)>
      call_agent;
  // The save verb with {filePath}: its reply.
  std::function<nlohmann::json(const nlohmann::json& args)> save;
};

// The agent's internal unit (1/10000 mil) in millimetres rounded to 4
// decimals, halves away from zero; a value that is not a number gives 0.
double coord_mm(const nlohmann::json& value);

// A JSON string unchanged; any other value (null too) as its compact JSON text.
std::string json_text(const nlohmann::json& value);

// The parameter names the BOM reads, as "schematic_data" takes them:
// "|NAME|NAME|...|", sorted by bytes and de-duplicated before upper-casing.
const std::string& bom_param_filter();

// The advice text of a BOM reply from its line count, fitted parts and checks.
std::string bom_advice(std::size_t lines, std::uint64_t fitted_parts, const nlohmann::json& checks);

// zeziru_bom: the project's bill of materials (see the verb catalogue).
nlohmann::json bom(const nlohmann::json& args, const MaterialsIo& io);

// The designators of zeziru_sheet_params: a text split at "," with pieces
// trimmed and empty ones dropped; an array element by element as text.
std::vector<std::string> sheet_param_designators(const nlohmann::json& value);
// The parameter texts "name=value" of zeziru_sheet_params: an object member
// by member (key trimmed, ";" in the value turned into ","); a text split at
// ";" keeping the pieces that hold "=".
std::vector<std::string> sheet_param_assignments(const nlohmann::json& value);

// zeziru_sheet_params: the parameters written onto the named parts, sheet by sheet.
nlohmann::json sheet_params(const nlohmann::json& args, const MaterialsIo& io);

}  // namespace bom
