// The add_dimensions verb over a played agent: argument checks, the plan, the
// rewritten work board, the apply, the save and the read-back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "board/dimensions/internal.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the CR bytes on every platform, so the exact line comparisons below hold. A
// file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Plays the agent from memory and records what it was asked. The callbacks from ports() capture
// this object by pointer, so a Played must stay in place and outlive every Ports taken from it,
// copies included.
struct Played {
  TempDir dir;
  // Pads 1 and 2 lie 50 mil apart along x at the same y, and pad 3 lies 39.37007874015748 mil,
  // which is 1 mm, above pad 1. The existing dimension has a reference point exactly on pad 1, so
  // it can be rebound to that pad. The Text bytes are not valid UTF-8, and the Rule line marks the
  // end of the primitives.
  std::string board =
      "|RECORD=Board|X=1\r\n"
      "|RECORD=Pad|INDEXFORSAVE=0|NAME=1|X=-25mil|Y=0mil\r\n"
      "|RECORD=Pad|INDEXFORSAVE=1|NAME=2|X=25mil|Y=0mil\r\n"
      "|RECORD=Pad|INDEXFORSAVE=2|NAME=3|X=-25mil|Y=39.37007874015748mil\r\n"
      "|RECORD=Embedded|INDEXFORSAVE=0|DIMENSIONKIND=1|REFERENCE0POINTX=-25mil|REFERENCE0POINTY=0mil\r\n"
      "|RECORD=Text|INDEXFORSAVE=0|TEXT=\xff\xfe\r\n"
      "|RECORD=Rule|NAME=x\r\n";
  // The dim_work answer, read at the moment of the request, so a test can replace it before
  // calling the verb.
  json work_data = {{"ok", true}, {"dimMech", 13}, {"fabMech", 13}, {"skip", "s"}};
  std::vector<agent::AgentRequest> sent;
  // The work board as it stood when dim_apply arrived. It has to be captured there because the
  // verb deletes the file after a successful call.
  std::string written;
  int suffix = 0;
  dimensions::Ports ports() {
    // The members are filled by position, so this list must follow the order in which Ports takes
    // them.
    return {[] { return std::nullopt; },
            [](std::string_view, std::uint64_t) { return std::nullopt; },
            [](const json&, const std::string&) { return layermap::MergedLayerMap{}; },
            [this] { return dir.path(); },
            [this](const agent::AgentRequest& r) -> json {
              // Recorded before any answer is chosen, so refused requests show up in commands() as
              // well.
              sent.push_back(r);
              // Looks a parameter up by name, first match wins. A missing one gives an empty
              // string, which then fails as a file path instead of stopping the test here.
              const auto param = [&](const char* k) {
                for (const auto& [key, v] : r.params) if (key == k) return v;
                return std::string();
              };
              if (r.command == "dim_work") {
                // The stream is a temporary that closes at the end of this statement, so the board
                // is complete on disk before the verb sees the reply. It creates no folder: the
                // verb must have made the parent directory first.
                std::ofstream(param("work"), std::ios::binary) << board;
                return {{"data", work_data}};
              }
              if (r.command == "dim_apply") {
                written = slurp(param("work"));
                return {{"data", {{"ok", true}, {"moved", 7}, {"bodies", 1}}}};
              }
              if (r.command == "dim_read") {
                // Two entries, one for the dimension already on the board and one for the added
                // one. Both carry the length 50 * 10000, in step with the 50 mil between pads 1
                // and 2.
                return {{"data", {{"ok", true}, {"k", 10000000}, {"dims", {{true, 50 * 10000, 69}, {true, 500000, 69}}}}}};
              }
              return {{"data", {{"ok", true}}}};
            },
            [](const json&) { return json{{"success", true}}; },
            [this] { return std::to_string(++suffix); }};
  }
  // Reduces the recorded requests to their names in sending order, so one comparison pins both
  // which commands ran and their sequence.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& r : sent) out.push_back(r.command);
    return out;
  }
};

