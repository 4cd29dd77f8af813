// The model check's pure steps: the EMBED table of a saved document's bytes
// and the rows, issues and lists built from the agent's answer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/prefs/prefs.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using namespace std::string_literals;

TEST(ModelCheck, ReadsTheEmbeddedModelTable) {
  // The s suffix keeps the NUL bytes; as a plain C string the text would end at the first one. The
  // lower-case "true" must count like "TRUE", since it alone makes a.step embedded.
  const std::string bytes =
      "junk EMBED=FALSE|MODEL.NAME=a.step|X=1\0 EMBED=true|MODEL.NAME=a.step\0"
      "EMBED=TRUE|MODEL.NAME=\0EMBED=TRUE|OTHER=b.step\0EMBED=FALSE|MODEL.NAME=b.step\0"s +
      "EMBED=TRUE|MODEL.NAME=" + std::string(400, 'x') + "EMBED=TRUE|MODEL.NAME=c.step\0EMBED="s;
  const auto table = prefs::embedded_models(bytes);
  // a: or-ed over its two records; b: false; c: found after a record cut at 400 bytes; the cut name is kept.
  EXPECT_EQ(table.at("a.step"), true);
  EXPECT_EQ(table.at("b.step"), false);
  EXPECT_EQ(table.at("c.step"), true);
  // The four are a, b, c and the cut name. The record with an empty name, the one without
  // MODEL.NAME and the unfinished "EMBED=" at the end therefore add nothing.
  EXPECT_EQ(table.size(), 4u);
  EXPECT_TRUE(prefs::embedded_models("").empty());
}

TEST(ModelCheck, ClassifiesBodiesAndOrdersTheRows) {
  TempDir dir;
  const std::string document = (dir.path() / "Board.PcbDoc").string();
  // U2 names this file without a folder, so it can be found just by looking beside the document.
  dir.write("beside.step", "x");
  const std::string source = (dir.path() / "source.step").string();  // missing
  const json data = {
      {"ok", true},
      {"kind", "board"},
      {"document", document},
      {"parts",
       {{"U1", "SOIC-8", {{source, 688976, 0, 100, 100}}},       // embedded, source file missing
        {"R1", "0603", json::array()},                            // no model
        {"C1", "0603", {{"/gone/c.step", 100, 0, 10, 10}}},       // linked, missing
        {"J1", "HDR", {{"", 50, 50, 10, 10}}},                    // extruded, no height
        {"U2", "SOT", {{"beside.step", 200, 100, 10, 10}}}}}};    // linked by name, beside the document
  // J1's body has an empty path and no entry here; it is still reported as embedded, with a null
  // path.
  const std::map<std::string, bool> embedded = {{"/gone/c.step", false}, {"beside.step", false}, {source, true}};
  const json reply = prefs::model_check_reply(data, embedded, {{"limit", 3}});
  // All five parts are counted, although the limit lets three rows through. The lists below are
  // not cut by the limit either.
  EXPECT_EQ(reply["checked"], 5);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["noModel"], json({"R1"}));
  EXPECT_EQ(reply["notFound"], json({"C1"}));
  EXPECT_EQ(reply["noGeometry"], json({"J1"}));
  // U1 is listed here but not among the issues: its model is embedded, so the absent source file
  // does not make the part fail.
  EXPECT_EQ(reply["sourceFileMissing"], json({"U1", "C1"}));
  ASSERT_EQ(reply["parts"].size(), 3u);
  // Parts with issues come first in the agent's order, here R1, C1 and J1, followed by the others,
  // U1 and U2. A low limit thus cuts off the good rows first.
  EXPECT_EQ(reply["parts"][0]["name"], "R1");
  EXPECT_EQ(reply["parts"][0]["issues"], json({"no 3D model"}));
  EXPECT_EQ(reply["parts"][1]["issues"], json({"a linked model's file is not found"}));
  EXPECT_EQ(reply["parts"][2]["models"][0],
            json({{"path", nullptr}, {"location", "embedded"}, {"found", true}, {"hasGeometry", false},
                  {"kind", "extruded"}, {"sourceFileFound", nullptr}, {"heightMm", 0.0}}));

  const json all = prefs::model_check_reply(data, embedded, {{"limit", -1}});
  ASSERT_EQ(all["parts"].size(), 5u);
  EXPECT_EQ(all["parts"][3]["models"][0]["location"], "embedded");
  EXPECT_EQ(all["parts"][3]["models"][0]["sourceFileFound"], false);
  // The height is the difference of the two numbers after the path, converted to millimetres:
  // 688976 - 0 gives 1.75, while J1's 50 - 50 gives 0.0 and so no geometry.
  EXPECT_EQ(all["parts"][3]["models"][0]["heightMm"], 1.75);
  EXPECT_EQ(all["parts"][4]["models"][0]["found"], true);
  EXPECT_EQ(all["parts"][4]["models"][0]["sourceFileFound"], nullptr);

  // References match without regard to letter case, and the number 7 among them is ignored.
  const json u1 = prefs::model_check_reply(data, embedded, {{"refs", {"u1", 7}}});
  EXPECT_EQ(u1["checked"], 1);
  EXPECT_EQ(u1["ok"], true);  // an embedded model draws without its source file
  // refs and footprint are both tried, and the error lists them together in lower case.
  const json none = prefs::model_check_reply(data, embedded, {{"refs", {"U9"}}, {"footprint", "X"}});
  EXPECT_EQ(none["error"], "none of [\"u9\", \"x\"] is on this document");
  EXPECT_EQ(none["document"], document);
}

TEST(ModelCheck, LimitsToFiftyRowsByDefault) {
  json parts = json::array();
  // Odd parts have no model and even ones have a body of some height, so 30 rows with issues (P1
  // to P59) come before the 30 good ones. Row 29 is the last with an issue and row 30 is P0.
  for (int i = 0; i < 60; ++i) parts.push_back({"P" + std::to_string(i), "fp", i % 2 ? json::array() : json({{"", 10, 0, 1, 1}})});
  // A limit that is not a whole number falls back to 50, so 2.5 does not cut the list to two rows.
  const json reply = prefs::model_check_reply({{"ok", true}, {"parts", parts}}, {}, {{"limit", 2.5}});
  EXPECT_EQ(reply["checked"], 60);
  ASSERT_EQ(reply["parts"].size(), 50u);
  EXPECT_EQ(reply["parts"][0]["name"], "P1");
  EXPECT_EQ(reply["parts"][29]["name"], "P59");
  EXPECT_EQ(reply["parts"][30]["name"], "P0");
}
