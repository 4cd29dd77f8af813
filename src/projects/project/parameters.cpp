// The parameters of the parts on a project's schematic sheets, read sheet by
// sheet from Zeziru: which names occur and how often, or one name's values.
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>

#include "files/bom/bom.hpp"
#include "files/inspect/inspect.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {
namespace {

using nlohmann::json;

// The result refers either into `obj` or to one shared empty array, so a loop can run over a
// missing or mistyped member without a check. `obj` has to outlive the reference.
const json& array_or_empty(const json& obj, std::string_view key) {
  static const json kEmpty = json::array();
  const json* value = support::member(obj, key);
  return value != nullptr && value->is_array() ? *value : kEmpty;
}

// A parameter's name: its `name` text, or the text itself in the names-only
// form the agent answers without values.
std::string parameter_name(const json& param) {
  if (param.is_string()) return param.get<std::string>();
  return support::text_member(param, "name");
}

}  // namespace

// Runs one loop in two modes: without `name` it tallies the parameter names, with `name` it
// collects that parameter's values. A sheet that cannot be opened ends the whole call with its
// refusal, while a sheet whose reply has no `data` is passed over, so a successful answer may
// cover fewer sheets than the project lists.
json part_parameters(const json& args, zeziru::Port& port) {
  if (auto refusal = port.require_ready()) return *refusal;
  const auto project = support::arg_text(args, "projectPath");
  if (!project) return {{"success", false}, {"errorCode", "bad_args"}, {"error", "projectPath (.PrjPcb) is required"}};
  // A project that cannot be read lists no sheet.
  const auto bytes = support::read_caller_file(*project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  const std::vector<std::string> sheets =
      bom::read_project_variants(bytes ? inspect::utf8_lossy(*bytes) : std::string(), bom::parent_folder_text(*project))
          .schematic_documents;
  if (sheets.empty()) return {{"success", false}, {"errorCode", "no_sheets"}, {"error", "the project lists no sheet"}};
  const auto name = support::arg_text(args, "name");

  std::vector<std::pair<std::string, std::string>> params = {{"pins", "0"}, {"params", "1"}, {"limit", "5000"}};
  if (name) {
    // "mpn" is sent as "|MPN|". The filter only narrows the reply, because the loop below compares
    // each name again.
    params.emplace_back("paramFilter", "|" + eda_checks::text::ascii_upper(*name) + "|");
  } else {
    params.emplace_back("paramNamesOnly", "1");
  }
  // Keys are case-sensitive, unlike the lookup by `name`: "Mpn" and "MPN" are two entries here,
  // yet asking for "mpn" collects the values of both. A part that carries the same name twice adds
  // two to the count.
  std::map<std::string, std::int64_t> counts;  // byte order of the names
  json values = json::array();
  for (const std::string& sheet : sheets) {
    // The request below names no sheet, so the sheet has to be opened before the agent is asked
    // for its data.
    if (auto refused = port.open_document(sheet, std::chrono::seconds(60))) return *refused;
    const json reply = port.call_agent({agent::cmd::schematic_data, params, std::nullopt, std::chrono::seconds(180)});
    const json* data = support::member(reply, "data");
    if (data == nullptr) continue;
    for (const json& part : array_or_empty(*data, "components")) {
      if (!part.is_object()) continue;
      const std::string designator = support::text_member(part, "designator");
      for (const json& param : array_or_empty(part, "params")) {
        const std::string param_name = parameter_name(param);
        if (param_name.empty()) continue;
        if (!name) {
          ++counts[param_name];
        } else if (eda_checks::text::iequals_ascii(param_name, *name)) {
          // A parameter that arrives as bare text has no value to read and is listed with null.
          values.push_back({{"designator", designator},
                            {"value", param.is_object() ? support::member_or_null(param, "value") : json()},
                            {"sheet", sheet}});
        }
      }
    }
  }
  if (name) {
    // Read before `values` is moved into the reply.
    const std::size_t count = values.size();
    return {{"success", true},
            {"name", *name},
            {"count", count},
            {"values", std::move(values)},
            {"_hint", "Change values with zeziru_sheet_params {projectPath, designators, params}."}};
  }
  json names = json::array();
  for (const auto& [n, parts] : counts) names.push_back({{"name", n}, {"parts", parts}});
  return {{"success", true},
          {"names", std::move(names)},
          {"_hint", "Pass name to get that parameter's value on every part. zeziru_bom groups parts by MPN with the "
                    "purchasing parameters."}};
}

}  // namespace project
