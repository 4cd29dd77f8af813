// The STEP export's OutJob text and throwaway project, the occurrence naming
// on a file's bytes, and the OutJob lane with the run behind seams.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "outputs/outputs/internal.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A board with two parts under it, R1 (whose product name holds an
// apostrophe) and U1, whose model is an assembly of its own; C1's occurrence
// carries a name already.
constexpr std::string_view kStep =
    "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
    "#1=PRODUCT('Board','Board','',(#0));\n"
    "#2=PRODUCT_DEFINITION_FORMATION('','',#1);\n"
    "#3=PRODUCT_DEFINITION('design','',#2,#0);\n"
    "#10=PRODUCT('R1 O''Neil','R1','',(#0));\n"
    "#11=PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE('','',#10,.NOT_KNOWN.);\n"
    "#12=PRODUCT_DEFINITION('design','',#11,#0);\n"
    "#20=PRODUCT('U1','U1','',(#0));\n"
    "#21=PRODUCT_DEFINITION_FORMATION('','',#20);\n"
    "#22=PRODUCT_DEFINITION('design','',#21,#0);\n"
    "#30=PRODUCT('pin','pin','',(#0));\n"
    "#31=PRODUCT_DEFINITION_FORMATION('','',#30);\n"
    "#32=PRODUCT_DEFINITION('design','',#31,#0);\n"
    "#40=PRODUCT('C1','C1','',(#0));\n"
    "#41=PRODUCT_DEFINITION_FORMATION('','',#40);\n"
    "#42=PRODUCT_DEFINITION('design','',#41,#0);\n"
    "#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','','',#3,#12,$);\n"
    "#51=NEXT_ASSEMBLY_USAGE_OCCURRENCE('2', '' ,'',#3,#22,$);\n"
    "#52=NEXT_ASSEMBLY_USAGE_OCCURRENCE('3','','',#22,#32,$);\n"
    "#53=NEXT_ASSEMBLY_USAGE_OCCURRENCE('4','kept','',#3,#42,$);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// Binary mode keeps line ends and non-UTF-8 bytes as they are on disk. A file that cannot be
// opened gives an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Pins the whole text for empty arguments, and with it the default of each option and the \r\n
// line ends.
TEST(StepOutjob, TheOutJobTextByteForByte) {
  const auto text = outputs::step_outjob_text(json::object(), "ExportSTEP", "STEP");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "[OutputJobFile]\r\nVersion=1.0\r\nCaption=\r\nDescription=Ovix ExportSTEP\r\n\r\n[OutputGroup1]\r\nName=\r\n"
            "Description=\r\nTargetOutputMedium=STEP\r\nVariantName=[No Variations]\r\nVariantScope=0\r\n"
            "CurrentConfigurationName=\r\nTargetPrinter=\r\nPrinterOptions=Record=PrinterOptions|Copies=1|Duplex=1|"
            "TrueTypeOptions=3|Collate=1|PrintJobKind=1|PrintWhat=1\r\nOutputMedium1=STEP\r\n"
            "OutputMedium1_Type=GeneratedFiles\r\nOutputType1=ExportSTEP\r\nOutputName1=STEP\r\nOutputCategory1=Export\r\n"
            "OutputDocumentPath1=\r\nOutputVariantName1=\r\nOutputEnabled1=1\r\nOutputEnabled1_OutputMedium1=1\r\n"
            "OutputDefault1=0\r\nConfiguration1_Name1=OutputConfigurationParameter1\r\n"
            "Configuration1_Item1=Record=ExportSTEPView|ExportComponentOptions=0|ExportModelsOption=2|"
            "ExportHolesOption=0|CanSelectPrimitives=False|IncludeMechanicalPadHoles=True|IncludeElectricalPadHoles=True|"
            "IncludeFreePadHoles=True|ExportFoldedBoard=False|ExportFoldedBoardRate=100|ComponentSuffixType=0|"
            "ComponentSuffix= |ExportCopperOption=0|ExportCopperLayer=1|ExportPadAndViaBarrelsOnly=False|"
            "IgnoreBoardCopperLayerColors=False|ExportAsSinglePart=False\r\n\r\n[PublishSettings]\r\n\r\n"
            "[GeneratedFilesSettings]\r\nRelativeOutputPath1=\r\nOpenOutputs1=0\r\nAddToProject1=0\r\n"
            "TimestampFolder1=0\r\nUseOutputName1=0\r\nEnableReload1=0\r\n");
}

