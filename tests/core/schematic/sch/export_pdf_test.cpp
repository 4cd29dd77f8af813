// The PDF export: the scratch project and OutJob it writes, the drawings it
// imports from the template OutJobs, the PDF it picks out of the scratch
// folder, and the refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "outputs/manufacturing/manufacturing.hpp"
#include "schematic/sch/pdf.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs sch::export_pdf on real files in a temporary folder, with its outside steps replaced by the
// lambdas that io() builds. The fake OutJob run copies the scratch files' text into the fixture
// and drops a small PDF for the export to find. Tests then compare that text byte for byte with
// header(), composite(), layer_item() and kPublish joined in order. Outputs are numbered in
// sequence: schematic prints are 1, the board composite 2, imported drawings 3 and up. The copy
// has to be taken during the run, because a successful export deletes its scratch folder.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Shared by PageOptions1 and PageOptions2: the sheets and the composite are expected to use the
// same page setup.
constexpr const char* kPage =
    "Record=PageOptions|CenterHorizontal=True|CenterVertical=True|PrintScale=1.00|XCorrection=1.00|YCorrection=1.00|"
    "PrintKind=0|BorderSize=5000000|LeftOffset=0|BottomOffset=0|Orientation=2|PaperLength=1000|PaperWidth=1000|"
    "Scale=100|PaperSource=7|PrintQuality=-4|MediaType=1|DitherType=10|PaperKind=A4|PrintScaleMode=1";

// Expected OutJob text from the first line through the end of output 1. It stops right after a
// line end, so either composite() or kPublish can follow directly.
std::string header() {
  return std::string(
             "[OutputJobFile]\r\nVersion=1.0\r\nCaption=\r\nDescription=Ovix zeziru_export_pdf\r\n\r\n[OutputGroup1]\r\n"
             "Name=OvixPdf.OutJob\r\nDescription=\r\nTargetOutputMedium=PDF\r\nVariantName=[No Variations]\r\n"
             "VariantScope=0\r\nCurrentConfigurationName=\r\nTargetPrinter=\r\n"
             "PrinterOptions=Record=PrinterOptions|Copies=1|Duplex=1|TrueTypeOptions=3|Collate=1|PrintWhat=1\r\n"
             "OutputMedium1=PDF\r\nOutputMedium1_Type=Publish\r\nOutputType1=Schematic Print\r\n"
             "OutputName1=Schematic Prints\r\nOutputCategory1=Documentation\r\n"
             "OutputDocumentPath1=[Project Physical Documents]\r\nOutputVariantName1=\r\nOutputEnabled1=1\r\n"
             "OutputEnabled1_OutputMedium1=1\r\nOutputDefault1=0\r\nPageOptions1=") +
         kPage +
         "\r\nConfiguration1_Name1=OutputConfigurationParameter1\r\n"
         "Configuration1_Item1=Record=SchPrintView|ShowNoERC=True|ShowParamSet=True|ShowProbe=True|ShowBlanket=True|"
         "ShowNote=True|ShowNoteCollapsed=True|ExpandDesignator=True|ExpandNetLabel=False|ExpandPort=False|"
         "ExpandSheetNum=False|ExpandDocNum=False|PrintArea=0\r\n";
}

// Expected tail of each OutJob. The leading line break makes the blank line that closes the output
// group, whichever output came last.
const std::string kPublish =
    "\r\n[PublishSettings]\r\nOutputFilePath1=\\OvixExport.pdf\r\nReleaseManaged1=0\r\nOutputBasePath1=\r\n"
    "OutputPathMedia1=\r\nOutputPathMediaValue1=\r\nOutputPathOutputer1=\r\nOutputPathOutputerPrefix1=\r\n"
    "OutputPathOutputerValue1=\r\nOutputFileName1=OvixExport.pdf\r\nOutputFileNameMulti1=\r\n"
    "UseOutputNameForMulti1=0\r\nOutputFileNameSpecial1=\r\nOpenOutput1=0\r\nPromptOverwrite1=0\r\n"
    "PublishMethod1=0\r\nZoomLevel1=50\r\nFitSCHPrintSizeToDoc1=1\r\nFitPCBPrintSizeToDoc1=1\r\n"
    "GenerateNetsInfo1=1\r\nMarkPins1=1\r\nMarkNetLabels1=1\r\nMarkPortsId1=1\r\nGenerateTOC=1\r\n"
    "ShowComponentParameters1=1\r\n\r\n[GeneratedFilesSettings]\r\nRelativeOutputPath1=\r\nOpenOutputs1=0\r\n\r\n";

