// The manufacturing OutJob written from template OutJobs found through a
// finder over a temporary documents folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "outputs/manufacturing/manufacturing.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The values here are chosen to differ from what gets written: the Gerber output is switched off,
// the drill output names an old board, and IPC2581 is present but must not be copied unless asked
// for.
constexpr const char* kFabrication =
    "[OutputJobFile]\r\nVersion=1.0\r\n\r\n[OutputGroup1]\r\nName=Fab\r\nOutputMedium1=Folder Structure\r\n"
    "OutputType1=Gerber\r\nOutputName1=Gerber Files\r\nOutputEnabled1=0\r\nOutputEnabled1_OutputMedium1=1\r\n"
    "Configuration1_Name1=OutputConfigurationParameter1\r\n"
    "Configuration1_Item1=Record=GerberView|Plot.Set=SerializeLayerHash.Version~2,ClassName~TLayerToBoolean,16777217~1,16777218~0|GerberUnit=Imperial\r\n"
    "OutputType2=NC Drill\r\nOutputName2=NC Drill Files\r\nOutputDocumentPath2=Old.PcbDoc\r\n"
    "OutputType3=IPC2581\r\nOutputName3=IPC-2581 Files\r\n";
// Both records need changing: the pick and place one goes to metric and CSV and gains a
// GenerateTextFormat field it lacks here, and the BOM's Old configuration is replaced completely.
constexpr const char* kAssembly =
    "[OutputGroup1]\r\nOutputType1=Pick Place\r\nOutputName1=Generates pick and place files\r\n"
    "Configuration1_Item1=Record=PickPlaceView|Units=Imperial|GenerateCSVFormat=False\r\n"
    "OutputType2=BOM_PartType\r\nOutputName2=Bill of Materials\r\nConfiguration2_Name1=Old\r\nConfiguration2_Item1=Old\r\n";
constexpr const char* kOdb = "[OutputGroup1]\r\nOutputType1=ODB\r\nOutputName1=ODB++ Files\r\n";
// The output has number 4 in its template, so the copy shows a renumbering to 6 as well as the
// replacement of its Old record.
constexpr const char* kTestPoints =
    "[OutputGroup1]\r\nOutputType4=Test Points\r\nOutputName4=Test Point Report\r\nConfiguration4_Item1=Old\r\n";

