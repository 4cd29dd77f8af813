// Closing all documents without losing work, with the save and the agent's
// close answered by the fake port.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// The path as the agent is given it: every "/" a "\".
std::string backslashed(std::string text) {
  std::ranges::replace(text, '/', '\\');
  return text;
}

// The saves (their filePath) and the agent's closes (the paths the agent is
// given) asked through the fake port; the closes refused are named as given.
struct Recorder {
  // Both lists keep the order of the calls, so comparing a whole vector checks order and count as
  // well as paths.
  std::vector<std::string> saves, closes;
  json save_reply = {{"success", true}};
  // Entries need backslashes, because the lookup uses the path exactly as the agent receives it.
  // An entry with forward slashes would match nothing and the close would go through.
  std::set<std::string> refuse_close;
  FakePort port;

  // Both answers capture this, so they write to the lists of the Recorder they were built in. It
  // has to stay in place for as long as its port is used.
  Recorder() {
    port.save_answer = [this](const json& args) {
      saves.push_back(args.at("filePath").get<std::string>());
      // Read when the save is asked for, not when the answer is installed, so a test can still
      // change save_reply after construction.
      return save_reply;
    };
    port.answers["close_document"] = [this](const pcb::AgentCommand& c) {
      const std::string& p = c.params.at(0).second;
      closes.push_back(p);
      // A refused close still succeeds as a call: the outer success stays true, and the refusal
      // shows only inside data, where ok is false and closed is absent.
      return refuse_close.contains(p) ? json{{"success", true}, {"data", {{"ok", false}}}}
                                      : json{{"success", true}, {"data", {{"ok", true}, {"closed", true}}}};
    };
  }
  zeziru::Port& io() { return port; }
};

json doc(const std::string& file, bool modified = false) { return {{"file", file}, {"modified", modified}}; }

}  // namespace

// The project stands first in the open list, yet it closes after both sheets. The two OvixAgent_1
// files and the entry with an empty file turn up nowhere in the reply, not even in keptOpen.
TEST(CloseAll, ProjectsCloseLastAndAgentScriptsStay) {
  TempDir dir;
  // The files are really written, since a document whose path names no file counts as scratch and
  // would be kept open instead of closed.
  const std::string prj = dir.write("P.PrjPcb", "").string(), a = dir.write("A.SchDoc", "").string(),
                    b = dir.write("B.SchDoc", "").string(), script = dir.write("OvixAgent_1.pas", "").string(),
                    scripts = dir.write("OvixAgent_1.PrjScr", "").string();
  Recorder r;
  const json reply = project::close_all_documents_in(
      json::object(), {{"documents", {doc(prj), doc(a), doc(scripts), doc(b), doc(script), doc("")}}}, r.io());
  // The agent gets full paths, while the lists in the reply hold bare file names.
  EXPECT_EQ(r.closes, (std::vector<std::string>{backslashed(a), backslashed(b), backslashed(prj)}));
  EXPECT_EQ(reply["closed"], (json{"A.SchDoc", "B.SchDoc", "P.PrjPcb"}));
  EXPECT_EQ(reply["saved"], json::array());
  EXPECT_EQ(reply["keptOpen"], json::array());
  EXPECT_EQ(reply["success"], true);

  // A documents value that is not an array counts as an empty list, so nothing closes and nothing
  // throws.
  const json none = project::close_all_documents_in(json::object(), {{"documents", "x"}}, r.io());
  EXPECT_EQ(none["closed"], json::array());
  EXPECT_EQ(none["keptOpen"], json::array());
}

TEST(CloseAll, UnderAFolder) {
  // The prefix comes out in lower case, with backslashes and a single one at the end: the two
  // trailing slashes here still give one.
  EXPECT_EQ(project::folder_prefix("C:/Work/ProjA//"), "c:\\work\\proja\\");
  const std::string prefix = project::folder_prefix("C:/Work/ProjA/");
  EXPECT_TRUE(project::lies_under("C:\\work\\proja\\Main.SchDoc", prefix));
  EXPECT_TRUE(project::lies_under("c:/WORK/ProjA/x/Main.SchDoc", prefix));
  // The final backslash of the prefix keeps this sibling folder out. Without it, "c:\work\projab"
  // would begin with "c:\work\proja" and count as inside.
  EXPECT_FALSE(project::lies_under("C:\\Work\\ProjAB\\Main.SchDoc", prefix));

  TempDir dir;
  // Both files have the same name, so only the folder can decide which one closes.
  const std::string in = dir.write("In/A.SchDoc", "").string(), out = dir.write("Out/A.SchDoc", "").string();
  Recorder r;
  project::close_all_documents_in({{"under", (dir.path() / "In").string() + "/"}}, {{"documents", {doc(in), doc(out)}}},
                                  r.io());
  EXPECT_EQ(r.closes, std::vector<std::string>{backslashed(in)});
}

