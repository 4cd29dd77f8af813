/*
 * Holds independent helpers: JSON arguments and numbers turned into plain values, clock and
 * time-out sums, the data folder, whole-file reads and writes, and text work on paths, hosts and
 * white space. Missing or mistyped input is answered with a fallback or an empty optional, and
 * file trouble with the system's error text. Both write functions share one path, a complete
 * temporary file that then takes the final name. State is kept in two places: the data folder,
 * remembered per thread and per process, and the token and counter behind temporary names.
 */
#include "base/support/support.hpp"
#include "base/support/folders.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <random>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "eda_base/jsonio.hpp"
#include "base/platform/exclusive_files.hpp"
#include "base/platform/platform.hpp"
#include "base/support/caller_paths.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace support {

// Strings come back without quotes and booleans as "1" or "0"; other values become JSON text, so
// the number 5 gives "5".
std::optional<std::string> arg_text(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get_ref<const std::string&>();
  if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
  // Depth is checked before the dump, so a value nested beyond the limit reads as absent.
  if (!nesting_within(*v)) return std::nullopt;
  return eda_checks::jsonio::dump(*v);
}

std::string arg_text_or(const nlohmann::json& args, std::string_view key, std::string_view fallback) {
  if (auto text = arg_text(args, key)) return std::move(*text);
  return std::string(fallback);
}

std::optional<double> parse_float_text(std::string_view text) { return eda_checks::text::parse_float(text); }

// Takes a number or a text that parses as one. The result is not bounded and may be negative or
// NaN; timeout_duration does the bounding.
double timeout_secs(const nlohmann::json& args, double default_secs) {
  const nlohmann::json* v = member(args, "timeout");
  if (!v) return default_secs;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    if (auto parsed = parse_float_text(v->get_ref<const std::string&>())) return *parsed;
  }
  return default_secs;
}

std::chrono::nanoseconds timeout_duration(const nlohmann::json& args, std::uint64_t default_secs) {
  double x = timeout_secs(args, static_cast<double>(default_secs));
  // NaN compares false with everything, so it needs its own test or it would pass both bounds and
  // reach llround. An argument of 0.25 becomes 1 second, and 2.5 stays and gives 2500000000
  // nanoseconds.
  if (std::isnan(x) || x < 1.0) x = 1.0;
  const double cap = static_cast<double>(kMaxTimeout.count());
  if (x > cap) x = cap;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(x * 1e9)));
}

double now_unix_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 reads as zero.
  if (ns < 0) return 0.0;
  const auto ticks = ns / 100;  // 100-nanosecond ticks, the precision Windows clocks give
  // Whole seconds and the rest are converted apart: 15000000 ticks give 1 plus 5000000 * 100 /
  // 1e9, which is 1.5.
  return static_cast<double>(ticks / 10000000) + static_cast<double>(ticks % 10000000) * 100.0 / 1e9;
}

double secs_since(double unix_secs) { return eda_checks::round1(now_unix_secs() - unix_secs); }

nlohmann::json error_reply(std::string_view code, std::string_view error, std::string_view hint) {
  return {{"success", false}, {"errorCode", code}, {"error", error}, {"_hint", hint}};
}

nlohmann::json host_app_not_installed_reply() {
  return {
      {"success", false},
      {"errorCode", "host_app_not_installed"},
      {"error", "Zeziru Designer is not installed on this machine."},
      {"hostApp", "Zeziru Designer"},
      {"_hint",
       "Zeziru Designer has no silent installer. Offer the user to run Zeziru's official setup program "
       "ZeziruDesignerSetup.exe themselves (your install skill has the whole procedure), then call "
       "zeziru_readiness again."},
  };
}

// Only a JSON true counts: the text "true", the number 1 and a missing key all read as off.
bool flag_on(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The counterpart of flag_on for options that are on by default: only a JSON false turns one off,
// and a value of another type leaves it on.
bool flag_not_off(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  return !(v && v->is_boolean() && !v->get<bool>());
}

// Going through char8_t makes the path read the bytes as UTF-8; a plain char text would be read in
// the system's narrow encoding on Windows.
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

// One variable's value as it was read: absent, or its text.
struct EnvValue {
  bool set = false;
  std::string text;

  // An unset variable matches only an unset one, so a variable set to the empty text counts as a
  // change from it.
  bool same_as(const char* now) const { return now ? set && text == std::string_view(now) : !set; }
  static EnvValue of(const char* now) { return now ? EnvValue{true, now} : EnvValue{}; }
};

// The values of the variables the data folder comes from, and that folder.
struct DataDir {
  EnvValue profile;
  EnvValue home;
  std::filesystem::path dir;

  // An empty dir marks a record not yet filled. Without that test a fresh record would match a
  // process in which both variables are unset, and hand out an empty path.
  bool fits(const char* profile_now, const char* home_now) const {
    return !dir.empty() && profile.same_as(profile_now) && home.same_as(home_now);
  }
};

}  // namespace

