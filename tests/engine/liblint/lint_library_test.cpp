// The library lint: footprint rules, the symbol lint with its footprint
// lookup, the name filter and the reply's counts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/liblint.hpp"

using nlohmann::json;

namespace {

// The number is taken as JSON so that a case can pass an integer, a text or null. Keys in extra
// are merged last and win over the defaults.
json pad(json number, double x, double y, double w = 1, double h = 1, json extra = json::object()) {
  json p = {{"number", std::move(number)}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
  p.update(extra);
  return p;
}
// A footprint with everything the footprint rules read present and sound.
json footprint(std::string name, json pads, json extra = json::object()) {
  // Since extra replaces whole members, a case can spoil one field and expect findings about that
  // field alone. A new footprint rule needs its field added here, or the other cases may start to
  // report it.
  json fp = {{"name", std::move(name)}, {"pads", std::move(pads)}, {"courtyard", {-2, -2, 2, 2}},
             {"silk", {{"lines", 4}}},  {"bodies", {"body"}},      {"description", "a part"}};
  fp.update(extra);
  return fp;
}
// Goes through the public entry point, so the cases cover the reading of the arguments as well as
// the rules.
json lint(json library, json args = json::object()) {
  return eda_checks::run("lint_library", {{"library", std::move(library)}, {"args", std::move(args)}});
}
// rule: detail of each finding.
std::vector<std::string> found(const json& reply) {
  // The findings keep their order in the reply, so each expected list also fixes the order in
  // which rules report.
  std::vector<std::string> out;
  for (const json& f : reply["findings"])
    out.push_back(f["rule"].get<std::string>() + ": " + f["detail"].get<std::string>());
  return out;
}
// Wraps bare findings in a reply's shape, so that lint_symbol's result is formatted the same way
// as a full reply.
std::vector<std::string> found(const std::vector<json>& findings) { return found(json{{"findings", findings}}); }

}  // namespace

TEST(LintLibrary, FootprintRules) {
  struct Case {
    const char* name;
    json footprint;
    std::vector<std::string> want;
  };
  // The land case works on pad edges. Pads 1 are 1 mm wide at x 0 and 1.005, which leaves 0.005 mm
  // between them: one land. Pads 2 at ±1.5 lie 2 mm apart: two lands. Of the three pads 10, those
  // at y 1.5 and 0.5 touch and the one at -1.5 stands alone, hence 2 lands from 3 pads. Numbers
  // sort as text, so 10 comes before 2. In the origin case the span comes from the pads: 5.5 - 0.5
  // = 5 to 6.5 + 0.5 = 7.
  const std::vector<Case> cases = {
      {"sound", footprint("A", {pad(1, -1, 0), pad(2, 1, 0)}), {}},
      {"no courtyard member stays silent", footprint("A", json::array({pad(1, 0, 0)}), {{"courtyard", 1}}), {}},
      {"no pads", footprint("A", json::array()), {"no_pads: the footprint has no pads"}},
      {"pad sizes: a drilled pad of no copper passes",
       footprint("A", {pad(1, 0, 0, 0, 0, {{"hole", 1}}), pad(2, 1, 0, 1, 0), pad("3", 0, 1, 0.25, -1)}),
       {"zero_size_pad: pad 2 is 1 x 0 mm", "zero_size_pad: pad 3 is 0.25 x -1 mm"}},
      {"unnumbered pads; mechanical ones pass",
       footprint("A", {pad(" ", 0.5, -1), pad(nullptr, 0, 0, 1, 1, {{"mechanical", true}}),
                       pad("", 1, 1, 1, 1, {{"plated", false}}), pad("", 1, 1, 1, 1, {{"plated", false}})}),
       {"unnumbered_pad: a pad at (0.5, -1) has no number"}},
      {"pads 0.005 mm apart are one land, opposite sides two, 10 before 2",
       footprint("A", {pad(1, 0, 0), pad(1, 1.005, 0), pad(2, -1.5, 0), pad(2, 1.5, 0), pad(10, 0, 1.5),
                       pad(10, 0, -1.5), pad(10, 0, 0.5), pad("MH", -1.5, 1.5, 1, 1, {{"mechanical", true}}),
                       pad("MH", 1.5, 1.5, 1, 1, {{"mechanical", true}})}),
       {"duplicate_pad_number: pad number 10 is on 2 separate lands (3 pads)",
        "duplicate_pad_number: pad number 2 is on 2 separate lands (2 pads)"}},
      {"empty courtyard, silk, bodies and description",
       footprint("A", json::array({pad(1, 0, 0)}),
                 {{"courtyard", nullptr}, {"silk", " "}, {"bodies", json::array()}, {"description", json::object()}}),
       {"no_courtyard: no courtyard", "no_silkscreen: no silkscreen", "no_3d_body: no 3D body",
        "no_description: no description"}},
      {"origin off the part",
       footprint("A", {pad(1, 5.5, -0.5), pad(2, 6.5, 0.5)}, {{"courtyard", "drawn"}}),
       {"origin_off_part: the origin is 4.000 mm outside the pads and courtyard (part spans x 5.000..7.000, y "
        "-1.000..1.000)"}},
      {"a courtyard of points or an x0 box keeps the origin on the part",
       footprint("A", json::array({pad(1, 5.5, 0)}), {{"courtyard", {{0, 0, 9}, "x", {6, 1}}}}),
       {}},
      {"x0 box", footprint("A", json::array({pad(1, 5.5, 0)}), {{"courtyard", {{"x0", 0.5}, {"x1", 6}}}}), {}},
  };
  for (const Case& c : cases) {
    // One footprint per run keeps a finding from being mixed up with another case's.
    const json reply = lint({{"footprints", {c.footprint}}});
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(found(reply), c.want) << c.name;
  }
  // Null, a blank text and an empty list or object all count as no courtyard. A value of another
  // kind, such as the 1 in the table above, is left alone.
  for (const json& empty : {json(nullptr), json(""), json("  "), json::array(), json::object()}) {
    EXPECT_EQ(found(lint({{"footprints", {footprint("A", json::array({pad(1, 0, 0)}), {{"courtyard", empty}})}}})),
              std::vector<std::string>{"no_courtyard: no courtyard"})
        << empty.dump();
  }
  // Checks a finding member by member, since found() shows only its rule and detail. The extra
  // parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(lint({{"footprints", {json{{"name", "E"}, {"pads", json::array()}}}}})["findings"][0],
            (json{{"detail", "the footprint has no pads"},
                  {"kind", "footprint"},
                  {"name", "E"},
                  {"rule", "no_pads"},
                  {"severity", "error"}}));
}

