// Cross-probing board parts with the symbols of saved sheets: the link by
// unique id and by designator, the filters, the symbols without a part, the
// sheets of the board's project, the selection and the failures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// The libReference and comment set here come back in a match as the schematic's "symbol" and
// "value", so U7 built with "LDO" and "3V3" is answered with those two texts.
json symbol(const char* designator, const char* id, const char* lib = "RES", const char* comment = "10k") {
  return {{"designator", designator}, {"uniqueId", id}, {"libReference", lib}, {"comment", comment}};
}

// An empty sourceUniqueId stands for a part with no link, which can then pair by its designator
// alone.
json part(const char* designator, const char* source = "") {
  return {{"designator", designator}, {"sourceUniqueId", source}};
}

// The fake port with the board's parts and the saved sheets as the test sets
// them, and the board model and selection beside it.
struct Fake : FakePort {
  json model = {{"success", true}, {"file", ""}, {"components", json::array()}};
  // Kept as plain json rather than a list type, so that a test can also answer with something that
  // is no array.
  json parts = json::array();
  // The key must equal the path asked for, character for character. Tests that go through a
  // project file therefore need full paths here, while those that name the sheet themselves can
  // use the bare name.
  std::map<std::string, json> sheets;  // path -> components
  std::vector<std::string> read;
  std::vector<json> selected;

  // Only component_data is answered from the test's parts; other commands fall through to the
  // base, so its refusal and canned answers still apply to them.
  json call_agent(const agent::AgentRequest& r) override {
    if (r.command != "component_data") return FakePort::call_agent(r);
    // The reply has two layers: the outer success says the call went through, and the agent's own
    // ok and components sit under data.
    return json{{"success", true}, {"data", {{"ok", true}, {"components", parts}}}};
  }
  json run_verb(std::string_view verb, const json& args) override {
    if (verb != "read_sheet_file") return FakePort::run_verb(verb, args);
    const std::string sheet = args.at("path").get<std::string>();
    // Logged before the lookup, so a sheet that can't be read still leaves a trace of having been
    // asked for.
    read.push_back(sheet);
    const auto it = sheets.find(sheet);
    if (it == sheets.end()) return json{{"success", false}, {"errorCode", "file_not_found"}};
    return json{{"success", true}, {"components", it->second}};
  }
  // Both functions capture this, so the Fake must outlive the io and stay at its address. The
  // model is returned as it is at the time of the call, so a test may change it between probes.
  project::CrossProbeIo io() {
    return {[this] { return model; }, [this](const json& refs) { selected.push_back(refs); }};
  }
};

// The board U1 (linked to the symbol through its id path), R1 (by designator
// only), TP1 (no symbol); the sheets A and B, R1 on both.
Fake two_sheets() {
  Fake f;
  // The model writes "u1" where the part list has "U1", so the position is found only if case is
  // ignored. R1 has a side but no coordinates, and TP1 is missing altogether, which gives two
  // different ways to end up with null members.
  f.model["components"] = json::array({{{"ref", "u1"}, {"side", "top"}, {"x", 10.5}, {"y", 2}, {"rotation", 90}},
                                       {{"ref", "R1"}, {"side", "bottom"}}});
  // The literal is \Sheet\UID-U at run time; its last segment, UID-U, is the id of symbol U7 on
  // sheet A.
  f.parts = json::array({part("U1", "\\Sheet\\UID-U"), part("R1"), part("TP1")});
  f.sheets["A.SchDoc"] = json::array({symbol("R1", "UID-R1A"), symbol("U7", "UID-U", "LDO", "3V3")});
  f.sheets["B.SchDoc"] = json::array({symbol("R1", "UID-R1B"), symbol("C9", "UID-C9")});
  return f;
}

// Takes args by value because it may add to them. With the default, only sheet A is read: C9 lives
// on sheet B, so it never shows up among the symbols without a part in tests that use this
// default.
json probe(Fake& f, json args) {
  if (!args.contains("schematic")) args["schematic"] = "A.SchDoc";
  return project::cross_probe(args, f, f.io());
}

}  // namespace

