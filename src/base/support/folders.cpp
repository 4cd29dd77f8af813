// The folders the service takes from the environment, with the defaults that
// stand in for them on a machine that is not Windows, so that nothing is ever
// created in the working directory under a Windows path text.
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "base/support/folders.hpp"
#include "base/support/support.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:", "C:\..." or "C:/...", and "\\server\share": texts that name a folder on Windows only.
bool is_windows_path_text(std::string_view text) {
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return true;
  return text.starts_with("\\\\");
}

fs::path data_home() { return home_folder() / ".local" / "share" / "ferrolink"; }

fs::path default_folder(std::string_view name) {
  if (name == "USERPROFILE") return home_folder();
  if (name == "TEMP") {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir == '/') return utf8_path(tmpdir);
    return fs::path("/tmp");
  }
  if (name == "LOCALAPPDATA") return data_home() / "LocalAppData";
  if (name == "APPDATA") return data_home() / "AppData";
  if (name == "PUBLIC") return data_home() / "Public";
  if (name == "ProgramData") return data_home() / "ProgramData";
  return data_home() / std::string(name);
}
#endif

}  // namespace

#ifdef _WIN32
EnvFolder env_folder(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return {};
  return {utf8_path(value), {}};
}

fs::path home_folder() {
  const char* home = std::getenv("USERPROFILE");
  return home ? utf8_path(home) : fs::path();
}
#else
EnvFolder env_folder(std::string_view name) {
  const std::string variable(name);
  const char* value = std::getenv(variable.c_str());
  if (!value || !*value) return {default_folder(name), {}};
  const std::string_view text(value);
  if (text.front() == '/') return {utf8_path(text), {}};
  std::string problem = is_windows_path_text(text)
                            ? variable + " holds the Windows path '" + std::string(text) +
                                  "', which is no folder on this machine"
                            : variable + " holds the relative path '" + std::string(text) +
                                  "'; only an absolute folder is taken";
  return {default_folder(name), std::move(problem)};
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return utf8_path(home);
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec || !temp.is_absolute()) temp = "/tmp";
  return temp / ("ferrolink-" + std::to_string(::getuid()));
}
#endif

}  // namespace support
