// The engine check "assembly_check": JLCPCB's economic and standard tiers
// judged rule by rule, and the cheapest tier that passes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/assembly.hpp"
#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

// Boards built as JSON go through the engine's assembly check, and the rows of its two service
// tiers are compared with expected verdicts and texts. Board holds the few sizes the tests vary
// and model() turns them into JSON; check() adds arguments and a stack and runs the engine; row()
// finds one rule's row by the start of its title. A test changes Board's fields before model(), or
// edits the JSON it returned. An ok of true, false or null means passed, failed or not decided.
json pad(const char* ref, double x, double y, double sx, double sy, const char* net, const char* shape = "rect") {
  return {{"ref", ref}, {"name", net}, {"x", x}, {"y", y}, {"sizeX", sx}, {"sizeY", sy}, {"net", net}, {"shape", shape}};
}

// A two-pad part C1 with a 1.0 x 0.5 body and a four-pad IC U1 of `pitch`.
struct Board {
  // 50 x 40 mm clears the economic minimum of 10 x 10 and fails the standard minimum of 70 x 70,
  // so the default board tells the tiers apart.
  double w = 50, h = 40;
  double pitch = 0.5;
  const char* ic_pattern = "QFN-16";
  const char* ic_shape = "rect";
  // Null leaves bodyMm out of C1, and the check then estimates the size from the copper.
  json chip_body = {1.0, 0.5};
  json extra_components = json::array();

  json model() const {
    json pads = json::array({pad("C1", 10, 10, 0.6, 0.5, "A"), pad("C1", 11, 10, 0.6, 0.5, "B")});
    // The pads form a 2 x 2 grid: i % 2 picks the column and i / 2, an integer division, the row.
    // With pitch 0.5 they sit at (20, 20), (20.5, 20), (20, 20.5) and (20.5, 20.5).
    for (int i = 0; i < 4; ++i) {
      pads.push_back(pad("U1", 20 + (i % 2) * pitch, 20 + (i / 2) * pitch, 0.25, 0.25, ("N" + std::to_string(i)).c_str(),
                         ic_shape));
    }
    json components = json::array({{{"ref", "U1"}, {"pattern", ic_pattern}, {"side", "top"}}});
    json c1 = {{"ref", "C1"}, {"pattern", "C0603"}, {"side", "top"}};
    if (!chip_body.is_null()) c1["bodyMm"] = chip_body;
    components.push_back(c1);
    for (const json& c : extra_components) components.push_back(c);
    // The corner pairs start with numbers, so nlohmann reads them as arrays; a list of pairs that
    // start with strings would become an object.
    return {{"outline", {{0, 0}, {w, 0}, {w, h}, {0, h}}}, {"pads", pads}, {"components", components}};
  }
};

// The parameters are JSON values because their type matters to the check: 4 is read as a layer
// count and 4.0 is not.
json stack(json total_um = 1600, json layers = 2) { return {{"copperLayers", layers}, {"totalUm", total_um}}; }

json check(const json& board, json args = json::object(), json stack_value = stack()) {
  json input = {{"board", board}, {"args", std::move(args)}};
  if (!stack_value.is_null()) input["stack"] = std::move(stack_value);
  return eda_checks::run("assembly_check", input);
}

// The row of a tier whose rule starts with the text.
json row(const json& reply, const char* tier, std::string_view rule_start) {
  // The reply must hold the tier: operator[] on a const json does not create an absent key, and
  // reading one is undefined behaviour.
  for (const json& r : reply[tier]["rules"]) {
    if (r["rule"].get<std::string>().starts_with(rule_start)) return r;
  }
  // No match gives an object with the single key "missing", so a test can assert that a tier has
  // no such rule.
  return {{"missing", rule_start}};
}

}  // namespace