TEST(CrossProbe, LinksByUniqueIdThenByDesignator) {
  TempDir dir;
  // The board's entry stands between the two sheets, so the expected list shows both that a
  // document which is no sheet is left out and that the project's order is kept.
  const std::string prj = dir.write("P.PrjPcb", "[Document1]\nDocumentPath=A.SchDoc\n\n[Document2]\nDocumentPath=Board.PcbDoc\n"
                                                "\n[Document3]\nDocumentPath=B.SchDoc\n")
                              .string();
  Fake f = two_sheets();
  const std::string a = (dir.path() / "A.SchDoc").string(), b = (dir.path() / "B.SchDoc").string();
  // The right-hand side copies the two component lists before the map is replaced, so reading the
  // old keys inside the assignment works. The new keys are the full paths that the project's
  // relative entries lead to.
  f.sheets = {{a, f.sheets["A.SchDoc"]}, {b, f.sheets["B.SchDoc"]}};
  f.model["file"] = dir.write("Board.PcbDoc", "").string();
  // No schematic is given, so the sheets have to come from the project that lists the board file.
  const json reply = project::cross_probe(json::object(), f, f.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["sheets"], (json{a, b}));
  ASSERT_EQ(reply["matches"].size(), 3u) << reply;
  // U1 and U7 differ, yet the id after the last backslash links them.
  EXPECT_EQ(reply["matches"][0], (json{{"board", {{"ref", "U1"}, {"id", "\\Sheet\\UID-U"}, {"side", "top"}, {"x", 10.5},
                                                  {"y", 2}, {"rotation", 90}}},
                                       {"schematic", {{"sheet", a}, {"id", "UID-U"}, {"ref", "U7"}, {"symbol", "LDO"},
                                                      {"value", "3V3"}}},
                                       {"linked", true}}));
  // R1 is on both sheets: the designator match takes the first in sheet order.
  EXPECT_EQ(reply["matches"][1]["schematic"]["id"], "UID-R1A");
  // The flag tells how the pair was found: true for the unique id, false for the designator.
  EXPECT_EQ(reply["matches"][1]["linked"], false);
  EXPECT_EQ(reply["matches"][1]["board"]["x"], nullptr);  // the model's R1 has no position
  EXPECT_EQ(reply["matches"][2]["schematic"], nullptr);
  // TP1 is in the part list but not in the model; it is still answered, with null where the model
  // would have given the side.
  EXPECT_EQ(reply["matches"][2]["board"]["side"], nullptr);
  // U7 is carried by no board part's designator; C9 is on no board.
  EXPECT_EQ(reply["symbolWithoutPart"], (json{"U7", "C9"}));
  EXPECT_TRUE(f.selected.empty());
}

TEST(CrossProbe, AnIdThatMatchesNoSymbolFallsBackToTheDesignator) {
  Fake f = two_sheets();
  // "r1" has an id whose last segment, "gone", is on no sheet, so its designator is tried and
  // finds R1 in the other case. X1 reaches the same symbol by id, which shows that a symbol is not
  // used up by its first match.
  f.parts = json::array({part("r1", "\\gone"), part("X1", "UID-R1A")});
  const json reply = probe(f, json::object());
  ASSERT_EQ(reply["matches"].size(), 2u) << reply;
  EXPECT_EQ(reply["matches"][0]["schematic"]["id"], "UID-R1A");
  EXPECT_EQ(reply["matches"][0]["linked"], false);
  // An id without a backslash is the whole text.
  EXPECT_EQ(reply["matches"][1]["schematic"]["ref"], "R1");
  EXPECT_EQ(reply["matches"][1]["linked"], true);
}

