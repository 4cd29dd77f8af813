// The script and command lanes through their ports: the size limits, the lane
// choice, the time-outs each lane is given, the command-line lane's refusals
// and helper outcomes, the error-box handling, and run_command's parameters.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "verbs/verbs.hpp"
#include "zeziru/misc/lanes.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A world where Zeziru is ready, no loop is alive and every helper exits at once.
struct World {
  // Requests are kept in the order they were sent. An empty list is also how the tests prove that
  // a refusal came before anything reached the agent.
  std::vector<agent::AgentRequest> agent_calls;
  std::vector<std::string> helper_args;
  // Set when the helper's wait callback runs. Until then it is empty and equals no duration, so a
  // comparison with an expected limit also fails if no helper was waited for.
  std::optional<std::chrono::nanoseconds> helper_limit;
  // With both flags false a short script goes to the command line lane. Setting alive, or
  // startable for a text the command line would change, moves it to the agent lane.
  bool alive = false;
  bool startable = false;
  bool helper_exits = true;
  bool helper_ended = false;
  // Independent of alive: a test can report a fresh inbox of another workspace while this
  // instance's own loop counts as dead, which is the case the command line lane must refuse.
  std::optional<agent::LiveInbox> live;
  std::optional<json> box;
  std::optional<json> stranded;
  std::vector<std::string> recoveries;
  // Returned for whatever request is made, so an eval or run_command result that differs from it
  // shows what the lane itself added.
  json agent_reply = {{"success", true}, {"data", {{"ok", true}}}};

  // The callbacks capture this and read the members when they are called. A test may therefore
  // change a flag after taking the ports, but the World must outlive them and must not be moved or
  // copied in between.
  misc::lanes::LanePorts ports() {
    misc::lanes::LanePorts p;
    p.ready = [] { return std::optional<json>(); };
    p.open_or_error = [](std::string_view, std::uint64_t) { return std::optional<json>(); };
    p.call_agent = [this](const agent::AgentRequest& r) {
      agent_calls.push_back(r);
      return agent_reply;
    };
    p.agent_alive = [this] { return alive; };
    p.agent_startable = [this] { return startable; };
    p.freshest_inbox = [this] { return live; };
    p.stop_stranded_legacy_loop = [this] { return stranded; };
    // Works on a copy of box and stamps it with the lane it was asked for, so the "lane" member in
    // an expected error reply proves which lane name the code passed in.
    p.script_error_box = [this](std::uint64_t, std::string_view lane) {
      if (!box) return std::optional<json>();
      json b = *box;
      b["lane"] = std::string(lane);
      return std::optional<json>(b);
    };
    p.recover = [this](std::string_view reason) {
      recoveries.emplace_back(reason);
      return json{{"success", true}};
    };
    p.exe_path = [] { return std::optional<std::string>("C:\\Zeziru\\X2.EXE"); };
    // The helper consists of two callbacks: the first records the limit and says whether the
    // process exited in time, the second notes that it was ended. No process is started, and the
    // argument is stored so that its quoting can be checked.
    p.spawn_helper = [this](const std::string&, const std::string& arg) -> std::expected<misc::lanes::Helper, std::string> {
      helper_args.push_back(arg);
      return misc::lanes::Helper{[this](std::chrono::nanoseconds limit) {
                                    helper_limit = limit;
                                    return helper_exits;
                                  },
                                  [this] { helper_ended = true; }};
    };
    p.reap_another_instance_box = [] { return json{{"reaped", false}}; };
    // Echoes its arguments as the reply, with the limit as seconds in a double. The tests thus
    // read the defaults and conversions of run_script straight from the result.
    p.run_script = [](std::string_view proc, std::string_view project, std::chrono::nanoseconds limit) {
      return json{{"proc", proc}, {"project", project}, {"limitSec", std::chrono::duration<double>(limit).count()}};
    };
    return p;
  }
};

// The timeout is handed over separately from the arguments, as a caller would do. A "timeout"
// inside args therefore has no effect through this default of 60; the timeout test computes the
// value first.
json eval(World& w, const json& args, std::uint64_t timeout = 60) { return misc::lanes::eval(w.ports(), args, timeout); }

