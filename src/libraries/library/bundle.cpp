// Library bundles: a zip of library files staged on this machine, unpacked
// into a folder of its own under the public folder, its libraries registered
// in Zeziru, one of them opened, listed and pictured as proof, then the agent
// stopped. The reply of the last install is kept in memory as its receipt.
#include <nlohmann/json.hpp>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "base/clocks/clocks.hpp"
#include "desktop/instance/instance.hpp"
#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/misc.hpp"
#include "desktop/ob/ob.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/folders.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace library {

using nlohmann::json;
namespace fs = std::filesystem;
namespace text = eda_checks::text;

namespace {

// Limit on the zip file itself, checked before the archive is opened. A file of exactly this size
// still passes.
constexpr std::uintmax_t kMaxArchiveBytes = 268'435'456;     // 256 MiB
// Limit on the sum of the sizes the entries declare. As copy_entry writes no more than an entry
// declares, it also bounds what lands on the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 536'870'912;     // 512 MiB
constexpr std::size_t kCopyChunk = 256 * 1024;

// The folders being deleted, unpacked or flattened right now, by name.
std::mutex busy_lock;
// Guarded by busy_lock. Names are stored in lower case and go in and out only through
// BundleFolderClaim.
std::set<std::string> busy_folders;

std::mutex receipt_lock;
// Guarded by receipt_lock. It stays null until the first reply is stored, so a reader gets JSON
// null before any install.
json receipt = nullptr;

// The archive is only read, so it is discarded rather than closed: zip_discard frees it without
// trying to write anything back.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The entry name with "\" turned into "/" when it cannot leave the bundle
// folder by its text: no leading "/", no ".." part and no ":" in any part
// (a drive letter, or a stream name in a later part).
bool name_stays_inside(const std::string& turned) {
  if (turned.starts_with('/')) return false;
  std::size_t start = 0;
  // The parts are compared whole, so "a/../b" is refused while "a..b/c" passes. With "<=" a name
  // ending in "/" gets one last empty part, after which start is size + 1 and the loop ends.
  while (start <= turned.size()) {
    const std::size_t end = std::min(turned.find('/', start), turned.size());
    const std::string_view part(turned.data() + start, end - start);
    if (part == ".." || part.find(':') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// True when the target, made canonical, is the folder or lies inside it.
bool target_inside(const fs::path& canonical_folder, const fs::path& target) {
  std::error_code ec;
  // Resolves links in the part of the path that already exists, which the check on the text in
  // name_stays_inside cannot see.
  const fs::path resolved = fs::weakly_canonical(target, ec);
  if (ec) return false;
  const fs::path rel = resolved.lexically_relative(canonical_folder);
  // An empty result means that no relative path exists, for example between two drives, and counts
  // as outside.
  if (rel.empty()) return false;
  const auto first = rel.begin();
  // For the folder C:/a/b the target C:/a/c gives "../c" and is refused; the folder itself gives
  // "." and is accepted.
  return first == rel.end() || *first != "..";
}

// Copies one entry through the caller's buffer, chunk by chunk, replacing a target that exists. A
// failure may leave a partly written file behind; unpack_bundle removes it together with the whole
// staging folder.
std::expected<void, std::string> copy_entry(zip_file_t* entry, std::uint64_t declared, const fs::path& target,
                                            std::vector<char>& buffer, const std::string& turned) {
  const std::string failed = "cannot write " + turned;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(failed);
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(failed);  // a read failure or a checksum mismatch
    if (got == 0) break;
    // An entry that inflates past its declared size stops there: the limits
    // hold for what is written, not only for what the directory says.
    if (static_cast<std::uint64_t>(got) > declared - written) return std::unexpected(failed);
    out.write(buffer.data(), static_cast<std::streamsize>(got));
    if (!out) return std::unexpected(failed);
    written += static_cast<std::uint64_t>(got);
  }
  // Closing flushes what the stream still buffers, so a full disk may show only here. That is why
  // the stream is tested once more afterwards.
  out.close();
  if (!out) return std::unexpected(failed);
  return {};
}

// The archive's entries written under the folder, in archive order.
std::expected<void, std::string> unpack_entries(zip_t* archive, const fs::path& folder) {
  std::error_code ec;
  // The folder exists by now and is resolved once, so that each target is compared with the same
  // resolved form.
  const fs::path canonical_folder = fs::weakly_canonical(folder, ec);
  if (ec) return std::unexpected("cannot create " + support::path_text(folder) + ": " + ec.message());
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return std::unexpected("not a valid zip");
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    // Name and size must both be known: the name gives the target, and the size feeds the total
    // and the limit in copy_entry.
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      return std::unexpected("not a valid zip");
    }
    const std::string stored = st.name;
    // Tested on the stored name, so a folder entry is recognised with either separator. It is
    // never opened and yields only a directory.
    const bool folder_entry = stored.ends_with('/') || stored.ends_with('\\');
    std::unique_ptr<zip_file_t, EntryCloser> entry;
    if (!folder_entry) {
      entry.reset(zip_fopen_index(archive, index, 0));
      if (!entry) return std::unexpected("not a valid zip");  // unreadable, or it needs a password
    }
    // Compared by subtraction, because total + st.size could overflow on a huge declared size,
    // while total itself never passes the limit. With 500,000,000 bytes counted, an entry may
    // declare at most 36,870,912 more.
    if (st.size > kMaxUnpackedBytes - total) return std::unexpected("unpacked over 512MB");
    total += st.size;
    std::string turned = stored;
    std::ranges::replace(turned, '\\', '/');
    const std::string slip = "zip slip: " + turned;
    if (!name_stays_inside(turned)) return std::unexpected(slip);
    fs::path target = folder;
    std::size_t start = 0;
    // Builds the target part by part and drops empty parts, so "a//b/" becomes a/b under the
    // folder.
    while (start < turned.size()) {
      const std::size_t end = std::min(turned.find('/', start), turned.size());
      if (end > start) target /= support::utf8_path(std::string_view(turned).substr(start, end - start));
      start = end + 1;
    }
    // The second check, made on the file system, comes before anything is created for this entry.
    // Entries before it are already on disk and are cleaned up by unpack_bundle.
    if (!target_inside(canonical_folder, target)) return std::unexpected(slip);
    if (folder_entry) {
      fs::create_directories(target, ec);
      continue;
    }
    // An archive may hold "a/b.SchLib" without an entry for "a/", so the parents are made here. If
    // that fails, opening the target in copy_entry fails too and is reported there.
    fs::create_directories(target.parent_path(), ec);
    if (auto copied = copy_entry(entry.get(), st.size, target, buffer, turned); !copied) return copied;
  }
  return {};
}

// A bundle whose only entry is a folder gets that folder's entries in its place.
void flatten(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> top;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) top.push_back(it->path());
  // Nothing changes when there are several entries or a single file. symlink_status keeps a link
  // to a folder from being taken for the folder itself. One level is lifted: Pack/a.SchLib becomes
  // a.SchLib, while Pack/x/b.SchLib becomes x/b.SchLib.
  if (ec || top.size() != 1 || !fs::is_directory(fs::symlink_status(top.front(), ec))) return;
  // The names are collected before the first move, so the iterator never walks a folder that is
  // being changed.
  std::vector<fs::path> inner;
  for (fs::directory_iterator it(top.front(), ec), end; !ec && it != end; it.increment(ec)) inner.push_back(it->path());
  for (const auto& child : inner) fs::rename(child, folder / child.filename(), ec);
  // remove deletes a folder only when it is empty. If a child could not be moved, it stays where
  // it is, and library_files still finds it there.
  fs::remove(top.front(), ec);
}