TEST(CrossProbe, Filters) {
  struct Case {
    const char* name;
    json args;
    // Null in the cases that expect an error; the loop moves on before it would compare them.
    json refs;       // the board refs matched
    json without;    // symbolWithoutPart
    const char* code;  // errorCode, or "" for success
  };
  // Sheet A holds R1 and U7, and the board U1, R1 and TP1, so U7 is the one designator left over.
  // A ref narrows that list as well: "u1" empties it and "u7" keeps U7. A symbolId does not narrow
  // it, so U7 stays even where it is the linked symbol. An empty result is an error only when a
  // ref was given; with symbolId alone it is a success with no matches. In the last case R1
  // exists, but its symbol is UID-R1A, so the two filters together leave nothing.
  const Case cases[] = {
      {"ref in lower case finds the upper-case part", {{"ref", "u1"}}, json{"U1"}, json::array(), ""},
      {"ref of no part", {{"ref", "u7"}}, nullptr, json{"U7"}, "part_not_found"},
      {"symbolId of the linked symbol", {{"symbolId", "UID-U"}}, json{"U1"}, json{"U7"}, ""},
      {"symbolId matched by no part", {{"symbolId", "UID-C9"}}, json::array(), json{"U7"}, ""},
      {"symbolId compared exactly", {{"symbolId", "uid-u"}}, json::array(), json{"U7"}, ""},
      {"ref and symbolId together", {{"ref", "R1"}, {"symbolId", "UID-U"}}, nullptr, json::array(), "part_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that no log or setting carries over.
    Fake f = two_sheets();
    const json reply = probe(f, c.args);
    EXPECT_EQ(reply["symbolWithoutPart"], c.without) << reply;
    if (*c.code != '\0') {
      // Compares the whole reply, so a member added to the failure would break this test too.
      EXPECT_EQ(reply, (json{{"success", false}, {"errorCode", c.code}, {"error", "no board part matches"},
                             {"symbolWithoutPart", c.without}}));
      continue;
    }
    ASSERT_EQ(reply["success"], true) << reply;
    json refs = json::array();
    for (const json& m : reply["matches"]) refs.push_back(m["board"]["ref"]);
    EXPECT_EQ(refs, c.refs);
  }
}

TEST(CrossProbe, SelectsTheMatchedPartsOnlyWhenThereAreAny) {
  Fake f = two_sheets();
  ASSERT_EQ(probe(f, {{"select", true}, {"ref", "R1"}})["success"], true);
  ASSERT_EQ(f.selected.size(), 1u);
  // Braces around one text make a JSON array of one element here, so the selection is expected to
  // receive a list even for a single part.
  EXPECT_EQ(f.selected[0], json{"R1"});

  // The probe succeeds with nothing matched; calling select with an empty list could otherwise
  // clear what is selected on the board.
  EXPECT_EQ(probe(f, {{"select", true}, {"symbolId", "UID-C9"}})["matches"], json::array());
  EXPECT_EQ(probe(f, {{"select", "yes"}})["matches"].size(), 3u);  // only the JSON true selects
  // Still the one call from the start of the test, so neither of the two probes above selected
  // anything.
  EXPECT_EQ(f.selected.size(), 1u);
}

// The board file exists, but no project lies beside it in the fresh folder. That is a success with
// parts and no sheets, not a failure.
TEST(CrossProbe, ABoardWithoutAProjectHasNoSymbols) {
  TempDir dir;
  Fake f = two_sheets();
  f.model["file"] = dir.write("Lonely.PcbDoc", "").string();
  const json reply = project::cross_probe(json::object(), f, f.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["sheets"], json::array());
  EXPECT_EQ(reply["symbolWithoutPart"], json::array());
  ASSERT_EQ(reply["matches"].size(), 3u);
  // Even U1, whose id would link it, has null here, since there are no symbols to look in.
  for (const json& m : reply["matches"]) EXPECT_EQ(m["schematic"], nullptr);
  EXPECT_TRUE(f.read.empty());
}

TEST(CrossProbe, UnreadableSheetsAndPartlessRepliesLeaveFewerItems) {
  Fake f = two_sheets();
  const json missing = probe(f, {{"schematic", "Gone.SchDoc"}});
  ASSERT_EQ(missing["success"], true) << missing;
  // A sheet that fails to read is dropped from the reply's list, so sheets names what was read and
  // not what was asked for.
  EXPECT_EQ(missing["sheets"], json::array());
  EXPECT_EQ(f.read, std::vector<std::string>{"Gone.SchDoc"});

  // A component list that is no array counts as a board without parts. As no ref is asked for, the
  // result is an empty success rather than part_not_found.
  f.parts = "not a list";
  const json no_parts = probe(f, json::object());
  ASSERT_EQ(no_parts["success"], true) << no_parts;
  EXPECT_EQ(no_parts["matches"], json::array());
  // With no designators on the board, both symbols of sheet A are left over, in the order of the
  // sheet.
  EXPECT_EQ(no_parts["symbolWithoutPart"], (json{"R1", "U7"}));
}

TEST(CrossProbe, FailuresAreAnsweredAsTheyCome) {
  Fake f = two_sheets();
  f.refusal = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
  // Equality with the whole refusal means the probe hands it on unchanged, without wrapping or
  // renaming its code.
  EXPECT_EQ(probe(f, json::object()), *f.refusal);

  f.refusal.reset();
  const json not_found = {{"success", false}, {"errorCode", "file_not_found"}};
  // Answers for any path; the log checked below shows which path was really tried.
  f.open_failure = [not_found](const std::string&) { return std::optional<json>(not_found); };
  EXPECT_EQ(probe(f, {{"filePath", "C:\\x.PcbDoc"}}), not_found);
  EXPECT_EQ(f.opened, std::vector<std::string>{"C:\\x.PcbDoc"});

  // Cleared so that the model's own failure is the only one left to answer with.
  f.open_failure = nullptr;
  f.model = {{"success", false}, {"errorCode", "no_board"}};
  EXPECT_EQ(probe(f, json::object()), f.model);
}

TEST(CrossProbe, SymbolsWithoutPartStepByStep) {
  const std::string sheet = "S.SchDoc";
  const json components = json::array({symbol("r1", "a"), symbol("C2", "b"), symbol("R3", "c"), symbol("c2", "d")});
  std::vector<project::ProbeSymbol> symbols;
  // A ProbeSymbol holds pointers to the sheet's path and to the component, so both must stay alive
  // and in place while the symbols are used. The components are const, which rules out a
  // reallocation.
  for (const json& c : components) symbols.push_back({&sheet, &c});
  const std::vector<std::string> board = {"R1"};
  // The cursor lives with the caller: a call goes on from it, moves it forward and returns no
  // value once the symbols run out. It has to be set back to 0 before a second walk.
  std::size_t pos = 0;
  std::vector<std::string> all;
  while (auto d = project::symbols_without_part_next(symbols, board, std::nullopt, pos)) all.push_back(*d);
  // r1 is on the board as R1, so it is left out. C2 and c2 are both returned in their own
  // spelling: the walk does not fold duplicates.
  EXPECT_EQ(all, (std::vector<std::string>{"C2", "R3", "c2"}));
  pos = 0;
  all.clear();
  while (auto d = project::symbols_without_part_next(symbols, board, std::string("C2"), pos)) all.push_back(*d);
  // The wanted designator is compared without case too, so "C2" lets c2 through and drops R3.
  EXPECT_EQ(all, (std::vector<std::string>{"C2", "c2"}));
}

namespace {

// Members of other types pair by their JSON text, and a designator matches in
// any ASCII case, as the text members do. The texts kept for members that are
// not strings move with the matches.
TEST(CrossProbe, MembersOfOtherTypesPairByTheirText) {
  const std::string sheet = "A.SchDoc";
  // Expected texts: 7 becomes "7", 42 becomes "42" and 1.5 becomes "1.5", while null becomes the
  // empty text.
  const json components = json::array({{{"designator", 7}, {"uniqueId", 42}, {"libReference", nullptr}, {"comment", 1.5}},
                                       {{"designator", "q2"}, {"uniqueId", "ID-Q"}}});
  const std::vector<project::ProbeSymbol> symbols = {{&sheet, &components[0]}, {&sheet, &components[1]}};
  // The first part's id ends in the text "42" and must pair with the number 42. The second has no
  // id and pairs Q2 with q2 by designator.
  const json parts = json::array({part("7", "\\S\\42"), part("Q2")});
  const json model = json::array({{{"ref", 7}, {"side", "top"}}});
  project::ProbeMatches paired = project::pair_board_parts(parts, model, symbols, {});
  // Moved before anything is checked: the texts made for numbers belong to the result, and what
  // refers to them must still be right in its new place.
  const project::ProbeMatches matches = std::move(paired);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].board.ref, "7");
  EXPECT_EQ(matches[0].linked, true);
  // A pointer into the model's reply, null when the model has no such part or member; checked
  // first because the next line dereferences it.
  ASSERT_NE(matches[0].board.side, nullptr);
  EXPECT_EQ(*matches[0].board.side, "top");
  ASSERT_TRUE(matches[0].schematic.has_value());
  EXPECT_EQ(matches[0].schematic->ref, "7");
  EXPECT_EQ(matches[1].board.ref, "Q2");
  EXPECT_EQ(matches[1].linked, false);
  ASSERT_TRUE(matches[1].schematic.has_value());
  EXPECT_EQ(matches[1].schematic->id, "ID-Q");
  EXPECT_EQ(matches[1].board.side, nullptr);

  const json records = project::probe_match_records(matches);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["schematic"],
            json({{"sheet", "A.SchDoc"}, {"id", "42"}, {"ref", "7"}, {"symbol", ""}, {"value", "1.5"}}));
  // The part's own empty id stays an empty text, whereas what the model did not give becomes null.
  EXPECT_EQ(records[1]["board"], json({{"id", ""}, {"ref", "Q2"}, {"rotation", nullptr}, {"side", nullptr},
                                       {"x", nullptr}, {"y", nullptr}}));
}