// The header and the tail of every manufacturing OutJob of the project
// <dir>/Demo.PrjPcb.
std::string header() {
  // The header declares a single output medium, number 1, which is why each output below is tied
  // to OutputMedium1.
  return "[OutputJobFile]\r\nVersion=1.0\r\nCaption=Manufacturing\r\n"
         "Description=Gerbers, NC drill, pick and place and BOM (written by the ferrolink)\r\n\r\n[OutputGroup1]\r\n"
         "Name=Manufacturing\r\nDescription=\r\nTargetOutputMedium=Manufacturing\r\nVariantName=[No Variations]\r\n"
         "VariantScope=0\r\nCurrentConfigurationName=\r\nOutputMedium1=Manufacturing\r\nOutputMedium1_Type=GeneratedFiles\r\n";
}
std::string tail(const std::string& dir) {
  // The folder name comes from the project's file name. It is written as a full path with a
  // closing slash in two places, and as the bare folder name in OutputBasePath1.
  const std::string full = dir + "/Project Outputs for Demo/";
  return "\r\n[PublishSettings]\r\nOutputFilePath1=" + full + "\r\nReleaseManaged1=1\r\nOutputBasePath1=Project Outputs for Demo\r\n"
         "OutputPathMedia1=\r\nOutputPathMediaValue1=\r\nOutputPathOutputer1=[Output Type]\r\nOutputPathOutputerPrefix1=\r\n"
         "OutputPathOutputerValue1=\r\nOutputFileName1=\r\nOutputFileNameMulti1=\r\nUseOutputNameForMulti1=1\r\n"
         "OutputFileNameSpecial1=\r\nOpenOutput1=0\r\n\r\n[GeneratedFilesSettings]\r\nRelativeOutputPath1=" + full +
         "\r\nOpenOutputs1=0\r\nAddToProject1=0\r\nTimestampFolder1=0\r\nUseOutputName1=0\r\nOpenODBOutput1=0\r\n"
         "OpenGerberOutput1=0\r\nOpenNCDrillOutput1=0\r\nOpenIPCOutput1=0\r\nEnableReload1=0\r\n";
}
std::string base_outputs(const std::string& plot_tail, const std::string& columns) {
  // Key order follows from setting entries in place or appending them. Output 1 has an
  // OutputEnabled1 line in its template, so the new value stays near the top; output 2 has none,
  // so its line comes after the document path. The value of each OutputMedium1 line is the
  // output's own number, 1 to 4. The BOM is the one output with an empty document path.
  return "OutputType1=Gerber\r\nOutputName1=Gerber Files\r\nOutputEnabled1=1\r\n"
         "Configuration1_Name1=OutputConfigurationParameter1\r\n"
         "Configuration1_Item1=Record=GerberView|Plot.Set=SerializeLayerHash.Version~2,ClassName~TLayerToBoolean,16777217~1,16777218~0" +
         plot_tail + "|GerberUnit=Imperial\r\nOutputDocumentPath1=Demo.PcbDoc\r\nOutputEnabled1_OutputMedium1=1\r\n"
         "OutputType2=NC Drill\r\nOutputName2=NC Drill Files\r\nOutputDocumentPath2=Demo.PcbDoc\r\nOutputEnabled2=1\r\n"
         "OutputEnabled2_OutputMedium1=2\r\n"
         "OutputType3=Pick Place\r\nOutputName3=Generates pick and place files\r\n"
         "Configuration3_Item1=Record=PickPlaceView|Units=Metric|GenerateCSVFormat=True|GenerateTextFormat=False\r\n"
         "OutputDocumentPath3=Demo.PcbDoc\r\nOutputEnabled3=1\r\nOutputEnabled3_OutputMedium1=3\r\n"
         "OutputType4=BOM_PartType\r\nOutputName4=Bill of Materials\r\nOutputDocumentPath4=\r\nOutputEnabled4=1\r\n"
         "OutputEnabled4_OutputMedium1=4\r\nConfiguration4_Name1=General\r\n"
         "Configuration4_Item1=OpenExported=False|AddToProject=False|ForceFit=False|NotFitted=False|Database=False|"
         "IncludePCBData=False|ShowExportOptions=False|TemplateFilename=|BatchMode=0|FormWidth=1185|FormHeight=665|"
         "SupplierProdQty=1|SupplierAutoQty=False|SupplierUseCachedPricing=False|SupplierCurrency=<none>\r\n"
         "Configuration4_Name2=GroupOrder\r\nConfiguration4_Item2=Comment=True|Footprint=True\r\n"
         "Configuration4_Name3=SortOrder\r\nConfiguration4_Item3=Designator=Up|Comment=Up|Footprint=Up\r\n"
         "Configuration4_Name4=VisibleOrder\r\nConfiguration4_Item4=" + columns + "\r\n";
}
// These columns are expected when the request names none, each with the value 100.
constexpr const char* kDefaultColumns =
    "Comment=100|Description=100|Designator=100|Footprint=100|Quantity=100|MPN=100|Manufacturer=100|"
    "Mouser Part #=100|DigiKey Part #=100|LCSC Part #=100";

// One temporary folder plays the documents folder with the templates and the other the project's
// folder. The order of the members matters, as dir is initialised from project and the finder
// reads docs.
struct Writer : ::testing::Test {
  TempDir docs;
  TempDir project;
  std::string dir = project.path().string();
  // Templates are asked for by relative paths with backslashes, which are turned round for the
  // lookup only. The error repeats the path as it was asked for, and the messages in the Failures
  // test depend on that.
  manufacturing::DocumentFinder finder = [this](std::string_view relative) -> std::expected<std::string, std::string> {
    std::string rel(relative);
    std::ranges::replace(rel, '\\', '/');
    const fs::path p = docs.path() / rel;
    if (!fs::exists(p)) return std::unexpected("not found: " + std::string(relative));
    return p.string();
  };
  // This also serves as a reset: the Failures test calls it after each case to put back the
  // template it removed.
  void SetUp() override {
    docs.write("OutputJobs/Fabrication.OutJob", kFabrication);
    docs.write("OutputJobs/Assembly.OutJob", kAssembly);
    docs.write("Examples/Bluetooth Sentinel/Fabrication.OutJob", kOdb);
    docs.write("Examples/SpiritLevel-SL1/3D Prints.OutJob", kTestPoints);
  }
  // The board is given by a drive path in another folder, yet the outputs name it as plain
  // Demo.PcbDoc, so only its file name is used.
  manufacturing::OutJobRequest request() const {
    return {dir + "/Demo.PrjPcb", "C:\\boards\\Demo.PcbDoc", std::nullopt, {}, {}};
  }
  std::expected<std::string, json> write(const manufacturing::OutJobRequest& r) const {
    return manufacturing::write_outjobs_from_templates(r, finder);
  }
};

