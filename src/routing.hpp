// Board model helpers shared with other modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace routing {

// The 64-bit FNV-1a hash of the bytes (offset basis 14695981039346656037,
// prime 1099511628211), as exactly 16 lowercase hex digits.
std::string fnv1a_hex(std::string_view bytes);

}  // namespace routing