// Expected entry for one printed layer. n is the configuration number within output 2 and starts
// at 3, since composite() already uses 1 and 2. The fields stand in alphabetical order regardless
// of case, which is why Record comes last here but first in output 1.
std::string layer_item(int n, const std::string& layer) {
  const std::string k = std::to_string(n);
  return "Configuration2_Name" + k + "=OutputConfigurationParameter" + k + "\r\nConfiguration2_Item" + k +
         "=CArc=Full|CFill=Full|Comment=Full|Coordinate=Full|CPad=Full|CRegion=Full|CText=Full|CTrack=Full|CVia=Full|"
         "DDSymbolKind=0|DDSymbolSize=500000|DDSymbolSortKind=0|Designator=Full|Dimension=Full|DLayer1=TopLayer|"
         "DLayer2=BottomLayer|FArc=Full|FFill=Full|FPad=Full|FRegion=Full|FText=Full|FTrack=Full|FVia=Full|Layer=" +
         layer + "|Polygon=Full|PrintOutIndex=0|Record=PcbPrintLayer\r\n";
}

// Expected output 2 up to its layers. area is the whole run of five PrintArea fields, and mirror
// is the text True or False; the layer entries must be appended after it.
std::string composite(const std::string& area, const std::string& mirror) {
  return std::string("OutputType2=Composite\r\nOutputName2=Composite Drawing\r\nOutputCategory2=Documentation\r\n"
                     "OutputDocumentPath2=\r\nOutputVariantName2=\r\nOutputEnabled2=1\r\n"
                     "OutputEnabled2_OutputMedium1=2\r\nOutputDefault2=0\r\nPageOptions2=") +
         kPage + "\r\nConfiguration2_Name1=OutputConfigurationParameter1\r\nConfiguration2_Item1=DesignatorDisplayMode=Physical|" +
         area + "|Record=PcbPrintView\r\nConfiguration2_Name2=OutputConfigurationParameter2\r\n" +
         "Configuration2_Item2=IncludeBottomLayerComponents=True|IncludeMultiLayerComponents=True|"
         "IncludeTopLayerComponents=True|IncludeViewports=True|Index=0|Mirror=" +
         mirror +
         "|Name=Multilayer Composite Print|PadNumberFontSize=14|Record=PcbPrintOut|ShowHoles=False|ShowPadNets=False|"
         "ShowPadNumbers=False|SubstituteFonts=False\r\n";
}

// The print area expected when boardArea is absent, and also when its value is not accepted.
constexpr const char* kExtent =
    "PrintArea=DesignExtent|PrintAreaLowerLeftCornerX=0|PrintAreaLowerLeftCornerY=0|PrintAreaUpperRightCornerX=0|"
    "PrintAreaUpperRightCornerY=0";

// Gives each test its own folder with two projects, two template OutJobs and fakes that record
// what the export asked for. P.PcbDoc is listed in the projects but never written to disk, so
// these exports depend on the project's document list and not on the board file.
class ExportPdf : public ::testing::Test {
 protected:
  TempDir dir;
  // Stays empty until SetUp points TEMP into dir. Being declared after dir, it is destroyed before
  // dir.
  std::optional<ScopedEnv> temp;
  std::string project, two_sheets_no_board;
  std::string outjob_text, project_text;
  json run_args;
  std::vector<std::string> saved, closed;
  // The OutJob asks for OvixExport.pdf at the top, yet the fake run writes a capitalised name one
  // folder down, so the export cannot rely on the exact path it requested.
  std::string pdf_relative = "Project Outputs/OVIXEXPORT.PDF";  // where the run writes it; empty: nowhere
  // Names the scratch folder. A fixed value lets tests predict the path and provoke a clash.
  std::int64_t clock_ms = 1700000000000;