// A valid call around the given dimensions. The forward slashes in the path and the space and
// slash in the footprint name are there on purpose, to show how each is rewritten. Members of
// extra replace those of the same name at the top level.
json args(json dims, json extra = json::object()) {
  json a = {{"libraryPath", "C:/libs/Parts.PcbLib"}, {"footprint", "R 0402/x"}, {"dimensions", std::move(dims)}};
  a.update(extra);
  return a;
}

// Several rows break more than one rule, and the expected text shows which check comes first: dir
// before at, and at before the missing anchor.
TEST(AddDimensions, ArgumentChecksInTableOrder) {
  const json good = {{"a", "1"}, {"b", "2"}, {"dir", "H"}, {"at", 1}};
  const std::string dims_text =
      "dimensions is required: [{a, b, dir: H|V, at}] (a, b: a pad number, a corner TL/TR/BR/BL, or {x, y}; at: the "
      "dimension line's y (H) or x (V), mm)";
  // Font names with a bar or a CR are refused because either would break up a record line. The
  // last row needs pad positions, pads 1 and 2 both having y=0, so it can fail only once the board
  // has been read. One-element lists are written json::array({good}) because bare braces around a
  // single json value may copy it instead.
  const std::pair<json, std::string> cases[] = {
      {{{"footprint", "F"}, {"dimensions", {good}}}, "libraryPath (.PcbLib) is required"},
      {{{"libraryPath", "a.PcbDoc"}, {"footprint", "F"}, {"dimensions", {good}}}, "libraryPath (.PcbLib) is required"},
      {{{"libraryPath", "a.PCBLIB"}, {"dimensions", {good}}}, "footprint is required"},
      {{{"libraryPath", "a.PcbLib"}, {"name", "F"}, {"dimensions", json::array()}}, dims_text},
      {{{"libraryPath", "a.PcbLib"}, {"name", "F"}, {"dimensions", "1"}, {"replace", true}}, dims_text},
      {args({good, {{"dir", "X"}, {"at", "no"}}}), "dimensions[1].dir: H (measures along x) or V (along y)"},
      {args({{{"dir", "h"}, {"at", "1"}, {"a", 1}}}), "dimensions[0].at: where the dimension line runs, mm (its y for H, its x for V)"},
      {args({{{"dir", "v"}, {"at", 1}, {"a", 1}}}), "dimensions[0]: a and b are required"},
      {args(json::array({good}), {{"format", {{"font", "Arial|X=1"}}}}), "format.font is a font name"},
      {args(json::array({good}), {{"format", {{"font", "Arial\r"}}}}), "format.font is a font name"},
      {args(json::array({good}), {{"format", {{"precision", 65536}}}}), "format.precision: a number of decimals, 0 to 65535"},
      {args(json::array({good}), {{"format", {{"precision", -1}}}}), "format.precision: a number of decimals, 0 to 65535"},
      {args({{{"a", "1"}, {"b", "2"}, {"dir", "V"}, {"at", 1}}}), "dimensions[0]: a and b are level along y (nothing to measure)"},
  };
  for (const auto& [a, error] : cases) {
    // A new fixture for each row, so no request or file suffix carries over from the row before.
    Played p;
    const json reply = dimensions::add_dimensions(p.ports(), a);
    EXPECT_EQ(reply["errorCode"], "bad_args") << a;
    EXPECT_EQ(reply["error"], error) << a;
    EXPECT_FALSE(reply.contains("_hint"));
  }
  Played p;
  // The argument is well formed but the board has no pad 9, which is why the code differs from
  // bad_args.
  const json missing = dimensions::add_dimensions(p.ports(), args({{{"a", "9"}, {"b", "2"}, {"dir", "H"}, {"at", 1}}}));
  EXPECT_EQ(missing["errorCode"], "anchor_not_found");
  EXPECT_EQ(missing["error"], "dimensions[0].a: 9: no pad of that number, and not a corner (TL, TR, BR, BL)");
}

