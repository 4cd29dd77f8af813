// Compile and the design rule check with the agent, the windows, the relay's
// clicks and the heartbeat behind seams, under the test clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <map>

#include "base/clocks/clocks.hpp"
#include "outputs/outputs/outputs.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One request as the agent seam received it, with the timeout turned into whole milliseconds so
// that the tests can compare plain integers.
struct Sent {
  std::string command;
  json params;
  std::int64_t timeout_ms;
};

// The members are both the script and the log: a test fills replies, listings, click, fresh and
// final_dialogs, runs the check, then reads sent, opened, clicks and listed. The seams look the
// scripted members up at the time of the call, so a member changed between two runs takes effect
// in the second.
struct Checks : ::testing::Test {
  // The seams don't carry this clock; the tests read elapsed() from it, and their exact waits hold
  // because time under test is this clock's time.
  clocks::TestClock clock;
  std::vector<Sent> sent;
  std::vector<std::string> opened;
  std::vector<json> clicks;
  // Keyed by command. A command without an entry gets a success with empty data, so a test scripts
  // just the replies it is about.
  std::map<std::string, json> replies;
  // The windows each listing answers, in turn; the last one stays.
  std::deque<json> listings;
  std::function<json(const json&)> click = [](const json&) { return json{{"success", true}}; };
  // False stands for an agent that has not beaten again, so by default the wait runs to its
  // timeout.
  std::function<bool()> fresh = [] { return false; };
  // What the last seam reports as still open; a non-empty array turns the check into a failure.
  json final_dialogs = json::array();
  int listed = 0;

  // The 12 here is the number that comes back as "ms" in the violations step.
  static json ok(json data) { return {{"success", true}, {"data", std::move(data)}, {"roundtripMs", 12}}; }
  static json main_window(std::string title = "Zeziru Designer") {
    return {{"kind", "main"}, {"title", std::move(title)}, {"hwnd", 100}};
  }
  static json dialog(std::string title, std::int64_t hwnd) { return {{"kind", "dialog"}, {"title", std::move(title)}, {"hwnd", hwnd}}; }

  // The initialisers are positional and must follow the member order of CheckSeams. The first one
  // returns an empty optional, which lets the run go ahead. The lambdas hold this, so the seams
  // must not outlive the fixture.
  outputs::CheckSeams seams() {
    return {[] { return std::optional<json>(); },
            [this](const agent::AgentRequest& r) {
              // Starts as an object so that a request without parameters is logged as {} and not
              // as null.
              json params = json::object();
              for (const auto& [k, v] : r.params) params[k] = v;
              sent.push_back({r.command, params, std::chrono::duration_cast<std::chrono::milliseconds>(r.timeout).count()});
              const auto it = replies.find(r.command);
              return it != replies.end() ? it->second : ok(json::object());
            },
            [this](const std::string& path) {
              opened.push_back(path);
              return json{{"success", true}};
            },
            [this] {
              ++listed;
              if (listings.empty()) return json::array({main_window()});
              // Copied before the pop, which would destroy the element a reference pointed to.
              json front = listings.front();
              if (listings.size() > 1) listings.pop_front();
              return front;
            },
            [this](const json& args) {
              // Logged before click answers, so a failing press is in the log as well.
              clicks.push_back(args);
              return click(args);
            },
            [this] { return fresh(); },
            [this] { return final_dialogs; }};
  }
};

TEST_F(Checks, CompileOpensTheExampleProjectAndCountsMessagesByClass) {
  // messageCount says 4 while five messages are listed: the 4 expected below shows that the
  // agent's count is passed on, not recounted.
  replies["compile"] = ok({{"messageCount", 4},
                           {"messages",
                            {{{"class", "Warning"}}, {{"class", "Error"}}, {{"text", "no class"}}, {{"class", 3}}, {{"class", "Error"}}}}});
  const json reply = outputs::compile({{"limit", 50}, {"timeout", 10}}, seams());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].command, "open");
  EXPECT_EQ(sent[0].params, (json{{"path", zeziru::example_prjpcb_path()}}));
  EXPECT_EQ(sent[1].command, "compile");
  EXPECT_EQ(sent[1].params, (json{{"limit", "50"}, {"objectKind", "Project"}}));
  // The timeout argument is in seconds and applies to both requests separately, 10 giving 10000 ms
  // for the open and again for the compile.
  EXPECT_EQ(sent[0].timeout_ms, 10000);
  EXPECT_EQ(sent[1].timeout_ms, 10000);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["project"], zeziru::example_prjpcb_path());
  // The message without a class and the one whose class is the number 3 both fall under "?". The
  // dump is in key order, and "?" sorts before the letters.
  EXPECT_EQ(reply["byClass"].dump(), R"({"?":2,"Error":2,"Warning":1})");
  EXPECT_EQ(reply["messageCount"], 4);
  EXPECT_EQ(reply["messages"].size(), 5u);
  EXPECT_EQ(reply["windowEtiquette"], "background");
}

