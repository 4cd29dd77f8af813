// ASCII-only text rules: case folding (file names, record keys, parameter and
// layer names compare that way) and blank trimming. Header-only and free of
// heavy includes, so that every module (the fuzzed file readers too) can use them.
#pragma once

#include <string>
#include <string_view>

namespace eda_checks::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the ASCII letters A-Z lower-cased.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Only the ASCII letters a-z upper-cased.
inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Equal when lower-casing the ASCII letters of both makes them equal.
constexpr bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool ends_with_ascii_nocase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && iequals_ascii(s.substr(s.size() - tail.size()), tail);
}

// Without the blanks (space, tab, CR, LF, FF, VT) at both ends.
constexpr std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const std::size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

}  // namespace eda_checks::text
