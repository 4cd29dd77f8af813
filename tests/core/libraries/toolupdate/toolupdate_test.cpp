// The update verb's comparison, page reading and actions against a scripted
// PowerShell and a scripted machine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scripted_powershell.hpp"
#include "libraries/toolupdate/toolupdate.hpp"

using nlohmann::json;

namespace {

// Drives the update verb through check, apply and auto with no real machine behind it: PowerShell
// replies are scripted and the rest of the machine is a set of lambdas. A test registers replies
// under command strings, calls tool_update with a JSON request, then compares the reply with what
// was asked of the machine. The strings have to follow the commands the verb sends. State carries
// over between calls within a test, so their order matters.
const std::string kVersion = "(Get-Item -LiteralPath 'C:\\Program Files\\Zeziru\\AD25\\X2.EXE').VersionInfo.ProductVersion";
const std::string kEditions =
    "Get-ChildItem 'HKCU:\\Software\\Zeziru' -ErrorAction SilentlyContinue | ForEach-Object { $_.PSChildName }";
const std::string kKey =
    "HKCU:\\Software\\Zeziru\\Zeziru Designer 25\\DesignExplorer\\Preferences\\ExtensionManager\\AutoUpdatePrefs";
const std::string kRead =
    "(Get-ItemProperty -LiteralPath '" + kKey + "' -Name UpdatesCheckFrequency -ErrorAction Stop).UpdatesCheckFrequency";

// The machine's lambdas hold this, so a Played has to outlive the machine it hands out. Fields
// changed between two calls are seen by the next one.
struct Played {
  bool running = false;
  std::string page = R"(<a version="24.10.1">x</a><a version="25.1.2">y</a><a version="26.1">z</a><a version="26.0.0.1">)";
  bool page_fails = false;
  json documents = json::array();
  json close_reply = {{"success", true}};
  std::vector<std::string> started;
  int page_reads = 0, closes = 0;
  toolupdate::Machine machine() {
    // The record says major 0, yet the check is expected to report 24, which agrees with the build
    // PowerShell gives.
    return {.installs = [] {
              return json::array({{{"base_dir", "C:\\Program Files\\Zeziru\\AD25"},
                                   {"exe", "C:\\Program Files\\Zeziru\\AD25\\X2.EXE"},
                                   {"major", "0"}}});
            },
            .zeziru_running = [this] { return running; },
            .recent_dialog_events = [] { return json::array({{{"category", "update_notice"}}}); },
            .document_info = [this] { return json{{"success", true}, {"openDocuments", documents}}; },
            .close =
                [this] {
                  ++closes;
                  return close_reply;
                },
            .downloads_page = [this]() -> std::expected<std::string, std::string> {
              ++page_reads;
              if (page_fails) return std::unexpected(std::string("Could not resolve host"));
              return page;
            },
            .start_installer = [this](const std::string& program) -> std::expected<void, std::string> {
              started.push_back(program);
              return {};
            }};
  }
};

}  // namespace

