// The library lint over played listings and reads: the facts handed to the
// engine, the name filter, unread items and the footprint libraries a symbol
// library is compared with.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "libraries/library/liblint.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// Wraps data in the envelope of an agent reply. The inner `ok` belongs to the data, so a reply can
// succeed outside and still report a failure inside.
json ok(json data) { return {{"success", true}, {"data", std::move(data)}}; }

// Plays the library reads from three maps. The lambdas of `io()` hold `this`, so the maps may be
// filled after construction, but the object must outlive the Io it hands out.
struct Played {
  std::map<std::string, std::vector<std::string>> listings;  // library -> names
  std::map<std::string, json> footprints;                     // "lib|name" -> read reply
  std::map<std::string, json> symbols;                        // name -> read reply
  std::vector<std::string> reads;
  library::Io io() {
    return {[] { return std::optional<json>(); },
            [this](const json& a) {
              const auto it = listings.find(a["libraryPath"].get<std::string>());
              // A library without a listing acts as one that cannot be opened, which is different
              // from one listed with no names.
              if (it == listings.end()) return json{{"success", false}, {"error", "cannot open"}};
              return ok({{"ok", true}, {"names", it->second}});
            },
            [this](const json& a) {
              const std::string key = a["libraryPath"].get<std::string>() + "|" + a["name"].get<std::string>();
              // Logged before the lookup, so failed reads count as well. The key is case-sensitive
              // and shows exactly which spelling the lint asked for.
              reads.push_back(key);
              const auto it = footprints.find(key);
              return it != footprints.end() ? it->second : json{{"success", false}, {"error", "footprint not found"}};
            },
            [this](const json& a) {
              const auto it = symbols.find(a["symbolName"].get<std::string>());
              // A missing symbol fails inside a successful envelope, whereas a missing footprint
              // fails in the envelope itself. The lint has to recognize both forms.
              return it != symbols.end() ? it->second : ok({{"ok", false}, {"error", "no symbol"}});
            }};
  }
};

// Builds a surface-mount pad on the line y = 0, with no drill. The size is the one before
// rotation.
json pad(const char* number, double x, double w, double h, double rotation) {
  return {{"number", number}, {"at", {x, 0}}, {"sizeMm", {w, h}}, {"rotation", rotation}, {"drillMm", 0}, {"type", "smd"}};
}

TEST(LibLint, PadExtentFollowsTheRotation) {
  // For a 1 x 2 pad, quarter turns in either direction swap the sides and a half turn keeps them.
  // At 45 degrees both extents become the larger side, 2. The 90.005 row shows that a small
  // deviation still counts as a quarter turn.
  const std::tuple<double, double, double> cases[] = {{0, 1, 2}, {90, 2, 1}, {270, 2, 1}, {-90, 2, 1},
                                                      {180, 1, 2}, {45, 2, 2}, {90.005, 2, 1}};
  for (const auto& [rot, w, h] : cases) {
    const auto [gw, gh] = library::pad_extent(pad("1", 0, 1, 2, rot));
    EXPECT_EQ(gw, w) << rot;
    EXPECT_EQ(gh, h) << rot;
  }
}

