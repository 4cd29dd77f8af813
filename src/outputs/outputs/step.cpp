// The STEP export: through a throwaway project and one-output OutJob run by
// Zeziru, or through the extension; then each component occurrence directly
// under the board is named after its part, rewriting only those parameter
// spans of the file, so every other byte stays as Zeziru wrote it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "zeziru/agent/commands.hpp"
#include "eda_base/jsonio.hpp"
#include "outputs/outputs/internal.hpp"
#include "schematic/sch/pdf.hpp"
#include "base/support/folders.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace outputs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using eda_checks::text::trim;

constexpr std::string_view kOutjobHint =
    "products[] are the STEP part names: Zeziru names each component by its DESIGNATOR (suffixType only appends "
    "none/board/custom/id), and a 3D model keeps the name inside its own STEP. Each component occurrence is also named "
    "after its designator (occurrences.named), as KiCad's STEP does, so meshfold --molecule finds MP1-MP4; "
    "nameOccurrences:false keeps Zeziru's empty names. Pull the file with ob's pull_file.";
constexpr std::string_view kExtensionHint =
    "Copper=All bakes traces as solids (30x bigger file); Holes=All gives real drilled geometry.";
constexpr std::string_view kPcbNotFoundHint =
    "filePath must be an absolute path to a .PcbDoc on THIS machine (send it with ob's send_files first).";
constexpr std::string_view kNotWrittenHint =
    "Zeziru ran the STEP output but wrote no .step. Read outjob.dialogs[] (a modal needs a decision) and "
    "zeziru_check_dialogs; a board that is open with unsaved changes exports its SAVED state, so zeziru_save first.";
// Zeziru's output folder is looked up under this name ("Project Outputs for OvixStepExport") in
// export_step_by_outjob, which also names the project file with it, so both uses have to share
// this constant.
constexpr std::string_view kProjectName = "OvixStepExport";
constexpr std::string_view kOutjobName = "OvixStep.OutJob";
// product_names stops scanning once its list holds this many names; skipped duplicates and kernel
// names do not count towards it.
constexpr std::size_t kMaxProducts = 200;

// The last line gets its line break too, and an empty string becomes the blank line that parts two
// sections.
std::string crlf_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (const std::string_view line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

const char* yes_no(bool value) { return value ? "True" : "False"; }

std::string board_of(const json& args) { return support::arg_text(args, "filePath").value_or(zeziru::example_pcbdoc_path()); }

// The output path: `output`, else the board path with ".step" for what
// follows its last dot.
std::string output_of(const json& args, const std::string& board) {
  if (auto output = support::arg_text(args, "output")) return *output;
  const auto dot = board.rfind('.');
  // With no `output`, "D:\b\main.PcbDoc" gives "D:\b\main.step"; a path without a dot just gets
  // ".step" added.
  return (dot == std::string::npos ? board : board.substr(0, dot)) + ".step";
}

std::uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  // A path that host_path refuses becomes an empty path, for which file_size sets the error code.
  // So 0 stands for a refused, missing or unreadable file as well as an empty one, and
  // export_step_by_outjob takes 0 as failure.
  const auto size = fs::file_size(support::host_path(path, false).value_or(fs::path()), ec);
  return ec ? 0 : size;
}

// What a STEP output may replace: a STEP file, and only with overwrite:true.
support::OutputRule step_output_rule(const json& args) { return support::output_rule(args, {".step", ".stp"}, true); }

