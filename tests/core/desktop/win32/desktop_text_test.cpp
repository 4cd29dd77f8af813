// Text rules of the desktop helpers: UTF-16 buffers, white space, case, paths;
// the files a path names.
#include <gtest/gtest.h>

#include "desktop/installs/installs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "base/support/support.hpp"
#include "desktop/win32/win32.hpp"

TEST(WideText, NulTerminatedUtf16) {
  // The terminator is part of the returned string, so its length is one more than the units of the
  // text.
  EXPECT_EQ(win32::to_wide_nul(""), std::u16string(1, u'\0'));
  EXPECT_EQ(win32::to_wide_nul("a\xc3\xa9"), (std::u16string{u'a', 0x00E9, 0}));
  // U+1F600 lies above U+FFFF, so one character takes two units, the pair D83D DE00.
  EXPECT_EQ(win32::to_wide_nul("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00, 0}));
  // The whole pair survives, while the lone D800 before 'b' becomes U+FFFD. The literal is split
  // before "b" because the hex escape would otherwise take that letter as another digit.
  EXPECT_EQ(win32::from_wide(std::u16string{u'a', 0xD83D, 0xDE00, 0xD800, u'b'}), "a\xf0\x9f\x98\x80\xef\xbf\xbd" "b");
  // Reading stops at the first zero unit; what follows it in the buffer is dropped.
  EXPECT_EQ(win32::from_wide(std::u16string{u'a', 0, u'b'}), "a");
}

TEST(WideText, WindowsBuffersCutTexts) {
  const std::string exactly(127, 'c');
  EXPECT_EQ(win32::fit_units(exactly, win32::kClassUnits), exactly);
  // 129 units are cut to 127, while a text of exactly 127 passes whole.
  EXPECT_EQ(win32::fit_units(exactly + "dd", win32::kClassUnits), exactly);
  const std::string text(255, 't');
  EXPECT_EQ(win32::fit_units(text, win32::kTextUnits), text);
  EXPECT_EQ(win32::fit_units(text + "more", win32::kTextUnits), text);
  // A pair cut in half by the buffer reads as one replacement character.
  std::string cut_pair(126, 'x');
  // 126 units and a pair make 128. The cut after 127 leaves only the high half of the pair.
  cut_pair.append("\xf0\x9f\x98\x80");
  std::string replaced(126, 'x');
  replaced.append("\xef\xbf\xbd");
  EXPECT_EQ(win32::fit_units(cut_pair, win32::kClassUnits), replaced);
}

TEST(WideText, X2ExeNameInAnyCase) {
  for (const char* name : {"X2.EXE", "x2.exe", "X2.exe"}) EXPECT_TRUE(win32::is_x2_exe_name(name)) << name;
  // The whole name has to match: an added ending, an added first letter or a missing part all
  // fail.
  for (const char* name : {"X2.EXE.bak", "AX2.EXE", "X2", "X2.EX"}) EXPECT_FALSE(win32::is_x2_exe_name(name)) << name;
}

TEST(UnicodeText, Trim) {
  EXPECT_EQ(support::trim_unicode("\xe3\x80\x80 \t abc \xc2\xa0\n"), "abc");
  EXPECT_EQ(support::trim_unicode("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");  // zero-width space is no white space
  EXPECT_EQ(support::trim_unicode("   "), "");
  EXPECT_EQ(support::trim_unicode("\xff x \xff"), "\xff x \xff") << "invalid bytes are no white space";
}

TEST(PathText, JoinsWindowsAndPosixFolders) {
  // The folder's own style picks the separator, and a folder that already ends in one gets no
  // second.
  EXPECT_EQ(support::join_path_text("C:\\Program Files\\Zeziru\\AD24", "X2.EXE"), "C:\\Program Files\\Zeziru\\AD24\\X2.EXE");
  // A bare drive gets a backslash too; "C:Zeziru" would be relative to the drive's current folder.
  EXPECT_EQ(support::join_path_text("C:", "Zeziru"), "C:\\Zeziru");
  EXPECT_EQ(support::join_path_text("C:\\", "Program Files"), "C:\\Program Files");
  EXPECT_EQ(support::join_path_text("/tmp/c/AD24", "X2.EXE"), "/tmp/c/AD24/X2.EXE");
  EXPECT_EQ(support::join_path_text("/tmp/c/", "x"), "/tmp/c/x");
}

TEST(InstallText, TrimPushUniqueAndMajor) {
  EXPECT_EQ(installs::trim_path_end("  C:\\Program Files\\Zeziru\\AD24\\/\\ "), "C:\\Program Files\\Zeziru\\AD24");
  EXPECT_EQ(installs::trim_path_end("/opt/z/"), "/opt/z");
  std::vector<std::string> list = {"C:\\Users\\Public\\Documents\\Zeziru\\AD24"};
  // The entry differs from the first in letter case alone, so it counts as a duplicate and the
  // list stays at one.
  installs::push_unique(list, "c:\\users\\public\\documents\\zeziru\\ad24");
  EXPECT_EQ(list.size(), 1u);
  installs::push_unique(list, "D:\\Docs");
  EXPECT_EQ(list.size(), 2u);
  // The digits come from the last AD folder and are joined across a dot: AD22.5 gives 225. A name
  // without digits, or with a number too large for the type, gives 0.
  const std::pair<const char*, std::uint64_t> majors[] = {
      {"C:\\Program Files\\Zeziru\\AD24", 24}, {"C:\\Zeziru\\AD22.5", 225},        {"C:\\Zeziru\\ADDevelop", 0},
      {"/opt/z/AD2/x/AD25", 25},               {"AD99999999999999999999999", 0}, {"AD7", 7},
  };
  for (const auto& [base, major] : majors) EXPECT_EQ(installs::major_of(base), major) << base;
}

// A drive path names a file of the drive root, its pieces matched as Windows
// matches them (any letter case); without a drive root it names nothing.
TEST(DesktopFiles, DrivePathsLieOnTheDriveRoot) {
  TempDir root;
  root.write("drive_c/Users/Public/Demo.OutJob", "[OutputJobFile]\r\n");
  {
    ScopedEnv drive_root("FERROLINK_DRIVE_ROOT", root.path().c_str());
    EXPECT_TRUE(win32::is_file("C:\\Users\\Public\\Demo.OutJob"));
    EXPECT_TRUE(win32::is_file("c:/users/public/demo.outjob"));
    // The path exists below drive_c but is a folder, so it is no file.
    EXPECT_FALSE(win32::is_file("C:\\Users\\Public"));
    EXPECT_FALSE(win32::is_file("D:\\Users\\Public\\Demo.OutJob"));
  }
  ScopedEnv no_root("FERROLINK_DRIVE_ROOT", "");
  EXPECT_FALSE(win32::is_file("C:\\Users\\Public\\Demo.OutJob"));
}