TEST(LibLint, FootprintFactsFromTheRead) {
  // The second pad has no position and is unplated by its type. The layer object maps a layer id
  // to the number of items on it.
  const json read = {{"pads", {pad("1", -1, 1, 2, 90), {{"number", "MH"}, {"type", "npth"}, {"drillMm", 3}}}},
                     {"graphicsLayerIds", {{"71", 4}, {"34", 1}}},
                     {"courtyardMm", {-2, -1, 2, 1}},
                     {"models", {{{"path", "b.step"}}}},
                     {"description", nullptr}};
  const json facts = library::footprint_facts("SOIC-8", read);
  // The 1 x 2 pad turned by 90 degrees arrives as w 2, h 1, so the engine gets extents that
  // already include the rotation.
  EXPECT_EQ(facts["pads"][0], (json{{"number", "1"}, {"x", -1}, {"y", 0}, {"w", 2.0}, {"h", 1.0}, {"hole", 0}, {"plated", true}}));
  EXPECT_EQ(facts["pads"][1]["plated"], false);
  // A missing position stays null; a made-up 0 would place the pad at the origin.
  EXPECT_TRUE(facts["pads"][1]["x"].is_null());
  EXPECT_EQ(facts["courtyard"], (json{-2, -1, 2, 1}));
  EXPECT_EQ(facts["silk"], json::parse("[[0,0]]"));
  EXPECT_EQ(facts["description"], "");
  // Here a courtyard box is given but layer "71" counts 0 items, so the box is dropped. In the
  // first read the same layer had 4 items and the box was kept.
  const json bare = library::footprint_facts("X", {{"graphicsLayerIds", {{"71", 0}}}, {"courtyardMm", {0, 0, 1, 1}}});
  EXPECT_TRUE(bare["courtyard"].is_null());
  EXPECT_EQ(bare["silk"], json::array());
  EXPECT_EQ(bare["bodies"], json::array());
}

TEST(LibLint, SymbolFactsPickTheModelAndThePartNumber) {
  // Two choices are set up: the model marked current wins over the earlier one, with the type
  // compared without regard to case, and a part number of blanks is passed over for the next
  // accepted parameter name, whose value is trimmed.
  const json two_models = {{"models", {{{"type", "PCBLIB"}, {"name", "A"}}, {{"type", "pcblib"}, {"name", "B"}, {"isCurrent", true}}}},
                           {"params", {{{"name", "mpn"}, {"value", "  "}}, {{"name", "Manufacturer Part Number"}, {"value", " X1 "}}}},
                           {"pins", {{{"des", "1"}, {"name", "IN"}}}}};
  const json facts = library::symbol_facts("U", two_models);
  EXPECT_EQ(facts, (json{{"name", "U"}, {"pins", {{{"number", "1"}, {"name", "IN"}}}}, {"footprint", "B"}, {"partNumber", "X1"}}));
  // With no model marked current, the first PCBLIB model is taken; the SIM model ahead of it does
  // not count.
  const json first = library::symbol_facts(
      "U", {{"models", {{{"type", "SIM"}, {"name", "S"}}, {{"type", "PCBLIB"}, {"name", "A"}}, {{"type", "PCBLIB"}, {"name", "B"}}}},
            {"params", {{{"name", "MPN"}, {"value", "M1"}}}}});
  EXPECT_EQ(first["footprint"], "A");
  EXPECT_EQ(first["partNumber"], "M1");
  EXPECT_EQ(library::symbol_facts("U", json::object())["footprint"], "");
}

TEST(LibLint, ArgumentsAndTheNameFilter) {
  Played p;
  EXPECT_EQ(library::lint_library(json::object(), p.io())["error"], "libraryPath (a .PcbLib or .SchLib) is required");
  // An empty path is a different mistake from a missing one and gets its own message.
  EXPECT_EQ(library::lint_library({{"libraryPath", ""}}, p.io())["error"], "libraryPath must be a .PcbLib or .SchLib");
  EXPECT_EQ(library::lint_library({{"filePath", "C:/l/X.PcbDoc"}}, p.io())["errorCode"], "bad_args");
  // The upper-case extension passes the check, so the error comes from the listing and not from
  // the arguments.
  EXPECT_EQ(library::lint_library({{"libraryPath", "C:/l/None.PCBLIB"}}, p.io())["error"], "cannot open");

  p.listings["C:/l/P.PCBLIB"] = {"SOIC-8", "R0402", "BROKEN"};
  p.footprints["C:/l/P.PCBLIB|R0402"] = ok({{"ok", true}});
  // The pads sit at the top level of this reply, not under `data`. Both carry the number "1".
  p.footprints["C:/l/P.PCBLIB|R0402"] = {{"success", true}, {"pads", {pad("1", -0.5, 0.5, 0.5, 0), pad("1", 0.5, 0.5, 0.5, 0)}}};
  // The filter ignores case and skips entries that are not strings: "r0402" selects R0402 and the
  // 7 has no effect. The read then uses the spelling of the listing.
  const json one = library::lint_library({{"libraryPath", "C:/l/P.PCBLIB"}, {"names", {"r0402", 7}}}, p.io());
  EXPECT_EQ(p.reads, std::vector<std::string>{"C:/l/P.PCBLIB|R0402"});
  EXPECT_EQ(one["library"], "C:/l/P.PCBLIB");
  EXPECT_EQ(one["kind"], "pcb");
  EXPECT_EQ(one["checked"], 1) << one;
  // An empty filter means the whole library. SOIC-8 and BROKEN have no read reply, so two of the
  // three names end up in `unread`, and that run is not ok.
  const json all = library::lint_library({{"libraryPath", "C:/l/P.PCBLIB"}, {"names", json::array()}}, p.io());
  EXPECT_EQ(all["unread"].size(), 2u) << all;
  EXPECT_EQ(all["unread"][0], (json{{"name", "SOIC-8"}, {"error", "footprint not found"}}));
  EXPECT_EQ(all["ok"], false);
}