TEST(AddDimensions, DryRunPlansWithAutoUnitsAndNeverApplies) {
  Played p;
  // The first anchor is the number 1 and the second the string "2", and dir is lower case: these
  // spellings are all accepted.
  const json reply = dimensions::add_dimensions(
      p.ports(), args({{{"a", 1}, {"b", "2"}, {"dir", "h"}, {"at", 1}}, {{"a", "1"}, {"b", "3"}, {"dir", "V"}, {"at", 1}}},
                      {{"dryRun", true}}));
  ASSERT_EQ(reply["success"], true) << reply;
  // Planning needs the board, so dim_work is sent even for a dry run, but nothing that changes the
  // library follows it.
  EXPECT_EQ(p.commands(), (std::vector<std::string>{"dim_work"}));
  EXPECT_EQ(reply["dimensions"][0]["text"], "50 mil");
  // The anchors name a pad by its INDEXFORSAVE, not its NAME: pad "1" is Pad 0.
  EXPECT_EQ(reply["dimensions"][0]["anchors"], (json{"Pad 0 (anchor 1)", "Pad 1 (anchor 1)"}));
  // The unit is picked for each dimension. 50 mil is whole in mils, while 39.37007874015748 mil
  // times 0.0254 is 1 mm and so reads better in millimetres.
  EXPECT_EQ(reply["dimensions"][1]["text"], "1.00 mm");
  EXPECT_EQ(reply["dimensions"][1]["lengthMm"], 1.0);
  EXPECT_EQ(reply["dimensions"][1]["toleranceMm"], 0.01);
  EXPECT_EQ(reply["layer"], "MECHANICAL13");
  EXPECT_EQ(reply["_hint"], "Nothing changed. Call again without dryRun to add them.");
  const auto& params = p.sent[0].params;
  // Parameters are checked by position, so their order is pinned too. The agent gets the footprint
  // name untouched; only the work board's file name is cleaned, "R 0402/x" becoming "R_0402_x"
  // plus the suffix 1.
  EXPECT_EQ(params[1], (std::pair<std::string, std::string>{"name", "R 0402/x"}));
  EXPECT_EQ(params[0].second, "C:\\libs\\Parts.PcbLib");
  EXPECT_NE(params[2].second.find("R_0402_x-1.PcbDoc"), std::string::npos) << params[2].second;
  EXPECT_EQ(params[5], (std::pair<std::string, std::string>{"replace", "0"}));
  EXPECT_FALSE(fs::exists(p.dir.path() / "dimensions" / "R_0402_x-1.PcbDoc")) << "removed after a successful call";
}

