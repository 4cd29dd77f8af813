// Zeziru's command catalogue: the ".rcs" resource files of the install's
// System folder declare every server command with its captions, shortcuts,
// parameter strings and descriptions. The catalogue is built from them without
// Zeziru running and kept in one process-wide slot for an hour.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/clocks/clocks.hpp"
#include "desktop/installs/installs.hpp"
#include "eda_base/jsonio.hpp"
#include "zeziru/misc/internal.hpp"
#include "files/schdoc/schdoc.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace misc {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kCatalogueLife = std::chrono::seconds(3600);

struct Catalogue {
  std::map<std::string, json> commands;  // by command text, byte order
  json servers = json::object();         // server name -> distinct commands
};

// The slot holds one folder's catalogue and is replaced as a whole. The catalogue is shared and
// const, so a caller still reading an old one is not disturbed by a replacement.
struct CachedCatalogue {
  std::string folder;
  clocks::Steady::time_point built;
  std::shared_ptr<const Catalogue> catalogue;
};

std::mutex g_cache_mutex;
std::optional<CachedCatalogue> g_cache;

// Tests ASCII characters by hand, independent of the locale. The bytes of multi-byte UTF-8
// characters match neither this nor is_name_char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The result is a view into the caller's text, as with trim_end, so that text must outlive it.
std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The Name='value' items of an attribute text, in order.
std::vector<std::pair<std::string, std::string>> attribute_items(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> items;
  std::size_t i = 0;
  while (i < text.size()) {
    // Whatever is not part of a name, such as blanks between items, is skipped.
    if (!is_name_char(text[i])) {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    // A word not followed by =' is no item. The position is already past the word, so the scan
    // moves on and cannot stall.
    if (i + 1 >= text.size() || text[i] != '=' || text[i + 1] != '\'') continue;
    i += 2;
    std::string value;
    bool closed = false;
    while (i < text.size()) {
      if (text[i] == '\'') {
        // A doubled quote stands for one quote inside the value: 'It''s' is read as It's. Only a
        // single quote closes the value.
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          value += '\'';
          i += 2;
          continue;
        }
        ++i;
        closed = true;
        break;
      }
      value += text[i++];
    }
    if (!closed) break;  // a value without its closing quote ends the line
    // The first item of a name wins; a repeated one is still read to its end so that the scan
    // stays in step, then dropped.
    if (std::ranges::none_of(items, [&](const auto& item) { return item.first == name; })) {
      items.emplace_back(std::string(name), std::move(value));
    }
  }
  return items;
}

// An absent item and an empty one look the same to the caller. add_file relies on this: it skips a
// record without a command, and push_unique_text ignores empty texts.
std::string attribute(const std::vector<std::pair<std::string, std::string>>& items, std::string_view name) {
  for (const auto& [n, v] : items) {
    if (n == name) return v;
  }
  return {};
}

void add_file(Catalogue& catalogue, std::string_view bytes) {
  // Must stay alive for the whole loop, because rest, line and the pieces cut from them are views
  // into it.
  const std::string text = schdoc::latin1_to_utf8(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    // Without a line feed find gives npos, so substr takes all that remains and a last line
    // without a line end is still read.
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto items = rcs_record_attributes(line);
    if (!items) continue;
    const std::string command = attribute(*items, "Command");
    if (command.empty()) continue;
    // Records with the same command, in one file or in several, share one entry: the first creates
    // it and later ones only add captions, parameters and other texts not yet listed.
    auto [it, created] = catalogue.commands.try_emplace(command);
    json& entry = it->second;
    if (created) {
      const auto colon = command.find(':');
      // The server is the part before the colon, "PCB" for "PCB:Zoom". Without a colon, substr
      // with npos makes the whole command its own server name.
      entry = {{"captions", json::array()},    {"command", command},  {"descriptions", json::array()},
               {"params", json::array()},      {"server", command.substr(0, colon)}, {"shortcuts", json::array()}};
    }
    std::string caption = attribute(*items, "Caption");
    // Removes the menu accelerator marks before the duplicate check, so "&Zoom" and "Z&oom" count
    // as the one caption "Zoom".
    std::erase(caption, '&');
    push_unique_text(entry, "captions", caption);
    push_unique_text(entry, "descriptions", attribute(*items, "Description"));
    push_unique_text(entry, "params", attribute(*items, "Params"));
    push_unique_text(entry, "shortcuts", attribute(*items, "Shortcut1"));
    push_unique_text(entry, "shortcuts", attribute(*items, "Shortcut2"));
  }
}

