// zeziru_add_sim_model over the fake port: the branch choice, generic
// kinds, the pin map rules, dry runs, replace and the replies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "simulation/simmodel/internal.hpp"
#include "simulation/simmodel/simmodel.hpp"
#include "support/fake_port.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using simmodel::SymbolPin;

namespace {

// The fake port with the agent's symbol pins and model answers as a test sets them.
struct FakeAgent : FakePort {
  // Pins are [designator, name] pairs. The answers read this member at each call, so a test can
  // change it between two calls on the same agent.
  json pins_data = {{"ok", true}, {"pins", json::array({json::array({"1", "1"}), json::array({"2", "2"})})}};
  json add_data = {{"ok", true}, {"replaced", 1}, {"models", {"SIM"}}, {"value", "10k"}};

  FakeAgent() {
    // Captures this, so a copied agent would go on answering from the original's members; the
    // deleted copy constructor rules that out.
    answers["lib_symbol_pins"] = [this](const pcb::AgentCommand&) { return agent_ok(pins_data); };
    answers["add_sim"] = [this](const pcb::AgentCommand&) { return agent_ok(add_data); };
  }
  FakeAgent(const FakeAgent&) = delete;
  zeziru::Port& io() { return *this; }
  std::string param(std::size_t i, const std::string& name) const {
    for (const auto& [k, v] : sent.at(i).params) {
      if (k == name) return v;
    }
    return "<none>";
  }
};

json pins_of(std::initializer_list<std::pair<const char*, const char*>> pins) {
  json out = json::array();
  // An explicit array for each pin, since a braced list of string pairs would turn into a JSON
  // object and lose the order of the pins.
  for (const auto& [d, n] : pins) out.push_back(json::array({d, n}));
  return out;
}

std::string fixture(const char* name) { return std::string(FERROLINK_FIXTURES) + "/sim/" + name; }

}  // namespace

TEST(SimModelAttach, ArgumentErrors) {
  FakeAgent agent;
  // The last argument error is only reached with a proper .SchLib; a wrong library extension is
  // reported for a generic and for a file model alike, before m.lib matters.
  const struct {
    json args;
    const char* error;
  } cases[] = {
      {{{"libraryPath", "a.SchLib"}, {"symbolName", "R"}, {"generic", "r"}, {"modelPath", "m.lib"}},
       "give modelPath (a SPICE file) or generic (Zeziru's own R, C, L), not both"},
      {{{"libraryPath", "a.SchLib"}, {"generic", "r"}},
       "libraryPath (.SchLib), symbolName and modelPath (the .mdl/.lib/.ckt SPICE file on this machine) or generic "
       "(resistor, capacitor, inductor) are required"},
      {{{"libraryPath", "a.SchDoc"}, {"symbolName", "R"}, {"generic", "r"}}, "a.SchDoc is not a .SchLib"},
      {{{"libraryPath", "a.SchDoc"}, {"symbolName", "R"}, {"modelPath", "m.lib"}}, "a.SchDoc is not a .SchLib"},
      {{{"libraryPath", "a.SchLib"}, {"symbolName", "R"}, {"generic", "switch"}},
       "generic switch: resistor, capacitor or inductor"},
  };
  for (const auto& c : cases) {
    const json reply = simmodel::add_sim_model(c.args, agent.io());
    EXPECT_EQ(reply, simmodel::bad_args_reply(c.error)) << c.args.dump();
  }
  // Bad arguments must be caught before anything goes to the agent.
  EXPECT_TRUE(agent.sent.empty());
}

TEST(SimModelAttach, GenericKindsAndAliases) {
  // Kinds are matched after trimming and without regard to case, by letter, short form or full
  // word.
  for (const char* text : {" Cap ", "C", "capacitor"}) EXPECT_EQ(simmodel::generic_kind(text)->name, "Capacitor");
  EXPECT_EQ(simmodel::generic_kind("RES")->prefix, "R");
  EXPECT_EQ(simmodel::generic_kind("ind")->prefix, "L");
  EXPECT_FALSE(simmodel::generic_kind("switch"));
}