TEST(AddDimensions, RewritesTheWorkBoardAppliesSavesAndReadsBack) {
  Played p;
  const json reply = dimensions::add_dimensions(
      p.ports(), args({{{"a", "1"}, {"b", "2"}, {"dir", "H"}, {"at", -1}, {"expect", 1.27}}}));
  ASSERT_EQ(reply["success"], true) << reply;
  // The save goes through its own port and therefore leaves no entry here.
  EXPECT_EQ(p.commands(), (std::vector<std::string>{"dim_work", "dim_apply", "close_document", "dim_read"}));
  // The skip value from the dim_work answer must come back unchanged in dim_apply.
  EXPECT_EQ(p.sent[1].params[3], (std::pair<std::string, std::string>{"skip", "s"}));
  EXPECT_EQ(p.sent[1].params[4], (std::pair<std::string, std::string>{"multiRegions", "0"}));
  // On a const json, operator[] requires the key to exist, so a successful reply has to carry
  // errorCode as null.
  EXPECT_EQ(reply["errorCode"], nullptr);
  EXPECT_EQ(reply["allDimensions"], 2);
  EXPECT_EQ(reply["dimensions"][0]["check"], "MATCH");
  // The text is compared because -0.0 and 0 would both equal 0.0 as numbers. The delta is 50 *
  // 0.0254 = 1.27 mm against the expected 1.27.
  EXPECT_EQ(reply["dimensions"][0]["deltaMm"].dump(), "0.0");
  EXPECT_EQ(reply["dimensions"][0]["validAfterReopen"], true);
  // bodies and moved are passed on from the dim_apply answer; the other two counts come from the
  // one Embedded line in the board.
  EXPECT_EQ(reply["rebuilt"], (json{{"bodies", 1}, {"existingDimensions", 1}, {"moved", 7}, {"referencesRebound", 1},
                                    {"replaced", false}}));
  // The new record follows the last primitive line with the next index; the
  // rebound line keeps its CR at its end; other bytes pass through.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::size_t s = 0, e;
    while ((e = p.written.find('\n', s)) != std::string::npos) out.push_back(p.written.substr(s, e - s)), s = e + 1;
    // The text after the last LF, empty here. That makes nine entries: seven original lines, the
    // added record and this tail.
    out.push_back(p.written.substr(s));
    return out;
  }();
  ASSERT_EQ(lines.size(), 9u) << p.written;
  EXPECT_TRUE(lines[4].ends_with("|REFERENCE0PRIM=0|REFERENCE0OBJECTID=2|REFERENCE0OBJECTSTRING=Pad|REFERENCE0ANCHOR=1|"
                                 "REFERENCE1POINTX=0.0000mil|REFERENCE1POINTY=0.0000mil\r"))
      << lines[4];
  EXPECT_EQ(lines[5], "|RECORD=Text|INDEXFORSAVE=0|TEXT=\xff\xfe\r");
  EXPECT_TRUE(lines[6].starts_with("|RECORD=Embedded|INDEXFORSAVE=1|")) << lines[6];
  // Mils with no decimals is the same choice that printed "50 mil" in the dry run.
  EXPECT_NE(lines[6].find("|TEXTDIMENSIONUNIT=Mils|TEXTPRECISION=0|"), std::string::npos);
  EXPECT_EQ(lines[7], "|RECORD=Rule|NAME=x\r");
  // The work board is gone but its folder stays; is_empty would throw if the folder were missing.
  EXPECT_TRUE(fs::is_empty(p.dir.path() / "dimensions"));
}

TEST(AddDimensions, EachCallHasItsOwnWorkBoardKeptAfterAFailure) {
  Played p;
  const json dims = {{{"a", "1"}, {"b", "2"}, {"dir", "H"}, {"at", -1}}};
  const auto ports = p.ports();
  dimensions::Ports failing = ports;
  // Fails at the last step, after apply and save have gone through: the read-back finds no
  // dimensions. Everything else goes to the original callbacks, so both calls draw on the same
  // suffix counter.
  failing.call_agent = [&](const agent::AgentRequest& r) -> json {
    if (r.command == "dim_read") return {{"data", {{"ok", true}, {"dims", json::array()}}}};
    return ports.call_agent(r);
  };
  const json failed = dimensions::add_dimensions(failing, args(dims));
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["errorCode"], "not_anchored");
  const json again = dimensions::add_dimensions(failing, args(dims));
  EXPECT_EQ(again["errorCode"], "not_anchored");
  // The second call neither overwrote nor removed the first one's board.
  EXPECT_TRUE(fs::exists(p.dir.path() / "dimensions" / "R_0402_x-1.PcbDoc"));
  EXPECT_TRUE(fs::exists(p.dir.path() / "dimensions" / "R_0402_x-2.PcbDoc"));
}

TEST(AddDimensions, AgentAndSaveFailuresAnswer) {
  Played p;
  p.work_data = {{"ok", false}, {"error", "footprint not found: R"}};
  const json refused = dimensions::add_dimensions(p.ports(), args({{{"a", "1"}, {"b", "2"}, {"dir", "H"}, {"at", 1}}}));
  EXPECT_EQ(refused["errorCode"], "agent_refused");
  Played q;
  auto ports = q.ports();
  // Only the save is replaced, so the agent steps succeed and the save's own error text must reach
  // the reply.
  ports.save = [](const json&) { return json{{"success", false}, {"error", "read-only"}}; };
  const json unsaved = dimensions::add_dimensions(ports, args({{{"a", "1"}, {"b", "2"}, {"dir", "H"}, {"at", 1}}}));
  EXPECT_EQ(unsaved["errorCode"], "save_failed");
  EXPECT_EQ(unsaved["error"], "read-only");
}

}  // namespace