// Each limit is tested on both sides: 16001 bytes are refused and 16000 run, 1001 bytes go to the
// agent and 1000 stay on the command line. Both bounds are inclusive.
TEST(Eval, SizeLimitAndLaneChoice) {
  {
    World w;
    const json r = eval(w, {{"text", std::string(16001, 'x')}});
    EXPECT_EQ(r["errorCode"], "script_too_long");
    EXPECT_EQ(r["bytes"], 16001);
    EXPECT_EQ(r["limitBytes"], 16000);
    EXPECT_EQ(r["error"], "the script is 16001 bytes; zeziru_eval runs up to 16000 (32 KB timed out in Zeziru's script engine)");
    EXPECT_TRUE(w.agent_calls.empty());
  }
  {
    // Neither alive nor startable is set, yet the agent is called: beyond 1000 bytes the length
    // alone decides the lane, whatever the state of the loop.
    World w;
    const json r = eval(w, {{"text", std::string(16000, 'x')}});
    EXPECT_EQ(r["lane"], "agent") << r;
    ASSERT_EQ(w.agent_calls.size(), 1u);
    EXPECT_EQ(w.agent_calls[0].command, "eval");
    EXPECT_TRUE(w.agent_calls[0].params.empty());
    EXPECT_EQ(w.agent_calls[0].payload, std::string(16000, 'x'));
  }
  {
    World w;
    const json r = eval(w, {{"text", std::string(1001, 'x')}});
    EXPECT_EQ(r["lane"], "agent");
    EXPECT_EQ(r["laneReason"], "1001 bytes: past the command line lane's limit (1000), run by the agent");
  }
  {
    World w;
    const json r = eval(w, {{"text", std::string(1000, 'x')}});
    EXPECT_EQ(r["lane"], "cli_run_script_text") << r;
    EXPECT_EQ(r["success"], true);
    EXPECT_TRUE(w.agent_calls.empty());
    ASSERT_EQ(w.helper_args.size(), 1u);
    // The whole argument is compared because the script sits inside a double-quoted value. This is
    // the form that makes the characters refused in the next test dangerous.
    EXPECT_EQ(w.helper_args[0], "-RScriptingSystem:RunScriptText(Text=\"" + std::string(1000, 'x') + "\")");
  }
  {
    World w;  // a live loop takes even a short script
    w.alive = true;
    const json r = eval(w, {{"text", "Begin End;"}});
    EXPECT_EQ(r["lane"], "agent");
    // A reason is given when the script's size or characters forced the agent lane. Here the live
    // loop was simply preferred, so the member is absent.
    EXPECT_FALSE(r.contains("laneReason"));
  }
  {
    World w;  // text wins over code
    w.alive = true;
    eval(w, {{"text", "A"}, {"code", "B"}});
    EXPECT_EQ(w.agent_calls.at(0).payload, "A");
  }
  // Neither text nor code is given. The complete reply is compared, so this error carries no lane
  // and no hint: it is answered before a lane is chosen.
  World w;
  EXPECT_EQ(eval(w, json::object()),
            json({{"success", false}, {"error", "text is required (DelphiScript STATEMENTS: Begin ... End;)"}}));
}

// Texts the command line would change: a double quote ends the -R value, "|"
// splits Zeziru's parameters, a line break ends the command line and a
// trailing backslash escapes the closing quote. The command-line lane refuses
// each (run_script's wording; the double quote keeps its own), and the agent
// lane takes them when the loop can start.
TEST(Eval, TextsTheCommandLineWouldChange) {
  const std::string rule = "the script text must not hold a double quote, '|' or a line break, nor end with a backslash";
  const std::string quote =
      "RunScriptText text cannot contain double quotes (the -R arg is double-quoted); use single quotes for strings.";
  struct Case {
    std::string text;
    std::string refusal;
  };
  // Carriage return and line feed are tested alone as well as together, so a check for one of them
  // would not pass. The fifth text has a backslash in the middle and one at the end; it is the
  // last one that counts, as the plain text after the loop shows.
  const Case cases[] = {{"Begin ShowMessage('a|b'); End;", rule},
                        {"Begin\rShowMessage('a'); End;", rule},
                        {"Begin\nShowMessage('a'); End;", rule},
                        {"Begin\r\nEnd;", rule},
                        {"Begin ShowMessage('C:\\'); End; // C:\\", rule},
                        {"Begin ShowMessage(\"a\"); End;", quote}};
  // Each text runs twice. With no loop available the command line lane must refuse it before a
  // helper is spawned; with a startable loop the same text must reach the agent unchanged.
  for (const Case& c : cases) {
    World cli;
    const json refused = eval(cli, {{"text", c.text}});
    EXPECT_EQ(refused["success"], false) << c.text;
    EXPECT_EQ(refused["error"], c.refusal) << c.text;
    EXPECT_EQ(refused["lane"], "cli_run_script_text");
    EXPECT_TRUE(cli.helper_args.empty()) << c.text;
    EXPECT_TRUE(cli.agent_calls.empty());

    World agent;
    // startable is enough here, alive stays false: the lane is chosen on the prospect of a loop,
    // not on one that already runs.
    agent.startable = true;
    const json ran = eval(agent, {{"text", c.text}});
    EXPECT_EQ(ran["lane"], "agent") << c.text;
    EXPECT_EQ(ran["success"], true);
    EXPECT_EQ(ran["laneReason"], "the text holds what the command line lane would change, run by the agent");
    ASSERT_EQ(agent.agent_calls.size(), 1u);
    EXPECT_EQ(agent.agent_calls[0].payload, c.text);
    EXPECT_TRUE(agent.helper_args.empty());
  }
  World plain;  // a plain short text stays on the command line even when the loop could start
  plain.startable = true;
  EXPECT_EQ(eval(plain, {{"text", "Begin End; // a \\ b"}})["lane"], "cli_run_script_text");
}

