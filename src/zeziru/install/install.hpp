// The installation walkthrough of zeziru_install: small stages, one a call,
// each reporting the machine's state and the call to make next. It finds and
// verifies the installer the user downloaded (a Valid Authenticode signature
// whose signer's CN is exactly "Zeziru LLC"), starts it only with a person at
// the screen, tells that person through the relay's notification, and watches
// the UAC prompt and the installer process. It never downloads an installer
// and never passes it unattended switches.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// What the stages ask of the machine besides PowerShell.
struct Machine {
  std::function<bool()> zeziru_installed;               // an Zeziru executable can be found
  std::function<bool()> zeziru_running;                 // the running probe
  std::function<nlohmann::json(const nlohmann::json&)> notify;  // the relay's notify_user
};
Machine live_machine();

// The verb: the stage `stage` names (auto when absent, empty or not text).
nlohmann::json install(const nlohmann::json& args);
nlohmann::json install(const nlohmann::json& args, const Machine& machine);

// Runs a script with "-NoProfile -NonInteractive -Command", no console
// window, and answers its trimmed output; nothing when PowerShell does not
// start. The exit code is not looked at.
std::optional<std::string> run_powershell(std::string_view script, bool leave_started = false);

// The installer record the installer query prints for the path, or for the
// newest ZeziruDesignerSetup*.exe of the user's Downloads without one; the
// empty object when none is found or the query prints no JSON object.
nlohmann::json find_installer(const std::optional<std::string>& installer_path);
// Status exactly "Valid" and a signer subject whose CN is exactly "Zeziru LLC".
bool installer_is_trusted(const nlohmann::json& record);
// The values of the CN attributes of a distinguished name as .NET writes it
// ("CN=Zeziru LLC, O=Zeziru LLC, C=US"; a value in double quotes may hold
// commas, "" inside it is one quote).
std::vector<std::string> common_names(std::string_view subject);
// True when an Zeziru executable can be found.
bool zeziru_is_installed();
// The member as text when it is a non-empty JSON string.
std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view key);

}  // namespace install