  void SetUp() override {
    // The export builds its scratch folder below TEMP. The tmp folder is not created here, so the
    // export has to make it.
    temp.emplace("TEMP", (dir.path() / "tmp").string().c_str());
    dir.write("proj/A.SchDoc", "a");
    dir.write("proj/B.SchDoc", "b");
    // The board sits between the two sheets on purpose: the scratch project must still list both
    // sheets first and the board after them.
    project = dir.write("proj/P.PrjPcb",
                        "[Document1]\r\nDocumentPath=A.SchDoc\r\n[Document2]\r\nDocumentPath=P.PcbDoc\r\n"
                        "[Document3]\r\nDocumentPath=B.SchDoc\r\n")
                  .string();
    two_sheets_no_board =
        dir.write("proj/N.PrjPcb", "[Document1]\r\nDocumentPath=A.SchDoc\r\n[Document2]\r\nDocumentPath=B.SchDoc\r\n")
            .string();
    // Both outputs start disabled, with an empty document path and group-local numbers 1 and 2, so
    // a test can see the export enable, fill in and renumber them. The custom camera is on so that
    // switching it off shows as well.
    dir.write("docs/OutputJobs/Assembly.OutJob",
              "[OutputGroup1]\r\nOutputMedium1=Folder\r\nOutputType1=Assembly\r\nOutputEnabled1=0\r\n"
              "OutputDocumentPath1=\r\nOutputEnabled1_OutputMedium1=1\r\nConfiguration1_Item1=Record=PcbPrintView\r\n"
              "OutputType2=PCB 3D Print\r\nOutputEnabled2=0\r\nOutputDocumentPath2=\r\n"
              "Configuration2_Item1=Record=Pcb3DPrintView|ViewFromTop=True|CustomCamera=True\r\n");
    dir.write("docs/OutputJobs/Fabrication.OutJob",
              "[OutputGroup1]\r\nOutputType1=PCB Print\r\nOutputEnabled1=0\r\nOutputDocumentPath1=\r\n");
  }

  // The lambdas capture this, so the returned services must not outlive the fixture.
  sch::PdfServices io() {
    sch::PdfServices s;
    // An empty optional means nothing stands in the way; a JSON value would be the reply that
    // stops the export.
    s.ready = [] { return std::optional<json>(); };
    s.save = [this](const json& args) {
      saved.push_back(args["filePath"]);
      return json{{"success", true}};
    };
    s.run_outjob = [this](const json& args) {
      run_args = args;
      // Read now, not after the export returns: on success both files are gone by then.
      outjob_text = read_all(args["outjobPath"].get<std::string>());
      project_text = read_all(args["projectPath"].get<std::string>());
      if (!pdf_relative.empty()) {
        // The PDF lands relative to the OutJob's own folder, which is the scratch folder of this
        // run.
        const fs::path pdf = fs::path(args["outjobPath"].get<std::string>()).parent_path() / pdf_relative;
        fs::create_directories(pdf.parent_path());
        std::ofstream(pdf, std::ios::binary) << "%PDF-1.5 test";
      }
      return json{{"success", true}, {"healthCheck", json::array()}};
    };
    s.find_document = [this](std::string_view relative) -> std::expected<std::string, std::string> {
      std::string r(relative);
      // Turns a Windows-style relative path into one that std::filesystem can follow on other
      // platforms too. The error text keeps the path as it was asked for.
      for (char& c : r) c = c == '\\' ? '/' : c;
      const fs::path p = dir.path() / "docs" / r;
      if (!fs::exists(p)) return std::unexpected(std::string(relative) + " is not in any Zeziru documents folder");
      return p.string();
    };
    // The template is parsed and its records edited by the real manufacturing functions, so the
    // import tests cover them together with the export.
    s.template_output = [](std::string_view text, std::string_view type, std::size_t n) {
      return manufacturing::collect_outjob_outputs(manufacturing::parse_ini_sections(text), type, n);
    };
    s.set_record_field = [](std::string_view r, std::string_view k, std::string_view v) {
      return manufacturing::set_record_field(r, k, v);
    };
    s.close_document = [this](const std::string& p) { closed.push_back(p); };
    s.now_ms = [this] { return clock_ms; };
    return s;
  }
  std::string sheet(const char* name) const { return (dir.path() / "proj" / name).string(); }
};