// The requested time passes through verbs::dispatcher_timeout before eval, as checked here end to
// end: 10 is raised to 30 s, 90 is kept, and the text "90" is not read as a number and gives the
// default of 60 s.
TEST(Eval, EitherLaneWaitsAtLeastThirtySeconds) {
  struct Case {
    json timeout;
    std::chrono::seconds waited;
  };
  for (const Case& c : {Case{10, 30s}, Case{90, 90s}, Case{"90", 60s}}) {
    const json args = {{"text", "Begin End;"}, {"timeout", c.timeout}};
    const Case& k = c;
    World agent_lane;
    // The live loop steers the first run to the agent, while the untouched World below sends the
    // same arguments to the helper. Both must end up with the same wait.
    agent_lane.alive = true;
    eval(agent_lane, args, verbs::dispatcher_timeout(args));
    EXPECT_EQ(agent_lane.agent_calls.at(0).timeout, k.waited) << c.timeout;
    World cli_lane;
    eval(cli_lane, args, verbs::dispatcher_timeout(args));
    EXPECT_EQ(cli_lane.helper_limit, k.waited) << c.timeout;
  }
}

TEST(Eval, CommandLineLaneRefusalsAndOutcomes) {
  // The lane's standard hint, expected word for word both on success and on the double quote
  // refusal. Outcomes that need other advice replace it.
  const std::string hint =
      "Ran via X2 -RScriptingSystem:RunScriptText; no error box appeared within 3.5 s. A Var block before Begin is "
      "allowed. Script on the CURRENT document: open the one you mean first (zeziru_open_document), and capture output "
      "by writing a file.";
  {
    World w;
    const json r = eval(w, {{"text", "ShowMessage(\"hi\");"}});
    EXPECT_EQ(r, json({{"success", false},
                       {"error", "RunScriptText text cannot contain double quotes (the -R arg is double-quoted); use "
                                 "single quotes for strings."},
                       {"lane", "cli_run_script_text"},
                       {"_hint", hint}}));
    EXPECT_TRUE(w.helper_args.empty());
  }
  {
    World w;  // another instance's loop is live
    // alive stays false, so the agent lane is not taken. The loop is noticed through
    // freshest_inbox, and its workspace and heartbeat age are copied into the refusal.
    w.live = agent::LiveInbox{"/cache/agent/Other", 1.25};
    const json r = eval(w, {{"text", "Begin End;"}});
    EXPECT_EQ(r["errorCode"], "agent_resident");
    EXPECT_EQ(r["liveWorkspace"], "/cache/agent/Other");
    EXPECT_EQ(r["heartbeatAgeSec"], 1.25);
    EXPECT_EQ(r["lane"], "cli_run_script_text");
    EXPECT_NE(r["_hint"], hint) << "the refusal keeps its own hint";
    EXPECT_TRUE(w.helper_args.empty());
  }
  {
    World w;
    // A stopped stranded loop does not prevent the run; what the port returned is reported beside
    // the normal success.
    w.stranded = json{{"stopped", true}};
    const json r = eval(w, {{"text", "Begin End;"}});
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["strandedLoopStopped"], json({{"stopped", true}}));
    // The type is checked and not the value, since it is a measured duration.
    EXPECT_TRUE(r["helperSec"].is_number());
    EXPECT_EQ(r["_hint"], hint);
  }
  {
    World w;
    // The wait reports that the limit passed. The lane must then end the helper itself, look for
    // the busy notice, and advise a retry in place of the standard hint.
    w.helper_exits = false;
    const json r = eval(w, {{"text", "Begin End;"}});
    EXPECT_EQ(r["errorCode"], "instance_busy");
    EXPECT_EQ(r["busyNoticeReaped"], json({{"reaped", false}}));
    EXPECT_EQ(r["_hint"], "zeziru_check_dialogs, then retry.");
    EXPECT_TRUE(w.helper_ended);
  }
  {
    World w;
    // The script's error box becomes the entire reply: the full comparison shows that neither
    // helperSec nor the standard hint is added to it.
    w.box = json{{"errorCode", "script_error"}, {"success", false}};
    const json r = eval(w, {{"text", "Begin X; End;"}});
    EXPECT_EQ(r, json({{"errorCode", "script_error"}, {"lane", "cli_run_script_text"}, {"success", false}}));
    EXPECT_TRUE(w.recoveries.empty()) << "no agent to recover in this lane";
  }
}

