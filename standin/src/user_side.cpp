// The current user's side of the played machine, which PowerShell scripts
// reach through the desktop: the HKCU registry (read and written), the
// installers in the user's Downloads with their signature data, Zeziru's
// extension folders under ProgramData, the machine's facts, the programs
// started through the desktop (an installer plays its UAC prompt and its setup
// process), and Zeziru's downloads page.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>

#include "fields.hpp"
#include "machine.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using eda_checks::text::iequals_ascii;

// The first line of a played installer; the lines after it carry what its
// Authenticode signature says (status=, subject=) and its file version.
constexpr std::string_view kInstallerMark = "stand-in installer";

// A linear search that ignores ASCII case, as registry paths do. The pointer leads into the vector
// and holds only until a key is added.
RegistryKey* find_key(std::vector<RegistryKey>& keys, std::string_view path) {
  for (auto& k : keys) {
    if (iequals_ascii(k.path, path)) return &k;
  }
  return nullptr;
}

// The key and every key above it, each listed once in its parent's subkeys.
RegistryKey& ensure_key(std::vector<RegistryKey>& keys, const std::string& path) {
  // An existing key ends the recursion, so no parent lists a subkey twice. For "A\B\C" with only
  // "A" present, the call adds "B" to A's subkeys and the key "A\B", then "C" to that key and
  // "A\B\C" itself.
  if (RegistryKey* k = find_key(keys, path)) return *k;
  const auto cut = path.rfind('\\');
  if (cut != std::string::npos) {
    RegistryKey& parent = ensure_key(keys, path.substr(0, cut));
    // Must come before the push_back below, which can move the vector's elements and leave
    // `parent` dangling.
    parent.subkeys.push_back(path.substr(cut + 1));
  }
  keys.push_back({path, {}, json::object()});
  return keys.back();
}

// A fixture value as {type, data}: a text is REG_SZ, an integer REG_DWORD,
// an object gives its own type and data.
json registry_value(const json& value) {
  if (value.is_object()) return value;
  if (value.is_number_integer()) return {{"data", value}, {"type", "REG_DWORD"}};
  // Other kinds are stored as their JSON text, so true becomes "true" and 1.5 becomes "1.5".
  return {{"data", value.is_string() ? value.get<std::string>() : value.dump()}, {"type", "REG_SZ"}};
}

// Accepts a whole decimal number that fits 64 bits signed, with blanks around it, and nothing
// else.
std::optional<std::int64_t> whole_number(std::string_view text) {
  text = eda_checks::text::trim(text);
  // std::from_chars takes a minus sign but no plus, so the plus is dropped by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing text: "12px" parses as 12 but stops before "px". A number too
  // large comes back as an error code and is refused as well.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// An entry without a status counts as "Valid"; a missing subject or version leaves its line in
// place with nothing after the equals sign.
std::string installer_text(const json& fields) {
  return fmt::format("{}\nstatus={}\nsubject={}\nversion={}\n", kInstallerMark, text_of(fields, "status", "Valid"),
                     text_of(fields, "subject"), text_of(fields, "version"));
}

std::string downloads_page(const json& versions) {
  std::string body = "<!doctype html>\n<html><head><title>Zeziru Designer downloads</title></head><body>\n";
  for (const auto& v : versions) {
    if (!v.is_string()) continue;
    const std::string text = v.get<std::string>();
    body += fmt::format("<a class=\"release\" href=\"/downloads/{0}\" version=\"{0}\">Zeziru Designer {0}</a>\n", text);
  }
  return body + "</body></html>\n";
}

}  // namespace

