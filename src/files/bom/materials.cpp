// zeziru_bom: every sheet of the project read part by part with the
// parameters the BOM can use, the board's placement, the chosen assembly
// variant, all handed to the checks engine's BOM check; its CSV texts and a
// JSON copy written into the output folder, with advice from the checks.
#include "files/bom/materials.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "eda_checks/bom.hpp"
#include "base/clocks/clocks.hpp"
#include "eda_base/jsonio.hpp"
#include "base/progress/progress.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace bom {
namespace {

using nlohmann::json;
using eda_checks::text::iequals_ascii;

// The parameter names the engine's BOM check reads, list by list: part
// number, manufacturer, Mouser, Digi-Key, LCSC, value, package, not fitted,
// description, fitted.
constexpr std::string_view kParamNames[] = {
    "MPN", "Manufacturer Part Number", "Manufacturer Part Number 1", "Mfr Part #", "Mfr. Part Number", "MFR PN",
    "MFR_PN", "MANUFACTURER_PART_NUMBER", "Part Number", "PartNumber", "Part_Number",
    "Manufacturer", "Manufacturer 1", "Manufacturer Name", "Mfr", "MANUFACTURER",
    "Mouser Part #", "Mouser Part Number", "Mouser PN", "MOUSER_PN",
    "DigiKey Part #", "Digi-Key Part Number", "DigiKey Part Number", "Digikey PN", "DIGIKEY_PN",
    "LCSC Part #", "LCSC", "LCSC Part", "LCSC_PN", "JLCPCB Part #", "JLC Part #",
    "Value", "VALUE",
    "Package", "Case/Package", "PACKAGE",
    "DNP", "Do Not Populate", "DNF", "Do Not Fit",
    "Description", "DESCRIPTION",
    "Fitted"};

// A sheet gets a first attempt with kOpenSecs and, after kRetryPause, a second with the longer
// kRetryOpenSecs. The board gets one attempt with kOpenSecs.
constexpr std::uint64_t kOpenSecs = 60;
constexpr std::uint64_t kRetryOpenSecs = 120;
constexpr std::chrono::seconds kRetryPause{3};

// The common shape of the failure replies built here; callers add what identifies the case, such
// as the sheet, the board or the agent's reply.
json failure(std::string_view code) { return {{"success", false}, {"errorCode", code}}; }

json failure(std::string_view code, std::string_view error) {
  json reply = failure(code);
  reply["error"] = error;
  return reply;
}

// Ends the progress task "bom" when the verb leaves, whichever way it leaves.
class BomTask {
 public:
  // Copying is deleted so that one object owns the task and its end is reported once.
  BomTask() { progress::begin_task("bom", "warm", "reading the schematic sheets"); }
  ~BomTask() { end(); }
  BomTask(const BomTask&) = delete;
  BomTask& operator=(const BomTask&) = delete;
  void end() {
    // bom() ends the task itself once the reading is done; the flag then keeps the destructor from
    // ending it a second time.
    if (running_) progress::end_task("bom");
    running_ = false;
  }