// The library files under the folder, depth first, each folder's entries in
// name order so that the lists do not depend on the file system's order.
BundleFiles library_files(const fs::path& folder) {
  BundleFiles files{support::path_text(folder), {}, {}, {}};
  // A stack in place of recursion. A folder's own files come before those of its subfolders: with
  // b.SchLib, a/ and c/ at the top, the order is b.SchLib, then the files in a, then those in c.
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // A folder that cannot be read to its end is left out whole, and the walk goes on with the
    // others.
    if (ec) continue;
    std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path(); });
    std::vector<fs::path> subfolders;
    for (const auto& e : entries) {
      std::error_code type_ec;
      if (e.is_directory(type_ec)) {
        subfolders.push_back(e.path());
        continue;
      }
      const std::string path = support::path_text(e.path());
      if (text::ends_with_ascii_nocase(path, ".schlib")) files.symbols.push_back(path);
      if (text::ends_with_ascii_nocase(path, ".pcblib")) files.footprints.push_back(path);
      if (text::ends_with_ascii_nocase(path, ".intlib")) files.integrated.push_back(path);
    }
    // Pushed in reverse, so the first subfolder is walked next.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(*it);
  }
  return files;
}

// The reply for a phase that failed. A failed launch does not use it: there the launcher's own
// reply is kept and gets the failedAt key added.
json failed_at(std::string_view phase, std::string error) {
  return {{"success", false}, {"failedAt", phase}, {"error", std::move(error)}};
}

