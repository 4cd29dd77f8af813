// Settings the service reads from its environment beside its folders: the
// paces and time-outs a user may set shorter or longer than the defaults.
#pragma once

#include <cstdint>

namespace support {

// The whole number the environment variable `name` holds (decimal digits
// only, at most nine of them), else `fallback`: unset, empty or anything else.
std::uint64_t whole_number_setting(const char* name, std::uint64_t fallback);

}  // namespace support