 private:
  bool running_ = true;
};

// The agent reply's `data` when it is an object whose `ok` is exactly true.
const json* ok_data(const json& reply) {
  const json* data = support::member(reply, "data");
  // The pointer leads into the reply, so the caller must keep the reply alive and may move it away
  // only when this returns null.
  return data != nullptr && support::true_member(*data, "ok") ? data : nullptr;
}

// Whether the variant argument chooses no variant: absent, blank, "none" in
// any case, or null.
bool no_variant(const std::optional<std::string>& text) {
  if (!text) return true;
  const std::string_view trimmed = support::trim_unicode(*text);
  // " None " chooses no variant, but "null" must match exactly, without blanks around it. A
  // variant that is itself named "none" can't be selected through this argument.
  return trimmed.empty() || iequals_ascii(trimmed, "none") || *text == "null";
}

// A missing member and one that isn't an array both count as 0, which lets bom_advice stay silent
// about a check the engine didn't report.
std::size_t array_size(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_array() ? v->size() : 0;
}

// Translates a variant into the form the engine takes. Kind 1 is tested first, so an alternate
// part on a record that isn't fitted is ignored. A record with another kind and no alternate lands
// in neither list and leaves the part as designed.
json variant_spec(const ProjectVariant& variant) {
  json not_fitted = json::array();
  json alternates = json::array();
  for (const auto& [designator, variation] : variant.variations) {
    if (variation.first == 1) {
      not_fitted.push_back(designator);
    } else if (!variation.second.empty()) {
      alternates.push_back({{"designator", designator}, {"part", variation.second}});
    }
  }
  return {{"name", variant.description}, {"notFitted", std::move(not_fitted)}, {"alternates", std::move(alternates)}};
}

// A row is an array read by position: reference, pattern, x, y, rotation, bottom flag. A short row
// or one that isn't an array yields nulls, which become coordinate 0, rotation 0 and side "top"
// instead of an error. Rotation comes in thousandths of a degree, so 90000 gives 90.0.
json placement_component(const json& row) {
  const auto at = [&](std::size_t i) -> json { return row.is_array() && i < row.size() ? row[i] : json(); };
  const json rotation = at(4);
  return {{"ref", at(0)},
          {"pattern", at(1)},
          {"x", coord_mm(at(2))},
          {"y", coord_mm(at(3))},
          {"rotation", rotation.is_number() ? rotation.get<double>() / 1000.0 : 0.0},
          {"side", at(5) == true ? "bottom" : "top"}};
}

std::string project_folder(std::string_view project) { return parent_folder_text(project); }

}  // namespace

double coord_mm(const json& value) {
  if (!value.is_number()) return 0;
  return eda_checks::round4(value.get<double>() / 10000.0 * 0.0254);
}

// A string comes back bare, without JSON quotes; any other value comes back as its JSON text.
std::string json_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : eda_checks::jsonio::dump(value);
}

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. The names are sorted, cleared of exact repeats and upper-cased, and the leading bar puts
// each one between two bars, as in "|DNP|". A parameter the engine is to read must be in
// kParamNames, since this filter goes out with each sheet request.
const std::string& bom_param_filter() {
  static const std::string filter = [] {
    std::vector<std::string_view> names(std::begin(kParamNames), std::end(kParamNames));
    std::ranges::sort(names);
    const auto [first, last] = std::ranges::unique(names);
    names.erase(first, last);
    std::string out = "|";
    for (std::string_view name : names) out += eda_checks::text::ascii_upper(name) + "|";
    return out;
  }();
  return filter;
}

// Builds the hint from counts alone, adding a sentence only where its check has something to
// report. With 12 lines, 40 fitted parts and 3 entries in dnp it opens "12 lines, 40 fitted parts,
// 3 DNP. ". Sentences other than the last end in a blank so that the next can follow directly.
std::string bom_advice(std::size_t lines, std::uint64_t fitted_parts, const json& checks) {
  const auto count = [&](const json& obj, std::string_view key) { return array_size(obj, key); };
  std::string advice = std::to_string(lines) + " lines, " + std::to_string(fitted_parts) + " fitted parts";
  if (const std::size_t dnp = count(checks, "dnp"); dnp > 0) advice += ", " + std::to_string(dnp) + " DNP";
  advice += ". ";
  if (const std::size_t n = count(checks, "missingMpn"); n > 0) {
    advice += std::to_string(n) +
              " part(s) have no MPN: find them (ovix-parts-search search <value> <package>) and write them back "
              "with zeziru_sheet_params. ";
  }
  // Gathered apart from the advice so that the surrounding sentence appears once, and only when a
  // distributor lacks numbers, for example "4 without a mouser number, 2 without a lcsc number".
  std::string notes;
  const json missing = support::member_or_null(checks, "missingPartNumbers");
  for (std::string_view distributor : {"mouser", "digikey", "lcsc"}) {
    const std::size_t n = count(missing, distributor);
    if (n == 0) continue;
    if (!notes.empty()) notes += ", ";
    notes += std::to_string(n) + " without a " + std::string(distributor) + " number";
  }
  if (!notes.empty()) {
    advice += "Distributor numbers: " + notes +
              "; look them up by MPN (ovix-parts-search search <MPN>) and write them back with zeziru_sheet_params. ";
  }
  if (count(checks, "inconsistent") > 0) {
    advice += "Some lines mix values for one part number (checks.inconsistent): fix the sheets so every part of a "
              "line agrees. ";
  }
  const json jlcpcb = support::member_or_null(checks, "jlcpcb");
  // Depends on ready being false, not on the count: without a jlcpcb report there is no sentence.
  if (support::false_member(jlcpcb, "ready")) {
    advice += "JLCPCB assembly: " + std::to_string(count(jlcpcb, "linesWithoutLcsc")) +
              " purchased line(s) have no LCSC number (checks.jlcpcb.linesWithoutLcsc): find one with "
              "ovix-parts-search / ovix-jlcpcb, or plan them as consigned. ";
  }
  if (count(checks, "notPurchased") > 0) {
    advice += "checks.notPurchased (copper pads and the like, MPN 'none') stay in bom.csv and out of the ordering "
              "and JLCPCB files. ";
  }
  advice += "Price and stock the lines with ovix-parts-search / ovix-mouser part <MPN>; bom-mouser.csv and "
            "bom-digikey.csv upload to those sites' BOM tools; bom-jlcpcb.csv + cpl-jlcpcb.csv go to JLCPCB assembly "
            "(check rotations on their preview).";
  return advice;
}

