// The installation stages against a scripted PowerShell and a scripted machine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/install/install.hpp"
#include "support/scripted_powershell.hpp"

using nlohmann::json;

namespace {

// Serves as the key under which a test registers an answer, so it has to follow the script the
// install code sends. It takes the newest matching download and prints its signature facts as
// JSON, or {} when there is no such file.
const std::string kDownloads =
    "$f = Get-ChildItem \"$env:USERPROFILE\\Downloads\" -Filter 'ZeziruDesignerSetup*.exe' -ErrorAction "
    "SilentlyContinue | Sort-Object LastWriteTime -Descending | Select-Object -First 1; if ($f) { $s = "
    "Get-AuthenticodeSignature $f.FullName; @{path=$f.FullName; mb=[math]::Round($f.Length/1MB,2); "
    "status=\"$($s.Status)\"; signer=\"$($s.SignerCertificate.Subject)\"; version=$f.VersionInfo.FileVersion} | "
    "ConvertTo-Json -Compress } else { '{}' }";
// The consent process is the UAC prompt, so its presence tells that Windows is waiting for a
// person. The wait stage reads these flags.
const std::string kProgress =
    "@{consent=[bool](Get-Process consent -ErrorAction SilentlyContinue); installer=[bool](Get-Process | Where-Object "
    "{ $_.Name -like 'ZeziruDesignerSetup*' }); dir=(Test-Path 'C:\\Program Files\\Zeziru')} | ConvertTo-Json -Compress";

// The callbacks capture this, so a Played has to outlive each Machine made from it. In return, a
// field changed between two calls is seen by the next one, and notices collects what would have
// been shown to the user.
struct Played {
  bool installed = false;
  bool running = false;
  json notify_answer = {{"action", "displayed"}, {"displayed", true}, {"success", true}};
  std::vector<json> notices;
  install::Machine machine() {
    return {[this] { return installed; }, [this] { return running; },
            [this](const json& args) {
              notices.push_back(args);
              return notify_answer;
            }};
  }
};

// Builds the same five fields that kDownloads prints, so one string can stand as a PowerShell
// answer or be parsed straight into the signature check.
std::string record(const std::string& path, const std::string& status, const std::string& signer) {
  return json{{"path", path}, {"mb", 1.5}, {"status", status}, {"signer", signer}, {"version", "25.4.0.14"}}.dump();
}

}  // namespace

