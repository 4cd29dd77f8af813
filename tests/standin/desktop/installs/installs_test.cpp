// Installs found from the stand-in desktop's registry and Program Files folders.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

#include "base/clocks/clocks.hpp"
#include "desktop/installs/installs.hpp"
#include "desktop/instance/instance.hpp"
#include "support/live_standin.hpp"

using nlohmann::json;

namespace {
std::string install_folder(LiveStandin& s, const std::string& drive, const std::string& root, const std::string& name) {
  return (s.dir.path() / "machine" / ("drive_" + drive) / root / "Zeziru" / name).string();
}
}  // namespace

TEST(Installs, RegistryInstallHidesTheSameFolderFromTheScan) {
  // The registry names the folder in other letter case and with a trailing separator.
  std::string shouted;
  LiveStandin s([&shouted](const std::filesystem::path& folder) {
    shouted = (folder / "drive_c/program files/zeziru/AD24").string();
    return json{{"installs", {{{"key", "AD24"}, {"version", "24.1"}, {"registry", {{"ProgramsInstallPath", shouted + "/"}}}}}}};
  });
  const json found = installs::find_zeziru_installs();
  // The scan could meet the same folder under Program Files/Zeziru; paths that differ only in
  // letter case and a trailing separator count as one install.
  ASSERT_EQ(found.size(), 1u) << found;
  // The whole record is compared, so an extra or missing field fails as well. The trailing
  // separator is gone, while exe and system_dir keep the registry's letter case.
  EXPECT_EQ(found[0], json({{"base_dir", shouted},
                            {"documents_dir", (s.dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/AD24").string()},
                            {"exe", shouted + "/X2.EXE"},
                            {"installed", true},
                            {"major", "24"},
                            {"name", "Zeziru Designer AD24"},
                            {"source", "registry"},
                            {"system_dir", shouted + "/System"},
                            {"version", "24.1.12"}}));
}

TEST(Installs, RegistryRecordsWithoutProgramOrNames) {
  LiveStandin s(json::parse(R"J({"installs": [
    {"key": "AD23", "exe": false},
    {"key": "AD24", "registry": {"Display Name": "", "FullBuild": "", "Version": "24.0", "DocumentsInstallPath": "  "}},
    {"key": "AD25", "registry": {"Display Name": null, "Name": "", "FullBuild": null, "Version": null}}
  ]})J"));
  const json found = installs::find_zeziru_installs();
  // AD23 has a registry record but no program file, so two of the three records remain.
  ASSERT_EQ(found.size(), 2u) << found;
  // The higher major comes first, although the records name AD24 before AD25.
  EXPECT_EQ(found[0]["major"], "25");
  // Null and empty values both count as absent, and the field is then left out rather than given
  // as an empty string.
  EXPECT_FALSE(found[0].contains("name"));
  EXPECT_FALSE(found[0].contains("version"));
  EXPECT_EQ(found[1]["name"], "Zeziru Designer");
  // The empty FullBuild is passed over and Version supplies the value.
  EXPECT_EQ(found[1]["version"], "24.0");
  // A documents path of blanks alone counts as no path.
  EXPECT_FALSE(found[1].contains("documents_dir"));
  for (const auto& f : found) EXPECT_NE(f["base_dir"], install_folder(s, "c", "Program Files", "AD23"));
}

TEST(Installs, FolderScanOfEveryFixedDrive) {
  LiveStandin s(json::parse(R"J({
    "drives": [{"letter": "C", "type": "fixed"}, {"letter": "D", "type": "fixed"}, {"letter": "E", "type": "removable"}],
    "installs": [
      {"key": "ADDevelop", "registry": false},
      {"key": "AD25", "drive": "D", "programFiles": "Program Files (x86)", "registry": false},
      {"key": "ad24", "registry": false},
      {"key": "AD26", "drive": "E", "registry": false},
      {"key": "Other", "registry": false}
    ]})J"));
  const json found = installs::find_zeziru_installs();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& f : found) seen.emplace_back(f["base_dir"], f["major"]);
  // Sorted by major, highest first, so drive D comes before C here. A key without digits,
  // ADDevelop, gets major 0 and goes last. AD26 is missing because its drive is removable, and
  // Other because its folder name is not taken for an install; the lower-case ad24 is.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {install_folder(s, "d", "Program Files (x86)", "AD25"), "25"},
      {install_folder(s, "c", "Program Files", "ad24"), "24"},
      {install_folder(s, "c", "Program Files", "ADDevelop"), "0"},
  };
  EXPECT_EQ(seen, expected);
  for (const auto& f : found) {
    EXPECT_EQ(f["source"], "folder");
    // A folder alone tells neither a display name, a version nor a documents folder.
    EXPECT_FALSE(f.contains("name") || f.contains("version") || f.contains("documents_dir")) << f;
  }
}

