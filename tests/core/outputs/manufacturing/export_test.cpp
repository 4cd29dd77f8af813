// The manufacturing export and the single-format exports with the agent, the
// OutJob run and the silkscreen preparation behind seams; the run writes its
// files into the project's output folder as Zeziru does.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "outputs/manufacturing/manufacturing.hpp"
#include "outputs/outputs/internal.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs manufacturing::export_manufacturing, export_format and their helpers on real files in
// temporary folders, with the agent, the OutJob run and the silkscreen preparation faked. The
// Export fixture holds what the fakes answer and records what they are asked. A test sets runs,
// layers or the project files, calls run() or export_format, and compares the reply with the files
// written. The fabrication checks depend on the Gerber text itself, so the short Gerber strings
// below decide whether an outline or a copper layer is found.
constexpr const char* kTemplate =
    "[OutputGroup1]\r\nOutputType1=Gerber\r\nConfiguration1_Item1=Record=GerberView\r\nOutputType2=NC Drill\r\nOutputType3=IPC2581\r\nOutputType4=Pick Place\r\n"
    "OutputType5=BOM_PartType\r\n";

// A 50 x 30 mm rectangle as an outline Gerber (format 4.4 mm).
constexpr const char* kRectangle =
    "%FSLAX44Y44*%%MOMM*%X0Y0D02*X500000Y0D01*X500000Y300000D01*X0Y300000D01*X0Y0D01*M02*";

// A copper layer with one draw and one flash.
constexpr const char* kCopper = "%FSLAX44Y44*%%MOMM*%%ADD10C,0.2*%D10*X0Y0D02*X100000Y0D01*X200000Y0D03*M02*";

// docs holds the OutJob templates and dir the project with its output folder. The functions made
// by seams() capture this fixture, so they are usable only while it lives, and the recorded calls
// add up over several exports in one test.
struct Export : ::testing::Test {
  TempDir docs;
  TempDir dir;
  std::string project;
  std::string pcb;
  std::string outputs_dir;
  std::vector<std::string> sent;
  // The port the export reaches the agent and the document opener through.
  FakePort port;
  std::vector<json> silk_calls;
  std::vector<json> run_calls;
  json layers = json::array({{{"name", "Top"}}, {{"name", "Bottom"}}});
  // What each run writes (relative path, content); the second run after a repair.
  std::vector<std::vector<std::pair<std::string, std::string>>> runs = {
      {{"Gerber/Demo.GTL", kCopper}, {"Gerber/Demo.GBL", kCopper}, {"Gerber/Demo.GKO", kRectangle}}};
  bool outline_repairs = false;

  void SetUp() override {
    docs.write("OutputJobs/Fabrication.OutJob", kTemplate);
    docs.write("OutputJobs/Assembly.OutJob", kTemplate);
    docs.write("Examples/Bluetooth Sentinel/Fabrication.OutJob", "[OutputGroup1]\r\nOutputType1=ODB\r\n");
    // The project already lists Demo.Manufacturing.OutJob although that file is not there yet; the
    // export writes it, and refuses a project that does not list it.
    project = dir.write("Demo.PrjPcb", "[Document1]\r\nDocumentPath=Demo.PcbDoc\r\n[Document2]\r\nDocumentPath=Demo.Manufacturing.OutJob\r\n").string();
    pcb = dir.write("Demo.PcbDoc", "").string();
    outputs_dir = (dir.path() / "Project Outputs for Demo").string();
  }

