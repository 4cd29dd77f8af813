// The real processes behind the played Zeziru instances, and the process list
// the relay reports.
#pragma once

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// The environment variable that makes zeziru-standin hold an instance: it
// then only waits for its standard input to close and exits.
inline constexpr const char* kHoldVariable = "ZEZIRU_STANDIN_HOLD";

// A running X2.exe process that lives until its pipe is closed.
struct Holder {
  pid_t pid = -1;
  int pipe_fd = -1;
};

// Starts the program (an X2.exe in an install folder) as a holder process;
// a non-empty `argument` is its one command-line argument.
std::optional<Holder> spawn_holder(const std::filesystem::path& program, std::string* error,
                                   const std::string& argument = {});
// Ends a holder: closes its pipe and reaps it.
void end_holder(Holder& holder);
// The body of a holder process: waits until standard input closes.
int hold_until_stdin_closes();

// Puts the holder program at `target` (a hard link, else a copy).
bool place_program(const std::filesystem::path& holder, const std::filesystem::path& target);

// The running processes whose name contains the filter (ASCII case ignored),
// in pid order: {"commandLine", "name", "pid"}.
nlohmann::json list_processes(std::string_view name_filter);

// An argument vector written as a Windows command line: the program quoted,
// other arguments quoted when they hold blanks or quotes.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace standin
