// The board edit pipeline without Zeziru: the script's units and lines, the
// revision guard, the submitter, route_net's lines and move_parts' resolution
// and read-back, against a scripted agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/board_fixtures.hpp"
#include "support/fake_port.hpp"
#include "base/support/support.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

// Exercises the code that turns edit requests into '|'-separated script lines, sends them to the
// agent and reads the board back. A test builds a ScriptedBoard from board JSON, gets a BoardModel
// through model_of, then either calls a line builder directly or runs a whole edit against the
// port and inspects its sent list for content and order. The port flips its edited flag when a
// script arrives, which lets reads before and after the edit answer differently. This helper wraps
// data in the success envelope that those answers carry. Expected coordinates are integers at
// 10000 units per 0.0254 mm, so 10 mm is 3937008.
json agent_reply(json data) { return {{"success", true}, {"roundtripMs", 3}, {"data", std::move(data)}}; }

// The fake port answering the board reads from `board` (and from `after` once
// an edit script was sent) and the edit script with `edit_answer`.
struct ScriptedBoard : FakePort {
  json board;
  std::optional<json> after;
  json edit_answer = agent_reply({{"ok", true}, {"applied", 1}, {"failed", 0}, {"results", {"ok:T"}}});
  json read_failure;  // when set, the board read after the script answers it
  bool edited = false;

  explicit ScriptedBoard(json board_) : board(std::move(board_)) {
    // Reads edit_answer when the command arrives, not when the port is built, so a test may
    // replace the answer after construction.
    const auto edit = [this](const pcb::AgentCommand&) {
      edited = true;
      return edit_answer;
    };
    answers["edit_board"] = edit;
    answers["remove_pours"] = edit;
    // Layers 1 and 32 are the whole stack, which is why the vias expected below span 1 to 32.
    answers["layer_stack"] = [](const pcb::AgentCommand&) {
      return agent_reply(stack_of({{{"layerId", 1}}, {{"layerId", 32}}}));
    };
    // Takes the commands without an entry in answers. The failure applies only once a script was
    // sent, so a model can still be read first and just the re-read fails.
    otherwise = [this](const pcb::AgentCommand&) {
      if (edited && !read_failure.is_null()) return read_failure;
      return agent_reply(edited && after ? *after : board);
    };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  ScriptedBoard(const ScriptedBoard&) = delete;
  ScriptedBoard& operator=(const ScriptedBoard&) = delete;
  std::size_t count(std::string_view command) const { return of(command).size(); }
};

json demo_board() { return load("demo-routing-state.json")["routing_state"]; }

// Reads through a port of its own, so the caller's port keeps an empty sent list and tests can
// assert on the first command they cause themselves.
pcb::BoardModel model_of(const json& agent_board) {
  json roundtrip;
  ScriptedBoard a{agent_board};
  auto model = pcb::read_board(json::object(), a, roundtrip);
  EXPECT_TRUE(model.has_value());
  return std::move(*model);
}

// A small board: net N with a through-hole pad at (30, 0) and a surface pad at (40, 0).
json small_board() {
  // Pads are positional arrays: index 0 is the designator, 1 the pad name, 8 the hole. The hole
  // and layer 74 make this the through-hole pad; its name stays the one pad() gives, and tests
  // address it as J1.1.
  json th = pad(30, 0, 1.6, 1.6, 74, "N");
  th[0] = "J1";
  th[8] = U(0.8);
  json smd = pad(40, 0, 1, 0.6, 1, "N");
  smd[0] = "U2";
  smd[1] = "3";
  // R1 sits at (10, 5) turned 90 degrees on layer 1, R2 at (1, 2) unturned on layer 32. The move
  // tests derive their expected numbers from these positions.
  return {{"ok", true},
          {"file", "C:\\b\\Small.PcbDoc"},
          {"pads", {th, smd}},
          {"comps",
           {{"R1", U(10), U(5), D(90), 1, "0603", 1, "L"}, {"R2", U(1), U(2), 0, 32, "0603", 1, "L"}}}};
}

}  // namespace

