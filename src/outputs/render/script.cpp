// The PDF-to-PNG step: the render script written to a scratch folder of the
// call's own and run through the PowerShell runner.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "desktop/powershell/powershell.hpp"
#include "outputs/render/render.hpp"
#include "schematic/sch/pdf.hpp"
#include "base/support/folders.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"

namespace fs = std::filesystem;

namespace render {
namespace {

constexpr std::string_view kWorkFolder = "ovix-zeziru-render";

std::int64_t clock_ms() {
  const double secs = support::now_unix_secs();
  return secs > 0 ? static_cast<std::int64_t>(secs * 1000.0) : 0;
}

}  // namespace

nlohmann::json failure_reply(std::string_view code, std::string_view error) {
  return {{"success", false}, {"errorCode", code}, {"error", error}};
}

std::int64_t clamped_int_arg(const nlohmann::json& args, std::string_view key, std::int64_t fallback,
                             std::int64_t lo, std::int64_t hi) {
  const nlohmann::json* v = support::member(args, key);
  if (v == nullptr || !v->is_number_integer()) return fallback;
  if (v->is_number_unsigned()) {
    return static_cast<std::int64_t>(std::clamp<std::uint64_t>(v->get<std::uint64_t>(), static_cast<std::uint64_t>(lo),
                                                               static_cast<std::uint64_t>(hi)));
  }
  return std::clamp(v->get<std::int64_t>(), lo, hi);
}

std::string render_work_parent() {
  fs::path temp;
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
  const fs::path work = support::local_path(*folder);
  const fs::path script = work / "render.ps1";
  const auto written = support::write_file_atomic(script, render_script());
  // The script runs on this machine: it is handed the files of this machine
  // (a drive path the caller or Zeziru gave lies on the played disk elsewhere
  // than on Windows).
  const std::string pdf_file = support::path_text(support::local_path(pdf));
  const std::string png_file = support::path_text(support::local_path(png));
  const auto result =
      written ? powershell::run_file(support::path_text(script), {"-Pdf", pdf_file, "-Png", png_file, "-Width",
                                                                  std::to_string(width), "-PageIndex", "-1"})
              : std::expected<nlohmann::json, std::string>(std::unexpected(written.error()));
  std::error_code ec;
  fs::remove_all(work, ec);
  return result;
}

}  // namespace render
