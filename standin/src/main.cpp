// zeziru-standin: plays the relay, the desktop and Zeziru instances on one
// loopback port until it is ended. Its first line on standard output is
// "[standin] listening on http://127.0.0.1:<port>".
//
// Started as an install's X2.exe (with ZEZIRU_STANDIN_HOLD set) it is the
// process of one played instance and only waits for its standard input to close.
// Started as an install's X2.exe with "-R..." arguments it is a second Zeziru:
// it forwards that request to the running instance and exits. Started as an
// install's X2.exe with no argument it is a new Zeziru of that install.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "forward.hpp"
#include "processes.hpp"
#include "standin.hpp"
#include "eda_base/text_ascii.hpp"

namespace {

// True when this process runs as a played Zeziru's X2.exe (any letter case):
// such a process is never the stand-in itself, even once its install folder
// (and the stand-in address beside it) is gone.
bool runs_as_x2() {
  std::error_code ec;
  std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  constexpr std::string_view kDeleted = " (deleted)";  // how the kernel names a removed program
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return eda_checks::text::iequals_ascii(name, "X2.exe");
}

pid_t g_parent = 0;

void on_parent_signal(int) {
  if (::getppid() != g_parent) ::_exit(0);
}

// A played instance ends with the stand-in that started it, however the
// stand-in ends (a kill signal included), not only when its pipe closes. The
// kernel also sends the signal when only the thread that started the instance
// ends; the parent is then still the same process and the instance goes on.
void end_with_parent() {
  g_parent = ::getppid();
  struct sigaction action {};
  action.sa_handler = &on_parent_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGUSR1, &action, nullptr);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
  if (::getppid() != g_parent) ::_exit(0);  // the parent ended before the request took hold
}

int usage() {
  std::cerr << "usage: zeziru-standin --fixture <folder> [--folder <folder>] [--port <n>] [--token <text>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* hold = std::getenv(standin::kHoldVariable); hold && std::string_view(hold) == "1") {
    end_with_parent();
    return standin::hold_until_stdin_closes();
  }
  if (standin::is_updater_program()) return standin::run_as_updater(argc, argv);
  if (argc >= 2 && (std::string_view(argv[1]).starts_with("-R") || std::string_view(argv[1]).starts_with("-r"))) {
    return standin::run_as_second_instance(argc, argv);
  }
  if (argc == 1 && (runs_as_x2() || standin::is_install_program())) return standin::run_as_launched_instance();
  standin::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--fixture") {
      options.fixture_dir = value;
    } else if (arg == "--folder") {
      options.folder = value;
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (arg == "--token") {
      options.token = value;
    } else {
      return usage();
    }
  }
  std::error_code ec;
  const bool own_folder = options.folder.empty();
  if (own_folder) {
    std::random_device rd;
    options.folder = std::filesystem::temp_directory_path() / ("zeziru-standin-" + std::to_string(rd()));
  }
  options.holder_program = std::filesystem::read_symlink("/proc/self/exe", ec);

  // Block the ending signals so that the main thread can wait for one and end
  // the played instances before the process goes.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  int code = 0;
  try {
    standin::Standin standin(options);
    std::cout << "[standin] listening on " << standin.base_url() << "\n";
    // The played disk: drive C is its folder drive_c, as every path of the
    // played machine is mapped; whoever starts the service gives it this
    // folder (FERROLINK_DRIVE_ROOT), so both see one disk.
    std::cout << "[standin] drive root=" << options.folder.string() << "\n";
    // The cloud services' stand-ins: the service's FERROLINK_A365_AUTHORITY and
    // FERROLINK_A365_RELAY settings, and the workspace that configure stores.
    std::cout << "[standin] cloud authority=" << standin.cloud().authority_origin() << "\n";
    std::cout << "[standin] cloud relay=" << standin.cloud().relay_origin() << "\n";
    std::cout << "[standin] cloud workspace=" << standin.cloud().workspace_host() << "\n";
    // Where the played user's folders lie, one line each, so that whoever
    // starts the service points its folder variables there.
    for (const auto& [name, folder] : standin.machine().user_folders()) {
      std::filesystem::create_directories(folder, ec);
      std::cout << "[standin] folder " << name << "=" << folder.string() << "\n";
    }
    std::cout.flush();
    int signal_number = 0;
    sigwait(&ending, &signal_number);
  } catch (const std::exception& e) {
    std::cerr << "zeziru-standin: " << e.what() << "\n";
    code = 1;
  }
  if (own_folder) std::filesystem::remove_all(options.folder, ec);
  return code;
}