std::shared_ptr<const Catalogue> build_catalogue(const std::string& folder) {
  auto catalogue = std::make_shared<Catalogue>();
  std::vector<std::string> listing;
  std::error_code ec;
  fs::directory_iterator it(support::local_path(folder), ec);
  // A folder that cannot be opened, or an error on the way, ends the listing without throwing; the
  // catalogue then holds what was listed so far, possibly nothing.
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    listing.push_back(support::path_text(it->path()));
  }
  std::vector<std::string> files;
  std::size_t pos = 0;
  while (const auto file = rcs_files_next(listing, pos)) files.push_back(*file);
  // Directory order is unspecified. Sorting fixes which file adds its texts first, so the order of
  // captions and params is the same on each build.
  std::ranges::sort(files);
  for (const auto& file : files) {
    // An unreadable file is passed over and the others still count.
    const auto bytes = support::read_caller_bytes(file);
    if (bytes) add_file(*catalogue, *bytes);
  }
  // Counts after all files are merged, so a command declared in three records adds one to its
  // server and not three.
  for (const auto& [command, entry] : catalogue->commands) {
    const std::string& server = entry["server"].get_ref<const std::string&>();
    catalogue->servers[server] = catalogue->servers.value(server, 0) + 1;
  }
  return catalogue;
}

// The cached catalogue of the folder while it is younger than an hour, else a
// fresh one that replaces the slot. The lock is held only around the slot.
std::shared_ptr<const Catalogue> catalogue_of(const std::string& folder) {
  {
    // Does not wait for the lock: if another thread holds the slot, this call builds its own
    // catalogue instead.
    std::unique_lock lock(g_cache_mutex, std::try_to_lock);
    if (lock.owns_lock() && g_cache && g_cache->folder == folder && clocks::now() - g_cache->built < kCatalogueLife) {
      return g_cache->catalogue;
    }
  }
  // Runs without the lock because it reads many files. Two threads may therefore build at the same
  // time; each returns its own result.
  auto built = build_catalogue(folder);
  std::unique_lock lock(g_cache_mutex, std::try_to_lock);
  // The age counts from the end of the build. If the slot is busy the result is still returned,
  // just not cached.
  if (lock.owns_lock()) g_cache = CachedCatalogue{folder, clocks::now(), built};
  return built;
}

// The query must already be lower case, as command_catalogue_reply makes it, since only the
// entry's text is lowered here. Shortcuts are not searched.
bool matches(const json& entry, const std::string& query) {
  if (query.empty()) return true;
  const std::string haystack = entry["command"].get<std::string>() + " " + eda_checks::jsonio::dump(entry["captions"]) +
                               " " + eda_checks::jsonio::dump(entry["descriptions"]) + " " +
                               eda_checks::jsonio::dump(entry["params"]);
  return eda_checks::text::to_lower(haystack).find(query) != std::string::npos;
}

}  // namespace

// A resumable search: start pos at 0 and pass the same variable again, and each call returns the
// next match until the listing is used up. The extension is compared without case, so ".RCS" is
// found too.
std::optional<std::string> rcs_files_next(const std::vector<std::string>& listing, std::size_t& pos) {
  while (pos < listing.size()) {
    const std::string& path = listing[pos++];
    const std::string ext = support::path_text(support::utf8_path(path).extension());
    if (eda_checks::text::ascii_lower(ext) == ".rcs") return path;
  }
  return std::nullopt;
}

