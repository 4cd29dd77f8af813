// The panel verb through its ports: the stages of the 24 s budget, the
// selection states a match can report, and the select's refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "zeziru/misc/internal.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A null leaves the member out altogether, which makes a tab without a selection state different
// from one that says false.
json tab(const char* name, json selected) {
  json m = {{"name", name}, {"role", "tab item"}};
  if (!selected.is_null()) m["selected"] = selected;
  return m;
}

// A relay with a scripted answer per call; each call may take some seconds.
struct Relay {
  // answers and takes come first because the tests fill the Relay by position. Entry i of each
  // belongs to call i.
  std::vector<json> answers;
  std::vector<std::chrono::seconds> takes;
  std::vector<std::pair<std::string, json>> calls;
  std::vector<agent::AgentRequest> agent_calls;
  json state = {{"running", true}, {"hwnd", 4242}};
  clocks::TestClock* clock = nullptr;

  misc::PanelPorts ports() {
    return {[this] { return state; },
            [this](const agent::AgentRequest& r) {
              agent_calls.push_back(r);
              return json{{"success", true}};
            },
            [this](std::string_view op, const json& args, std::uint64_t) {
              // The index is taken before the call is recorded, so the first call gets answers[0].
              // The clock moves before the answer is returned, as if the call had lasted that
              // long. A call beyond the scripted answers fails, so an unexpected extra step cannot
              // pass as a success.
              const std::size_t i = calls.size();
              calls.emplace_back(std::string(op), args);
              if (clock && i < takes.size()) clock->advance(takes[i]);
              return i < answers.size() ? answers[i] : json{{"success", false}};
            }};
  }
};

TEST(Panel, NameIsRequiredBeforeAnythingIsAsked) {
  // An empty name counts as a missing one, and no relay call is made for either.
  for (const json& args : {json::object(), json{{"name", ""}}}) {
    Relay relay;
    const json r = misc::panel_with(relay.ports(), args);
    EXPECT_EQ(r["errorCode"], "name_required");
    EXPECT_TRUE(relay.calls.empty());
  }
  Relay stopped;
  stopped.state = {{"running", false}};
  // The exact comparison shows that this refusal does not name the panel, unlike the outcomes
  // tested below.
  EXPECT_EQ(misc::panel_with(stopped.ports(), {{"name", "Components"}}),
            json({{"errorCode", "zeziru_not_running"}, {"success", false}}));
}

TEST(Panel, OutcomesOfFindSelectAndVerify) {
  struct Case {
    const char* what;
    std::vector<json> answers;
    std::vector<std::chrono::seconds> takes;
    json expected;  // members the reply must have
    // Shows how far the verb got: 1 is the search, 2 adds the select and 3 adds the verifying
    // search. A stage that was skipped for lack of time is seen here.
    std::size_t calls;
  };
  // Serves as the first search's answer and, in "not selected", as the verifying one too: a tab
  // that still says false after a successful select is an error.
  const json found = {{"success", true}, {"matches", {tab("Components", false)}}};
  // Times are taken from the budget of 24 s. After a search of 22 s the 2 s left are too few to
  // select, which is an error. After 19 s the 5 s left allow the select, but its 3 s leave 2 s and
  // the verification is dropped; that is still a success, with verified false, because the select
  // itself went through.
  const Case cases[] = {
      {"already selected", {{{"success", true}, {"matches", {{{"role", "button"}}, tab("Components", true)}}}}, {},
       {{"lane", "already"}, {"selected", true}, {"success", true}}, 1},
      {"no tab", {{{"success", true}, {"matches", {{{"role", "button"}}}}}}, {}, {{"errorCode", "panel_not_found"}}, 1},
      {"search failed", {{{"success", false}}}, {}, {{"errorCode", "panel_search_timeout"}, {"stage", "find"}}, 1},
      {"a 22 s search leaves no time to select", {found}, {22s},
       {{"errorCode", "panel_search_timeout"}, {"stage", "select"}}, 1},
      {"gated", {found, {{"success", false}, {"error", "needs the shell approval grant"}}}, {},
       {{"errorCode", "ui_select_gated"}}, 2},
      {"raised", {found, {{"success", true}, {"raised", true}}}, {},
       {{"lane", "ui_select_raised"}, {"windowEtiquette", "foreground"}, {"success", true}}, 2},
      {"no time to verify", {found, {{"success", true}}}, {19s, 3s},
       {{"lane", "ui_select"}, {"verified", false}, {"success", true}}, 2},
      {"verified", {found, {{"success", true}}, {{"success", true}, {"matches", {tab("Components", true)}}}}, {},
       {{"lane", "ui_select"}, {"selected", true}, {"success", true}}, 3},
      // A text under `selected` is no selection state, and isSelected is not looked at.
      {"unknown state",
       {found, {{"success", true}}, {{"success", true}, {"matches", {[] {
          json m = tab("Components", "yes");
          m["isSelected"] = true;
          return m;
        }()}}}},
       {},
       {{"lane", "ui_select"}, {"verified", false}, {"success", true}},
       3},
      {"not selected", {found, {{"success", true}}, found}, {},
       {{"errorCode", "panel_not_selected"}, {"selectReply", {{"error", ""}, {"success", true}}}}, 3},
      {"verify failed", {found, {{"success", true}}, {{"success", false}}}, {},
       {{"errorCode", "panel_search_timeout"}, {"stage", "verify"}}, 3},
  };
  for (const Case& c : cases) {
    // A new clock for each case, so the seconds used up by one case do not shorten the budget of
    // the next. It is declared before the relay, which holds a pointer to it.
    clocks::TestClock clock;
    Relay relay{c.answers, c.takes};
    relay.clock = &clock;
    const json r = misc::panel_with(relay.ports(), {{"name", "Components"}});
    // Compares just the listed members, so a reply may hold more than the table states.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(r[key], value) << c.what << ": " << r;
    EXPECT_EQ(r["panel"], "Components") << c.what;
    EXPECT_EQ(relay.calls.size(), c.calls) << c.what;
  }
}

