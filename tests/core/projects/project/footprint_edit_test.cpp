// Editing a library footprint through the seams of the guard, the open, the
// footprint read, the agent's "edit_fp", the add-body verb and the save.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/layermap/layermap.hpp"
#include "projects/project/project.hpp"

using nlohmann::json;

namespace {

// What reached each seam. The counts tell a step that was never reached from one that ran and
// failed, and the vectors keep the arguments in call order.
struct Seen {
  int ready = 0;
  int opened = 0;
  int reads = 0;
  std::vector<std::string> scripts;
  std::vector<json> bodies;
  int saved = 0;
};

// By default every step succeeds, so a test sets only the answer it is about. An empty ready lets
// the edit go on.
struct Answers {
  std::optional<json> ready;
  // The two pads, 1 and 2, are what the renumber operations and the pad count in later tests are
  // worked out from.
  json read = {{"success", true}, {"pads", {{{"number", "1"}}, {{"number", "2"}}}}, {"graphics", {{"F.SilkS", 1}}},
               {"courtyardMm", {0, 0, 1, 1}}};
  // Here ok says whether the script ran, failed counts the lines that did not land, and results
  // holds a text for each line.
  json edit = {{"data", {{"ok", true}, {"failed", 0}, {"results", {"ok"}}}}};
  json body = {{"success", true}};
  json save = {{"success", true}};
};

// Both arguments are captured by reference and must outlive the result. Passing a temporary
// Answers{} works only within one call expression, because it lives until that full expression
// ends.
project::FootprintEditIo io_of(Seen& seen, const Answers& a) {
  return {[&seen, &a] {
            ++seen.ready;
            return a.ready;
          },
          [&seen](const std::string&) -> std::optional<json> {
            ++seen.opened;
            return std::nullopt;
          },
          [&seen, &a](const json&) {
            ++seen.reads;
            return a.read;
          },
          [&seen, &a](const std::string& name, const std::string& path, const std::string& script) {
            // Checked in every test that sends a script: the path arrives with backslashes
            // although with_target gives it with forward slashes.
            EXPECT_EQ(name, "SOIC-8");
            EXPECT_EQ(path, "C:\\lib\\Parts.PcbLib");
            seen.scripts.push_back(script);
            return a.edit;
          },
          [&seen, &a](const json& args) {
            seen.bodies.push_back(args);
            return a.body;
          },
          [&seen, &a](const std::string&) {
            ++seen.saved;
            return a.save;
          },
          [] { return layermap::MergedLayerMap{}; }};
}

json with_target(json args) {
  args["libraryPath"] = "C:/lib/Parts.PcbLib";
  args["name"] = "SOIC-8";
  return args;
}

TEST(EditFootprint, ArgumentsAreCheckedBeforeTheGuard) {
  // The library missing, then the name, then both.
  for (const json& args : {json{{"name", "A"}}, json{{"libraryPath", "x.PcbLib"}}, json::object()}) {
    Seen seen;
    Answers a;
    // The guard is set to refuse, so a bad_args reply together with a ready count of 0 shows that
    // the arguments are checked first.
    a.ready = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
    const json reply = project::edit_footprint(args, io_of(seen, a));
    EXPECT_EQ(reply, json({{"success", false}, {"errorCode", "bad_args"}, {"error", "libraryPath (.PcbLib) and name are required"}}));
    EXPECT_EQ(seen.ready, 0);
  }
}

TEST(EditFootprint, FailuresAnsweredAsTheyAre) {
  // The field sent is the number of scripts that reach the agent: 0 when the edit stops before
  // that, 1 when the agent itself fails.
  struct Case {
    const char* what;
    json args;
    std::optional<json> ready;
    json read;
    json edit;
    json code;
    std::size_t sent;
  };
  const json read_ok = Answers{}.read;
  const json edit_ok = Answers{}.edit;
  const json move = {{"pads", {{{"number", "1"}, {"set", {{"at", {1, 2}}}}}}}};
  // The "refused script" row has a pad entry with no number and nothing to set. Tags cannot be
  // applied, so metadata with tags alone leaves no operation and gives nothing_to_do. In the last
  // row the call worked but data.ok is false, which becomes agent_refused.
  const Case cases[] = {
      {"not ready", with_target(move), json{{"success", false}, {"errorCode", "zeziru_not_running"}}, read_ok, edit_ok,
       "zeziru_not_running", 0},
      {"unreadable", with_target(move), std::nullopt, json{{"success", false}, {"errorCode", "agent_refused"}}, edit_ok,
       "agent_refused", 0},
      {"refused script", with_target({{"pads", {{{"set", {}}}}}}), std::nullopt, read_ok, edit_ok, "bad_args", 0},
      {"tags only", with_target({{"metadata", {{"tags", {"x"}}}}}), std::nullopt, read_ok, edit_ok, "nothing_to_do", 0},
      {"agent fails", with_target(move), std::nullopt, read_ok, json{{"success", false}, {"errorCode", "agent_timeout"}},
       "agent_timeout", 1},
      {"agent refuses", with_target(move), std::nullopt, read_ok, json{{"data", {{"ok", false}, {"error", "no footprint"}}}},
       "agent_refused", 1},
  };
  for (const Case& c : cases) {
    Seen seen;
    Answers a;
    a.ready = c.ready;
    a.read = c.read;
    a.edit = c.edit;
    const json reply = project::edit_footprint(c.args, io_of(seen, a));
    EXPECT_EQ(reply["success"], false) << c.what;
    EXPECT_EQ(reply["errorCode"], c.code) << c.what << reply;
    EXPECT_EQ(seen.scripts.size(), c.sent) << c.what;
    // After each of these failures no model is added and the library is not saved.
    EXPECT_EQ(seen.bodies.size(), 0u) << c.what;
    EXPECT_EQ(seen.saved, 0) << c.what;
  }
}

TEST(EditFootprint, DryRunReadsAndSendsNothing) {
  Seen seen;
  const json reply = project::edit_footprint(
      with_target({{"dryRun", true},
                   {"renumber", {{"sequential", true}}},
                   {"metadata", {{"tags", 1}}},
                   {"models", {{"list", {{{"path", "a.step"}, {"offset", {0, 0}}}}}}}}),
      io_of(seen, Answers{}));
  // Renumbering goes through temporary names: pads 1 and 2 first become __ovix0 and __ovix1, then
  // take their final numbers. A new number therefore never meets a pad that still bears it, as
  // would happen if 1 became 2 while the old 2 was still there.
  EXPECT_EQ(reply, json({{"_hint", "Nothing changed. The operations run in this order: pads, addPads, renumber, graphics, "
                                   "metadata, models."},
                         {"dryRun", true},
                         {"models", {{{"path", "a.step"}, {"offset", {0, 0}}}}},
                         {"notApplied", {"metadata.tags", "models.offset (the body is aligned onto the pads)"}},
                         {"operations",
                          {"PS|1|number|__ovix0", "PS|2|number|__ovix1", "PS|__ovix0|number|1", "PS|__ovix1|number|2"}},
                         {"success", true}}));
  // Even a dry run reads the footprint once, since the renumber lines depend on the pads it has.
  EXPECT_EQ(seen.reads, 1);
  EXPECT_TRUE(seen.scripts.empty());
  EXPECT_TRUE(seen.bodies.empty());
  EXPECT_EQ(seen.saved, 0);
  Seen none;
  // A dry run with no operations is refused, not answered with an empty plan.
  EXPECT_EQ(project::edit_footprint(with_target({{"dryRun", true}}), io_of(none, Answers{}))["errorCode"], "nothing_to_do");
}

TEST(EditFootprint, ModelsByModeAndPosition) {
  struct Case {
    const char* what;
    json models;
    std::vector<std::pair<std::string, bool>> added;  // step, keepExisting
    std::size_t scripts;
  };
  // With keepExisting false a model replaces what the footprint holds, so only the first may have
  // it, or each would remove the one before. The position in the list decides: an entry without
  // path is skipped but still uses up the first place, so b.step gets true. Delete mode sends one
  // script and then still adds its model.
  const Case cases[] = {
      {"append alone sends no script", {{"mode", "append"}, {"list", {{{"path", "a.step"}}}}}, {{"a.step", true}}, 0},
      {"replace: the first replaces", {{"mode", "replace"}, {"list", {{{"path", "a.step"}}, {{"path", "b.step"}}}}},
       {{"a.step", false}, {"b.step", true}}, 0},
      {"no mode counts as replace", {{"list", {{{"path", "a.step"}}}}}, {{"a.step", false}}, 0},
      {"an entry without path still counts", {{"list", {{{"offset", 1}}, {{"path", "b.step"}}}}}, {{"b.step", true}}, 0},
      {"delete then add", {{"mode", "delete"}, {"list", {{{"path", "a.step"}}}}}, {{"a.step", false}}, 1},
  };
  for (const Case& c : cases) {
    Seen seen;
    const json reply = project::edit_footprint(with_target({{"models", c.models}}), io_of(seen, Answers{}));
    ASSERT_EQ(seen.bodies.size(), c.added.size()) << c.what;
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      // Unlike the edit seam, this one gets the library path as the caller wrote it, with forward
      // slashes.
      EXPECT_EQ(seen.bodies[i], json({{"libraryPath", "C:/lib/Parts.PcbLib"},
                                      {"footprintName", "SOIC-8"},
                                      {"step", c.added[i].first},
                                      {"keepExisting", c.added[i].second}}))
          << c.what;
    }
    EXPECT_EQ(seen.scripts.size(), c.scripts) << c.what;
    EXPECT_EQ(reply["success"], true) << c.what << reply;
  }
  Seen seen;
  const json reply = project::edit_footprint(with_target({{"models", {{"mode", "append"}, {"list", {{{"path", "a.step"}}}}}}}),
                                             io_of(seen, Answers{}));
  // No script was sent, so the model's own line is the only change.
  EXPECT_EQ(reply["changes"], json({"ok:model a.step"}));
}

