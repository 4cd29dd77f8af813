// Window pictures as real PNG images, and base64 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

struct Rgb {
  std::uint8_t r, g, b;
};

// A PNG of the given size: a plain body with a title band of `band` pixels.
std::string window_png(std::uint32_t width, std::uint32_t height, Rgb body, Rgb band, std::uint32_t band_height);

std::string base64(std::string_view bytes);

}  // namespace standin