TEST(EditScript, UnitsRoundHalvesAwayAndSaturate) {
  struct Case {
    double mm;
    std::int64_t units;
  };
  // 0.25 mm is 0.25 / 0.0254 * 10000 = 98425.197 units, rounded to 98425. Values beyond 64 bits
  // clamp to the nearest limit and NaN becomes 0, because converting such doubles to an integer
  // directly is undefined.
  for (const Case c : {Case{0.25, 98425}, {0.6, 236220}, {0.3, 118110}, {0.1, 39370}, {-0.1, -39370},
                       {1e300, 9223372036854775807}, {-1e300, std::numeric_limits<std::int64_t>::min()},
                       {std::nan(""), 0}}) {
    EXPECT_EQ(pcb::mm_to_units(c.mm), c.units) << c.mm;
  }
  EXPECT_EQ(pcb::degrees_to_millidegrees(90), 90000);
  // -0.0005 degrees is -0.5 millidegrees, and the half goes away from zero to -1.
  EXPECT_EQ(pcb::degrees_to_millidegrees(-0.0005), -1);
  EXPECT_EQ(pcb::join_lines(std::vector<std::string>{"N|A", "N|B"}), "N|A\nN|B");
}

TEST(EditScript, FieldCleaningAndRefusals) {
  // Cleaning drops '|', ';' and quotes and trims the ends but keeps the inner space.
  // refuse_script_breaks rejects the text instead of altering it, and returns nothing when the
  // text is fine.
  EXPECT_EQ(pcb::clean_edit_field("  GND|A; x'y \n"), "GNDA xy");
  EXPECT_FALSE(pcb::refuse_script_breaks("nets[0]", "GND"));
  for (const char* bad : {"X\n*", "A|B", "A\rB"}) {
    const auto refused = pcb::refuse_script_breaks("pours[1].net", bad);
    ASSERT_TRUE(refused) << bad;
    EXPECT_EQ((*refused)["error"], "pours[1].net must not hold '|' or a line break");
    EXPECT_EQ((*refused)["errorCode"], "bad_args");
  }
  // Absent keys come out as null rather than being left out, so the result has the same four keys
  // whatever the input held.
  EXPECT_EQ(pcb::track_from_json({{"start", {{"x", 1}, {"y", 2}}}, {"width", 0.25}}),
            json({{"start", {1, 2}}, {"end", {nullptr, nullptr}}, {"width", 0.25}, {"layer", nullptr}}));
}

TEST(RevisionGuard, RefusesBeforeAnythingIsSent) {
  ScopedLayerTable table;
  ScriptedBoard a{demo_board()};
  const std::string revision = model_of(a.board).revision;
  std::string upper = revision;
  // The guard compares revisions as exact text, so a change of case alone makes one stale. This
  // needs a revision with at least one lower-case letter; otherwise the upper-cased copy would
  // equal it and pass.
  std::ranges::transform(upper, upper.begin(), ::toupper);
  const std::string file = "C:\\Users\\Demo\\Documents\\Zeziru\\Demo\\Demo.PcbDoc";
  struct Case {
    json args;
    std::string code, error;
  };
  // The first case has both a wrong board and a wrong revision: the board is checked first, so its
  // error is the one reported.
  const Case cases[] = {
      {{{"boardId", "C:\\other.PcbDoc"}, {"expectedRevision", "0"}}, "board_mismatch",
       "the current board is " + file + ", not C:\\other.PcbDoc"},
      {{{"expectedRevision", upper}}, "stale_board",
       "the board changed since revision " + upper + " (now \"" + revision + "\")"},
  };
  for (const Case& c : cases) {
    ScriptedBoard agent{demo_board()};
    json args = c.args;
    // Completes the request with a net and two points, so that the refusal comes from the guard
    // and not from missing arguments.
    args.update({{"net", "GND"}, {"points", {{0, 0}, {1, 0}}}});
    const json reply = pcb::route_net(args, agent);
    EXPECT_EQ(reply["errorCode"], c.code);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(agent.count("edit_board"), 0u);
  }
  // A numeric expectedRevision is ignored; the right board and revision pass.
  EXPECT_TRUE(pcb::check_board_revision({{"expectedRevision", 5}}, a).has_value());
  EXPECT_TRUE(pcb::check_board_revision({{"expectedRevision", revision}, {"boardId", file}}, a).has_value());
  // A board without a file: any boardId but the empty text is a mismatch, shown as null.
  json no_file = demo_board();
  no_file.erase("file");
  ScriptedBoard bare{no_file};
  const auto refused = pcb::check_board_revision({{"boardId", "x"}}, bare);
  // Stops the test here if a value is held, since error() may only be read when there is none.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["error"], "the current board is null, not x");
  EXPECT_TRUE(pcb::check_board_revision({{"boardId", ""}}, bare).has_value());
  // The board read's own failure comes first.
  ScriptedBoard none{{{"ok", false}, {"error", "no current PCB board"}}};
  EXPECT_EQ(pcb::check_board_revision({{"boardId", "x"}}, none).error()["errorCode"], "no_current_board");
}