// Yields at most three pieces. The third is the whole remainder with its blanks, which keeps
// quoted values such as Caption='Zoom All' in one piece.
std::optional<std::string_view> whitespace_words_next(WordSplit& split) {
  if (split.done) return std::nullopt;
  ++split.pieces;
  const auto cut = std::ranges::find_if(split.rest, is_space);
  if (split.pieces == 3 || cut == split.rest.end()) {
    split.done = true;  // the third piece, or the last one of a shorter text
    return std::exchange(split.rest, std::string_view());
  }
  const auto at = static_cast<std::size_t>(cut - split.rest.begin());
  const std::string_view piece = split.rest.substr(0, at);
  // Drops exactly one whitespace character, so two in a row give an empty piece: "a  b" yields
  // "a", an empty piece and "b".
  split.rest = split.rest.substr(at + 1);
  return piece;
}

// Empty result means the line is no record. A record without items gives an empty list instead:
// "PL A B End" splits into "PL", "A" and "B ", and the last holds no Name='value'.
std::optional<std::vector<std::pair<std::string, std::string>>> rcs_record_attributes(std::string_view line) {
  std::string_view text = trim_start(line);
  if (text.starts_with("//") || !text.starts_with("PL")) return std::nullopt;
  // Trimmed before the End test, or blanks after the closing word would make the record look
  // unfinished.
  text = trim_end(text);
  if (!text.ends_with("End")) return std::nullopt;
  text.remove_suffix(3);
  WordSplit split{text};
  std::vector<std::string_view> pieces;
  while (const auto piece = whitespace_words_next(split)) pieces.push_back(*piece);
  if (pieces.size() != 3) return std::nullopt;
  return attribute_items(pieces[2]);
}

void push_unique_text(nlohmann::json& entry, std::string_view array, std::string_view text) {
  if (text.empty()) return;
  // Indexing creates a missing member as null, which the next line turns into an array, so a fresh
  // entry needs no preparation.
  json& list = entry[std::string(array)];
  if (!list.is_array()) list = json::array();
  for (const auto& v : list) {
    if (v.is_string() && v.get_ref<const std::string&>() == text) return;
  }
  list.push_back(std::string(text));
}

// Waits for the lock, unlike catalogue_of, because the reset must not be skipped when the slot is
// busy.
void clear_command_catalogue() {
  std::lock_guard lock(g_cache_mutex);
  g_cache.reset();
}

// Only finds the folder; command_catalogue_reply does the work from a given folder and needs no
// installed Zeziru.
nlohmann::json list_commands(const nlohmann::json& args) {
  const auto install = installs::first_zeziru_install();
  if (!install) return support::host_app_not_installed_reply();
  const auto dir = install->find("system_dir");
  return command_catalogue_reply(dir != install->end() && dir->is_string() ? dir->get<std::string>() : std::string(),
                                 args);
}

nlohmann::json command_catalogue_reply(const std::string& system_dir, const nlohmann::json& args) {
  const auto catalogue = catalogue_of(system_dir);

  const std::string query = eda_checks::text::to_lower(support::arg_text_or(args, "query", ""));
  // When given, the server must match exactly, case included, while the query ignores case.
  const auto server = support::arg_text(args, "server");
  std::uint64_t limit = 50;
  if (args.is_object()) {
    if (const auto it = args.find("limit"); it != args.end()) limit = support::uint_value(*it).value_or(50);
  }
  json hits = json::array();
  // The map is in byte order, so a limited reply holds the first matches by command text, not the
  // best ones.
  for (const auto& [command, entry] : catalogue->commands) {
    if (server && entry["server"].get_ref<const std::string&>() != *server) continue;
    if (!matches(entry, query)) continue;
    hits.push_back(entry);
    if (hits.size() >= limit) break;
  }
  // Read before hits is moved into the reply. It is capped by the limit, so a count equal to the
  // limit may hide further matches; total is the size of the whole catalogue, not the number of
  // matches.
  const std::size_t count = hits.size();
  return {{"_hint",
           "Run one with zeziru_run_command {command:'PCB:Zoom', params:'Action=All'} (goes through the agent). "
           "Params are Name=Value|Name=Value."},
          {"count", count},
          {"hits", std::move(hits)},
          {"query", query},
          {"server", server ? json(*server) : json(nullptr)},
          {"servers", catalogue->servers},
          {"success", true},
          {"total", catalogue->commands.size()}};
}

}  // namespace misc
