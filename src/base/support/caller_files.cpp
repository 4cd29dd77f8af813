// Reading what callers name: their files (the one path helper every verb that
// reads a caller's file goes through) and their JSON (nesting, texts).
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace support {
namespace {

// The most a file that does not start with its signature answers: the readers
// refuse such a file on its first sector.
constexpr std::size_t kSignatureHeadBytes = 512;
constexpr std::string_view kNulHint = "A NUL cannot be part of a path, a command line or a script.";
constexpr std::string_view kShapeHint = "Arguments are texts, numbers, flags and shallow lists or objects.";
// Non-blocking, so that a FIFO put in the file's place after the check does not
// hold the request (Windows has no such files, and no such flags).
#ifdef _WIN32
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
#else
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
#endif
// Bytes read a call at most.
constexpr std::size_t kReadChunkBytes = 1 << 20;

nlohmann::json file_error(std::string_view code, std::string_view path, std::string_view what) {
  return error_reply(code, fmt::format("{}: {}", path, what),
                     "Name an existing regular file on this machine by its absolute path.");
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `limit` bytes more into `out`; false on a read error (errno set).
bool read_up_to(int fd, std::string& out, std::size_t limit) {
  while (limit > 0) {
    const std::size_t want = std::min(limit, kReadChunkBytes);
    const std::size_t at = out.size();
    out.resize(at + want);
    const auto got = ::read(fd, out.data() + at, static_cast<unsigned>(want));
    if (got < 0) {
      if (errno == EINTR) {
        out.resize(at);
        continue;
      }
      out.resize(at);
      return false;
    }
    out.resize(at + static_cast<std::size_t>(got));
    if (got == 0) return true;
    limit -= static_cast<std::size_t>(got);
  }
  return true;
}

// "C:" and what follows: a path of a Windows drive (a drive-relative "C:x" is
// refused as relative before it is mapped).
[[maybe_unused]] bool is_drive_path_text(std::string_view text) {
  const bool letter = !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  return letter && text.size() >= 2 && text[1] == ':';
}

// The extension of a path's file name, lower case with its dot; empty without one.
std::string lower_extension(std::string_view path) {
  const std::string_view name = path_file_name(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

constexpr std::string_view kOutputHint =
    "Name a new file by its absolute path, or pass overwrite:true to replace a file of this verb's own format.";

nlohmann::json output_error(std::string_view code, std::string_view path, std::string_view what) {
  return error_reply(code, fmt::format("{}: {}", path, what), kOutputHint);
}

}  // namespace

std::expected<std::filesystem::path, nlohmann::json> output_path(std::string_view path, const OutputRule& rule) {
  auto host = host_path(path, true);
  if (!host) return host;
  struct stat st{};
  const std::string name = host->string();
#ifdef _WIN32
  if (::stat(name.c_str(), &st) != 0) {
#else
  // The target itself, not what a link names: a link is not written through.
  if (::lstat(name.c_str(), &st) != 0) {
#endif
    const int e = errno;
    if (e == ENOENT) return host;
    if (e == ENOTDIR) return std::unexpected(output_error("write_failed", path, std::strerror(e)));
    return std::unexpected(output_error("write_failed", path, std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(output_error("not_a_file", path, "exists and is not a regular file; nothing is written over it"));
  }
  if (!rule.overwrite) return std::unexpected(output_error("exists", path, "exists: overwrite:true replaces it"));
  const std::string ext = lower_extension(path);
  if (!rule.formats.empty() && std::ranges::find(rule.formats, std::string_view(ext)) == rule.formats.end()) {
    std::string formats;
    for (const std::string_view f : rule.formats) formats += (formats.empty() ? "" : ", ") + std::string(f);
    return std::unexpected(
        output_error("exists", path, fmt::format("exists: overwrite replaces only a file of this verb's format ({})", formats)));
  }
  return host;
}

OutputRule output_rule(const nlohmann::json& args, std::vector<std::string_view> formats, bool make_folders,
                       OutputFolder folder) {
  return {.overwrite = folder == OutputFolder::own || flag_on(args, "overwrite"),
          .formats = std::move(formats),
          .make_folders = make_folders};
}

std::expected<std::filesystem::path, nlohmann::json> write_output_file(std::string_view path, std::string_view bytes,
                                                                       const OutputRule& rule) {
  auto host = output_path(path, rule);
  if (!host) return host;
  if (rule.make_folders && host->has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(host->parent_path(), ec);
    if (ec) return std::unexpected(output_error("write_failed", path, ec.message()));
  }
  if (auto written = rule.overwrite ? write_file_atomic(*host, bytes) : write_new_file_atomic(*host, bytes); !written) {
    if (!rule.overwrite && written.error() == std::generic_category().message(EEXIST)) {
      return std::unexpected(output_error("exists", path, "exists: overwrite:true replaces it"));
    }
    return std::unexpected(output_error("write_failed", path, written.error()));
  }
  return host;
}

std::expected<std::filesystem::path, nlohmann::json> copy_to_output(const std::filesystem::path& from,
                                                                    std::string_view path, const OutputRule& rule) {
  auto bytes = read_caller_file(path_text(from), {.absolute = false, .max_bytes = kMaxOutputBytes});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return write_output_file(path, *bytes, rule);
}

bool nesting_within(const nlohmann::json& value, std::size_t limit) {
  // Each entry: a container and its depth; scalars never enter the stack.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack;
  if (value.is_structured()) stack.emplace_back(&value, 1);
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > limit) return false;
    for (const auto& child : *node) {
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

std::optional<nlohmann::json> args_refusal(const nlohmann::json& args) {
  if (!args.is_object()) {
    return error_reply("bad_args", "args must be a JSON object", "Send {\"command\": \"zeziru_...\", \"args\": {...}}.");
  }
  for (const auto& [key, value] : args.items()) {
    if (!nesting_within(value, kMaxArgDepth - 1)) {
      return error_reply("bad_args",
                         fmt::format("{} is nested too deeply (more than {} levels)", shown_name(key), kMaxArgDepth),
                         kShapeHint);
    }
    std::vector<const nlohmann::json*> stack{&value};
    while (!stack.empty()) {
      const nlohmann::json* node = stack.back();
      stack.pop_back();
      if (node->is_string()) {
        if (node->get_ref<const std::string&>().find('\0') != std::string::npos) {
          return error_reply("bad_args", fmt::format("{} must not contain a NUL character", shown_name(key)), kNulHint);
        }
      } else if (node->is_structured()) {
        for (const auto& child : *node) stack.push_back(&child);
      }
    }
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, nlohmann::json> text_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(error_reply("bad_args", fmt::format("{} must be a string", key), fmt::format("Pass {} as a JSON string.", key)));
  const std::string& text = v->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(error_reply("bad_args", fmt::format("{} must not contain a NUL character", key), kNulHint));
  }
  return std::optional<std::string>(text);
}

std::expected<std::optional<std::string>, nlohmann::json> text_arg_of(const nlohmann::json& args,
                                                                      std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (member(args, key)) return text_arg(args, key);
  }
  return std::optional<std::string>();
}

std::string shown_name(std::string_view name) {
  if (name.size() <= kMaxShownNameBytes) return std::string(name);
  std::size_t cut = kMaxShownNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}...(cut, {} bytes)", name.substr(0, cut), name.size());
}

std::string url_without_user_info(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const auto at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

bool is_absolute_path_text(std::string_view text) {
  if (text.starts_with('/') || text.starts_with("\\\\")) return true;
  const bool letter = !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  return letter && text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

std::optional<nlohmann::json> path_text_refusal(std::string_view path, bool absolute) {
  if (path.find('\0') != std::string_view::npos) {
    return error_reply("bad_args", "the path must not contain a NUL character", kNulHint);
  }
  if (absolute && !is_absolute_path_text(path)) {
    return error_reply("bad_args", fmt::format("{}: an absolute path is required", path),
                       "Name the file from the root of its drive (C:\\... or /...).");
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, nlohmann::json> host_path(std::string_view path, bool absolute) {
  if (auto refused = path_text_refusal(path, absolute)) return std::unexpected(std::move(*refused));
#ifdef _WIN32
  return utf8_path(path);
#else
  if (is_drive_path_text(path)) {
    const char* root = std::getenv(std::string(kDriveRootSetting).c_str());
    if (!root || *root != '/') {
      return std::unexpected(error_reply(
          "no_drive_root",
          fmt::format("{}: a drive path names no file on this machine while {} is not set to an absolute folder", path,
                      kDriveRootSetting),
          fmt::format("Set {} to the folder holding the drives (drive_c, ...), as scripts/run does, or name the file "
                      "by its path on this machine.",
                      kDriveRootSetting)));
    }
    std::string rest(path.substr(2));
    std::ranges::replace(rest, '\\', '/');
    // Windows takes "." and ".." within the drive and never above its root.
    const std::filesystem::path inside = utf8_path("/" + rest).lexically_normal().relative_path();
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    return utf8_path(root) / (std::string("drive_") + letter) / inside;
  }
  if (path.starts_with("\\\\")) {
    return std::unexpected(error_reply("bad_args", fmt::format("{}: a network share names no file on this machine", path),
                                       "Name the file by its drive path or its path on this machine."));
  }
  return utf8_path(path);
#endif
}

std::filesystem::path local_path(std::string_view path) {
  return host_path(path, false).value_or(std::filesystem::path());
}

bool same_path_text(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, fold, fold);
}

std::optional<nlohmann::json> check_caller_file(std::string_view path, const FileRule& rule) {
  const auto host = host_path(path, rule.absolute);
  if (!host) return host.error();
  struct stat st{};
  const std::string name = host->string();
  if (::stat(name.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return file_error("not_found", path, std::strerror(e));
    return file_error("unreadable", path, std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) return file_error("not_a_file", path, "not a regular file");
  if (rule.max_bytes > 0 && static_cast<std::uintmax_t>(st.st_size) > rule.max_bytes) {
    return file_error("too_large", path, fmt::format("{} bytes, more than the {} this verb reads", st.st_size, rule.max_bytes));
  }
  return std::nullopt;
}

std::expected<std::string, nlohmann::json> read_caller_file(std::string_view path, const FileRule& rule) {
  if (auto refused = check_caller_file(path, rule)) return std::unexpected(std::move(*refused));
  const std::string name = host_path(path, rule.absolute).value_or(std::filesystem::path()).string();
  const Fd fd(::open(name.c_str(), kOpenFlags));
  if (fd.get() < 0) {
    const int e = errno;
    return std::unexpected(file_error(e == ENOENT ? "not_found" : "unreadable", path, std::strerror(e)));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(file_error("unreadable", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(file_error("not_a_file", path, "not a regular file"));
  const std::uintmax_t limit = rule.max_bytes > 0 ? rule.max_bytes : kMaxDocumentBytes;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    return std::unexpected(
        file_error("too_large", path, fmt::format("{} bytes, more than the {} this verb reads", st.st_size, limit)));
  }
  std::string bytes;
  if (rule.head_bytes > 0) {
    if (!read_up_to(fd.get(), bytes, rule.head_bytes)) {
      return std::unexpected(file_error("unreadable", path, std::strerror(errno)));
    }
    return bytes;
  }
  if (!rule.signature.empty()) {
    if (!read_up_to(fd.get(), bytes, rule.signature.size())) {
      return std::unexpected(file_error("unreadable", path, std::strerror(errno)));
    }
    if (bytes != rule.signature) {
      if (!read_up_to(fd.get(), bytes, kSignatureHeadBytes - bytes.size())) {
        return std::unexpected(file_error("unreadable", path, std::strerror(errno)));
      }
      return bytes;
    }
  }
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  // One byte past the limit tells a file that grew (or whose size was misstated) from one that fits.
  if (!read_up_to(fd.get(), bytes, static_cast<std::size_t>(limit) + 1 - bytes.size())) {
    return std::unexpected(file_error("unreadable", path, std::strerror(errno)));
  }
  if (bytes.size() > limit) {
    return std::unexpected(file_error("too_large", path, fmt::format("more than the {} bytes this verb reads", limit)));
  }
  return bytes;
}

std::expected<std::string, std::string> read_caller_bytes(std::string_view path, std::uintmax_t max_bytes) {
  auto bytes = read_caller_file(path, {.absolute = false, .max_bytes = max_bytes});
  if (!bytes) return std::unexpected(text_member(bytes.error(), "error"));
  return std::move(*bytes);
}

}  // namespace support