// Among many symbols whose designators repeat in another case, each part
// pairs with the first of its designator; an id pairs exactly; a designator
// of no symbol pairs with none.
TEST(CrossProbe, TheFirstSymbolOfAKeyWinsAmongMany) {
  const std::string sheet = "A.SchDoc";
  json components = json::array();
  // Makes 400 symbols: first R0 to R199 with ids A0 to A199, then r0 to r199 with ids B0 to B199.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(i);
      components.push_back(pass == 0 ? symbol(("R" + n).c_str(), ("A" + n).c_str())
                                     : symbol(("r" + n).c_str(), ("B" + n).c_str()));
    }
  }
  std::vector<project::ProbeSymbol> symbols;
  // Pointers are taken only now that the array is complete; a push_back after this could move the
  // components and leave them dangling.
  for (const json& c : components) symbols.push_back({&sheet, &c});
  json parts = json::array();
  // The parts are spelled "r" as in the second pass, yet the "R" symbols must win: the first
  // symbol counts, not the one with the same case.
  for (int i = 0; i < 200; ++i) parts.push_back(part(("r" + std::to_string(i)).c_str()));
  parts.push_back(part("X1"));
  // No symbol is called Q5, so only the id can pair it. B7 belongs to r7 of the second pass, which
  // a designator lookup would never return, because R7 comes before it.
  parts.push_back(part("Q5", "\\S\\B7"));
  const json no_model = json::array();
  const project::ProbeMatches matches = project::pair_board_parts(parts, no_model, symbols, {});
  ASSERT_EQ(matches.size(), 202u);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(matches[i].schematic.has_value());
    EXPECT_EQ(matches[i].schematic->id, "A" + std::to_string(i));
    EXPECT_FALSE(matches[i].linked);
  }
  EXPECT_FALSE(matches[200].schematic.has_value());
  ASSERT_TRUE(matches[201].schematic.has_value());
  EXPECT_EQ(matches[201].schematic->ref, "r7");
  EXPECT_TRUE(matches[201].linked);
}

// The matches view the board replies, so a temporary reply is refused.
template <class Parts, class Components>
concept Pairs = requires(Parts&& parts, Components&& components) {
  // Forwarding keeps whether the argument was a named value or a temporary, which is what the two
  // assertions below tell apart.
  project::pair_board_parts(std::forward<Parts>(parts), std::forward<Components>(components),
                            std::span<const project::ProbeSymbol>(), project::ProbeFilter());
};
static_assert(Pairs<const json&, const json&> && Pairs<json&, json&>);
// Fails the build, not the run, if an overload starts to accept a temporary in either position or
// in both.
static_assert(!Pairs<json, const json&> && !Pairs<const json&, json> && !Pairs<json, json>);

}  // namespace