TEST(SimModelAttach, GenericModelOnATwoPinSymbol) {
  FakeAgent agent;
  // The upper-case .SCHLIB also shows that the extension check ignores case.
  const json reply = simmodel::add_sim_model(
      {{"libraryPath", "C:\\lib\\P.SCHLIB"}, {"symbolName", "RES"}, {"generic", "resistor"}, {"replace", "false"}},
      agent.io());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(agent.opened, std::vector<std::string>{"C:\\lib\\P.SCHLIB"});
  EXPECT_EQ(reply["model"], json::parse(R"({"kind":"generic","name":"RESISTOR","nodes":2})"));
  // A generic model has no file: the reply says null, while the agent gets an empty text for the
  // same field.
  EXPECT_EQ(reply["file"], nullptr);
  EXPECT_EQ(reply["zeziru"], json::parse(R"({"description":"Resistor","kind":"General","netlist":"@DESIGNATOR %1 %2 @VALUE",
                                             "spicePrefix":"R","subKind":"Resistor"})"));
  EXPECT_EQ(reply["pinMap"], json::parse(R"({"1":1,"2":2})"));
  EXPECT_EQ(reply["value"], "10k");
  EXPECT_EQ(reply["saved"], false);
  EXPECT_EQ(reply["_hint"], "Zeziru's generic model is on the symbol: each placed part simulates at its own Value "
                            "parameter. zeziru_save {filePath: libraryPath} keeps it.");
  // One call sends two commands: index 0 reads the symbol's pins and index 1 puts the model on.
  // The second call below therefore has its add_sim at index 3.
  ASSERT_EQ(agent.sent.size(), 2u);
  EXPECT_EQ(agent.sent[1].command, "add_sim");
  ASSERT_EQ(agent.sent[1].params.size(), 11u);
  EXPECT_EQ(agent.param(1, "name"), "RESISTOR");
  EXPECT_EQ(agent.param(1, "file"), "");
  EXPECT_EQ(agent.param(1, "map"), "(1:1),(2:2)");
  EXPECT_EQ(agent.param(1, "replace"), "1");  // only the JSON false keeps the others

  // A blank Value counts as none, which switches the hint to a warning, because the generic model
  // takes its value from that parameter.
  agent.add_data["value"] = " ";
  const json bare = simmodel::add_sim_model(
      {{"libraryPath", "P.SchLib"}, {"symbolName", "RES"}, {"generic", "r"}, {"replace", false}}, agent.io());
  EXPECT_EQ(agent.param(3, "replace"), "0");
  EXPECT_TRUE(bare["_hint"].get<std::string>().starts_with("Zeziru's generic model is on the symbol, but the symbol has no Value"));
}

TEST(SimModelAttach, GenericPinCountsAndDryRun) {
  FakeAgent agent;
  const json args = {{"libraryPath", "P.SchLib"}, {"symbolName", "POT"}, {"generic", "r"}};
  // Without a pinMap a generic part needs exactly two pins. Three pins and one pin are both
  // refused, each with its own message, and the three-pin reply lists the pins so the caller can
  // write a map.
  agent.pins_data["pins"] = pins_of({{"1", ""}, {"2", ""}, {"3", ""}});
  json reply = simmodel::add_sim_model(args, agent.io());
  EXPECT_EQ(reply["errorCode"], "pin_map");
  EXPECT_EQ(reply["error"], "POT has 3 pins: a generic resistor has two; give pinMap");
  EXPECT_EQ(reply["pins"], json::parse(R"([["1",""],["2",""],["3",""]])"));
  agent.pins_data["pins"] = pins_of({{"1", ""}});
  EXPECT_EQ(simmodel::add_sim_model(args, agent.io())["error"], "the symbol has 1 pins and the model 2 nodes: give pinMap");

  agent.pins_data["pins"] = pins_of({{"1", ""}, {"2", ""}});
  agent.sent.clear();
  json dry = args;
  dry["dryRun"] = "true";  // a text is not a dry run
  // The text "true" runs the real call, so the reply has no dryRun key at all.
  EXPECT_EQ(simmodel::add_sim_model(dry, agent.io()).contains("dryRun"), false);
  dry["dryRun"] = true;
  // Drops the commands of the real call, so that the count below covers the dry run alone.
  agent.sent.clear();
  reply = simmodel::add_sim_model(dry, agent.io());
  EXPECT_EQ(reply["dryRun"], true);
  EXPECT_EQ(reply["_hint"], "Nothing changed. The model reads each placed part's Value parameter; call again without dryRun.");
  ASSERT_EQ(agent.sent.size(), 1u);  // the pins were read, nothing was put on the symbol
}

