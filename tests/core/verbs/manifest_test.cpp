// The verb manifest's rows as the build generates them from resources/verbs.json,
// and the start-up check that every built row answers its verb.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "verbs/catalogue.hpp"
#include "verbs/manifest.hpp"
#include "verbs/verbs.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace {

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

nlohmann::json handled(const zeziru::Call&, zeziru::Port&) { return nullptr; }

// A built row answers its verb by its handler or by the engine check of its
// name on its companions; a row not built answers not_implemented.
TEST(Manifest, FaultsNameRowsThatAnswerNothingOrNoEngineCheck) {
  struct Case {
    VerbRow row;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {{.name = "read_board", .family = "board", .built = true, .catalogue_order = 1, .handler = &handled}, {}},
      {{.name = "return_path", .family = "design", .built = true, .catalogue_order = 2,
        .companions = verbs::companion::board | verbs::companion::stack},
       {}},
      {{.name = "pour_state", .family = "board", .built = false, .catalogue_order = 3}, {}},
      {{.name = "routing_state", .family = "board", .built = true, .catalogue_order = 4},
       {"resources/verbs.json: routing_state is built but its row names no handler"}},
      {{.name = "zoom_to", .family = "board", .built = true, .catalogue_order = 5, .companions = verbs::companion::board},
       {"resources/verbs.json: zoom_to names engine companions but the engine has no check zoom_to"}},
      // The check's name is compared whole.
      {{.name = "return_path_", .family = "design", .built = true, .catalogue_order = 6,
        .companions = verbs::companion::board},
       {"resources/verbs.json: return_path_ names engine companions but the engine has no check return_path_"}},
  };
  std::vector<VerbRow> all;
  std::vector<std::string> all_faults;
  for (const Case& c : cases) {
    EXPECT_EQ(verbs::manifest_faults(std::span(&c.row, 1)), c.faults) << c.row.name;
    all.push_back(c.row);
    all_faults.insert(all_faults.end(), c.faults.begin(), c.faults.end());
  }
  EXPECT_EQ(verbs::manifest_faults(all), all_faults);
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
