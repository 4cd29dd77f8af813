// SPICE models put on library symbols through the service against the
// stand-in: Zeziru's generic resistor model, and a diode model from a vendor
// file with its clean copy beside the library.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// Puts SPICE models on two symbols of one library and checks how symbol pins map to model nodes.
// The first call uses a built-in model, the second a file from another folder, which must end up
// as a cleaned copy beside the library. The symbol is then read back through a different verb, so
// the result does not rest on the writer's own reply. A last call names a symbol the library
// lacks.
class AddSimModelE2e : public DemoE2e {
 protected:
  std::filesystem::path folder() const {
    return dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Examples/SimModels";
  }
  std::string library() const { return (folder() / "SimParts.SchLib").string(); }
};

}  // namespace

TEST_F(AddSimModelE2e, GenericResistorAndADiodeFromAFile) {
  start_agent();
  json reply = verb("zeziru_add_sim_model", {{"libraryPath", library()}, {"symbolName", "RES"}, {"generic", "resistor"}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  EXPECT_EQ(reply["model"]["name"], "RESISTOR");
  EXPECT_EQ(reply["pinMap"], json::parse(R"({"1":1,"2":2})"));
  EXPECT_EQ(reply["replaced"], 0);
  EXPECT_EQ(reply["models"], json::array({"SIM"}));
  EXPECT_EQ(reply["value"], "10k");
  EXPECT_EQ(reply["saved"], false);

  // The source lies outside the library's folder, so the file found there later can come from the
  // verb alone.
  const auto model_file = dir.path() / "vendor" / "D1N4148.mdl";
  // copy_file does not create missing parent folders, so vendor has to exist first.
  std::filesystem::create_directories(model_file.parent_path());
  std::filesystem::copy_file(std::string(FERROLINK_FIXTURES) + "/sim/D1N4148.mdl", model_file);
  reply = verb("zeziru_add_sim_model",
               {{"libraryPath", library()}, {"symbolName", "DIODE"}, {"modelPath", model_file.string()}, {"replace", false}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  // A SPICE diode lists its anode first, so the anode, pin 2, goes to node 1 and the cathode, pin
  // 1, to node 2.
  EXPECT_EQ(reply["pinMap"], json::parse(R"({"1":2,"2":1})"));  // K is pin 1, A pin 2
  EXPECT_EQ(reply["zeziru"]["netlist"], "@DESIGNATOR %1 %2 @MODEL");
  EXPECT_EQ(reply["models"], json::array({"PCBLIB", "SIM"}));
  const auto copy = folder() / "D1N4148.mdl";
  EXPECT_EQ(reply["file"], copy.string());
  // The prefix spans the line break, so the .model line must directly follow the header that names
  // the source.
  EXPECT_TRUE(TempDir::read(copy).starts_with("* D1N4148 (D), cleaned by ferrolink from " + model_file.string() + "\n.model D1N4148 D("));

  // The symbols carry the models as the agent reads them back.
  const json prims = verb("zeziru_symbol_prims", {{"libraryPath", library()}, {"symbolName", "DIODE"}, {"models", true}});
  ASSERT_EQ(prims["success"], true) << prims.dump().substr(0, 800);
  const json& models = prims["data"]["models"];
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[1]["name"], "D1N4148");
  // This is the same crossed mapping as in pinMap, here in the text form stored with the symbol.
  EXPECT_EQ(models[1]["map"], "(1:2),(2:1)");

  reply = verb("zeziru_add_sim_model", {{"libraryPath", library()}, {"symbolName", "NONE"}, {"generic", "c"}});
  EXPECT_EQ(reply["errorCode"], "symbol_not_found");
  // The inner reply is passed on beside the error code, so a caller can still see what was
  // answered.
  EXPECT_EQ(reply["reply"]["ok"], false);
}