TEST(EditFootprint, NotAppliedFolding) {
  struct Case {
    json list;
    std::vector<std::string> texts;
  };
  const std::string offset = "models.offset (the body is aligned onto the pads)";
  const std::string scale = "models.scale (the body is aligned onto the pads)";
  // A note is dropped only when it equals the one just before it. Two offsets in a row give one
  // note; offset and scale followed by another offset give three, because scale stands between the
  // equal ones.
  const Case cases[] = {
      {{{{"offset", 1}}, {{"offset", 2}}}, {offset}},
      {{{{"offset", 1}, {"scale", 1}}, {{"offset", 2}}}, {offset, scale, offset}},
  };
  for (const Case& c : cases) {
    Seen seen;
    const json reply = project::edit_footprint(with_target({{"dryRun", true}, {"models", {{"list", c.list}}}}), io_of(seen, Answers{}));
    EXPECT_EQ(reply["notApplied"], json(c.texts)) << c.list;
  }
}

TEST(EditFootprint, ARunSavedAndReadBack) {
  Seen seen;
  Answers a;
  // The failed count matches the two "err:" texts. Three results answer a script of one line, so
  // the reply shows that results are passed on as they come.
  a.edit = {{"data", {{"ok", true}, {"failed", 2}, {"results", {"ok", "err:no pad 9", "err:no layer n"}}}}};
  a.body = {{"success", false}, {"error", "zeziru_add_body is not implemented yet"}};
  const json reply = project::edit_footprint(
      with_target({{"pads", {{{"number", "1"}, {"set", {{"at", {1, 2}}}}}}},
                   {"models", {{"list", {{{"path", "C:/m/a.step"}}, {{"path", "C:/m/b.step"}}}}}}}),
      io_of(seen, a));
  ASSERT_EQ(seen.scripts.size(), 1u);
  EXPECT_EQ(seen.scripts[0], "PS|1|at|1|2");
  EXPECT_EQ(reply["changes"], json({"ok", "err:no pad 9", "err:no layer n",
                                    "err:model C:/m/a.step: zeziru_add_body is not implemented yet",
                                    "err:model C:/m/b.step: zeziru_add_body is not implemented yet"}));
  // The agent's 2 failed lines and the 2 failed models add up to 4.
  EXPECT_EQ(reply["failed"], 4);
  EXPECT_EQ(reply["success"], false);
  // Failed lines and models do not prevent the save: the run counts as unsuccessful and is still
  // saved.
  EXPECT_EQ(reply["saved"], true);
  // The read-back is condensed: pads becomes the number of pads, while graphics and courtyardMm
  // are passed on unchanged.
  EXPECT_EQ(reply["footprint"], json({{"pads", 2}, {"graphics", {{"F.SilkS", 1}}}, {"courtyardMm", {0, 0, 1, 1}}}));
  EXPECT_EQ(seen.opened, 2) << "opened before the read and again before the save";
  EXPECT_EQ(seen.reads, 2);
  EXPECT_EQ(seen.saved, 1);

  Seen lines_only;
  Answers b;
  // The results are not an array and add nothing to changes, but the failed count of 2 still makes
  // the run unsuccessful.
  b.edit = {{"data", {{"ok", true}, {"failed", 2}, {"results", "x"}}}};
  // With no success field the model counts as added, so it is reported as "ok:model a.step".
  b.body = {{"error", "ignored: success is not false"}};
  // A save reply without success leaves saved null, neither true nor false.
  b.save = json::object();
  const json failed = project::edit_footprint(
      with_target({{"metadata", {{"description", "d"}}}, {"models", {{"list", {{{"path", "a.step"}}}}}}}), io_of(lines_only, b));
  EXPECT_EQ(failed["success"], false) << "two lines did not land although the model did";
  EXPECT_EQ(failed["changes"], json({"ok:model a.step"}));
  EXPECT_EQ(failed["saved"], nullptr);
  EXPECT_EQ(lines_only.scripts, std::vector<std::string>{"MD|d"});
}

TEST(EditFootprint, AFailedReadBackLeavesTheFootprintNull) {
  Seen seen;
  int reads = 0;
  Answers a;
  auto io = io_of(seen, a);
  // Replaces only the read seam: the first read, before the edit, works and each later one fails.
  // The counter is captured by reference, so it has to be declared outside the lambda.
  io.read = [&](const json&) {
    return ++reads == 1 ? Answers{}.read : json{{"success", false}, {"errorCode", "agent_timeout"}};
  };
  const json reply = project::edit_footprint(with_target({{"pads", {{{"number", "2"}, {"delete", true}}}}}), io);
  // By now the edit has been made, so a failed read-back does not undo the success; it only leaves
  // the three fields null.
  EXPECT_EQ(reply["footprint"], json({{"pads", nullptr}, {"graphics", nullptr}, {"courtyardMm", nullptr}}));
  EXPECT_EQ(reply["success"], true);
}

}  // namespace