TEST(ToolUpdate, ComparesAtMostThreeNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {{"25.1.2", "25.1.2.140", false}, {"25.1.2", "25.0.9.3", true}, {"25.1.2", "25.1", true},
                        {"25.1", "25.1.2", false},        {"25.1.3", "25.1.2", true},   {"24.10.1", "24.9.9", true},
                        {"25. 1.+2", "25.1.1", true},     {"x.1", "1", false}};
  for (const Case& c : cases) EXPECT_EQ(toolupdate::is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  // Parsing keeps the fourth number; the cut to three belongs to the comparison.
  EXPECT_EQ(toolupdate::version_numbers("25.1.2.140"), (std::vector<std::uint32_t>{25, 1, 2, 140}));
  // 25.1.2 and 25.1.02 are equal as numbers; the later one is returned, in the page's own
  // spelling.
  EXPECT_EQ(toolupdate::newest_offered(R"(version="25.1.2" version="24.10.1" version="25.1.02")"), "25.1.02");
  EXPECT_EQ(toolupdate::newest_offered(R"(version="26.1" version="26.0.0.1")").error(),
            "the downloads page lists no version any more");
}

TEST(ToolUpdate, CheckGivesEachInstallItsBuildAndOffer) {
  ScriptedPowershell ps;
  ps.on(kVersion, "24.9.1.31\r\n");
  Played played;
  const json check = toolupdate::tool_update(json::object(), played.machine());
  ASSERT_EQ(check["success"], true) << check.dump();
  EXPECT_EQ(check["newest"], "25.1.2");
  EXPECT_EQ(check["offered"], "25.1.2");
  EXPECT_EQ(check["current"], "24.9.1.31");
  EXPECT_EQ(check["noticeSeen"], true);
  EXPECT_EQ(check["installs"][0]["major"], "24");
  EXPECT_EQ(check["installs"][0]["edition"], "Zeziru Designer");
  EXPECT_EQ(ps.runs[0], (std::vector<std::string>{"-NoProfile", "-Command", kVersion}));

  played.page_fails = true;
  const json unread = toolupdate::tool_update({{"action", "CHECK"}}, played.machine());
  EXPECT_EQ(unread["checked"], false);
  EXPECT_EQ(unread["offered"], nullptr);
  EXPECT_EQ(unread["why"], "Zeziru's downloads page could not be read: Could not resolve host");
  EXPECT_EQ(unread["installs"][0]["version"], "24.9.1.31");
  EXPECT_EQ(toolupdate::tool_update({{"action", "go"}}, played.machine())["error"], "action is check, apply or auto (got go)");
}

TEST(ToolUpdate, ApplyNeedsSavedWorkAndAPerson) {
  ScriptedPowershell ps;
  ps.on(kVersion, "24.9.1.31\r\n");
  Played played;
  played.running = true;
  // The reply names the first document by its path, the second by its name for want of a path, and
  // leaves out the unmodified third.
  played.documents = json::array({{{"path", "C:\\a.PcbDoc"}, {"modified", true}}, {{"name", "b.SchDoc"}, {"modified", true}},
                                  {{"path", "C:\\c.PcbDoc"}, {"modified", false}}});
  const json unsaved = toolupdate::tool_update({{"action", "apply"}}, played.machine());
  EXPECT_EQ(unsaved["errorCode"], "unsaved_work");
  EXPECT_EQ(unsaved["unsaved"], json({"C:\\a.PcbDoc", "b.SchDoc"}));
  // Unsaved work is refused before the page is fetched.
  EXPECT_EQ(played.page_reads, 0);

  played.documents = json::array();
  // The number 1 is not the boolean true, so nobody counts as present. The reply then only
  // describes the approval, and nothing is closed or started.
  const json absent = toolupdate::tool_update({{"action", "apply"}, {"humanIsPresent", 1}}, played.machine());
  EXPECT_EQ(absent["errorCode"], "needs_user");
  EXPECT_EQ(absent["whatToApprove"], "Windows asks for an administrator's approval for Zeziru's installer, then it updates "
                                     "Zeziru Designer to 25.1.2. Zeziru has to be closed for it.");
  EXPECT_EQ(played.closes, 0);
  EXPECT_TRUE(played.started.empty());

  // With a person present the call gets as far as closing Zeziru; a failed close has to stop it
  // before the installer is started.
  played.close_reply = {{"success", false}};
  EXPECT_EQ(toolupdate::tool_update({{"action", "apply"}, {"humanIsPresent", true}}, played.machine())["errorCode"],
            "close_failed");
  played.close_reply = {{"success", true}};
  const json started = toolupdate::tool_update({{"action", "apply"}, {"humanIsPresent", true}}, played.machine());
  // needs_user comes back here too, because the Windows approval is still to be given; the started
  // member tells this reply from the earlier one.
  EXPECT_EQ(started["errorCode"], "needs_user");
  EXPECT_EQ(started["started"], "C:\\Program Files\\Zeziru\\AD25\\System\\Installation\\ZeziruInstaller.exe");
  EXPECT_EQ(played.started.size(), 1u);

  // This request does not say that a person is present, yet the answer is check_failed: the page
  // is read before presence is asked about.
  played.page_fails = true;
  EXPECT_EQ(toolupdate::tool_update({{"action", "apply"}}, played.machine())["errorCode"], "check_failed");
}

TEST(ToolUpdate, AutoReadsAndWritesTheCheckFrequency) {
  ScriptedPowershell ps;
  // Two subkeys are listed but the settings hold one entry: the _Security one is left out.
  ps.on(kEditions, "Zeziru Designer 25\r\nZeziru Designer 25_Security\r\n");
  ps.on(kRead, "2\r\n");
  Played played;
  const json read = toolupdate::tool_update({{"action", "auto"}}, played.machine());
  EXPECT_EQ(read["auto"], true);
  EXPECT_EQ(read["settings"], json({{{"auto", true}, {"checkFrequency", 2}, {"edition", "Zeziru Designer"}}}));

  // Already on: nothing written.
  const json on = toolupdate::tool_update({{"action", "auto"}, {"on", true}}, played.machine());
  EXPECT_EQ(on["success"], true);
  EXPECT_EQ(on["mutated"], true);
  EXPECT_EQ(std::ranges::count_if(ps.scripts, [](const std::string& s) { return s.starts_with("Set-ItemProperty"); }), 0);

  // The value 0 means off. The reads scripted below give 2 and at last 0, and the reply has to
  // carry the 0 read after the write.
  ps.on("Set-ItemProperty -LiteralPath '" + kKey + "' -Name UpdatesCheckFrequency -Value '0' -ErrorAction Stop", "");
  ps.on(kRead, "2\r\n");
  ps.on(kRead, "2\r\n");
  ps.on(kRead, "0\r\n");
  const json off = toolupdate::tool_update({{"action", "auto"}, {"enabled", false}}, played.machine());
  EXPECT_EQ(off["success"], true) << off.dump();
  EXPECT_EQ(off["settings"][0]["checkFrequency"], 0);

  played.running = true;
  EXPECT_EQ(toolupdate::tool_update({{"action", "auto"}, {"on", false}}, played.machine())["errorCode"], "zeziru_running");
}
