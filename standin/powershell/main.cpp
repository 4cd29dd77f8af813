// The stand-in for Windows PowerShell. "powershell -NoProfile [-NonInteractive]
// -Command <script>" runs the short scripts of commands.cpp. "powershell
// -NoProfile -ExecutionPolicy Bypass -File <script> -Name value ..." knows two
// script files. The extension's installer (a script named
// Install-OvixBridge.ps1) copies its -Source folder into Extensions of every
// "Zeziru Designer*" folder of ProgramData\Zeziru, or with -Remove deletes it
// there, and prints a line for each; FERROLINK_STANDIN_INSTALLER "fail" makes
// it stop with exit code 2 and "denied" write "Access is denied." to standard
// error (exit code 0). The service's render script (compared byte for byte) it
// plays doing its work: the PDF page
// rendered at the destination width with poppler and written as PNG, the
// display scale applied to that width as Windows does, the pixel comparison
// with a baseline, and one JSON line. Any other script, or any failure, ends
// with a message on standard error and no JSON line, as a stopped script does.
//
// The display scale in percent comes from FERROLINK_STANDIN_DISPLAY_SCALE
// (100 when unset).
#include <png.h>

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace render {
std::string_view render_script();
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRenderer = "Windows.Data.Pdf 10.0.19045.0";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A picture as 8-bit RGBA rows, top to bottom.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Picture read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) throw Failure("cannot read the picture " + path);
  image.format = PNG_FORMAT_RGBA;
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) throw Failure("cannot read the picture " + path);
  return p;
}

void write_png(const std::string& path, const Picture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, p.rgba.data(), 0, nullptr)) {
    throw Failure("cannot write the picture " + path);
  }
}

std::string arg_of(const std::map<std::string, std::string>& args, const std::string& name, const std::string& fallback) {
  const auto it = args.find(name);
  return it == args.end() ? fallback : it->second;
}

long long integer_of(const std::string& text, const std::string& name) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(text, &used);
    if (used == text.size()) return v;
  } catch (const std::exception&) {
  }
  throw Failure("Cannot convert value \"" + text + "\" of -" + name + " to type System.Int32");
}

// The page rendered `width` pixels wide, the height following its proportions.
Picture render_page(const poppler::page& page, int width) {
  const poppler::rectf box = page.page_rect(poppler::media_box);
  if (box.width() <= 0 || box.height() <= 0 || width <= 0) throw Failure("the page has no size");
  const double dpi = width * 72.0 / box.width();
  const int height = std::max(1, static_cast<int>(std::lround(box.height() * width / box.width())));
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_argb32);
  const poppler::image image = renderer.render_page(&page, dpi, dpi, 0, 0, width, height);
  if (!image.is_valid()) throw Failure("the renderer made no picture");
  Picture p;
  p.width = static_cast<std::uint32_t>(image.width());
  p.height = static_cast<std::uint32_t>(image.height());
  p.rgba.resize(std::size_t{p.width} * p.height * 4);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(image.const_data()) + std::size_t{y} * image.bytes_per_row();
    for (std::uint32_t x = 0; x < p.width; ++x) {
      // ARGB32 in native byte order: B, G, R, A on this machine.
      const std::uint8_t* px = row + std::size_t{x} * 4;
      std::uint8_t* out = &p.rgba[(std::size_t{y} * p.width + x) * 4];
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
      out[3] = 255;
    }
  }
  return p;
}

// "0.####" of the invariant culture, as .NET Framework formats it: the value's
// first 15 significant digits, rounded half away from zero to at most four
// decimals, trailing zeros dropped. Only values from 0 to 100 come here.
std::string four_decimals(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14e", v);  // d.dddddddddddddde+XX: 15 significant digits
  std::string digits;
  for (const char* c = buffer; *c != 'e'; ++c) {
    if (*c >= '0' && *c <= '9') digits += *c;
  }
  const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
  // The digits split at the decimal point, then cut after the fifth decimal.
  const int point = exponent + 1;  // digits before the decimal point
  std::string whole = point > 0 ? digits.substr(0, static_cast<std::size_t>(point)) : "0";
  std::string frac = point >= 0 ? digits.substr(static_cast<std::size_t>(std::max(point, 0)))
                                : std::string(static_cast<std::size_t>(-point), '0') + digits;
  frac.resize(std::max<std::size_t>(frac.size(), 5), '0');
  long long kept = std::stoll(whole) * 10000 + std::stoll(frac.substr(0, 4));
  if (frac[4] >= '5') ++kept;
  std::string s = std::to_string(kept / 10000);
  std::string decimals = std::to_string(kept % 10000);
  decimals.insert(0, 4 - decimals.size(), '0');
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  return decimals.empty() ? s : s + "." + decimals;
}