TEST_F(Checks, CompileTimeoutsDefaultPerCommandAndAReplyWithoutDataIsClean) {
  replies["compile"] = json{{"success", true}};
  // With both paths given, projectPath wins over filePath.
  const json reply = outputs::compile({{"projectPath", "C:\\P\\A.PrjPcb"}, {"filePath", "C:\\P\\B.PrjPcb"}}, seams());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].params["path"], "C:\\P\\A.PrjPcb");
  EXPECT_EQ(sent[0].timeout_ms, 60000);
  EXPECT_EQ(sent[1].timeout_ms, 120000);
  EXPECT_EQ(sent[1].params["limit"], "200");
  EXPECT_EQ(reply["byClass"], json::object());
  // The reply is const, so indexing cannot add a key: the null is a stored value.
  EXPECT_EQ(reply["messageCount"], nullptr);
  EXPECT_EQ(reply["messages"], json::array());
}

// The open's failure is returned unchanged, and the compile command is not sent after it.
TEST_F(Checks, AFailedOpenIsTheCompilesReply) {
  const json failed = {{"success", false}, {"errorCode", "agent_timeout"}, {"error", "no answer"}};
  replies["open"] = failed;
  EXPECT_EQ(outputs::compile({{"filePath", "C:\\P\\B.PrjPcb"}}, seams()), failed);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params["path"], "C:\\P\\B.PrjPcb");
}

TEST_F(Checks, NoDialogAfterThirtyRoundsIsExactlyDrcDialogNotFound) {
  // The main window's title holds "Rule": it never counts.
  listings = {json::array({main_window("Design Rule Checker - Zeziru Designer")})};
  const json reply = outputs::run_drc(json::object(), seams());
  EXPECT_EQ(reply, (json{{"success", false},
                         {"errorCode", "drc_dialog_not_found"},
                         {"steps", json::array({{{"dialog", nullptr}, {"hwnd", nullptr}}})},
                         {"_hint", "PCB:DesignRuleCheck did not open its dialog — is a PCB the focused document? "
                                   "zeziru_window_info."}}));
  EXPECT_EQ(listed, 30);
  // Thirty listings over 15 s make half a second a round.
  EXPECT_EQ(clock.elapsed(), 15s);
  EXPECT_TRUE(clicks.empty());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, "run_process");
  EXPECT_EQ(sent[0].params, (json{{"params", ""}, {"process", "PCB:DesignRuleCheck"}}));
  EXPECT_EQ(sent[0].timeout_ms, 6000);
  EXPECT_EQ(opened, std::vector<std::string>{zeziru::example_pcbdoc_path()});
}

TEST_F(Checks, TheRunButtonIsPressedAndAFreshBeatEndsTheWaitAtOnce) {
  // The upper-case title shows that the dialog is matched without regard to case.
  listings = {json::array({main_window(), dialog("DESIGN RULE CHECKER [mm]", 7)})};
  fresh = [] { return true; };
  replies["violations"] = ok({{"violationCount", 1}, {"violations", {{{"rule", "Clearance"}}}}});
  const json reply = outputs::run_drc({{"filePath", "C:\\B\\X.PcbDoc"}, {"limit", 5000}, {"shots", true}}, seams());
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["board"], "C:\\B\\X.PcbDoc");
  EXPECT_EQ(listed, 1) << "no prompt is looked for once the agent beats";
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], (json{{"hwnd", 7}, {"contains", "Run Design Rule Check"}, {"role", "button"}}));
  // The dialog found, the press on its button, and the violations read.
  ASSERT_EQ(reply["steps"].size(), 3u);
  EXPECT_EQ(reply["steps"][0], (json{{"dialog", "DESIGN RULE CHECKER [mm]"}, {"hwnd", 7}}));
  EXPECT_EQ(reply["steps"][2], (json{{"violations", {{"success", true}, {"error", nullptr}, {"ms", 12}}}}));
  EXPECT_EQ(sent.back().params, (json{{"limit", "5000"}}));
  EXPECT_EQ(sent.back().timeout_ms, 60000);
  EXPECT_EQ(reply["violationCount"], 1);
  // One open more than in the run whose dialog never showed.
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(reply["dialogs"], json::array());
}

