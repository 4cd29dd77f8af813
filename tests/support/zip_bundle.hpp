// Library bundle zips made by the tests: named entries written with libzip
// (deflated or stored), and the byte patches that make hostile archives (an
// entry whose declared size or checksum lies).
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zip_bundle {

struct Entry {
  std::string name;     // as stored: a trailing "/" makes a folder entry
  std::string content;
  bool deflate = true;
};

inline void write(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  std::filesystem::create_directories(path.parent_path());
  int code = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    if (e.name.ends_with('/')) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(source);
      if (index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (index < 0) throw std::runtime_error(std::string("zip entry refused: ") + e.name);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Rewrites a 32-bit field of the named entry's local header (at `local_at`
// past its signature) and central directory record (at `central_at`).
inline void patch_entry(const std::filesystem::path& path, const std::string& name, std::size_t local_at,
                        std::size_t central_at, std::uint32_t value) {
  std::string bytes = read(path);
  const auto patch = [&](const char* signature, std::size_t name_at, std::size_t field_at) {
    for (std::size_t at = bytes.find(signature, 0, 4); at != std::string::npos; at = bytes.find(signature, at + 1, 4)) {
      if (bytes.compare(at + name_at, name.size(), name) == 0) put_u32(bytes, at + field_at, value);
    }
  };
  patch("PK\x03\x04", 30, local_at);
  patch("PK\x01\x02", 46, central_at);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The uncompressed size the archive declares for the entry.
inline void declare_size(const std::filesystem::path& path, const std::string& name, std::uint32_t size) {
  patch_entry(path, name, 22, 24, size);
}
// The checksum the archive declares for the entry.
inline void declare_crc(const std::filesystem::path& path, const std::string& name, std::uint32_t crc) {
  patch_entry(path, name, 14, 16, crc);
}

}  // namespace zip_bundle