// Fills the registry, the files and the facts from the fixture. Each section is optional and is
// skipped when it is missing or has the wrong type. Errors from the calls that take `ec` are
// dropped, so one file that fails does not stop the rest.
void load_user_side(Setup& setup, State& s, const json& fixture) {
  std::error_code ec;
  const fs::path c = setup.folder / "drive_c";
  if (fixture.is_object() && fixture.contains("userRegistry") && fixture["userRegistry"].is_object()) {
    for (const auto& [path, values] : fixture["userRegistry"].items()) {
      RegistryKey& key = ensure_key(s.user_registry, path);
      // The key exists by now, so a fixture can ask for an empty key by giving something other
      // than an object.
      if (!values.is_object()) continue;
      for (const auto& [name, value] : values.items()) key.values[name] = registry_value(value);
    }
  }
  // Installers the user downloaded, oldest first.
  if (fixture.is_object() && fixture.contains("downloads") && fixture["downloads"].is_array()) {
    const fs::path folder = c / "Users" / "designer" / "Downloads";
    fs::create_directories(folder, ec);
    const auto& list = fixture["downloads"];
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string name = text_of(list[i], "name");
      if (name.empty()) continue;
      const fs::path file = folder / name;
      // The stream is a temporary and closes at the end of this statement, so the text is on disk
      // before the file is resized and dated below.
      std::ofstream(file, std::ios::binary | std::ios::trunc) << installer_text(list[i]);
      if (list[i].contains("sizeMB") && list[i]["sizeMB"].is_number()) {
        // Growing a file keeps the text at its start and fills the rest with zeros, so the
        // installer's lines stay readable. A sizeMB of 0.5 makes 524288 bytes.
        fs::resize_file(file, static_cast<std::uintmax_t>(list[i]["sizeMB"].get<double>() * 1024 * 1024), ec);
      }
      // Set last, because writing and resizing would change the time. Of three entries the first
      // is dated 3 minutes back and the last 1 minute, so list order is age order.
      fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(list.size() - i), ec);
    }
  }
  // Files under ProgramData (Zeziru's extension description files); a path
  // ending in "/" is a folder.
  if (fixture.is_object() && fixture.contains("programData") && fixture["programData"].is_array()) {
    for (const auto& f : fixture["programData"]) {
      const std::string relative = text_of(f, "path");
      if (relative.empty()) continue;
      const fs::path file = c / "ProgramData" / relative;
      if (relative.ends_with('/')) {
        fs::create_directories(file, ec);
        continue;
      }
      fs::create_directories(file.parent_path(), ec);
      std::ofstream(file, std::ios::binary | std::ios::trunc) << text_of(f, "text");
    }
  }
  // Defaults; the loop below replaces them name by name, so a fixture has to give only the facts
  // that differ.
  setup.facts = {{"elevated", false}, {"freeGB", 120}, {"os", "Microsoft Windows 11 Pro"}};
  if (fixture.is_object() && fixture.contains("facts") && fixture["facts"].is_object()) {
    for (const auto& [name, value] : fixture["facts"].items()) setup.facts[name] = value;
  }
  // Without a versions list the page is still built, with no release links on it.
  const json page = fixture.is_object() && fixture.contains("downloadsPage") ? fixture["downloadsPage"] : json::object();
  s.downloads_body = downloads_page(page.is_object() && page.contains("versions") ? page["versions"] : json::array());
}

json Machine::registry_key(std::string_view path) {
  // The machine's keys are searched first, so a path present in both places answers from here and
  // the user's key is not seen.
  for (const auto& k : setup_.registry) {
    if (iequals_ascii(k.path, path)) return {{"exists", true}, {"subkeys", k.subkeys}, {"values", k.values}};
  }
  return store_.with([&](State& s) {
    const RegistryKey* k = find_key(s.user_registry, path);
    return k ? json{{"exists", true}, {"subkeys", k->subkeys}, {"values", k->values}} : json{{"exists", false}};
  });
}

