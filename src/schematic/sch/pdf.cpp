// export_pdf: a scratch project listing the project's sheets (and its boards
// when a board print is asked for) and a generated OutJob with one PDF
// container, run by Zeziru; the PDF it writes is copied to the output path and
// the scratch folder removed.
#include "schematic/sch/pdf.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "files/bom/bom.hpp"
#include "files/inspect/inspect.hpp"
#include "schematic/sch/sch.hpp"
#include "base/support/folders.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "eda_base/rounding.hpp"

namespace sch {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Parent folder under the temp folder; each export makes its own subfolder in it, so concurrent
// runs do not share files.
constexpr std::string_view kFolderName = "ovix-zeziru-pdf";
constexpr std::string_view kProjectFile = "OvixPdfExport.PrjPcb";
// The scratch project lists this bare name as a relative path, so the OutJob and the project file
// must be written to the same folder.
constexpr std::string_view kOutJobFile = "OvixPdf.OutJob";
constexpr std::string_view kPdfFile = "OvixExport.pdf";
constexpr std::uint64_t kDefaultTimeoutSecs = 300;

constexpr std::string_view kHint =
    "One PDF of every sheet (and the board's composite print with board:true). Pull it with ob's pull_file.";
constexpr std::string_view kNotWrittenHint =
    "Zeziru ran the PDF output but wrote no .pdf. Read outjob.dialogs[]; zeziru_check_dialogs shows any modal.";

constexpr std::string_view kPageRecord =
    "Record=PageOptions|CenterHorizontal=True|CenterVertical=True|PrintScale=1.00|XCorrection=1.00|"
    "YCorrection=1.00|PrintKind=0|BorderSize=5000000|LeftOffset=0|BottomOffset=0|Orientation=2|PaperLength=1000|"
    "PaperWidth=1000|Scale=100|PaperSource=7|PrintQuality=-4|MediaType=1|DitherType=10|PaperKind=A4|"
    "PrintScaleMode=1";

// Used when the caller gives no boardLayers array. An array that is given replaces this list
// entirely, even when it is empty.
constexpr std::string_view kDefaultLayers[] = {"TopOverlay", "TopLayer", "BottomLayer", "MultiLayer", "Mechanical1"};

// Guards g_services, which can be replaced while an export on another thread is fetching it.
std::mutex g_services_mutex;
std::optional<PdfServices> g_services;

json failure(std::string_view code, std::string_view error) {
  return {{"success", false}, {"errorCode", code}, {"error", error}};
}

// Strict on purpose of type: the number 1 or the text "true" does not switch an option on, just
// the JSON value true does.
bool is_true(const json& args, std::string_view key) {
  const json* v = support::member(args, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// The folder of a path text ("." when it has none).
std::string folder_text(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string(".") : std::string(path.substr(0, cut));
}

// The PDF goes next to the project under its name: "C:\p\amp.v2.PrjPcb" gives "C:\p\amp.v2.pdf",
// since only the last extension is cut. A dot in first place does not start an extension, so such
// a name is kept whole.
std::string default_output(std::string_view project) {
  std::string stem(support::path_file_name(project));
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  if (stem.empty()) stem = "schematic";
  const std::size_t cut = project.find_last_of("\\/");
  if (cut == std::string_view::npos) return stem + ".pdf";
  return std::string(project.substr(0, cut + 1)) + stem + ".pdf";
}

// Exactly four JSON integers.
std::optional<std::array<std::int64_t, 4>> area_of(const json* v) {
  // A value of another shape gives none, which the OutJob text turns into a print of the whole
  // design rather than an error.
  if (v == nullptr || !v->is_array() || v->size() != 4) return std::nullopt;
  std::array<std::int64_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const json& n = (*v)[i];
    // Unsigned is tested first because nlohmann's is_number_integer is true for unsigned values as
    // well, and a value above INT64_MAX would otherwise wrap to a negative coordinate. A real such
    // as 10.0 is refused.
    if (n.is_number_unsigned()) {
      if (n.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      out[i] = static_cast<std::int64_t>(n.get<std::uint64_t>());
    } else if (n.is_number_integer()) {
      out[i] = n.get<std::int64_t>();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> read_text(const std::string& path, std::string& error) {
  auto bytes = support::read_caller_bytes(path);
  if (!bytes) {
    error = bytes.error();
    return std::nullopt;
  }
  return std::move(*bytes);
}

bool write_text(const fs::path& path, std::string_view text, std::string& error) {
  // Binary mode matters: the texts already end their lines in CR LF, and text mode on Windows
  // would turn that into CR CR LF.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the stream is tested, because buffered data may be flushed only here and a full
  // disk would show up no earlier. A file that could not be opened ends in the same test.
  out.close();
  if (!out) {
    error = "cannot write " + support::path_text(path);
    return false;
  }
  return true;
}

fs::path temp_folder() {
  if (auto folder = support::env_folder("TEMP").path) return *folder;
  std::error_code ec;
  return fs::temp_directory_path(ec);
}

constexpr auto& tenths = eda_checks::round1;

}  // namespace

// Replaces the whole set; members left empty are filled with the live calls when pdf_services
// reads it, so a caller can override just a few.
void set_pdf_services(PdfServices services) {
  std::lock_guard lock(g_services_mutex);
  g_services = std::move(services);
}

// The set is copied under the lock and completed after it is released, so no service runs with the
// mutex held and the stored set keeps its empty members.
PdfServices pdf_services() {
  std::optional<PdfServices> set;
  {
    std::lock_guard lock(g_services_mutex);
    set = g_services;
  }
  PdfServices s = set.value_or(PdfServices{});
  if (!s.ready) s.ready = [] { return zeziru::require_zeziru_ready(); };
  if (!s.save) s.save = [](const json& args) { return save_document(args); };
  if (!s.find_document) s.find_document = [](std::string_view r) { return zeziru::find_in_zeziru_documents(r); };
  if (!s.close_document) {
    // The reply is dropped: a document that fails to close does not turn a finished export into an
    // error.
    s.close_document = [](const std::string& path) {
      (void)agent::call_agent(agent::AgentRequest{std::string(agent::cmd::close_document.name), {{"path", path}},
                                                  std::nullopt, std::chrono::seconds(30)});
    };
  }
  if (!s.now_ms) {
    s.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  return s;
}

// Sections are numbered from 1 without gaps and the OutJob comes last. Two sheets become Document1
// and Document2, and the OutJob becomes Document3.
std::string pdf_scratch_project(const std::vector<std::string>& documents) {
  std::string text = "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\n\r\n";
  std::size_t n = 0;
  for (const std::string& d : documents) {
    text += "[Document" + std::to_string(++n) + "]\r\nDocumentPath=" + d + "\r\nAnnotationEnabled=1\r\n\r\n";
  }
  text += "[Document" + std::to_string(n + 1) + "]\r\nDocumentPath=" + std::string(kOutJobFile) + "\r\n\r\n";
  return text;
}

// Outputs in the group are told apart by the number in their keys: 1 is the schematic print, 2 the
// board composite, and imported template outputs follow from 3. They are all tied to
// OutputMedium1, which is what puts them in a single PDF.
std::string pdf_outjob_text(const PdfOutJob& job) {
  std::vector<std::string> lines = {
      "[OutputJobFile]", "Version=1.0", "Caption=", "Description=Ovix zeziru_export_pdf", "", "[OutputGroup1]",
      "Name=OvixPdf.OutJob", "Description=", "TargetOutputMedium=PDF", "VariantName=[No Variations]",
      "VariantScope=0", "CurrentConfigurationName=", "TargetPrinter=",
      "PrinterOptions=Record=PrinterOptions|Copies=1|Duplex=1|TrueTypeOptions=3|Collate=1|PrintWhat=1",
      "OutputMedium1=PDF", "OutputMedium1_Type=Publish", "OutputType1=Schematic Print",
      "OutputName1=Schematic Prints", "OutputCategory1=Documentation",
      "OutputDocumentPath1=[Project Physical Documents]", "OutputVariantName1=", "OutputEnabled1=1",
      "OutputEnabled1_OutputMedium1=1", "OutputDefault1=0"};
  lines.push_back("PageOptions1=" + std::string(kPageRecord));
  lines.push_back("Configuration1_Name1=OutputConfigurationParameter1");
  lines.push_back(
      "Configuration1_Item1=Record=SchPrintView|ShowNoERC=True|ShowParamSet=True|ShowProbe=True|ShowBlanket=True|"
      "ShowNote=True|ShowNoteCollapsed=True|ExpandDesignator=True|ExpandNetLabel=False|ExpandPort=False|"
      "ExpandSheetNum=False|ExpandDocNum=False|PrintArea=0");
  if (job.board) {
    for (const char* line : {"OutputType2=Composite", "OutputName2=Composite Drawing", "OutputCategory2=Documentation",
                             "OutputDocumentPath2=", "OutputVariantName2=", "OutputEnabled2=1",
                             "OutputEnabled2_OutputMedium1=2", "OutputDefault2=0"}) {
      lines.emplace_back(line);
    }
    lines.push_back("PageOptions2=" + std::string(kPageRecord));
    lines.push_back("Configuration2_Name1=OutputConfigurationParameter1");
    // Without an area the corners are written as zeros and PrintArea says DesignExtent, so the
    // record keeps the same fields either way.
    const std::array<std::int64_t, 4> area = job.area.value_or(std::array<std::int64_t, 4>{});
    lines.push_back("Configuration2_Item1=DesignatorDisplayMode=Physical|PrintArea=" +
                    std::string(job.area ? "SpecificArea" : "DesignExtent") +
                    "|PrintAreaLowerLeftCornerX=" + std::to_string(area[0]) +
                    "|PrintAreaLowerLeftCornerY=" + std::to_string(area[1]) +
                    "|PrintAreaUpperRightCornerX=" + std::to_string(area[2]) +
                    "|PrintAreaUpperRightCornerY=" + std::to_string(area[3]) + "|Record=PcbPrintView");
    lines.push_back("Configuration2_Name2=OutputConfigurationParameter2");
    lines.push_back(
        "Configuration2_Item2=IncludeBottomLayerComponents=True|IncludeMultiLayerComponents=True|"
        "IncludeTopLayerComponents=True|IncludeViewports=True|Index=0|Mirror=" +
        std::string(job.mirror ? "True" : "False") +
        "|Name=Multilayer Composite Print|PadNumberFontSize=14|Record=PcbPrintOut|ShowHoles=False|ShowPadNets=False|"
        "ShowPadNumbers=False|SubstituteFonts=False");
    // Items 1 and 2 of this configuration are the view and the printout above, so layers start at
    // 3. With the default layers TopOverlay is Item3 and Mechanical1 is Item7; the name and item
    // lines of a layer must share their number.
    std::size_t n = 3;
    for (const std::string& layer : job.layers) {
      const std::string k = std::to_string(n++);
      lines.push_back("Configuration2_Name" + k + "=OutputConfigurationParameter" + k);
      lines.push_back("Configuration2_Item" + k +
                      "=CArc=Full|CFill=Full|Comment=Full|Coordinate=Full|CPad=Full|CRegion=Full|CText=Full|"
                      "CTrack=Full|CVia=Full|DDSymbolKind=0|DDSymbolSize=500000|DDSymbolSortKind=0|Designator=Full|"
                      "Dimension=Full|DLayer1=TopLayer|DLayer2=BottomLayer|FArc=Full|FFill=Full|FPad=Full|"
                      "FRegion=Full|FText=Full|FTrack=Full|FVia=Full|Layer=" +
                      layer + "|Polygon=Full|PrintOutIndex=0|Record=PcbPrintLayer");
    }
  }
  // Imported keys already carry their output number, so they are written as they come; they must
  // stay ahead of the PublishSettings section to remain in the output group.
  for (const OutputLines& output : job.imported) {
    for (const auto& [key, value] : output) lines.push_back(key + "=" + value);
  }
  const std::string file(kPdfFile);
  // A range-for over a braced list needs elements of one type, which is why plain literals are
  // wrapped in std::string. The leading empty string gives the blank line before the section
  // header.
  for (const std::string& line :
       {std::string(), std::string("[PublishSettings]"), "OutputFilePath1=\\" + file, std::string("ReleaseManaged1=0"),
        std::string("OutputBasePath1="), std::string("OutputPathMedia1="), std::string("OutputPathMediaValue1="),
        std::string("OutputPathOutputer1="), std::string("OutputPathOutputerPrefix1="),
        std::string("OutputPathOutputerValue1="), "OutputFileName1=" + file, std::string("OutputFileNameMulti1="),
        std::string("UseOutputNameForMulti1=0"), std::string("OutputFileNameSpecial1="), std::string("OpenOutput1=0"),
        std::string("PromptOverwrite1=0"), std::string("PublishMethod1=0"), std::string("ZoomLevel1=50"),
        std::string("FitSCHPrintSizeToDoc1=1"), std::string("FitPCBPrintSizeToDoc1=1"),
        std::string("GenerateNetsInfo1=1"), std::string("MarkPins1=1"), std::string("MarkNetLabels1=1"),
        std::string("MarkPortsId1=1"), std::string("GenerateTOC=1"), std::string("ShowComponentParameters1=1"),
        std::string(), std::string("[GeneratedFilesSettings]"), std::string("RelativeOutputPath1="),
        std::string("OpenOutputs1=0"), std::string()}) {
    lines.push_back(line);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Searches depth first and returns the first match in directory order, which the standard leaves
// unspecified; that is enough for a scratch folder used by one run. An error while listing ends
// the search of that folder as if nothing were found, without throwing.
std::optional<std::string> find_pdf_file(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(support::local_path(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // A folder is searched but not returned itself, even when its own name ends in .pdf.
    if (it->is_directory(kind)) {
      if (auto found = find_pdf_file(support::path_text(it->path()))) return found;
      continue;
    }
    if (eda_checks::text::ascii_lower(support::path_text(it->path().extension())) == ".pdf") return support::path_text(it->path());
  }
  return std::nullopt;
}

// Claims a folder by creating it, not by checking first, so two calls in the same millisecond
// cannot end up with the same one. For ms 5000 the names tried are 5000, 5000-2, 5000-3 and so on
// up to 5000-1000.
std::expected<std::string, std::string> make_scratch_folder(const std::string& base, std::int64_t ms) {
  const std::string stem = support::path_text(support::utf8_path(base) / std::to_string(ms));
  std::error_code ec;
  // The error is not tested here; if the base folder is missing, the first create_directory below
  // fails and reports it.
  fs::create_directories(support::local_path(base), ec);
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
    // create_directory answers false for a folder already there: another call's.
    if (fs::create_directory(support::local_path(name), ec)) return name;
    // A real error ends the loop at once, since another number would not help; only a name already
    // taken moves on to the next.
    if (ec) return std::unexpected(ec.message());
  }
  return std::unexpected("no free scratch folder name under " + stem);
}

json export_pdf(const json& args) { return export_pdf(args, pdf_services()); }

// Arguments, project, output path and templates are all settled before any sheet is saved or the
// scratch folder made, so a refused request changes nothing. Success is judged by a PDF being
// found and copied, not by what the run reports. The scratch folder is removed only on that path;
// when no PDF appears or the copy fails it stays for inspection.
json export_pdf(const json& args, const PdfServices& io) {
  if (io.ready) {
    if (auto refused = io.ready()) return std::move(*refused);
  }
  // Started after the readiness guard, so elapsedSec does not include the time the guard took.
  const double started = support::now_unix_secs();
  const auto project = support::arg_text(args, "projectPath");
  if (!project) return failure("bad_args", "projectPath (.PrjPcb) is required");
  std::error_code ec;
  std::string read_error;
  const auto project_text = read_text(*project, read_error);
  if (!project_text) return failure("project_not_found", read_error);
  const std::string& text = *project_text;
  const bom::ProjectVariantInfo info = bom::read_project_variants(inspect::utf8_lossy(text), folder_text(*project));
  if (info.schematic_documents.empty()) return failure("no_sheets", "the project lists no sheet");
  const std::string output = support::arg_text(args, "output").value_or(default_output(*project));
  // An existing PDF is replaced only when the caller says overwrite; anything
  // else at the output never is.
  const support::OutputRule rule = support::output_rule(args, {".pdf"}, true);
  // Checked now so that a long print does not end in a refusal; the same rule is passed to the
  // copy at the end, as the output may have changed in between.
  if (auto refused = support::output_path(output, rule); !refused) return std::move(refused.error());

  const bool assembly = is_true(args, "assembly");
  const bool fabrication = is_true(args, "fabrication");
  const json* board3d = support::member(args, "board3d");
  // A drawing request turns the board print on by itself, but needs a board. Plain board:true in a
  // project without one is no error: only the sheets are printed and the reply says board false.
  const bool drawings = assembly || fabrication || board3d != nullptr;
  const bool has_board = !info.board_documents.empty();
  if (drawings && !has_board) return failure("no_board", "assembly and fabrication drawings need a board in the project");
  const bool with_board = has_board && (is_true(args, "board") || drawings);
  // Imported outputs refer to the first board of the project by file name alone, even when the
  // project lists several.
  const std::string board_name = has_board ? std::string(support::path_file_name(info.board_documents.front())) : std::string();

  PdfOutJob job;
  job.board = with_board;
  job.area = area_of(support::member(args, "boardArea"));
  job.mirror = is_true(args, "mirror");
  if (const json* layers = support::member(args, "boardLayers"); layers != nullptr && layers->is_array()) {
    for (const json& l : *layers) {
      if (l.is_string()) job.layers.push_back(flatten_field(l.get<std::string>()));
    }
  } else {
    for (std::string_view l : kDefaultLayers) job.layers.emplace_back(l);
  }
  struct Import {
    bool wanted;
    std::string_view file, type;
    bool view3d;
  };
  // The order of the rows sets the order of the imported outputs in the OutJob. The 3D print comes
  // from the same template file as the assembly drawing but from a different output type in it.
  const Import imports[] = {{assembly, "Assembly.OutJob", "Assembly", false},
                            {fabrication, "Fabrication.OutJob", "PCB Print", false},
                            {board3d != nullptr, "Assembly.OutJob", "PCB 3D Print", true}};
  // Numbers 1 and 2 belong to the schematic and composite outputs. Any import implies with_board,
  // so output 2 is present and the numbering has no gap. Rows not wanted use no number: assembly
  // with the 3D print gives 3 and 4.
  std::size_t number = 3;
  for (const Import& imp : imports) {
    if (!imp.wanted) continue;
    const auto found = io.find_document("OutputJobs\\" + std::string(imp.file));
    if (!found) return failure("no_templates", found.error());
    std::string error;
    const auto template_text = read_text(*found, error);
    if (!template_text) return failure("no_templates", *found + ": " + error);
    auto output_lines = io.template_output(*template_text, imp.type, number);
    if (!output_lines) {
      return failure("template_output_missing", std::string(imp.file) + " has no " + std::string(imp.type) + " output");
    }
    const std::string n = std::to_string(number);
    // board3d can be dereferenced here because its row is wanted only when the pointer is set, and
    // view3d is tested first for the other rows.
    const bool from_bottom = imp.view3d && board3d->is_string() && board3d->get<std::string>() == "bottom";
    for (auto& [key, value] : *output_lines) {
      // The template's own document and enabled state are overridden, so the output points at this
      // project's board and is switched on even if the template had it off.
      if (key == "OutputDocumentPath" + n) value = board_name;
      if (key == "OutputEnabled" + n) value = "1";
      // The prefix limits the change to this output's configuration items and the record test to
      // the 3D view among them. With board3d "bottom" ViewFromTop becomes False; any other value
      // gives the view from the top.
      if (imp.view3d && key.starts_with("Configuration" + n + "_Item") &&
          value.find("Record=Pcb3DPrintView") != std::string::npos) {
        value = io.set_record_field(value, "ViewFromTop", from_bottom ? "False" : "True");
        value = io.set_record_field(value, "CustomCamera", "False");
      }
    }
    // The value repeats the output's own number, as the built-in outputs do with 1 and 2, so
    // output 4 gets OutputEnabled4_OutputMedium1=4.
    output_lines->emplace_back("OutputEnabled" + n + "_OutputMedium1", n);
    job.imported.push_back(std::move(*output_lines));
    ++number;
  }

  // The scratch project lists these same sheet paths, so they are saved before the run. The
  // results are dropped: a sheet that cannot be saved does not stop the export.
  for (const std::string& sheet : info.schematic_documents) (void)io.save({{"filePath", sheet}});

  const auto scratch = make_scratch_folder(support::path_text(temp_folder() / kFolderName), io.now_ms());
  if (!scratch) return failure("temp_write_failed", scratch.error());
  const fs::path folder = support::local_path(*scratch);
  std::vector<std::string> documents = info.schematic_documents;
  if (with_board) documents.insert(documents.end(), info.board_documents.begin(), info.board_documents.end());
  const std::string outjob_path = support::path_text(folder / kOutJobFile);
  const std::string project_path = support::path_text(folder / kProjectFile);
  std::string write_error;
  // The project text names the OutJob, so the OutJob is written first; if that fails the project
  // file is not attempted.
  if (!write_text(outjob_path, pdf_outjob_text(job), write_error) ||
      !write_text(project_path, pdf_scratch_project(documents), write_error)) {
    return failure("temp_write_failed", write_error);
  }

  std::uint64_t timeout = kDefaultTimeoutSecs;
  if (const json* t = support::member(args, "timeout"); t != nullptr && t->is_number()) {
    const double secs = t->get<double>();
    const auto most = static_cast<double>(support::kMaxTimeout.count());
    // The negated test also sends NaN to 1, and the upper limit is applied before the cast because
    // converting a double too large for the integer type is undefined. So 0.5 gives 1 and 90.7
    // gives 90; a timeout that is not a number leaves the default of 300.
    timeout = !(secs >= 1) ? 1 : secs > most ? support::kMaxTimeout.count() : static_cast<std::uint64_t>(secs);
  }
  const json run = io.run_outjob(
      {{"outjobPath", outjob_path}, {"medium", "PDF"}, {"projectPath", project_path}, {"timeout", timeout}});
  const auto pdf = find_pdf_file(support::path_text(folder));
  // Both scratch documents are closed whether or not a PDF was found, and before the folder
  // holding them is removed.
  io.close_document(outjob_path);
  io.close_document(project_path);
  if (!pdf) {
    return {{"success", false},     {"errorCode", "pdf_not_written"}, {"outjob", run},
            {"tempDir", *scratch},  {"elapsedSec", tenths(support::now_unix_secs() - started)},
            {"_hint", kNotWrittenHint}};
  }
  // On failure the function returns before the cleanup, so the path in "produced" still leads to
  // the finished PDF.
  const auto target = support::copy_to_output(support::local_path(*pdf), output, rule);
  if (!target) {
    return {{"success", false}, {"errorCode", support::member_or_null(target.error(), "errorCode")},
            {"error", support::member_or_null(target.error(), "error")}, {"produced", *pdf}};
  }
  const std::uintmax_t size = fs::file_size(*target, ec);
  // The size is settled before remove_all reuses `ec`. A size that cannot be read is reported as 0
  // and does not fail the export.
  const std::uintmax_t bytes = ec ? 0 : size;
  // A failed removal is ignored, since the PDF has already reached its target.
  fs::remove_all(folder, ec);
  const json* health = support::member(run, "healthCheck");
  return {{"success", true},
          {"pdfPath", output},
          {"outputBytes", bytes},
          {"sheets", info.schematic_documents.size()},
          {"board", with_board},
          {"assembly", assembly},
          {"fabrication", fabrication},
          {"healthCheck", health != nullptr ? *health : json(nullptr)},
          {"elapsedSec", tenths(support::now_unix_secs() - started)},
          {"windowEtiquette", "background"},
          {"_hint", kHint}};
}

}  // namespace sch
