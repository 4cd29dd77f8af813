/*
 * Picks the data folder's base from the environment and creates the folder, keeping the error code
 * form so that a failure never throws.
 */
#include "logtail.hpp"

#include <cstdlib>
#include <system_error>

namespace logtail {

std::filesystem::path user_data_dir() {
  std::filesystem::path base;
  if (const char* profile = std::getenv("USERPROFILE")) {
    base = profile;
  } else if (const char* home = std::getenv("HOME")) {
    base = home;
  }
  std::filesystem::path dir = base / ".ovix";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace logtail