TEST(EditSubmitter, AnswersTheBoardEditReply) {
  ScopedLayerTable table;
  const pcb::BoardModel before = model_of(demo_board());
  const std::vector<std::string> lines = {"N|GND", "N|XTAL1", "N|XTAL2"};
  struct Case {
    json data;
    bool success;
    std::int64_t failed;
    bool marked;
  };
  // success needs a failed count of zero, while the unsaved mark depends on something having been
  // applied: the third case applies one line, so it fails and is still marked. Its count of 2
  // follows from three lines sent and one ok: err:x failed, and the third line has no result. A
  // missing count with three ok results gives 0.
  const Case cases[] = {
      {{{"ok", true}, {"applied", 3}, {"failed", 0}, {"results", {"ok:1", "ok:2", "ok:3"}}}, true, 0, true},
      {{{"ok", true}, {"applied", 0}, {"failed", 2}, {"results", {"err:a", "err:b", "ok:"}}}, false, 2, false},
      // A failed count that is not an integer: the results say which lines failed.
      {{{"ok", true}, {"applied", 1}, {"failed", "2"}, {"results", {"ok:1", "err:x"}}}, false, 2, true},
      {{{"ok", true}, {"applied", 3}, {"results", {"ok:1", "ok:2", "ok:3"}}}, true, 0, true},
  };
  for (const Case& c : cases) {
    // The unsaved mark outlives a loop pass. Without clearing it, the mark from the first case
    // would still be set in the second, which expects none.
    project::clear_unsaved_edit("C:\\Users\\Demo\\Documents\\Zeziru\\Demo\\Demo.PcbDoc");
    ScriptedBoard a{demo_board()};
    a.edit_answer = agent_reply(c.data);
    const json reply = pcb::edit_board(lines, before, "ripup_nets", a);
    // The submitter gets the model from before the edit as an argument, so the script is its first
    // command and the board read follows it. All lines travel in one payload, joined by line
    // breaks.
    ASSERT_EQ(a.sent.front().command, "edit_board");
    EXPECT_EQ(*a.sent.front().payload, "N|GND\nN|XTAL1\nN|XTAL2");
    EXPECT_EQ(a.sent.front().timeout, std::chrono::seconds(300));
    EXPECT_EQ(reply["success"], c.success) << c.data;
    EXPECT_EQ(reply["failed"], c.failed) << c.data;
    EXPECT_EQ(reply.contains("errorCode"), !c.success);
    EXPECT_FALSE(reply.contains("error"));
    EXPECT_EQ(reply["_hint"].get<std::string>().starts_with(c.success ? "Landed as one undo step" : "results[]"), true);
    EXPECT_EQ(reply["revisionBefore"], before.revision);
    // The port answers the same board before and after the script, so revision and counts must
    // come out equal on both sides.
    EXPECT_EQ(reply["revision"], before.revision);
    EXPECT_EQ(reply["counts"], reply["countsBefore"]);
    EXPECT_EQ(reply["state"]["success"], true);
    EXPECT_EQ(project::has_unsaved_edit("C:\\Users\\Demo\\Documents\\Zeziru\\Demo\\Demo.PcbDoc"), c.marked);
  }
}

