// The foreground verb and the foreground readers and hand-back, through the
// dispatcher and the stand-in relay.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/zeziru/health.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/live_standin.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {
// Goes to the dispatcher and not through the command front, so `windowEtiquette` in these replies
// is the verb's own.
json foreground(const json& args) { return verbs::dispatch_verb("zeziru_foreground", args); }
}  // namespace

TEST(ForegroundVerb, ReasonOfAtLeastTenBytes) {
  LiveStandin s(machine_with({"ADDevelop"}));
  // The length is counted in UTF-8 bytes after trimming, and 10 is enough. The ideographic case
  // shows why the trim must know Unicode spaces: untrimmed it has 3 + 1 + 3 + 1 + 3 = 11 bytes and
  // would pass, trimmed it has 3. Values that are not strings are turned into text first, so the
  // number 1234567890 counts as ten digits.
  const std::pair<json, bool> cases[] = {
      {json::object(), false},
      {{{"reason", "  short  "}}, false},
      {{{"reason", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}}, false},           // four two-byte letters: 8 bytes
      {{{"reason", "\xe3\x80\x80 abc \xe3\x80\x80"}}, false},              // ideographic spaces trimmed
      {{{"reason", true}}, false},                                         // reads as "1"
      {{{"reason", "exactly10!"}}, true},
      {{{"reason", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}}, true},  // five two-byte letters: 10 bytes
      {{{"reason", 1234567890}}, true},
  };
  for (const auto& [args, accepted] : cases) {
    // Forgets the calls of the case before, since the checks below count the relay calls of one
    // case.
    s->clear_received();
    const json reply = foreground(args);
    if (accepted) {
      EXPECT_EQ(reply["success"], true) << args << reply;
      EXPECT_EQ(s->relay_calls("desktop_raise_window").size(), 1u) << args;
    } else {
      EXPECT_EQ(reply["errorCode"], "reason_required") << args;
      EXPECT_EQ(reply["error"],
                "foregrounding takes the USER'S screen \u2014 pass reason (>=10 chars) saying why, written for the "
                "human (e.g. 'Tova asked to watch the import live')");
      EXPECT_TRUE(s->received().empty()) << "nothing is asked before the reason is good: " << args;
    }
  }
}

TEST(ForegroundVerb, RaisesAndSeesZeziruOnTop) {
  LiveStandin s(machine_with({"ADDevelop"}));
  const std::string reason = "  Tova asked to watch the import live ";
  const json reply = foreground({{"reason", reason}});
  // The full reply is compared, so a field added to or dropped from the verb's answer shows up
  // here.
  EXPECT_EQ(reply, json({{"_hint", "Zeziru is now visibly in front of the user. Hand their screen back when the show "
                                   "ends (their own window regains focus when they click; the bridge never needs to "
                                   "force it)."},
                         {"hwnd", s.main_hwnd()},
                         {"success", true},
                         {"visiblyOnTop", true},
                         {"windowEtiquette", "foreground"}}));
  const auto raise = s->relay_calls("desktop_raise_window");
  ASSERT_EQ(raise.size(), 1u);
  EXPECT_EQ(raise[0].args["reason"], reason) << "sent as written, untrimmed";
  EXPECT_EQ(raise[0].args["hwnd"], s.main_hwnd());
  // One window list is read to learn whether Zeziru is on top; `visiblyOnTop` rests on that
  // reading and not on the raise having succeeded.
  EXPECT_EQ(s->relay_calls("desktop_list_windows").size(), 1u);
  EXPECT_EQ(s.machine().foreground(), s.main_hwnd());
}

TEST(ForegroundVerb, CoveredByAnotherWindow) {
  LiveStandin s(machine_with({"ADDevelop"}));
  // Replaces the relay's answer. `data.windows` has a foreign window first while the outer
  // `windows` is empty, so this case also shows that the list under `data` is the one that counts
  // when present.
  s->script("desktop_list_windows", {200, R"J({"success":true,"output":"{\"data\":{\"windows\":[{\"hwnd\":1}]},\"windows\":[]}"})J"});
  const json reply = foreground({{"reason", "show the routed board"}});
  EXPECT_EQ(reply["visiblyOnTop"], false);
  // Success means that the raise was carried out; being covered afterwards is reported beside it
  // and is not a failure.
  EXPECT_EQ(reply["success"], true);
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("The raise was issued but another window still covers Zeziru"));

  // Without `data`, the top-level `windows` list counts.
  s->script("desktop_list_windows",
            {200, json{{"success", true}, {"output", json{{"windows", {{{"hwnd", s.main_hwnd()}}}}}.dump()}}.dump()});
  EXPECT_EQ(foreground({{"reason", "show the routed board"}})["visiblyOnTop"], true);
}

