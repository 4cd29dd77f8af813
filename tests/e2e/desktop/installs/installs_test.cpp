// The installation verbs end to end against the stand-in: the preferences
// read and set through the stand-in PowerShell on the played registry, the
// extensions of the ProgramData folders, the model check of a saved board,
// the update check against the stand-in's downloads page, and the
// installation walkthrough on a machine without Zeziru.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Requests may spell a key with slashes. The full listing answers with dots, while replies about a
// requested key repeat the caller's spelling, so the tests look up both forms.
constexpr const char* kGlossKey = "AdvPCB/SystemOptions/EffortForGlossRetrace";

class InstallsE2e : public DemoE2e {
 protected:
  void close_zeziru() {
    const json closed = verb("zeziru_close");
    ASSERT_EQ(closed["success"], true) << closed.dump();
    ASSERT_TRUE(eventually([&] { return control({{"action", "state"}})["instances"].empty(); }));
  }
};

}  // namespace

TEST_F(InstallsE2e, PreferencesAreSetWithZeziruClosedAndReadBack) {
  const json all = verb("zeziru_preferences");
  ASSERT_EQ(all["success"], true) << all.dump();
  EXPECT_EQ(all["edition"], "Zeziru Designer Develop");
  EXPECT_EQ(all["current"]["AdvPCB.SystemOptions.EffortForGlossRetrace"], "1");
  EXPECT_EQ(all["current"]["AdvPCB.SystemOptions.Layout"], "01-0A-FF");
  EXPECT_EQ(all["sections"], json({"AdvPCB", "Client", "ExtensionManager", "WorkspaceManager"}));

  // The refused request asks for the same value as the later one. Had it been written anyway,
  // "before" would read "2" below and not "1".
  const json refused = verb("zeziru_preferences", {{"set", {{kGlossKey, 2}}}});
  EXPECT_EQ(refused["errorCode"], "zeziru_running") << refused.dump();

  close_zeziru();
  const json set = verb("zeziru_preferences", {{"set", {{kGlossKey, 2}}}});
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_EQ(set["before"][kGlossKey], "1");
  // The registry value is read back as text while the request keeps its number, so "read" is "2"
  // and "requested" is 2.
  EXPECT_EQ(set["applied"][kGlossKey], json({{"ok", true}, {"read", "2"}, {"requested", 2}}));
  EXPECT_EQ(set["mutated"], true);

  const json one = verb("zeziru_preferences", {{"key", kGlossKey}});
  EXPECT_EQ(one["current"][kGlossKey], "2") << one.dump();

  // Comparing the whole object shows that "under" returns nothing from outside the section.
  const json section = verb("zeziru_preferences", {{"under", "ExtensionManager.AutoUpdatePrefs"}});
  EXPECT_EQ(section["under"], "ExtensionManager.AutoUpdatePrefs");
  EXPECT_EQ(section["current"], json({{"ExtensionManager.AutoUpdatePrefs.UpdatesCheckFrequency", "2"}}));

  // An unknown name is reported in "failed" with its own message and isn't created.
  const json missing = verb("zeziru_preferences", {{"set", {{"AdvPCB.SystemOptions.NoSuchThing", 1}}}});
  EXPECT_EQ(missing["success"], false);
  EXPECT_EQ(missing["failed"][0]["error"], "Zeziru has no such preference: a set changes existing ones only");
}

