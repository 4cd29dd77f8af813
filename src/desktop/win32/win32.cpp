// The platform-neutral part of the window and process helpers: text conversions
// and the ownership of a started child process.
#include "desktop/win32/win32.hpp"

#include "eda_base/text.hpp"

namespace win32 {

namespace {
std::u16string to_wide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size() + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = eda_checks::text::decode_utf8(text, pos);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}
}  // namespace

std::u16string to_wide_nul(std::string_view text) {
  std::u16string out = to_wide(text);
  out.push_back(u'\0');
  return out;
}

std::string from_wide(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u == 0) break;
    const bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                      units[i + 1] <= 0xDFFF;
    if (pair) {
      eda_checks::text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      const bool lone_surrogate = u >= 0xD800 && u <= 0xDFFF;
      eda_checks::text::append_utf8(out, lone_surrogate ? eda_checks::text::kReplacement : char32_t{u});
    }
  }
  return out;
}

std::string fit_units(std::string_view text, std::size_t buffer_units) {
  std::u16string units = to_wide(text);
  if (buffer_units == 0) return {};
  if (units.size() > buffer_units - 1) units.resize(buffer_units - 1);
  return from_wide(units);
}

// Ownership moves with the object; each backend releases what it holds.
ChildProcess::~ChildProcess() { release(); }
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : native(other.native), pid(other.pid) {
  other.native = 0;
  other.pid = 0;
}
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    native = other.native;
    pid = other.pid;
    other.native = 0;
    other.pid = 0;
  }
  return *this;
}

namespace {
// One argument as the C runtime's command-line splitting reads it back.
void append_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stay as they are.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}
}  // namespace

std::string command_line(std::string_view program, std::span<const std::string> arguments) {
  // A program path cannot hold a quote on Windows: it is quoted whole.
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& arg : arguments) {
    line += ' ';
    append_argument(line, arg);
  }
  return line;
}

bool is_x2_exe_name(std::string_view name) { return eda_checks::text::iequals_ascii(name, "X2.EXE"); }

}  // namespace win32
