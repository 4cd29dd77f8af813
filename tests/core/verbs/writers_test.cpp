// The board file writer verbs against a scripted agent serving the stand-in's
// writers board: what is refused before the board is read, what reaches the
// engine's writer, the folder and file names, and both write failures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

#include "support/fake_port.hpp"
#include "support/paths.hpp"
#include "outputs/manufacturing/writers.hpp"

using nlohmann::json;

namespace {

// Only an explicit ok of false makes the reply a failure; data without an ok member, such as a
// plain layer stack, succeeds. The flag is worked out before data is moved into the reply.
json agent_reply(json data) {
  const bool ok = !(data.contains("ok") && data["ok"] == false);
  return {{"success", ok}, {"roundtripMs", 3}, {"data", std::move(data)}};
}

json writers_board() {
  std::ifstream in(std::string(FERROLINK_FIXTURES) + "/../../standin/fixtures/demo/writers-board.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// The fake port answering the board reads as the stand-in's agent does, with
// the commands and opened paths it records; and the folders made and the
// files written.
struct Scripted : FakePort {
  // Each agent parses its own copy, so a test can change the board's file name without touching
  // another agent.
  json file = writers_board();
  bool pours_fail = false;
  // Empty means that the folder is made; a text is the error that make_folder answers with.
  std::optional<std::string> folder_failure;
  // The default lies beyond the number of files any test here writes, so by default no write
  // fails.
  std::size_t fail_write_at = 99;  // the number of the write that fails
  std::vector<std::string> folders;
  // Holds path and content of the writes that succeeded, in order.
  std::vector<std::pair<std::string, std::string>> written;
  std::vector<json> writer_inputs;

  Scripted() {
    answers["layer_stack"] = [this](const pcb::AgentCommand&) { return agent_reply(file["layer_stack"]); };
    answers["pour_state"] = [this](const pcb::AgentCommand&) -> json {
      if (pours_fail) return {{"success", false}, {"errorCode", "agent_timeout"}, {"error", "late"}};
      const json& state = file["routing_state"];
      json polys = json::array();
      for (std::size_t i = 0; i < state["polys"].size(); ++i) {
        // Each entry is put together from routing_state, pour_info and pour_names by the same
        // index, so the three lists in the fixture must run in step.
        const json& p = state["polys"][i];
        polys.push_back({p[0], p[1], i, p[2], file["pour_info"][i]["regions"], file["pour_names"][i], 0});
      }
      return agent_reply({{"ok", true}, {"file", state["file"]}, {"polys", polys}});
    };
    // Every command without an entry of its own is answered with the routing state, the board read
    // among them.
    otherwise = [this](const pcb::AgentCommand&) { return agent_reply(file["routing_state"]); };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;
  // The open fails with this error code.
  void fail_open(std::string code) {
    // The code is captured by value, because the parameter is gone by the time the port calls
    // this. The path that was to be opened comes back as the error text.
    open_failure = [code](const std::string& path) -> std::optional<json> {
      return json{{"success", false}, {"errorCode", code}, {"error", path}};
    };
  }

  // The result refers to this agent and its lambdas hold `this`, so the agent must outlive it. The
  // DXF and GenCAD writers keep their defaults, and a test replaces one to see its input or to
  // script its reply.
  manufacturing::WriterIo io() {
    manufacturing::WriterIo io{*this};
    io.make_folder = [this](const std::string& folder) -> std::optional<std::string> {
      folders.push_back(folder);
      return folder_failure;
    };
    io.write_file = [this](const std::string& path, std::string_view bytes) -> std::optional<std::string> {
      // Only successful writes are stored, so size plus one is the number of the current write.
      // With fail_write_at 2 the first file is stored, and the second finds 1 + 1 = 2 and fails.
      if (written.size() + 1 == fail_write_at) return "Permission denied";
      written.emplace_back(path, bytes);
      return std::nullopt;
    };
    return io;
  }
};

json dxf_args(json layers) { return {{"layers", std::move(layers)}}; }

}  // namespace

TEST(DxfExportVerb, LayersAreRequiredBeforeTheBoardIsRead) {
  // A missing member, an empty list, a bare text and a null are all refused alike, and the empty
  // command list shows that the board was not read for it.
  for (const json& args : {json::object(), dxf_args(json::array()), dxf_args("Edge.Cuts"), dxf_args(nullptr)}) {
    Scripted agent;
    const json reply = manufacturing::export_dxf_reply(args, agent.io());
    EXPECT_EQ(reply, (json{{"success", false},
                           {"errorCode", "bad_args"},
                           {"error", R"(layers is required: ["Edge.Cuts", "F.Cu", ...])"},
                           {"_hint", "Edge.Cuts with contours:true is the enclosure drawing."}}))
        << args;
    EXPECT_TRUE(agent.commands().empty()) << args;
  }
  // A non-empty list reaches the writer, which judges its elements.
  Scripted agent;
  EXPECT_EQ(manufacturing::export_dxf_reply(dxf_args({1, 2}), agent.io())["errorCode"], "bad_args");
  EXPECT_FALSE(agent.commands().empty());
}

TEST(DxfExportVerb, WritesEachLayerBesideTheBoard) {
  Scripted agent;
  // A Windows path makes the verb join folder and file names with backslashes.
  agent.file["routing_state"]["file"] = "C:\\b\\Main.PcbDoc";
  const json reply = manufacturing::export_dxf_reply(
      {{"layers", {"Edge.Cuts", "F.Cu", "Nowhere"}}, {"titleBlock", true}, {"useDrillOrigin", "true"}}, agent.io());
  EXPECT_EQ(agent.folders, std::vector<std::string>{"C:\\b\\DXF"});
  ASSERT_EQ(agent.written.size(), 2u);
  // The dot in the layer name becomes an underscore, so Edge.Cuts on the board Main gives
  // Main-Edge_Cuts.dxf.
  EXPECT_EQ(agent.written[0].first, "C:\\b\\DXF\\Main-Edge_Cuts.dxf");
  EXPECT_EQ(agent.written[1].first, "C:\\b\\DXF\\Main-F_Cu.dxf");
  EXPECT_TRUE(agent.written[1].second.ends_with("0\nENDSEC\n0\nEOF\n"));
  EXPECT_EQ(reply["files"][0], (json{{"entities", 5}, {"layer", "Edge.Cuts"}, {"path", "C:\\b\\DXF\\Main-Edge_Cuts.dxf"}}));
  // useDrillOrigin was passed as the text "true", not as a JSON true, so it is not listed as an
  // option that was asked for.
  EXPECT_EQ(reply["optionsNotApplied"], json::array({"titleBlock"}));
  EXPECT_EQ(reply["outputDir"], "C:\\b\\DXF");
  EXPECT_EQ(reply["unknownLayers"], json::array({"Nowhere"}));
  // One unknown layer is enough to make success false, although the files of the two known layers
  // were written.
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["poursAsDrawn"], json::array());
  EXPECT_EQ(reply["units"], "mm");
  EXPECT_EQ(reply["windowEtiquette"], "background");
  EXPECT_EQ(reply["writtenFrom"], "board model");
  EXPECT_EQ(agent.commands(), (std::vector<std::string>{"routing_state", "layer_stack", "pour_state"}));

  // An entry without a name, from a writer that gives none.
  Scripted unnamed;
  unnamed.file["routing_state"]["file"] = "C:\\b\\Main.PcbDoc";
  manufacturing::WriterIo io = unnamed.io();
  io.dxf_writer = [](const json&) { return json{{"files", {{{"layer", "X"}, {"entities", 0}}}}}; };
  const json named = manufacturing::export_dxf_reply({{"layers", {"X"}}, {"outputDir", "/out"}}, io);
  // The file name falls back to the word layer, not to the entry's own layer X. The missing text
  // below gives an empty file, and the missing success is passed on as null.
  EXPECT_EQ(named["files"][0]["path"], "/out/Main-layer.dxf");
  EXPECT_EQ(unnamed.written[0].second, "");
  EXPECT_EQ(named["success"], nullptr);
}

TEST(DxfExportVerb, UnknownLayersAndFailedPoursReachTheWriter) {
  Scripted agent;
  agent.pours_fail = true;
  manufacturing::WriterIo io = agent.io();
  // Static, so that the lambda can fill it without a capture.
  static json seen;
  io.dxf_writer = [](const json& input) {
    seen = input;
    return eda_checks::writers::dxf::export_dxf(input);
  };
  const json reply = manufacturing::export_dxf_reply({{"layers", {"F.Cu"}}, {"units", "in"}, {"filePath", "C:\\w.PcbDoc"}}, io);
  EXPECT_EQ(agent.opened, std::vector<std::string>{"C:\\w.PcbDoc"});
  // A failed pour read does not stop the export: the failure itself goes to the writer as pours,
  // and the layer is then named in poursAsDrawn.
  EXPECT_EQ(seen["pours"], (json{{"success", false}, {"errorCode", "agent_timeout"}, {"error", "late"}}));
  EXPECT_EQ(seen["args"]["units"], "in");
  EXPECT_EQ(reply["poursAsDrawn"], json::array({"F.Cu"}));
  EXPECT_EQ(reply["success"], true);

  Scripted unknown;
  const json only_unknown = manufacturing::export_dxf_reply(dxf_args({"Nowhere"}), unknown.io());
  EXPECT_EQ(only_unknown["unknownLayers"], json::array({"Nowhere"}));
  EXPECT_EQ(only_unknown["files"], json::array());
  EXPECT_EQ(only_unknown["success"], false);
}

TEST(DxfExportVerb, FailuresAnswerAsTheyCome) {
  Scripted closed;
  closed.fail_open("file_not_found");
  EXPECT_EQ(manufacturing::export_dxf_reply({{"layers", {"F.Cu"}}, {"filePath", "C:\\x.PcbDoc"}}, closed.io())["errorCode"],
            "file_not_found");
  // The open comes before any board read, so its failure leaves the command list empty.
  EXPECT_TRUE(closed.commands().empty());

  Scripted no_file;
  no_file.file["routing_state"]["file"] = "";
  const json unnamed = manufacturing::export_dxf_reply(dxf_args({"F.Cu"}), no_file.io());
  // A board without a file name gives no folder to write beside, so none is made and the reply has
  // no files member.
  EXPECT_TRUE(no_file.folders.empty());
  EXPECT_EQ(unnamed["file"], "") << unnamed.dump().substr(0, 300);
  EXPECT_FALSE(unnamed.contains("files"));

  Scripted folder;
  folder.folder_failure = "Access is denied";
  // The folder's error text is passed on as it is, while a failed file write has its path put in
  // front.
  EXPECT_EQ(manufacturing::export_dxf_reply(dxf_args({"F.Cu"}), folder.io()),
            (json{{"success", false}, {"errorCode", "write_failed"}, {"error", "Access is denied"}}));

  Scripted second;
  second.fail_write_at = 2;
  const json failed = manufacturing::export_dxf_reply({{"layers", {"F.Cu", "B.Cu"}}, {"outputDir", "/out"}}, second.io());
  EXPECT_EQ(failed, (json{{"success", false}, {"errorCode", "write_failed"}, {"error", "/out/Writers-B_Cu.dxf: Permission denied"}}));
  // The file written before the failure stays; nothing is rolled back.
  ASSERT_EQ(second.written.size(), 1u);
  EXPECT_EQ(second.written[0].first, "/out/Writers-F_Cu.dxf");
}

TEST(BoardFileStem, NameWithoutItsLastExtension) {
  // Only the last dot of the file name counts: x.tar.gz gives x.tar, and the dot in the folder b.c
  // is ignored. A leading dot starts no extension, so .hidden stays whole, and an empty name
  // becomes board.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\b\\Main.PcbDoc", "Main"}, {"/a/b.c/x.tar.gz", "x.tar"}, {"C:\\b\\.hidden", ".hidden"},
      {"Main", "Main"},               {"C:\\b\\", "board"},         {"", "board"},
      {"a/b/Main.", "Main"}};
  for (const auto& [path, stem] : cases) EXPECT_EQ(manufacturing::board_file_stem(path), stem) << path;
}

TEST(GencadExportVerb, WritesTheCadFileBesideTheBoard) {
  Scripted agent;
  agent.file["routing_state"]["file"] = "C:\\b\\Main.PcbDoc";
  manufacturing::WriterIo io = agent.io();
  static json seen;
  io.gencad_writer = [](const json& input) {
    seen = input;
    return eda_checks::writers::gencad::export_gencad(input);
  };
  const json reply = manufacturing::export_gencad_reply(
      {{"uniquePins", 1}, {"flipBottomPads", true}, {"useDrillOrigin", "true"}, {"units", "mm"}}, io);
  // Only a JSON true turns uniquePins on, so the 1 arrives as false. The title is the board's file
  // stem, and units is not handed on.
  EXPECT_EQ(seen["args"], (json{{"title", "Main"}, {"uniquePins", false}}));
  // The single CAD file goes straight into the board's folder, without a subfolder like the DXF
  // export's.
  EXPECT_EQ(agent.folders, std::vector<std::string>{"C:\\b"});
  ASSERT_EQ(agent.written.size(), 1u);
  EXPECT_EQ(agent.written[0].first, "C:\\b\\Main.cad");
  EXPECT_NE(agent.written[0].second.find("DRAWING \"Main\"\n"), std::string::npos);
  EXPECT_EQ(reply["file"], "C:\\b\\Main.cad");
  EXPECT_EQ(reply["optionsNotApplied"], json::array({"flipBottomPads"}));
  EXPECT_EQ(reply["counts"]["components"], 3);
  EXPECT_EQ(reply["success"], true);
  // The answer gives inches although mm was asked for.
  EXPECT_EQ(reply["units"], "in");
  EXPECT_EQ(reply["windowEtiquette"], "background");
  // The file's content is taken out of the reply, which names the path instead.
  EXPECT_FALSE(reply.contains("text"));
  manufacturing::export_gencad_reply({{"uniquePins", true}}, io);
  EXPECT_EQ(seen["args"]["uniquePins"], true);

  // A writer reply without a text is answered unchanged; both write failures.
  Scripted refused;
  manufacturing::WriterIo refusing = refused.io();
  refusing.gencad_writer = [](const json&) { return json{{"success", false}, {"errorCode", "bad_args"}}; };
  EXPECT_EQ(manufacturing::export_gencad_reply(json::object(), refusing), (json{{"success", false}, {"errorCode", "bad_args"}}));
  // With no text to write, the verb stops before it makes a folder.
  EXPECT_TRUE(refused.folders.empty());
  Scripted folder;
  folder.folder_failure = "Access is denied";
  EXPECT_EQ(manufacturing::export_gencad_reply({{"outputDir", "/out"}}, folder.io())["error"], "Access is denied");
  Scripted file;
  file.fail_write_at = 1;
  EXPECT_EQ(manufacturing::export_gencad_reply({{"outputDir", "/out"}}, file.io())["error"], "/out/Writers.cad: Permission denied");
}

// What the writers warn of reaches the verb's caller: a layer with nothing on
// it answers its file and the reason it is empty.
TEST(DxfExportVerb, TheWritersWarningsReachTheCaller) {
  Scripted agent;
  agent.file["routing_state"]["file"] = "C:\\b\\Main.PcbDoc";
  // L60 is a valid layer name with nothing on it, so unlike Nowhere in the earlier test it gets a
  // file, with no entities and a warning.
  const json reply = manufacturing::export_dxf_reply({{"layers", {"B.Paste", "L60"}}}, agent.io());
  ASSERT_EQ(agent.written.size(), 2u);
  EXPECT_EQ(reply["files"][0]["entities"], 2);  // R2's two pads on the bottom
  EXPECT_EQ(reply["files"][1]["entities"], 0);
  EXPECT_EQ(reply["warnings"], json::array({"L60: no track, arc, pad, via or pour of the board model lies on this layer "
                                            "(texts are not drawn), so the file is empty"}));
  const json fine = manufacturing::export_dxf_reply({{"layers", {"F.Paste"}}}, agent.io());
  EXPECT_EQ(fine["files"][0]["entities"], 3);
  // The member is left out when there is nothing to warn of; it is not an empty list.
  EXPECT_FALSE(fine.contains("warnings"));
}