TEST_F(InstallsE2e, ExtensionsAreListedFromProgramData) {
  const fs::path ext = dir.path() / "programdata" / "Zeziru" / "Zeziru Designer 25" / "Extensions";
  // Folder "b" stays without an INS file and must still be listed, with the folder's name as its
  // name. It is created before "A", yet "A" has to come first in the reply.
  fs::create_directories(ext / "b");
  fs::create_directories(ext / "A");
  // The reply takes the name from the description, the server from the editor name, and drops the
  // word "Version" from "Version 1.2.3". The upper-case "LIST" below shows that the action's case
  // doesn't matter.
  std::ofstream(ext / "A" / "A.INS") << "EditorName='AServer'\r\nEditorDescription='The A'\r\nVersion='Version 1.2.3'\r\n";
  const json reply = verb("zeziru_extensions", {{"action", "LIST"}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["count"], 2);
  EXPECT_EQ(reply["extensions"][0],
            json({{"id", "A"}, {"kind", "zeziru"}, {"name", "The A"}, {"server", "AServer"}, {"version", "1.2.3"}}));
  EXPECT_EQ(reply["extensions"][1]["name"], "b");
  EXPECT_EQ(verb("zeziru_extensions", {{"action", "Install"}})["errorCode"], "not_supported");
}

TEST_F(InstallsE2e, ModelCheckReadsTheSavedBoardsEmbeddedModels) {
  start_agent();
  const std::string board =
      (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Examples/Models/Models.PcbDoc").string();
  const json reply = verb("zeziru_model_check", {{"filePath", board}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 2000);
  // The five parts are C1, R1, J1, U1 and U2. The issue lists may overlap: C1 is both not found
  // and without its source file, so their lengths don't add up to the number of parts with issues.
  EXPECT_EQ(reply["checked"], 5);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["noModel"], json({"R1"}));
  EXPECT_EQ(reply["notFound"], json({"C1"}));
  EXPECT_EQ(reply["noGeometry"], json({"J1"}));
  EXPECT_EQ(reply["sourceFileMissing"], json({"C1"}));
  // Rows with issues come first, in the board's order.
  EXPECT_EQ(reply["parts"][0]["name"], "C1");
  // C1, R1 and J1 have issues and take places 0 to 2, which leaves U1 and U2 at 3 and 4.
  const json& u1 = reply["parts"][3];
  EXPECT_EQ(u1["name"], "U1");
  EXPECT_EQ(u1["models"][0]["location"], "embedded");
  // Null is not the same as false here: for an embedded model the reply makes no statement about a
  // source file, whereas C1 is listed as missing one.
  EXPECT_EQ(u1["models"][0]["sourceFileFound"], nullptr);
  EXPECT_EQ(u1["models"][0]["heightMm"], 1.75);
  const json& u2 = reply["parts"][4];
  EXPECT_EQ(u2["models"][0]["location"], "file");
  EXPECT_EQ(u2["models"][0]["found"], true);

  // Without a file path the check is limited by "refs" alone. The message gives the name in lower
  // case, so "U9" comes back as "u9".
  const json none = verb("zeziru_model_check", {{"refs", {"U9"}}});
  EXPECT_EQ(none["errorCode"], "not_found");
  EXPECT_EQ(none["error"], "none of [\"u9\"] is on this document");
}

TEST_F(InstallsE2e, ToolUpdateComparesTheBuildsWithTheDownloadsPage) {
  start_agent();
  const json check = verb("zeziru_tool_update");
  ASSERT_EQ(check["success"], true) << check.dump();
  EXPECT_EQ(check["checked"], true);
  EXPECT_EQ(check["newest"], "25.4.0");
  EXPECT_EQ(check["installs"][0]["version"], "25.3.1.12");
  EXPECT_EQ(check["installs"][0]["offered"], "25.4.0");
  EXPECT_EQ(check["installs"][0]["edition"], "Zeziru Designer Develop");
  EXPECT_EQ(check["running"], true);

  // Without a person at the machine nothing is closed or started.
  const json apply = verb("zeziru_tool_update", {{"action", "apply"}});
  EXPECT_EQ(apply["errorCode"], "needs_user") << apply.dump();
  EXPECT_EQ(apply["offered"], "25.4.0");
  const json started = control({{"action", "started"}});
  EXPECT_EQ(started["started"], json::array());

  const json started_now = verb("zeziru_tool_update", {{"action", "apply"}, {"humanIsPresent", true}});
  EXPECT_EQ(started_now["errorCode"], "needs_user") << started_now.dump();
  ASSERT_TRUE(started_now["started"].is_string());
  // Polled, since the recorded start may appear later than the reply.
  EXPECT_TRUE(eventually([&] { return control({{"action", "started"}})["started"].size() == 1; }));
  EXPECT_EQ(control({{"action", "started"}})["started"][0]["arguments"], json({"-Update"}));

  // Without "on" the action only reads the setting, here a frequency of 2 that counts as
  // automatic. With "on" set to false it writes 0.
  const json settings = verb("zeziru_tool_update", {{"action", "auto"}});
  EXPECT_EQ(settings["auto"], true) << settings.dump();
  EXPECT_EQ(settings["settings"][0]["checkFrequency"], 2);
  const json off = verb("zeziru_tool_update", {{"action", "auto"}, {"on", false}});
  EXPECT_EQ(off["success"], true) << off.dump();
  EXPECT_EQ(off["settings"][0]["checkFrequency"], 0);

  // From here the page answers 503. The reply must say that nothing was checked, even after the
  // earlier good answer, and still list the installed build.
  ASSERT_EQ(control({{"action", "downloads_page"}, {"status", 503}})["ok"], true);
  const json unread = verb("zeziru_tool_update");
  EXPECT_EQ(unread["checked"], false);
  EXPECT_EQ(unread["installs"][0]["version"], "25.3.1.12");
}

TEST_F(InstallsE2e, PhysicalPropertiesAreNotSupported) {
  EXPECT_EQ(verb("zeziru_physical_properties", {{"any", 1}})["errorCode"], "not_supported");
}

namespace {

// A machine without Zeziru: no install, no instance.
class BareMachineE2e : public DemoE2e {
 protected:
  // The override fills a member of this class, so it can only be called once the object is fully
  // built, as from SetUp; a call in the base constructor wouldn't reach it.
  fs::path fixture_folder() override {
    bare.write("machine.json", R"({"installs": [], "instances": [], "facts": {"freeGB": 80}})");
    return bare.path();
  }
  // An installer in the user's Downloads, as the stand-in's fixture writes one.
  fs::path download(const std::string& name, const std::string& subject) {
    // The file is plain text whose lines give the signature's status, subject and version. The
    // status is "Valid" for every file written here, so tests vary only the name and the signer.
    const fs::path folder = dir.path() / "profile" / "Downloads";
    fs::create_directories(folder);
    std::ofstream(folder / name) << "stand-in installer\nstatus=Valid\nsubject=" << subject << "\nversion=25.4.0.14\n";
    return folder / name;
  }
  TempDir bare;
};

}  // namespace

// The stages are named: the relay lists this machine's real X2.exe processes,
// which other runs may have going.
TEST_F(BareMachineE2e, InstallWalksFromPreflightToTheUacPrompt) {
  const json first = verb("zeziru_install", {{"stage", "preflight"}});
  ASSERT_EQ(first["stage"], "preflight") << first.dump();
  EXPECT_EQ(first["success"], true);
  EXPECT_EQ(first["facts"]["freeGB"], 80);
  // Asked before any download exists, so the success below can only come from the file written in
  // between.
  EXPECT_EQ(verb("zeziru_install", {{"stage", "get_installer"}})["errorCode"], "installer_not_found");

  download("ZeziruDesignerSetup25.4.0.exe", "CN=Zeziru LLC, O=Zeziru LLC, C=US");
  const json found = verb("zeziru_install", {{"stage", "get_installer"}});
  ASSERT_EQ(found["success"], true) << found.dump();
  EXPECT_EQ(found["installer"]["status"], "Valid");

  // A verified installer isn't enough: launching also needs the caller to state that a person is
  // there to answer the prompt.
  const json absent = verb("zeziru_install", {{"stage", "launch"}});
  EXPECT_EQ(absent["stage"], "launch");
  EXPECT_EQ(absent["errorCode"], "human_presence_required");

  const json launched = verb("zeziru_install", {{"stage", "launch"}, {"humanIsPresent", true}});
  ASSERT_EQ(launched["success"], true) << launched.dump();
  EXPECT_EQ(launched["toast"]["displayed"], true);
  // Exactly one notice also shows that the refused launch before it displayed none.
  EXPECT_EQ(control({{"action", "notices"}})["notices"].size(), 1u);

  // The wait stage returns while the prompt is still open and reports where things stand, so it is
  // called again after the answer. The two flags then swap: the prompt is gone and the installer
  // runs.
  const json waiting = verb("zeziru_install", {{"stage", "wait"}});
  EXPECT_EQ(waiting["uacPromptUp"], true) << waiting.dump();
  EXPECT_EQ(waiting["installerRunning"], false);
  ASSERT_EQ(control({{"action", "uac_answer"}, {"answer", "yes"}})["ok"], true);
  const json running = verb("zeziru_install", {{"stage", "wait"}});
  EXPECT_EQ(running["uacPromptUp"], false);
  EXPECT_EQ(running["installerRunning"], true);
}

TEST_F(BareMachineE2e, AnInstallerSignedByAnotherSignerIsNeverStarted) {
  // The signature counts as valid and the organisation matches the accepted file's; only the
  // common name differs. The refusal must therefore look at more than the status and the
  // organisation.
  download("ZeziruDesignerSetup25.4.0.exe", "CN=Evil Corp, O=Zeziru LLC");
  EXPECT_EQ(verb("zeziru_install", {{"stage", "get_installer"}})["errorCode"], "installer_signature_invalid");
  // Launch refuses on its own account even with a person present, so skipping or ignoring the
  // previous stage's refusal doesn't start the file.
  const json launch = verb("zeziru_install", {{"stage", "launch"}, {"humanIsPresent", true}});
  EXPECT_EQ(launch["errorCode"], "installer_not_verified");
  EXPECT_EQ(control({{"action", "started"}})["started"], json::array());
}
