// The agent script install: SHA-256, the DelphiScript escaping, the files
// written into the inbox and the generations kept.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "base/support/support.hpp"
#include "support/temp_dir.hpp"
#include "support/isolated_env.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the agent script install against a temporary LOCALAPPDATA and a template the tests write
// themselves, then compares the JSON reply with the files on disk. The fixture points the agent
// directory at its own temp folder, so a test changes what gets installed by rewriting the
// template and installing again. Plain tests ahead of the fixture's check hashing, escaping and
// placeholder filling on their own. The selected instance decides which inbox is written to, and
// it is process-wide state that the fixture clears before a test.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
    instance::set_selected_instance(std::nullopt);
    lifecycle::set_agent_dir_override(dir.path() / "agent");
    fs::create_directories(dir.path() / "agent");
    // Both placeholders are present, so the installed text depends on the inbox path as well as on
    // the template.
    set_template("const AgentWorkspace = '__WORKSPACE__'; AgentGeneration = '__GEN__';");
  }
  void TearDown() override {
    lifecycle::set_agent_dir_override(std::nullopt);
    restore_isolated_env("LOCALAPPDATA");
  }
  void set_template(const std::string& text) { dir.write("agent/OvixAgent.pas.tmpl", text); }

  TempDir dir;
};

}  // namespace

TEST(Sha256, StandardDigests) {
  EXPECT_EQ(support::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(support::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The word is padded to eight digits, so leading zeros stay.
  EXPECT_EQ(support::hex_word(0x0000abcd), "0000abcd");
}

TEST(DelphiEscape, ApostrophesAndNonAscii) {
  EXPECT_EQ(lifecycle::delphi_escape("C:\\Work\\Today's\\"), "C:\\Work\\Today''s\\");
  // The bytes C3 BC are one character, code 252. The escape closes the Delphi literal, writes #252
  // and opens the literal again, so the result still fits between the template's quotes.
  EXPECT_EQ(lifecycle::delphi_escape("C:\\Daten\\B\xC3\xBCro\\"), "C:\\Daten\\B'#252'ro\\");
  // One # code is written per UTF-16 unit. U+1F600 lies above the 16-bit range and splits into the
  // surrogates D83D (55357) and DE00 (56832).
  EXPECT_EQ(lifecycle::delphi_escape("\xF0\x9F\x98\x80"), "'#55357''#56832'");
  EXPECT_EQ(lifecycle::delphi_escape("a\tb"), "a'#9'b");
}

TEST(FillTemplate, PlaceholdersAndTheGeneration) {
  EXPECT_EQ(lifecycle::fill_agent_template("no placeholders", "/x"), "no placeholders");
  const std::string tmpl = "W='__WORKSPACE__' G=__GEN__ W2='__WORKSPACE__'";
  // The generation is computed from the template before anything is filled in, so the inbox path
  // has no part in it. The path already ends in a backslash and gets no second one.
  EXPECT_EQ(lifecycle::fill_agent_template(tmpl, "C:\\Users\\Ann's\\"),
            "W='C:\\Users\\Ann''s\\' G=" + lifecycle::agent_project_name(tmpl) + " W2='C:\\Users\\Ann''s\\'");
  EXPECT_EQ(lifecycle::fill_agent_template("__WORKSPACE__", "/tmp/in"), "/tmp/in\\");
}

TEST_F(Install, WritesOnceAndAnswersUnchangedAfterwards) {
  const nlohmann::json first = lifecycle::install_agent_script();
  ASSERT_EQ(first["installed"], true) << first;
  EXPECT_EQ(first["changed"], true);
  const fs::path pas = first["pas"].get<std::string>();
  const fs::path prjscr = first["prjscr"].get<std::string>();
  const std::string name = pas.stem().string();
  EXPECT_EQ(name, "OvixAgent_" + first["digest"].get<std::string>());
  // The script name is derived from the filled text. Hashing the file as written must therefore
  // give back its own name.
  EXPECT_EQ(lifecycle::agent_project_name(read(pas)), name);
  EXPECT_EQ(read(prjscr), "[Design]\r\nVersion=1.0\r\n[Document1]\r\nDocumentPath=" + name + ".pas\r\n");
  EXPECT_EQ(first["workspace"], agent::agent_inbox_dir().string());

  const nlohmann::json second = lifecycle::install_agent_script();
  EXPECT_EQ(second["changed"], false);
  EXPECT_EQ(second["digest"], first["digest"]);

  // A script whose project is gone gets it back: Zeziru runs the script
  // through its project.
  fs::remove(prjscr);
  const nlohmann::json third = lifecycle::install_agent_script();
  EXPECT_EQ(third["changed"], true);
  EXPECT_EQ(read(prjscr), "[Design]\r\nVersion=1.0\r\n[Document1]\r\nDocumentPath=" + name + ".pas\r\n");
}

TEST_F(Install, TwoInboxesShareTheGenerationButNotTheScriptName) {
  const nlohmann::json root = lifecycle::install_agent_script();
  instance::set_selected_instance(nlohmann::json{{"key", "ADDevelop"}});
  const nlohmann::json keyed = lifecycle::install_agent_script();
  // TearDown resets the agent directory and LOCALAPPDATA but not the selection, so the test clears
  // it here.
  instance::set_selected_instance(std::nullopt);
  EXPECT_EQ(root["generation"], keyed["generation"]);
  // The generation comes from the unfilled template and is equal for both. The digest covers the
  // filled text, where the two workspace paths differ.
  EXPECT_NE(root["digest"], keyed["digest"]);
}

TEST_F(Install, KeepsTheNewestThreeGenerations) {
  std::vector<fs::path> written;
  for (int i = 0; i < 5; ++i) {
    // A changed text gives a new digest and so a new file name, which makes each round a separate
    // generation.
    set_template("AgentWorkspace = '__WORKSPACE__'; // version " + std::to_string(i));
    const nlohmann::json reply = lifecycle::install_agent_script();
    written.emplace_back(reply["pas"].get<std::string>());
    // Distinct modification times, oldest first.
    fs::last_write_time(written.back(), fs::file_time_type::clock::now() - std::chrono::minutes(10 - i));
  }
  set_template("AgentWorkspace = '__WORKSPACE__'; // newest");
  lifecycle::install_agent_script();
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(agent::agent_inbox_dir())) entries.push_back(e.path());
  // The five versions are stamped 10 to 6 minutes back and the last install is new. Keeping three
  // leaves that one and versions 4 and 3.
  EXPECT_EQ(lifecycle::agent_script_files(entries).size(), 3u);
  EXPECT_FALSE(fs::exists(written[0]));
  EXPECT_TRUE(fs::exists(written[4]));
}

TEST_F(Install, AMissingTemplateIsTheOneCodedFailure) {
  fs::remove(dir.path() / "agent" / "OvixAgent.pas.tmpl");
  const nlohmann::json reply = lifecycle::install_agent_script();
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "template_missing");
  // Compared by its start, because the reason after the colon is left open.
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("cannot read agent/OvixAgent.pas.tmpl beside the exe: "));
}