  manufacturing::ExportSeams seams() {
    manufacturing::ExportSeams s{port};
    port.otherwise = [this](const pcb::AgentCommand& c) -> json {
      std::string line = c.command;
      // Each request becomes one line, the command and then its name=value pairs in the order
      // sent, so tests can compare whole sequences.
      for (const auto& [k, v] : c.params) line += " " + k + "=" + v;
      sent.push_back(line);
      if (c.command == "layer_stack") return {{"success", true}, {"data", {{"layers", layers}}}};
      // 1968.5039 mil times 0.0254 is 50 mm and 1181.1024 mil is 30 mm, the size drawn by
      // kRectangle.
      if (c.command == "read_outline") return {{"success", true}, {"data", {{"widthMil", 1968.5039}, {"heightMil", 1181.1024}}}};
      if (c.command == "outline_tracks") return {{"success", true}, {"data", {{"ok", true}, {"drawn", 4}}}};
      return {{"success", true}, {"data", {{"ok", true}}}};
    };
    s.silkscreen_prep = [this](const json& args) {
      silk_calls.push_back(args);
      // The preparation fails here, and the tests still expect success: its failure does not fail
      // the export.
      return json{{"success", false}, {"errorCode", "not_implemented"}, {"error", "not yet"}};
    };
    s.run_outjob = [this](const json& args) -> json {
      run_calls.push_back(args);
      // The call is recorded first, so the first run uses index 0. Past the end the last entry
      // repeats: with one entry a second run gives min(2, 1) - 1 = 0. runs therefore needs at
      // least one entry.
      const auto& files = runs[std::min(run_calls.size(), runs.size()) - 1];
      for (const auto& [name, text] : files) dir.write("Project Outputs for Demo/" + name, text);
      json listed = json::array();
      for (auto& f : outputs::produced_files(outputs_dir, 60)) listed.push_back(f);
      // Until a run has written a file the folder does not exist and outputDir is null, which
      // NoOutputFolderMeansNoVerdict relies on.
      return {{"success", true}, {"files", listed}, {"outputDir", fs::exists(outputs_dir) ? json(outputs_dir) : json(nullptr)},
              {"_hint", "run hint"}};
    };
    s.routing_state = [this](const json&) { return json{{"success", true}, {"file", pcb}}; };
    s.finder = [this](std::string_view relative) -> std::expected<std::string, std::string> {
      std::string rel(relative);
      std::ranges::replace(rel, '\\', '/');
      if (!fs::exists(docs.path() / rel)) return std::unexpected("missing " + std::string(relative));
      return (docs.path() / rel).string();
    };
    return s;
  }
  json run(json args = json::object()) {
    args["projectPath"] = project;
    args["pcbPath"] = pcb;
    return manufacturing::export_manufacturing(args, seams());
  }
};

TEST_F(Export, PassesBothChecksInStepOrder) {
  const json reply = run({{"timeout", 90}});
  EXPECT_EQ(reply["success"], true);
  const std::string outjob = (dir.path() / "Demo.Manufacturing.OutJob").string();
  EXPECT_EQ(reply["outjob"], outjob);
  // Silkscreen preparation and the OutJob run use seams of their own, so they do not appear in
  // this list.
  EXPECT_EQ(sent, (std::vector<std::string>{"layer_stack", "close_document path=" + outjob, "read_outline"}));
  ASSERT_EQ(run_calls.size(), 1u);
  EXPECT_EQ(run_calls[0], (json{{"outjobPath", outjob}, {"projectPath", project}, {"medium", "Manufacturing"}, {"timeout", 90}}));
  EXPECT_EQ(silk_calls, std::vector<json>{json({{"filePath", pcb}, {"check", false}})});
  // The reply keeps a fixed set of fields and fills those missing from the preparation's answer
  // with null; its error text is not carried over.
  EXPECT_EQ(reply["silkPrep"], (json{{"success", false}, {"steps", nullptr}, {"before", nullptr}, {"after", nullptr}, {"dialogsLeft", nullptr}}));
  EXPECT_EQ(reply["fabChecks"]["outline"]["present"], true);
  EXPECT_EQ(reply["fabChecks"]["outline"]["boardMm"], json::array({50.0, 30.0}));
  EXPECT_EQ(reply["fabChecks"]["copperLayers"],
            (json{{"board", 2},
                  {"gerbers", 2},
                  {"files", {"Gerber/Demo.GBL", "Gerber/Demo.GTL"}},
                  {"empty", json::array()},
                  {"ok", true}}));
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("files[] are the manufacturing set under outputDir (Gerber"));
  EXPECT_FALSE(reply.contains("formats"));
  EXPECT_TRUE(reply["outjobNote"].is_string());
}

