/*
 * Finds the Zeziru program folders of this machine and keeps the result for a short time. A lookup
 * in find_zeziru_installs answers from g_kept while that is fresh; otherwise scan_installs gathers
 * the registry builds and then the matching folders and passes both through install_to_json, which
 * drops duplicates and folders without X2.EXE. The records are then sorted by major number. g_kept
 * is shared by all threads and guarded by g_kept_mutex, which is released during the slow scan, so
 * a generation count tells whether the list was forgotten in between.
 */
#include "desktop/installs/installs.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "base/clocks/clocks.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace installs {
namespace {

constexpr std::string_view kBuildsKey = "SOFTWARE\\Zeziru\\Builds";
// Bounds the enumeration, so it ends even if the registry keeps giving names.
constexpr std::uint32_t kMaxBuilds = 64;

std::vector<RegistryBuild> registry_builds() {
  std::vector<RegistryBuild> builds;
  const auto root = win32::open_key_64(win32::RegRoot::local_machine, kBuildsKey);
  // A key that is missing or cannot be opened gives no registry builds; the folder scan still runs
  // after it.
  if (!root) return builds;
  for (std::uint32_t index = 0; index < kMaxBuilds; ++index) {
    const auto name = win32::reg_subkey_name(*root, index);
    // Subkeys are numbered from 0 without gaps, so the first index without a name ends the list. A
    // named subkey that cannot be opened is only skipped.
    if (!name) break;
    std::string path(kBuildsKey);
    path += '\\';
    path += *name;
    const auto sub = win32::open_key_64(win32::RegRoot::local_machine, path);
    if (!sub) continue;
    RegistryBuild build;
    build.name = read_reg_string(*sub, "Display Name");
    if (build.name.empty()) build.name = read_reg_string(*sub, "Name");
    build.programs_path = read_reg_string(*sub, "ProgramsInstallPath");
    build.documents_path = read_reg_string(*sub, "DocumentsInstallPath");
    build.version = read_reg_string(*sub, "FullBuild");
    if (build.version.empty()) build.version = read_reg_string(*sub, "Version");
    builds.push_back(std::move(build));
  }
  return builds;
}

// Candidate folders of the scan: "<drive>\<Program Files>\Zeziru\AD*" in listing order.
std::vector<std::string> folder_candidates() {
  std::vector<std::string> candidates;
  for (const auto& drive : win32::fixed_drive_roots()) {
    for (const char* root : {"Program Files", "Program Files (x86)"}) {
      const std::string folder = support::join_path_text(support::join_path_text(drive, root), "Zeziru");
      const auto entries = win32::folder_entries(folder);
      if (!entries) continue;
      for (const auto& entry : *entries) {
        // Two letters are enough of a test here: install_to_json later drops every entry that
        // holds no X2.EXE, plain files included.
        if (entry.size() >= 2 && (entry[0] == 'A' || entry[0] == 'a') && (entry[1] == 'D' || entry[1] == 'd')) {
          candidates.push_back(support::join_path_text(folder, entry));
        }
      }
    }
  }
  return candidates;
}

// The sort key of a record. The number is stored as text and has to be parsed back, since
// comparing the texts would put "9" above "24". A missing or unreadable value counts as 0 and
// sorts last.
std::uint64_t major_number(const nlohmann::json& install) {
  const auto it = install.find("major");
  if (it == install.end() || !it->is_string()) return 0;
  std::uint64_t major = 0;
  const std::string& text = it->get_ref<const std::string&>();
  std::from_chars(text.data(), text.data() + text.size(), major);
  return major;
}

// The list last worked out, when, and a count that each forgetting raises,
// so a lookup that ran while the list was forgotten does not keep its answer.
struct Kept {
  std::shared_ptr<const nlohmann::json> found;
  clocks::Steady::time_point taken;
  std::uint64_t generation = 0;
};
std::mutex g_kept_mutex;
Kept g_kept;

bool still_fresh(clocks::Steady::time_point taken) {
  const auto age = clocks::now() - taken;
  // A negative age, from a clock that went back, counts as stale; otherwise the list could be kept
  // far longer than kInstallsKept.
  return age >= clocks::Steady::duration::zero() && age < kInstallsKept;
}

nlohmann::json scan_installs() {
  nlohmann::json found = nlohmann::json::array();
  std::set<std::string> seen;
  // Registry builds go first because the first record of a folder wins, and only these can carry a
  // name, a version and a documents folder.
  for (const auto& build : registry_builds()) install_to_json(seen, trim_path_end(build.programs_path), build, found);
  for (const auto& folder : folder_candidates()) install_to_json(seen, trim_path_end(folder), std::nullopt, found);
  // The stable sort keeps registry records ahead of folder records of the same major number.
  std::stable_sort(found.begin(), found.end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) { return major_number(a) > major_number(b); });
  return found;
}

}  // namespace

