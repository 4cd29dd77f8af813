// The board read views: the read each verb sends, and the views derived from
// one sectioned read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/board/board.hpp"
#include "board/board/internal.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {

// The member is passed separately because a section's list need not carry the section's name:
// "copper" keeps its entries under "layers".
json ok_section(const char* member, json items) { return {{"ok", true}, {member, std::move(items)}}; }

// A read with one disabled rule, a rule without kind, equal occupancy counts
// and a copper layer that is not used.
json sample_read() {
  // The components cover the ways a part can be named: by designator, by name alone, and with a
  // null designator beside a name. Copper layer 1 has no "used" member and still counts as used;
  // only an explicit false, as on layer 39, takes a layer out.
  return {{"ok", true},
          {"board", "Demo.PcbDoc"},
          {"components", ok_section("components", {{{"designator", "U2"}},
                                                   {{"designator", "C1"}, {"bottom", true}},
                                                   {{"name", "R5"}},
                                                   {{"designator", nullptr}, {"name", "X"}}})},
          {"nets", ok_section("nets", {{{"name", "GND"}}})},
          {"layers", ok_section("layers", {{{"id", 1}}})},
          {"copper", ok_section("layers", {{{"id", 1}, {"name", "Top"}},
                                           {{"id", 39}, {"used", false}},
                                           {{"id", 32}, {"used", true}}})},
          {"rules", ok_section("rules", {{{"name", "W3"}, {"kind", 2}, {"priority", 3}},
                                         {{"name", "W1"}, {"kind", 2}, {"priority", 1}},
                                         {{"name", "Off"}, {"kind", 2}, {"enabled", false}},
                                         {{"name", "Odd"}}})},
          {"occupancy", ok_section("occupancy", {{{"layerId", 33}, {"primitives", 5}, {"name", "Top Overlay"}},
                                                 {{"layerId", 32}, {"primitives", 9}, {"name", "Bottom"}},
                                                 {{"layerId", 1}, {"primitives", 5}, {"name", "Top"}},
                                                 {{"layerId", 39}, {"primitives", 2}, {"name", "Mid"}}})}};
}

// The time-out is derived from the same arguments the call carries, so a case sets both by its
// "timeout" member alone.
verbs::Call call(std::string_view name, const json& args) { return {name, args, verbs::dispatcher_timeout(args)}; }

// The round trip of 7 ms is there to be found again in the replies the views build.
json agent_reply(json data) { return {{"success", true}, {"roundtripMs", 7}, {"data", std::move(data)}}; }

}  // namespace

TEST(BoardViews, TheReadSendsSectionsLimitAndTheRaisedTimeOut) {
  struct Case {
    json args;
    verbs::AgentParams params;
    std::int64_t secs;
  };
  // Sent when the call names neither sections nor a limit; the limit travels as text, like the
  // other parameters.
  const verbs::AgentParams defaults = {{"sections", "components,nets,layers,copper,rules,occupancy,outline"},
                                       {"limit", "2000"}};
  // 120 seconds is a floor: 30 is raised to 120, while 300 stays. The text "300" does not count as
  // a time-out here and ends at 120 too. Given sections replace the whole default list, and the
  // number 500 is sent as "500".
  for (const Case& c : {Case{json::object(), defaults, 120}, Case{{{"timeout", 30}}, defaults, 120},
                        Case{{{"timeout", 300}}, defaults, 300}, Case{{{"timeout", "300"}}, defaults, 120},
                        Case{{{"sections", "rules"}, {"limit", 500}}, {{"sections", "rules"}, {"limit", "500"}}, 120}}) {
    const board::BoardReadRequest r = board::board_read_request(call("read_board", c.args));
    EXPECT_EQ(r.params, c.params) << c.args;
    EXPECT_EQ(r.timeout, std::chrono::seconds(c.secs)) << c.args;
  }
}

