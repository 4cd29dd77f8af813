// An independent reader of Gerber and Excellon files for the tests: gerbv
// (Debian's gerbv) in batch mode. A Gerber layer is rendered to PNG at a
// known resolution, white on black, and its copper area is the white
// pixels'; a drill file is read and written back by gerbv, and its hits are
// the coordinate lines of that copy. Tests skip when gerbv is absent.
#pragma once

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/run_tool.hpp"

inline std::optional<std::filesystem::path> find_gerbv() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir) / "gerbv";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// The area gerbv paints for a Gerber file, in mm²; none when it cannot render it.
inline std::optional<double> gerber_area_mm2(const std::filesystem::path& gerbv, const std::filesystem::path& file) {
  const auto png = std::filesystem::path(file).concat(".png");
  constexpr int kDpi = 2540;  // 0.01 mm a pixel
  const ToolRun run = run_tool(gerbv.string(), {"-x", "png", "-D", std::to_string(kDpi), "-B", "0", "-b", "#000000",
                                                "-f", "#ffffffff", "-o", png.string(), file.string()});
  if (run.exit_code != 0) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.string().c_str())) return std::nullopt;
  image.format = PNG_FORMAT_GRAY;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!read) return std::nullopt;
  std::size_t lit = 0;
  for (const char c : pixels) lit += static_cast<unsigned char>(c) >= 128;
  const double pixel_mm = 25.4 / kDpi;
  return static_cast<double>(lit) * pixel_mm * pixel_mm;
}

// The drill hits gerbv reads from an Excellon file; none when it cannot read it.
inline std::optional<std::size_t> drill_hits(const std::filesystem::path& gerbv, const std::filesystem::path& file) {
  const auto copy = std::filesystem::path(file).concat(".gerbv.drl");
  const ToolRun run = run_tool(gerbv.string(), {"-x", "drill", "-o", copy.string(), file.string()});
  if (run.exit_code != 0) return std::nullopt;
  std::ifstream in(copy);
  std::size_t hits = 0;
  for (std::string line; std::getline(in, line);) hits += line.starts_with("X");
  return hits;
}
