// The PDF-to-PNG step with a test `powershell` that reports what it was given.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "outputs/render/render.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

// Checks the embedded render script and the function that runs it, with a small shell program
// named powershell put first on PATH. The runner writes the script into a work folder under TEMP,
// starts the program and reads JSON from its output, or returns an error text. In both cases it
// removes its own work folder and keeps the parent.
TEST(RenderScript, IsOneLfTextOfItsFixedSize) {
  const std::string_view text = render::render_script();
  EXPECT_EQ(text.size(), 5341u);
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_TRUE(text.ends_with("\n"));
  for (const char* name : {"$Pdf", "$Png", "$Width", "$PageIndex = 0", "$Baseline = ''", "$Diff = ''", "OvixPxDiff"}) {
    EXPECT_NE(text.find(name), std::string_view::npos) << name;
  }
}

// With no page given, the script gets -PageIndex -1, which asks for the last page.
TEST(RunRenderScript, RendersTheLastPageFromAScratchFolderItRemoves) {
  const TempDir dir;
  const ScopedEnv temp("TEMP", (dir.path() / "temp").string().c_str());
  // The program drops the four arguments before the script path, then reports the path, the file's
  // size and the rest. The "progress" line ahead of the JSON checks that other output is passed
  // over.
  const fs::path program = dir.write(
      "bin/powershell",
      "#!/bin/sh\nshift 4\ns=\"$1\"\nshift\n"
      "printf 'progress\\n{\"script\":\"%s\",\"size\":%s,\"args\":\"%s\"}\\n' \"$s\" \"$(wc -c < \"$s\")\" \"$*\"\n");
  fs::permissions(program, fs::perms::owner_all);
  // The old PATH is kept behind the new folder because the program needs wc.
  const ScopedEnv path("PATH", ((dir.path() / "bin").string() + ":" + std::getenv("PATH")).c_str());

  const auto got = render::run_render_script("/x/board.pdf", "/x/board.png", 640);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ((*got)["args"], "-Pdf /x/board.pdf -Png /x/board.png -Width 640 -PageIndex -1");
  EXPECT_EQ((*got)["size"], 5341);
  const fs::path script((*got)["script"].get<std::string>());
  EXPECT_EQ(script.filename(), "render.ps1");
  EXPECT_EQ(script.parent_path().parent_path(), dir.path() / "temp" / "ovix-zeziru-render");
  EXPECT_FALSE(fs::exists(script.parent_path()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "temp" / "ovix-zeziru-render"));
}

// A non-zero exit with text on stderr becomes the error. PATH can be the test folder alone here,
// as echo and exit are built into the shell.
TEST(RunRenderScript, AFailedRunIsTheRunnersErrorAndStillRemovesTheFolder) {
  const TempDir dir;
  const ScopedEnv temp("TEMP", (dir.path() / "temp").string().c_str());
  const fs::path program = dir.write("bin/powershell", "#!/bin/sh\necho 'Cannot find path' >&2\nexit 1\n");
  fs::permissions(program, fs::perms::owner_all);
  const ScopedEnv path("PATH", (dir.path() / "bin").string().c_str());
  const auto got = render::run_render_script("/x/missing.pdf", "/x/a.png", 640);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "no result:  Cannot find path");
  EXPECT_TRUE(fs::is_empty(dir.path() / "temp" / "ovix-zeziru-render"));
}
