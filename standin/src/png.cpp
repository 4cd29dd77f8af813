/*
 * Draws a plain two-colour window picture as PNG bytes in memory, and turns bytes into base64
 * text. The picture needs just two prepared rows, one for the band and one for the body, which
 * libpng reads again for each line of the image. Its output reaches the result string through a
 * write callback, so no file is involved.
 */
#include "png.hpp"

#include <openssl/evp.h>
#include <png.h>

#include <vector>

namespace standin {
namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// A null flush callback would make libpng fall back to its own, which treats the io pointer as a
// FILE.
void no_flush(png_structp) {}

}  // namespace

std::string window_png(std::uint32_t width, std::uint32_t height, Rgb body, Rgb band, std::uint32_t band_height) {
  std::string out;
  if (width == 0 || height == 0) return out;
  std::vector<std::uint8_t> row_body(static_cast<std::size_t>(width) * 3);
  std::vector<std::uint8_t> row_band(static_cast<std::size_t>(width) * 3);
  for (std::uint32_t x = 0; x < width; ++x) {
    row_body[x * 3] = body.r, row_body[x * 3 + 1] = body.g, row_body[x * 3 + 2] = body.b;
    row_band[x * 3] = band.r, row_band[x * 3 + 1] = band.g, row_band[x * 3 + 2] = band.b;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return {};
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so a failure in a later call also frees the
  // structs and gives an empty string.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return {};
  }
  png_set_write_fn(png, &out, &append_bytes, &no_flush);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, y < band_height ? row_band.data() : row_body.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string base64(std::string_view bytes) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends: 4
  // bytes need 4 * 2 + 1 = 9, and the resize to n = 8 drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

}  // namespace standin