TEST_F(Export, SilkPrepSwitch) {
  struct Case {
    json value;
    bool runs;
  };
  // Of these values only the boolean false turns the preparation off; the string "false" still
  // runs it.
  for (const auto& c : {Case{"false", true}, Case{false, false}, Case{true, true}}) {
    silk_calls.clear();
    const json reply = run({{"silkPrep", c.value}, {"silkPrepCheck", true}});
    EXPECT_EQ(silk_calls.size(), c.runs ? 1u : 0u) << c.value;
    if (c.runs) {
      EXPECT_EQ(silk_calls[0]["check"], true);
    } else {
      EXPECT_EQ(reply["silkPrep"], (json{{"skipped", "silkPrep:false"}}));
    }
  }
}

TEST_F(Export, RepairsAMissingOutlineAndRunsAgain) {
  // The first run's outline Gerber has a header and no shape, so the export draws the outline
  // through the agent and runs the same OutJob again. The second run still has the empty GKO but
  // adds GM1 with the rectangle, which is enough for the outline to count as present.
  runs = {{{"Gerber/Demo.GTL", kCopper}, {"Gerber/Demo.GBL", kCopper}, {"Gerber/Demo.GKO", "%FSLAX44Y44*%M02*"}},
          {{"Gerber/Demo.GTL", kCopper}, {"Gerber/Demo.GBL", kCopper}, {"Gerber/Demo.GKO", "%FSLAX44Y44*%M02*"}, {"Gerber/Demo.GM1", kRectangle}}};
  const json reply = run();
  ASSERT_EQ(run_calls.size(), 2u);
  EXPECT_EQ(run_calls[0], run_calls[1]);
  const json& outline = reply["fabChecks"]["outline"];
  EXPECT_EQ(outline["added"], (json{{"ok", true}, {"drawn", 4}}));
  EXPECT_EQ(outline["present"], true);
  ASSERT_EQ(outline["layers"].size(), 2u);
  EXPECT_EQ(outline["layers"][1]["file"], "Gerber/Demo.GM1");
  EXPECT_EQ(outline["boardMm"], json::array({50.0, 30.0}));
  EXPECT_TRUE(reply.contains("silkPrep"));
  EXPECT_EQ(reply["success"], true);
  EXPECT_TRUE(reply["_hint"].get<std::string>().find("drew its shape on Mechanical 1") != std::string::npos);
  EXPECT_TRUE(std::ranges::find(sent, "outline_tracks op=draw mech=1 replace=1") != sent.end());
}

TEST_F(Export, BothChecksFailing) {
  // Four copper layers against two copper Gerbers fail the copper check, and addOutline false
  // rules out a repair, so the outline check fails after a single run. With both failing, the
  // error code names the outline while the hint starts with the copper layers.
  layers = json::array({{{"name", "Top"}}, {{"mid", 1}}, {{"plane", 1}}, {{"name", "Bottom"}}});
  runs = {{{"Gerber/Demo.GTL", kCopper}, {"Gerber/Demo.GBL", kCopper}, {"Gerber/Demo.GKO", "%FSLAX44Y44*%M02*"}}};
  const json reply = run({{"addOutline", false}});
  EXPECT_EQ(run_calls.size(), 1u);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "no_board_outline");
  EXPECT_EQ(reply["error"], "no outline Gerber holds the board shape: Gerber/Demo.GKO: no closed loop, none the board shape (50.000 x 30.000 mm)");
  EXPECT_EQ(reply["fabChecks"]["copperLayers"]["board"], 4);
  EXPECT_EQ(reply["fabChecks"]["copperLayers"]["ok"], false);
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("COPPER LAYERS MISSING"));
  // The inner layers were added to the Gerber's layer set.
  const std::string outjob = TempDir::read(dir.path() / "Demo.Manufacturing.OutJob");
  // The entries are the values mid_or_plane_flag gives, 16777218 for mid 1 and 16842753 for plane
  // 1, each followed by ~1.
  EXPECT_NE(outjob.find("Record=GerberView|Plot.Set=SerializeLayerHash.Version~2,ClassName~TLayerToBoolean,16777218~1,16842753~1\r\n"),
            std::string::npos);
}