TEST_F(Writer, NoOptionsGivesTheFourBaseOutputs) {
  const auto path = write(request());
  ASSERT_TRUE(path.has_value()) << path.error().dump();
  EXPECT_EQ(*path, dir + "/Demo.Manufacturing.OutJob");
  // The whole text is compared, so key order, line ends and blank lines count as much as the
  // values do.
  EXPECT_EQ(TempDir::read(*path), header() + base_outputs("", kDefaultColumns) + tail(dir));
}

TEST_F(Writer, OdbThenTestPointsAreOutputsFiveAndSix) {
  auto r = request();
  // Names are matched without regard to case, and ipc-d-356 is another spelling of ipc356. Gerber
  // is already among the base outputs and adds nothing, so the numbering goes on with 5 for ODB
  // and 6 for Test Points.
  r.formats = {"ODB", "gerber", "ipc-d-356"};
  const auto path = write(r);
  ASSERT_TRUE(path.has_value()) << path.error().dump();
  EXPECT_EQ(TempDir::read(*path),
            header() + base_outputs("", kDefaultColumns) +
                "OutputType5=ODB\r\nOutputName5=ODB++ Files\r\nOutputDocumentPath5=Demo.PcbDoc\r\nOutputEnabled5=1\r\n"
                "OutputEnabled5_OutputMedium1=5\r\n"
                "OutputType6=Test Points\r\nOutputName6=Test Point Report\r\nOutputDocumentPath6=Demo.PcbDoc\r\n"
                "OutputEnabled6=1\r\nOutputEnabled6_OutputMedium1=6\r\nConfiguration6_Name1=OutputConfigurationParameter1\r\n"
                "Configuration6_Item1=GenerateCSVFormat=False|GenerateIPCFormat=True|GenerateSpreadSheetFormat=False|"
                "GenerateTextFormat=False|Record=TestPointView|ReportBottomLayerTestpoints=True|"
                "ReportTopLayerTestpoints=True|Units=Metric\r\n" +
                tail(dir));
}

TEST_F(Writer, ExtraLayersAppendOnlyMissingPlottedPieces) {
  auto r = request();
  // Each layer shows one case. 16777217 already has the value 1 and is skipped; 16777218 is
  // present with 0, so a piece with 1 is appended and the old piece stays; 16842753 is absent and
  // is appended.
  r.extra_layers = {16777217, 16777218, 16842753};
  // The 3 is no string and is dropped, leaving two columns that replace the default list.
  r.bom_columns = json::array({"Comment", 3, "Value"});
  const auto path = write(r);
  ASSERT_TRUE(path.has_value()) << path.error().dump();
  EXPECT_EQ(TempDir::read(*path), header() + base_outputs(",16777218~1,16842753~1", "Comment=100|Value=100") + tail(dir));
}

TEST_F(Writer, SecondCallLeavesTheFileAlone) {
  const auto path = write(request());
  ASSERT_TRUE(path.has_value());
  // The time is set an hour back so that a rewrite would show whatever the resolution of the file
  // clock.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(*path, old_time);
  ASSERT_TRUE(write(request()).has_value());
  EXPECT_EQ(fs::last_write_time(*path), old_time);
}