// The comparison the script's compiled class makes.
std::string compare(const std::string& png, const std::string& baseline, const std::string& diff) {
  const Picture a = read_png(png);
  const Picture b = read_png(baseline);
  const std::string size = "{\"width\":" + std::to_string(a.width) + ",\"height\":" + std::to_string(a.height);
  if (a.width != b.width || a.height != b.height) return size + ",\"driftPercent\":100,\"sizeChanged\":true}";
  const std::size_t w = a.width, h = a.height;
  std::vector<std::uint8_t> candidate(w * h);
  std::vector<std::uint8_t> grey(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::uint8_t* pa = &a.rgba[i * 4];
    const std::uint8_t* pb = &b.rgba[i * 4];
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{pa[c]} - int{pb[c]}));
    candidate[i] = d > 64;
    const int g = (pa[0] + pa[1] + pa[2]) / 3;
    grey[i] = static_cast<std::uint8_t>(160 + g * 95 / 255);
  }
  Picture out{a.width, a.height, std::vector<std::uint8_t>(w * h * 4)};
  std::size_t n = 0;
  long long x0 = static_cast<long long>(w), y0 = static_cast<long long>(h), x1 = -1, y1 = -1;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      bool hit = false;
      if (candidate[i]) {
        int near = 0;
        for (long long v = static_cast<long long>(y) - 1; v <= static_cast<long long>(y) + 1; ++v) {
          for (long long u = static_cast<long long>(x) - 1; u <= static_cast<long long>(x) + 1; ++u) {
            if ((u == static_cast<long long>(x) && v == static_cast<long long>(y)) || u < 0 || v < 0 ||
                u >= static_cast<long long>(w) || v >= static_cast<long long>(h)) {
              continue;
            }
            near += candidate[static_cast<std::size_t>(v) * w + static_cast<std::size_t>(u)];
          }
        }
        hit = near >= 3;
      }
      std::uint8_t* px = &out.rgba[i * 4];
      if (hit) {
        ++n;
        x0 = std::min(x0, static_cast<long long>(x));
        y0 = std::min(y0, static_cast<long long>(y));
        x1 = std::max(x1, static_cast<long long>(x));
        y1 = std::max(y1, static_cast<long long>(y));
        px[0] = 255, px[1] = 0, px[2] = 0;
      } else {
        px[0] = px[1] = px[2] = grey[i];
      }
      px[3] = 255;
    }
  }
  write_png(diff, out);
  std::string line = size + ",\"changed\":" + std::to_string(n) +
                     ",\"driftPercent\":" + four_decimals(100.0 * static_cast<double>(n) / static_cast<double>(w * h));
  if (n > 0) {
    line += ",\"box\":[" + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," +
            std::to_string(y1) + "]";
  }
  return line + "}";
}

