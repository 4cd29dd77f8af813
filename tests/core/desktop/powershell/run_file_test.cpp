// The PowerShell runner against a test `powershell` first on the search path:
// a shell script that runs the "-File" script with sh, so that each case
// chooses what the run prints.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "desktop/powershell/powershell.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "desktop/win32/win32.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A folder holding the test powershell, first on PATH while the object lives.
class FakePowershell {
 public:
  FakePowershell()
      : program_(write_program()), path_("PATH", (dir_.path().string() + ":" + std::getenv("PATH")).c_str()) {}
  // A script file whose shell text is `body`.
  std::string script(const std::string& body) const { return dir_.write("script.ps1", body).string(); }
  const TempDir& dir() const { return dir_; }

 private:
  fs::path write_program() {
    // Checks the switches PowerShell is given, then runs the script with the rest.
    const fs::path p = dir_.write("powershell",
                                  "#!/bin/sh\n"
                                  "[ \"$1 $2 $3 $4\" = \"-NoProfile -ExecutionPolicy Bypass -File\" ] || "
                                  "{ echo \"bad switches: $*\" >&2; exit 9; }\n"
                                  "shift 4\nscript=\"$1\"\nshift\nexec sh \"$script\" \"$@\"\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  TempDir dir_;
  fs::path program_;
  ScopedEnv path_;
};

struct ResultCase {
  const char* name;
  const char* body;  // the script's shell text
  std::optional<json> result;
  const char* error_start = "";  // the error text begins so (with no result)
};

}  // namespace

TEST(PowershellRun, TheLastResultLineDecides) {
  const ResultCase cases[] = {
      {"second of two", "echo '{\"a\":1}'\necho '{\"a\":2}'\n", json{{"a", 2}}},
      {"plain text after", "echo '{\"a\":1}'\necho done\n", json{{"a", 1}}},
      {"progress first", "echo rendering...\necho '  {\"a\":3}  '\n", json{{"a", 3}}},
      {"CR LF line ends", "printf '{\"a\":4}\\r\\n'\n", json{{"a", 4}}},
      {"no final line end", "printf 'x\\n{\"a\":5}'\n", json{{"a", 5}}},
      {"exit code ignored", "echo '{\"a\":6}'\nexit 3\n", json{{"a", 6}}},
      {"bytes not UTF-8 replaced", "printf '{\"p\":\"C:\\\\\\\\\\351t\\351\"}\\n'\n",
       json{{"p", "C:\\\xEF\xBF\xBDt\xEF\xBF\xBD"}}},
      {"broken last line, no fall-back", "echo '{\"a\":1}'\necho '{\"a\":'\n", std::nullopt, "[json.exception.parse_error"},
      {"trailing text", "echo '{\"a\":1} and more'\n", std::nullopt, "[json.exception.parse_error"},
      {"standard error only", "echo 'it broke' >&2\nexit 1\n", std::nullopt, "no result:  it broke"},
      {"nothing at all", "exit 0\n", std::nullopt, "no result:  "},
  };
  const FakePowershell ps;
  for (const auto& c : cases) {
    const auto got = powershell::run_file(ps.script(c.body), {});
    if (c.result) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.result) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(got.error().starts_with(c.error_start)) << c.name << ": " << got.error();
    }
  }
}

TEST(PowershellRun, ErrorTextsNameTheLineAndBothStreams) {
  const FakePowershell ps;
  const auto broken = powershell::run_file(ps.script("printf '  {\"a\": x}\\r\\n'\n"), {});
  ASSERT_FALSE(broken.has_value());
  // The line as printed, without its line end.
  EXPECT_TRUE(broken.error().ends_with(":   {\"a\": x}")) << broken.error();
  const auto none = powershell::run_file(ps.script("echo '  working  '\necho ' oops ' >&2\n"), {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no result: working oops");
}

TEST(PowershellRun, ArgumentsArriveWholeAndInOrder) {
  const FakePowershell ps;
  const std::string body = "printf '{\"n\":%d,\"a\":\"%s\",\"b\":\"%s\"}\\n' \"$#\" \"$1\" \"$2\"\n";
  const auto got = powershell::run_file(ps.script(body), {"-Pdf", "a folder/with blanks.pdf"});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (json{{"n", 2}, {"a", "-Pdf"}, {"b", "a folder/with blanks.pdf"}}));
}

TEST(PowershellRun, AMissingPowershellFailsToStart) {
  const TempDir empty;
  const ScopedEnv path("PATH", empty.path().string().c_str());
  const auto got = powershell::run_file("x.ps1", {});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("powershell failed to start: ")) << got.error();
}

TEST(PowershellRun, ResultOfReadsCapturedStreams) {
  EXPECT_EQ(powershell::result_of("{\"a\":1}\n\n", ""), (json{{"a", 1}}));
  EXPECT_EQ(powershell::result_of("", " err \n").error(), "no result:  err");
}

TEST(CapturedRun, ARunPastItsLimitIsEndedWithWhatItStarted) {
  const TempDir dir;
  // A child that starts a grandchild holding the pipes: both end with the limit.
  const auto got = win32::run_captured(
      "/bin/sh", std::vector<std::string>{"-c", "echo started; sleep 600 & sleep 600"}, std::chrono::milliseconds(300));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->timed_out);
  EXPECT_EQ(got->out, "started\n");
}

TEST(CapturedRun, CommandLineQuotesEachArgumentByTheWindowsRules) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{}, "\"C:\\ps.exe\""},
      {{"-File", "C:\\a b\\r.ps1"}, "\"C:\\ps.exe\" -File \"C:\\a b\\r.ps1\""},
      {{""}, "\"C:\\ps.exe\" \"\""},
      {{"C:\\plain\\"}, "\"C:\\ps.exe\" C:\\plain\\"},
      {{"C:\\end in\\"}, "\"C:\\ps.exe\" \"C:\\end in\\\\\""},
      {{"say \"hi\""}, "\"C:\\ps.exe\" \"say \\\"hi\\\"\""},
      {{"a\\\"b"}, "\"C:\\ps.exe\" \"a\\\\\\\"b\""},
      // A script holding quotes and backslashes arrives unchanged.
      {{"-Command", "$r='C:\\a\\'; \"x\\\""}, "\"C:\\ps.exe\" -Command \"$r='C:\\a\\'; \\\"x\\\\\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::command_line("C:\\ps.exe", c.args), c.line) << c.line;
}
