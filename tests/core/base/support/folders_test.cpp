// The folders the service takes from the environment on a machine that is not
// Windows: a usable variable as it is, the default under the home folder when
// it is unset or empty, the default and a named problem for a text that is no
// folder here. Nothing is ever relative to the working directory.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pwd.h>

#include "base/support/support.hpp"
#include <unistd.h>

#include <filesystem>

#include "zeziru/agent/agent.hpp"
#include "zeziru/zeziru/logtail.hpp"
#include "support/scoped_env.hpp"
#include "base/support/folders.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(EnvFolders, EachVariableUnsetEmptyPosixWindowsOrRelative) {
  TempDir home, given, tmp;
  const ScopedEnv home_env("HOME", home.path().c_str());
  const ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const fs::path data = home.path() / ".local" / "share" / "ferrolink";
  struct Variable {
    const char* name;
    fs::path fallback;
  };
  const Variable variables[] = {
      {"LOCALAPPDATA", data / "LocalAppData"}, {"APPDATA", data / "AppData"},
      {"PUBLIC", data / "Public"},             {"ProgramData", data / "ProgramData"},
      {"USERPROFILE", home.path()},            {"TEMP", tmp.path()},
  };
  struct Case {
    const char* label;
    const char* value;  // nullptr: unset
    bool taken;         // the value itself is the folder
    const char* problem_word;
  };
  const std::string posix = (given.path() / "folder").string();
  const Case cases[] = {
      {"unset", nullptr, false, nullptr},
      {"empty", "", false, nullptr},
      {"POSIX path", posix.c_str(), true, nullptr},
      {"Windows path", "C:\\Users\\Public", false, "Windows path 'C:\\Users\\Public'"},
      {"drive letter and slash", "D:/Data", false, "Windows path"},
      {"network share", "\\\\server\\share", false, "Windows path"},
      {"relative", "local/data", false, "relative path 'local/data'"},
  };
  for (const auto& v : variables) {
    for (const auto& c : cases) {
      const ScopedEnv env(v.name, c.value);
      const auto folder = support::env_folder(v.name);
      ASSERT_TRUE(folder.path) << v.name << " " << c.label;
      EXPECT_EQ(*folder.path, c.taken ? fs::path(posix) : v.fallback) << v.name << " " << c.label;
      EXPECT_TRUE(folder.path->is_absolute()) << v.name << " " << c.label;
      if (c.problem_word) {
        EXPECT_NE(folder.problem.find(c.problem_word), std::string::npos) << folder.problem;
        EXPECT_TRUE(folder.problem.starts_with(v.name)) << folder.problem;
      } else {
        EXPECT_EQ(folder.problem, "") << v.name << " " << c.label;
      }
    }
  }
}

TEST(EnvFolders, TheHomeFolderIsNeverRelative) {
  TempDir home;
  passwd* entry = ::getpwuid(::getuid());
  const fs::path account = entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
  {
    const ScopedEnv env("HOME", home.path().c_str());
    EXPECT_EQ(support::home_folder(), home.path());
  }
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    const ScopedEnv env("HOME", value);
    const fs::path found = support::home_folder();
    EXPECT_TRUE(found.is_absolute()) << found;
    if (!account.empty() && account.is_absolute()) {
      EXPECT_EQ(found, account);
    }
  }
}

// The folders built on them: a Windows LOCALAPPDATA makes no folder anywhere
// and every agent call names the problem; the data folder falls back to the
// home folder instead of a relative ".ovix".
TEST(EnvFolders, AWindowsPathCreatesNothingAndTheAgentCallNamesIt) {
  TempDir home, work;
  const ScopedEnv home_env("HOME", home.path().c_str());
  const ScopedEnv local("LOCALAPPDATA", "C:\\Users\\designer\\AppData\\Local");
  const ScopedEnv profile("USERPROFILE", "C:\\Users\\designer");
  const fs::path cwd = fs::current_path();
  fs::current_path(work.path());
  EXPECT_TRUE(agent::bridge_cache_dir().is_absolute());
  (void)agent::agent_inbox_dir();
  const auto reply = agent::call_agent({"ping", {}, std::nullopt, std::chrono::seconds(1)});
  EXPECT_EQ(support::user_data_dir(), home.path() / ".ovix");
  fs::current_path(cwd);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "folder_unusable");
  EXPECT_NE(reply["error"].get<std::string>().find("LOCALAPPDATA holds the Windows path"), std::string::npos) << reply;
  EXPECT_TRUE(reply.contains("_hint"));
  EXPECT_TRUE(fs::is_empty(work.path())) << "nothing in the working directory";
  EXPECT_FALSE(fs::exists(home.path() / ".local")) << "no inbox made in the default folder either";
}
