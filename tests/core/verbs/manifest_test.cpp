// The verb manifest's rows as the build generates them from resources/verbs.json,
// and the start-up check that the rows and the families' branch tables agree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "verbs/branches.hpp"
#include "verbs/catalogue.hpp"
#include "verbs/manifest.hpp"
#include "verbs/verbs.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace {

using verbs::Branch;
using verbs::VerbRow;

TEST(Manifest, RowsMakeTheVerbTableAndTheCatalogueOrder) {
  const auto rows = verbs::verb_rows();
  const auto table = verbs::verb_table();
  ASSERT_EQ(rows.size(), table.size());
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, table[i]);
    EXPECT_TRUE(names.insert(rows[i].name).second) << "two rows: " << rows[i].name;
    EXPECT_EQ(verbs::find_verb_row(rows[i].name), &rows[i]);
  }
  const auto order = verbs::catalogue_build_order();
  ASSERT_EQ(order.size(), rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const VerbRow* row = verbs::find_verb_row(order[i]);
    ASSERT_NE(row, nullptr) << order[i];
    EXPECT_EQ(row->catalogue_order, i + 1) << order[i];
  }
  for (const char* other : {"zeziru_status", "Status", "status ", ""}) EXPECT_EQ(verbs::find_verb_row(other), nullptr);
}

TEST(Manifest, LongRunningRowsNameTheVerbToPoll) {
  for (const VerbRow& row : verbs::verb_rows()) {
    EXPECT_EQ(row.long_running, !row.status_verb.empty()) << row.name;
    if (row.long_running) {
      EXPECT_NE(verbs::find_verb_row(row.status_verb), nullptr) << row.name;
    }
  }
}

nlohmann::json answer(const verbs::Call&) { return nullptr; }

constexpr std::array kBoard = {Branch{"read_board", &answer}, Branch{"stray", &answer}, Branch{"show_symbol", &answer},
                               Branch{"pour_state", &answer}};
constexpr std::array kSurfaces = {Branch{"read_board", &answer}};
std::span<const Branch> board() { return kBoard; }
std::span<const Branch> surfaces() { return kSurfaces; }

TEST(Manifest, FaultsNameEachDisagreementOfRowsAndBranches) {
  const VerbRow rows[] = {
      {.name = "read_board", .family = "board", .built = true, .catalogue_order = 1},
      {.name = "routing_state", .family = "board", .built = true, .catalogue_order = 2},
      {.name = "pour_state", .family = "board", .built = false, .catalogue_order = 3},
      {.name = "show_symbol", .family = "surfaces", .built = true, .catalogue_order = 4},
      {.name = "zoom_to", .family = "board", .built = false, .catalogue_order = 5},
  };
  const verbs::Family families[] = {{"board", &board}, {"surfaces", &surfaces}};
  EXPECT_EQ(verbs::manifest_faults(rows, families),
            (std::vector<std::string>{
                "src/verbs/board.cpp: stray has a branch but no row in resources/verbs.json",
                "src/verbs/board.cpp: show_symbol has a branch but its row names the family surfaces",
                "src/verbs/board.cpp: pour_state has a branch but its row says it is not built",
                "src/verbs/surfaces.cpp: read_board is answered by the family board too",
                "resources/verbs.json: routing_state is built but src/verbs/board.cpp has no branch for it",
            }));
  const verbs::Family agreeing[] = {{"surfaces", &surfaces}};
  const VerbRow built[] = {{.name = "read_board", .family = "surfaces", .built = true, .catalogue_order = 1}};
  EXPECT_EQ(verbs::manifest_faults(built, agreeing), std::vector<std::string>{});
}

nlohmann::json handled(const zeziru::Call&, zeziru::Port&) { return nullptr; }

// A row that names its handler or its engine companions needs no branch, and
// a branch for it is a fault.
TEST(Manifest, RowsThatAnswerTheirVerbNeedNoBranch) {
  const VerbRow rows[] = {
      {.name = "read_board", .family = "surfaces", .built = true, .catalogue_order = 1, .handler = &handled},
      {.name = "zoom_to", .family = "board", .built = true, .catalogue_order = 2, .handler = &handled},
      {.name = "return_path", .family = "design", .built = true, .catalogue_order = 3,
       .companions = verbs::companion::board},
  };
  const verbs::Family families[] = {{"surfaces", &surfaces}};
  EXPECT_EQ(verbs::manifest_faults(rows, families),
            std::vector<std::string>{"src/verbs/surfaces.cpp: read_board has a branch but its row answers it"});
}

// The dispatcher applies a row's guard before its handler: with no Zeziru
// running here, each guarded verb answers the readiness guard's reply.
TEST(Manifest, GuardedRowsAnswerTheGuardFirst) {
  const auto refused = zeziru::require_zeziru_ready();
  ASSERT_TRUE(refused.has_value());
  for (const VerbRow& row : verbs::verb_rows()) {
    if (row.guard == zeziru::Guard::none) continue;
    EXPECT_TRUE(verbs::answered_by_row(row)) << row.name;
    EXPECT_EQ(verbs::dispatch_verb(row.name, nlohmann::json::object()), *refused) << row.name;
  }
}

}  // namespace
