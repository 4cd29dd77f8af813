// Text helpers the stand-in's parts share.
#pragma once

#include <string>
#include <string_view>

namespace standin {

// ASCII letters lower-cased (names, keys and labels compare ignoring case).
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace standin
