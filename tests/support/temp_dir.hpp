// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// Creates a randomly named folder under the system's temporary path and owns it until destruction.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("ferrolink-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error code keeps a failed removal from throwing out of the destructor, which would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would delete the folder while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const std::string& content) const {
    const auto p = path_ / name;
    write_at(p, content);
    return p;
  }

  // Writes a file anywhere, making its folders.
  static void write_at(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps line ends as given; the unnamed stream closes with this statement, so the
    // file can be read at once.
    std::ofstream(p, std::ios::binary) << content;
  }

  // A file that cannot be opened reads as an empty string.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};
