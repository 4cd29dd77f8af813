// zeziru_sheet_params: parameters written onto schematic parts chosen by
// designator, sheet by sheet through the agent's "sheet_params" on the sheet
// Zeziru has open. Each sheet is sent only the designators no earlier sheet
// held; every sheet that changed is saved.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "files/bom/materials.hpp"
#include "files/bom/pieces.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace bom {
namespace {

using nlohmann::json;

constexpr std::string_view kArgsHint =
    R"(designators: ["R1","R2"]; params: {"MPN": "...", "Manufacturer": "...", "Mouser Part #": "..."})";

json bad_args(std::string_view error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", error}}; }

// The separator is added only once the output holds something, so empty items at the front leave
// no separator behind.
std::string joined(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// The schematic documents the verb writes on: the one sheet, else the
// project's (none when its file cannot be read).
std::optional<std::vector<std::string>> target_sheets(const json& args) {
  // A given sheet wins, and projectPath is then not looked at.
  if (auto sheet = support::arg_text(args, "sheet")) return std::vector<std::string>{*sheet};
  const std::optional<std::string> project = support::arg_text(args, "projectPath");
  if (!project) return std::nullopt;
  const auto bytes = support::read_caller_file(*project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  // An unreadable project file becomes an empty text instead of none, so sheet_params asks for the
  // missing argument only when neither argument yields a text.
  const std::string text = bytes ? eda_checks::jsonio::lossy_utf8(*bytes) : std::string();
  return read_project_variants(text, parent_folder_text(*project)).schematic_documents;
}

}  // namespace

std::vector<std::string> sheet_param_designators(const json& value) {
  std::vector<std::string> out;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t pos = 0;
    while (auto piece = nonempty_trimmed_pieces_next(text, ',', pos)) out.push_back(std::move(*piece));
  } else if (value.is_array()) {
    // Array elements are neither split nor trimmed, unlike the text form: " R1" keeps its blank,
    // and a null element becomes the text "null".
    for (const json& item : value) out.push_back(json_text(item));
  }
  return out;
}

std::vector<std::string> sheet_param_assignments(const json& value) {
  std::vector<std::string> out;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      std::string text = json_text(member);
      // The assignments are later joined with ";", so a value "a;b" goes out as "a,b" to remain
      // one assignment.
      std::ranges::replace(text, ';', ',');
      out.push_back(std::string(support::trim_unicode(key)) + "=" + text);
    }
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t pos = 0;
    while (pos <= text.size()) {
      // The minimum turns "not found" into the end of the text, so the last piece needs no closing
      // ";". "A=1;;B=2" gives "A=1" and "B=2", since the empty piece between them has no "=".
      const std::size_t cut = std::min(text.find(';', pos), text.size());
      std::string piece = text.substr(pos, cut - pos);
      if (piece.find('=') != std::string::npos) out.push_back(std::move(piece));
      pos = cut + 1;
    }
  }
  return out;
}

// All arguments are checked before the first sheet is opened. A failure on a later sheet returns
// at once: sheets handled before it stay written, and the failure reply names only the sheet that
// failed.
json sheet_params(const json& args, const MaterialsIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  const std::vector<std::string> designators = sheet_param_designators(support::member_or_null(args, "designators"));
  const std::vector<std::string> params = sheet_param_assignments(support::member_or_null(args, "params"));
  if (designators.empty() || params.empty()) {
    json reply = bad_args("designators and params are required");
    reply["_hint"] = kArgsHint;
    return reply;
  }
  // The test covers the whole "name=value" text, so a line break in a name is refused as well.
  if (std::ranges::any_of(params, [](const std::string& p) { return p.find_first_of("\r\n") != std::string::npos; })) {
    return bad_args("parameter values may not contain line breaks");
  }
  const auto sheets = target_sheets(args);
  if (!sheets) return bad_args("sheet (.SchDoc) or projectPath (.PrjPcb) is required");
  const auto timeout = support::timeout_duration(args, 90);
  const std::string param_text = joined(params, ';');

  std::vector<std::string> remaining = designators;
  json updated = json::array();
  json entries = json::array();
  for (const std::string& sheet : *sheets) {
    if (remaining.empty()) break;
    if (auto refused = io.open(sheet, 60)) {
      return {{"success", false}, {"errorCode", "sheet_open_failed"}, {"sheet", sheet}, {"reply", std::move(*refused)}};
    }
    // The sheet must have been opened just before, because the command carries no sheet path. The
    // designators shrink from sheet to sheet while the parameter text stays the same.
    json reply = io.call_agent("sheet_params", {{"designators", joined(remaining, ',')}, {"params", param_text}}, timeout);
    const json data = support::member_or_null(reply, "data");
    // The agent has to confirm with "ok". Its own error code is passed on when it is a text,
    // otherwise a general one takes its place.
    if (!support::true_member(data, "ok")) {
      const json code = support::member_or_null(data, "errorCode");
      return {{"success", false},
              {"errorCode", code.is_string() ? code : json("sheet_params_failed")},
              {"error", support::member_or_null(data, "error")},
              {"sheet", sheet},
              {"reply", std::move(reply)}};
    }
    std::vector<std::string> found;
    if (const json* list = support::member(data, "designators"); list && list->is_array()) {
      for (const json& item : *list) found.push_back(json_text(item));
    }
    // A sheet that holds none of the wanted parts is neither saved nor listed in the reply.
    if (found.empty()) continue;
    // Saving is the default and only save:false turns it off. It happens before the next sheet is
    // opened.
    if (!support::false_member(args, "save")) {
      json saved = io.save(json{{"filePath", sheet}});
      if (support::false_member(saved, "success")) {
        return {{"success", false}, {"errorCode", "save_failed"}, {"sheet", sheet}, {"reply", std::move(saved)}};
      }
    }
    entries.push_back({{"sheet", sheet}, {"designators", found}, {"paramsSet", support::member_or_null(data, "paramsSet")}});
    for (const std::string& d : found) updated.push_back(d);
    // Case is ignored for ASCII letters and every match goes at once: with "r1", "R1" and "U9"
    // wanted and "R1" found, only "U9" remains. Thus "updated" carries the agent's spelling and
    // "notFound" the caller's.
    std::erase_if(remaining, [&](const std::string& wanted) {
      return std::ranges::any_of(found, [&](const std::string& d) { return eda_checks::text::iequals_ascii(d, wanted); });
    });
  }
  // A false success here still means that the parts listed in "updated" were written.
  const bool all = remaining.empty();
  return {{"success", all},
          {"errorCode", all ? json(nullptr) : json("designator_not_found")},
          {"updated", std::move(updated)},
          {"notFound", remaining},
          {"sheets", std::move(entries)},
          {"_hint", all ? "Written on the sheets (saved unless save:false). The board's components pick the parameters up "
                          "with Design > Update PCB; the BOM reads the sheets, so zeziru_bom shows them now."
                        : "Some designators are on no sheet of the project: check the names (zeziru_bom lists every "
                          "designator)."}};
}

}  // namespace bom
