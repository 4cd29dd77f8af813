// The current document kept around the verbs that open or focus others: the
// keeper against a played list of current documents, and which calls it keeps.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "verbs/focus.hpp"

using nlohmann::json;

namespace {

// Zeziru's current document as the keeper asks it: `current` before the work,
// what the work leaves, and every document made current again.
struct Documents {
  // Empty means Zeziru could not tell; an empty string means that it answered and no document was
  // current.
  std::optional<std::string> current;
  // Empty means the work leaves the current document as it was.
  std::optional<std::string> left_by_work;
  // When false, a request to activate is still recorded but refused, and `current` stays as the
  // work left it.
  bool activates = true;
  std::vector<std::string> activated;

  // The first function asks for the current document, the second activates one. Both capture
  // `this`, so the result must not outlive this object.
  verbs::DocumentIo io() {
    return {[this] { return current; },
            [this](const std::string& path) {
              // Recorded before the outcome is decided, so that a refused attempt shows up as
              // well.
              activated.push_back(path);
              if (activates) current = path;
              return activates;
            }};
  }
  json run(const verbs::DocumentIo& io) {
    return verbs::with_document_kept(
        [this] {
          if (left_by_work) current = left_by_work;
          return json{{"success", true}};
        },
        io);
  }
};

}  // namespace

// Each row gives the document before the work, the one the work leaves, and whether Zeziru agrees
// to activate. The keeper acts only if the first is known, not empty and different from the
// second; the reply then gains documentRestored or documentNotRestored, and otherwise stays as the
// work returned it.
TEST(DocumentKept, TheDocumentCurrentBeforeIsCurrentAfter) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::optional<std::string> left;
    bool activates;
    std::vector<std::string> activated;
    json reply;
  };
  // Paths are compared without regard to case or slash direction, so c:/d/BOARD.PcbDoc counts as
  // the same document and is not activated again.
  const Case cases[] = {
      {"the work left another document current", "C:\\d\\Board.PcbDoc", "C:\\d\\Main.SchDoc", true,
       {"C:\\d\\Board.PcbDoc"}, {{"success", true}, {"documentRestored", "C:\\d\\Board.PcbDoc"}}},
      {"the same document, written another way", "C:\\d\\Board.PcbDoc", "c:/d/BOARD.PcbDoc", true, {},
       {{"success", true}}},
      {"nothing changed", "C:\\d\\Board.PcbDoc", std::nullopt, true, {}, {{"success", true}}},
      {"no document was current", "", "C:\\d\\Main.SchDoc", true, {}, {{"success", true}}},
      {"Zeziru could not tell", std::nullopt, "C:\\d\\Main.SchDoc", true, {}, {{"success", true}}},
      {"Zeziru would not bring it back", "C:\\d\\Board.PcbDoc", "C:\\d\\Main.SchDoc", false,
       {"C:\\d\\Board.PcbDoc"}, {{"success", true}, {"documentNotRestored", "C:\\d\\Board.PcbDoc"}}},
  };
  for (const Case& c : cases) {
    Documents docs{c.before, c.left, c.activates, {}};
    EXPECT_EQ(docs.run(docs.io()), c.reply) << c.what;
    EXPECT_EQ(docs.activated, c.activated) << c.what;
    // Limited to rows with a successful activation: in the others `current` rightly stays what the
    // work left, such as the path in its other spelling.
    if (c.activates && !c.activated.empty()) {
      EXPECT_EQ(docs.current, c.before) << c.what;
    }
  }
}

TEST(DocumentKept, OnlyTheVerbsThatOpenOthersAndNotAPictureAskedByName) {
  // The arguments matter for some verbs: show_2d_board is kept without a filePath but not with
  // one, as the caller then asked for that document. For check_silkscreen a libraryPath changes
  // nothing.
  const std::tuple<const char*, json, bool> cases[] = {
      {"render_board_layers", {{"filePath", "C:\\d\\Board.PcbDoc"}}, true},
      {"netlist", {{"projectPath", "C:\\d\\Board.PrjPcb"}}, true},
      {"find_symbol", {{"query", "CAP"}}, true},
      {"show_2d_board", json::object(), true},
      {"show_2d_board", {{"filePath", "C:\\d\\Board.PcbDoc"}}, false},
      {"show_symbol", json::object(), true},
      {"show_footprint", {{"libraryPath", "C:\\lib\\Parts.PcbLib"}}, false},
      {"check_silkscreen", {{"libraryPath", "C:\\lib\\Parts.PcbLib"}}, true},
      {"project_create", {{"parentDir", "C:\\d"}, {"name", "widget"}}, true},
      {"activate_document", {{"path", "C:\\d\\Board.PcbDoc"}}, false},
      {"board_summary", json::object(), false},
      {"no_such_verb", json::object(), false},
  };
  for (const auto& [name, args, kept] : cases) EXPECT_EQ(verbs::restores_document(name, args), kept) << name << args;
}
