// The folders the service takes from the environment, and the defaults that
// stand in for them elsewhere than on Windows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// A folder the service takes from one of the environment variables
// LOCALAPPDATA, APPDATA, USERPROFILE, PUBLIC, ProgramData and TEMP.
//
// On Windows `path` is the variable's text when it is set (callers keep their
// own Windows fallbacks for an unset one). Elsewhere `path` is always an
// absolute folder: the variable's text when it holds an absolute POSIX path,
// the default when it is unset or empty (under the home folder:
// ~/.local/share/ferrolink/{LocalAppData,AppData,Public,ProgramData}, the home
// folder itself for USERPROFILE, $TMPDIR or /tmp for TEMP), and also the
// default when it holds a text this machine cannot use as a folder (a Windows
// path with a drive letter, or a relative path); `problem` then says so.
// A drive-letter text is never taken as a relative POSIX path.
struct EnvFolder {
  std::optional<std::filesystem::path> path;
  std::string problem;  // empty when the variable is usable, unset or empty
};
EnvFolder env_folder(std::string_view name);
// The home folder elsewhere than on Windows: HOME when it is an absolute path,
// else the user's entry in the password database, else a folder of this user
// under the temporary folder. Never relative.
std::filesystem::path home_folder();

}  // namespace support