TEST(EditSubmitter, NothingToDoRefusalAndFailedReRead) {
  ScopedLayerTable table;
  const pcb::BoardModel before = model_of(demo_board());
  ScriptedBoard a{demo_board()};
  const json empty = pcb::edit_board({}, before, "route_net", a);
  EXPECT_EQ(empty, support::error_reply("nothing_to_do", "route_net: no edits in the request", "Pass at least one item."));
  // An empty script is refused locally, before the agent hears of it.
  EXPECT_TRUE(a.sent.empty());

  // The agent refuses the script: its reply unchanged, no re-read.
  const json refusal = agent_reply({{"ok", "true"}, {"error", "locked"}});
  // The text "true" is not the boolean true, so this answer counts as a refusal.
  a.edit_answer = refusal;
  EXPECT_EQ(pcb::edit_board(std::vector<std::string>{"N|GND"}, before, "ripup_nets", a), refusal);
  EXPECT_EQ(a.count("routing_state"), 0u);

  ScriptedBoard failing{demo_board()};
  // The script has landed by the time this read fails, so the edit still reports success. The
  // fields taken from the re-read become null, and state carries the read's own failure for the
  // caller to see.
  failing.read_failure = {{"success", false}, {"errorCode", "agent_timeout"}};
  const json reply = pcb::edit_board(std::vector<std::string>{"N|GND"}, before, "ripup_nets", failing);
  EXPECT_EQ(reply["success"], true);
  for (const char* key : {"revision", "boardId", "unconnected", "counts"}) EXPECT_TRUE(reply[key].is_null()) << key;
  EXPECT_EQ(reply["state"], failing.read_failure);
}

TEST(RouteNet, DrawsTracksAndViasInOrder) {
  ScopedLayerTable table;
  const pcb::BoardModel board = model_of(small_board());
  // One case below expects an empty list, which is also what a refusal returns here; the check on
  // out keeps the two apart.
  const auto lines = [&](json args) {
    args["net"] = "N";
    auto out = pcb::route_paths(board, args);
    EXPECT_TRUE(out.has_value()) << (out ? json() : out.error());
    return out ? *out : std::vector<std::string>{};
  };
  const std::string u10 = std::to_string(U(10)), u5 = std::to_string(U(5)), u20 = std::to_string(U(20));
  // Without sizes given, tracks are 0.25 mm (98425) and vias 0.6 mm with a 0.3 mm drill (236220,
  // 118110), starting on layer 1. The third waypoint asks for B.Cu, layer 32: the track reaching
  // it stays on layer 1, the via follows at that point, and the next track leaves on 32. The last
  // waypoint names no layer and keeps 32.
  EXPECT_EQ(lines({{"paths", {{{0, 0}, {10, 0}, {{"x", 10}, {"y", 5}, {"layer", "B.Cu"}}, {20, 5}}}}}),
            (std::vector<std::string>{"T|0|0|" + u10 + "|0|98425|1|N", "T|" + u10 + "|0|" + u10 + "|" + u5 + "|98425|1|N",
                                      "V|" + u10 + "|" + u5 + "|236220|118110|1|32|N",
                                      "T|" + u10 + "|" + u5 + "|" + u20 + "|" + u5 + "|98425|32|N"}));
  // A through-hole pad of the net joins the layers: no via; a surface pad takes one.
  EXPECT_EQ(lines({{"points", {{{"pad", "J1.1"}, {"layer", 32}}}}}), std::vector<std::string>{});
  // A single waypoint is enough for a via: U2.3 lies on layer 1 and the waypoint asks for 32, so
  // the change happens on the pad at (40, 0).
  EXPECT_EQ(lines({{"points", {{{"pad", "U2.3"}, {"layer", 32}}}}}),
            std::vector<std::string>{"V|" + std::to_string(U(40)) + "|0|236220|118110|1|32|N"});
  // Two paths changing layer at one point give one via; the layer carries
  // over; a repeated point draws nothing; width, viaDiameter and an unknown layer.
  EXPECT_EQ(lines({{"width", 0.2}, {"viaDiameter", 0.5}, {"layer", "Nowhere"},
                   {"paths", {{{0, 0}, {0, 0}, {{"x", 0}, {"y", 0}, {"layer", 32}}},
                              {{{"x", 0}, {"y", 0}, {"layer", 1}}, {{"x", 0}, {"y", 0}, {"layer", 32}}, {1, 0}}}}}),
            (std::vector<std::string>{"V|0|0|196850|118110|1|32|N", "T|0|0|393701|0|78740|32|N"}));
  // A paths value that is not an array is passed over, and points is used instead.
  EXPECT_EQ(lines({{"paths", {{"k", 1}}}, {"points", {{0, 0}, {1, 0}}}}), std::vector<std::string>{"T|0|0|393701|0|98425|1|N"});
}