TEST(SimModelAttach, SymbolNotFoundCarriesTheAgentData) {
  FakeAgent agent;
  // Two shapes of answer mean the same: an explicit failure, and an empty pin list without an ok
  // flag. Both keep the agent's data under "reply".
  for (const json& data : {json{{"ok", false}, {"error", "component not found: X"}}, json{{"pins", json::array()}}}) {
    agent.pins_data = data;
    const json reply =
        simmodel::add_sim_model({{"libraryPath", "P.SchLib"}, {"symbolName", "X"}, {"generic", "c"}}, agent.io());
    EXPECT_EQ(reply["errorCode"], "symbol_not_found");
    EXPECT_EQ(reply["error"], "no symbol X in P.SchLib");
    EXPECT_EQ(reply["reply"], data);
  }
}

TEST(SimModelAttach, PinMapRules) {
  const std::vector<SymbolPin> diode_ka = {{"1", "K"}, {"2", "A"}};
  const std::vector<SymbolPin> plain = {{"10", "x"}, {"2", "y"}, {"1", "z"}};
  const std::vector<SymbolPin> mos = {{"1", "G"}, {"2", "D"}, {"3", "S"}};
  const auto map = [](const json& given, const std::vector<SymbolPin>& pins, std::size_t n, std::optional<std::string_view> kind) {
    // A JSON null stands for no pinMap and becomes a null pointer; an empty object is a map that
    // was given. The two lead to different results below.
    return simmodel::build_pin_map(given.is_null() ? nullptr : &given, pins, n, kind);
  };
  // SPICE lists a diode's anode first, so the names decide: K on pin 1 goes to node 2 and A on pin
  // 2 to node 1.
  EXPECT_EQ(*map(nullptr, diode_ka, 2, "D"), (simmodel::PinMap{{"1", 2}, {"2", 1}}));
  EXPECT_EQ(*map(nullptr, {{"1", "p"}, {"2", "q"}}, 2, "D"), (simmodel::PinMap{{"1", 1}, {"2", 2}}));
  // Names that say nothing fall back to designator order, by number: 1, 2, 10. With two nodes to
  // fill, pin 10 is left out.
  EXPECT_EQ(*map(nullptr, plain, 2, "D"), (simmodel::PinMap{{"1", 1}, {"2", 2}}));
  // The nodes run drain, gate, source, so G on pin 1 gets node 2 and D on pin 2 gets node 1.
  EXPECT_EQ(*map(nullptr, mos, 3, "NMOS"), (simmodel::PinMap{{"1", 2}, {"2", 1}, {"3", 3}}));
  // A given map is taken as it stands: pins it leaves out are not filled in, and an empty map
  // stays empty.
  EXPECT_EQ(*map(json{{"1", 4}}, mos, 4, "NMOS"), (simmodel::PinMap{{"1", 4}}));
  EXPECT_EQ(*map(json::object(), mos, 4, "NMOS"), simmodel::PinMap{});
  // Node numbers may be whole JSON numbers or texts, trimmed and with an optional plus; 2.0 is
  // refused for being a float. 0 is a number but outside 1 to 2, so it gets the range message. The
  // last case reports pin 10 first because JSON object keys sort as text, and it complains about
  // the value although the symbol has no pin 10, so the value is checked before the pin.
  const struct {
    json given;
    const char* result;  // the map text, or the error
  } cases[] = {
      {{{"1", "2"}}, "(1:2)"},
      {{{"1", " +2 "}}, "(1:2)"},
      {{{"1", 2.0}}, "pinMap 1: a model node number"},
      {{{"1", -1}}, "pinMap 1: a model node number"},
      {{{"1", true}}, "pinMap 1: a model node number"},
      {{{"1", 0}}, "pinMap 1: node 0, the model has 2"},
      {{{"3", 1}}, "pinMap 3: the symbol has no pin 3"},
      {{{"9", "x"}, {"10", "y"}}, "pinMap 10: a model node number"},
  };
  for (const auto& c : cases) {
    const auto got = map(c.given, diode_ka, 2, "D");
    EXPECT_EQ(got ? simmodel::pin_map_text(*got) : got.error(), c.result) << c.given.dump();
  }
  EXPECT_EQ(simmodel::pin_map_text({}), "");
}