TEST_F(Checks, APromptPressThatFailsTwiceGivesOneStepThree) {
  const json checker = dialog("Design Rule Checker [mm]", 7);
  const json prompt = dialog("Confirm Design Rule Check", 9);
  // The first listing finds the checker; from the second on, the prompt is what is seen, since the
  // last listing repeats.
  listings = {json::array({main_window(), checker}), json::array({main_window(), prompt})};
  int prompt_presses = 0;
  click = [&](const json& args) {
    if (args["hwnd"] != 9) return json{{"success", true}, {"pressed", "run"}};
    ++prompt_presses;
    // Presses 1 and 2 on the prompt fail and press 3 succeeds. The run button on window 7 is
    // answered above and is not counted.
    return prompt_presses < 3 ? json{{"success", false}, {"error", "not enabled"}} : json{{"success", true}};
  };
  // The agent beats again some seconds after the prompt was answered.
  fresh = [&] { return prompt_presses >= 3 && clock.elapsed() > 5s; };
  replies["violations"] = ok({{"violationCount", 0}, {"violations", json::array()}});
  const json reply = outputs::run_drc({{"limit", true}, {"timeout", "30"}}, seams());
  EXPECT_EQ(prompt_presses, 3);
  // Dialog, run press, prompt answer, violations: the two failed presses leave no step of their
  // own.
  ASSERT_EQ(reply["steps"].size(), 4u) << reply["steps"].dump();
  EXPECT_EQ(reply["steps"][2], (json{{"uiClick", "Repour Polygons and Run DRC"}, {"result", {{"success", true}}}}));
  // A limit of true is read as the number 1 and sent as text.
  EXPECT_EQ(sent.back().params, (json{{"limit", "1"}}));
  EXPECT_EQ(reply["success"], true);
}

TEST_F(Checks, TheWaitEndsAtItsTimeoutAndTheViolationsAreReadAllTheSame) {
  listings = {json::array({main_window(), dialog("Rule check", 7)})};
  // The text "30" is read as 30 seconds, while 0 is raised to a wait of one second.
  for (const auto& [timeout, waited] : std::vector<std::pair<json, std::chrono::nanoseconds>>{{"30", 30s}, {0, 1s}}) {
    SCOPED_TRACE(timeout.dump());
    // The clock keeps running across both rounds, so the wait is measured as a difference.
    const auto before = clock.elapsed();
    sent.clear();
    const json reply = outputs::run_drc({{"timeout", timeout}}, seams());
    EXPECT_EQ(clock.elapsed() - before, waited);
    EXPECT_EQ(sent.back().command, "violations");
    EXPECT_EQ(reply["success"], true);
  }
}

TEST_F(Checks, AViolationsReplyWithoutDataAndALeftDialogFailTheCheck) {
  listings = {json::array({main_window(), dialog("Rule check", 7)})};
  fresh = [] { return true; };
  replies["violations"] = json{{"success", false}, {"errorCode", "agent_busy"}, {"error", "the agent is busy"}};
  json reply = outputs::run_drc(json::object(), seams());
  EXPECT_EQ(reply["success"], false);
  // The agent's error text goes into the last step, but its errorCode is not lifted to the top of
  // the reply.
  EXPECT_FALSE(reply.contains("errorCode"));
  EXPECT_EQ(reply["violations"], nullptr);
  EXPECT_EQ(reply["violationCount"], nullptr);
  EXPECT_EQ(reply["steps"].back(), (json{{"violations", {{"success", false}, {"error", "the agent is busy"}, {"ms", nullptr}}}}));

  // The violations are readable this time, so the dialog left open is the one thing that fails the
  // check.
  replies["violations"] = ok({{"violationCount", 0}, {"violations", json::array()}});
  final_dialogs = json::array({{{"title", "Information"}, {"hwnd", 11}, {"shot", "iVBOR"}}});
  reply = outputs::run_drc(json::object(), seams());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["dialogs"], final_dialogs);
}

}  // namespace