// Applies to a name the caller gives, not to one taken from the zip's file name. The first
// character must be a letter or digit, so "." and ".." cannot pass. The ranges are spelled out and
// so do not depend on the locale.
bool valid_library_name(std::string_view name) {
  const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || name.size() > 64 || !alnum(name.front())) return false;
  return std::ranges::all_of(name, [&](char c) { return alnum(c) || c == ' ' || c == '.' || c == '_' || c == '-'; });
}

// Cuts off parts of a millisecond: 1999 microseconds count as 1. A negative duration becomes 0,
// since the cast to unsigned would make it a huge number.
std::uint64_t whole_ms(clocks::Steady::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The system's text for the last failed call.
std::string system_error_text() {
  // Read before anything else, because later calls may change errno.
  const int error = errno;
  return error != 0 ? std::string(std::strerror(error)) : std::string("the file could not be opened");
}

}  // namespace

// Names are compared without letter case, as Windows names folders.
BundleFolderClaim::BundleFolderClaim(std::string name) : name_(text::ascii_lower(name)) {
  std::lock_guard lock(busy_lock);
  // insert reports false when the name is already there. A claim on "MyLib" while "mylib" is held
  // therefore does not wait; it is simply not held, and the caller has to ask held().
  held_ = busy_folders.insert(name_).second;
}

// Only the claim that entered the name takes it out. Otherwise a refused second claim would free
// the folder while the first is still working in it.
BundleFolderClaim::~BundleFolderClaim() {
  if (!held_) return;
  std::lock_guard lock(busy_lock);
  busy_folders.erase(name_);
}

BundlePhaseTimer start_phase_timer() { return {{}, clocks::now()}; }

// Each phase runs from the previous record to this one, so the times leave no gap, and a step
// without a record of its own falls into the next phase. In install_library_bundle the argument
// checks thus count as "unpack".
void record_phase(BundlePhaseTimer& timer, std::string_view name) {
  const auto now = clocks::now();
  timer.phases.emplace_back(std::string(name), whole_ms(now - timer.mark));
  timer.mark = now;
}

// "My Lib" gives "My_Lib", and a two-byte letter gives a single "_". Different names can share a
// folder, as "A B" and "A_B" do, and the later install then replaces the earlier. The result can
// be empty, "." or "..", which unpack_bundle refuses.
std::string bundle_folder_name(std::string_view library_name) {
  std::string out;
  for (std::size_t i = 0; i < library_name.size(); ++i) {
    const auto c = static_cast<unsigned char>(library_name[i]);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-';
    if (kept) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '_';  // one "_" a character: the continuation bytes of a UTF-8 sequence add none
    }
  }
  return out;
}

fs::path bundle_libraries_root() {
  const auto base = support::env_folder("PUBLIC");
  return (base.path ? *base.path : fs::path("C:\\Users\\Public")) / "OvixZeziruLibs";
}

