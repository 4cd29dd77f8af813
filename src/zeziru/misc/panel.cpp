// The panel verb: finds a dock tab on Zeziru's main window through the
// relay's UI Automation search, selects it, and checks that it became the
// selected tab, every step inside one 24 s budget. A panel never opened in
// this session can first be created through the agent (Client:CustomizeResources).
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/misc/internal.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "zeziru/zeziru/port.hpp"

namespace misc {
namespace {

using nlohmann::json;
using support::text_member;

constexpr const char* kNotFoundHint =
    "No control with that caption on Zeziru's main window. Check the spelling against the painted tab, and pass "
    "ensureId if the panel was never opened in this session.";
constexpr const char* kSearchTimeoutHint =
    "A UI Automation search of Zeziru's main window did not finish inside the panel budget, so the tab could not be "
    "reached; nothing was clicked. On Zeziru Designer Develop this is the normal case (one search measured over 20 s "
    "on 2026-10-15), and no Zeziru process switches a docked tab either (Client:CustomizeResources Show/Toggle only "
    "ensures the panel exists). What does work: opening a library document brings its own panel to the front, so "
    "zeziru_show_library / show_symbol lands on SCH Library and show_footprint on PCB Library.";
constexpr const char* kGatedHint =
    "ob gates desktop_ui_select behind the shell approval grant (Ovix Bridge footer 'Auto' button / Settings > Shell "
    "Commands > Auto mode). Turn it on, or select the tab by hand.";
constexpr const char* kRaisedHint =
    "The tab exposes no SelectionItemPattern, so ob clicked it with synthetic input, which raised Zeziru. The dispatch "
    "wrapper hands the user's window back, but this tab cannot be switched silently.";
constexpr const char* kUnverifiableHint =
    "The tab reports no selection state, so the select could not be verified; check the returned frame of the next "
    "show_* verb.";
constexpr const char* kNotSelectedHint =
    "The tab exists but did not become selected. It may be a floating panel's title rather than a dock tab.";

// Whole seconds and the remainder are converted apart: 2,500,000,000 ns gives 2 + 0.5 = 2.5.
double elapsed_sec(clocks::Steady::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clocks::now() - start).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// `present` tells a missing key from one that holds something other than a boolean; both give an
// empty result.
std::optional<bool> bool_member(const json& match, const char* key, bool& present) {
  const auto it = match.find(key);
  present = it != match.end();
  if (present && it->is_boolean()) return it->get<bool>();
  return std::nullopt;
}

}  // namespace

// Binds the verb to the running service; panel_with takes the same three calls as a parameter, so
// other answers can be put in.
PanelPorts live_panel_ports() {
  return {instance::instance_state, agent::call_agent,
          [](std::string_view op, const json& args, std::uint64_t timeout) { return ob::call_relay(op, args, timeout); }};
}

std::uint64_t panel_budget_left(std::chrono::steady_clock::time_point start) {
  // The cast drops the fraction, so after 3.9 s the budget counts 3 s as used and answers 21 of
  // its 24. The result stops at 0 once the budget is spent, and a negative elapsed time counts as
  // 0.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(clocks::now() - start).count();
  const auto budget = kPanelBudget.count();
  return whole >= budget ? 0 : static_cast<std::uint64_t>(budget - std::max<std::int64_t>(whole, 0));
}

// Three outcomes: a tab was found, the search ran without finding one, or the search itself
// failed. The caller must keep the last two apart, since one means a wrong caption and the other a
// slow or broken search.
TabSearch find_controls(const PanelPorts& ports, std::int64_t hwnd, std::string_view caption,
                        std::uint64_t timeout_secs) {
  // The timeout is raised to at least 1 s, so a spent budget does not ask the relay for a zero
  // limit.
  const json reply = ports.call_relay("desktop_find_controls",
                                      {{"hwnd", hwnd}, {"name", std::string(caption)}, {"maxResults", 5}},
                                      std::max<std::uint64_t>(timeout_secs, 1));
  const auto matches = reply.is_object() ? reply.find("matches") : reply.end();
  const bool has_matches = matches != reply.end();
  const auto success = reply.is_object() ? reply.find("success") : reply.end();
  // A reply that reports failure but still carries `matches` is searched like a good one.
  if (success != reply.end() && *success == false && !has_matches) return {TabSearch::Kind::search_failed, nullptr};
  if (has_matches && matches->is_array()) {
    for (const auto& m : *matches) {
      const auto role = m.is_object() ? m.find("role") : m.end();
      if (role == m.end() || !role->is_string()) continue;
      // Other controls can bear the same caption, so the role must contain "tab" in any case:
      // "TabItem" passes, "Button" does not. The first such match wins.
      if (eda_checks::text::to_lower(role->get<std::string>()).find("tab") != std::string::npos) {
        // The match is copied to shared storage because `reply` goes away when this function
        // returns.
        return {TabSearch::Kind::match, std::make_shared<const json>(m)};
      }
    }
  }
  // A reply that is no object, or whose `matches` is no array, also ends here as not found.
  return {TabSearch::Kind::no_tab, nullptr};
}

// Empty means the state is unknown, which panel_with treats differently from false.
std::optional<bool> tab_selected(const nlohmann::json& match) {
  if (!match.is_object()) return std::nullopt;
  bool present = false;
  const auto selected = bool_member(match, "selected", present);
  // A `selected` key decides even when its value is not a boolean; `isSelected` is looked at only
  // when `selected` is missing.
  if (present) return selected;
  return bool_member(match, "isSelected", present);
}

// `stage` names the step that ran out of time: "find", "select" or "verify". At "verify" the
// select request has already been sent.
nlohmann::json panel_search_timeout_reply(std::string_view caption, std::string_view stage, const nlohmann::json& ensured,
                                          std::chrono::steady_clock::time_point start) {
  return {{"_hint", kSearchTimeoutHint},          {"elapsedSec", elapsed_sec(start)}, {"ensured", ensured},
          {"errorCode", "panel_search_timeout"}, {"panel", std::string(caption)},    {"stage", std::string(stage)},
          {"success", false}};
}

nlohmann::json panel(const nlohmann::json& args) { return panel_with(live_panel_ports(), args); }

// Checks its inputs, optionally creates the panel, finds the tab, selects it and searches again to
// verify. Each relay call gets the smaller of its own cap and what is left of the budget, so a
// slow early step shortens the later ones.
nlohmann::json panel_with(const PanelPorts& ports, const nlohmann::json& args) {
  const std::string name = support::arg_text(args, "name").value_or("");
  if (name.empty()) {
    return {{"error",
             "name is required - the dock tab's caption exactly as painted, e.g. 'SCH Library', 'PCB Library', "
             "'Components', 'Projects', 'Properties'"},
            {"errorCode", "name_required"},
            {"success", false}};
  }
  const json state = ports.instance_state();
  const auto hwnd_it = state.is_object() ? state.find("hwnd") : state.end();
  const auto running = state.is_object() ? state.find("running") : state.end();
  const auto hwnd = hwnd_it != state.end() ? support::uint_value(*hwnd_it) : std::nullopt;
  // Both a usable window handle and `running` being exactly true are needed, because every later
  // relay call is aimed at that window.
  if (!hwnd || running == state.end() || *running != true) {
    return {{"errorCode", "zeziru_not_running"}, {"success", false}};
  }
  const auto main = static_cast<std::int64_t>(*hwnd);
  // The budget starts before the agent step, so a slow ensure eats into it: 10 s there leaves 14 s
  // for finding, selecting and verifying.
  const auto start = clocks::now();

  json ensured = nullptr;
  if (const auto id = support::arg_text(args, "ensureId")) {
    const json reply = ports.call_agent(
        {agent::cmd::run_process,
         {{"command", "Client:CustomizeResources"}, {"params", "Action=Show|ObjectKind=Panel|ID=" + *id}},
         std::nullopt,
         std::chrono::seconds(10)});
    // A failed ensure does not stop the verb, as the panel may exist already; `ok` just lets the
    // caller see how it went.
    ensured = {{"id", *id}, {"ok", support::true_member(reply, "success")}};
  }
  // Takes the reply by value and stamps it when called, so `elapsedSec` covers the work up to that
  // answer.
  const auto common = [&](json reply) {
    reply["elapsedSec"] = elapsed_sec(start);
    reply["ensured"] = ensured;
    reply["panel"] = name;
    return reply;
  };

  const TabSearch found = find_controls(ports, main, name, std::min<std::uint64_t>(panel_budget_left(start), 10));
  if (found.kind == TabSearch::Kind::no_tab) {
    return common({{"_hint", kNotFoundHint}, {"errorCode", "panel_not_found"}, {"success", false}});
  }
  if (found.kind == TabSearch::Kind::search_failed) return panel_search_timeout_reply(name, "find", ensured, start);
  // An unknown state is not equal to true, so such a tab goes on to be selected rather than being
  // taken as done.
  if (tab_selected(*found.match) == true) {
    return common({{"lane", "already"}, {"selected", true}, {"success", true}});
  }

  // At least 4 s must be left to begin a select. With 20 s used, 4 remain and the select runs with
  // a 4 s limit; with 21 used the verb stops before touching the tab.
  if (panel_budget_left(start) <= 3) return panel_search_timeout_reply(name, "select", ensured, start);
  const json select = ports.call_relay(
      "desktop_ui_select",
      {{"hwnd", main}, {"name", name}, {"reason", "activate the '" + name + "' panel tab in the background (zeziru_panel)"}},
      std::min<std::uint64_t>(panel_budget_left(start), 10));
  const std::string select_error = text_member(select, "error");
  // The gate is recognised by words in the error text, matched with their case, so a changed
  // wording of that error would fall through to the verification below.
  if (select_error.find("approval") != std::string::npos || select_error.find("SHELL") != std::string::npos) {
    return common({{"_hint", kGatedHint}, {"errorCode", "ui_select_gated"}, {"success", false}});
  }
  const json select_success = support::member_or_null(select, "success");
  // The tab was reached by a real click that raised Zeziru, so the answer says "foreground" and
  // comes without a verifying search. `success` passes on what the select reported.
  if (support::true_member(select, "raised")) {
    return {{"_hint", kRaisedHint},
            {"lane", "ui_select_raised"},
            {"panel", name},
            {"success", select_success},
            {"windowEtiquette", "foreground"}};
  }
  // Too little time is left to verify, so the select's own result is passed on, marked unverified.
  // With exactly 3 s left the check still runs.
  if (panel_budget_left(start) < 3) {
    return {{"elapsedSec", elapsed_sec(start)},
            {"lane", "ui_select"},
            {"panel", name},
            {"success", select_success},
            {"verified", false}};
  }

  // The first match holds the state from before the select, so the tab has to be searched for
  // again.
  const TabSearch check = find_controls(ports, main, name, std::min<std::uint64_t>(panel_budget_left(start), 8));
  if (check.kind == TabSearch::Kind::search_failed) return panel_search_timeout_reply(name, "verify", ensured, start);
  // A tab that can no longer be found counts as not selected, not as unknown.
  const std::optional<bool> now_selected =
      check.kind == TabSearch::Kind::match ? tab_selected(*check.match) : std::optional<bool>(false);
  if (now_selected == true) return common({{"lane", "ui_select"}, {"selected", true}, {"success", true}});
  // The tab was found but gives no readable state, so neither success nor failure is claimed
  // beyond what the select reported.
  if (!now_selected) {
    return {{"_hint", kUnverifiableHint},
            {"elapsedSec", elapsed_sec(start)},
            {"lane", "ui_select"},
            {"panel", name},
            {"success", select_success},
            {"verified", false}};
  }
  // A missing `success` becomes null in the reply, so it can be told from a reported false.
  const auto select_success_it = select.is_object() ? select.find("success") : select.end();
  return common({{"_hint", kNotSelectedHint},
                 {"errorCode", "panel_not_selected"},
                 {"selectReply",
                  {{"error", eda_checks::text::first_chars(select_error, 160)},
                   {"success", select_success_it != select.end() ? *select_success_it : json(nullptr)}}},
                 {"success", false}});
}

// The verb's handler, named by its manifest row; no readiness guard.
json panel(const zeziru::Call& call, zeziru::Port&) { return panel(call.args); }

}  // namespace misc
