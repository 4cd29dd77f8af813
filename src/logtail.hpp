// The data folder of the service's own journals and the Zeziru log tail.
#pragma once

#include <filesystem>

namespace logtail {

// The folder ".ovix" under USERPROFILE, else under HOME, else relative to the
// current directory. Each call creates it with its missing parents; a failure
// to create it is ignored (the callers' file operations then fail softly).
std::filesystem::path user_data_dir();

}  // namespace logtail