TEST_F(Export, ACopperGerberThatDrawsNothingIsMissing) {
  // Only flashes count as much as draws; an empty or header-only file counts for nothing.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"%FSLAX44Y44*%%MOMM*%G04 empty layer*M02*", false},
      {"%FSLAX44Y44*%%MOMM*%%ADD10C,1*%D10*X0Y0D03*M02*", true},
      {kCopper, true},
  };
  for (const auto& [bottom, counts] : cases) {
    runs = {{{"Gerber/Demo.GTL", kCopper}, {"Gerber/Demo.GBL", bottom}, {"Gerber/Demo.GKO", kRectangle}}};
    const json reply = run();
    const json& copper = reply["fabChecks"]["copperLayers"];
    // files lists the copper Gerbers by name, while gerbers counts those that draw something; a
    // blank one stays in files and also appears under empty.
    EXPECT_EQ(copper["files"].size(), 2u) << bottom;
    EXPECT_EQ(copper["gerbers"], counts ? 2 : 1) << bottom;
    EXPECT_EQ(copper["empty"], counts ? json::array() : json::array({"Gerber/Demo.GBL"})) << bottom;
    EXPECT_EQ(copper["ok"], counts) << bottom;
    EXPECT_EQ(reply["_hint"].get<std::string>().starts_with("COPPER LAYERS MISSING"), !counts) << bottom;
  }
}

TEST_F(Export, NoOutputFolderMeansNoVerdict) {
  // The run writes nothing, so there is no folder to judge: present is null rather than false, no
  // repair run follows and no error code is set. The copper hint still appears.
  runs = {{}};
  const json reply = run();
  EXPECT_EQ(reply["fabChecks"]["outline"]["present"], nullptr);
  EXPECT_EQ(run_calls.size(), 1u);
  EXPECT_FALSE(reply.contains("errorCode"));
  EXPECT_EQ(reply["success"], true);
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("COPPER LAYERS MISSING"));
}

TEST_F(Export, ChecksSeeEveryFileNotOnlyTheListedSixty) {
  std::vector<std::pair<std::string, std::string>> many;
  // 72 drill files and three Gerbers make 75, which is 15 more than the reply lists. Checking only
  // the listed files could miss the outline and start a needless repair.
  for (int i = 0; i < 72; ++i) many.emplace_back("Drill/d" + std::to_string(100 + i) + ".txt", "");
  many.emplace_back("Gerber/Demo.GTL", kCopper);
  many.emplace_back("Gerber/Demo.GBL", kCopper);
  many.emplace_back("Gerber/Demo.GKO", kRectangle);
  runs = {many};
  const json reply = run();
  EXPECT_EQ(reply["files"].size(), 60u);
  EXPECT_EQ(run_calls.size(), 1u);  // no repair drew a second outline
  EXPECT_EQ(reply["fabChecks"]["outline"]["present"], true);
  EXPECT_EQ(reply["fabChecks"]["copperLayers"]["ok"], true);
}

TEST_F(Export, FormatsKeyedAsWrittenAndCleanFolder) {
  // An old file in a sub-folder is removed by default. It is written again below because the first
  // run deleted it, and clean false then keeps it.
  dir.write("Project Outputs for Demo/Old/Earlier.ipc", "");
  runs = {{{"Gerber/Demo.GTL", kCopper}, {"Gerber/Demo.GBL", kCopper}, {"Gerber/Demo.GKO", kRectangle}, {"ODB/Demo.tgz", ""}}};
  json reply = run({{"formats", {"ODB", 7, "gerber"}}});
  EXPECT_EQ(reply["formats"], (json{{"ODB", {{"files", {"ODB/Demo.tgz"}}, {"ok", true}}}, {"gerber", {{"files", json::array()}, {"ok", false}}}}));
  EXPECT_FALSE(fs::exists(dir.path() / "Project Outputs for Demo/Old/Earlier.ipc"));
  dir.write("Project Outputs for Demo/Old/Earlier.ipc", "");
  reply = run({{"clean", false}});
  EXPECT_TRUE(fs::exists(dir.path() / "Project Outputs for Demo/Old/Earlier.ipc"));
}

