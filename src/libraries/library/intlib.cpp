// compile_intlib: Zeziru compiles a library package into an integrated
// library, and the verb decides from the disk whether a new .IntLib appeared
// (a compile that stops on an error reports success and writes nothing) and
// whether every source the package lists was there to go into it.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace library {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// What compile_intlib compares before and after the compile: the time decides whether the file is
// new, and the size is reported as "bytes".
struct FileStamp {
  std::uint64_t size = 0;
  fs::file_time_type written;
};

// Empty for a missing file, a folder or a failed lookup. The error is checked after both queries,
// because on failure they return placeholder values that would pass for a real size or time.
std::optional<FileStamp> stamp_of(const std::string& path) {
  std::error_code ec;
  const fs::path p = support::local_path(path);
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  const auto written = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return FileStamp{size, written};
}

// Valid UTF-8 as it is; anything else one byte per character.
std::string package_text(const std::string& bytes) {
  // The paths read from this text end up in the JSON reply, and nlohmann throws when it dumps text
  // that is not valid UTF-8.
  if (eda_checks::jsonio::is_valid_utf8(bytes)) return bytes;
  std::string out;
  // The cast keeps bytes from 0x80 up in the range 128 to 255; where char is signed they would
  // turn negative.
  for (const char ch : bytes) eda_checks::text::append_utf8(out, static_cast<unsigned char>(ch));
  return out;
}

// A POSIX path of this machine keeps "/"; any other text is a Windows path.
bool posix_text(std::string_view path) { return path.starts_with('/') && path.find('\\') == std::string_view::npos; }

// For comparing paths, not for opening them: "C:/Out/A.IntLib" and "c:\out\a.intlib" come out
// equal.
std::string normalized(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return eda_checks::text::ascii_lower(text);
}

}  // namespace