double display_scale() {
  const char* text = std::getenv("FERROLINK_STANDIN_DISPLAY_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  const double percent = std::atof(text);
  return percent > 0 ? percent / 100.0 : 1.0;
}

std::string run_render(const std::map<std::string, std::string>& args) {
  const std::string pdf = arg_of(args, "pdf", "");
  const std::string png = arg_of(args, "png", "");
  const long long width = integer_of(arg_of(args, "width", "0"), "Width");
  const long long page_index = integer_of(arg_of(args, "pageindex", "0"), "PageIndex");
  const std::string baseline = arg_of(args, "baseline", "");
  const std::string diff = arg_of(args, "diff", "");

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf));
  if (!doc || doc->is_locked()) throw Failure("The system cannot find the file specified. (" + pdf + ")");
  const long long count = doc->pages();
  if (count <= 0) throw Failure("the document has no pages");
  const long long index = page_index < 0 ? std::max(0LL, count + page_index) : std::min(page_index, count - 1);
  std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(index)));
  if (!page) throw Failure("the page cannot be read");
  std::error_code ec;
  const fs::path folder = fs::path(png).parent_path();
  if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) throw Failure("The folder of " + png + " does not exist");

  const double scale = display_scale();
  const auto render_at = [&](long long w) {
    const Picture p = render_page(*page, static_cast<int>(std::lround(static_cast<double>(w) * scale)));
    write_png(png, p);
    return p;
  };
  Picture picture = render_at(width);
  if (static_cast<long long>(picture.width) != width) {
    const double again = static_cast<double>(width) * static_cast<double>(width) / picture.width;
    picture = render_at(static_cast<long long>(std::nearbyint(again)));  // halves to even
  }
  if (baseline.empty()) {
    return "{\"width\":" + std::to_string(picture.width) + ",\"height\":" + std::to_string(picture.height) +
           ",\"renderer\":\"" + std::string(kRenderer) + "\"}";
  }
  std::string answer = compare(png, baseline, diff);
  answer.pop_back();
  return answer + ",\"renderer\":\"" + std::string(kRenderer) + "\"}";
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The extension's installer; its exit code.
int run_installer(const std::vector<std::string>& args) {
  std::optional<std::string> source;
  bool remove = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (lower(args[i]) == "-remove") remove = true;
    else if (lower(args[i]) == "-source" && i + 1 < args.size()) source = args[++i];
    else throw Failure("A positional parameter cannot be found that accepts argument '" + args[i] + "'.");
  }
  if (!source) throw Failure("Cannot process command because of one or more missing mandatory parameters: Source.");
  const char* mode = std::getenv("FERROLINK_STANDIN_INSTALLER");
  const std::string how = mode ? mode : "";
  if (how == "fail") {
    std::cout << "Copying OvixBridge\n";
    std::cerr << "Copy-Item : The process cannot access the file because it is being used by another process.\n";
    return 2;
  }
  if (how == "denied") {
    std::cerr << "Remove-Item : Access is denied.\n";
    return 0;
  }
  const char* data = std::getenv("ProgramData");
  const fs::path root = fs::path(data ? data : "") / "Zeziru";
  std::error_code ec;
  int done = 0;
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with("Zeziru Designer")) continue;
    const fs::path target = it->path() / "Extensions" / "OvixBridge";
    if (remove) {
      fs::remove_all(target, ec);
      std::cout << "Removed " << target.string() << "\n";
    } else {
      fs::create_directories(target, ec);
      fs::copy(*source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
      if (ec) throw Failure("Copy-Item : " + ec.message());
      std::cout << "Installed OvixBridge into " << target.string() << "\n";
    }
    ++done;
  }
  if (done == 0) std::cout << "No Zeziru Designer install under " << root.string() << "\n";
  std::cout << "OvixBridge: " << done << " install(s) done\n";
  return 0;
}

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    std::optional<std::string> script;
    // PowerShell's own switches come before -File; everything after the
    // script path belongs to the script.
    for (; i < args.size(); ++i) {
      const std::string a = lower(args[i]);
      if (a == "-noprofile" || a == "-noninteractive") continue;
      if (a == "-command" && i + 1 < args.size()) return command::run(args[i + 1]);
      if (a == "-executionpolicy" && i + 1 < args.size()) {
        ++i;
        continue;
      }
      if (a == "-file" && i + 1 < args.size()) {
        script = args[++i];
        ++i;
        break;
      }
      throw Failure("unknown switch " + args[i]);
    }
    if (!script) throw Failure("no -File script given");
    std::ifstream in(*script, std::ios::binary);
    if (!in) throw Failure("The argument '" + *script + "' to the -File parameter does not exist.");
    if (fs::path(*script).filename() == "Install-OvixBridge.ps1") {
      return run_installer(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()));
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text != render::render_script()) throw Failure("the stand-in powershell does not know the script " + *script);
    std::map<std::string, std::string> named;
    for (; i < args.size(); i += 2) {
      if (args[i].size() < 2 || args[i][0] != '-' || i + 1 >= args.size()) {
        throw Failure("A positional parameter cannot be found that accepts argument '" + args[i] + "'.");
      }
      named[lower(args[i].substr(1))] = args[i + 1];
    }
    std::cout << run_render(named) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