TEST(ForegroundVerb, FailedRaiseAndNoZeziru) {
  LiveStandin s(machine_with({"ADDevelop"}));
  s->script("desktop_raise_window", {200, R"({"success":false,"error":"focus rules"})"});
  const json refused = foreground({{"reason", "show the routed board"}});
  EXPECT_EQ(refused["success"], false);
  // The relay's error text is not passed on, and no code is made up for it. The caller sees just
  // the failure and the etiquette.
  EXPECT_FALSE(refused.contains("errorCode"));
  EXPECT_FALSE(refused.contains("error"));
  EXPECT_EQ(refused["windowEtiquette"], "foreground");

  // Started while the first machine still lives; the verb then talks to this later one, which has
  // no Zeziru.
  LiveStandin empty(json::object());
  EXPECT_EQ(foreground({{"reason", "show the routed board"}}),
            json({{"success", false}, {"errorCode", "zeziru_not_running"}, {"_hint", "zeziru_launch first."}}));
}

TEST(ForegroundReaders, WindowAndHandBack) {
  LiveStandin s(machine_with({"ADDevelop"}));
  // At the start the foreground window belongs to the test's own process, which is why the pid
  // expected below is getpid().
  const std::int64_t user = s.machine().foreground();
  EXPECT_EQ(lifecycle::foreground_hwnd(), user);
  EXPECT_EQ(lifecycle::foreground_window(), (std::pair<std::int64_t, std::uint64_t>{user, ::getpid()}));

  // Puts Zeziru in front directly on the machine. This is not a relay call, so the single raise
  // counted below is the hand-back's own.
  s.machine().set_foreground(s.main_hwnd());
  lifecycle::hand_back_foreground(user);
  EXPECT_EQ(s.machine().foreground(), user);
  const auto raise = s->relay_calls("desktop_raise_window");
  ASSERT_EQ(raise.size(), 1u);
  EXPECT_EQ(raise[0].args["reason"], "hand the user's window back after the agent bootstrap activated Zeziru");

  // The window reader needs both numbers to be usable: a zero or fractional handle, or a missing
  // or negative pid, gives nothing. A negative handle is accepted, since handles are signed here.
  const std::pair<const char*, bool> zero_or_odd[] = {
      {R"({"hwnd":0,"pid":5})", false}, {R"({"hwnd":7})", false}, {R"({"hwnd":7,"pid":-1})", false},
      {R"({"hwnd":7.5,"pid":1})", false}, {R"({"hwnd":-7,"pid":1})", true},
  };
  for (const auto& [answer, some] : zero_or_odd) {
    s->script("desktop_get_foreground", {200, json{{"success", true}, {"output", answer}}.dump()});
    EXPECT_EQ(lifecycle::foreground_window().has_value(), some) << answer;
  }
  s->script("desktop_get_foreground", {200, R"({"success":true,"output":"{\"hwnd\":0}"})"});
  // The handle reader is less strict than the window reader: a handle of 0 is passed on as 0. Only
  // a value that is not a number, such as the string "12", gives nothing.
  EXPECT_EQ(lifecycle::foreground_hwnd(), 0);
  s->script("desktop_get_foreground", {200, R"({"success":true,"output":"{\"hwnd\":\"12\"}"})"});
  EXPECT_EQ(lifecycle::foreground_hwnd(), std::nullopt);
}

TEST(HealthReply, FromTheWindowAndProcessLists) {
  {
    // The inner block ends this machine before the next one starts, so the yellow light comes from
    // a desktop without Zeziru.
    LiveStandin s(json::object());
    EXPECT_EQ(zeziru::health_reply()["led"], "yellow");
  }
  LiveStandin s(machine_with({"ADDevelop"}));
  const json reply = zeziru::health_reply();
  EXPECT_EQ(reply["running"], true);
  EXPECT_EQ(reply["led"], "green");
  EXPECT_EQ(reply["summary"], "Zeziru running (agent idle)");
  EXPECT_TRUE(s->relay_calls("process_list").empty()) << "the health reply never asks the relay";
  // Closing the main window is enough to turn the next health reply to not running.
  EXPECT_TRUE(win32::post_wm_close(s.main_hwnd()));
  EXPECT_EQ(zeziru::health_reply()["running"], false);
}