// Runs in a fixed order: check the arguments and the project, read each sheet, read the board, run
// the engine, write the files, build the reply. Problems with the project or the variant are
// therefore reported before any document is opened. A sheet or board that can't be read ends the
// run, so the engine never works on a partial set of sheets.
json bom(const json& args, const MaterialsIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  // Taken after the readiness check, so elapsedSec leaves that check out.
  const double started = support::now_unix_secs();

  const std::optional<std::string> project = support::arg_text(args, "projectPath");
  if (!project) {
    return support::error_reply("bad_args", "projectPath (.PrjPcb) is required",
                                "Pass the project file; the BOM reads every schematic sheet it lists and its board.");
  }
  const auto bytes = support::read_caller_file(*project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes) return failure("project_not_found", support::text_member(bytes.error(), "error"));
  const std::string folder = project_folder(*project);
  // The result holds strings of its own, so nothing in it points into the decoded text once this
  // statement ends.
  const ProjectVariantInfo info = read_project_variants(eda_checks::jsonio::lossy_utf8(*bytes), folder);
  if (info.schematic_documents.empty()) {
    json reply = failure("no_sheets", "the project lists no .SchDoc");
    reply["projectPath"] = *project;
    return reply;
  }
  // The same limit is handed to each agent call, not shared out over the run; opening documents
  // has its own limits.
  const auto timeout = support::timeout_duration(args, 120);

  // Collected before the choice because both the variant_not_found reply and the final reply list
  // the names.
  json variant_names = json::array();
  for (const ProjectVariant& v : info.variants) variant_names.push_back(v.description);
  const std::optional<std::string> variant_arg = support::arg_text(args, "variant");
  const ProjectVariant* variant = nullptr;
  if (!no_variant(variant_arg)) {
    // The first variant whose description matches, ignoring ASCII case, is taken.
    const auto it = std::ranges::find_if(info.variants,
                                         [&](const ProjectVariant& v) { return iequals_ascii(v.description, *variant_arg); });
    if (it == info.variants.end()) {
      json reply = failure("variant_not_found", "no variant named " + *variant_arg);
      reply["variants"] = std::move(variant_names);
      return reply;
    }
    // Points into info.variants, which must stay unchanged until variant_spec has read it after
    // the sheets and the board.
    variant = &*it;
  }

  // Started only after the argument checks, so a refused call shows no task; the returns below end
  // it through the destructor.
  BomTask task;
  const std::string& filter = bom_param_filter();
  json sheet_parts = json::array();
  json sheets = json::array();
  const std::size_t n = info.schematic_documents.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& sheet = info.schematic_documents[i];
    // This copy serves only the file name in the progress text; the sheet is opened with its path
    // as listed.
    std::string slashed = sheet;
    std::ranges::replace(slashed, '\\', '/');
    // Sheets share the range from 0 to below 90, leaving room for the board at 92: four sheets
    // report 0, 22, 45 and 67.
    progress::update_task_progress(
        "sheet " + std::to_string(i + 1) + " of " + std::to_string(n) + ": " + std::string(support::path_file_name(slashed)),
        static_cast<std::int64_t>(i * 90 / n));
    // io.open returns a reply only when it fails. If the second attempt succeeds the first failure
    // is forgotten; if both fail, both replies go to the caller.
    if (auto first = io.open(sheet, kOpenSecs)) {
      clocks::sleep_for(kRetryPause);
      if (auto retry = io.open(sheet, kRetryOpenSecs)) {
        json reply = failure("sheet_read_failed");
        reply["sheet"] = sheet;
        reply["reply"] = {{"first", std::move(*first)}, {"retry", std::move(*retry)}};
        return reply;
      }
    }
    // The request names no sheet, so it depends on the open just before it and must stay behind
    // it. Pins are left out, and the filter limits the parameters to those the engine reads.
    json read = io.call_agent("schematic_data", {{"pins", "0"}, {"params", "1"}, {"limit", "5000"}, {"paramFilter", filter}},
                              timeout);
    const json* data = ok_data(read);
    if (data == nullptr) {
      json reply = failure("sheet_read_failed");
      reply["sheet"] = sheet;
      reply["reply"] = std::move(read);
      return reply;
    }
    // The label comes from the agent's reply, not from the project's path, and is used both on the
    // parts and in the sheet summary, so the two can be matched.
    const std::string document = json_text(support::member_or_null(*data, "document"));
    std::size_t count = 0;
    if (const json* components = support::member(*data, "components"); components && components->is_array()) {
      for (const json& component : *components) {
        json part = component;
        // Only an object can carry the sheet label; another kind of entry is passed on as it is
        // and still counted.
        if (part.is_object()) part["sheet"] = document;
        sheet_parts.push_back(std::move(part));
        ++count;
      }
    }
    sheets.push_back({{"sheet", document}, {"components", count}});
  }

  std::optional<std::string> board_path = support::arg_text(args, "pcbPath");
  // The caller's pcbPath wins over the project; otherwise the first listed board is used. With
  // neither, placement and board_reply stay null and the BOM is made from the sheets alone.
  if (!board_path && !info.board_documents.empty()) board_path = info.board_documents.front();
  json placement;
  json board_reply = nullptr;
  if (board_path) {
    progress::update_task_progress("reading the board's placement", 92);
    // Unlike a sheet, the board isn't tried again: the first failure ends the run.
    if (auto refused = io.open(*board_path, kOpenSecs)) {
      json reply = failure("board_open_failed");
      reply["board"] = *board_path;
      reply["reply"] = std::move(*refused);
      return reply;
    }
    json read = io.call_agent("bom_placement", {}, timeout);
    const json* data = ok_data(read);
    const json* rows = data != nullptr ? support::member(*data, "comps") : nullptr;
    // Covers a reply that isn't ok as well as one without a comps array. An empty array is
    // accepted and gives a board with 0 components.
    if (rows == nullptr || !rows->is_array()) {
      json reply = failure("board_read_failed");
      reply["board"] = *board_path;
      reply["reply"] = std::move(read);
      return reply;
    }
    json components = json::array();
    for (const json& row : *rows) components.push_back(placement_component(row));
    // The count must be taken before the next line moves the array away.
    board_reply = {{"board", *board_path}, {"components", components.size()}};
    placement = {{"board", *board_path}, {"components", std::move(components)}};
  }
  // The task covers only the reading of documents, so it ends before the engine runs and files are
  // written.
  task.end();

  const std::uint64_t boards = support::uint_value(support::member_or_null(args, "boards")).value_or(1);
  json engine_args = {{"boards", boards}};
  if (variant != nullptr) engine_args["variant"] = variant_spec(*variant);
  json input = {{"sheetParts", std::move(sheet_parts)}, {"args", std::move(engine_args)}};
  // placement is null unless a board was read, so the engine sees the "board" key only with real
  // placement data.
  if (!placement.is_null()) input["board"] = std::move(placement);
  json engine = eda_checks::bom::bom(input);
  // The engine's own failure reply goes back unaltered, before any folder or file is created.
  if (!support::true_member(engine, "success")) return engine;

  json lines = support::member_or_null(engine, "lines");
  // size() on a JSON object would count its members, so anything but an array is replaced to keep
  // lineCount a count of lines.
  if (!lines.is_array()) lines = json::array();
  const json checks = support::member_or_null(engine, "checks");
  const std::uint64_t fitted = support::uint_value(support::member_or_null(engine, "fittedParts")).value_or(0);
  // Echoes the name as the caller wrote it, which may differ in case from the project's; null when
  // no variant was chosen.
  const json variant_text = variant != nullptr ? json(*variant_arg) : json(nullptr);

  json files = json::array();
  // Files are written unless write is false; in that case the reply carries an empty files list
  // but still has the lines and checks.
  if (!support::false_member(args, "write")) {
    const std::string out_dir = support::arg_text(args, "outputDir").value_or(support::join_path_text(folder, "BOM"));
    const auto out_host = support::host_path(out_dir, true);
    if (!out_host) return out_host.error();
    // Each file may replace only a file of its own kind, and only with overwrite:true.
    const auto extension_of = [](const std::string& name) {
      return eda_checks::text::ascii_lower(support::path_text(support::utf8_path(name).extension()));
    };
    const auto refusal = [&](const std::string& name) -> std::optional<json> {
      const std::string extension = extension_of(name);
      if (auto refused = support::output_path(support::join_path_text(out_dir, name), support::output_rule(args, {extension}));
          !refused) {
        return std::move(refused.error());
      }
      return std::nullopt;
    };
    std::error_code ec;
    std::filesystem::create_directories(*out_host, ec);
    if (ec) return failure("output_dir", out_dir + ": " + ec.message());
    const json* entries = support::member(engine, "files");
    const auto entry_name = [](const json& entry) {
      const json* name = support::member(entry, "name");
      // The writing loop below falls back to the same "bom.txt"; the two must agree, or a name
      // would be written that wasn't checked here.
      return name && name->is_string() ? name->get<std::string>() : std::string("bom.txt");
    };
    // All names, bom.json included, are checked before the first write, so a refusal leaves no
    // half-written set behind.
    if (entries && entries->is_array()) {
      for (const json& entry : *entries) {
        if (auto refused = refusal(entry_name(entry))) return std::move(*refused);
      }
    }
    if (auto refused = refusal("bom.json")) return std::move(*refused);
    const auto write = [&](const std::string& name, std::string_view content) -> std::optional<json> {
      const std::string path = support::join_path_text(out_dir, name);
      const std::string extension = extension_of(name);
      if (auto written = support::write_output_file(path, content, support::output_rule(args, {extension})); !written) {
        return std::move(written.error());
      }
      // Added only after the write succeeded, so the reply lists just the files that were written.
      files.push_back(path);
      return std::nullopt;
    };
    if (entries && entries->is_array()) {
      for (const json& entry : *entries) {
        const json name = support::member_or_null(entry, "name");
        const json text = support::member_or_null(entry, "text");
        // An entry without a text produces an empty file. The view points into the local text,
        // which lives until the write is done.
        if (auto failed = write(name.is_string() ? name.get<std::string>() : "bom.txt",
                                text.is_string() ? text.get_ref<const std::string&>() : std::string_view())) {
          return std::move(*failed);
        }
      }
    }
    const json copy = {{"checks", checks}, {"lines", lines}, {"project", *project}, {"variant", variant_text}};
    if (auto failed = write("bom.json", eda_checks::jsonio::dump_indented(copy, 2))) return std::move(*failed);
  }

  // Saved first because the reply below moves lines away before it reaches lineCount; braced lists
  // are evaluated from left to right.
  const std::size_t line_count = lines.size();
  std::string hint = bom_advice(line_count, fitted, checks);
  return {{"success", true},
          {"projectPath", *project},
          {"variant", variant_text},
          {"variants", std::move(variant_names)},
          {"sheets", std::move(sheets)},
          {"board", std::move(board_reply)},
          {"lines", std::move(lines)},
          {"lineCount", line_count},
          {"fittedParts", fitted},
          {"checks", checks},
          {"alternates", support::member_or_null(engine, "alternates")},
          {"boards", boards},
          {"files", std::move(files)},
          {"elapsedSec", support::secs_since(started)},
          {"windowEtiquette", "background"},
          {"_hint", std::move(hint)}};
}

}  // namespace bom