// A changed file is saved and closed when save is set, closed unsaved when only discardUnsaved is
// set, and otherwise kept. A scratch document is kept unless includeScratch is set, and even then
// a changed one closes only with discardUnsaved.
TEST(CloseAll, ChangedAndScratchDocuments) {
  TempDir dir;
  const std::string board = dir.write("B.PcbDoc", "").string();
  const std::string scratch = "PCB1.PcbDoc";  // names no file
  // The closes are written here with forward slashes and converted in the loop. An entry of kept
  // has name and why, plus detail when a save failed.
  struct Case {
    const char* what;
    json args;
    json documents;
    json save_reply;
    std::vector<std::string> saves, closes;
    json closed, saved, kept;
  };
  const json ok = {{"success", true}};
  // Where save is given as the string "true" it does not count as set, so no save is asked for and
  // the board stays open. The three levels of braces in a kept cell make an array holding one
  // object; one level fewer would make the bare object.
  const Case cases[] = {
      {"changed, kept", json::object(), json::array({doc(board, true)}), ok, {}, {}, json::array(), json::array(),
       {{{"name", "B.PcbDoc"}, {"why", "unsaved changes"}}}},
      {"changed, save and discard: saved then closed", {{"save", true}, {"discardUnsaved", true}}, json::array({doc(board, true)}), ok,
       {board}, {board}, {"B.PcbDoc"}, {"B.PcbDoc"}, json::array()},
      {"changed, discard", {{"discardUnsaved", true}}, json::array({doc(board, true)}), ok, {}, {board}, {"B.PcbDoc"}, json::array(),
       json::array()},
      {"save failed", {{"save", true}}, json::array({doc(board, true)}), {{"success", false}, {"error", "disk full"}}, {board}, {},
       json::array(), json::array(), {{{"detail", "disk full"}, {"name", "B.PcbDoc"}, {"why", "save failed"}}}},
      {"save reply not a boolean true", {{"save", "true"}}, json::array({doc(board, true)}), ok, {}, {}, json::array(), json::array(),
       {{{"name", "B.PcbDoc"}, {"why", "unsaved changes"}}}},
      {"unchanged closes, no save", {{"save", true}}, json::array({doc(board)}), ok, {}, {board}, {"B.PcbDoc"}, json::array(),
       json::array()},
      {"scratch kept", {{"discardUnsaved", true}}, json::array({doc(scratch, true)}), ok, {}, {}, json::array(), json::array(),
       {{{"name", "PCB1.PcbDoc"}, {"why", "scratch"}}}},
      {"scratch, included and discarded", {{"includeScratch", true}, {"discardUnsaved", true}}, json::array({doc(scratch, true)}), ok,
       {}, {scratch}, {"PCB1.PcbDoc"}, json::array(), json::array()},
      {"scratch, included, unchanged", {{"includeScratch", true}}, json::array({doc(scratch)}), ok, {}, {scratch}, {"PCB1.PcbDoc"},
       json::array(), json::array()},
      {"scratch, included, changed, save plays no part", {{"includeScratch", true}, {"save", true}}, json::array({doc(scratch, true)}),
       ok, {}, {}, json::array(), json::array(), {{{"name", "PCB1.PcbDoc"}, {"why", "unsaved changes"}}}},
  };
  for (const Case& c : cases) {
    // A new Recorder for each row, so the saves and closes of one row do not add to the next.
    Recorder r;
    r.save_reply = c.save_reply;
    const json reply = project::close_all_documents_in(c.args, {{"documents", c.documents}}, r.io());
    EXPECT_EQ(r.saves, c.saves) << c.what;
    std::vector<std::string> closes;
    for (const std::string& p : c.closes) closes.push_back(backslashed(p));
    EXPECT_EQ(r.closes, closes) << c.what;
    EXPECT_EQ(reply["closed"], c.closed) << c.what;
    EXPECT_EQ(reply["saved"], c.saved) << c.what;
    EXPECT_EQ(reply["keptOpen"], c.kept) << c.what;
  }
}

TEST(CloseAll, UnsavedEditsCountAndUnconfirmedClosesAreInNoList) {
  TempDir dir;
  const std::string board = dir.write("B.PcbDoc", "").string();
  // The list below calls the board unchanged, but this mark alone makes it count as changed, which
  // is why save leads to a save.
  project::mark_unsaved_edit(board);
  Recorder r;
  r.refuse_close.insert(backslashed(board));
  const json reply = project::close_all_documents_in({{"save", true}}, {{"documents", {doc(board)}}}, r.io());
  EXPECT_EQ(r.saves, std::vector<std::string>{board});
  // Braces around a single string build a one-element array in nlohmann json, not a string.
  EXPECT_EQ(reply["saved"], json{"B.PcbDoc"});
  EXPECT_EQ(reply["closed"], json::array());
  EXPECT_EQ(reply["keptOpen"], json::array());
  EXPECT_TRUE(project::has_unsaved_edit(board));  // not confirmed closed

  // The mark survived the refused close, so the board still counts as changed and needs
  // discardUnsaved to close. This time the close is confirmed, and that clears the mark.
  r.refuse_close.clear();
  project::close_all_documents_in({{"discardUnsaved", true}}, {{"documents", {doc(board)}}}, r.io());
  EXPECT_FALSE(project::has_unsaved_edit(board));
}
