// The second X2.exe: Zeziru started again with a "-R" argument forwards the
// request to the running instance and exits.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace standin {

// The file beside each install's X2.exe that holds the stand-in's address.
inline constexpr const char* kAddressFile = "standin-address.txt";

// {"process", "params"} of a "-R" argument: "-RServer:Process(Key=Value|...)",
// values without their surrounding double quotes.
nlohmann::json parse_r_request(std::string_view command_line);

// The body of zeziru-standin started as an install's X2.exe with "-R..."
// arguments: hands the request to the stand-in and exits 0 once it was taken
// over (1 when no instance runs, 3 when the stand-in cannot be reached).
int run_as_second_instance(int argc, char** argv);

// True when this executable is an install's X2.exe (its address file lies beside it).
bool is_install_program();
// The body of an install's X2.exe started with no argument: a new Zeziru of
// that install. The process registers itself with the stand-in as the new
// instance and lives until that instance ends (it is told so, or sees it).
int run_as_launched_instance();

// True when this executable runs as an install's Zeziru installer
// (System\Installation\ZeziruInstaller.exe, its address file beside it).
bool is_updater_program();
// The body of the installer started with its arguments (Zeziru's "-Update"):
// it tells the stand-in it was started (recorded as a program started
// through the desktop) and exits 0, or 3 when the stand-in cannot be reached.
int run_as_updater(int argc, char** argv);

}  // namespace standin
