// Footprints copied across libraries and swapped on a board, with the guard,
// the open and the agent played by the test: what each verb sends, in which
// order and with which time-out, and what it answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "libraries/library/library.hpp"

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

namespace {

// Script and log in one. The optional fields and answers are set before the call under test, while
// calls and opened fill up as the ports run. An untouched Fake plays a Zeziru where everything
// succeeds, so a test sets just what differs.
struct Fake {
  std::optional<json> refused;
  std::optional<json> open_failure;
  std::vector<json> answers;
  std::vector<agent::AgentRequest> calls;
  std::vector<std::string> opened;

  // The lambdas hold this, so the Fake has to outlive the Ports built from it and stay where it
  // is. A path is logged before the outcome is given, so a failed open shows up in opened too.
  library::Ports ports() {
    return {[this] { return refused; },
            [this](std::string_view path, std::uint64_t) {
              opened.emplace_back(path);
              // This open reports by absence: nullopt means the document is open, a value is the
              // failure to answer with.
              return open_failure;
            },
            [this](std::string_view path, std::uint64_t) {
              opened.emplace_back(path);
              // The second open has a reply in both cases: the same scripted failure, or a plain
              // success when none is set.
              return open_failure.value_or(json{{"success", true}});
            },
            [this](const agent::AgentRequest& r) {
              calls.push_back(r);
              // The request is already stored, so the count is one ahead of the index: the first
              // call has size 1 and takes answers[0]. Once the script runs out, further calls get
              // a success with data.ok true, which is why many tests set no answers.
              return calls.size() <= answers.size() ? answers[calls.size() - 1]
                                                    : json{{"success", true}, {"data", {{"ok", true}}}};
            },
            [] { return json{{"image", "png"}}; }};
  }
};

// A footprint library file that exists on this disk.
struct ExistingLib {
  // The thread's hash and the object's own address make the name, so two instances alive at once
  // in one process get different files.
  fs::path path = fs::temp_directory_path() /
                  ("ferrolink-xcopy-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".PcbLib");
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the test looks for it on disk.
  ExistingLib() { std::ofstream(path) << "{\"items\": []}"; }
  ~ExistingLib() {
    // With an error_code, remove reports a failure there instead of throwing out of the
    // destructor, which would end the whole test run.
    std::error_code ec;
    fs::remove(path, ec);
  }
};

TEST(XcopyFootprint, WhatIsSentForEachDestination) {
  // Declared before the table because one row takes its path, both as toLib and as the path
  // expected to be opened. The file has to stay on disk until the loop is done.
  ExistingLib existing;
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, Params>> sent;
    // Runs parallel to sent: secs[i] is the time-out of the command sent[i], so both lists need
    // the same length.
    std::vector<int> secs;
    bool created;
  };
  // Whether toLib is on disk decides the route. An existing one goes straight to open and copy; a
  // new one gets ensure_lib first, with 90 seconds against 120 for the copy. A caller's time-out
  // replaces both, and may be text: "45" gives 45 seconds, while 0.2 is raised to 1. A missing to
  // takes the value of from, so LGA-16 is copied as LGA-16.
  const Case cases[] = {
      {"no toLib: the library in front, nothing opened",
       {{"fromLib", "C:/lib/Vendor.PcbLib"}, {"from", "LGA-16"}, {"to", "VL53"}},
       {},
       {{"xcopy_footprint", {{"fromLib", "C:/lib/Vendor.PcbLib"}, {"from", "LGA-16"}, {"to", "VL53"}}}},
       {120},
       false},
      {"only from: copied under the same name",
       {{"fromLib", "C:/lib/Vendor.PcbLib"}, {"from", "LGA-16"}, {"timeout", "45"}},
       {},
       {{"xcopy_footprint", {{"fromLib", "C:/lib/Vendor.PcbLib"}, {"from", "LGA-16"}, {"to", "LGA-16"}}}},
       {45},
       false},
      {"neither from nor to: an empty name",
       {{"timeout", 0.2}},
       {},
       {{"xcopy_footprint", {{"fromLib", ""}, {"from", ""}, {"to", ""}}}},
       {1},
       false},
      {"an existing toLib is opened, not made",
       {{"fromLib", "C:/lib/Vendor.PcbLib"}, {"from", "A"}, {"toLib", existing.path.string()}},
       {existing.path.string()},
       {{"xcopy_footprint", {{"fromLib", "C:/lib/Vendor.PcbLib"}, {"from", "A"}, {"to", "A"}}}},
       {120},
       false},
      {"a new toLib written with / is made with \\ and opened as given",
       {{"fromLib", "C:/lib/Vendor.PcbLib"}, {"from", "A"}, {"to", "B"}, {"toLib", "C:/lib/New.pcblib"}},
       {"C:/lib/New.pcblib"},
       {{"ensure_lib", {{"kind", "PCBLIB"}, {"path", "C:\\lib\\New.pcblib"}}},
        {"xcopy_footprint", {{"fromLib", "C:/lib/Vendor.PcbLib"}, {"from", "A"}, {"to", "B"}}}},
       {90, 120},
       true},
      {"the caller's time-out holds for both commands",
       {{"from", "A"}, {"toLib", "D:\\out\\One.PCBLIB"}, {"timeout", 7}},
       {"D:\\out\\One.PCBLIB"},
       {{"ensure_lib", {{"kind", "PCBLIB"}, {"path", "D:\\out\\One.PCBLIB"}}},
        {"xcopy_footprint", {{"fromLib", ""}, {"from", "A"}, {"to", "A"}}}},
       {7, 7},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake f;
    const json reply = library::xcopy_footprint(f.ports(), c.args);
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(f.opened, c.opened);
    // Fatal on a mismatch, since the loop below indexes calls by the expected count.
    ASSERT_EQ(f.calls.size(), c.sent.size());
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(f.calls[i].command, c.sent[i].first);
      // Params is a vector of pairs, so the order of the parameters is compared as well as their
      // values.
      EXPECT_EQ(f.calls[i].params, c.sent[i].second);
      EXPECT_EQ(f.calls[i].timeout, std::chrono::seconds(c.secs[i]));
      EXPECT_FALSE(f.calls[i].payload.has_value());
    }
    // When no library was made the key is absent, not false.
    EXPECT_EQ(reply.contains("createdToLib"), c.created);
    if (c.created) {
      EXPECT_EQ(reply["createdToLib"], true);
    }
  }
}

// The steps run as guard, extension check, ensure_lib, open, copy. The blocks stop the chain at
// different points and look at what was already sent or opened by then.
TEST(XcopyFootprint, FailuresAnswerBeforeTheCopy) {
  {
    SCOPED_TRACE("a new toLib that is no footprint library");
    Fake f;
    const json reply = library::xcopy_footprint(f.ports(), {{"from", "A"}, {"toLib", "C:/lib/New.SchLib"}});
    EXPECT_EQ(reply, json({{"success", false}, {"errorCode", "bad_args"}, {"error", "C:/lib/New.SchLib is not a .PcbLib"}}));
    EXPECT_TRUE(f.calls.empty());
    EXPECT_TRUE(f.opened.empty());
  }
  {
    SCOPED_TRACE("the library was not made: the agent's answer, marked");
    Fake f;
    // The command itself went through, but data.ok is false. That inner flag decides, so the outer
    // success of true has to come back as false.
    f.answers = {json{{"success", true}, {"data", {{"ok", false}, {"error", "cannot create"}}}}};
    const json reply = library::xcopy_footprint(f.ports(), {{"from", "A"}, {"toLib", "C:/lib/New.PcbLib"}});
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errorCode"], "library_not_created");
    EXPECT_EQ(reply["data"]["error"], "cannot create") << "the answer kept";
    EXPECT_EQ(f.calls.size(), 1u) << "no copy";
    EXPECT_TRUE(f.opened.empty());
  }
  {
    SCOPED_TRACE("an ok that is no Boolean is not made");
    Fake f;
    // Text "true" does not count as ok. The call also leaves out from, which does not stop the
    // library from being asked for.
    f.answers = {json{{"success", true}, {"data", {{"ok", "true"}}}}};
    EXPECT_EQ(library::xcopy_footprint(f.ports(), {{"toLib", "C:/lib/New.PcbLib"}})["errorCode"], "library_not_created");
    EXPECT_EQ(f.calls.size(), 1u);
  }
  {
    SCOPED_TRACE("the guard");
    Fake f;
    f.refused = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
    // The path is a .SchLib, which would give bad_args by itself. Getting the guard's code instead
    // shows that the guard runs before the extension check.
    EXPECT_EQ(library::xcopy_footprint(f.ports(), {{"toLib", "C:/lib/New.SchLib"}})["errorCode"], "zeziru_not_running");
    EXPECT_TRUE(f.calls.empty());
  }
  {
    SCOPED_TRACE("the new library made but not opened");
    Fake f;
    f.open_failure = json{{"success", false}, {"errorCode", "open_failed"}};
    EXPECT_EQ(library::xcopy_footprint(f.ports(), {{"toLib", "C:/lib/New.PcbLib"}})["errorCode"], "open_failed");
    EXPECT_EQ(f.calls.size(), 1u) << "made, then no copy";
  }
  {
    SCOPED_TRACE("a failed copy into a new library still says it was made");
    Fake f;
    // The answers are used in call order: the first is for ensure_lib, the second for
    // xcopy_footprint.
    f.answers = {json{{"success", true}, {"data", {{"ok", true}}}},
                 json{{"success", false}, {"errorCode", "agent_command_failed"}, {"error", "footprint not found: A"}}};
    const json reply = library::xcopy_footprint(f.ports(), {{"from", "A"}, {"toLib", "C:/lib/New.PcbLib"}});
    EXPECT_EQ(reply["errorCode"], "agent_command_failed");
    EXPECT_EQ(reply["createdToLib"], true);
  }
}

TEST(XcopyFootprint, PathsTravelWithBackslashesButPosixPathsStay) {
  // The start of the path decides. One leading slash marks a POSIX path and leaves it untouched,
  // two mark a network share and are turned like the rest, so //server/share becomes
  // \\server\share. Relative and mixed paths are turned too.
  const std::pair<const char*, const char*> cases[] = {
      {"C:/lib/New.PcbLib", "C:\\lib\\New.PcbLib"},
      {"C:\\lib/mixed/New.PcbLib", "C:\\lib\\mixed\\New.PcbLib"},
      {"//server/share/New.PcbLib", "\\\\server\\share\\New.PcbLib"},
      {"lib/New.PcbLib", "lib\\New.PcbLib"},
      {"/tmp/work/New.PcbLib", "/tmp/work/New.PcbLib"},
      {"", ""},
  };
  for (const auto& [given, sent] : cases) EXPECT_EQ(library::windows_separators(given), sent) << given;
}

TEST(SwapFootprint, SendsTheFootprintAndDressesTheReply) {
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> opened;
    Params params;
    int secs;
    json answer;
  };
  // Parameters the caller left out are still sent, as empty text, and in a fixed order. Without a
  // time-out the swap gets 240 seconds, and without pcbPath nothing is opened.
  const Case cases[] = {
      {"the board opened first",
       {{"pcbPath", "C:/proj/tof.PcbDoc"}, {"libraryPath", "C:/lib/ToF.PcbLib"}, {"footprintName", "VL53"},
        {"assigns", "1=GND;2=VDD"}},
       {"C:/proj/tof.PcbDoc"},
       {{"footprint", "VL53"}, {"assigns", "1=GND;2=VDD"}, {"libraryPath", "C:/lib/ToF.PcbLib"}},
       240,
       json{{"success", true}, {"data", {{"ok", true}}}}},
      {"the current board, a time-out of the caller",
       {{"footprintName", "VL53"}, {"timeout", "45"}},
       {},
       {{"footprint", "VL53"}, {"assigns", ""}, {"libraryPath", ""}},
       45,
       json{{"success", true}, {"data", {{"ok", true}}}}},
      {"a failed swap keeps the agent's answer",
       {{"footprintName", "VL53"}},
       {},
       {{"footprint", "VL53"}, {"assigns", ""}, {"libraryPath", ""}},
       240,
       json{{"success", false}, {"errorCode", "agent_command_failed"}, {"error", "the board has no component"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake f;
    f.answers = {c.answer};
    const json reply = library::swap_footprint(f.ports(), c.args);
    EXPECT_EQ(f.opened, c.opened);
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].command, "swap_footprint");
    EXPECT_EQ(f.calls[0].params, c.params);
    EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(c.secs));
    // The whole reply is compared with the agent's answer plus this one key, so a swap that adds
    // anything else, or drops an error text, fails here. The failed swap gets the key as well.
    json expected = c.answer;
    expected["windowEtiquette"] = "background";
    EXPECT_EQ(reply, expected);
  }
  // With the board not opened, the open's failure is the answer and no swap is sent, which could
  // otherwise land on another board.
  Fake closed;
  closed.open_failure = json{{"success", false}, {"errorCode", "file_not_found"}};
  EXPECT_EQ(library::swap_footprint(closed.ports(), {{"pcbPath", "C:/none.PcbDoc"}})["errorCode"], "file_not_found");
  EXPECT_TRUE(closed.calls.empty());
}

}  // namespace