// A wrong kind of value falls back to the default, while a wrong suffix is refused with a message.
// The text is returned as an expected value, so a refusal arrives as its error.
TEST(StepOutjob, OptionsAreReadStrictlyAndSuffixesChecked) {
  struct Case {
    json args;
    std::string expected;  // a field of the record, or the refusal
  };
  // "BOARD" is accepted in any case and gives 1, "id" gives 3. The text "true" for folded is not a
  // boolean, so the field stays False. '|' separates the fields of the record and a line break
  // ends its line, which is why a suffix may hold neither; the last row shows that this is checked
  // without a suffixType too.
  const std::vector<Case> cases = {
      {{{"suffixType", "BOARD"}}, "|ComponentSuffixType=1|"},
      {{{"suffixType", "id"}, {"suffix", "-x"}}, "|ComponentSuffixType=3|ComponentSuffix=-x|"},
      {{{"holes", false}, {"folded", "true"}}, "IncludeFreePadHoles=False|ExportFoldedBoard=False|"},
      {{{"modelsOption", 1}, {"copperOption", -1}, {"singlePart", true}}, "ExportModelsOption=1|"},
      {{{"suffixType", "fancy"}}, "suffixType must be none, board, custom or id (got \"fancy\")"},
      {{{"suffixType", "custom"}}, "suffixType custom needs a non-empty suffix"},
      {{{"suffixType", "custom"}, {"suffix", "a|b"}}, "suffix may not contain '|' or a line break"},
      {{{"suffix", "a\nb"}}, "suffix may not contain '|' or a line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto text = outputs::step_outjob_text(c.args, "ExportSTEP", "STEP");
    const std::string got = text ? *text : text.error();
    EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }
  // A copperOption of -1 is written as 0, not as -1, and does not keep singlePart from being set.
  EXPECT_NE(outputs::step_outjob_text({{"singlePart", true}, {"copperOption", -1}}, "X", "X")->find(
                "ExportCopperOption=0|ExportCopperLayer=1|ExportPadAndViaBarrelsOnly=False|"
                "IgnoreBoardCopperLayerColors=False|ExportAsSinglePart=True"),
            std::string::npos);
}

// Commas inside quotes or parentheses do not split, blanks around a field are trimmed, and a comma
// at the end gives one more, empty field.
TEST(StepFields, SplitAtTopLevelCommasOutsideQuotes) {
  EXPECT_EQ(outputs::split_step_fields("'a,b', (1,2) ,#3,"),
            (std::vector<std::string_view>{"'a,b'", "(1,2)", "#3", ""}));
  // The reference is the number without its '#'. "$", which marks an unset value in STEP, is no
  // reference.
  EXPECT_EQ(outputs::step_reference("#12"), std::optional<std::string_view>("12"));
  EXPECT_EQ(outputs::step_reference("$"), std::nullopt);
}

// A name is found by following references: occurrence #50 points to definition #12, that to
// formation #11, and that to product #10, whose name is written into the occurrence. The parent of
// the occurrence, #3, has to be the board.
TEST(StepNaming, NamesOccurrencesUnderTheBoardOnly) {
  std::string bytes(kStep);
  EXPECT_EQ(outputs::name_step_occurrences_in(bytes), 2u);
  // The name is copied in its encoded form, so the doubled apostrophe stays doubled and the entity
  // stays readable.
  EXPECT_NE(bytes.find("#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','R1 O''Neil','',#3,#12,$);"), std::string::npos) << bytes;
  // The blanks around the empty name in the source are not kept.
  EXPECT_NE(bytes.find("#51=NEXT_ASSEMBLY_USAGE_OCCURRENCE('2','U1','',#3,#22,$);"), std::string::npos);
  // Inside U1's own model, and one that has its name: as they were.
  EXPECT_NE(bytes.find("#52=NEXT_ASSEMBLY_USAGE_OCCURRENCE('3','','',#22,#32,$);"), std::string::npos);
  EXPECT_NE(bytes.find("#53=NEXT_ASSEMBLY_USAGE_OCCURRENCE('4','kept','',#3,#42,$);"), std::string::npos);
}

// Entities are read one to a line. Here just #10 is seen, so occurrence #50 is neither counted nor
// changed.
TEST(StepNaming, ALineOfEntitiesGivesOnlyItsFirst) {
  std::string bytes =
      "#10=PRODUCT('R1','R1','',(#0));#11=PRODUCT_DEFINITION_FORMATION('','',#10);"
      "#12=PRODUCT_DEFINITION('design','',#11,#0);#50=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','','',#3,#12,$);\n";
  const std::string before = bytes;
  EXPECT_EQ(outputs::name_step_occurrences_in(bytes), 0u);
  EXPECT_EQ(bytes, before);
}

TEST(StepNaming, BytesThatAreNotUtf8StayAsTheyWere) {
  TempDir dir;
  std::string text(kStep);
  // 12 is the length of the quoted name including both quotes and the doubled apostrophe. The
  // first match is the one in product #10.
  text.replace(text.find("'R1 O''Neil'"), 12, "'R\xE9sistance'");  // Latin-1 e-acute
  const fs::path file = dir.write("board.step", text + "/* caf\xE9 */\n");
  // The text "false" is not the boolean, so the naming still runs; the boolean false further down
  // skips it.
  const json named = outputs::name_step_occurrences(file.string(), {{"nameOccurrences", "false"}});
  EXPECT_EQ(named, (json{{"named", 2}}));
  const std::string after = read(file);
  EXPECT_NE(after.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','R\xE9sistance','',#3,#12,$)"), std::string::npos);
  EXPECT_NE(after.find("/* caf\xE9 */"), std::string::npos);
  EXPECT_EQ(outputs::name_step_occurrences(file.string(), {{"nameOccurrences", false}}),
            (json{{"skipped", "nameOccurrences false"}}));
  // A file that cannot be read is reported in the result and does not throw.
  EXPECT_EQ(outputs::name_step_occurrences((dir.path() / "missing.step").string(), json::object()),
            (json{{"error", "could not read the STEP"}}));
}

// Plays the agent's side of the export. The outjob seam reads the throwaway project and OutJob
// while they exist, since a successful export deletes their folder, and then writes a STEP where
// the real run would leave its output.
struct OutjobLane : ::testing::Test {
  TempDir dir;
  std::vector<json> closed;
  json run_args;
  // Empty means that the run reports success but leaves no file. The upper-case .STP differs from
  // the .step the export finally writes.
  std::string produced_name = "OvixStep.STP";
  std::string project_text, outjob_text;

  outputs::StepSeams seams() {
    outputs::RunSeams run;
    run.ready = [] { return std::optional<json>(); };
    run.open_project = [](const std::string&) { return json{{"success", true}}; };
    run.outjob = [this](const std::string& path, const std::string& medium, const std::string&, std::chrono::nanoseconds) {
      const fs::path folder = fs::path(path).parent_path();
      // Found through the folder of the OutJob path: the project file lies beside it.
      project_text = read(folder / "OvixStepExport.PrjPcb");
      outjob_text = read(path);
      run_args = {{"medium", medium}};
      if (!produced_name.empty()) {
        fs::create_directories(folder / "Project Outputs for OvixStepExport/ExportSTEP");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the export looks for it. The added product #60 is expected to be
        // missing from the reply's products.
        std::ofstream(folder / "Project Outputs for OvixStepExport/ExportSTEP" / produced_name, std::ios::binary)
            << kStep << "#60=PRODUCT('Open CASCADE STEP translator','x','',(#0));\n";
      }
      return json{{"success", true}, {"data", {{"ok", true}}}};
    };
    run.open_dialogs = [] { return json::array(); };
    return {run, [this](const agent::AgentRequest& r) {
              // Takes the value of the first parameter as the path, so it relies on the close
              // request putting its path first.
              closed.push_back({{"command", r.command}, {"path", r.params.at(0).second}});
              return json{{"success", true}};
            }};
  }
};

// Follows a whole export: the run's file is found in its sub-folder, copied beside the board, its
// occurrences named and its products listed.
TEST_F(OutjobLane, CopiesTheProducedFileNamesItsOccurrencesAndListsProducts) {
  // The dot in the folder name checks that just the file's own extension is replaced:
  // b.d/Board.PcbDoc becomes b.d/Board.step.
  const std::string board = (dir.path() / "b.d/Board.PcbDoc").string();
  dir.write("b.d/Board.PcbDoc", "board");
  // "Extension" with a capital does not select the extension lane; the export goes through the
  // OutJob.
  const json reply = outputs::export_step({{"filePath", board}, {"lane", "Extension"}, {"suffixType", "BOARD"}}, seams());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["lane"], "outjob");
  EXPECT_EQ(reply["output"], (dir.path() / "b.d/Board.step").string());
  EXPECT_EQ(reply["occurrences"], (json{{"named", 2}}));
  // Products are listed in file order with the apostrophe decoded, unlike in the file's bytes, and
  // without the translator's own product.
  EXPECT_EQ(reply["products"], (json{"Board", "R1 O'Neil", "U1", "pin", "C1"}));
  EXPECT_EQ(reply["suffixType"], "BOARD");
  EXPECT_EQ(run_args["medium"], "STEP");
  std::string backslashed = board;
  // The project file names the board with backslashes, whatever separators the argument had.
  std::ranges::replace(backslashed, '/', '\\');
  EXPECT_EQ(project_text, "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\n\r\n[Document1]\r\nDocumentPath=" + backslashed +
                              "\r\nAnnotationEnabled=1\r\nDocumentUniqueId=\r\n\r\n[Document2]\r\n"
                              "DocumentPath=OvixStep.OutJob\r\nAnnotationEnabled=1\r\nDocumentUniqueId=\r\n");
  EXPECT_NE(outjob_text.find("|ComponentSuffixType=1|"), std::string::npos);
  // The OutJob is closed before the project that contains it.
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_TRUE(closed[0]["path"].get<std::string>().ends_with("OvixStep.OutJob"));
  EXPECT_TRUE(closed[1]["path"].get<std::string>().ends_with("OvixStepExport.PrjPcb"));
  // The throwaway folder is gone.
  EXPECT_FALSE(fs::exists(fs::path(closed[0]["path"].get<std::string>()).parent_path()));
}

// The run's own success is not enough: without a STEP the export fails, and it hands back the
// folder and the run's reply for a look at what happened.
TEST_F(OutjobLane, NoProducedFileKeepsTheThrowawayFolder) {
  produced_name.clear();
  const std::string board = dir.write("Board.PcbDoc", "board").string();
  const json reply = outputs::export_step({{"filePath", board}}, seams());
  EXPECT_EQ(reply["errorCode"], "step_not_written");
  EXPECT_TRUE(fs::is_directory(reply["tempDir"].get<std::string>()));
  EXPECT_EQ(reply["outjob"]["success"], true);
  // The export left the folder in place, so the test has to remove it.
  fs::remove_all(reply["tempDir"].get<std::string>());
}

TEST_F(OutjobLane, RefusalsBeforeAnythingIsWritten) {
  json reply = outputs::export_step({{"filePath", (dir.path() / "none.PcbDoc").string()}}, seams());
  EXPECT_EQ(reply["errorCode"], "pcb_not_found");
  const std::string board = dir.write("Board.PcbDoc", "board").string();
  // The board exists this time, so the refusal comes from the suffix check.
  reply = outputs::export_step({{"filePath", board}, {"suffixType", "custom"}}, seams());
  EXPECT_EQ(reply, (json{{"success", false}, {"errorCode", "bad_args"}, {"error", "suffixType custom needs a non-empty suffix"}}));
  // No close request was sent, so neither call got as far as cleaning up after a run.
  EXPECT_TRUE(closed.empty());
}

TEST(StepExtensionLane, LineBreaksAreRefusedBeforeAnyFileIsWritten) {
  // Just ready is set; the remaining seams stay empty, as the refusal has to come before they are
  // needed.
  outputs::StepSeams seams;
  seams.run.ready = [] { return std::optional<json>(); };
  for (const char* key : {"filePath", "output", "holes", "copper", "models"}) {
    SCOPED_TRACE(key);
    // Written out line by line, this value would put "Out=C:\b.step" on a line of its own, so a
    // break is refused in each of the five arguments, and the error names the one that held it.
    const json reply = outputs::export_step({{"lane", "extension"}, {key, "C:\\a\r\nOut=C:\\b.step"}}, seams);
    EXPECT_EQ(reply["errorCode"], "bad_args");
    EXPECT_EQ(reply["error"], std::string(key) + " may not contain a line break");
  }
}

}  // namespace
