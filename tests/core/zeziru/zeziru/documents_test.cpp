// Document kinds, the open diagnosis and the unsaved-edit set.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "zeziru/zeziru/zeziru.hpp"

using nlohmann::json;

TEST(DocumentKind, AcceptedAndRefused) {
  EXPECT_FALSE(zeziru::check_document_kind("C:\\Work\\Board.PcbDoc"));
  // Compares the whole reply, so an empty path must be refused without an errorCode, unlike an
  // unsupported kind.
  EXPECT_EQ(*zeziru::check_document_kind(""), json({{"error", "path is required"}, {"success", false}}));
  const auto refused = zeziru::check_document_kind("board.kicad_pcb");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["errorCode"], "unsupported_document");
  EXPECT_NE((*refused)["error"].get<std::string>().find("'.kicad_pcb'"), std::string::npos);
  EXPECT_EQ((*refused)["supported"].size(), 14u);
  // Without a dot there is no extension to name, so the message quotes the whole path in lower
  // case.
  EXPECT_NE((*zeziru::check_document_kind("C:\\NoDot"))["error"].get<std::string>().find("'.c:\\nodot'"),
            std::string::npos);
}

TEST(OpenDiagnosis, SilentNonOpening) {
  // The agent reports success but the document was not shown, which is the case the diagnosis
  // turns into an error.
  const json not_shown = {{"success", true}, {"data", {{"ok", true}, {"shown", false}}}};
  // A project file passes through unchanged, even though it was not shown.
  EXPECT_EQ(zeziru::diagnose_open_reply("C:\\p\\A.PrjPcb", not_shown, true), not_shown);
  const json missing = zeziru::diagnose_open_reply("/x/B.PcbDoc", not_shown, false);
  EXPECT_EQ(missing["errorCode"], "file_not_found");
  EXPECT_EQ(missing["error"], "/x/B.PcbDoc does not exist on this machine");
  // The agent's data is kept beside the new error.
  EXPECT_EQ(missing["data"]["ok"], true);
  EXPECT_EQ(zeziru::diagnose_open_reply("/x/B.PcbDoc", not_shown, true)["errorCode"], "document_not_opened");
  const json failed = {{"success", false}, {"errorCode", "agent_timeout"}};
  // A reply that already failed keeps its own error, even when the file is missing.
  EXPECT_EQ(zeziru::diagnose_open_reply("/x/B.PcbDoc", failed, false), failed);
  const json shown = {{"success", true}, {"data", {{"shown", true}}}};
  EXPECT_EQ(zeziru::diagnose_open_reply("/x/B.PcbDoc", shown, true), shown);
}

TEST(UnsavedEdits, KeysIgnoreSlashesAndCase) {
  project::mark_unsaved_edit("C:/Work/Board.PcbDoc");
  EXPECT_TRUE(project::has_unsaved_edit("c:\\work\\board.pcbdoc"));
  // Marking twice still needs only one clear, so marks are not counted.
  project::mark_unsaved_edit("C:/Work/Board.PcbDoc");
  project::clear_unsaved_edit("C:\\WORK\\BOARD.PCBDOC");
  EXPECT_FALSE(project::has_unsaved_edit("C:/Work/Board.PcbDoc"));
  // An empty path is not recorded.
  project::mark_unsaved_edit("");
  EXPECT_FALSE(project::has_unsaved_edit(""));
  project::clear_unsaved_edit("never there");
}