// The reference names this thread's own record. A later call on the same thread overwrites it if
// the variables have changed, so a caller that needs the old folder must copy it.
const std::filesystem::path& user_data_dir() {
  // Worked out once for each pair of values of the variables it reads (tests
  // point them elsewhere), not on every call: the folder is created then.
  // Each thread keeps the last answer it got, so that the calls of many
  // connections neither meet on the shared one's lock nor copy it.
  thread_local DataDir seen;
  const char* profile_text = std::getenv("USERPROFILE");
  const char* home_text = std::getenv("HOME");
  if (seen.fits(profile_text, home_text)) return seen.dir;
  struct Last {
    std::mutex mutex;
    DataDir data;
  };
  static auto* last = new Last;  // never destroyed: the exit flush still asks
  {
    // Another thread may already have worked out the folder for these values. The copy is made
    // under the lock because the shared record can be replaced at any time.
    std::lock_guard lock(last->mutex);
    if (last->data.fits(profile_text, home_text)) {
      seen = last->data;
      return seen.dir;
    }
  }
  std::filesystem::path base;
  // On Windows this is empty when USERPROFILE is unset, and HOME is then tried; elsewhere
  // env_folder always gives a folder.
  if (const auto profile = env_folder("USERPROFILE").path) {
    base = *profile;
  } else if (home_text) {
    base = utf8_path(home_text);
  }
  DataDir fresh{EnvValue::of(profile_text), EnvValue::of(home_text), base / ".ovix"};
  std::error_code ec;
  // Runs outside the lock, so a slow disk does not hold up other threads. Two threads may both get
  // here; an existing folder is no error to create_directories.
  std::filesystem::create_directories(fresh.dir, ec);
  {
    std::lock_guard lock(last->mutex);
    last->data = fresh;
  }
  seen = std::move(fresh);
  return seen.dir;
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  // A folder is refused first, since on POSIX opening one for reading can succeed and only the
  // read fails.
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  // The stream gives no reason for a failed open, so errno is cleared here and read after it; a
  // stale value would otherwise be reported.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int e = errno;
    return std::unexpected(std::generic_category().message(e ? e : ENOENT));
  }
  std::ostringstream bytes;
  // An empty file sets failbit on bytes, not on in, and so gives an empty text rather than an
  // error.
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error).message());
  return std::move(bytes).str();
}

namespace {

// The system's text for an errno; an errno of 0 (nothing was set) reads as the
// fallback, so "Success" is never a reason.
std::string errno_text(int err, int fallback) { return std::generic_category().message(err != 0 ? err : fallback); }

// A temporary name beside the file that no other writer uses at the same
// time: this process's token and a counter.
std::filesystem::path unique_temp_beside(const std::filesystem::path& path) {
  // Drawn once per process, on first use; the initialisation of a local static is guarded against
  // concurrent callers.
  static const std::uint64_t token = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path tmp = path;
  // Multiplying by an odd constant is one-to-one modulo 2^64, so names for the same path do not
  // repeat within the process until the counter wraps. "a.step" becomes "a.step.", sixteen hex
  // digits and ".tmp".
  tmp += "." + hex16(token ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL)) + ".tmp";
  return tmp;
}

}  // namespace