// Writes into an existing key only and never creates one. The value keeps the type it already has,
// and text that does not fit that type is refused with the old value untouched.
json Machine::set_registry_value(const json& request) {
  const std::string path = text_of(request, "key");
  const std::string name = text_of(request, "name");
  const std::string text = text_of(request, "value");
  return store_.with([&](State& s) {
    RegistryKey* k = find_key(s.user_registry, path);
    if (!k) return json{{"ok", false}, {"error", "Cannot find path '" + path + "' because it does not exist."}};
    // Indexing adds a null entry for a new name. Such an entry gets REG_SZ on the next line, and
    // that type is never refused, so no null is left behind.
    json& value = k->values[name];
    const std::string type = value.is_object() ? text_of(value, "type", "REG_SZ") : "REG_SZ";
    const auto refused = [&] {
      return json{{"ok", false},
                  {"error", "Cannot convert value \"" + text + "\" to the type of the registry value " + name}};
    };
    if (type == "REG_DWORD" || type == "REG_QWORD") {
      const auto n = whole_number(text);
      // The range spans signed and unsigned 32 bits: -1 and 4294967295 are both taken and
      // 4294967296 is refused. A REG_QWORD is bound only by what whole_number can hold.
      if (!n || (type == "REG_DWORD" && (*n < INT32_MIN || *n > UINT32_MAX))) return refused();
      value = {{"data", *n}, {"type", type}};
    } else if (type == "REG_BINARY") {
      const auto n = whole_number(text);
      if (!n || *n < 0 || *n > 255) return refused();
      // One byte as two upper-case hex digits: 10 is stored as "0A" and 255 as "FF".
      value = {{"data", fmt::format("{:02X}", *n)}, {"type", type}};
    } else {
      value = {{"data", text}, {"type", type}};
    }
    return json{{"ok", true}};
  });
}

json Machine::facts() const {
  json facts = setup_.facts;
  std::error_code ec;
  // Looked up on disk at each call and written over the copy, so it follows changes made after
  // start and wins over a fixture fact of the same name.
  facts["zeziruFolder"] = fs::is_directory(setup_.folder / "drive_c" / "Program Files" / "Zeziru", ec);
  return facts;
}

json Machine::played_processes() {
  return store_.with([](State& s) { return json{{"processes", s.played_processes}}; });
}

json Machine::start_program(const json& request) {
  const std::string path = text_of(request, "path");
  std::error_code ec;
  const fs::path file(path);
  const bool exists = !path.empty() && fs::is_regular_file(file, ec);
  return store_.with([&](State& s) {
    // Failed starts are recorded too, with "started" false, so the list shows each attempt and its
    // arguments.
    s.started.push_back({{"arguments", request.contains("arguments") ? request["arguments"] : json::array()},
                         {"path", path},
                         {"started", exists}});
    if (!exists) return json{{"error", "This command cannot be run because the file cannot be found."}, {"started", false}};
    // An installer asks for elevation first: the UAC prompt is up until answered.
    if (eda_checks::text::ascii_lower(file.filename().string()).starts_with("zezirudesignersetup")) {
      // Two entries stand for a waiting installer: the prompt, and the setup process marked
      // "pending:", which answer_uac turns into a running one or removes. Other programs start
      // without an entry here.
      s.played_processes.push_back("consent");
      s.played_processes.push_back("pending:" + file.stem().string());
    }
    return json{{"started", true}};
  });
}

// Yes strips the mark from the waiting setup processes, so they count as running; no removes them.
// Without a prompt nothing changes and an error is returned.
json Machine::answer_uac(bool yes) {
  return store_.with([&](State& s) {
    const auto consent = std::ranges::find(s.played_processes, std::string("consent"));
    if (consent == s.played_processes.end()) return json{{"error", "no UAC prompt is up"}, {"ok", false}};
    s.played_processes.erase(consent);
    for (auto it = s.played_processes.begin(); it != s.played_processes.end();) {
      // The mark is 8 characters long, which is what substr(8) cuts off: "pending:Setup" becomes
      // "Setup".
      if (it->starts_with("pending:")) {
        if (yes) {
          *it = it->substr(8);
          ++it;
        } else {
          // erase returns the next entry, so the iterator must not be advanced here or that entry
          // would be skipped.
          it = s.played_processes.erase(it);
        }
      } else {
        ++it;
      }
    }
    return json{{"ok", true}};
  });
}

json Machine::file_version(std::string_view path) const {
  const fs::path file = fs::path(std::string(path)).lexically_normal();
  for (const auto& install : setup_.installs) {
    // Both paths are normalized first, so "a/./X2.exe" and "a/X2.exe" agree, and case is ignored.
    // Only an installation with has_exe set can match.
    if (install.has_exe && iequals_ascii((install.folder / "X2.exe").lexically_normal().string(), file.string())) {
      return {{"fileVersion", install.build}, {"productVersion", install.build}};
    }
  }
  // Nulls stand for a file whose version is not known, so the caller gets the same members either
  // way.
  return {{"fileVersion", nullptr}, {"productVersion", nullptr}};
}

}  // namespace standin
