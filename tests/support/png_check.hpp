// Reads a base64 PNG with libpng, as a viewer would: its true width and height.
#pragma once

#include <openssl/evp.h>
#include <png.h>

#include <optional>
#include <string>
#include <utility>

// Decodes the base64 text to bytes, then has libpng read the whole image; none when either step
// fails.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> decoded_png_size(const std::string& base64) {
  std::string bytes(base64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  if (n < 0) return std::nullopt;
  // The count includes a zero byte for each '=' of padding: 8 characters give 6 bytes even when
  // they end in "==".
  bytes.resize(static_cast<std::size_t>(n));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  // Reading the pixels too makes a PNG with a sound header but broken image data answer none.
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!read) return std::nullopt;
  return std::pair{image.width, image.height};
}