TEST(Panel, TheCallsCarryTheBudgetAndTheEnsuredPanel) {
  clocks::TestClock clock;
  // Three answers for the search, the select and the verification. No clock is attached to the
  // relay, so the calls use up none of the budget.
  Relay relay{{{{"success", true}, {"matches", {tab("SCH Library", false)}}}, {{"success", true}},
               {{"success", true}, {"matches", {tab("SCH Library", true)}}}}};
  const json r = misc::panel_with(relay.ports(), {{"name", "SCH Library"}, {"ensureId", "SchLibPanel"}});
  // ensureId makes the agent show the panel first; ok is true here since the Relay's agent call
  // succeeds. The id goes into the ID part of the command's parameters below, while the tab is
  // searched by its name.
  EXPECT_EQ(r["ensured"], json({{"id", "SchLibPanel"}, {"ok", true}}));
  ASSERT_EQ(relay.agent_calls.size(), 1u);
  EXPECT_EQ(relay.agent_calls[0].command, "run_process");
  EXPECT_EQ(relay.agent_calls[0].params,
            (std::vector<std::pair<std::string, std::string>>{
                {"command", "Client:CustomizeResources"}, {"params", "Action=Show|ObjectKind=Panel|ID=SchLibPanel"}}));
  EXPECT_EQ(relay.agent_calls[0].timeout, 10s);
  ASSERT_EQ(relay.calls.size(), 3u);
  // The window handle is the one from the state port, so the search is confined to the window that
  // the state reported.
  EXPECT_EQ(relay.calls[0], (std::pair<std::string, json>{"desktop_find_controls",
                                                          {{"hwnd", 4242}, {"maxResults", 5}, {"name", "SCH Library"}}}));
  EXPECT_EQ(relay.calls[1].first, "desktop_ui_select");
  EXPECT_EQ(relay.calls[1].second["reason"], "activate the 'SCH Library' panel tab in the background (zeziru_panel)");
}

// Seconds are charged once they are complete: after 1.999 s one second is gone and 23 are left.
// After 31.999 s the result stays at 0 and does not run below it.
TEST(Panel, BudgetLeft) {
  clocks::TestClock clock;
  const auto start = clocks::now();
  EXPECT_EQ(misc::panel_budget_left(start), 24u);
  clock.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(misc::panel_budget_left(start), 23u);
  clock.advance(std::chrono::seconds(30));
  EXPECT_EQ(misc::panel_budget_left(start), 0u);
}

}  // namespace