TEST_F(ExportPdf, TwoSheetsAndTheBoard) {
  // Neither out nor new exists yet, so the export must create the parent folders of its output.
  const std::string out = (dir.path() / "out/new/P.pdf").string();
  const json reply = sch::export_pdf({{"projectPath", project}, {"board", true}, {"output", out}}, io());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["pdfPath"], out);
  // The length of "%PDF-1.5 test": 8 characters for the marker, a space and 4 letters.
  EXPECT_EQ(reply["outputBytes"], 13);
  EXPECT_EQ(reply["sheets"], 2);
  EXPECT_EQ(reply["board"], true);
  EXPECT_EQ(reply["healthCheck"], json::array());
  EXPECT_EQ(reply["windowEtiquette"], "background");
  EXPECT_EQ(read_all(out), "%PDF-1.5 test");

  // Sheets and board carry full paths because the scratch project lies in another folder. The
  // OutJob sits beside that project, so its bare name is enough.
  EXPECT_EQ(project_text, "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\n\r\n[Document1]\r\nDocumentPath=" + sheet("A.SchDoc") +
                              "\r\nAnnotationEnabled=1\r\n\r\n[Document2]\r\nDocumentPath=" + sheet("B.SchDoc") +
                              "\r\nAnnotationEnabled=1\r\n\r\n[Document3]\r\nDocumentPath=" + sheet("P.PcbDoc") +
                              "\r\nAnnotationEnabled=1\r\n\r\n[Document4]\r\nDocumentPath=OvixPdf.OutJob\r\n\r\n");
  std::string layers;
  // Five layers take numbers 3 to 7: TopOverlay is Configuration2_Item3 and Mechanical1 is
  // Configuration2_Item7.
  int n = 3;
  for (const char* l : {"TopOverlay", "TopLayer", "BottomLayer", "MultiLayer", "Mechanical1"}) layers += layer_item(n++, l);
  EXPECT_EQ(outjob_text, header() + composite(kExtent, "False") + layers + kPublish);

  const fs::path scratch = dir.path() / "tmp" / "ovix-zeziru-pdf" / "1700000000000";
  EXPECT_EQ(run_args, (json{{"medium", "PDF"},
                            {"outjobPath", (scratch / "OvixPdf.OutJob").string()},
                            {"projectPath", (scratch / "OvixPdfExport.PrjPcb").string()},
                            {"timeout", 300}}));
  // Only the sheets are saved before the run, even though the board is printed too.
  EXPECT_EQ(saved, (std::vector<std::string>{sheet("A.SchDoc"), sheet("B.SchDoc")}));
  // The OutJob is closed before the project that holds it, and both by their scratch paths.
  EXPECT_EQ(closed, (std::vector<std::string>{(scratch / "OvixPdf.OutJob").string(), (scratch / "OvixPdfExport.PrjPcb").string()}));
  // Only this run's folder is removed; the shared parent stays, since other exports may have
  // folders in it.
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_TRUE(fs::is_directory(dir.path() / "tmp" / "ovix-zeziru-pdf"));
}

TEST_F(ExportPdf, SheetsOnlyAndTheDefaultOutput) {
  // board true without a board in the project prints the sheets alone.
  const json reply = sch::export_pdf({{"projectPath", two_sheets_no_board}, {"board", true}}, io());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["board"], false);
  // Without an output argument the PDF goes beside the project under its name: N.PrjPcb gives
  // N.pdf.
  EXPECT_EQ(reply["pdfPath"], sheet("N.pdf"));
  // With no board there is no output 2 at all, so the tail follows output 1 directly.
  EXPECT_EQ(outjob_text, header() + kPublish);
  EXPECT_TRUE(project_text.ends_with("[Document3]\r\nDocumentPath=OvixPdf.OutJob\r\n\r\n"));
}