TEST(LintLibrary, SymbolRules) {
  // Pin numbers are texts here while the pads below use integers, so pins and pads match only if
  // both are compared as text.
  const json pins8 = [] {
    json pins = json::array();
    for (int i = 1; i <= 8; ++i) pins.push_back({{"number", std::to_string(i)}, {"name", "P" + std::to_string(i)}});
    return pins;
  }();
  json pads9 = json::array();
  for (int i = 1; i <= 9; ++i) pads9.push_back(pad(i, i, 0));
  // Adds to the nine pads one real pad, EP, that needs a pin, and two that need none: one flagged
  // mechanical, one not plated.
  json pads_ep = pads9;
  pads_ep.push_back(pad("EP", 0, 0));
  pads_ep.push_back(pad("", 0, 0, 1, 1, {{"mechanical", true}}));
  pads_ep.push_back(pad("MH", 0, 0, 1, 1, {{"plated", false}}));
  // Maps a footprint's name to its pads, the form in which lint_symbol looks up a symbol's links.
  const json index = {
      {"SOIC8", {{"pads", pads9}}}, {"SOIC8EP", {{"pads", pads_ep}}}, {"ONE", {{"pads", {pad("1", 0, 0)}}}}};
  struct Case {
    const char* name;
    json symbol;
    std::vector<std::string> want;
  };
  // A key that is absent stays silent, while one that is present but blank is reported, so the
  // first case gives no_pins and nothing about footprint or part number. The numbers 3 and " 3 "
  // are equal once trimmed; a blank number counts as unnumbered. MyLib:SOIC8 is found as SOIC8,
  // where pins 1 to 8 leave pad 9 over, and the empty link beside it is passed over. Pin 01 isn't
  // pad 1, because the texts differ.
  const std::vector<Case> cases = {
      {"no pins alone", {{"name", "S"}, {"pins", json::array()}}, {"no_pins: the symbol has no pins"}},
      {"numbers as texts",
       {{"name", "S"}, {"pins", {{{"number", 3}}, {{"number", " 3 "}}, {{"number", " "}, {"name", "EN"}}}}},
       {"unnumbered_pin: pin EN has no number", "duplicate_pin_number: 2 pins are numbered 3"}},
      {"blank footprint and part number",
       {{"name", "S"}, {"pins", {{{"number", "1"}}}}, {"footprint", json::array()}, {"partNumber", "  "}},
       {"no_footprint: no footprint is linked", "no_part_number: no manufacturer part number"}},
      {"library prefix found, unknown name not found",
       {{"name", "S"}, {"pins", pins8}, {"footprint", {"MyLib:SOIC8", "NOPE", ""}}},
       {"pad_without_pin: pad 9 has no pin on MyLib:SOIC8",
        "footprint_not_found: footprint NOPE is not in the footprint libraries checked"}},
      {"several pads without pins; mechanical pads ask for none",
       {{"name", "S"}, {"pins", pins8}, {"footprint", "SOIC8EP"}},
       {"pad_without_pin: pads 9, EP have no pin on SOIC8EP"}},
      {"pin 01 does not answer pad 1",
       {{"name", "S"}, {"pins", {{{"number", "01"}}, {{"number", "10"}}, {{"number", "9"}}}}, {"footprint", "ONE"}},
       {"pin_without_pad: pins 01, 10, 9 have no pad on ONE", "pad_without_pin: pad 1 has no pin on ONE"}},
  };
  // Called directly, so the index can be handed in without building a library of footprints.
  for (const Case& c : cases) EXPECT_EQ(found(eda_checks::liblint::lint_symbol(c.symbol, &index)), c.want) << c.name;
  // Without an index the pads are not looked at.
  EXPECT_EQ(eda_checks::liblint::lint_symbol({{"name", "S"}, {"pins", pins8}, {"footprint", "NOPE"}}, nullptr),
            std::vector<json>{});
  // A rule the table doesn't know falls back to a warning.
  EXPECT_EQ(eda_checks::liblint::make_finding("X", "library", "made_up", "d")["severity"], "warning");
}

