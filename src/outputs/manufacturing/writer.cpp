// The manufacturing OutJob: Gerber, NC drill, pick and place and bill of
// materials copied out of Zeziru's template OutJobs (further formats out of
// its example projects), renumbered into one group with one medium, a few
// settings adjusted, and written only when the text changed.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "outputs/manufacturing/manufacturing.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace manufacturing {
namespace {

using nlohmann::json;

// Start of the layer set when a Gerber view has no "Plot.Set" field; add_extra_layers hangs its
// ",<layer>~1" pieces on it.
constexpr std::string_view kLayerSetHeader = "SerializeLayerHash.Version~2,ClassName~TLayerToBoolean";
// Becomes the single configuration item of a "Test Points" output, in place of whatever its
// example OutJob configured.
constexpr std::string_view kTestPointRecord =
    "GenerateCSVFormat=False|GenerateIPCFormat=True|GenerateSpreadSheetFormat=False|GenerateTextFormat=False|"
    "Record=TestPointView|ReportBottomLayerTestpoints=True|ReportTopLayerTestpoints=True|Units=Metric";
constexpr std::string_view kBomGeneral =
    "OpenExported=False|AddToProject=False|ForceFit=False|NotFitted=False|Database=False|IncludePCBData=False|"
    "ShowExportOptions=False|TemplateFilename=|BatchMode=0|FormWidth=1185|FormHeight=665|SupplierProdQty=1|"
    "SupplierAutoQty=False|SupplierUseCachedPricing=False|SupplierCurrency=<none>";
// Used when the caller gave no column array; it has the form column_list builds, "<name>=100"
// joined by '|'.
constexpr std::string_view kDefaultColumns =
    "Comment=100|Description=100|Designator=100|Footprint=100|Quantity=100|MPN=100|Manufacturer=100|"
    "Mouser Part #=100|DigiKey Part #=100|LCSC Part #=100";

// The error shape shared by the failures below, which write_outjobs_from_templates returns as its
// unexpected value.
json failure(std::string_view code, std::string error) {
  return json{{"success", false}, {"errorCode", code}, {"error", std::move(error)}};
}

// "None" for a template that loaded, else Some("<error>") with backslashes and
// quotes escaped.
std::string option_text(const std::expected<OutJobSections, std::string>& loaded) {
  // Both templates are named in one message, so the one that did load still needs a text of its
  // own.
  if (loaded) return "None";
  std::string out = "Some(\"";
  for (const char c : loaded.error()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\")";
}

// A failed search and a failed read both come back as plain error text; the caller wraps it in a
// reply with its own code.
std::expected<OutJobSections, std::string> load_file(const DocumentFinder& finder, std::string_view relative) {
  const auto path = finder(relative);
  if (!path) return std::unexpected(path.error());
  auto bytes = support::read_caller_bytes(*path);
  if (!bytes) return std::unexpected(bytes.error());
  return parse_ini_sections(*bytes);
}

// The folder joined with a name as the folder's own form separates them; a
// path without a folder starts with a backslash, as Zeziru writes it.
std::string join_folder(std::string_view folder, std::string_view name) {
  return folder.empty() ? "\\" + std::string(name) : support::join_path_text(folder, name);
}

// The separator the folder's own form uses.
char separator_of(std::string_view path) {
  // Joins a one-letter probe and reads the character before it: "C:\p" gives "C:\p\x", whose last
  // but one character is the backslash.
  const std::string joined = join_folder(path, "x");
  return joined[joined.size() - 2];
}

// A missing key and an empty value look the same to the caller.
std::string entry_value(const Entries& entries, std::string_view key) {
  for (const auto& [k, v] : entries) {
    if (k == key) return v;
  }
  return {};
}

// The first configuration item of output i whose record holds the view.
Entry* view_item(Entries& entries, std::size_t i, std::string_view view) {
  // The "_Item" after the number keeps output 1 from matching "Configuration11_Item1". The pointer
  // returned below leads into the vector, so it must not be used after entries are added or
  // erased.
  const std::string prefix = "Configuration" + std::to_string(i) + "_Item";
  for (auto& entry : entries) {
    if (entry.first.starts_with(prefix) && entry.second.find(view) != std::string::npos) return &entry;
  }
  return nullptr;
}

// Adds layers to the set the Gerber view already plots, keeping that set's own pieces and order.
// Without such a view the output stays as copied.
void add_extra_layers(Entries& entries, std::size_t i, const std::vector<std::int64_t>& layers) {
  Entry* item = view_item(entries, i, "Record=GerberView");
  if (item == nullptr) return;
  std::string set(kLayerSetHeader);
  std::size_t pos = 0;
  while (auto field = next_split_owned(item->second, '|', pos)) {
    if (field->starts_with("Plot.Set=")) {
      // 9 is the length of "Plot.Set=".
      set = field->substr(9);
      break;
    }
  }
  std::vector<std::string> pieces;
  pos = 0;
  while (auto piece = next_split_owned(set, ',', pos)) pieces.push_back(std::move(*piece));
  for (const auto layer : layers) {
    // Pieces are compared whole, so a layer already present as "16777218~1" is not added again;
    // otherwise ",16777218~1" goes on the end.
    const std::string plotted = std::to_string(layer) + "~1";
    if (std::ranges::find(pieces, plotted) == pieces.end()) set += "," + plotted;
  }
  // Covers both cases: an existing "Plot.Set" is replaced in place, and a record that had none
  // gets the field appended.
  item->second = set_record_field(item->second, "Plot.Set", set);
}

// The old lines go first because the new items may be fewer: a template's "_Item5" would otherwise
// survive beside four new ones. Other keys of the output keep their order, with the new items
// after them.
void replace_configuration(Entries& entries, std::size_t i, const Entries& items) {
  std::erase_if(entries, [i](const Entry& e) { return !not_configuration_line_of(i, e.first); });
  entries.insert(entries.end(), items.begin(), items.end());
}

// Anything but an array falls back to the default columns. An array is taken as the caller's
// choice, so one without strings gives an empty list: ["Comment", 5, "MPN"] becomes
// "Comment=100|MPN=100".
std::string column_list(const std::optional<json>& columns) {
  if (!columns || !columns->is_array()) return std::string(kDefaultColumns);
  std::string out;
  std::size_t pos = 0;
  while (auto line = value_lines_next(*columns, pos)) {
    if (!out.empty()) out += '|';
    out += *line;
  }
  return out;
}

// The number i must be the one the entries were copied under, since the keys here are built from
// it; a wrong one would append a second set of keys instead of changing the copied ones. Types
// without a branch below, such as "NC Drill", "ODB" and "IPC2581", keep the template's
// configuration.
void adjust(Entries& entries, std::size_t i, const OutJobRequest& request, const std::string& board_name) {
  const std::string n = std::to_string(i);
  const std::string type = entry_value(entries, "OutputType" + n);
  // The bill of materials is given no document; the other outputs name the board by file name
  // alone, without its folder.
  set_output_entry(entries, "OutputDocumentPath" + n, type == "BOM_PartType" ? std::string() : board_name);
  set_output_entry(entries, "OutputEnabled" + n, "1");
  // Stands in for the medium assignments that collect_outjob_outputs dropped, tying the output to
  // the one medium compose declares. The value is the output's own number.
  set_output_entry(entries, "OutputEnabled" + n + "_OutputMedium1", n);
  const std::string config = "Configuration" + n;
  if (type == "Gerber" && !request.extra_layers.empty()) {
    add_extra_layers(entries, i, request.extra_layers);
  } else if (type == "Test Points") {
    replace_configuration(entries, i,
                          {{config + "_Name1", "OutputConfigurationParameter1"}, {config + "_Item1", std::string(kTestPointRecord)}});
  } else if (type == "Pick Place") {
    // Here the template's record is edited field by field, so its other settings survive; a
    // missing view leaves the output as it was.
    if (Entry* item = view_item(entries, i, "Record=PickPlaceView")) {
      item->second = set_record_field(item->second, "GenerateCSVFormat", "True");
      item->second = set_record_field(item->second, "GenerateTextFormat", "False");
      item->second = set_record_field(item->second, "Units", "Metric");
    }
  } else if (type == "BOM_PartType") {
    // Name and item lines pair up by their last number, so a further setting needs both under the
    // next one. The caller's columns reach the file through "VisibleOrder".
    replace_configuration(entries, i,
                          {{config + "_Name1", "General"},
                           {config + "_Item1", std::string(kBomGeneral)},
                           {config + "_Name2", "GroupOrder"},
                           {config + "_Item2", "Comment=True|Footprint=True"},
                           {config + "_Name3", "SortOrder"},
                           {config + "_Item3", "Designator=Up|Comment=Up|Footprint=Up"},
                           {config + "_Name4", "VisibleOrder"},
                           {config + "_Item4", column_list(request.bom_columns)}});
  }
}

// Builds the text from its arguments alone, with no time or counter in it, so that an equal
// request gives equal bytes. The comparison with the old file before writing depends on this.
std::string compose(const std::vector<Entries>& outputs, const std::string& full_output_path,
                    const std::string& output_folder) {
  std::string t;
  const auto line = [&t](std::string_view text) {
    t += text;
    t += "\r\n";
  };
  for (const auto text : {"[OutputJobFile]", "Version=1.0", "Caption=Manufacturing",
                          "Description=Gerbers, NC drill, pick and place and BOM (written by the ferrolink)", "",
                          "[OutputGroup1]", "Name=Manufacturing", "Description=", "TargetOutputMedium=Manufacturing",
                          "VariantName=[No Variations]", "VariantScope=0", "CurrentConfigurationName=",
                          "OutputMedium1=Manufacturing", "OutputMedium1_Type=GeneratedFiles"}) {
    line(text);
  }
  // The outputs must come before the next bracketed line, because an entry belongs to the section
  // opened last and these belong to "OutputGroup1".
  for (const auto& output : outputs) {
    for (const auto& [key, value] : output) line(key + "=" + value);
  }
  line("");
  line("[PublishSettings]");
  // This takes the full folder with its closing separator, while the base path below takes the
  // bare folder name: for "C:\p\Amp.PrjPcb", "C:\p\Project Outputs for Amp\" and "Project Outputs
  // for Amp".
  line("OutputFilePath1=" + full_output_path);
  line("ReleaseManaged1=1");
  line("OutputBasePath1=" + output_folder);
  for (const auto text : {"OutputPathMedia1=", "OutputPathMediaValue1=", "OutputPathOutputer1=[Output Type]",
                          "OutputPathOutputerPrefix1=", "OutputPathOutputerValue1=", "OutputFileName1=",
                          "OutputFileNameMulti1=", "UseOutputNameForMulti1=1", "OutputFileNameSpecial1=",
                          "OpenOutput1=0"}) {
    line(text);
  }
  line("");
  line("[GeneratedFilesSettings]");
  line("RelativeOutputPath1=" + full_output_path);
  for (const auto text : {"OpenOutputs1=0", "AddToProject1=0", "TimestampFolder1=0", "UseOutputName1=0",
                          "OpenODBOutput1=0", "OpenGerberOutput1=0", "OpenNCDrillOutput1=0", "OpenIPCOutput1=0",
                          "EnableReload1=0"}) {
    line(text);
  }
  return t;
}

// An example OutJob that carries one further format.
struct ExampleSource {
  // The path is relative to Zeziru's documents folders, and the type is the "OutputType" value
  // looked for in that OutJob.
  std::string_view relative;
  std::string_view type;
};

}  // namespace

// The closing underscore matters: index 1 must not claim "Configuration10_Name1".
bool not_configuration_line_of(std::size_t index, std::string_view key) {
  return !key.starts_with("Configuration" + std::to_string(index) + "_");
}

std::optional<std::string> value_lines_next(const json& columns, std::size_t& pos) {
  if (!columns.is_array()) return std::nullopt;
  while (pos < columns.size()) {
    const json& element = columns[pos++];
    if (element.is_string()) return element.get<std::string>() + "=100";
  }
  return std::nullopt;
}

DocumentFinder zeziru_document_finder() {
  return [](std::string_view relative) { return zeziru::find_in_zeziru_documents(relative); };
}

std::expected<OutJobSections, std::string> load_template_outjob(const DocumentFinder& finder, std::string_view name) {
  return load_file(finder, "OutputJobs\\" + std::string(name));
}

// Collects the outputs first, then adjusts, composes and writes them, so a missing template, a
// missing output or an unknown format returns before the OutJob file is touched.
std::expected<std::string, json> write_outjobs_from_templates(const OutJobRequest& request, const DocumentFinder& finder) {
  const auto fabrication = load_template_outjob(finder, "Fabrication.OutJob");
  const auto assembly = load_template_outjob(finder, "Assembly.OutJob");
  if (!fabrication || !assembly) {
    return std::unexpected(failure("no_templates", "Zeziru's OutJob templates were not found: " +
                                                       option_text(fabrication) + " " + option_text(assembly)));
  }
  std::vector<Entries> outputs;
  std::vector<std::string> missing;
  // The order here fixes the numbers: Gerber is output 1, NC Drill 2, Pick Place 3 and the bill of
  // materials 4; further formats follow from 5. The pointers refer to the two templates above,
  // which outlive the loop.
  const std::array<std::pair<const OutJobSections*, std::string_view>, 4> base = {
      {{&*fabrication, "Gerber"}, {&*fabrication, "NC Drill"}, {&*assembly, "Pick Place"}, {&*assembly, "BOM_PartType"}}};
  for (const auto& [sections, type] : base) {
    // Numbering by size() + 1 keeps the output at index k numbered k + 1, which the adjust loop
    // below relies on.
    if (auto copied = collect_outjob_outputs(*sections, type, outputs.size() + 1)) {
      outputs.push_back(std::move(*copied));
    } else {
      // Gathered instead of returned at once, so that one reply names all the absent types, as in
      // ["NC Drill", "Pick Place"].
      missing.emplace_back(type);
    }
  }
  if (!missing.empty()) {
    std::string list = "[";
    for (std::size_t i = 0; i < missing.size(); ++i) list += (i > 0 ? ", \"" : "\"") + missing[i] + "\"";
    return std::unexpected(failure("template_output_missing", "the templates have no " + list + "] output"));
  }
  for (const auto& word_text : request.formats) {
    const std::string word = eda_checks::text::ascii_lower(word_text);
    std::optional<OutJobSections> example;
    std::string_view type;
    if (word == "ipc2581" || word == "ipc-2581") {
      // The example stays empty for this format, which sends the copy below to the fabrication
      // template already loaded.
      type = "IPC2581";
    } else if (word == "gerber") {
      // Gerber is in the base set, so asking for it adds no second output.
      continue;
    } else {
      ExampleSource source;
      if (word == "odb" || word == "odb++") {
        source = {"Examples\\Bluetooth Sentinel\\Fabrication.OutJob", "ODB"};
      } else if (word == "ipc356" || word == "ipc-356" || word == "ipc-d-356") {
        source = {"Examples\\SpiritLevel-SL1\\3D Prints.OutJob", "Test Points"};
      } else {
        return std::unexpected(
            failure("bad_format", "format '" + word + "' is not one of gerber, odb, ipc2581, ipc356"));
      }
      type = source.type;
      auto loaded = load_file(finder, source.relative);
      if (!loaded) {
        return std::unexpected(
            failure("no_templates", "no OutJob carries " + std::string(type) + " on this install: " + loaded.error()));
      }
      example = std::move(*loaded);
    }
    // The entries are copied out, so the example loaded in this round may go away at its end.
    auto copied = collect_outjob_outputs(example ? *example : *fabrication, type, outputs.size() + 1);
    if (!copied) {
      return std::unexpected(failure("template_output_missing",
                                     "no " + std::string(type) + " output in the OutJob it comes from"));
    }
    outputs.push_back(std::move(*copied));
  }

  const std::string folder = support::path_folder_text(request.project_path);
  const std::string project_name(support::path_file_name(request.project_path));
  const auto dot = project_name.rfind('.');
  const std::string stem = dot == std::string::npos ? std::string() : project_name.substr(0, dot);
  std::string board_name(support::path_file_name(request.board_path));
  // A board path with no file name part is used whole, so the outputs still name something.
  if (board_name.empty()) board_name = request.board_path;
  const std::string output_folder = "Project Outputs for " + stem;
  const std::string outjob_path = join_folder(folder, stem + ".Manufacturing.OutJob");
  for (std::size_t i = 0; i < outputs.size(); ++i) adjust(outputs[i], i + 1, request, board_name);
  const std::string text = compose(outputs, join_folder(folder, output_folder) + separator_of(folder), output_folder);

  const auto target = support::host_path(outjob_path, false);
  if (!target) return std::unexpected(target.error());
  // An old file that is absent or cannot be read counts as changed and falls through to the write.
  if (const auto old = support::read_file_bytes(*target); old && *old == text) return outjob_path;
  if (auto written = support::write_file_atomic(*target, text); !written) {
    return std::unexpected(failure("write_failed", "could not write " + outjob_path + ": " + written.error()));
  }
  return outjob_path;
}

}  // namespace manufacturing
