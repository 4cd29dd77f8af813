// The schematic batch against a scripted dispatcher: which ops it runs, the
// one-sheet rule, the rollback and its checks, cancels, and the fingerprint.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "schematic/schbatch/schbatch.hpp"

using nlohmann::json;

namespace {

// Runs sch_batch against a fake editor and checks both the reply and the calls the batch made on
// the way. Each test scripts a Scripted, builds arguments with batch() and hands over s.io(),
// whose callbacks read and write that same Scripted. Ops go through the dispatcher callback and
// land in ran, while fingerprint reads are answered from wires and stay out of it. A rollback
// therefore shows as undo processes plus further reads, and a test decides whether it seems to
// work by what the later readings hold.
const std::string kSheet = "C:\\work\\Main.SchDoc";

// The callbacks from io() capture this, so a Scripted has to outlive the BatchIo made from it.
// Script fields such as op, wires and cancel are looked up at call time, which lets an op change
// them while a batch is running.
struct Scripted {
  // The fingerprint reads answer these wires, in turn; past the end the last.
  std::vector<json> wires = {json::array({{{"points", {{0, 0}, {10, 0}}}}})};
  // Counts sch_items reads only. It is both the index into wires and the sign that the first
  // fingerprint has been taken.
  std::size_t reads = 0;
  bool unreadable_after_first = false;
  std::function<json(std::string_view, const json&)> op = [](std::string_view, const json&) {
    return json{{"success", true}};
  };
  // Holds the verbs that reached op, failing ones included, because the push comes before the
  // call. The reads and compile return earlier and are not listed.
  std::vector<std::string> ran;
  std::vector<std::string> processes;
  // Waits are recorded instead of slept, so the retry tests finish at once and can still check the
  // exact durations.
  std::vector<std::chrono::nanoseconds> slept;
  std::vector<std::string> opened;
  // The batch's own run list: the runs registered and not yet removed.
  std::vector<std::uint64_t> runs;
  std::vector<std::string> steps;
  bool cancel = false;