TEST(LintLibrary, ReplyFilterAndCounts) {
  // The symbol links to SOIC8 while the footprint is named Lib:SOIC8. No footprint_not_found
  // follows, so the prefix may be missing on the symbol's side too. The finding supplied with the
  // library is carried into the reply.
  const json library = {
      {"footprints", {footprint("Lib:SOIC8", json::array({pad(1, 0, 0)})), footprint("BAD", json::array())}},
      {"symbols", {{{"name", "U"}, {"pins", {{{"number", "1"}}}}, {"footprint", "SOIC8"}, {"partNumber", ""}}}},
      {"findings", {{{"name", "f.lib"}, {"kind", "library"}, {"rule", "tool_refuses_file"}, {"severity", "error"}}}},
  };
  const json all = lint(library);
  // Two footprints and one symbol; the supplied finding isn't an item and doesn't count.
  EXPECT_EQ(all["checked"], 3);
  EXPECT_EQ(
      found(json{{"findings", json(all["findings"].begin() + 1, all["findings"].end())}}),
      (std::vector<std::string>{"no_pads: the footprint has no pads", "no_part_number: no manufacturer part number"}));
  // The supplied error counts along with no_pads for BAD. The missing part number is only an info.
  EXPECT_EQ(all["errors"], 2);
  EXPECT_EQ(all["infos"], 1);
  EXPECT_EQ(all["ok"], false);
  // The reply lists its rules, so adding or removing one means changing this number.
  EXPECT_EQ(all["rules"].size(), 18u);
  EXPECT_EQ(all["rules"][0], (json{{"kind", "footprint"}, {"rule", "no_pads"}, {"severity", "error"}}));

  // An empty list of names selects nothing, unlike leaving names out, which checks the whole
  // library. The supplied findings pass the filter regardless.
  const json none = lint(library, {{"names", json::array()}});
  EXPECT_EQ(none["checked"], 0);
  EXPECT_EQ(none["findings"], library["findings"]);

  // The 5 matches nothing and does no harm. B has no pads, so an empty list of findings proves
  // that it was skipped.
  const json picked =
      lint({{"footprints", {footprint("A", json::array({pad(1, 0, 0)})), footprint("B", json::array())}}, {"unread", {"bodies"}}},
           {{"names", {"A", 5}}});
  EXPECT_EQ(picked["checked"], 1);
  EXPECT_EQ(picked["findings"], json::array());
  EXPECT_EQ(picked["unread"], (json{"bodies"}));
  // Something left unread is enough to withhold ok, even without a single finding.
  EXPECT_EQ(picked["ok"], false);
  EXPECT_EQ(lint(json::object())["ok"], true);

  // Null, a list and a text are refused alike, while the empty object above is a valid library
  // with nothing in it.
  for (const json& bad : {json(nullptr), json::array(), json("lib")}) {
    const json reply = lint(bad);
    EXPECT_EQ(reply["errorCode"], "bad_args");
    EXPECT_EQ(reply["error"], "library is required: {footprints?, symbols?, unread?, findings?}");
  }
}
