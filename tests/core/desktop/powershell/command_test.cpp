// "-Command" runs against a test `powershell` first on the search path: a
// shell script that prints its arguments and exits with the code the test
// names, so each case sees the command line and the exit rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/powershell/powershell.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

class EchoPowershell {
 public:
  EchoPowershell()
      : program_(write_program()), path_("PATH", (dir_.path().string() + ":" + std::getenv("PATH")).c_str()) {}

 private:
  std::filesystem::path write_program() {
    const auto p = dir_.write("powershell", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                                            "printf '\\377\\n'\nexit ${FAKE_EXIT:-0}\n");
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  }
  TempDir dir_;
  std::filesystem::path program_;
  ScopedEnv path_;
};

}  // namespace

TEST(PowershellCommand, PassesTheScriptWholeAndJudgesTheExitCode) {
  const EchoPowershell ps;
  const std::string script = "(Get-Item -LiteralPath 'C:\\a b\\X2.exe').VersionInfo";
  EXPECT_EQ(powershell::run_command(script, {}), "[-NoProfile][-Command][" + script + "]\xEF\xBF\xBD\n");
  EXPECT_EQ(powershell::run_command("x", {.utf8_preamble = true, .non_interactive = true}),
            "[-NoProfile][-NonInteractive][-Command][" + std::string(powershell::kUtf8Preamble) + "x]\xEF\xBF\xBD\n");
  const ScopedEnv failing("FAKE_EXIT", "1");
  EXPECT_EQ(powershell::run_command("x", {.exit_code_checked = true}), std::nullopt);
  EXPECT_TRUE(powershell::run_command("x", {}).has_value());
}

TEST(PowershellCommand, AMissingPowershellAnswersNothing) {
  const TempDir empty;
  const ScopedEnv path("PATH", empty.path().string().c_str());
  EXPECT_EQ(powershell::run_command("x", {}), std::nullopt);
}
