// The one path layer for files the service touches on a caller's behalf: a
// drive path mapped onto this machine's disk, path texts compared as Windows
// compares them, bounded reads, and the one way to write a caller's output
// (what a write may replace). Reading what callers name starts with
// read_caller_file in support.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/support/support.hpp"

namespace support {

// The setting that names the folder of this machine holding the drives a
// drive path (C:\..., C:/...) names elsewhere than on Windows: drive C is its
// subfolder drive_c, drive D drive_d, as on the played machine's disk.
inline constexpr std::string_view kDriveRootSetting = "FERROLINK_DRIVE_ROOT";

// A file Zeziru made that the service copies to where its caller said (a STEP
// of a large board, a PDF of many sheets).
inline constexpr std::uintmax_t kMaxOutputBytes = 1024ull * 1024 * 1024;

// The file of this machine that a caller's path text names. On Windows the
// path as given. Elsewhere a drive path lies under the drive root (its
// backslashes read as slashes, "." and ".." taken as Windows takes them, never
// above the drive), and any other path is taken as it is. Refused with
// bad_args: a NUL, a relative path when `absolute`, a drive path without the
// drive root set (no_drive_root, naming the setting) and a network share path
// on a machine that has no shares.
std::expected<std::filesystem::path, nlohmann::json> host_path(std::string_view path, bool absolute);
// host_path of a path that may be relative, for a file operation of the
// service's own: the empty path when it cannot be mapped, on which every file
// operation fails (so an unmapped drive path is never taken as a relative one).
std::filesystem::path local_path(std::string_view path);
// True when two path texts name the same file as Windows reads them: "/" and
// "\" alike, letters in any case.
bool same_path_text(std::string_view a, std::string_view b);

// read_caller_file of a path that may be relative (one the played Zeziru or a
// project file named), bounded by `max_bytes`; the refusal's error text
// otherwise. For readers that answer a failure in their own words.
std::expected<std::string, std::string> read_caller_bytes(std::string_view path,
                                                          std::uintmax_t max_bytes = kMaxDocumentBytes);

// What a verb allows of a file it writes where its caller says.
struct OutputRule {
  // An existing regular file may be replaced (the verb's `overwrite: true`).
  bool overwrite = false;
  // The extensions of the verb's own formats, lower case with their dot
  // (".step"): an existing file of another extension is never replaced. Empty
  // when the verb writes any kind of file.
  std::vector<std::string_view> formats;
  // The output's missing folders are made before it is written.
  bool make_folders = false;
};
// Where a verb's output goes: a folder its caller named, or the verb's own
// (beside its input, made for it), where its earlier output of its formats is
// replaced as the verb runs again.
enum class OutputFolder { callers, own };
// The rule of a verb's output: its `overwrite` argument and its formats; in
// the verb's own folder its formats are replaced without `overwrite`.
OutputRule output_rule(const nlohmann::json& args, std::vector<std::string_view> formats, bool make_folders = false,
                       OutputFolder folder = OutputFolder::callers);
// The checks before a write to a caller-named path: the path mapped as
// host_path maps it (a relative path is refused); a target that exists and is
// not a regular file (a folder, a FIFO, a device, a link) is refused
// (not_a_file); an existing file without `overwrite` (exists), and with it
// when its extension is none of the verb's formats (exists). Each error names
// the path as given. The file of this machine to write otherwise.
std::expected<std::filesystem::path, nlohmann::json> output_path(std::string_view path, const OutputRule& rule);
// The one way to write a file a caller names: output_path's checks, then the
// bytes through a temporary file and a rename. Without `overwrite` the file
// takes its name only if the name is still free then, so a file put there
// meanwhile is never replaced. The file written, or the refusal (write_failed
// when the system refuses).
std::expected<std::filesystem::path, nlohmann::json> write_output_file(std::string_view path, std::string_view bytes,
                                                                       const OutputRule& rule);
// A file the service or Zeziru made (under a folder of the service's own) put
// where the caller said, as write_output_file writes.
std::expected<std::filesystem::path, nlohmann::json> copy_to_output(const std::filesystem::path& from,
                                                                    std::string_view path, const OutputRule& rule);

// write_file_atomic that gives the file its name only while the name is free:
// an existing file (or anything else there) answers the system's "File exists".
std::expected<void, std::string> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace support