// On the agent lane an error box means that the loop is stuck in the failed script, so recover
// must be called once with this reason, and its success shows up as "recovered".
TEST(Eval, AgentLaneErrorBoxRecoversTheAgent) {
  World w;
  w.alive = true;
  w.box = json{{"errorCode", "script_error"}, {"success", false}};
  const json r = eval(w, {{"text", "Begin X; End;"}});
  EXPECT_EQ(r, json({{"errorCode", "script_error"}, {"lane", "agent"}, {"recovered", true}, {"success", false}}));
  EXPECT_EQ(w.recoveries, std::vector<std::string>{"auto: the eval script raised an error"});
  // A failed agent call is answered as it came, with its lane; no box is looked for.
  World failed;
  failed.alive = true;
  // The box is set on purpose. If the lane looked for one after a failed call, the reply would be
  // the script_error instead of the agent_timeout.
  failed.box = w.box;
  failed.agent_reply = {{"success", false}, {"errorCode", "agent_timeout"}};
  EXPECT_EQ(eval(failed, {{"text", "Begin End;"}}),
            json({{"success", false}, {"errorCode", "agent_timeout"}, {"lane", "agent"}}));
}

TEST(RunCommand, ParametersAndTheServerCommandForm) {
  struct Case {
    json params;
    std::string text;
  };
  // An object becomes name=value pairs joined by "|". Its names come out sorted, because
  // nlohmann's json keeps object keys in order: Level is given first, yet the text is
  // "Action=All|Level=2". A string is passed on as it is; an array, null and a boolean give an
  // empty text.
  for (const Case& c : {Case{{{"Level", 2}, {"Action", "All"}}, "Action=All|Level=2"}, Case{"Action=In", "Action=In"},
                        Case{json::array({1}), ""}, Case{nullptr, ""}, Case{true, ""}}) {
    World w;
    const json r = misc::lanes::run_command(w.ports(), {{"command", "PCB:Zoom"}, {"params", c.params}}, 45);
    // The agent's answer comes back untouched: unlike eval, no lane is added.
    EXPECT_EQ(r, w.agent_reply);
    ASSERT_EQ(w.agent_calls.size(), 1u);
    EXPECT_EQ(w.agent_calls[0].command, "run_process");
    EXPECT_EQ(w.agent_calls[0].params, (verbs::AgentParams{{"process", "PCB:Zoom"}, {"params", c.text}})) << c.params;
    EXPECT_EQ(w.agent_calls[0].timeout, 45s);
  }
  World w;
  // "process" is accepted as another name for "command". The first parameter sent to the agent
  // holds it, so the order of the parameters matters to this check.
  misc::lanes::run_command(w.ports(), {{"process", "Sch:Undo"}}, 60);
  EXPECT_EQ(w.agent_calls.at(0).params[0].second, "Sch:Undo");
  // A name without a colon and a missing name get the same answer.
  for (const json& args : {json{{"command", "Zoom"}}, json::object()}) {
    World none;
    EXPECT_EQ(misc::lanes::run_command(none.ports(), args, 60),
              json({{"success", false},
                    {"error", "command must be Server:Command, e.g. PCB:Zoom"},
                    {"_hint", "zeziru_list_commands {query:'zoom'}"}}));
    EXPECT_TRUE(none.agent_calls.empty());
  }
  // A "|" in an object's name or value would add a parameter: refused, nothing sent.
  for (const json& params : {json{{"Action", "All|Level=9"}}, json{{"A|B", "1"}}, json{{"Action", {{"x", "|"}}}}}) {
    World refused;
    const json r = misc::lanes::run_command(refused.ports(), {{"command", "PCB:Zoom"}, {"params", params}}, 60);
    EXPECT_EQ(r["errorCode"], "bad_args") << params;
    EXPECT_TRUE(refused.agent_calls.empty()) << params;
  }
}

