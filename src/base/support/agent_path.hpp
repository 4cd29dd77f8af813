// Path texts as the agent inside Zeziru takes them.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace support {

// Every "/" turned into "\", except in a POSIX absolute path of this machine,
// which stays as it is (the stand-in's files live at such paths).
inline std::string agent_path_text(std::string_view path) {
  std::string out(path);
  if (!out.starts_with('/')) std::ranges::replace(out, '/', '\\');
  return out;
}

}  // namespace support