TEST(RouteNet, RefusesBadArguments) {
  ScopedLayerTable table;
  const pcb::BoardModel board = model_of(small_board());
  const std::string hint = "Waypoints are [x,y], {x,y,layer} or {pad:\"U1.3\"}.";
  struct Case {
    json args;
    std::string code, error, hint;
  };
  // Net and pad names are matched with their case, so n and j1.1 are unknown. Coordinates given as
  // text count as missing and are not converted. The drill must be strictly smaller than the via:
  // 0.5 in 0.5 is refused.
  const Case cases[] = {
      {json::object(), "unknown_net", "net  is not on the board", "Use a net name from zeziru_routing_state nets[]."},
      {{{"net", "n"}}, "unknown_net", "net n is not on the board", "Use a net name from zeziru_routing_state nets[]."},
      {{{"net", "N"}, {"paths", {{{"x", 1}}}}}, "bad_args", "each path is an array of waypoints", ""},
      {{{"net", "N"}, {"points", {{1}}}}, "bad_args", "bad point", hint},
      {{{"net", "N"}, {"points", {{1, "2"}}}}, "bad_args", "bad point", hint},
      {{{"net", "N"}, {"points", {{{"pad", "J1"}}}}}, "bad_args", "no pad J1 on the board", hint},
      {{{"net", "N"}, {"points", {{{"pad", "j1.1"}}}}}, "bad_args", "no pad j1.1 on the board", hint},
      {{{"net", "N"}, {"points", {{{"y", 1}}}}}, "bad_args", "waypoint needs x", hint},
      {{{"net", "N"}, {"points", {{{"x", 1}, {"y", "1"}}}}}, "bad_args", "waypoint needs y", hint},
      // Sizes no track or via can have, and points past any board.
      {{{"net", "N"}, {"width", -5}, {"points", {{0, 0}, {1, 0}}}}, "bad_args",
       "width must be above 0 mm and at most 10000 mm", "Sizes are in millimetres."},
      {{{"net", "N"}, {"width", 0}, {"points", {{0, 0}, {1, 0}}}}, "bad_args",
       "width must be above 0 mm and at most 10000 mm", "Sizes are in millimetres."},
      {{{"net", "N"}, {"width", 1e308}, {"points", {{0, 0}, {1, 0}}}}, "bad_args",
       "width must be above 0 mm and at most 10000 mm", "Sizes are in millimetres."},
      {{{"net", "N"}, {"viaSize", -1}, {"points", {{0, 0}, {1, 0}}}}, "bad_args",
       "viaSize must be above 0 mm and at most 10000 mm", "Sizes are in millimetres."},
      {{{"net", "N"}, {"viaSize", 0.5}, {"viaDrill", 0.5}, {"points", {{0, 0}, {1, 0}}}}, "bad_args",
       "viaDrill must be smaller than the size it is drilled in",
       "A via's drill is below its diameter (e.g. size 0.6, drill 0.3)."},
      {{{"net", "N"}, {"points", {{0, 0}, {1e308, 0}}}}, "bad_args", "a waypoint must be within 10000 mm of the origin",
       "Coordinates are in millimetres, on the board."},
  };
  for (const Case& c : cases) {
    const auto out = pcb::route_paths(board, c.args);
    // Must hold before error() is read in the next line, hence an assertion that ends the test.
    ASSERT_FALSE(out.has_value()) << c.args;
    EXPECT_EQ(out.error(), support::error_reply(c.code, c.error, c.hint)) << c.args;
  }
}

