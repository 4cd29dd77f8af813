// Reading what callers name: their files (the one path helper every verb that
// reads a caller's file goes through) and their JSON (nesting, texts).
#include "support/support.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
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
// O_CLOEXEC keeps the descriptor out of programs started by exec, and O_NOCTTY keeps a terminal
// named by the path from becoming the controlling terminal.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
#endif
// Bytes read a call at most.
constexpr std::size_t kReadChunkBytes = 1 << 20;

nlohmann::json file_error(std::string_view code, std::string_view path, std::string_view what) {
  return error_reply(code, fmt::format("{}: {}", path, what),
                     "Name an existing regular file on this machine by its absolute path.");
}

// Owns one descriptor and closes it at the end of its scope, which covers every early return in
// read_caller_file. Copies are deleted because two owners would close the same number twice. A
// negative value from a failed open is held but not closed.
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
  // True also covers a file that ends before the limit, so the caller has to look at the size of
  // `out` for a short read. On failure `out` keeps the bytes read so far.
  while (limit > 0) {
    const std::size_t want = std::min(limit, kReadChunkBytes);
    const std::size_t at = out.size();
    // Grown before the read and cut to what really arrived after it, so no zero filling is left in
    // `out` on any way out.
    out.resize(at + want);
    const auto got = ::read(fd, out.data() + at, static_cast<unsigned>(want));
    if (got < 0) {
      // A signal interrupted the call before any byte came, so the read is simply repeated.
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

}  // namespace

// Walks with its own stack, so deep input cannot exhaust the call stack. A scalar fits any limit
// and the outermost container is level 1: with a limit of 2, [[1]] passes and [[[1]]] fails at its
// third level.
bool nesting_within(const nlohmann::json& value, std::size_t limit) {
  // Each entry: a container and its depth; scalars never enter the stack.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack;
  if (value.is_structured()) stack.emplace_back(&value, 1);
  while (!stack.empty()) {
    // Copied out, not referenced, because pop_back destroys the entry.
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
    // One level less than the maximum, because the args object around the value is itself the
    // first level.
    if (!nesting_within(value, kMaxArgDepth - 1)) {
      return error_reply("bad_args",
                         fmt::format("{} is nested too deeply (more than {} levels)", shown_name(key), kMaxArgDepth),
                         kShapeHint);
    }
    // Goes through the text values at any depth below this argument, so that the refusal can name
    // the top-level key the caller sent.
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

// An absent key is a success with an empty optional. JSON null is present and no string, so it is
// refused like a number.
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
    // The first key present decides, and the order of `keys` is their priority. If its value is
    // refused, later keys are not tried, even when they hold a good text.
    if (member(args, key)) return text_arg(args, key);
  }
  return std::optional<std::string>();
}

std::string shown_name(std::string_view name) {
  if (name.size() <= kMaxShownNameBytes) return std::string(name);
  // name[cut] is the first byte left out. If it is a continuation byte, the cut would split a
  // character, so it moves back to that character's lead byte and drops it whole. The size shown
  // is that of the full name.
  std::size_t cut = kMaxShownNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}...(cut, {} bytes)", name.substr(0, cut), name.size());
}

std::string url_without_user_info(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme_end + 3;
  // Without a path, query or fragment the search gives npos, which min turns into the end of the
  // text.
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  // The last @ counts, since a password may hold one: u:a@b@host leaves host. The search stops at
  // the authority's end, so an @ in the path or query stays.
  const auto at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

bool is_absolute_path_text(std::string_view text) {
  if (text.starts_with('/') || text.starts_with("\\\\")) return true;
  const bool letter = !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  // The separator is required because "C:name" is relative to the current folder of that drive.
  return letter && text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

std::optional<nlohmann::json> path_text_refusal(std::string_view path, bool absolute) {
  // stat and open take C strings that end at the first NUL, so the file reached would be another
  // than the one named.
  if (path.find('\0') != std::string_view::npos) {
    return error_reply("bad_args", "the path must not contain a NUL character", kNulHint);
  }
  if (absolute && !is_absolute_path_text(path)) {
    return error_reply("bad_args", fmt::format("{}: an absolute path is required", path),
                       "Name the file from the root of its drive (C:\\... or /...).");
  }
  return std::nullopt;
}

std::optional<nlohmann::json> check_caller_file(std::string_view path, const FileRule& rule) {
  if (auto refused = path_text_refusal(path, rule.absolute)) return refused;
  struct stat st{};
  const std::string name(path);
  if (::stat(name.c_str(), &st) != 0) {
    // Saved at once, because later library calls may change errno.
    const int e = errno;
    // ENOTDIR means that a parent in the path is no folder, so the named file cannot exist either.
    if (e == ENOENT || e == ENOTDIR) return file_error("not_found", path, std::strerror(e));
    return file_error("unreadable", path, std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) return file_error("not_a_file", path, "not a regular file");
  // A max_bytes of 0 sets no limit here, whereas read_caller_file then applies kMaxDocumentBytes.
  if (rule.max_bytes > 0 && static_cast<std::uintmax_t>(st.st_size) > rule.max_bytes) {
    return file_error("too_large", path, fmt::format("{} bytes, more than the {} this verb reads", st.st_size, rule.max_bytes));
  }
  return std::nullopt;
}

std::expected<std::string, nlohmann::json> read_caller_file(std::string_view path, const FileRule& rule) {
  if (auto refused = check_caller_file(path, rule)) return std::unexpected(std::move(*refused));
  const std::string name(path);
  const Fd fd(::open(name.c_str(), kOpenFlags));
  if (fd.get() < 0) {
    const int e = errno;
    return std::unexpected(file_error(e == ENOENT ? "not_found" : "unreadable", path, std::strerror(e)));
  }
  struct stat st{};
  // Type and size are tested again on the open descriptor, because the path may lead to another
  // file since the first check. fstat describes the very file that is read below.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(file_error("unreadable", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(file_error("not_a_file", path, "not a regular file"));
  const std::uintmax_t limit = rule.max_bytes > 0 ? rule.max_bytes : kMaxDocumentBytes;
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    return std::unexpected(
        file_error("too_large", path, fmt::format("{} bytes, more than the {} this verb reads", st.st_size, limit)));
  }
  std::string bytes;
  if (!rule.signature.empty()) {
    if (!read_up_to(fd.get(), bytes, rule.signature.size())) {
      return std::unexpected(file_error("unreadable", path, std::strerror(errno)));
    }
    // A wrong or too short start is no error here: the first bytes, 512 at most, are returned as a
    // success, and the caller has to compare the signature itself. The subtraction needs a
    // signature of at most 512 bytes.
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
  // With a limit of 100 and an 8-byte signature already in, at most 93 more bytes are asked for. A
  // total of 101 means too large; 100 or fewer is accepted.
  if (bytes.size() > limit) {
    return std::unexpected(file_error("too_large", path, fmt::format("more than the {} bytes this verb reads", limit)));
  }
  return bytes;
}

}  // namespace support
