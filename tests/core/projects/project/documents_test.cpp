// The open-document list as the agent gives it: whether a document has
// unsaved changes, and the document in front.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

using Open = std::expected<json, json>;

// An agent answer that worked. Leaving out current gives null, which stands for no document in
// front.
Open listed(json documents, json current = nullptr) {
  return json{{"ok", true}, {"current", std::move(current)}, {"documents", std::move(documents)}};
}

}  // namespace

TEST(OpenDocuments, ChangeStateFromTheSetAndZezirusFlag) {
  using enum project::ChangeState;
  // The error side of the expected: the agent could not give the list at all.
  const Open failed = std::unexpected(json{{"success", false}, {"errorCode", "agent_timeout"}});
  struct Case {
    Open open;
    project::ChangeState want;
  };
  // A failed call and a documents value that is not an array both give cannot_tell, while an empty
  // list gives not_changed. The third row lists the board twice in different spellings, and the
  // changed entry counts although it comes second. The text "true" is not taken as the flag.
  const std::vector<Case> cases = {
      {failed, cannot_tell},
      {json{{"ok", true}, {"documents", "none"}}, cannot_tell},
      {listed({{{"file", "c:/work/b.pcbdoc"}, {"modified", false}}, {{"file", "C:\\Work\\B.PcbDoc"}, {"modified", true}}}), changed},
      {listed({{{"file", "C:\\Work\\B.PcbDoc"}, {"modified", "true"}}}), not_changed},
      {listed(json::array()), not_changed},
  };
  for (const Case& c : cases) EXPECT_EQ(project::change_state_in("C:\\Work\\B.PcbDoc", c.open), c.want);
  // Marked with forward slashes and asked for in lower case with backslashes, the path still
  // matches. The mark decides even when the list failed.
  project::mark_unsaved_edit("C:/Work/B.PcbDoc");
  EXPECT_EQ(project::change_state_in("c:\\work\\b.pcbdoc", failed), changed);
  // The mark outlives the test, so it is removed here; otherwise a later question about this path
  // would answer changed.
  project::clear_unsaved_edit("C:/Work/B.PcbDoc");
}

TEST(OpenDocuments, DocumentInFront) {
  EXPECT_EQ(project::document_info_of(listed(json::array()))["errorCode"], "no_document");
  const Open failed = std::unexpected(json{{"success", false}, {"errorCode", "agent_refused"}});
  // The agent's failure is passed on unaltered.
  EXPECT_EQ(project::document_info_of(failed), failed.error());

  // Never saved: no path; the entry matches ignoring ASCII case, not across separators.
  const json unsaved = project::document_info_of(
      listed({{{"file", "C:/a/B.SchDoc"}, {"modified", false}}, {{"file", "c:\\A\\b.schdoc"}, {"modified", true}, {"kind", "SCH"}}},
             "C:\\a\\B.SchDoc"));
  EXPECT_EQ(unsaved["saved"], false);
  EXPECT_EQ(unsaved["path"], nullptr);
  EXPECT_EQ(unsaved["name"], "B.SchDoc");
  // The first entry differs from current in its separators and is passed over, so the flag comes
  // from the second.
  EXPECT_EQ(unsaved["modified"], true);
  EXPECT_EQ(unsaved["kind"], "schematic");
  EXPECT_EQ(unsaved["project"], nullptr);
  // The entries keep their order, and the agent's own kind, "SCH", moves to zeziruKind.
  EXPECT_EQ(unsaved["openDocuments"][1], (json{{"kind", "schematic"}, {"modified", true}, {"name", "b.schdoc"},
                                                {"path", "c:\\A\\b.schdoc"}, {"zeziruKind", "SCH"}}));

  TempDir dir;
  const std::string board = dir.write("Board.PcbDoc", "x").string();
  project::mark_unsaved_edit(board);
  const json saved = project::document_info_of(listed({{{"file", board}, {"modified", false}}}, board));
  EXPECT_EQ(saved["path"], board);
  // The list says false, but the mark set above counts as a change.
  EXPECT_EQ(saved["modified"], true);
  EXPECT_EQ(saved["kind"], "board");
  EXPECT_EQ(saved["project"], nullptr);  // no project in its folder lists it
  const std::string prj = dir.write("P.PrjPcb", "[Document1]\r\nDocumentPath=Board.PcbDoc\r\n").string();
  // The same question now finds the project, so the folder is looked at again on each call. The
  // entry has no modified field here, which is accepted.
  EXPECT_EQ(project::document_info_of(listed({{{"file", board}}}, board))["project"], prj);
  project::clear_unsaved_edit(board);
}