TEST(Installs, NoneAnywhere) {
  LiveStandin s(json::object());
  EXPECT_EQ(installs::find_zeziru_installs(), json::array());
  ::unsetenv("FERROLINK_STANDIN_DESKTOP");
  EXPECT_EQ(installs::find_zeziru_installs(), json::array());
}

TEST(Installs, DocumentsFoldersOfTheRunningInstallFirst) {
  const json found = json::parse(R"J([
    {"exe": "C:\\Zeziru\\AD25\\X2.EXE", "documents_dir": "C:\\Docs\\AD25"},
    {"exe": "C:\\Zeziru\\AD24\\X2.EXE", "documents_dir": "C:\\Docs\\AD24"},
    {"exe": "C:\\Zeziru\\AD23\\X2.EXE"},
    {"exe": "C:\\Zeziru\\AD22\\X2.EXE", "documents_dir": "c:\\docs\\ad24"}
  ])J");
  // Letter case and slash direction do not matter in the match, so AD24's folder moves to the
  // front. AD23 has no documents folder and adds nothing, and AD22's differs from AD24's only in
  // case, so it is listed once.
  EXPECT_EQ(installs::install_paths(found, "c:/zeziru/ad24/x2.exe"), (std::vector<std::string>{"C:\\Docs\\AD24", "C:\\Docs\\AD25"}));
  // With no running program the folders keep the order of the installs.
  EXPECT_EQ(installs::install_paths(found, std::nullopt), (std::vector<std::string>{"C:\\Docs\\AD25", "C:\\Docs\\AD24"}));
  // A path still in quotes matches no install, so the order stays as it was: the caller has to
  // take the quotes off first.
  EXPECT_EQ(installs::install_paths(found, "\"C:\\Zeziru\\AD24\\X2.EXE\""),
            (std::vector<std::string>{"C:\\Docs\\AD25", "C:\\Docs\\AD24"}));
}

// The list is worked out once and kept: an install that goes away unseen
// shows only once something that may change the installs forgets the list,
// or once the list is older than its keeping.
TEST(Installs, TheListIsKeptUntilSomethingForgetsIt) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(LiveStandin&, clocks::TestClock&)> forget;
  };
  const Case cases[] = {
      {"forgotten", [](LiveStandin&, clocks::TestClock&) { installs::forget_zeziru_installs(); }},
      {"the desktop forgotten", [](LiveStandin&, clocks::TestClock&) { instance::invalidate_instance_cache(); }},
      {"older than its keeping", [](LiveStandin&, clocks::TestClock& clock) { clock.advance(installs::kInstallsKept); }},
      {"a Zeziru started since the last probe",
       [](LiveStandin& s, clocks::TestClock& clock) {
         (void)instance::probe_x2_processes();
         // Only the next process_list call gets this answer. The probe before it saw the machine's
         // real processes, so pid 424242 is new to the second probe.
         s->script("process_list", {200, R"({"success":true,"output":"{\"processes\":[{\"pid\":424242}]}"})"});
         // Three seconds outlast the two-second process snapshot, so the second probe really asks
         // the relay.
         clock.advance(3s);
         (void)instance::probe_x2_processes();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clocks::TestClock clock;
    LiveStandin s(machine_with({"AD24", "AD25"}));
    ASSERT_EQ(installs::find_zeziru_installs().size(), 2u);
    // Without its program file AD24 no longer counts as an install, but nothing announces the
    // change.
    std::filesystem::remove(install_folder(s, "c", "Program Files", "AD24") + "/X2.exe");
    // Five seconds make the process snapshot stale while staying inside kInstallsKept. The probe
    // that follows finds the same processes, which must not drop the list.
    clock.advance(5s);
    (void)instance::probe_x2_processes();
    EXPECT_EQ(installs::find_zeziru_installs().size(), 2u) << "kept";
    c.forget(s, clock);
    const json found = installs::find_zeziru_installs();
    ASSERT_EQ(found.size(), 1u) << found;
    EXPECT_EQ(found[0]["major"], "25");
  }
}