TEST(RunScript, NeedsAProjectAndRunsMainByDefault) {
  World w;
  const json error = {{"success", false}, {"error", "prjscr (absolute path to a .PrjScr on this machine) is required"}};
  // An empty path and a missing one are the same error, answered before run_script's port is
  // reached; otherwise the reply would be its echo.
  EXPECT_EQ(misc::lanes::run_script(w.ports(), {{"prjscr", ""}}), error);
  EXPECT_EQ(misc::lanes::run_script(w.ports(), json::object()), error);
  EXPECT_EQ(misc::lanes::run_script(w.ports(), {{"prjscr", "C:\\S\\A.PrjScr"}}),
            json({{"proc", "Main"}, {"project", "C:\\S\\A.PrjScr"}, {"limitSec", 60.0}}));
  // Here a text is read as a number, fractions included, and no thirty second minimum applies:
  // "2.5" gives 2.5 s. Eval's timeout behaves differently on both points.
  EXPECT_EQ(misc::lanes::run_script(w.ports(), {{"prjscr", "C:\\S\\A.PrjScr"}, {"proc", "Go"}, {"timeout", "2.5"}}),
            json({{"proc", "Go"}, {"project", "C:\\S\\A.PrjScr"}, {"limitSec", 2.5}}));
}

TEST(Lanes, ScriptsCommandsAndProjectsAreTextsWithoutNul) {
  const std::pair<json, std::string> cases[] = {
      {json{{"command", {{"a", 1}}}}, "command must be a string"},
      {json{{"process", 7}}, "process must be a string"},
      {json{{"text", json::array({"Begin End;"})}}, "text must be a string"},
      {json{{"prjscr", {{"a", 1}}}}, "prjscr must be a string"},
      {json{{"prjscr", "C:\\S\\A.PrjScr"}, {"proc", 5}}, "proc must be a string"},
      {json{{"prjscr", "S\\A.PrjScr"}}, "S\\A.PrjScr: an absolute path is required"},
      {json{{"command", "PCB:Zoom"}, {"filePath", json::array()}}, "filePath must be a string"},
  };
  // The key present in the arguments picks the verb. prjscr is looked for first, then text, and
  // everything else goes to run_command.
  for (const auto& [args, error] : cases) {
    World w;
    const json r = args.contains("prjscr")  ? misc::lanes::run_script(w.ports(), args)
                   : args.contains("text") ? misc::lanes::eval(w.ports(), args, 60)
                                           : misc::lanes::run_command(w.ports(), args, 60);
    // value() gives an empty default if the member is missing, so a wrong reply fails the
    // expectation; operator[] on a const json needs the key to exist.
    EXPECT_EQ(r.value("errorCode", ""), "bad_args") << args.dump();
    EXPECT_EQ(r.value("error", ""), error) << args.dump();
    // The filePath case has a valid command, so this shows that a wrongly typed document path
    // stops the command before it is sent.
    EXPECT_TRUE(w.agent_calls.empty()) << args.dump();
  }
}

TEST(Lanes, TheReadinessGuardAndTheFirstDocumentAnswerFirst) {
  World w;
  auto ports = w.ports();
  ports.ready = [] { return std::optional<json>(json{{"errorCode", "zeziru_not_running"}}); };
  // The path "p" is not absolute and would be refused as such. Getting the readiness error instead
  // proves that the guard comes before the checks of run_script's arguments.
  for (const auto& r : {misc::lanes::eval(ports, {{"text", "x"}}, 60), misc::lanes::run_command(ports, {{"command", "A:B"}}, 60),
                        misc::lanes::run_script(ports, {{"prjscr", "p"}})}) {
    EXPECT_EQ(r, json({{"errorCode", "zeziru_not_running"}}));
  }
  auto opening = w.ports();
  std::vector<std::string> opened;
  // Captures opened by reference and records the path together with the seconds, so one string
  // shows both what was opened and with which timeout.
  opening.open_or_error = [&](std::string_view path, std::uint64_t secs) {
    opened.push_back(std::string(path) + "@" + std::to_string(secs));
    return std::optional<json>(json{{"errorCode", "file_not_found"}});
  };
  // No text is given, yet the reply is the open error and not "text is required": the document is
  // opened before the script is looked at.
  EXPECT_EQ(misc::lanes::eval(opening, {{"filePath", "C:\\B.PcbDoc"}}, 60), json({{"errorCode", "file_not_found"}}));
  EXPECT_EQ(opened, std::vector<std::string>{"C:\\B.PcbDoc@60"});
  EXPECT_TRUE(w.agent_calls.empty());
}

}  // namespace