TEST(InstallWalkthrough, TrustsOnlyAValidSignatureWhoseCommonNameIsZeziruLlc) {
  struct Case {
    const char* status;
    const char* signer;
    bool trusted;
  };
  // The subject has to be split into its parts with quotes respected. In O="CN=..." and CN="Evil,
  // CN=..." the wanted text sits inside another value, so a plain substring search would accept
  // both. Quotes around the whole common name are dropped before comparing, and both status and
  // name are compared with their letter case.
  const Case cases[] = {
      {"Valid", "CN=Zeziru LLC, O=Zeziru LLC, L=San Diego, C=US", true},
      {"Valid", "O=Zeziru LLC, CN=Zeziru LLC", true},
      {"Valid", "CN=\"Zeziru LLC\", O=x", true},
      {"Valid", "CN=Zeziru LLC Evil, O=Zeziru LLC", false},
      {"Valid", "CN=Evil, O=\"CN=Zeziru LLC\"", false},
      {"Valid", "CN=\"Evil, CN=Zeziru LLC\"", false},
      {"Valid", "O=Zeziru LLC", false},
      {"Valid", "CN=zeziru llc", false},
      {"NotSigned", "CN=Zeziru LLC", false},
      {"valid", "CN=Zeziru LLC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install::installer_is_trusted(json::parse(record("C:\\s.exe", c.status, c.signer))), c.trusted) << c.signer;
  }
  // An empty object is what the {} of kDownloads parses to when no installer was found, so missing
  // fields have to count as a refusal.
  EXPECT_FALSE(install::installer_is_trusted(json::object()));
}

// Walks one machine forward: no download gives preflight, a signed download gives launch,
// installed gives launch_zeziru, and running leads on to the agent start.
TEST(InstallWalkthrough, AutoPicksTheStageFromTheMachine) {
  ScriptedPowershell ps;
  Played played;
  EXPECT_EQ(install::install(json::object(), played.machine())["stage"], "preflight");
  ps.on(kDownloads, record("C:\\D\\ZeziruDesignerSetup.exe", "Valid", "CN=Zeziru LLC"));
  // The text "true" is not the boolean true, so the person's presence stays unconfirmed and the
  // launch stage is chosen but refused.
  const json launch = install::install({{"humanIsPresent", "true"}}, played.machine());
  EXPECT_EQ(launch["stage"], "launch");
  EXPECT_EQ(launch["errorCode"], "human_presence_required");
  played.installed = true;
  EXPECT_EQ(install::install({{"stage", ""}}, played.machine())["stage"], "launch_zeziru");
  played.running = true;
  // A stage that is empty or not a string is handled like a missing one, so the machine's state
  // decides here too.
  EXPECT_EQ(install::install({{"stage", 3}}, played.machine())["_next"], json({"zeziru_agent_start"}));
  // Stage names are matched with their letter case. A wrong name is reported instead of falling
  // back to the automatic choice, and the reply then carries no stage.
  const json unknown = install::install({{"stage", "Preflight"}}, played.machine());
  EXPECT_EQ(unknown["errorCode"], "unknown_stage");
  EXPECT_EQ(unknown["error"], "unknown stage 'Preflight'");
  EXPECT_FALSE(unknown.contains("stage"));
  EXPECT_TRUE(unknown["rule"].is_string());
  // With this switch a script that would prompt fails instead of waiting for input nobody can
  // give.
  for (const auto& run : ps.runs) EXPECT_EQ(run[1], "-NonInteractive");
}

TEST(InstallWalkthrough, PreflightNeedsTwentyFiveGigabytes) {
  const std::string facts_script =
      "$c = Get-PSDrive C; $p = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::"
      "GetCurrent()); $k = Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System'; "
      "@{freeGB=[math]::Round($c.Free/1GB); os=(Get-CimInstance Win32_OperatingSystem).Caption; "
      "bridgeElevated=$p.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator); uacOn=[bool]$k.EnableLUA; "
      "uacSecureDesktop=[bool]$k.PromptOnSecureDesktop; user=$env:USERNAME} | ConvertTo-Json -Compress";
  // The two values sit on either side of the limit: 24 GB fails and 25 GB is just enough.
  for (const auto& [free, enough] : {std::pair{24, false}, std::pair{25, true}}) {
    ScriptedPowershell ps;
    // The answer ends in a line break, as console output does, and holds only freeGB, so the stage
    // has to cope with the other facts being absent.
    ps.on(facts_script, json{{"freeGB", free}}.dump() + "\r\n");
    Played played;
    const json reply = install::install({{"stage", "preflight"}}, played.machine());
    EXPECT_EQ(reply["success"], enough) << free;
    EXPECT_EQ(reply["errorCode"], enough ? json(nullptr) : json("not_enough_disk")) << free;
    EXPECT_EQ(reply["facts"]["freeGB"], free);
    EXPECT_EQ(reply["pitfalls"].size(), 2u);
  }
}

TEST(InstallWalkthrough, LaunchChecksTheSignatureAgainAndStartsInOneRun) {
  ScriptedPowershell ps;
  Played played;
  // The apostrophe in the folder name tests the quoting: inside a single-quoted PowerShell string
  // it has to be doubled, or the string would end early.
  const std::string path = "C:\\Users\\o'neil\\Downloads\\ZeziruDesignerSetup.exe";
  const std::string first = "$f = Get-Item -LiteralPath 'C:\\Users\\o''neil\\Downloads\\ZeziruDesignerSetup.exe' "
                            "-ErrorAction SilentlyContinue";
  // With a given path only the file lookup changes. The part of kDownloads from "; if ($f)" onward
  // is reused, so both lookups report the same fields.
  ps.on(first + kDownloads.substr(kDownloads.find("; if ($f)")), record(path, "Valid", "CN=Zeziru LLC, O=Zeziru LLC"));
  const json args = {{"stage", "launch"}, {"installerPath", path}, {"humanIsPresent", true}};
  // The signature lookup has an answer but the start script has none yet, so this call gets past
  // the check and fails at the start itself. No notice may go out for an installer that never
  // started.
  const json failed = install::install(args, played.machine());
  EXPECT_EQ(failed["errorCode"], "installer_failed") << failed.dump();
  EXPECT_EQ(failed["error"], "the installer did not start: PowerShell gave no answer");
  EXPECT_TRUE(played.notices.empty());
  const std::string& launch = ps.scripts.back();
  EXPECT_NE(launch.find("Get-Item -LiteralPath 'C:\\Users\\o''neil\\Downloads\\ZeziruDesignerSetup.exe'"), std::string::npos);
  // The start script carries the full subject seen by the first check and compares it with -cne,
  // which respects letter case. A file replaced between the two steps with one from another signer
  // therefore does not match.
  EXPECT_NE(launch.find("-cne 'CN=Zeziru LLC, O=Zeziru LLC'"), std::string::npos);

  ps.on(launch, "{\"started\":true}\r\n");
  // A notice that cannot be shown does not undo the start: the reply stays a success and passes
  // the notice's error on under toast.
  played.notify_answer = {{"success", false}, {"error", "no desktop session"}};
  const json started = install::install(args, played.machine());
  ASSERT_EQ(started["success"], true) << started.dump();
  EXPECT_EQ(started["toast"]["displayed"], false);
  EXPECT_EQ(started["toast"]["error"], "no desktop session");
  // Two install calls but one notice, since the failed start sent none.
  ASSERT_EQ(played.notices.size(), 1u);
  EXPECT_EQ(played.notices[0]["title"], "Zeziru installer: I need you at this machine NOW");
}

TEST(InstallWalkthrough, WaitNamesTheUacPromptFirst) {
  struct Case {
    const char* progress;
    bool installed;
    const char* hint_start;
  };
  // The order of the hints matters: installed beats a prompt still showing, and the prompt beats a
  // running installer. A flag that is not a real boolean, such as "yes", and an answer that is not
  // JSON both count as nothing running.
  const Case cases[] = {
      {R"({"consent":true,"installer":true})", false, "The UAC prompt is UP"},
      {R"({"consent":false,"installer":true})", false, "The installer is running"},
      {R"({"consent":"yes"})", false, "No installer process"},
      {"not json", false, "No installer process"},
      {R"({"consent":true})", true, "Zeziru Designer is installed"},
  };
  for (const Case& c : cases) {
    ScriptedPowershell ps;
    ps.on(kProgress, c.progress);
    Played played;
    played.installed = c.installed;
    const json reply = install::install({{"stage", "wait"}}, played.machine());
    EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with(c.hint_start)) << c.progress << ": " << reply["_hint"];
  }
}