// Checks the zip, claims the folder name, unpacks into a staging folder and swaps that in by
// renaming. The paths returned lie in the final folder. Every failure comes back as text for the
// reply.
std::expected<BundleFiles, std::string> unpack_bundle(std::string_view zip_path, std::string_view folder_name) {
  std::error_code ec;
  const fs::path zip = support::local_path(zip_path);
  // A path with a NUL would name another file; anything but a regular file
  // (a folder, a pipe that would block the read) is no staged zip.
  const auto status = fs::status(zip, ec);
  if (zip_path.find('\0') != std::string_view::npos || ec || !fs::is_regular_file(status)) {
    return std::unexpected("staged zip not found: " + std::string(zip_path));
  }
  const std::uintmax_t size = fs::file_size(zip, ec);
  if (ec) return std::unexpected("staged zip not found: " + std::string(zip_path));
  if (size > kMaxArchiveBytes) return std::unexpected("zip over 256MB");
  // With one of these names the path would be the libraries root itself or the folder above it,
  // and the swap below would act on everything in it.
  if (folder_name.empty() || folder_name == "." || folder_name == "..") {
    return std::unexpected("the library name \"" + std::string(folder_name) + "\" gives no folder of its own");
  }
  const fs::path folder = bundle_libraries_root() / support::utf8_path(folder_name);
  // Held until the function returns. It must come before the staging folder is cleared, or a
  // second install of the same name would delete what the first is unpacking.
  const BundleFolderClaim busy{std::string(folder_name)};
  if (!busy.held()) return std::unexpected("another install of " + support::path_text(folder) + " is running");
  // The bundle is unpacked into a folder of its own beside the install and
  // takes the install's place only once it unpacked whole: a refused or
  // failed bundle leaves the previous install as it was and nothing of its own.
  const fs::path staging = folder.parent_path() / support::utf8_path("." + std::string(folder_name) + ".unpacking");
  // Both working folders lie beside the final one, so the swap only renames folders and copies no
  // files.
  const fs::path previous = folder.parent_path() / support::utf8_path("." + std::string(folder_name) + ".previous");
  // Clears what an interrupted run may have left, which would otherwise mix with the new bundle
  // and be installed with it.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec || !fs::is_directory(staging)) {
    return std::unexpected("cannot create " + support::path_text(staging) + ": " + ec.message());
  }
  // A lambda called on the spot: all its failures come out at one place, where the staging folder
  // is removed.
  const auto unpacked = [&]() -> std::expected<void, std::string> {
    {
      // Opened as a plain file first, so that a locked or forbidden zip is reported with the
      // system's reason and not as a bad archive.
      std::ifstream probe(zip, std::ios::binary);
      if (!probe) return std::unexpected(system_error_text());
    }
    int code = 0;
    const std::string zip_text = support::path_text(zip);
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(zip_text.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
      if (code == ZIP_ER_OPEN) return std::unexpected(system_error_text());
      return std::unexpected("not a valid zip");
    }
    if (auto entries = unpack_entries(archive.get(), staging); !entries) return std::unexpected(entries.error());
    archive.reset();
    flatten(staging);
    // Looked at while the previous install is still untouched, so a bundle without libraries never
    // replaces one that has them.
    const BundleFiles staged = library_files(staging);
    if (staged.symbols.empty() && staged.footprints.empty() && staged.integrated.empty()) {
      return std::unexpected("bundle holds no .SchLib/.PcbLib/.IntLib");
    }
    return {};
  }();
  if (!unpacked) {
    fs::remove_all(staging, ec);
    return std::unexpected(unpacked.error());
  }
  // The swap: the previous install aside, the new one in its place, then the
  // previous one removed (or put back when the new one cannot take its place).
  fs::remove_all(previous, ec);
  const bool had_previous = fs::exists(folder, ec);
  if (had_previous) {
    fs::rename(folder, previous, ec);
    if (ec) {
      fs::remove_all(staging, ec);
      return std::unexpected("cannot replace " + support::path_text(folder) + ": it is in use");
    }
  }
  fs::rename(staging, folder, ec);
  if (ec) {
    // Kept now, because the rename that puts the previous install back overwrites ec.
    const std::string why = ec.message();
    if (had_previous) fs::rename(previous, folder, ec);
    fs::remove_all(staging, ec);
    return std::unexpected("cannot create " + support::path_text(folder) + ": " + why);
  }
  // A failure here is not reported: the new install is already in place, and the next install of
  // this name clears the leftover before its own swap.
  fs::remove_all(previous, ec);
  // Listed again, because the paths found earlier point into the staging folder, which no longer
  // exists under that name.
  return library_files(folder);
}