TEST(AssemblyTiers, SmallBoardIsEconomicAndTooSmallForStandard) {
  const json reply = check(Board{}.model(), {{"lcscMissing", 0}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["service"], "economic");
  EXPECT_EQ(reply["economic"]["ok"], true);
  EXPECT_EQ(reply["standard"]["ok"], false);
  std::vector<std::string> economic, standard;
  for (const json& r : reply["economic"]["rules"]) economic.push_back(r["rule"]);
  for (const json& r : reply["standard"]["rules"]) standard.push_back(r["rule"]);
  EXPECT_EQ(economic, (std::vector<std::string>{"board 10 x 10 to 470 x 500 mm", "board 0.8 to 1.6 mm thick",
                                                "2, 4 or 6 layers", "parts on one side only", "smallest package 0402",
                                                "IC pin pitch 0.4 mm or more (BGA 0.5 mm)",
                                                "every part offered in Economic (JLCPCB's PCBA Type)",
                                                "every purchased part has an LCSC number"}));
  // Thickness, layer count, side and part type are judged for the economic tier alone.
  EXPECT_EQ(standard, (std::vector<std::string>{"board 70 x 70 to 460 x 500 mm", "smallest package 01005",
                                                "IC pin pitch 0.35 mm or more (BGA 0.3 mm)", "fiducials and edge rails",
                                                "every purchased part has an LCSC number"}));
  EXPECT_EQ(row(reply, "standard", "board"),
            (json{{"rule", "board 70 x 70 to 460 x 500 mm"},
                  {"ok", false},
                  {"detail", "50 x 40 mm: a panel (panelize) can bring it to 70 x 70"}}));
  EXPECT_EQ(row(reply, "economic", "every part offered")["ok"], nullptr);
  EXPECT_EQ(row(reply, "economic", "every part offered")["detail"],
            "not checked: JLCPCB marks some parts Standard Only (fine-pitch BGAs, some LEDs and connectors); read PCBA "
            "Type on each part's page, jlcpcb.com/partdetail/<number>");
  EXPECT_EQ(row(reply, "economic", "smallest")["detail"], "smallest two-pad part C1: body 1 x 0.5 mm (pad centres 1 mm)");
  EXPECT_EQ(row(reply, "economic", "IC pin")["detail"], "finest 0.5 mm on U1");
  EXPECT_EQ(row(reply, "standard", "fiducials")["detail"],
            "0 fiducial(s) on the board: add 3 (board_features fiducials) or ship it in a panel with rails");
  EXPECT_EQ(row(reply, "economic", "every purchased")["detail"], "all lines");
  EXPECT_EQ(reply["fab"], (json{{"name", "JLCPCB"},
                                {"read", "2026-10-26"},
                                {"source", std::string(eda_checks::assembly::kCapabilitiesPage)}}));
  EXPECT_EQ(reply["linesWithoutLcsc"], nullptr);
  EXPECT_FALSE(reply["board"].contains("lcscNumbers"));
  EXPECT_EQ(reply["_hint"], std::string(eda_checks::assembly::kAssemblyHint));
}

TEST(AssemblyTiers, PanelSize) {
  // The panel takes the place of the board in the size rule: the title changes from board to panel
  // and the maximum becomes 250 x 250 mm, while the minimum stays that of the tier.
  const json reply = check(Board{}.model(), {{"panelMm", {100, 80}}});
  EXPECT_EQ(row(reply, "economic", "panel"), (json{{"rule", "panel 10 x 10 to 250 x 250 mm"}, {"ok", true}, {"detail", "100 x 80 mm"}}));
  EXPECT_EQ(row(reply, "standard", "panel")["rule"], "panel 70 x 70 to 250 x 250 mm");
  EXPECT_EQ(row(reply, "standard", "panel")["ok"], true);
  EXPECT_EQ(row(reply, "standard", "fiducials"),
            (json{{"rule", "fiducials and edge rails"}, {"ok", true}, {"detail", "on the panel rails (panelize adds three)"}}));
  // The LCSC rule is undecided without lcscMissing and does not hold the tier back.
  EXPECT_EQ(reply["standard"]["ok"], true);
  // Only an array of exactly two members is a panel; a member that is no number counts as 0.
  EXPECT_EQ(row(check(Board{}.model(), {{"panelMm", {100}}}), "economic", "board")["detail"], "50 x 40 mm");
  const json half = check(Board{}.model(), {{"panelMm", {100, "x"}}});
  EXPECT_EQ(row(half, "economic", "panel")["detail"], "100 x 0 mm");
  // The text counts as 0, below the 10 mm minimum, so the rule fails instead of falling back to
  // the board's size.
  EXPECT_EQ(row(half, "economic", "panel")["ok"], false);
  EXPECT_EQ(row(check(Board{}.model(), {{"panelMm", {300, 100}}}), "economic", "panel")["ok"], false);
}

TEST(AssemblyTiers, StackRules) {
  struct Case {
    json stack;
    json thickness_ok;
    const char* thickness_detail;
    json layers_ok;
    const char* layers_detail;
  };
  // 1620 um is 0.02 mm over the limit and inside the 0.05 mm tolerance, while 1700 is 0.1 over and
  // fails. 750 passes although it is 0.05 under the 0.8 mm minimum. One unread value leaves the
  // other rule decided.
  const Case cases[] = {
      {nullptr, nullptr, "thickness not read: pass the stack", nullptr, "layers not read: pass the stack"},
      {stack(1620, 4), true, "1.62 mm (JLCPCB's 1.6 mm option, within 0.05 mm)", true, "4 layers"},
      {stack(1700, 8), false, "1.7 mm", false, "8 layers"},
      {stack(750, 6), true, "0.75 mm", true, "6 layers"},
      {stack(1600, 4.0), true, "1.6 mm", nullptr, "layers not read: pass the stack"},
      {stack("1600", 1), nullptr, "thickness not read: pass the stack", false, "1 layers"},
  };
  for (const Case& c : cases) {
    const json reply = check(Board{}.model(), json::object(), c.stack);
    EXPECT_EQ(row(reply, "economic", "board 0.8")["ok"], c.thickness_ok) << c.stack;
    EXPECT_EQ(row(reply, "economic", "board 0.8")["detail"], c.thickness_detail) << c.stack;
    EXPECT_EQ(row(reply, "economic", "2, 4")["ok"], c.layers_ok) << c.stack;
    EXPECT_EQ(row(reply, "economic", "2, 4")["detail"], c.layers_detail) << c.stack;
  }
  // Rules not decided never block the tier.
  EXPECT_EQ(check(Board{}.model(), json::object(), nullptr)["economic"]["ok"], true);
}

TEST(AssemblyTiers, BottomSidePartBlocksEconomicOnly) {
  Board b;
  b.extra_components = json::array({{{"ref", "C7"}, {"pattern", "C0603"}, {"side", "bottom"}}});
  json model = b.model();
  model["pads"].push_back(pad("C7", 30, 30, 0.8, 0.8, "A"));
  model["pads"].push_back(pad("C7", 31.6, 30, 0.8, 0.8, "B"));
  const json reply = check(model);
  EXPECT_EQ(row(reply, "economic", "parts on one side"),
            (json{{"rule", "parts on one side only"}, {"ok", false}, {"detail", "1 part(s) on the bottom: [\"C7\"]"}}));
  EXPECT_EQ(reply["economic"]["ok"], false);
  EXPECT_EQ(reply["service"], nullptr);  // the standard tier fails its size rule
  // The standard tier has no rule on sides, so row() finds nothing. The panel size lets that tier
  // pass, and the service moves to it.
  EXPECT_EQ(row(check(model, {{"panelMm", {100, 80}}}), "standard", "parts")["missing"], "parts");
  EXPECT_EQ(check(model, {{"panelMm", {100, 80}}})["service"], "standard");
}

TEST(AssemblyTiers, SmallestPackage) {
  struct Case {
    const char* name;
    json body;
    double pad_w;  // copper pads pad_w x 0.3, 1 mm - pad_w apart edge to edge... centres at 0 and span - pad_w
    double span;   // long side from copper when there is no body
    json extra;
    json economic;
    json standard;
  };
  // Without a body the verdict has a grey band: 0.9 mm of copper is too small for economic, 1.1 is
  // undecided and 1.4 passes; for standard, 0.5 is undecided. A stated body gives a firm answer,
  // so 0.3 x 0.15 mm fails both. In the last case C1 is large enough, and economic fails through
  // R5's footprint name.
  const Case cases[] = {
      {"copper 0.9", nullptr, 0.2, 0.9, json::array(), false, true},
      {"copper 1.1", nullptr, 0.2, 1.1, json::array(), nullptr, true},
      {"copper 1.4", nullptr, 0.2, 1.4, json::array(), true, true},
      {"copper 0.5", nullptr, 0.1, 0.5, json::array(), false, nullptr},
      {"body 0.6 x 0.3", {0.6, 0.3}, 0.2, 1, json::array(), false, true},
      {"body 0.3 x 0.15", {0.3, 0.15}, 0.2, 1, json::array(), false, false},
      {"tiny footprint beside an 0603 body", {1.6, 0.8}, 0.2, 1,
       json::array({{{"ref", "R5"}, {"pattern", "R_0201"}}}), false, true},
  };
  for (const Case& c : cases) {
    Board b;
    b.chip_body = c.body;
    b.extra_components = c.extra;
    json model = b.model();
    // The centres are span - pad_w apart, which puts the outer copper edges exactly span apart:
    // 0.9 and 0.2 give centres 0.7 apart plus half a pad at each end. Entries 0 and 1 are C1's
    // because model() lists them first.
    model["pads"][0] = pad("C1", 10, 10, c.pad_w, 0.3, "A");
    model["pads"][1] = pad("C1", 10 + c.span - c.pad_w, 10, c.pad_w, 0.3, "B");
    const json reply = check(model);
    EXPECT_EQ(row(reply, "economic", "smallest")["ok"], c.economic) << c.name << reply["board"];
    EXPECT_EQ(row(reply, "standard", "smallest")["ok"], c.standard) << c.name;
  }
  Board copper;
  copper.chip_body = nullptr;
  copper.extra_components = json::array({{{"ref", "R5"}, {"pattern", "R_0201"}}});
  // Pads 0.6 wide with centres 1 mm apart give 1.6 mm of copper. R5 has no pads and is found by
  // its footprint name.
  EXPECT_EQ(row(check(copper.model()), "standard", "smallest")["detail"],
            "smallest two-pad part C1: 1.6 x 0.5 mm of copper, no body size: an estimate, check the part's body (01005 "
            "is 0.4 x 0.2 mm) (pad centres 1 mm); footprints named under 0402: [{\"footprint\":\"R_0201\",\"ref\":\"R5\"}]");
  // A board without two-pad parts passes the rule.
  json no_chip = Board{}.model();
  no_chip["pads"].erase(no_chip["pads"].begin(), no_chip["pads"].begin() + 2);
  EXPECT_EQ(row(check(no_chip), "economic", "smallest"),
            (json{{"rule", "smallest package 0402"}, {"ok", true}, {"detail", "no two-pad SMD part"}}));
}

TEST(AssemblyTiers, Pitch) {
  struct Case {
    double pitch;
    const char* pattern;
    const char* shape;
    json economic;
    json standard;
    const char* economic_detail;
  };
  // The limits are inclusive: 0.4 passes economic and 0.35 passes standard. Pads at 20 and 20.4
  // differ by slightly less than 0.4 in doubles, so the check has to allow for rounding. Ball
  // grids have their own limits, 0.5 and 0.3 mm, and stay out of the pin pitch, which then reads 0
  // mm on -. The last pattern has no BGA in its name and is still reported as a ball grid.
  const Case cases[] = {
      {0.4, "QFN-16", "rect", true, true, "finest 0.4 mm on U1"},
      {0.35, "QFN-16", "rect", false, true, "finest 0.35 mm on U1"},
      {0.3, "QFN-16", "rect", false, false, "finest 0.3 mm on U1"},
      {0.4, "BGA-4", "circle", false, true, "finest 0 mm on -; ball grid 0.4 mm on U1 (needs 0.5 mm)"},
      {0.5, "GRID", "circle", true, true, "finest 0 mm on -; ball grid 0.5 mm on U1"},
  };
  for (const Case& c : cases) {
    Board b;
    b.pitch = c.pitch;
    b.ic_pattern = c.pattern;
    b.ic_shape = c.shape;
    const json reply = check(b.model());
    EXPECT_EQ(row(reply, "economic", "IC pin")["ok"], c.economic) << c.pitch << c.pattern;
    EXPECT_EQ(row(reply, "economic", "IC pin")["detail"], c.economic_detail) << c.pitch << c.pattern;
    EXPECT_EQ(row(reply, "standard", "IC pin")["ok"], c.standard) << c.pitch << c.pattern;
  }
}

TEST(AssemblyTiers, LcscArguments) {
  struct Case {
    json missing;
    json ok;
    const char* detail;
    json echoed;
  };
  // An array counts its entries and is echoed in the reply; a whole number of 0 or more gives the
  // count alone. Fractions, negatives and strings leave the rule undecided instead of being
  // rounded or converted.
  const Case cases[] = {
      {json::array({"C1,C2 100nF", "U1 MCU"}), false,
       "2 line(s) without one: find them (ovix-parts-search, ovix-jlcpcb) or consign them",
       json::array({"C1,C2 100nF", "U1 MCU"})},
      {3, false, "3 line(s) without one: find them (ovix-parts-search, ovix-jlcpcb) or consign them", nullptr},
      {0, true, "all lines", nullptr},
      {2.5, nullptr, "not checked: pass lcscMissing from the bridge's bom", nullptr},
      {-1, nullptr, "not checked: pass lcscMissing from the bridge's bom", nullptr},
      {"2", nullptr, "not checked: pass lcscMissing from the bridge's bom", nullptr},
  };
  for (const Case& c : cases) {
    const json reply = check(Board{}.model(), {{"lcscMissing", c.missing}});
    for (const char* tier : {"economic", "standard"}) {
      EXPECT_EQ(row(reply, tier, "every purchased")["ok"], c.ok) << c.missing;
      EXPECT_EQ(row(reply, tier, "every purchased")["detail"], c.detail) << c.missing;
    }
    EXPECT_EQ(reply["linesWithoutLcsc"], c.echoed) << c.missing;
  }
  // The 7 is dropped because it is not a string; the other numbers keep their order in the board
  // block and in the detail text.
  const json numbers = check(Board{}.model(), {{"lcscNumbers", {"C25", 7, "C14663"}}});
  EXPECT_EQ(numbers["board"]["lcscNumbers"], json({"C25", "C14663"}));
  EXPECT_TRUE(row(numbers, "economic", "every part offered")["detail"].get<std::string>().ends_with(
      "jlcpcb.com/partdetail/<number>: C25, C14663"));
}

TEST(AssemblyTiers, Failures) {
  EXPECT_EQ(eda_checks::run("assembly_check", json::object())["error"],
            "the input has no board: pass the board model (routing_state) as board");
  json no_outline = Board{}.model();
  no_outline.erase("outline");
  // The whole reply is compared, so no tier may appear beside the error. A panel size does not
  // make up for the outline.
  EXPECT_EQ(check(no_outline, {{"panelMm", {100, 80}}}),
            (json{{"success", false},
                  {"errorCode", "no_outline"},
                  {"error", "the board has no outline"},
                  {"engine", eda_checks::kEngineId}}));
}

TEST(AssemblyTiers, FailedRulesForTheReport) {
  Board b;
  const json reply = check(b.model(), {{"lcscMissing", 1}});
  // The last name is no tier of the reply and must be passed over without adding a row.
  const std::string_view names[] = {"economic", "standard", "missing"};
  // The cursor holds the position between calls, so it is declared outside the loop; an empty
  // result ends the walk.
  eda_checks::assembly::RuleCursor cursor;
  std::vector<std::pair<std::string, std::string>> rows;
  while (auto r = eda_checks::assembly::failed_rule_row(reply, names, cursor)) rows.push_back(*r);
  // One economic failure and three standard ones; undecided rules such as the part type give no
  // row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].first, "economic: every purchased part has an LCSC number");
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"standard: board 70 x 70 to 460 x 500 mm",
                                                          "50 x 40 mm: a panel (panelize) can bring it to 70 x 70"}));
  EXPECT_EQ(rows[2].first, "standard: fiducials and edge rails");
  EXPECT_EQ(rows[3].first, "standard: every purchased part has an LCSC number");
}