TEST_F(Export, Refusals) {
  EXPECT_EQ(manufacturing::export_manufacturing({{"projectPath", project}, {"pcbPath", 5}}, seams())["errorCode"], "bad_args");
  dir.write("Demo.PrjPcb", "[Document1]\r\nDocumentPath=Demo.PcbDoc\r\n");
  json reply = run();
  EXPECT_EQ(reply["errorCode"], "outjob_not_in_project");
  EXPECT_EQ(reply["outjob"], (dir.path() / "Demo.Manufacturing.OutJob").string());
  EXPECT_TRUE(run_calls.empty());
  // The project still lacks the OutJob here, yet bad_format is the answer: the formats are checked
  // first.
  reply = run({{"formats", {"pdf"}}});
  EXPECT_EQ(reply, (json{{"success", false}, {"errorCode", "bad_format"}, {"error", "format 'pdf' is not one of gerber, odb, ipc2581, ipc356"}}));
}

TEST(ManufacturingFiles, CopperNamesAndFormatsAndOrder) {
  // A copper name ends in GTL or GBL, or in G or GP followed by digits, in upper or lower case.
  // GM1, GKO and GTO do not count, GP and G lack the digits, and the number 3 is no name.
  const json files = {"a.G1", "a.G12", "b.GP2", "c.gtl", "d.GBL", "e.GM1", "f.GKO", "g.GTO", "h.GP", "i.G", "GTL", 3};
  std::vector<std::string> copper;
  std::size_t pos = 0;
  while (auto n = manufacturing::copper_gerber_names_next(files, pos)) copper.push_back(*n);
  EXPECT_EQ(copper, (std::vector<std::string>{"a.G1", "a.G12", "b.GP2", "c.gtl", "d.GBL", "GTL"}));

  struct Case {
    const char* word;
    const char* path;
    bool belongs;
  };
  // Only the forward slash separates folders, so odb\x.txt is not under odb. For ipc2581 a 2581 in
  // the file name is enough, while one in a folder name is not.
  for (const auto& c : {Case{"odb", "odb/x.tgz", true}, Case{"odb++", "x/odbjob.txt", true}, Case{"odb", "odb\\x.txt", false},
                        Case{"ipc356", "t/x.ipc", true}, Case{"ipc-d-356", "t/x.xml", false}, Case{"ipc2581", "i/x.xml", true},
                        Case{"ipc-2581", "i/2581.txt", true}, Case{"ipc2581", "i2581/x.txt", false}, Case{"gerber", "x.gtl", false}}) {
    EXPECT_EQ(manufacturing::format_extension(c.word, c.path), c.belongs) << c.word << " " << c.path;
  }
  std::vector<std::string> order = {"Sub/b.txt", "b.txt", "Sub/a.TGZ", "A.xml", "sub/deep/c.zip", "a.txt"};
  // The .xml, .tgz and .zip files come ahead of .txt whatever their folder or the case of the
  // extension: Sub/a.TGZ stands before a.txt.
  std::ranges::sort(order, manufacturing::output_file_less);
  EXPECT_EQ(order, (std::vector<std::string>{"A.xml", "Sub/a.TGZ", "sub/deep/c.zip", "a.txt", "b.txt", "Sub/b.txt"}));
}

TEST(ManufacturingFiles, InnerLayerIdentifiers) {
  // mid is preferred when both are given. The string "1" is not taken as a number and gives no
  // value.
  EXPECT_EQ(manufacturing::mid_or_plane_flag({{"mid", 1}, {"plane", 2}}), 16777218);
  EXPECT_EQ(manufacturing::mid_or_plane_flag({{"plane", 2}}), 16842754);
  EXPECT_EQ(manufacturing::mid_or_plane_flag({{"mid", "1"}}), std::nullopt);
  EXPECT_EQ(manufacturing::mid_or_plane_flag({{"name", "Top"}}), std::nullopt);
}

struct FormatExport : Export {
  FakeDesktop desktop;  // a running Zeziru for the readiness guard
  void SetUp() override {
    // The base set-up makes the project and the templates and has to be called by hand, since this
    // override replaces it.
    Export::SetUp();
    desktop.add(main_window(1, 100));
    runs = {{{"Gerber/Demo.GTL", kCopper}, {"Gerber/Demo.GBL", kCopper}, {"Gerber/Demo.GKO", kRectangle}, {"IPC-2581/Demo.xml", ""},
             {"IPC-2581/Extra/Demo-2581.txt", ""}, {"Demo-2581.cvg", ""}}};
  }
};