std::string trim_path_end(std::string_view text) {
  std::string out(support::trim_unicode(text));
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

std::string read_reg_string(const win32::RegKey& key, std::string_view name) {
  return win32::reg_string_value(key, name).value_or("");
}

void push_unique(std::vector<std::string>& list, std::string_view text) {
  // The spelling that came first stays: with "C:\Docs" in the list, "c:\docs" is not added.
  if (std::ranges::none_of(list, [&](const std::string& t) { return eda_checks::text::iequals_ascii(t, text); })) {
    list.emplace_back(text);
  }
}

std::uint64_t major_of(std::string_view base) {
  const auto cut = base.find_last_of("\\/");
  // The base must come without a trailing separator, as trim_path_end leaves it: "C:\Zeziru\AD24"
  // gives the piece "AD24" and so 24, while "C:\Zeziru\AD24\" would give an empty piece and 0.
  const std::string_view piece = cut == std::string_view::npos ? base : base.substr(cut + 1);
  std::string digits;
  for (const char c : piece) {
    if (c >= '0' && c <= '9') digits += c;
  }
  std::uint64_t major = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  return r.ec == std::errc() ? major : 0;
}

void install_to_json(std::set<std::string>& seen, std::string_view base, const std::optional<RegistryBuild>& build,
                     nlohmann::json& out) {
  if (base.empty()) return;
  // Windows paths ignore case, so the lower-cased text serves as the key while the record keeps
  // the spelling it was given.
  const std::string key = eda_checks::text::ascii_lower(base);
  if (seen.contains(key)) return;
  const std::string exe = support::join_path_text(base, "X2.EXE");
  if (!win32::is_file(exe)) return;
  seen.insert(key);
  nlohmann::json install = {{"base_dir", base},
                            {"exe", exe},
                            {"installed", true},
                            {"major", std::to_string(major_of(base))},
                            {"source", build ? "registry" : "folder"},
                            {"system_dir", support::join_path_text(base, "System")}};
  // Values the registry lacks are left out instead of stored empty, so install_paths can take a
  // present "documents_dir" as usable.
  if (build) {
    if (!build->name.empty()) install["name"] = build->name;
    if (!build->version.empty()) install["version"] = build->version;
    if (!support::trim_unicode(build->documents_path).empty()) install["documents_dir"] = trim_path_end(build->documents_path);
  }
  out.push_back(std::move(install));
}

nlohmann::json find_zeziru_installs() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(g_kept_mutex);
    if (g_kept.found && still_fresh(g_kept.taken)) return *g_kept.found;
    // Remembered before the scan and compared after it: if forget_zeziru_installs ran meanwhile,
    // the result still goes to this caller but is not kept.
    generation = g_kept.generation;
  }
  // The registry and the folders are read outside the lock.
  auto found = std::make_shared<const nlohmann::json>(scan_installs());
  std::lock_guard lock(g_kept_mutex);
  if (g_kept.generation == generation) {
    g_kept.found = found;
    g_kept.taken = clocks::now();
  }
  return *found;
}

void forget_zeziru_installs() {
  std::lock_guard lock(g_kept_mutex);
  g_kept.found.reset();
  // Raised even when nothing was kept, because a scan may be under way whose result must not be
  // stored.
  ++g_kept.generation;
}

std::optional<nlohmann::json> first_zeziru_install() {
  const nlohmann::json found = find_zeziru_installs();
  if (!found.is_array() || found.empty()) return std::nullopt;
  return found[0];
}

std::vector<std::string> install_paths(const nlohmann::json& found, const std::optional<std::string>& exe_path) {
  std::vector<std::string> folders;
  if (!found.is_array()) return folders;
  const auto documents = [](const nlohmann::json& install) -> std::optional<std::string> {
    const auto it = install.find("documents_dir");
    if (it == install.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (exe_path) {
    std::string wanted = *exe_path;
    std::replace(wanted.begin(), wanted.end(), '/', '\\');
    wanted = eda_checks::text::to_lower(wanted);
    // First pass: only installs whose program equals the wanted path, so their documents folders
    // lead the list.
    for (const auto& install : found) {
      const auto exe = install.find("exe");
      if (exe == install.end() || !exe->is_string()) continue;
      std::string lower = eda_checks::text::to_lower(exe->get_ref<const std::string&>());
      // The install's `exe` is compared the same way on both sides, so POSIX
      // paths of this machine match as well as Windows ones.
      std::replace(lower.begin(), lower.end(), '/', '\\');
      if (lower != wanted) continue;
      if (const auto folder = documents(install)) push_unique(folders, *folder);
    }
  }
  // Second pass over every install; push_unique drops the folders the first pass has already
  // added.
  for (const auto& install : found) {
    if (install.is_object()) {
      if (const auto folder = documents(install)) push_unique(folders, *folder);
    }
  }
  return folders;
}

}  // namespace installs
