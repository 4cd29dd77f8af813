// The verbs whose handler is not built yet. The manifest's `built` says which
// they are: building a verb is writing its handler and flipping its row, and a
// row that says built while it names no handler fails here (the dispatcher
// would answer not_implemented for it).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "verbs/manifest.hpp"
#include "verbs/verbs.hpp"

TEST(NotImplemented, BuiltRowsAreTheVerbsTheirRowAnswers) {
  for (const verbs::VerbRow& row : verbs::verb_rows()) EXPECT_EQ(verbs::answered_by_row(row), row.built) << row.name;
  EXPECT_EQ(verbs::manifest_faults(), std::vector<std::string>{});
}

TEST(NotImplemented, EachAnswersTheNotImplementedReply) {
  for (const auto name : verbs::not_implemented_verbs()) {
    const auto reply = verbs::dispatch_verb(name, nlohmann::json::object());
    EXPECT_EQ(reply["success"], false) << name;
    EXPECT_EQ(reply["errorCode"], "not_implemented") << name;
    EXPECT_EQ(reply["error"], "zeziru_" + std::string(name) + " is not implemented yet");
    EXPECT_TRUE(reply["_hint"].is_string());
  }
}

// The verbs still answering not_implemented, pinned: every verb of the table
// has its handler, so the list is empty and a row flipped back shows here.
TEST(NotImplemented, PinnedList) { EXPECT_EQ(verbs::not_implemented_verbs(), std::vector<std::string_view>{}); }