TEST(LibLint, SymbolsAreComparedWithFootprintsReadOnce) {
  Played p;
  TempDir dir;
  const std::string sch = (dir.path() / "S.SchLib").string();
  const std::string beside_b = dir.write("b.pcblib", "").string(), beside_a = dir.write("A.PcbLib", "").string();
  dir.write("notes.txt", "");
  // The siblings come back in a fixed order although b was written first. The extension matches in
  // either case, and notes.txt is left out.
  EXPECT_EQ(library::sibling_footprint_libraries(sch), (std::vector<std::string>{beside_a, beside_b}));
  // A bare file name has no folder to search, so the result is empty instead of a listing of the
  // working directory.
  EXPECT_TRUE(library::sibling_footprint_libraries("S.SchLib").empty());

  // GONE is listed but has no read reply. It goes to `unread` and is not counted in `checked`,
  // which is 2 for three names.
  p.listings[sch] = {"OPA2", "R", "GONE"};
  p.listings[beside_a] = {"OTHER"};
  p.listings[beside_b] = {"soic-8"};
  // Both symbols name SOIC-8 while the library lists soic-8, so the match across libraries ignores
  // case.
  const json models = {{{"type", "PCBLIB"}, {"name", "SOIC-8"}}};
  p.symbols["OPA2"] = ok({{"ok", true}, {"pins", {{{"des", "1"}}, {{"des", "9"}}}}, {"models", models}});
  p.symbols["R"] = ok({{"ok", true}, {"pins", {{{"des", "1"}}}}, {"models", models}});
  p.footprints[beside_b + "|soic-8"] = {{"success", true}, {"pads", {pad("1", 0, 1, 1, 0)}}};
  const json reply = library::lint_library({{"libraryPath", sch}}, p.io());
  EXPECT_EQ(reply["kind"], "sch");
  EXPECT_EQ(reply["checked"], 2);
  EXPECT_EQ(reply["footprintLibraries"], (json{beside_a, beside_b}));
  // The library that lists just OTHER causes no read, since its listing already shows that the
  // footprint is not there.
  EXPECT_EQ(p.reads, std::vector<std::string>{beside_b + "|soic-8"}) << "a shared footprint is read once";
  EXPECT_EQ(reply["unread"], (json{{{"name", "GONE"}, {"error", "no symbol"}}}));
  const std::string findings = reply["findings"].dump();
  // OPA2 has pins 1 and 9 and the footprint has just pad 1. The search covers the dumped findings,
  // so their wording and layout stay open.
  EXPECT_NE(findings.find("9"), std::string::npos) << "pin 9 has no pad: " << findings;

  // Libraries given by the caller replace the siblings: beside_b is gone from the list. The 3 is
  // dropped as not a string, and the single `footprintLibrary` is added after the list.
  const json given = library::lint_library({{"libraryPath", sch}, {"footprintLibraries", {beside_a, 3}}, {"footprintLibrary", "C:/x.PcbLib"}}, p.io());
  EXPECT_EQ(given["footprintLibraries"], (json{beside_a, "C:/x.PcbLib"}));
}

}  // namespace
