// The Zeziru Designer installs of this machine: the build registry and a scan
// of the Program Files folders of every fixed drive, folders that really hold
// X2.EXE only, without duplicates, newest major version first.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/win32/win32.hpp"

namespace installs {

// One subkey of the build registry ("" for a missing value).
struct RegistryBuild {
  std::string name;
  std::string programs_path;
  std::string documents_path;
  std::string version;
};

// Every install, newest major first (possibly empty). The list is worked out
// once and kept until forget_zeziru_installs() or for at most kInstallsKept on
// the service's clock (an install made outside the service's sight shows by
// then).
nlohmann::json find_zeziru_installs();
// Forgets the kept list, so the next lookup reads the registry and the
// folders again: called where the installs may have changed (an install or
// update started, an instance started or ended, the desktop forgotten).
void forget_zeziru_installs();
inline constexpr std::chrono::seconds kInstallsKept{10};
// The first install record of the machine (newest major first), none without one.
std::optional<nlohmann::json> first_zeziru_install();

// Appends the install of one base folder when it qualifies (not empty, not
// seen, X2.EXE present); marks the folder seen.
void install_to_json(std::set<std::string>& seen, std::string_view base, const std::optional<RegistryBuild>& build,
                     nlohmann::json& out);

// The documents folders of the installs: those of the install whose `exe`
// equals the given program path first, then all others, each folder once.
std::vector<std::string> install_paths(const nlohmann::json& found, const std::optional<std::string>& exe_path);

// Appends the text unless the list holds it already, ignoring ASCII case.
void push_unique(std::vector<std::string>& list, std::string_view text);

// The text without surrounding white space and then without trailing "\" and "/".
std::string trim_path_end(std::string_view text);

// A string value of an open key; "" when missing, not a string or unreadable.
std::string read_reg_string(const win32::RegKey& key, std::string_view name);

// The major version of a base folder: the decimal digits of its last path
// piece read as one number (0 when there are none or they overflow).
std::uint64_t major_of(std::string_view base);

}  // namespace installs