TEST_F(Writer, Failures) {
  struct Case {
    const char* remove;
    std::vector<std::string> formats;
    const char* code;
    std::string error;
  };
  const std::string docs_dir = docs.path().string();
  // The first message has a slot for each of the two base templates: None for Fabrication, which
  // was found, and the quoted error for Assembly, with its backslashes doubled by the quoting. In
  // the second case odb is valid, but one unknown format turns down the whole request. The third
  // shows the plain error of a template needed only for an extra format, and odb++ as another name
  // for odb.
  const Case cases[] = {
      {"OutputJobs/Assembly.OutJob", {}, "no_templates",
       "Zeziru's OutJob templates were not found: None Some(\"not found: OutputJobs\\\\Assembly.OutJob\")"},
      {"", {"odb", "pdf"}, "bad_format", "format 'pdf' is not one of gerber, odb, ipc2581, ipc356"},
      {"Examples/Bluetooth Sentinel/Fabrication.OutJob", {"odb++"}, "no_templates",
       "no OutJob carries ODB on this install: not found: Examples\\Bluetooth Sentinel\\Fabrication.OutJob"},
  };
  for (const auto& c : cases) {
    // An empty name means that the case removes nothing.
    if (*c.remove != 0) fs::remove(docs.path() / c.remove);
    auto r = request();
    r.formats = c.formats;
    const auto reply = write(r);
    ASSERT_FALSE(reply.has_value()) << c.code;
    EXPECT_EQ(reply.error(), (json{{"success", false}, {"errorCode", c.code}, {"error", c.error}}));
    // The project folder is shared by the cases, so a file left by one of them would show up here.
    EXPECT_FALSE(fs::exists(dir + "/Demo.Manufacturing.OutJob"));
    SetUp();
  }
}

TEST_F(Writer, MissingOutputsAreNamedTogether) {
  // The template is found but holds neither of its two outputs, and one message has to list both.
  docs.write("OutputJobs/Assembly.OutJob", "[OutputGroup1]\r\nOutputType1=Other\r\n");
  auto reply = write(request());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error()["error"], "the templates have no [\"Pick Place\", \"BOM_PartType\"] output");
  docs.write("OutputJobs/Assembly.OutJob", kAssembly);
  // The assembly template is restored first, so Test Points is the only output that cannot be
  // found.
  docs.write("Examples/SpiritLevel-SL1/3D Prints.OutJob", "[OutputGroup1]\r\n");
  auto r = request();
  r.formats = {"ipc356"};
  reply = write(r);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error()["error"], "no Test Points output in the OutJob it comes from");
}

TEST_F(Writer, WriteErrorNamesThePath) {
  auto r = request();
  // The writer does not create the project's folder; a path into one that does not exist ends as
  // write_failed.
  r.project_path = dir + "/missing-folder/Demo.PrjPcb";
  const auto reply = write(r);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error()["errorCode"], "write_failed");
  EXPECT_TRUE(reply.error()["error"].get<std::string>().starts_with("could not write " + dir + "/missing-folder/Demo.Manufacturing.OutJob: "));
}

// A project named by its drive path gets its OutJob on the drive that path
// names (the drive root's drive_c here); without a drive root nothing is
// written, least of all a file named after the drive path in the working folder.
TEST_F(Writer, ADrivePathIsWrittenOnItsDrive) {
  TempDir root;
  fs::create_directories(root.path() / "drive_c" / "Work");
  auto r = request();
  r.project_path = "C:\\Work\\Demo.PrjPcb";
  {
    // The inner block ends this setting before the next one is made, so the two never overlap.
    ScopedEnv drive_root("FERROLINK_DRIVE_ROOT", root.path().c_str());
    const auto path = write(r);
    ASSERT_TRUE(path.has_value()) << path.error().dump();
    // The reply keeps the form of path the caller used, while the file itself is checked at its
    // place under the drive root.
    EXPECT_EQ(*path, "C:\\Work\\Demo.Manufacturing.OutJob");
    EXPECT_TRUE(fs::is_regular_file(root.path() / "drive_c" / "Work" / "Demo.Manufacturing.OutJob"));
  }
  // An empty value counts as having no drive root.
  ScopedEnv no_root("FERROLINK_DRIVE_ROOT", "");
  const auto reply = write(r);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error()["errorCode"], "no_drive_root");
  EXPECT_FALSE(fs::exists("C:\\Work\\Demo.Manufacturing.OutJob"));
}

}  // namespace