// Works on the folder text first and on the disk second. The separator style is settled before
// trailing separators are cut, since the cut looks for that one character.
std::string find_intlib(std::string_view package, std::string folder) {
  const bool posix = posix_text(folder);
  if (!posix) {
    for (char& c : folder) {
      if (c == '/') c = '\\';
    }
  }
  while (!folder.empty() && folder.back() == (posix ? '/' : '\\')) folder.pop_back();
  // Package "C:\p\Amp.LibPkg" with folder "C:\p\out\" gives "C:\p\out\Amp.IntLib".
  const std::string candidate = folder + (posix ? "/" : "\\") + support::path_file_stem(package) + ".IntLib";
  std::error_code ec;
  if (fs::is_regular_file(support::local_path(candidate), ec)) return candidate;
  std::optional<std::pair<fs::file_time_type, std::string>> newest;
  // A folder that cannot be read sets ec, so the loop does not run and the candidate name is
  // returned.
  for (fs::directory_iterator it(support::local_path(folder), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = eda_checks::text::ascii_lower(support::path_text(it->path().extension()));
    if (ext != ".intlib") continue;
    // Kept apart from ec, which the loop condition tests: one file whose time cannot be read is
    // skipped without ending the walk.
    std::error_code time_ec;
    const auto written = fs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    // With equal times the file met later in the walk wins.
    if (!newest || written >= newest->first) newest = {written, support::path_text(it->path())};
  }
  // The missing name is returned so that the caller still has a path to stamp and to show in its
  // error.
  return newest ? newest->second : candidate;
}

// The file the compile should produce is worked out and stamped first, then the agent compiles,
// then the file actually found is stamped and compared. The agent's success alone is not enough:
// the reply is turned into a failure when no new file appeared or a listed source was absent.
json compile_intlib(const Ports& ports, const json& args) {
  const std::string package = support::arg_text_or(args, "libpkgPath", "");
  if (package.empty()) {
    return {{"success", false}, {"error", "libpkgPath (.LibPkg) is required; output = destination folder or .IntLib path"}};
  }
  std::error_code ec;
  if (!fs::is_regular_file(support::local_path(package), ec)) {
    return {{"success", false},
            {"errorCode", "libpkg_not_found"},
            {"error", "LibPkg not found: " + package},
            {"_hint", "libpkgPath is a path on the Windows machine running Zeziru. Check the folder and the .LibPkg name."}};
  }
  const std::string folder = support::path_folder_text(package);
  const std::string text = package_text(
      support::read_caller_file(package, {.absolute = false, .max_bytes = support::kMaxDocumentBytes}).value_or(std::string()));
  const std::vector<std::string> sources = next_project_document(folder, text);
  json missing = json::array();
  // Checked before the compile but reported after it, and just when a new IntLib was written; a
  // compile that wrote nothing is reported as that instead.
  for (const std::string& source : sources) {
    if (!fs::is_regular_file(support::local_path(source), ec)) missing.push_back(source);
  }

  const std::string output(eda_checks::text::trim(support::arg_text_or(args, "output", "")));
  std::string outfile;
  // For package "Amp.LibPkg", output "C:\out\X.IntLib" is taken as the file itself and "C:\out\"
  // becomes "C:\out\Amp.IntLib". An empty output leaves outfile empty, and the result is then
  // looked for in the output folder the agent names.
  if (eda_checks::text::ascii_lower(output).ends_with(".intlib")) {
    outfile = output;
  } else if (!output.empty()) {
    std::string dest = output;
    while (!dest.empty() && (dest.back() == '\\' || dest.back() == '/')) dest.pop_back();
    outfile = dest + (posix_text(dest) ? "/" : "\\") + support::path_file_stem(package) + ".IntLib";
  }
  if (!outfile.empty()) ensure_parent_dir(outfile);

  // Without an outfile the real output folder is not known until the agent replies, so the
  // "Project Outputs for" folder beside the package is assumed for the first stamp.
  const std::string expected =
      !outfile.empty() ? outfile
                       : find_intlib(package, folder + (posix_text(folder) ? "/" : "\\") + "Project Outputs for " +
                                                  support::path_file_stem(package));
  // Has to be taken before the agent call, or an older IntLib could not be told from a new one.
  const auto before = stamp_of(expected);
  // The two seconds let a file count when its recorded time falls slightly before this clock
  // reading.
  const auto start = fs::file_time_type::clock::now() - std::chrono::seconds(2);

  // The package goes along as the "path" parameter, so no document is opened beforehand.
  json reply = agent_op_on_document(ports, args, agent::cmd::compile_intlib, {{"path", package}, {"outfile", outfile}},
                                    std::nullopt, 300);
  if (!support::true_member(reply, "success")) return reply;
  const json* data = support::member(reply, "data");
  const std::string output_path = data ? support::text_member(*data, "projectOutputPath") : std::string();
  const std::string found = !outfile.empty() ? outfile : find_intlib(package, output_path);
  // The first stamp says something about the found file just when both paths name the same file.
  const bool same = normalized(found) == normalized(expected);
  const auto after = stamp_of(found);
  // For the same file the time must have moved forward: 10:00:00 before and after means not
  // written. Otherwise the file has to be no older than start, so for a call at 10:00:00 one
  // stamped 09:59:59 counts. A missing file gives false.
  const bool written = after && (before && same ? after->written > before->written : after->written >= start);

  reply["intlib"] = found;
  reply["sources"] = sources;
  reply["written"] = written;
  if (!written) {
    reply["success"] = false;
    reply["errorCode"] = "intlib_not_written";
    reply["error"] = "Zeziru compiled the LibPkg but no new IntLib appeared at " + found;
    reply["_hint"] =
        "A compile that stops on an error writes nothing. zeziru_compile {projectPath: <the .LibPkg>} lists Zeziru's "
        "messages for it (a source library not found, a symbol whose footprint is missing from the PcbLib).";
    return reply;
  }
  // The file does exist here, so "written" stays true and "intlib" still names it although success
  // becomes false.
  if (!missing.empty()) {
    const std::size_t n = missing.size();
    reply["success"] = false;
    reply["errorCode"] = "libpkg_sources_missing";
    reply["missingSources"] = missing;
    reply["error"] = "the LibPkg lists " + std::to_string(n) + " source librar" + (n == 1 ? "y" : "ies") + " that " +
                     (n == 1 ? "is" : "are") + " not on disk, so the IntLib was written without " +
                     (n == 1 ? "its parts" : "their parts");
    reply["_hint"] =
        "Fix the DocumentPath lines in the .LibPkg (they are relative to its folder) or put the libraries there, then "
        "compile again.";
    return reply;
  }
  // Reading through after is valid here, because written can be true just when after holds a
  // stamp.
  reply["bytes"] = after->size;
  reply["_hint"] =
      "The IntLib on disk was written by this call. Next: zeziru_install_library {libraryPath: intlib} to use it in "
      "Zeziru, or zeziru_list_library on it to check its parts.";
  return reply;
}

}  // namespace library