  // The callbacks are positional, so their order here has to follow the member order of BatchIo.
  schbatch::BatchIo io() {
    return {[] { return std::optional<json>(); },
            [this](std::string_view verb, const json& args) -> json {
              if (verb == "schematic_data") {
                // The first fingerprint reads schematic_data while reads is still 0 and succeeds.
                // Once its wires have been read, each later schematic_data call fails, so no
                // second fingerprint can be completed.
                if (unreadable_after_first && reads > 0) return {{"success", false}};
                return {{"success", true}, {"data", {{"ok", true}, {"components", json::array()}}}};
              }
              if (verb == "sch_items") {
                // The index stops at the last reading: with two readings, reads 0, 1, 2 give
                // entries 0, 1, 1. wires must hold at least one entry, since size() - 1 wraps
                // around on an empty vector.
                const json& w = wires[std::min(reads, wires.size() - 1)];
                ++reads;
                return {{"success", true}, {"wires", w}};
              }
              if (verb == "compile") return {{"success", false}, {"errorCode", "not_implemented"}};
              ran.push_back(std::string(verb));
              return op(verb, args);
            },
            [this](std::string_view process, std::string_view) {
              processes.emplace_back(process);
              return json{{"success", true}};
            },
            [this](const std::string& path, std::uint64_t) {
              opened.push_back(path);
              return std::optional<json>();
            },
            [this](std::chrono::nanoseconds d) { slept.push_back(d); },
            [this](std::string_view) {
              // With no run registered the id is 1. The last callback erases by that id, so an
              // empty runs after a batch shows that the batch removed its own run.
              runs.push_back(runs.size() + 1);
              return runs.back();
            },
            [this](std::string_view step) { steps.emplace_back(step); },
            [this] { return cancel; },
            [this](std::uint64_t id) { std::erase(runs, id); }};
  }
};

// extra is merged last, so a test can add a key such as dryRun or override one of the defaults.
// ERC is off unless extra turns it on.
json batch(std::vector<json> ops, json extra = json::object()) {
  json args = {{"filePath", kSheet}, {"ops", ops}, {"erc", false}};
  args.update(extra);
  return args;
}

// One Scripted serves all the refusals, so the two checks at the end cover each of them: nothing
// was run and no sheet was opened.
TEST(SchBatch, Refusals) {
  Scripted s;
  // Op 0 is valid with its zeziru_ prefix, so the refusal falls on op 1, counted from zero. Op 0
  // is not run either, which shows that the whole list is checked before the first edit.
  const json items = schbatch::sch_batch(batch({{{"op", "zeziru_sch_wire"}}, {{"op", "sch_items"}}}), s.io());
  EXPECT_EQ(items["errorCode"], "bad_op");
  EXPECT_EQ(items["failedOp"], 1);
  EXPECT_EQ(items["error"],
            "sch_items is not a schematic edit a batch runs (one of sch_place_part, sch_connect_pins, sch_connect, "
            "sch_edit, sch_edit_label, sch_junction, sch_no_connect, sch_label, sch_wire, sch_bus, sch_bus_entry, "
            "sch_connect_to_bus, sch_text, sch_delete_wire, sch_split_wire, sch_move_region, sch_reset_fields, "
            "sch_update_from_library, sch_swap_part, sch_fix_connectivity, annotate)");
  EXPECT_EQ(items["mutated"], false);
  // The path of op 0 differs from kSheet only in case and slash direction and passes as the same
  // sheet. Op 1 really names another one, and a dry run refuses it just as a real run would.
  const json other = schbatch::sch_batch(
      batch({{{"op", "sch_label"}, {"sheet", "c:/WORK/main.schdoc"}}, {{"op", "sch_label"}, {"sheet", "C:\\work\\Other.SchDoc"}}},
            {{"dryRun", true}}),
      s.io());
  EXPECT_EQ(other["errorCode"], "bad_op");
  EXPECT_EQ(other["error"], "op 1 names another sheet (C:\\work\\Other.SchDoc): a batch edits one sheet");
  EXPECT_EQ(schbatch::sch_batch(batch({{{"name", "x"}}}), s.io())["error"], "every op needs op: the name of a schematic verb");
  EXPECT_EQ(schbatch::sch_batch(batch({{{"op", "annotate"}}}), s.io())["error"],
            "annotate needs the sheet's project: none beside the sheet lists it");
  EXPECT_EQ(schbatch::sch_batch({{"filePath", "a.PcbDoc"}, {"ops", {{{"op", "sch_wire"}}}}}, s.io())["error"],
            "filePath (the .SchDoc) is required");
  EXPECT_EQ(schbatch::sch_batch({{"sheet", kSheet}, {"ops", json::array()}}, s.io())["errorCode"], "bad_args");
  EXPECT_TRUE(s.ran.empty());
  EXPECT_TRUE(s.opened.empty());
}

TEST(SchBatch, DryRunPlans) {
  Scripted s;
  const json reply = schbatch::sch_batch(
      batch({{{"op", "zeziru_sch_wire"}, {"save", true}, {"points", 1}}}, {{"dryRun", true}}), s.io());
  // The plan shows the arguments as they would be sent: the prefix is gone, the sheet is filled in
  // from filePath, and save is forced to false although the op asked for true. Other arguments,
  // here points, pass through unchanged.
  EXPECT_EQ(reply["plan"], json::parse(R"([{"op":"sch_wire","args":{"points":1,"save":false,"sheet":"C:\\work\\Main.SchDoc"}}])"));
  EXPECT_EQ(reply["mutated"], false);
  EXPECT_TRUE(s.ran.empty());
}

// wires keeps its single default reading, so the sheet looks the same before the batch and after
// the undo. That is what makes the rollback count as restored.
TEST(SchBatch, FailingThirdOpIsUndoneTwice) {
  Scripted s;
  s.op = [](std::string_view verb, const json&) {
    return verb == "sch_label" ? json{{"success", false}, {"error", "no wire there"}} : json{{"success", true}};
  };
  const json reply =
      schbatch::sch_batch(batch({{{"op", "sch_wire"}}, {{"op", "sch_junction"}}, {{"op", "sch_label"}}}), s.io());
  EXPECT_EQ(reply["errorCode"], "op_failed") << reply.dump();
  EXPECT_EQ(reply["failedOp"], 2);
  EXPECT_EQ(reply["op"], "sch_label");
  EXPECT_EQ(reply["error"], "no wire there");
  // Only the two ops that succeeded are undone, one Sch:Undo for each. The failed op adds neither
  // an undo step nor an entry in results.
  EXPECT_EQ(reply["undone"], 2);
  EXPECT_EQ(reply["restored"], true);
  EXPECT_EQ(reply["mutated"], false);
  EXPECT_EQ(reply["differs"], json::array());
  EXPECT_EQ(reply["results"].size(), 2u);
  EXPECT_EQ(s.processes, (std::vector<std::string>{"Sch:Undo", "Sch:Undo"}));
  EXPECT_EQ(s.opened, (std::vector<std::string>{kSheet, kSheet}));  // before the batch and before the undo
  // The first check after the undo already matched, so there was no wait for another try.
  EXPECT_TRUE(s.slept.empty());
  EXPECT_TRUE(s.runs.empty());
}

TEST(SchBatch, UnreadChecksArePartial) {
  Scripted s;
  s.unreadable_after_first = true;
  s.op = [](std::string_view verb, const json&) {
    // A reply can succeed at the top and still carry ok false in its data, and the batch treats
    // that as a failed op. With no error text in the reply, the batch falls back to "the op
    // failed".
    return verb == "sch_label" ? json{{"success", true}, {"data", {{"ok", false}}}} : json{{"success", true}};
  };
  const json reply = schbatch::sch_batch(batch({{{"op", "sch_wire"}}, {{"op", "sch_label"}}}), s.io());
  EXPECT_EQ(reply["errorCode"], "partial");
  // When the sheet can't be read back, the rollback is unproven: differs says "unread" and mutated
  // stays true.
  EXPECT_EQ(reply["differs"], json::array({"unread"}));
  EXPECT_EQ(reply["mutated"], true);
  EXPECT_EQ(reply["error"], "the op failed");
  // The check is tried again after waits of 1.5 seconds, three in all, before the batch gives up.
  EXPECT_EQ(s.slept, (std::vector<std::chrono::nanoseconds>(3, std::chrono::milliseconds(1500))));
}

TEST(SchBatch, ChangedSheetIsPartialAndNamesWhatDiffers) {
  Scripted s;
  // The first reading has one wire and all later ones have none, so the undo appears to leave the
  // sheet changed. Only the wires part differs, and that is the name reported.
  s.wires = {json::array({{{"points", {{0, 0}, {10, 0}}}}}), json::array()};
  s.op = [](std::string_view verb, const json&) { return json{{"success", verb != "sch_label"}}; };
  const json reply = schbatch::sch_batch(batch({{{"op", "sch_wire"}}, {{"op", "sch_label"}}}), s.io());
  EXPECT_EQ(reply["errorCode"], "partial");
  EXPECT_EQ(reply["differs"], json::array({"wires"}));
}

TEST(SchBatch, CancelBetweenOps) {
  Scripted s;
  s.op = [&s](std::string_view, const json&) {
    // The first op raises the flag while it runs and still completes. The flag stays up during the
    // rollback, yet the op is undone, so a cancel does not stop the undo.
    s.cancel = true;
    return json{{"success", true}};
  };
  const json reply = schbatch::sch_batch(batch({{{"op", "sch_wire"}}, {{"op", "sch_wire"}}}), s.io());
  EXPECT_EQ(reply["errorCode"], "cancelled");
  EXPECT_EQ(reply["failedOp"], 1);
  EXPECT_EQ(reply["undone"], 1);
  EXPECT_EQ(s.ran.size(), 1u);
  // The step of op 1 is announced before the cancel stops it, so steps has two entries while ran
  // has one.
  EXPECT_EQ(s.steps, (std::vector<std::string>{"op 0: sch_wire", "op 1: sch_wire"}));
  EXPECT_TRUE(s.runs.empty());  // the run is gone
}

TEST(SchBatch, SuccessCountsUndoSteps) {
  Scripted s;
  // The second reading differs from the first, as it would after a real edit.
  s.wires = {json::array(), json::array({{{"points", {{0, 0}, {5, 0}}}}})};
  const json reply = schbatch::sch_batch(batch({{{"op", "sch_wire"}}, {{"op", "sch_wire"}}}), s.io());
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["undoSteps"], 2);
  EXPECT_EQ(reply["mutated"], true);
  EXPECT_TRUE(reply["ercBefore"].is_null());
  EXPECT_TRUE(s.runs.empty());
}