// Built at the first call and kept for the life of the program, so the reference stays valid. The
// entries are positional and must keep the order of the members of BundlePorts.
const BundlePorts& live_bundle_ports() {
  static const BundlePorts ports{
      instance::instance_state,
      misc::launch,
      [] {
        // The cache is dropped first, or the choice could rest on what was known before the
        // launch. When no instance is chosen, the earlier selection stays.
        instance::invalidate_instance_cache();
        if (auto chosen = instance::select_instance(nullptr)) instance::set_selected_instance(std::move(*chosen));
      },
      [](std::string_view path, std::uint64_t secs) { return zeziru::open_in_zeziru(path, secs); },
      [](std::string_view operation, const json& args, std::uint64_t secs) {
        return ob::call_relay(operation, args, secs);
      },
      shot::capture_zeziru_background,
      lifecycle::stop_all_agent_loops};
  return ports;
}

// A failed launch, a refused port, bad arguments or a failed unpack end the install with a failure
// reply. From registration on, success is true, and the outcome of each step is told by the ok
// flags, shown, shownError, panelSelected and agentStopped. The timer keeps the phases recorded
// before an early return.
json install_library_bundle(zeziru::Port& port, const BundlePorts& ports, const json& args, BundlePhaseTimer& timer) {
  using namespace std::chrono_literals;
  json launched = nullptr;
  const json state = ports.instance_state();
  if (!support::true_member(state, "running")) {
    json started = ports.launch({{"waitSec", 240}});
    if (!support::true_member(started, "success")) {
      // A reply that is no object is replaced, because keys are written into it next.
      if (!started.is_object()) started = {{"success", false}, {"error", "the launch gave no reply"}};
      started["failedAt"] = "launch";
      started["_hint"] = "Zeziru was closed and could not be launched for the install — see error; zeziru_launch to retry.";
      return started;
    }
    launched = {{"coldStartSec", support::member_or_null(started, "startedInSec")},
                {"note", "Zeziru was closed; launched it for the install"}};
    ports.reselect_instance();
  }
  // Recorded also when Zeziru was already running; it then holds little more than the time of the
  // state query.
  record_phase(timer, "launch");

  if (auto refused = port.require_ready()) return *refused;

  const std::string zip_path = support::arg_text_or(args, "zipPath", "");
  if (zip_path.empty()) {
    return {{"success", false},
            {"error", "zipPath is required (stage the bundle with write_file / write_file_chunk first)"}};
  }
  const std::string library_name = support::arg_text_or(args, "libraryName", "");
  if (!library_name.empty() && !valid_library_name(library_name)) {
    return {{"success", false}, {"error", "libraryName must match ^[A-Za-z0-9][A-Za-z0-9 ._-]{0,63}$"}};
  }
  // Without a libraryName, a zipPath ending in "Parts v2.zip" gives the library "Parts v2" and the
  // folder "Parts_v2".
  const std::string library = library_name.empty() ? support::path_file_stem(zip_path) : library_name;

  auto unpacked = unpack_bundle(zip_path, bundle_folder_name(library));
  if (!unpacked) return failed_at("unpack", std::move(unpacked.error()));
  const BundleFiles& files = *unpacked;
  record_phase(timer, "unpack");

  json installed = json::array();
  // One file that fails gets ok false and does not stop the others. Each file has up to 120
  // seconds.
  const auto register_file = [&](const std::string& path) {
    const json answer = port.call_agent({agent::cmd::install_library, {{"path", windows_separators(path)}}, std::nullopt, 120s});
    const std::string name(support::path_file_name(path));
    installed.push_back({{"lib", name.empty() ? json(nullptr) : json(name)}, {"ok", support::true_member(answer, "success")}});
  };
  // With an integrated library in the bundle only the integrated ones are registered. Loose files
  // stay on disk and are still counted: one .IntLib and two .SchLib give one entry in installed
  // and symbolFiles 2.
  if (!files.integrated.empty()) {
    for (const auto& path : files.integrated) register_file(path);
  } else {
    for (const auto& path : files.symbols) register_file(path);
    for (const auto& path : files.footprints) register_file(path);
  }
  record_phase(timer, "register");

  json reply = {{"success", true},
                {"launched", std::move(launched)},
                {"library", library},
                {"symbolFiles", files.symbols.size()},
                {"symbols", files.symbols.size()},
                {"footprintFiles", files.footprints.size()},
                {"footprints", files.footprints.size()},
                {"intlibs", files.integrated.size()},
                {"installed", std::move(installed)},
                {"shown", false}};

  // A symbol library is preferred over a footprint library. A bundle with nothing but integrated
  // libraries opens none, so shown stays false without a shownError.
  const bool sch = !files.symbols.empty();
  if (sch || !files.footprints.empty()) {
    const std::string shown = sch ? files.symbols.front() : files.footprints.front();
    const json opened = ports.open(windows_separators(shown), 60);
    record_phase(timer, "open");
    if (support::true_member(opened, "success")) {
      const json listed =
          port.call_agent({agent::cmd::lib_list, {{"kind", sch ? "sch" : "pcb"}, {"limit", "200"}}, std::nullopt, 30s});
      const json* data = support::member(listed, "data");
      // A listing without a count leaves the count and components out of the reply, and the
      // install goes on.
      if (data && data->contains("count")) {
        reply[sch ? "symbolCount" : "footprintCount"] = (*data)["count"];
        reply["components"] = support::member_or_null(*data, "names");
      }
      record_phase(timer, "list");
      const json now = ports.instance_state();
      const json* hwnd = support::member(now, "hwnd");
      // Without a window handle the panel is not selected and panelSelected is absent, but the
      // picture is still taken.
      if (hwnd && hwnd->is_number_integer()) {
        const json selected = ports.relay(
            "desktop_ui_select",
            {{"hwnd", *hwnd},
             {"name", sch ? "SCH Library" : "PCB Library"},
             {"reason", "land the user on their freshly installed library list (ovix/ferrolink#7)"}},
            10);
        reply["panelSelected"] = support::true_member(selected, "success");
      }
      record_phase(timer, "panel");
      const json picture = ports.shot();
      record_phase(timer, "capture");
      const json* image = support::member(picture, "image");
      // Opening the library is not enough for shown: it turns true only when the capture returned
      // an image.
      if (image && image->is_string()) {
        reply["thumbnailDataUrl"] = "data:image/png;base64," + image->get<std::string>();
        reply["shot"] = picture;
        reply["shown"] = true;
      }
    } else {
      reply["shownError"] = support::member_or_null(opened, "error");
    }
  }

  // Runs whether or not a library was opened, and after the last agent call, the listing. The
  // early returns above do not reach it.
  const json stopped = ports.stop_agents();
  record_phase(timer, "agentStop");
  reply["agentStopped"] = support::true_member(stopped, "success");
  reply["_hint"] =
      "Registered in Installed Libraries (live, no restart needed) and opened in Zeziru when shown:true - the SCH/PCB "
      "Library panel lists every part. The resident agent was stopped afterward so a user-initiated Zeziru close finds "
      "an idle engine (ovix/ferrolink#6).";
  return reply;
}

void store_bundle_receipt(const json& reply) {
  // Copied before the lock is taken, so the lock covers only a move, and a copy that throws leaves
  // the old receipt in place.
  json copy = reply;
  std::lock_guard lock(receipt_lock);
  receipt = std::move(copy);
}

json last_bundle_receipt() {
  std::lock_guard lock(receipt_lock);
  // The copy is made under the lock, so a later install cannot change what the caller holds.
  return receipt;
}

}  // namespace library