TEST_F(ExportPdf, CompositeOptions) {
  struct Case {
    const char* what;
    json args;
    std::string area, mirror;
    std::vector<std::string> layers;
  };
  // The four numbers of boardArea map in order to lower left X and Y, then upper right X and Y:
  // -1, 2, 30, 40.
  const std::string specific =
      "PrintArea=SpecificArea|PrintAreaLowerLeftCornerX=-1|PrintAreaLowerLeftCornerY=2|PrintAreaUpperRightCornerX=30|"
      "PrintAreaUpperRightCornerY=40";
  const std::vector<std::string> five = {"TopOverlay", "TopLayer", "BottomLayer", "MultiLayer", "Mechanical1"};
  // Values that do not fit are not refused: they fall back to the whole board, to no mirroring, or
  // are left out of the layer list. In the last case the bar, the carriage return and the line
  // feed each become one space, hence the two spaces before OutputType9. A raw bar would start a
  // new field in the record, and a raw line break a new OutJob line.
  const std::vector<Case> cases = {
      {"four integers", {{"boardArea", {-1, 2, 30, 40}}}, specific, "False", five},
      {"three numbers", {{"boardArea", {1, 2, 3}}}, kExtent, "False", five},
      {"a fraction", {{"boardArea", {1, 2.5, 3, 4}}}, kExtent, "False", five},
      {"mirror", {{"mirror", true}}, kExtent, "True", five},
      {"mirror as text", {{"mirror", "true"}}, kExtent, "False", five},
      {"a number between two names", {{"boardLayers", {"TopLayer", 7, "BottomLayer"}}}, kExtent, "False",
       {"TopLayer", "BottomLayer"}},
      {"a layer name cannot add fields or lines", {{"boardLayers", {"Top|Layer=X\r\nOutputType9=Gerber"}}}, kExtent,
       "False", {"Top Layer=X  OutputType9=Gerber"}},
  };
  for (const Case& c : cases) {
    json args = c.args;
    args["projectPath"] = project;
    args["board"] = true;
    // Every case writes the same P.pdf beside the project, so from the second case on the export
    // would refuse without this.
    args["overwrite"] = true;
    const json reply = sch::export_pdf(args, io());
    ASSERT_EQ(reply["success"], true) << c.what << reply.dump();
    std::string layers;
    int n = 3;
    for (const std::string& l : c.layers) layers += layer_item(n++, l);
    EXPECT_EQ(outjob_text, header() + composite(c.area, c.mirror) + layers + kPublish) << c.what;
  }
}

TEST_F(ExportPdf, ImportedDrawings) {
  const json fab = sch::export_pdf({{"projectPath", project}, {"fabrication", true}}, io());
  ASSERT_EQ(fab["success"], true) << fab.dump();
  // Asking for a drawing of the board turns the board on even though the board argument was not
  // passed.
  EXPECT_EQ(fab["board"], true);
  EXPECT_EQ(fab["fabrication"], true);
  // The template's output 1 becomes output 3, enabled and tied to P.PcbDoc. Its medium line
  // carries the output number, 3, and the section that follows shows that nothing comes after it.
  EXPECT_NE(outjob_text.find("OutputType3=PCB Print\r\nOutputEnabled3=1\r\nOutputDocumentPath3=P.PcbDoc\r\n"
                             "OutputEnabled3_OutputMedium1=3\r\n\r\n[PublishSettings]"),
            std::string::npos)
      << outjob_text;

  struct View {
    json value;
    const char* from_top;
  };
  // Only the exact text "bottom" turns the view over; "Bottom" and the number 1 still give the
  // view from the top. The template's own medium line is dropped and a new one closes each output,
  // after its configuration items.
  for (const View& v : {View{"Bottom", "True"}, View{"bottom", "False"}, View{1, "True"}}) {
    const json reply = sch::export_pdf(
        {{"projectPath", project}, {"assembly", true}, {"board3d", v.value}, {"overwrite", true}}, io());
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_NE(outjob_text.find("OutputType3=Assembly\r\nOutputEnabled3=1\r\nOutputDocumentPath3=P.PcbDoc\r\n"
                               "Configuration3_Item1=Record=PcbPrintView\r\nOutputEnabled3_OutputMedium1=3\r\n"
                               "OutputType4=PCB 3D Print\r\nOutputEnabled4=1\r\nOutputDocumentPath4=P.PcbDoc\r\n"
                               "Configuration4_Item1=Record=Pcb3DPrintView|ViewFromTop=" +
                               std::string(v.from_top) + "|CustomCamera=False\r\nOutputEnabled4_OutputMedium1=4\r\n"),
              std::string::npos)
        << v.value << outjob_text;
  }
}