TEST(SimModelAttach, DesignatorOrderIsTotal) {
  std::vector<std::string> d = {"1a", "A10", "10", "2", "A2", "1", "NaN", "A1", "1.0", "inf"};
  std::ranges::stable_sort(d, [](const std::string& a, const std::string& b) { return simmodel::designator_less(a, b); });
  // Numbers come first, by value, with inf as the largest. The rest follow as text, which puts A10
  // before A2. NaN belongs to the text group: as a number it would compare false with everything
  // and break the order.
  EXPECT_EQ(d, (std::vector<std::string>{"1", "1.0", "2", "10", "inf", "1a", "A1", "A10", "A2", "NaN"}));
  // Sorting needs a strict order, or its behaviour is undefined: nothing may be less than itself,
  // and no two entries may each be less than the other.
  for (const auto& a : d) {
    EXPECT_FALSE(simmodel::designator_less(a, a));
    for (const auto& b : d) EXPECT_FALSE(simmodel::designator_less(a, b) && simmodel::designator_less(b, a)) << a << b;
  }
}

TEST(SimModelAttach, ModelFromAFile) {
  TempDir dir;
  // The library is never written to disk; its path supplies the folder that receives the copy.
  const std::string library = (dir.path() / "Parts.SchLib").string();
  FakeAgent agent;
  agent.pins_data["pins"] = pins_of({{"1", "K"}, {"2", "A"}});
  json reply = simmodel::add_sim_model(
      {{"libraryPath", library}, {"symbolName", "DIODE"}, {"modelPath", fixture("D1N4148.mdl")}}, agent.io());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  // The clean copy lies beside the library.
  const std::string copy = (dir.path() / "D1N4148.mdl").string();
  EXPECT_EQ(reply["file"], copy);
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(reply["model"], json::parse(R"({"kind":"D","name":"D1N4148","nodes":2})"));
  EXPECT_EQ(reply["zeziru"]["netlist"], "@DESIGNATOR %1 %2 @MODEL");
  // The pins are named K and A, so the map is crossed.
  EXPECT_EQ(reply["pinMap"], json::parse(R"({"1":2,"2":1})"));
  EXPECT_EQ(reply["replaced"], 1);
  EXPECT_EQ(agent.param(1, "fkind"), "mdl");
  EXPECT_EQ(agent.param(1, "desc"), "Diode");
  EXPECT_EQ(agent.param(1, "file"), copy);

  // A three-pin MOSFET ties its body to its source.
  const auto mos = dir.path() / "nmos.lib";
  // The stream is a temporary and closes at once, so the model can be read back by the call below.
  std::ofstream(mos) << ".model M2N7000 NMOS(Vto=2)\n";
  agent.pins_data["pins"] = pins_of({{"1", "G"}, {"2", "D"}, {"3", "S"}});
  reply = simmodel::add_sim_model(
      {{"libraryPath", library}, {"symbolName", "Q"}, {"modelPath", mos.string()}, {"dryRun", true}}, agent.io());
  EXPECT_EQ(reply["model"]["nodes"], 4);
  // The model has four nodes and the symbol three pins, so %3 appears twice: once as source, once
  // as body.
  EXPECT_EQ(reply["zeziru"]["netlist"], "@DESIGNATOR %1 %2 %3 %3 @MODEL");
  // A dry run plans the netlist but leaves the folder alone.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "M2N7000.mdl"));

  // add_sim refused: the agent's reply with success false.
  agent.add_data = {{"ok", false}, {"error", "component not found: DIODE"}};
  agent.pins_data["pins"] = pins_of({{"1", "A"}, {"2", "K"}});
  // The copy from the first call still lies in the folder, so this also runs the path where the
  // target file exists. The call gets as far as add_sim, and the refusal comes from there.
  reply = simmodel::add_sim_model(
      {{"libraryPath", library}, {"symbolName", "DIODE"}, {"modelPath", fixture("D1N4148.mdl")}}, agent.io());
  EXPECT_EQ(reply["success"], false);
  // The agent's answer sits under "data" here, not under "reply" as it does for a missing symbol.
  EXPECT_EQ(reply["data"]["error"], "component not found: DIODE");
}