TEST_F(FormatExport, FindsTheProjectAndOrdersTheFiles) {
  // No project is given: Demo.PrjPcb is found from the board's folder, where it lists the board as
  // a document.
  const json reply = manufacturing::export_format({{"filePath", pcb}, {"units", "mm"}, {"version", 1}, {"compress", "true"}},
                                                  "ipc2581", seams());
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["project"], project);
  EXPECT_EQ(reply["optionsNotApplied"], json::array({"version", "compress"}));
  const std::string base = outputs_dir + "/";
  EXPECT_EQ(reply["files"], json::array({base + "Demo-2581.cvg", base + "IPC-2581/Demo.xml", base + "IPC-2581/Extra/Demo-2581.txt"}));
  EXPECT_EQ(reply["file"], base + "Demo-2581.cvg");
  EXPECT_EQ(reply["outputDir"], outputs_dir);
  ASSERT_EQ(run_calls.size(), 1u);
  EXPECT_EQ(run_calls[0]["timeout"], 600);
  EXPECT_TRUE(silk_calls.empty());
}

TEST_F(FormatExport, CopiesIntoTheCallersFolder) {
  const std::string target = (dir.path() / "handover" / "ipc").string();
  // Without filePath the board comes from the routing_state seam. The target does not exist yet,
  // so its folders are created, and the sub-folders of the output are kept below it.
  json reply = manufacturing::export_format({{"outputDir", target}, {"timeout", 30}}, "ipc2581", seams());
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["files"][1], target + "/IPC-2581/Demo.xml");
  EXPECT_TRUE(fs::exists(target + "/IPC-2581/Demo.xml"));
  EXPECT_EQ(run_calls[0]["timeout"], 30);
  // A folder that cannot be made (a file holds its name): nothing copied.
  const std::string blocked = dir.write("blocked", "").string();
  reply = manufacturing::export_format({{"filePath", pcb}, {"outputDir", blocked}}, "ipc2581", seams());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "copy_failed");
  EXPECT_EQ(reply["error"], "no file could be copied into " + blocked);
  EXPECT_EQ(reply["files"], json::array());
  EXPECT_EQ(reply["file"], nullptr);
}

TEST_F(FormatExport, NotWrittenAndNoProject) {
  json reply = manufacturing::export_format({{"filePath", pcb}}, "ipc356", seams());
  EXPECT_EQ(reply["errorCode"], "not_written");
  EXPECT_EQ(reply["error"], "Zeziru's ipc356 output wrote no file");
  EXPECT_TRUE(reply["reply"].get<std::string>().starts_with("no OutJob carries Test Points on this install: "));
  EXPECT_EQ(reply["outjob"], nullptr);
  // An empty assembly template takes away the Pick Place and BOM_PartType outputs, and the export
  // stops even though only ODB was asked for. The template is put back below so that the later
  // cases reach their own errors.
  docs.write("OutputJobs/Assembly.OutJob", "");
  reply = manufacturing::export_format({{"filePath", pcb}}, "odb", seams());
  EXPECT_EQ(reply["errorCode"], "not_written");
  EXPECT_EQ(reply["reply"], "the templates have no [\"Pick Place\", \"BOM_PartType\"] output");
  docs.write("OutputJobs/Assembly.OutJob", kTemplate);
  const std::string lone = dir.write("elsewhere/Lone.PcbDoc", "").string();
  reply = manufacturing::export_format({{"filePath", lone}}, "odb", seams());
  EXPECT_EQ(reply["errorCode"], "no_project");
  // A project listing the board under a sub-folder still counts.
  dir.write("elsewhere/Sub.PrjPcb", "[Document1]\r\nDocumentPath=boards\\Lone.PcbDoc\r\n");
  // The code changes from no_project to not_written: the project is now found although its listed
  // path has an extra folder, and the export stops only because that project lists no OutJob.
  reply = manufacturing::export_format({{"filePath", lone}}, "odb", seams());
  EXPECT_EQ(reply["errorCode"], "not_written");
  EXPECT_EQ(reply["reply"], (dir.path() / "elsewhere/Sub.Manufacturing.OutJob").string() + " is not a document of " +
                                (dir.path() / "elsewhere/Sub.PrjPcb").string() + ": an OutJob outside the project writes nothing");
}

}  // namespace