TEST(SchBatchFingerprint, WireDirectionAndCollinearPoints) {
  const std::string plain = schbatch::polyline_text(json::parse("[[0,0],[10,0],[10,5]]"));
  EXPECT_EQ(plain, "0.0000,0.0000 10.0000,0.0000 10.0000,5.0000");
  // Three spellings of one wire: drawn backwards, with an extra point (4,0) on a straight run, and
  // with a repeated point plus an entry that is no point. All must give the same text, or an
  // unchanged wire would look changed.
  for (const char* same : {"[[10,5],[10,0],[0,0]]", "[[0,0],[4,0],[10,0],[10,5]]", "[[0,0],[0,0],[10,0],[10,5],\"x\"]"}) {
    EXPECT_EQ(schbatch::polyline_text(json::parse(same)), plain) << same;
  }
  // A point that turns back is kept.
  EXPECT_NE(schbatch::polyline_text(json::parse("[[0,0],[10,0],[5,0]]")), schbatch::polyline_text(json::parse("[[0,0],[5,0]]")));
  // Elements are sorted by their JSON text, so the order in which the editor lists them has no
  // effect. Anything but an array gives an empty string.
  EXPECT_EQ(schbatch::sorted_json_lines(json::parse(R"([{"b":1},{"a":2}])")), "{\"a\":2}\n{\"b\":1}");
  EXPECT_EQ(schbatch::sorted_json_lines(json::object()), "");
  EXPECT_EQ(schbatch::snapshot_of({{"success", false}}, {{"success", true}}), std::nullopt);
  const auto snap = schbatch::snapshot_of({{"success", true}}, {{"success", true}});
  ASSERT_TRUE(snap.has_value());
  // Both reads must succeed for a snapshot to exist. Replies without any data still give all ten
  // parts, so two snapshots can be compared part by part.
  EXPECT_EQ(snap->size(), 10u);
}

}  // namespace
