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

namespace {

int usage() {
  std::cerr << "usage: zeziru-standin --fixture <folder> [--folder <folder>] [--port <n>] [--token <text>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* hold = std::getenv(standin::kHoldVariable); hold && std::string_view(hold) == "1") {
    return standin::hold_until_stdin_closes();
  }
  if (argc >= 2 && (std::string_view(argv[1]).starts_with("-R") || std::string_view(argv[1]).starts_with("-r"))) {
    return standin::run_as_second_instance(argc, argv);
  }
  if (argc == 1 && standin::is_install_program()) return standin::run_as_launched_instance();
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
    std::cout << "[standin] listening on " << standin.base_url() << std::endl;
    int signal_number = 0;
    sigwait(&ending, &signal_number);
  } catch (const std::exception& e) {
    std::cerr << "zeziru-standin: " << e.what() << "\n";
    code = 1;
  }
  if (own_folder) std::filesystem::remove_all(options.folder, ec);
  return code;
}
