// Files created only where nothing is yet: the two system calls the service's
// writes rest on, in their Windows and POSIX forms (platform/files.cpp). Kept
// out of platform.hpp, which almost every file includes, since only the file
// writers call them.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>

namespace platform {

// Creates a file that does not exist yet and opens it for writing (binary):
// an existing file, FIFO or link under the name is never opened. `mode` gives
// the permissions it is created with (before the umask); null with errno set.
std::FILE* create_new_file(const std::filesystem::path& path, std::filesystem::perms mode);
// Gives the file `from` the name `to` as well, only while `to` names nothing:
// a hard link where the file system has them, else a rename that does not
// replace (Windows). The errno of a failure (EEXIST when `to` exists).
std::expected<void, int> link_new_name(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