TEST(MoveParts, ResolvesEntries) {
  ScopedLayerTable table;
  const pcb::BoardModel board = model_of(small_board());
  // Gives the resolved entry or the error reply as plain JSON, so both outcomes can be indexed the
  // same way.
  const auto resolved = [&](json entry) {
    auto out = pcb::resolve_parts(board, {{"parts", {std::move(entry)}}});
    return out ? out->front() : out.error();
  };
  // The axis and rotation not asked for are filled in from the board: x is 10 + 1, y stays 5 and
  // rotation 90. The dx itself remains in the entry.
  EXPECT_EQ(resolved({{"ref", "R1"}, {"dx", 1}}),
            json({{"ref", "R1"}, {"dx", 1}, {"x", 11.0}, {"y", 5.0}, {"rotation", 90.0}}));
  // One relative key makes the whole move relative: with dy present the absolute x of 5 is
  // ignored, and the part lands at (10 + 0, 5 + 2).
  EXPECT_EQ(resolved({{"ref", "R1"}, {"x", 5}, {"dy", 2}})["x"], 10.0);
  EXPECT_EQ(resolved({{"ref", "R1"}, {"x", 5}, {"dy", 2}})["y"], 7.0);
  // Flip picks the side opposite the current one, and R2 is on layer 32, so it goes to the top. An
  // explicit side wins over flip, as the bottom case for R2 shows.
  EXPECT_EQ(resolved({{"ref", "R2"}, {"dx", 0}, {"flip", true}})["side"], "top");
  EXPECT_EQ(resolved({{"ref", "R1"}, {"dx", 0}, {"flip", true}})["side"], "bottom");
  EXPECT_EQ(resolved({{"ref", "R2"}, {"dx", 0}, {"flip", true}, {"side", "bottom"}})["side"], "bottom");
  // A rotation of 0 is a real request and must not be replaced by the 90 degrees on the board.
  EXPECT_EQ(resolved({{"ref", "R1"}, {"x", 1}, {"y", 1}, {"rotation", 0}})["rotation"], 0);
  EXPECT_EQ(resolved({{"ref", "R1"}, {"x", 5}})["error"],
            "part R1: give x and y (mm), or dx/dy to move it from where it is");
  EXPECT_EQ(resolved({{"ref", "R1"}, {"dx", 0}, {"side", "Top"}})["error"], "part R1: side is top or bottom, not Top");
  EXPECT_EQ(resolved({{"ref", "R1|X"}, {"x", 1}, {"y", 1}})["error"], "parts[0].ref must not hold '|' or a line break");

  const auto lines = [](json part) {
    auto out = pcb::move_lines(std::vector<json>{std::move(part)});
    return out ? json(out->front()) : out.error()["error"];
  };
  EXPECT_EQ(lines({{"ref", "R1"}, {"x", 1}, {"y", -1}, {"rotation", 90}, {"side", "bottom"}}), "M|R1|393701|-393701|90000|B");
  // move_lines gets no board, so an unknown part such as Q9 still yields a line. A missing
  // rotation is written as 0 and a missing side as an empty last field.
  EXPECT_EQ(lines({{"ref", "Q9"}, {"x", 0}, {"y", 0}}), "M|Q9|0|0|0|");
  EXPECT_EQ(lines({{"ref", "R1"}, {"x", "1"}, {"y", "2"}}), "part R1: x and y are required (mm)");
  EXPECT_EQ(lines({{"ref", "R1"}, {"x", 1e308}, {"y", 0}}), "part R1: x must be within 10000 mm of the origin");
  EXPECT_EQ(lines({{"ref", "R1"}, {"x", 0}, {"y", -10000.5}}), "part R1: y must be within 10000 mm of the origin");
  // The bound itself is allowed. 10000 mm is 3937007874 units, more than a signed 32-bit integer
  // holds, so the units must stay 64 bits wide.
  EXPECT_EQ(lines({{"ref", "R1"}, {"x", 10000}, {"y", -10000}}), "M|R1|3937007874|-3937007874|0|");
  // dx past the bound lands past it too.
  const auto far = pcb::resolve_parts(board, {{"parts", {{{"ref", "R1"}, {"dx", 1e308}}}}});
  // Resolving succeeds even for an absurd offset; the range is enforced later, when move_lines
  // writes the script line.
  ASSERT_TRUE(far);
  EXPECT_EQ(pcb::move_lines(*far).error()["errorCode"], "bad_args");
}

