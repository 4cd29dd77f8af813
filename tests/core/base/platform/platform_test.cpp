/*
 * Checks how a program's folder is cut from its path, that the running test program has such a
 * folder, and which texts count as a loopback address. The path cases name their form explicitly,
 * so Windows and POSIX rules are both tested on either system.
 */
#include "base/platform/platform.hpp"

#include <gtest/gtest.h>

namespace {

using platform::PathForm;

TEST(FolderOfModule, BothPathForms) {
  struct Case {
    const char* path;
    PathForm form;
    std::optional<std::string> folder;
  };
  // A root keeps its separator, since "C:" alone would mean the drive's current folder; a bare
  // file name has no folder.
  const Case cases[] = {
      {"C:\\Program Files\\ferrolink\\ferrolink.exe", PathForm::windows, "C:\\Program Files\\ferrolink"},
      {"C:/tools/ferrolink.exe", PathForm::windows, "C:/tools"},
      {"C:\\ferrolink.exe", PathForm::windows, "C:\\"},
      {"\\\\?\\C:\\very\\long\\ferrolink.exe", PathForm::windows, "\\\\?\\C:\\very\\long"},
      {"\\\\?\\C:\\ferrolink.exe", PathForm::windows, "\\\\?\\C:\\"},
      {"\\\\server\\share\\ferrolink.exe", PathForm::windows, "\\\\server\\share"},
      {"ferrolink.exe", PathForm::windows, std::nullopt},
      {"/opt/ferrolink/bin/ferrolink", PathForm::posix, "/opt/ferrolink/bin"},
      {"/ferrolink", PathForm::posix, "/"},
      // A backslash is an ordinary character of a POSIX name.
      {"/opt/odd\\name/ferrolink", PathForm::posix, "/opt/odd\\name"},
      {"ferrolink", PathForm::posix, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::folder_of_module(c.path, c.form), c.folder) << c.path;
  }
}

TEST(ExecutableFolder, HoldsTheRunningTestProgram) {
  const auto folder = platform::executable_folder();
  // Stops the test here when there is no folder, as the next line dereferences it.
  ASSERT_TRUE(folder);
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

TEST(LoopbackIp, NumericLoopbackOnly) {
  EXPECT_TRUE(platform::is_loopback_ip("127.0.0.1"));
  EXPECT_TRUE(platform::is_loopback_ip("127.255.0.9"));
  EXPECT_TRUE(platform::is_loopback_ip("::1"));
  EXPECT_FALSE(platform::is_loopback_ip("128.0.0.1"));
  EXPECT_FALSE(platform::is_loopback_ip("localhost"));
  EXPECT_FALSE(platform::is_loopback_ip(std::string_view("127.0.0.1\0.example", 18)));
}

}  // namespace