TEST_F(ExportPdf, Refusals) {
  struct Case {
    const char* what;
    json args;
    const char* code;
  };
  // Lists a board but no sheet, which is what leads to no_sheets.
  dir.write("proj/Empty.PrjPcb", "[Document1]\r\nDocumentPath=P.PcbDoc\r\n");
  const Case cases[] = {
      {"no project", json::object(), "bad_args"},
      {"missing project", {{"projectPath", sheet("Gone.PrjPcb")}}, "project_not_found"},
      {"no sheets", {{"projectPath", sheet("Empty.PrjPcb")}}, "no_sheets"},
      {"assembly without a board", {{"projectPath", two_sheets_no_board}, {"assembly", true}, {"overwrite", true}},
       "no_board"},
      {"3D without a board", {{"projectPath", two_sheets_no_board}, {"board3d", "top"}, {"overwrite", true}},
       "no_board"},
      {"a PDF already there", {{"projectPath", two_sheets_no_board}}, "exists"},
      {"the project itself", {{"projectPath", project}, {"output", project}, {"overwrite", true}}, "exists"},
  };
  // Must exist before the loop for the case that expects exists. The two no_board cases use the
  // same project, so they pass overwrite to keep this file from being the reason for refusal.
  dir.write("proj/N.pdf", "an earlier PDF");
  for (const Case& c : cases) {
    EXPECT_EQ(sch::export_pdf(c.args, io())["errorCode"], c.code) << c.what;
  }
  // run_args is filled only by the fake run, so null proves that every refusal above came before
  // the OutJob was started.
  EXPECT_TRUE(run_args.is_null());

  // A template file that cannot be found gives no_templates, whereas one that is found but lacks
  // the wanted output gives template_output_missing, naming file and output.
  fs::remove(dir.path() / "docs/OutputJobs/Assembly.OutJob");
  EXPECT_EQ(sch::export_pdf({{"projectPath", project}, {"assembly", true}}, io())["errorCode"], "no_templates");
  dir.write("docs/OutputJobs/Fabrication.OutJob", "[OutputGroup1]\r\nOutputType1=Gerber\r\n");
  EXPECT_EQ(sch::export_pdf({{"projectPath", project}, {"fabrication", true}}, io()),
            (json{{"success", false}, {"errorCode", "template_output_missing"},
                  {"error", "Fabrication.OutJob has no PCB Print output"}}));

  // No PDF written: the scratch folder stays for a look.
  pdf_relative.clear();
  const json none = sch::export_pdf({{"projectPath", project}}, io());
  // The fake run still reported success; the export fails because no PDF turned up, and its reply
  // gives the folder in tempDir.
  EXPECT_EQ(none["errorCode"], "pdf_not_written");
  EXPECT_TRUE(fs::is_directory(none["tempDir"].get<std::string>()));
}

TEST_F(ExportPdf, AnExistingPdfIsReplacedOnlyWithOverwrite) {
  const fs::path out = dir.write("proj/N.pdf", "an earlier PDF");
  const json reply = sch::export_pdf({{"projectPath", two_sheets_no_board}, {"overwrite", true}}, io());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(read_all(out), "%PDF-1.5 test");
}

// The clock stands still, so the folder name is already taken. The export must move on to the
// suffix -2 and later delete only that folder, leaving the other export's file alone.
TEST_F(ExportPdf, TwoExportsInOneMillisecond) {
  const fs::path base = dir.path() / "tmp" / "ovix-zeziru-pdf" / "1700000000000";
  fs::create_directories(base);  // another export's folder, still in use
  std::ofstream(base / "theirs.txt") << "x";
  const json reply = sch::export_pdf({{"projectPath", project}}, io());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(run_args["outjobPath"], (dir.path() / "tmp" / "ovix-zeziru-pdf" / "1700000000000-2" / "OvixPdf.OutJob").string());
  EXPECT_TRUE(fs::exists(base / "theirs.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "tmp" / "ovix-zeziru-pdf" / "1700000000000-2"));
}

}  // namespace
