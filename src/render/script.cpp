// The PDF-to-PNG step: the render script written to a scratch folder of the
// call's own and run through the PowerShell runner.
#include <chrono>
#include <cmath>
#include <filesystem>

#include "powershell/powershell.hpp"
#include "render/render.hpp"
#include "sch/pdf.hpp"
#include "support/folders.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;

namespace render {
namespace {

constexpr std::string_view kWorkFolder = "ovix-zeziru-render";

// Fractions of a millisecond are cut off, so 1.2345 s gives 1234. A clock at or before the epoch
// gives 0, never a negative number.
std::int64_t clock_ms() {
  const double secs = support::now_unix_secs();
  return secs > 0 ? static_cast<std::int64_t>(secs * 1000.0) : 0;
}

}  // namespace

std::string render_work_parent() {
  fs::path temp;
  // The TEMP variable goes first and the standard library's answer is the fallback. If that fails
  // too, `temp` stays empty and the result is the bare relative folder name.
  if (auto folder = support::env_folder("TEMP").path) {
    temp = *folder;
  } else {
    std::error_code ec;
    temp = fs::temp_directory_path(ec);
  }
  return support::path_text(temp / kWorkFolder);
}

std::expected<nlohmann::json, std::string> run_render_script(const std::string& pdf, const std::string& png,
                                                            std::uint64_t width) {
  const auto folder = sch::make_scratch_folder(render_work_parent(), clock_ms());
  if (!folder) return std::unexpected(folder.error());
  const fs::path work = support::utf8_path(*folder);
  const fs::path script = work / "render.ps1";
  const auto written = support::write_file_atomic(script, render_script());
  // A failed write becomes the result here instead of returning early, so the removal below runs
  // on both paths. Page index -1 picks the last page.
  const auto result =
      written ? powershell::run_file(support::path_text(script), {"-Pdf", pdf, "-Png", png, "-Width",
                                                                  std::to_string(width), "-PageIndex", "-1"})
              : std::expected<nlohmann::json, std::string>(std::unexpected(written.error()));
  std::error_code ec;
  // The folder may go only once the script has ended, because the script file lies in it. A
  // removal error is dropped so that it cannot replace the result.
  fs::remove_all(work, ec);
  return result;
}

}  // namespace render