// One parsed entity: its id, keyword and parameter span in the text.
struct Entity {
  // The views and offsets refer to the text given to parse_entities, so an Entity is usable only
  // while that text is alive and unchanged. The id is held without its "#", the form
  // step_reference returns, so the two can be compared directly.
  std::string_view id;
  std::string_view keyword;
  std::size_t begin = 0;  // first byte after the opening parenthesis
  std::size_t end = 0;    // the closing parenthesis
};

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The entities of the data section, each starting at a line's "#"; parsing
// stops at an entity without "=", "(" or its closing parenthesis.
std::vector<Entity> parse_entities(std::string_view text) {
  std::vector<Entity> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Header and section lines, and the later lines of an entity that spans several, do not begin
    // with "#" at this point and are passed over.
    if (text[pos] != '#') {
      const auto next = text.find('\n', pos);
      if (next == std::string_view::npos) break;
      pos = next + 1;
      continue;
    }
    const auto eq = text.find('=', pos);
    if (eq == std::string_view::npos) break;
    const auto open = text.find('(', eq);
    if (open == std::string_view::npos) break;
    // Finds the parenthesis that closes the parameter list. For "#12=PRODUCT('A(1','',(#3));" the
    // "(" inside the quotes is not counted, "(#3" raises the depth to 2, and the last ")" brings
    // it back to 0 and ends the span.
    int depth = 0;
    bool quoted = false;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = open; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\'') {
        // A doubled quote inside a string flips this twice and so leaves the state as it was,
        // which is why STEP's escaped quotes need no case of their own.
        quoted = !quoted;
      } else if (!quoted && c == '(') {
        ++depth;
      } else if (!quoted && c == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == std::string_view::npos) break;
    const std::string_view id = trim(text.substr(pos + 1, eq - pos - 1));
    const std::string_view keyword = trim(text.substr(eq + 1, open - eq - 1));
    // A complex entity such as "#5=(A() B());" has nothing between "=" and "(", so its keyword is
    // empty and it is left out, while the scan goes on behind it.
    if (all_digits(id) && !keyword.empty()) out.push_back({id, keyword, open + 1, close});
    // The next entity begins a later line.
    const auto next = text.find('\n', close + 1);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

