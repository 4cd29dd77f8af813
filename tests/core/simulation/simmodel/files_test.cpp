// The SPICE model file reader: the encrypted test, logical lines, statements,
// the choice of a model, its kind row and the clean copy.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "simulation/simmodel/internal.hpp"
#include "simulation/simmodel/simmodel.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using simmodel::SpiceModel;

namespace {

std::string fixture(const char* name) { return std::string(FERROLINK_FIXTURES) + "/sim/" + name; }

}  // namespace

TEST(SimModelFiles, EncryptedTestRunsBeforeCommentsAreRemoved) {
  const struct {
    const char* text;
    bool encrypted;
  } cases[] = {
      {"* $CDNENCSTART in a comment\n.model D1 D\n", true},
      {".model D1 D\n$cdnencfinish\n", true},
      {"   .Protect\n.model D1 D\n", true},
      {"\t.PROT\r\n", true},
      {"R1 1 2 10k .prot\n.model D1 D\n", false},
      {".model D1 D(Is=1n)\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(simmodel::is_encrypted_model(c.text), c.encrypted) << c.text;
  for (const char* name : {"encrypted.lib", "protected.lib"}) {
    const auto read = simmodel::read_spice_models(fixture(name));
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error()["errorCode"], "encrypted_model");
    EXPECT_EQ(read.error()["error"], fixture(name) + " is encrypted ($CDNENCSTART or .PROT): Zeziru cannot simulate it");
    EXPECT_TRUE(read.error()["_hint"].is_string());
  }
}

TEST(SimModelFiles, StatementsOfTheText) {
  const struct {
    const char* text;
    std::vector<SpiceModel> models;
  } cases[] = {
      // A diode with its parameters; a title line dropped, a ";" comment cut.
      {"Vendor title line\n.model D1N4148 D(Is=2.68n N=1.84) ; note\n",
       {{"D1N4148", "D", {}, ".model D1N4148 D(Is=2.68n N=1.84)"}}},
      // A continuation before any statement is dropped; one after joins with a blank.
      {"+ stray\n.MODEL 2N3904 npn(Is=6.7f\n+   Bf=416)\n", {{"2N3904", "NPN", {}, ".MODEL 2N3904 npn(Is=6.7f Bf=416)"}}},
      // A comment first line, then a statement kept.
      {"* comment\n.model DX D\n", {{"DX", "D", {}, ".model DX D"}}},
      // No type: an empty kind; no name: no model.
      {".model DY\n.model\n", {{"DY", "", {}, ".model DY"}}},
      // Nodes up to PARAMS: or the first "="; .MODEL inside the body is the body's.
      {".SUBCKT OPA 1 2 3 PARAMS: G=1\n.MODEL DI D\n.ENDS\n.model DO D\n",
       {{"OPA", "SUBCKT", {"1", "2", "3"}, ".SUBCKT OPA 1 2 3 PARAMS: G=1\n.MODEL DI D\n.ENDS"}, {"DO", "D", {}, ".model DO D"}}},
      {".subckt REG IN OUT VDD=5\nR1 IN OUT 1k\n", {{"REG", "SUBCKT", {"IN", "OUT"}, ".subckt REG IN OUT VDD=5\nR1 IN OUT 1k"}}},
      // A subcircuit without a name is skipped with its body.
      {".subckt\n.model DZ D\n.ends\n.model DW D\n", {{"DW", "D", {}, ".model DW D"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(simmodel::parse_spice_models(c.text), c.models) << c.text;
}

TEST(SimModelFiles, ReadFailuresAndChoice) {
  EXPECT_EQ(simmodel::read_spice_models(fixture("missing.lib")).error()["errorCode"], "file_not_found");
  TempDir dir;
  const auto empty = dir.path() / "empty.lib";
  std::ofstream(empty) << "* nothing\nR1 1 0 1k\n";
  EXPECT_EQ(simmodel::read_spice_models(empty.string()).error()["error"], empty.string() + " holds no .MODEL or .SUBCKT");

  const auto opa = simmodel::read_spice_models(fixture("OPA1.ckt"));
  ASSERT_TRUE(opa);
  ASSERT_EQ(opa->size(), 4u);
  const auto chosen = simmodel::choose_model(*opa, std::nullopt, "OPA1.ckt");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "OPA1");
  EXPECT_EQ(chosen->nodes, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(simmodel::model_kind_row(*chosen)->nodes, 3u);
  EXPECT_EQ(simmodel::choose_model(*opa, std::string("qaux"), "OPA1.ckt")->name, "QAUX");
  const auto missing = simmodel::choose_model(*opa, std::string("Q9"), "OPA1.ckt");
  EXPECT_EQ(missing.error()["errorCode"], "model_not_found");
  EXPECT_EQ(missing.error()["error"], "OPA1.ckt has no model Q9");
  EXPECT_EQ(missing.error()["models"].size(), 4u);

  const std::vector<SpiceModel> two = {{"DA", "D", {}, ".model DA D"}, {"DB", "D", {}, ".model DB D"}};
  const auto which = simmodel::choose_model(two, std::nullopt, "two.lib");
  EXPECT_EQ(which.error()["errorCode"], "which_model");
  EXPECT_EQ(which.error()["error"], "two.lib holds 2 models: name one with modelName");
  EXPECT_EQ(which.error()["models"], json::parse(R"([{"kind":"D","name":"DA"},{"kind":"D","name":"DB"}])"));

  const auto res = simmodel::model_kind_row({"RMOD", "RES", {}, ".model RMOD RES"});
  EXPECT_EQ(res.error()["errorCode"], "unsupported_model");
  EXPECT_EQ(res.error()["error"],
            "RMOD is a RES model: this verb attaches diodes, BJTs, MOSFETs, JFETs and subcircuits");
  const auto npn = simmodel::model_kind_row({"Q", "NPN", {}, ""});
  EXPECT_EQ(npn->zeziru_kind, "Transistor");
  EXPECT_EQ(npn->spice_prefix, "Q");
}

TEST(SimModelFiles, CleanCopyPathHeaderAndContent) {
  const SpiceModel diode{"D1N4148", "D", {}, ".model D1N4148 D(Is=1n)"};
  const SpiceModel opa{"OPA1", "SUBCKT", {"1", "2"}, ".SUBCKT OPA1 1 2\nR1 1 2 1k\n.ENDS"};
  EXPECT_EQ(simmodel::clean_copy_path("C:\\lib\\Parts.SchLib", diode), "C:\\lib\\D1N4148.mdl");
  EXPECT_EQ(simmodel::clean_copy_path("C:/lib/Parts.SchLib", opa), "C:\\lib\\OPA1.ckt");
  EXPECT_EQ(simmodel::clean_copy_path("/home/u/Parts.SchLib", diode), "/home/u/D1N4148.mdl");
  EXPECT_EQ(simmodel::clean_copy_path("Parts.SchLib", diode), "D1N4148.mdl");

  const auto models = simmodel::read_spice_models(fixture("OPA1.ckt"));
  ASSERT_TRUE(models);
  const std::string text = simmodel::clean_copy_text(models->front(), *models, "in/OPA1.ckt");
  EXPECT_EQ(text,
            "* OPA1 (SUBCKT), cleaned by ferrolink from in/OPA1.ckt\n"
            ".SUBCKT OPA1 1 2 3 PARAMS: GAIN=1000\nR1 1 2 1MEG\nE1 3 0 1 2 {GAIN}\nD1 3 4 DCLAMP\nR2 4 0 1k\n"
            ".MODEL DINNER D(Is=1e-15)\n.ENDS OPA1\n"
            ".MODEL DCLAMP D(Is=1e-14)\n.MODEL QAUX NPN(Bf=100)\n.MODEL DAUX D(Is=1e-13)\n");

  TempDir dir;
  const std::string path = (dir.path() / "D1N4148.mdl").string();
  EXPECT_FALSE(simmodel::write_clean_copy(path, diode, {diode}, "vendor.mdl").has_value());
  EXPECT_EQ(TempDir::read(path), "* D1N4148 (D), cleaned by ferrolink from vendor.mdl\n.model D1N4148 D(Is=1n)\n");
  for (const char* name : {"..", ".", "a/b", "a\\b", "c:x"}) {
    const auto refused = simmodel::write_clean_copy((dir.path() / "x.mdl").string(), {name, "D", {}, ""}, {}, "m");
    ASSERT_TRUE(refused) << name;
    EXPECT_EQ((*refused)["errorCode"], "write_failed");
  }
}

TEST(SimModelFiles, TheCleanCopyReplacesOnlyItsOwnEarlierCopy) {
  const SpiceModel diode{"D1N4148", "D", {}, ".model D1N4148 D(Is=1n)"};
  TempDir dir;
  const std::string path = (dir.path() / "D1N4148.mdl").string();
  ASSERT_FALSE(simmodel::write_clean_copy(path, diode, {diode}, "first.mdl").has_value());
  ASSERT_FALSE(simmodel::write_clean_copy(path, diode, {diode}, "second.mdl").has_value());
  EXPECT_TRUE(TempDir::read(path).starts_with("* D1N4148 (D), cleaned by ferrolink from second.mdl\n"));

  // The vendor's file beside the library under the model's name, or another
  // model's copy, is never replaced.
  const std::string vendor_text = "* vendor header\n.model D1N4148 D(Is=2n)\n";
  const std::string other_text = "* OTHER (D), cleaned by ferrolink from x.mdl\n.model OTHER D\n";
  for (const std::string& text : {vendor_text, other_text}) {
    dir.write("D1N4148.mdl", text);
    const auto refused = simmodel::write_clean_copy(path, diode, {diode}, path);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["errorCode"], "exists");
    EXPECT_TRUE((*refused)["error"].get<std::string>().starts_with(path + ": ")) << *refused;
    EXPECT_EQ(TempDir::read(path), text);
  }
}

TEST(SimModelFiles, InvalidBytesReachTheCopyAsReplacementCharacters) {
  TempDir dir;
  const auto file = dir.path() / "latin1.mdl";
  std::ofstream(file, std::ios::binary) << ".model D\xe9 D(Is=1n)\n";
  const auto models = simmodel::read_spice_models(file.string());
  ASSERT_TRUE(models);
  EXPECT_EQ(models->front().name, "D\xef\xbf\xbd");
}