TEST(MoveParts, ReadBackTolerances) {
  ScopedLayerTable table;
  const pcb::BoardModel board = model_of(small_board());  // R1 at (10, 5), 90 degrees, top
  struct Case {
    json asked;
    bool holds;
  };
  // Position may be off by 0.001 mm but not 0.0011. Rotation is compared around the circle: 450
  // equals 90, and 359.995 is only 0.005 degrees from 0, while 0.02 degrees is too far. A side
  // counts only when asked for, and a part that is not on the board never holds.
  const Case cases[] = {
      {{{"ref", "R1"}, {"x", 10.001}, {"y", 5}, {"rotation", 450}}, true},
      {{{"ref", "R1"}, {"x", 10.0011}, {"y", 5}, {"rotation", 90}}, false},
      {{{"ref", "R1"}, {"x", 10}, {"y", 5}, {"rotation", 90.02}}, false},
      {{{"ref", "R1"}, {"x", 10}, {"y", 5}, {"rotation", 90}, {"side", "bottom"}}, false},
      {{{"ref", "R2"}, {"x", 1}, {"y", 2}, {"rotation", 359.995}}, true},
      {{{"ref", "Q9"}, {"x", 1}, {"y", 2}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pcb::readback_mismatches(board, std::vector<json>{c.asked}).empty(), c.holds) << c.asked;
  }
}

TEST(MoveParts, ReportsPartsNotWhereAsked) {
  ScopedLayerTable table;
  ScriptedBoard a{small_board()};
  a.edit_answer = agent_reply({{"ok", true}, {"applied", 1}, {"failed", 1}, {"results", {"ok:R1", "err:no component Q9"}}});
  const json reply = pcb::move_parts({{"parts", {{{"ref", "R1"}, {"dx", 0}}, {{"ref", "Q9"}, {"x", 1}, {"y", 1}}}}}, a);
  // Two commands go out before the script, since dx can only be resolved against the current
  // board. R1 moves by 0, so its line repeats its present place: 10 mm is 3937008, 5 mm is 1968504
  // and 90 degrees is 90000.
  EXPECT_EQ(*a.sent[2].payload, "M|R1|3937008|1968504|90000|\nM|Q9|393701|393701|0|");
  // The read-back result replaces the error code of the partly failed script, while the hint about
  // results[] stays.
  EXPECT_EQ(reply["errorCode"], "readback_mismatch");
  EXPECT_EQ(reply["success"], false);
  // R1 is where it was asked to be, so only Q9 is listed. It is not on the board, hence the null
  // in got.
  EXPECT_EQ(reply["mismatches"], json({{{"ref", "Q9"}, {"asked", {{"ref", "Q9"}, {"x", 1}, {"y", 1}}}, {"got", nullptr}}}));
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("results[]"));
  // Nothing to move: the submitter's reply, unchanged.
  EXPECT_EQ(pcb::move_parts(json::object(), a)["errorCode"], "nothing_to_do");
}