// A quoted STEP string's text with its doubled quotes undone; none without
// its quotes.
std::optional<std::string> unquoted(std::string_view field) {
  // The size test comes first because a lone quote would pass as both the front and the back, and
  // the substr length below would then wrap around.
  if (field.size() < 2 || field.front() != '\'' || field.back() != '\'') return std::nullopt;
  std::string out;
  const std::string_view inner = field.substr(1, field.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    // Having copied the first quote of a pair, the loop steps over the second: 'O''Ring' is read
    // as O'Ring.
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  return out;
}

// The reverse of unquoted: wraps the name in quotes and doubles those inside, so O'Ring becomes
// 'O''Ring'. Without the doubling, a quote in a name would end the field early and break the
// entity.
std::string step_string(std::string_view name) {
  std::string out = "'";
  for (const char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The first distinct product names of the file that are not the kernel's
// own, each read as the STEP string it is (a doubled quote is one quote).
json product_names(std::string_view text) {
  json names = json::array();
  std::unordered_set<std::string> seen;
  // The opening parenthesis and quote belong to the mark, so PRODUCT_DEFINITION and its longer
  // relatives do not match. The scan is plain text search and does not use parse_entities.
  constexpr std::string_view kMark = "PRODUCT('";
  for (auto at = text.find(kMark); at != std::string_view::npos && names.size() < kMaxProducts;
       at = text.find(kMark, at + kMark.size())) {
    std::string name;
    bool closed = false;
    for (std::size_t i = at + kMark.size(); i < text.size(); ++i) {
      if (text[i] != '\'') {
        name += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        name += '\'';
        ++i;
      } else {
        closed = true;
        break;
      }
    }
    // The insert into `seen` stands last, so only names that passed the other tests are
    // remembered. `continue` still runs the loop's own step, which moves the search past this
    // mark.
    if (!closed || name.empty() || name.starts_with("Open CASCADE") || !seen.insert(name).second) continue;
    // Duplicates are judged on the raw bytes, but the list gets valid UTF-8, because nlohmann's
    // dump throws by default on a string that is not.
    names.push_back(eda_checks::jsonio::lossy_utf8(name));
  }
  return names;
}

}  // namespace

bool get_bool_or(const json& obj, std::string_view key, bool fallback) {
  // On a const json, operator[] with a missing key is undefined behaviour, so contains has to be
  // asked first. A value of another type also gives the fallback: the text "false" does not count
  // as false.
  const json* value = obj.is_object() && obj.contains(key) ? &obj[std::string(key)] : nullptr;
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::uint64_t get_u64_or(const json& obj, std::string_view key, std::uint64_t fallback) {
  const json* value = obj.is_object() && obj.contains(key) ? &obj[std::string(key)] : nullptr;
  // A member that uint_value does not accept as an unsigned number is treated like a missing one,
  // without an error.
  return value ? support::uint_value(*value).value_or(fallback) : fallback;
}

// Splits at commas outside quotes and nested parentheses: "'a,b',#5,(#6,#7)" gives three fields.
// Empty parameters still give one empty field, so callers may use front() without a check. The
// fields are views into `params` and live no longer than its text.
std::vector<std::string_view> split_step_fields(std::string_view params) {
  std::vector<std::string_view> fields;
  int depth = 0;
  bool quoted_now = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const char c = params[i];
    if (c == '\'') {
      quoted_now = !quoted_now;
    } else if (!quoted_now) {
      if (c == '(') ++depth;
      else if (c == ')') --depth;
      else if (c == ',' && depth == 0) {
        fields.push_back(trim(params.substr(start, i - start)));
        start = i + 1;
      }
    }
  }
  fields.push_back(trim(params.substr(start)));
  return fields;
}

std::optional<std::string_view> step_reference(std::string_view field) {
  // Fields such as "$" or a quoted string are not references and give none; "#12" gives "12", the
  // key form of the lookup maps.
  if (!field.starts_with('#')) return std::nullopt;
  return field.substr(1);
}

bool next_assembly_occurrence(std::string_view keyword) { return keyword == "NEXT_ASSEMBLY_USAGE_OCCURRENCE"; }

// Works in two passes, because a STEP entity may refer to one that comes later in the file. The
// first pass collects products, links and occurrences; the second follows each occurrence from its
// child definition to the formation, then to the product, and takes that product's name. An
// occurrence whose chain breaks anywhere is left as it is. The result is the number of occurrences
// renamed.
std::size_t name_step_occurrences_in(std::string& bytes) {
  const std::string_view text = bytes;
  const std::vector<Entity> entities = parse_entities(text);
  std::unordered_map<std::string_view, std::string> products;
  std::unordered_map<std::string_view, std::string_view> formations;   // formation -> product
  std::unordered_map<std::string_view, std::string_view> definitions;  // definition -> formation
  std::vector<std::pair<const Entity*, std::vector<std::string_view>>> occurrences;
  // The ids of definitions that are a child in some occurrence. A parent found here is itself
  // placed inside something, so it is not the top of the assembly.
  std::unordered_set<std::string_view> children;
  for (const Entity& e : entities) {
    const std::string_view params = text.substr(e.begin, e.end - e.begin);
    if (e.keyword == "PRODUCT") {
      // The name is taken from the first field of PRODUCT; a product whose first field is not a
      // quoted string gets no entry, and its occurrences stay unnamed.
      if (auto name = unquoted(split_step_fields(params).front())) products[e.id] = std::move(*name);
    } else if (e.keyword.starts_with("PRODUCT_DEFINITION_FORMATION") || e.keyword == "PRODUCT_DEFINITION") {
      const auto fields = split_step_fields(params);
      if (fields.size() < 3) continue;
      // Both kinds keep their link in the third field: a definition points to its formation, a
      // formation to its product. PRODUCT_DEFINITION is compared whole, so
      // PRODUCT_DEFINITION_SHAPE and the like do not get in.
      auto& lookup = e.keyword == "PRODUCT_DEFINITION" ? definitions : formations;
      if (const auto ref = step_reference(fields[2])) lookup[e.id] = *ref;
      else lookup.erase(e.id);
    } else if (next_assembly_occurrence(e.keyword)) {
      auto fields = split_step_fields(params);
      if (fields.size() < 5) continue;
      // Recorded for occurrences that already have a name too, since they also tell which
      // definitions are nested.
      if (const auto child = step_reference(fields[4])) children.insert(*child);
      // The stored pointer stays valid because `entities` is const and never grows after parsing.
      occurrences.emplace_back(&e, std::move(fields));
    }
  }
  struct Replacement {
    std::size_t begin, end;
    std::string text;
  };
  std::vector<Replacement> replacements;
  for (const auto& [entity, fields] : occurrences) {
    // Only an empty quoted name is filled in; an existing name or "$" is kept. As an empty product
    // name is refused below, a second run over the same text finds nothing more to rename.
    if (fields[1] != "''") continue;
    const auto parent = step_reference(fields[3]);
    const auto child = step_reference(fields[4]);
    // Keeps to the top level. With occurrences 10 to 20 and 20 to 30, the children are 20 and 30:
    // the first is named, as 10 is nobody's child, and the second is skipped because its parent 20
    // is.
    if (!parent || !child || children.contains(*parent)) continue;
    const auto definition = definitions.find(*child);
    if (definition == definitions.end()) continue;
    const auto formation = formations.find(definition->second);
    if (formation == formations.end()) continue;
    const auto product = products.find(formation->second);
    if (product == products.end() || product->second.empty()) continue;
    std::string joined;
    // Puts the parameters back together with only the second field exchanged:
    // "'1','','',#10,#20,$" becomes "'1','U1','',#10,#20,$". The fields were trimmed, so blanks
    // around the commas of this span are lost.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) joined += ',';
      joined += i == 1 ? step_string(product->second) : std::string(fields[i]);
    }
    replacements.push_back({entity->begin, entity->end, std::move(joined)});
  }
  if (replacements.empty()) return 0;
  // The spans come in file order and do not overlap: one pass rebuilds the text.
  std::string out;
  // The 8 bytes per name are only an estimate to save reallocations; longer names still fit, as
  // the string grows.
  out.reserve(bytes.size() + replacements.size() * 8);
  std::size_t copied = 0;
  for (const Replacement& r : replacements) {
    out.append(text.substr(copied, r.begin - copied));
    out += r.text;
    copied = r.end;
  }
  out.append(text.substr(copied));
  // This has to come last: `text`, the entities and the map keys are all views into the old bytes,
  // which the assignment replaces. Only the replacement count is used afterwards.
  bytes = std::move(out);
  return replacements.size();
}

// Failures come back as an `error` member of the result, not as a failed export: both callers put
// it under `occurrences` and leave `success` alone.
json name_step_occurrences(const std::string& path, const json& args) {
  if (support::false_member(args, "nameOccurrences")) return {{"skipped", "nameOccurrences false"}};
  auto bytes = support::read_caller_bytes(path);
  if (!bytes) return {{"error", "could not read the STEP"}};
  const std::size_t named = name_step_occurrences_in(*bytes);
  // With nothing renamed the text is unchanged, so the file is not written again.
  if (named > 0) {
    const auto host = support::host_path(path, false);
    if (!host) return {{"error", support::text_member(host.error(), "error")}};
    if (auto written = support::write_file_atomic(*host, *bytes); !written) {
      return {{"error", written.error()}};
    }
  }
  return {{"named", named}};
}

// Checks the suffix arguments and writes the OutJob as INI text. The export settings form one
// record, its fields parted by "|", which becomes the value of Configuration1_Item1. An error is a
// plain sentence, which export_step_by_outjob returns as bad_args.
std::expected<std::string, std::string> step_outjob_text(const json& args, std::string_view output_type,
                                                         std::string_view medium) {
  const std::string suffix_type = support::arg_text_or(args, "suffixType", "none");
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSuffixTypes = {
      {{"none", "0"}, {"board", "1"}, {"custom", "2"}, {"id", "3"}}};
  const std::string lower = eda_checks::text::ascii_lower(suffix_type);
  // Accepts the name in any letter case or its number, so "Board" and "1" both choose
  // ComponentSuffixType=1. The tests below use the name found in the table, so "2" needs a suffix
  // just as "custom" does.
  const auto type = std::ranges::find_if(kSuffixTypes, [&](const auto& t) { return lower == t.first || lower == t.second; });
  if (type == kSuffixTypes.end()) return std::unexpected("suffixType must be none, board, custom or id (got \"" + suffix_type + "\")");
  std::string suffix = support::arg_text_or(args, "suffix", "");
  if (type->first == "custom" && suffix.empty()) return std::unexpected("suffixType custom needs a non-empty suffix");
  // The suffix goes unescaped into the record: a "|" would start another field and a line break
  // another INI line.
  if (suffix.find_first_of("|\r\n") != std::string::npos) return std::unexpected("suffix may not contain '|' or a line break");
  if (suffix.empty()) suffix = " ";
  // This lane reads `holes` as a boolean that sets all three pad hole switches, while the
  // extension lane reads it as text. A text such as "All" therefore counts as the default, true.
  const bool holes = get_bool_or(args, "holes", true);
  const std::string record =
      "Record=ExportSTEPView|ExportComponentOptions=" + std::to_string(get_u64_or(args, "componentsOption", 0)) +
      "|ExportModelsOption=" + std::to_string(get_u64_or(args, "modelsOption", 2)) +
      "|ExportHolesOption=0|CanSelectPrimitives=False|IncludeMechanicalPadHoles=" + yes_no(holes) +
      "|IncludeElectricalPadHoles=" + yes_no(holes) + "|IncludeFreePadHoles=" + yes_no(holes) +
      "|ExportFoldedBoard=" + yes_no(get_bool_or(args, "folded", false)) +
      "|ExportFoldedBoardRate=100|ComponentSuffixType=" + std::string(type->second) + "|ComponentSuffix=" + suffix +
      "|ExportCopperOption=" + std::to_string(get_u64_or(args, "copperOption", 0)) +
      "|ExportCopperLayer=1|ExportPadAndViaBarrelsOnly=False|IgnoreBoardCopperLayerColors=False|ExportAsSinglePart=" +
      yes_no(get_bool_or(args, "singlePart", false));
  const std::string type_text(output_type), medium_text(medium);
  // The joined strings are temporaries passed as views; they live until the end of this full
  // expression, so crlf_lines must copy them, as it does, and not keep the views.
  return crlf_lines({"[OutputJobFile]", "Version=1.0", "Caption=", "Description=Ovix " + type_text, "",
                     "[OutputGroup1]", "Name=", "Description=", "TargetOutputMedium=" + medium_text,
                     "VariantName=[No Variations]", "VariantScope=0", "CurrentConfigurationName=", "TargetPrinter=",
                     "PrinterOptions=Record=PrinterOptions|Copies=1|Duplex=1|TrueTypeOptions=3|Collate=1|PrintJobKind=1|"
                     "PrintWhat=1",
                     "OutputMedium1=" + medium_text, "OutputMedium1_Type=GeneratedFiles", "OutputType1=" + type_text,
                     "OutputName1=" + medium_text, "OutputCategory1=Export", "OutputDocumentPath1=",
                     "OutputVariantName1=", "OutputEnabled1=1", "OutputEnabled1_OutputMedium1=1", "OutputDefault1=0",
                     "Configuration1_Name1=OutputConfigurationParameter1", "Configuration1_Item1=" + record, "",
                     "[PublishSettings]", "", "[GeneratedFilesSettings]", "RelativeOutputPath1=", "OpenOutputs1=0",
                     "AddToProject1=0", "TimestampFolder1=0", "UseOutputName1=0", "EnableReload1=0"});
}

std::string throwaway_project_text(std::string_view board, std::string_view outjob_name) {
  std::string board_in_project(board);
  // The board is named by its path with backslashes, the OutJob by its bare file name, so the
  // project and the OutJob have to lie in the same folder.
  std::ranges::replace(board_in_project, '/', '\\');
  return crlf_lines({"[Design]", "Version=1.0", "HierarchyMode=0", "", "[Document1]", "DocumentPath=" + board_in_project,
                     "AnnotationEnabled=1", "DocumentUniqueId=", "", "[Document2]",
                     "DocumentPath=" + std::string(outjob_name), "AnnotationEnabled=1", "DocumentUniqueId="});
}

StepSeams default_step_seams() { return {default_seams(), [](const agent::AgentRequest& r) { return agent::call_agent(r); }}; }

json export_step(const json& args, const StepSeams& seams) {
  // Only the exact text "extension" chooses that lane; any other value goes to the OutJob lane.
  if (support::arg_text_or(args, "lane", "outjob") == "extension") return export_step_by_extension(args, seams);
  return export_step_by_outjob(args, seams);
}

json export_step_by_extension(const json& args, const StepSeams& seams) {
  if (auto refusal = seams.run.ready()) return *refusal;
  const std::string board = board_of(args);
  const std::string output = output_of(args, board);
  const std::string holes = support::arg_text_or(args, "holes", "All");
  const std::string copper = support::arg_text_or(args, "copper", "None");
  const std::string models = support::arg_text_or(args, "models", "Step");
  // These caller texts become Key=value entries of the request below, so they are checked before
  // any entry is built.
  if (auto refusal = request_line_refusal(
          {{"filePath", board}, {"output", output}, {"holes", holes}, {"copper", copper}, {"models", models}})) {
    return *refusal;
  }
  if (auto refused = support::output_path(output, step_output_rule(args)); !refused) return std::move(refused.error());
  json reply = run_extension_request(
      {"ExportStep",
       {"PcbDoc=" + board, "Out=" + output, "Holes=" + holes,
        std::string("PadHoles=") + (support::false_member(args, "padHoles") ? "false" : "true"), "Copper=" + copper,
        "Models=" + models, std::string("Folded=") + (support::flag_on(args, "folded") ? "true" : "false")},
       "ovixbridge_exportstep.txt",
       support::timeout_duration(args, 300)});
  std::error_code ec;
  const bool exists = fs::exists(support::host_path(output, false).value_or(fs::path()), ec);
  reply["output"] = output;
  reply["outputExists"] = exists;
  reply["outputBytes"] = exists ? size_of(output) : 0;
  // The bridge's own report is not enough: a success without a file on disk is turned into
  // step_not_written.
  if (support::true_member(reply, "success") && !exists) {
    reply["success"] = false;
    reply["errorCode"] = "step_not_written";
  }
  if (exists) reply["occurrences"] = name_step_occurrences(output, args);
  // A hint already in the reply says more about this run and is kept.
  if (!reply.contains("_hint")) reply["_hint"] = kExtensionHint;
  return reply;
}

// The order matters: readiness, board, output path and arguments are checked before anything is
// written, so a refusal leaves no scratch folder. The run's own reply goes only into the
// step_not_written answer; whether a STEP file was found decides how the export continues.
json export_step_by_outjob(const json& args, const StepSeams& seams) {
  if (auto refusal = seams.run.ready()) return *refusal;
  const double started = support::now_unix_secs();
  const std::string board = board_of(args);
  std::error_code ec;
  if (!fs::is_regular_file(support::host_path(board, false).value_or(fs::path()), ec)) {
    return {{"success", false}, {"errorCode", "pcb_not_found"}, {"filePath", board}, {"_hint", kPcbNotFoundHint}};
  }
  const std::string output = output_of(args, board);
  const support::OutputRule rule = step_output_rule(args);
  if (auto refused = support::output_path(output, rule); !refused) return std::move(refused.error());
  const auto outjob_text = step_outjob_text(args, "ExportSTEP", "STEP");
  if (!outjob_text) return {{"success", false}, {"errorCode", "bad_args"}, {"error", outjob_text.error()}};

  const auto temp = support::env_folder("TEMP").path.value_or(fs::temp_directory_path(ec));
  // The start time in milliseconds goes into the scratch folder's making: 1000.25 s is passed as
  // 1000250.
  const auto folder = sch::make_scratch_folder(support::path_text(temp / "ovix-zeziru-step"),
                                               static_cast<std::int64_t>(started * 1000));
  if (!folder) return {{"success", false}, {"errorCode", "temp_write_failed"}, {"error", folder.error()}};
  const fs::path dir = support::local_path(*folder);
  const fs::path outjob = dir / kOutjobName;
  const fs::path project = dir / (std::string(kProjectName) + ".PrjPcb");
  const std::string project_text = throwaway_project_text(board, kOutjobName);
  // The pairs hold pointers so that neither path nor text is copied; both files must exist before
  // run_outjob is given their paths.
  for (const auto& [file, text] : {std::pair{&outjob, &*outjob_text}, std::pair{&project, &project_text}}) {
    if (auto written = support::write_file_atomic(*file, *text); !written) {
      return {{"success", false}, {"errorCode", "temp_write_failed"}, {"error", written.error()}};
    }
  }
  const auto timeout = std::chrono::duration_cast<std::chrono::seconds>(support::timeout_duration(args, 300));
  json ran = run_outjob({{"outjobPath", support::path_text(outjob)},
                         {"medium", "STEP"},
                         {"projectPath", support::path_text(project)},
                         {"timeout", timeout.count()}},
                        seams.run);
  std::optional<fs::path> produced;
  const fs::path produced_dir = dir / ("Project Outputs for " + std::string(kProjectName)) / "ExportSTEP";
  // If the folder is missing, the constructor sets `ec` and the loop does not run, leaving
  // `produced` empty. The error code forms keep a failed listing from throwing.
  for (fs::directory_iterator it(produced_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string ext = eda_checks::text::ascii_lower(support::path_text(it->path().extension()));
    if (ext == ".step" || ext == ".stp") {
      produced = it->path();
      break;
    }
  }
  // Closes both documents before the result is judged, so the failure returns below do not leave
  // them open. The replies are ignored: a failed close does not spoil an export that worked.
  for (const fs::path* document : {&outjob, &project}) {
    (void)seams.agent({agent::cmd::close_document, {{"path", support::path_text(*document)}}, std::nullopt, 30s});
  }
  // This return and the next keep the scratch folder and name it as tempDir, so the OutJob and its
  // output can be looked at.
  if (!produced) {
    return {{"success", false}, {"errorCode", "step_not_written"}, {"filePath", board},   {"outjob", std::move(ran)},
            {"elapsedSec", support::secs_since(started)}, {"tempDir", *folder}, {"_hint", kNotWrittenHint}};
  }
  // Passes the same rule as the check before the run, so the extension and overwrite limits also
  // hold at the moment of copying.
  const auto out_path = support::copy_to_output(*produced, output, rule);
  if (!out_path) {
    return {{"success", false}, {"errorCode", support::member_or_null(out_path.error(), "errorCode")},
            {"error", support::member_or_null(out_path.error(), "error")},
            {"produced", support::path_text(*produced)}, {"tempDir", *folder}};
  }
  // Works on the copy, and before the size and products are read, because the new names change the
  // file's length.
  json occurrences = name_step_occurrences(output, args);
  const std::uintmax_t bytes = size_of(output);
  const auto text = support::read_file_bytes(*out_path);
  // If the copy cannot be read back, the products list is empty and the export still counts as
  // done.
  json products = product_names(text ? std::string_view(*text) : std::string_view());
  // Reached only after a successful copy; a failed removal sets `ec` and does not change the
  // reply.
  fs::remove_all(dir, ec);
  return {{"_hint", kOutjobHint},
          {"elapsedSec", support::secs_since(started)},
          {"filePath", board},
          {"lane", "outjob"},
          {"occurrences", std::move(occurrences)},
          {"output", output},
          {"outputBytes", bytes},
          {"outputExists", bytes > 0},
          {"products", std::move(products)},
          {"success", bytes > 0},
          {"suffixType", args.is_object() && args.contains("suffixType") ? args["suffixType"] : json("none")},
          {"windowEtiquette", "background"}};
}

}  // namespace outputs