TEST(BoardViews, EachVerbAnswersItsViewOfTheOneRead) {
  const json reply = agent_reply(sample_read());
  // Worked from the sample: of 4 components only C1 is marked bottom, which leaves 3 on top.
  // Copper in use needs both a usable copper entry and an occupancy entry, so layers 1 and 32
  // count, while 33 is no copper layer and 39 is unused. Rule "Off" is disabled, leaving 3
  // enabled, and the rule without a kind adds a second kind.
  const json summary = {{"board", "Demo.PcbDoc"}, {"components", 4}, {"componentsTop", 3}, {"componentsBottom", 1},
                        {"nets", 1}, {"copperLayersInUse", 2}, {"copperLayersInUseNames", {"Bottom", "Top"}},
                        {"layersWithPrimitives", 4}, {"copperLayersAddressable", 2}, {"rules", 4},
                        {"rulesEnabled", 3}, {"ruleKinds", 2}};
  const json board_summary = board::board_view_reply(call("board_summary", json::object()), reply);
  // The whole reply is compared, so a member added to it fails here.
  EXPECT_EQ(board_summary, json({{"success", true}, {"roundtripMs", 7}, {"summary", summary},
                                 {"_hint", "One agent round trip; every view below is derived in the bridge."}}));

  const json rules = board::board_view_reply(call("rules_by_kind", json::object()), reply);
  // The disabled rule is left out, and priority decides the order within a kind: W1 comes before
  // W3 although the read lists it second. A rule without a kind is grouped under "Unknown" instead
  // of being dropped.
  EXPECT_EQ(rules["rulesByKind"], json({{"Unknown", {{{"name", "Odd"}}}},
                                        {"Width", {{{"name", "W1"}, {"kind", 2}, {"priority", 1}},
                                                   {{"name", "W3"}, {"kind", 2}, {"priority", 3}}}}}));
  EXPECT_FALSE(rules.contains("_hint"));

  const json layers = board::board_view_reply(call("layers_in_use", json::object()), reply);
  // Equal counts keep the agent's order; the unused copper layer counts only among all layers.
  EXPECT_EQ(layers["copperLayersInUse"], json({{{"layerId", 32}, {"primitives", 9}, {"name", "Bottom"}},
                                               {{"layerId", 1}, {"primitives", 5}, {"name", "Top"}}}));
  // Sorted by falling count, the layers come as 32 (9), 33 (5), 1 (5) and 39 (2).
  EXPECT_EQ(layers["layersWithPrimitives"][1]["layerId"], 33);
  EXPECT_EQ(layers["layersWithPrimitives"].size(), 4u);

  const json full = board::board_view_reply(call("read_board", json::object()), reply);
  // The designators are sorted. R5 is taken from its name because it has no designator member, but
  // a null designator does not fall back to the name, so X is missing.
  EXPECT_EQ(full["designators"], json({"C1", "R5", "U2"}));
  EXPECT_EQ(full["copperLayers"].size(), 2u);
  // Unlike rules_by_kind, the full read keeps the disabled rule.
  EXPECT_EQ(full["rules"].size(), 4u);
  EXPECT_EQ(full["summary"], summary);
  EXPECT_EQ(full["board"], "Demo.PcbDoc");
  EXPECT_EQ(full["data"], sample_read()) << "the catalogue's data: the agent's payload";
}

TEST(BoardViews, RawFailedAndMissingSections) {
  const json reply = agent_reply(sample_read());
  // Raw skips the view and hands back the agent's data untouched, still with the success flag and
  // round trip around it.
  EXPECT_EQ(board::board_view_reply(call("board_summary", {{"raw", true}}), reply),
            json({{"success", true}, {"roundtripMs", 7}, {"raw", sample_read()}}));
  // Only a JSON true asks for raw; the text "true" still gets the summary.
  EXPECT_TRUE(board::board_view_reply(call("board_summary", {{"raw", "true"}}), reply).contains("summary"));
  // A failed read is answered as the agent gave it.
  const json failed = {{"success", false}, {"data", {{"ok", false}, {"error", "no current PCB board"}}}};
  EXPECT_EQ(board::board_view_reply(call("read_board", json::object()), failed), failed);
  // A failure without any data must come back unchanged too, not as an empty view.
  const json busy = {{"success", false}, {"errorCode", "agent_busy"}};
  EXPECT_EQ(board::board_view_reply(call("layers_in_use", json::object()), busy), busy);

  json sparse = sample_read();
  sparse.erase("components");
  // The copper list itself is still there; the false "ok" alone must make it count as absent.
  sparse["copper"]["ok"] = false;
  const json s = board::read_board_summary(sparse);
  EXPECT_EQ(s["components"], 0);
  EXPECT_EQ(s["componentsTop"], 0);
  EXPECT_EQ(s["componentsBottom"], 0);
  EXPECT_EQ(s["copperLayersAddressable"], 0);
  // Occupancy still lists layers 1 and 32, but with no valid copper section to match them against,
  // none counts as copper.
  EXPECT_EQ(s["copperLayersInUse"], 0);
  // A missing section gives an empty array, not null, so callers can iterate over it without a
  // check.
  EXPECT_EQ(board::component_refs(sparse), json::array());
}