namespace {

// The bytes through a temporary file beside `path`, then under its name:
// replacing what is there, or (`replace` false) only while the name is free.
std::expected<void, std::string> write_through_temp(const std::filesystem::path& path, std::string_view bytes,
                                                    bool owner_only, bool replace) {
  // The temporary file lies in the target's folder, so that the rename stays on one file system.
  const std::filesystem::path tmp = unique_temp_beside(path);
  std::error_code ec;
  {
    // Created new: an existing file, FIFO or link under the temporary name is
    // never opened. Narrowed at creation, so no byte is ever readable by others.
    const std::filesystem::perms mode =
        owner_only ? std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                   : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                         std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                         std::filesystem::perms::others_read | std::filesystem::perms::others_write;
    errno = 0;
    std::FILE* out = platform::create_new_file(tmp, mode);
    if (!out) return std::unexpected(errno_text(errno, EACCES));
    const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Saved before fclose, which may overwrite errno.
    const int write_error = errno;
    // Closing flushes what is still buffered, so a full disk may show only here; a failed close
    // therefore counts as a failed write.
    const bool closed = std::fclose(out) == 0;
    if (!wrote || !closed) {
      const int e = wrote ? errno : write_error;
      std::filesystem::remove(tmp, ec);
      return std::unexpected(errno_text(e, EIO));
    }
  }
  // By now the temporary file is complete and closed, so the final name is never given to a
  // half-written one. The temporary name is removed whether or not the link succeeds.
  if (!replace) {
    if (auto linked = platform::link_new_name(tmp, path); !linked) {
      std::filesystem::remove(tmp, ec);
      return std::unexpected(errno_text(linked.error(), EIO));
    }
    std::filesystem::remove(tmp, ec);
    return {};
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    // The reason is taken first, because the remove below reuses ec.
    const std::string reason = errno_text(ec.value(), EIO);
    std::filesystem::remove(tmp, ec);
    return std::unexpected(reason);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   bool owner_only) {
  return write_through_temp(path, bytes, owner_only, true);
}

std::expected<void, std::string> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_through_temp(path, bytes, false, false);
}

// The caller keeps pos between calls to walk the list. With entries {}, {"uniqueId":"A"} and
// {"uniqueId":"B"}, starting at 0, the calls give "A" with pos 2, "B" with pos 3, then nothing.
// Entries without a text id are skipped.
std::optional<std::string> first_unique_id(const nlohmann::json& components, std::size_t& pos) {
  if (!components.is_array()) return std::nullopt;
  while (pos < components.size()) {
    const nlohmann::json& c = components[pos++];
    if (!c.is_object()) continue;
    const auto it = c.find("uniqueId");
    if (it != c.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace support

namespace support {

std::optional<std::int64_t> int_value(const nlohmann::json& value) {
  // Unsigned comes first because is_number_integer is also true for unsigned values; 2^63 would
  // otherwise turn negative instead of being refused. Floating-point numbers, even 3.0, give
  // nothing.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string json_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return eda_checks::jsonio::dump(value);
}

std::optional<std::uint64_t> uint_value(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Reached by numbers stored as signed, such as one built from an int in code; -1 is refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

bool is_loopback_host(std::string_view host) {
  // An IPv6 host may come in URL brackets: "[::1]" is checked as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string lower = eda_checks::text::ascii_lower(host);
  if (lower == "localhost") return true;
  return platform::is_loopback_ip(lower);
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The result is a view into `text`, which must outlive it. For " a b " begin is 1 and end is 4,
// giving "a b" with its inner space kept.
std::string_view trim_unicode(std::string_view text) {
  // The first and the last code point that is not white space bound the result.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t cp = eda_checks::text::decode_utf8(text, pos);
    if (is_unicode_space(cp)) continue;
    // The value text.size() means nothing found yet, as no code point starts there; text of white
    // space alone leaves begin above end.
    if (begin == text.size()) begin = at;
    end = pos;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Both separators count on every platform, unlike std::filesystem::path; a path ending in one
// gives an empty name.
std::string_view path_file_name(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string path_folder_text(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

std::string path_file_stem(std::string_view path) {
  std::string_view name = path_file_name(path);
  const auto dot = name.find_last_of('.');
  // A leading dot starts no extension: ".profile" stays whole, while "a.tar.gz" gives "a.tar".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string join_path_text(std::string_view folder, std::string_view name) {
  // The folder's own text decides the separator, not the platform: a backslash or a drive letter
  // means Windows, so "C:/out" and "a.txt" give "C:/out\a.txt".
  const bool windows = folder.find('\\') != std::string_view::npos ||
                       (folder.size() >= 2 && folder[1] == ':' &&
                        ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')));
  std::string out(folder);
  const char sep = windows ? '\\' : '/';
  // A closing slash is kept in either style, so "C:/out/" gets no second separator.
  if (out.empty() || (out.back() != sep && out.back() != '/')) out += sep;
  out += name;
  return out;
}

}  // namespace support
