// The stand-in PowerShell's "-Command" scripts: the short scripts the service
// runs for Zeziru's preferences, its update check and its installation. Each
// known script is a form whose single-quoted literals are the only parts
// that vary; a script is recognised when it matches a form exactly, and then
// does what PowerShell would do with it, on the played machine: the registry,
// the file versions, the machine's facts, its processes and the programs it
// starts come from the stand-in desktop (FERROLINK_STANDIN_DESKTOP), files
// from this machine's disk. A script it does not know fails with a message on
// standard error and exit code 1, as a script PowerShell cannot run does.
#include "commands.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace command {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kPreamble =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ErrorActionPreference='Stop'; ";

// The message travels up to run, which prints it on standard error and answers 1, so a script
// function reports an error by throwing and needs no return code.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string lower(std::string text) {
  // tolower is undefined for negative values, and char may be signed, so each byte goes through
  // unsigned char first. The folding is byte by byte, which does not treat a multi-byte UTF-8
  // letter as one character.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool iequals(std::string_view a, std::string_view b) { return lower(std::string(a)) == lower(std::string(b)); }

// ---------------------------------------------------------------------------
// Script forms. "%L%" stands for the inside of a single-quoted literal.

// The length of a character PowerShell reads as a single quote at i ("'" and
// U+2018 to U+201B), 0 for any other.
std::size_t quote_at(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '\'') return 1;
  // In UTF-8 these four quotes are the bytes E2 80 98 to E2 80 9B, so a hit is three bytes long.
  // The result is a byte count by which match moves forward.
  if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
      static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

// The literals of the script when it has the form, else none.
std::optional<std::vector<std::string>> match(std::string_view form, std::string_view text) {
  // The form and the script are walked together, f in the form and t in the script. One string is
  // collected per "%L%", in the order of the form, so a script function can index them by
  // position. A form without "%L%" that matches gives an empty vector, which still counts as a
  // match.
  std::vector<std::string> literals;
  std::size_t t = 0;
  for (std::size_t f = 0; f < form.size();) {
    if (form.substr(f, 3) == "%L%") {
      std::string literal;
      while (t < text.size()) {
        const std::size_t q = quote_at(text, t);
        if (q == 0) {
          literal += text[t++];
          continue;
        }
        // A quote directly followed by another is an escaped quote: 'it''s' gives it's. The second
        // of the pair is the one kept, and t jumps over both. A lone quote stays unread, so that
        // the form's own closing quote is compared with it below; a typographic quote there ends
        // the literal but then fails that comparison.
        const std::size_t next = quote_at(text, t + q);
        if (next == 0) break;  // the quote that ends the literal
        literal += text.substr(t + q, next);  // a doubled quote is one quote
        t += q + next;
      }
      literals.push_back(std::move(literal));
      f += 3;
      continue;
    }
    // A literal that runs to the end of the script without a closing quote also ends here, since
    // the form still expects its quote.
    if (t >= text.size() || text[t] != form[f]) return std::nullopt;
    ++t;
    ++f;
  }
  // Text left over after the end of the form means another script, for instance a known one with a
  // further command appended.
  if (t != text.size()) return std::nullopt;
  return literals;
}

// ---------------------------------------------------------------------------
// The desktop of the played machine.

json desktop_get(const std::string& path, const httplib::Params& params = {}) {
  const char* base = std::getenv("FERROLINK_STANDIN_DESKTOP");
  // An unset and an empty variable are treated alike, so the failure names the setting instead of
  // a connection that could not be made.
  if (base == nullptr || *base == '\0') throw Failure("this machine has no desktop to ask (FERROLINK_STANDIN_DESKTOP)");
  httplib::Client client(base);
  const auto r = client.Get(path, params, httplib::Headers{});
  if (!r || r->status != 200) throw Failure("the desktop did not answer " + path);
  // Parsing without exceptions turns a malformed body into a discarded value. existing_key takes
  // that for a missing key, contains answers false on it, and value() throws on it, which run
  // reports as a failure.
  return json::parse(r->body, nullptr, false);
}

json desktop_post(const std::string& path, const json& body) {
  const char* base = std::getenv("FERROLINK_STANDIN_DESKTOP");
  if (base == nullptr || *base == '\0') throw Failure("this machine has no desktop to ask (FERROLINK_STANDIN_DESKTOP)");
  httplib::Client client(base);
  const auto r = client.Post(path, body.dump(), "application/json");
  if (!r || r->status != 200) throw Failure("the desktop did not answer " + path);
  return json::parse(r->body, nullptr, false);
}

// A registry provider path ("HKCU:\...", "HKLM:\...") as the desktop names keys.
std::string key_name(std::string_view provider_path) {
  // The drive is matched in any letter case and loses its colon: "hkcu:\Software\Zeziru\" becomes
  // "HKCU\Software\Zeziru". Trailing backslashes go too, so that one key has one name. Any other
  // drive fails with PowerShell's wording.
  for (const auto& [drive, root] : {std::pair{"hkcu:", "HKCU"}, std::pair{"hklm:", "HKLM"}}) {
    if (iequals(provider_path.substr(0, 5), drive)) {
      std::string rest(provider_path.substr(5));
      while (rest.ends_with('\\')) rest.pop_back();
      return root + rest;
    }
  }
  throw Failure("Cannot find drive. A drive with the name '" + std::string(provider_path.substr(0, 4)) +
                "' does not exist.");
}

// Takes the desktop's form of the name, without the drive's colon; provider paths go through
// key_name first. A missing key is no failure here, so callers that must have the key use
// existing_key.
json registry(const std::string& key) { return desktop_get("/desktop/registry", {{"key", key}}); }

json existing_key(std::string_view provider_path) {
  json k = registry(key_name(provider_path));
  if (!k.is_object() || k.value("exists", false) != true) {
    throw Failure("Cannot find path '" + std::string(provider_path) + "' because it does not exist.");
  }
  return k;
}

// A value as `"$v"` renders it in a string: numbers in decimal, a byte array
// by [BitConverter]::ToString (as the read-all script converts it), a multi-string with blanks.
std::string value_text(const json& value) {
  // Both branches of the conditional end in a temporary, a copy of the data or a null value, and
  // the reference keeps it alive until the function returns.
  const json& data = value.contains("data") ? value["data"] : json();
  const std::string type = value.value("type", "REG_SZ");
  if (data.is_string()) return data.get<std::string>();
  if (data.is_number()) return data.dump();
  if (data.is_array()) {
    std::string text;
    for (const auto& item : data) text += (text.empty() ? "" : " ") + (item.is_string() ? item.get<std::string>() : item.dump());
    return text;
  }
  return type == "REG_SZ" ? "" : data.dump();
}

// A value as PowerShell writes it to the output: a byte array one byte a line, in decimal.
std::string value_output(const json& value) {
  if (value.value("type", "") == "REG_BINARY" && value.contains("data") && value["data"].is_string()) {
    const std::string hex = value["data"].get<std::string>();
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 3) {
      out += std::to_string(std::stoi(hex.substr(i, 2), nullptr, 16)) + "\n";
    }
    return out;
  }
  if (value.contains("data") && value["data"].is_array()) {
    std::string out;
    for (const auto& item : value["data"]) out += (item.is_string() ? item.get<std::string>() : item.dump()) + "\n";
    return out;
  }
  // What remains is a single value, so value_text's rendering is one line of output.
  return value_text(value) + "\n";
}

std::string read_property(const std::string& path, const std::string& name, const std::string& member) {
  const json key = existing_key(path);
  const json& values = key["values"];
  // The value must exist even when its content is not asked for, because Get-ItemProperty fails on
  // the name before the member is looked up.
  if (!values.is_object() || !values.contains(name)) {
    throw Failure("Property " + name + " does not exist at path " + path + ".");
  }
  // The object that Get-ItemProperty makes carries the property named by -Name. Asking it for a
  // different member yields nothing in PowerShell, hence the empty output instead of an error.
  return name == member ? value_output(values[name]) : std::string();
}

void set_property(const std::string& path, const std::string& name, const std::string& value) {
  // Called for its exception alone: a missing key stops the script before anything is written.
  existing_key(path);
  const json answer = desktop_post("/desktop/registry", {{"key", key_name(path)}, {"name", name}, {"value", value}});
  if (answer.value("ok", false) != true) throw Failure(answer.value("error", "the value was not written"));
}

std::vector<std::string> subkeys(const json& key) {
  // A key without a list of subkeys, or an answer that is no object, gives an empty list. This is
  // what lets edition_keys print nothing for a missing key.
  std::vector<std::string> names;
  if (key.contains("subkeys") && key["subkeys"].is_array()) {
    for (const auto& n : key["subkeys"]) {
      if (n.is_string()) names.push_back(n.get<std::string>());
    }
  }
  return names;
}

// The installer a query names, as Get-Item or the Downloads search finds it.
struct Found {
  fs::path file;
  std::uintmax_t bytes = 0;
};

// A path as Windows reads it: each component found whatever its letter case.
fs::path windows_path(const fs::path& path) {
  std::error_code ec;
  // A path that exists as written needs no search, and a relative one is left as it is because the
  // walk below starts at the root.
  if (fs::exists(path, ec) || !path.is_absolute()) return path;
  fs::path out = path.root_path();
  for (const fs::path& part : path.relative_path()) {
    fs::path next = out / part;
    // The folder is listed when the component is not there as spelled, and the first entry equal
    // but for letter case replaces it. Without such an entry the spelling stays, the later
    // components fail in the same way, and the caller gets a path that does not exist.
    if (!fs::exists(next, ec)) {
      for (const auto& entry : fs::directory_iterator(out, ec)) {
        if (iequals(entry.path().filename().string(), part.string())) {
          next = entry.path();
          break;
        }
      }
    }
    out = next;
  }
  return out;
}

std::optional<Found> found_file(const fs::path& path) {
  std::error_code ec;
  const fs::path file = windows_path(path);
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  // The path kept is the one found on disk, not the one asked for, so the record, the signature
  // and the start all use the real spelling.
  return Found{file, fs::file_size(file, ec)};
}

// What a played installer's signature and version resource say: the lines
// after its first line "stand-in installer". Any other file is not signed.
struct Signature {
  std::string status = "NotSigned";
  std::string subject;
  std::string version;
};

Signature signature_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  Signature s;
  if (!std::getline(in, line) || line != "stand-in installer") return s;
  // The header ends at an empty line, a line with a NUL byte or one without "=", so whatever
  // follows in the file is not read as fields.
  while (std::getline(in, line) && !line.empty() && line.find('\0') == std::string::npos) {
    // The split is at the first "=", which leaves those inside a value alone: "subject=CN=Example"
    // gives the subject "CN=Example". When a name comes twice, the later line wins.
    const auto eq = line.find('=');
    if (eq == std::string::npos) break;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "status") s.status = value;
    if (name == "subject") s.subject = value;
    if (name == "version") s.version = value;
  }
  return s;
}

std::string installer_record(const std::optional<Found>& found) {
  // The same answer as the else branch of kInstallerTail, so a missing installer is a normal
  // result with exit code 0.
  if (!found) return "{}";
  const Signature s = signature_of(found->file);
  // Scaling by 100 before rounding keeps two decimals: 5000000 bytes are 4.768 MB, rounded as 477
  // and written as 4.77.
  const double mb = std::round(static_cast<double>(found->bytes) / (1024.0 * 1024.0) * 100) / 100;
  json record = {{"mb", mb},
                 {"path", found->file.string()},
                 {"signer", s.subject},
                 {"status", s.status},
                 {"version", s.version.empty() ? json(nullptr) : json(s.version)}};
  return record.dump();
}

std::optional<Found> newest_download() {
  const char* profile = std::getenv("USERPROFILE");
  if (profile == nullptr) return std::nullopt;
  std::error_code ec;
  std::optional<Found> newest;
  fs::file_time_type newest_time{};
  // With the error code given, a missing Downloads folder makes an empty iteration and so no
  // installer, in line with the script's SilentlyContinue.
  for (const auto& entry : fs::directory_iterator(fs::path(profile) / "Downloads", ec)) {
    const std::string name = lower(entry.path().filename().string());
    if (!entry.is_regular_file(ec) || !name.starts_with("zezirudesignersetup") || !name.ends_with(".exe")) continue;
    const auto time = entry.last_write_time(ec);
    // The first candidate is taken without comparing times, since newest_time starts at the file
    // clock's epoch, which may lie later than a real file's time. Of two files with the same time,
    // the one listed first stays.
    if (!newest || time > newest_time) {
      newest = found_file(entry.path());
      newest_time = time;
    }
  }
  return newest;
}

// ---------------------------------------------------------------------------
// The scripts.

constexpr std::string_view kInstallerTail =
    "; if ($f) { $s = Get-AuthenticodeSignature $f.FullName; @{path=$f.FullName; mb=[math]::Round($f.Length/1MB,2); "
    "status=\"$($s.Status)\"; signer=\"$($s.SignerCertificate.Subject)\"; version=$f.VersionInfo.FileVersion} | "
    "ConvertTo-Json -Compress } else { '{}' }";

// text is a view, so the string behind it must live as long as the form. run may index as many
// literals as text has "%L%", and its result is written to standard output unchanged, line ends
// included.
struct Form {
  std::string_view text;
  std::string (*run)(const std::vector<std::string>& literals);
};

std::string editions_with_preferences(const std::vector<std::string>&) {
  const std::string root = "HKCU:\\Software\\Zeziru";
  std::string out;
  // Here a missing root key is a failure, unlike in edition_keys, whose script asks for errors to
  // be ignored.
  for (const std::string& name : subkeys(existing_key(root))) {
    const json client = registry(key_name(root + "\\" + name + "\\DesignExplorer\\Preferences\\Client"));
    if (client.value("exists", false) == true) out += name + "\n";
  }
  return out;
}

std::string edition_keys(const std::vector<std::string>&) {
  const json key = registry("HKCU\\Software\\Zeziru");
  std::string out;
  for (const std::string& name : subkeys(key)) out += name + "\n";
  return out;
}

std::string read_value(const std::vector<std::string>& l) { return read_property(l[0], l[1], l[2]); }

std::string set_and_read(const std::vector<std::string>& l) {
  // The write comes first, so the output is what the registry holds afterwards and not an echo of
  // the value sent. The reading half has literals of its own, l[3] to l[5], which are not assumed
  // to equal the first three.
  set_property(l[0], l[1], l[2]);
  return read_property(l[3], l[4], l[5]);
}

std::string read_all(const std::vector<std::string>& l) {
  const std::string& root = l[0];
  // The key itself, then every key below it (each key's children, then theirs).
  std::vector<std::string> paths{root};
  existing_key(root);
  // The list grows while it is walked, so the loop goes by index and asks for the size each time;
  // push_back may move the elements, which would break iterators.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const std::string& name : subkeys(registry(key_name(paths[i])))) paths.push_back(paths[i] + "\\" + name);
  }
  std::string out = "{";
  bool first = true;
  for (const std::string& path : paths) {
    const std::string name = key_name(path);
    // The script cuts its names out of PSPath, so that long form is rebuilt here, with substr(4)
    // dropping "HKCU" from the desktop's name.
    const std::string ps_path = "Microsoft.PowerShell.Core\\Registry::HKEY_CURRENT_USER" + name.substr(4);
    const auto at = ps_path.find("Preferences\\");
    if (at == std::string::npos) continue;
    // 12 is the length of "Preferences\". For a key ending in "Preferences\Client\Grid" the rest
    // is "Client\Grid", then "Client.Grid", and its value Size is written as "Client.Grid.Size".
    // The Preferences key itself has no backslash after its name and was skipped above.
    std::string prefix = ps_path.substr(at + 12);
    std::ranges::replace(prefix, '\\', '.');
    const json key = registry(name);
    if (!key.contains("values") || !key["values"].is_object()) continue;
    for (const auto& [value_name, value] : key["values"].items()) {
      if (!first) out += ",";
      first = false;
      // The object is put together by hand to keep the keys in the order of the walk, as the
      // script's [ordered] does; a json object would sort them by name. dump still does the
      // quoting and escaping of each name and text.
      out += json(prefix + "." + value_name).dump() + ":" + json(value_text(value)).dump();
    }
  }
  return out + "}\n";
}

std::string read_frequency(const std::vector<std::string>& l) {
  return read_property(l[0], "UpdatesCheckFrequency", "UpdatesCheckFrequency");
}

std::string write_frequency(const std::vector<std::string>& l) {
  set_property(l[0], "UpdatesCheckFrequency", l[1]);
  // Set-ItemProperty prints nothing, so success shows in the exit code alone.
  return "";
}

std::string product_version(const std::vector<std::string>& l) {
  const auto found = found_file(fs::path(l[0]));
  if (!found) throw Failure("Cannot find path '" + l[0] + "' because it does not exist.");
  const fs::path file = found->file;
  // The file must be on disk before the desktop is asked. The desktop's version takes precedence
  // over the one in the file's own header, and with neither the output is empty.
  const json version = desktop_get("/desktop/version", {{"path", file.string()}});
  if (version.contains("productVersion") && version["productVersion"].is_string()) {
    return version["productVersion"].get<std::string>() + "\n";
  }
  const Signature s = signature_of(file);
  return s.version.empty() ? "" : s.version + "\n";
}

std::string machine_facts(const std::vector<std::string>&) {
  const json facts = desktop_get("/desktop/facts");
  const json policy = registry("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System");
  const auto flag = [&](const char* name) {
    // A missing policy key, a missing value and one that is not a number all count as off, as
    // [bool] of nothing is false in PowerShell.
    if (!policy.contains("values") || !policy["values"].contains(name)) return false;
    const json& v = policy["values"][name];
    return v.contains("data") && v["data"].is_number() && v["data"].get<double>() != 0;
  };
  const char* user = std::getenv("USERNAME");
  // The json object writes its names in alphabetical order, whatever order they have here. Free
  // space the desktop does not state becomes null, so it cannot be mistaken for a full disk.
  return json{{"bridgeElevated", facts.value("elevated", false)},
              {"freeGB", facts.contains("freeGB") ? facts["freeGB"] : json(nullptr)},
              {"os", facts.value("os", "")},
              {"uacOn", flag("EnableLUA")},
              {"uacSecureDesktop", flag("PromptOnSecureDesktop")},
              {"user", user != nullptr ? user : ""}}
             .dump() + "\n";
}

std::string downloads_query(const std::vector<std::string>&) { return installer_record(newest_download()) + "\n"; }

std::string path_query(const std::vector<std::string>& l) { return installer_record(found_file(fs::path(l[0]))) + "\n"; }

std::string progress(const std::vector<std::string>&) {
  const json processes = desktop_get("/desktop/processes");
  bool consent = false, installer = false;
  for (const auto& p : processes.value("processes", json::array())) {
    if (!p.is_string()) continue;
    // Process names are expected as Get-Process gives them, without ".exe": "consent" must match
    // as a whole, while the installer matches by its beginning because its file name varies.
    const std::string name = lower(p.get<std::string>());
    consent = consent || name == "consent";
    installer = installer || name.starts_with("zezirudesignersetup");
  }
  const json facts = desktop_get("/desktop/facts");
  return json{{"consent", consent}, {"dir", facts.value("zeziruFolder", false)}, {"installer", installer}}.dump() + "\n";
}

// Start-Process of the installer, once its signature still is what was checked.
std::string launch(const std::vector<std::string>& l) {
  const auto found = found_file(fs::path(l[0]));
  json r;
  // A missing file, a changed signature and a refused start are all answers in JSON with exit code
  // 0. An exception is left for a desktop that cannot be asked.
  if (!found) {
    r = {{"error", "the installer is no longer there"}, {"started", false}};
  } else if (const Signature s = signature_of(found->file); s.status != "Valid" || s.subject != l[1]) {
    r = {{"error", "the installer's signature changed since it was checked"}, {"started", false}};
  } else {
    // The path sent is the one whose signature was just read, not l[0], so the file checked and
    // the file started have the same name.
    const json started = desktop_post("/desktop/start", {{"arguments", json::array()}, {"path", found->file.string()}});
    r = started.value("started", false) == true ? json{{"started", true}}
                                               : json{{"error", started.value("error", "not started")}, {"started", false}};
  }
  return r.dump() + "\n";
}

const std::vector<Form>& forms() {
  // These two texts are joined at run time and the forms hold just views of them, so they are
  // static as well and are built before the list that refers to them.
  static const std::string downloads =
      std::string("$f = Get-ChildItem \"$env:USERPROFILE\\Downloads\" -Filter 'ZeziruDesignerSetup*.exe' -ErrorAction "
                  "SilentlyContinue | Sort-Object LastWriteTime -Descending | Select-Object -First 1") +
      std::string(kInstallerTail);
  static const std::string by_path =
      std::string("$f = Get-Item -LiteralPath '%L%' -ErrorAction SilentlyContinue") + std::string(kInstallerTail);
  static const std::vector<Form> list = {
      {"Get-ChildItem 'HKCU:\\Software\\Zeziru' | Where-Object { Test-Path (Join-Path $_.PSPath "
       "'DesignExplorer\\Preferences\\Client') } | ForEach-Object { $_.PSChildName }",
       editions_with_preferences},
      {"Get-ChildItem 'HKCU:\\Software\\Zeziru' -ErrorAction SilentlyContinue | ForEach-Object { $_.PSChildName }",
       edition_keys},
      {"(Get-ItemProperty -LiteralPath '%L%' -Name '%L%').'%L%'", read_value},
      {"Set-ItemProperty -LiteralPath '%L%' -Name '%L%' -Value '%L%'; (Get-ItemProperty -LiteralPath '%L%' -Name '%L%').'%L%'",
       set_and_read},
      {"$r='%L%'; $o=[ordered]@{}; foreach($k in @(Get-Item -LiteralPath $r)+@(Get-ChildItem -LiteralPath $r -Recurse)) "
       "{ $i=$k.PSPath.IndexOf('Preferences\\'); if($i -lt 0) { continue }; "
       "$p=$k.PSPath.Substring($i+12).Replace('\\','.'); foreach($n in $k.Property) { $v=$k.GetValue($n); "
       "if($v -is [byte[]]) { $v=[BitConverter]::ToString($v) } $o[\"$p.$n\"]=\"$v\" } }; "
       "$o | ConvertTo-Json -Depth 2 -Compress",
       read_all},
      {"(Get-ItemProperty -LiteralPath '%L%' -Name UpdatesCheckFrequency -ErrorAction Stop).UpdatesCheckFrequency",
       read_frequency},
      {"Set-ItemProperty -LiteralPath '%L%' -Name UpdatesCheckFrequency -Value '%L%' -ErrorAction Stop", write_frequency},
      {"(Get-Item -LiteralPath '%L%').VersionInfo.ProductVersion", product_version},
      {"$c = Get-PSDrive C; $p = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::"
       "GetCurrent()); $k = Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System'; "
       "@{freeGB=[math]::Round($c.Free/1GB); os=(Get-CimInstance Win32_OperatingSystem).Caption; "
       "bridgeElevated=$p.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator); uacOn=[bool]$k.EnableLUA; "
       "uacSecureDesktop=[bool]$k.PromptOnSecureDesktop; user=$env:USERNAME} | ConvertTo-Json -Compress",
       machine_facts},
      {downloads, downloads_query},
      {by_path, path_query},
      {"@{consent=[bool](Get-Process consent -ErrorAction SilentlyContinue); installer=[bool](Get-Process | "
       "Where-Object { $_.Name -like 'ZeziruDesignerSetup*' }); dir=(Test-Path 'C:\\Program Files\\Zeziru')} | "
       "ConvertTo-Json -Compress",
       progress},
      {"$f = Get-Item -LiteralPath '%L%' -ErrorAction SilentlyContinue; $s = if ($f) { Get-AuthenticodeSignature "
       "$f.FullName }; if (-not $f) { $r = @{started=$false; error='the installer is no longer there'} } elseif "
       "(\"$($s.Status)\" -cne 'Valid' -or \"$($s.SignerCertificate.Subject)\" -cne '%L%') { $r = @{started=$false; "
       "error='the installer''s signature changed since it was checked'} } else { try { Start-Process -FilePath "
       "$f.FullName -ErrorAction Stop; $r = @{started=$true} } catch { $r = @{started=$false; "
       "error=\"$($_.Exception.Message)\"} } }; $r | ConvertTo-Json -Compress",
       launch},
  };
  return list;
}

}  // namespace

int run(std::string_view script) {
  // The preamble is optional: the forms are written without it, and a script that lacks it is
  // compared as it is.
  if (script.starts_with(kPreamble)) script.remove_prefix(kPreamble.size());
  try {
    for (const Form& form : forms()) {
      if (const auto literals = match(form.text, script)) {
        // The function finishes before anything is printed, so a script that fails halfway leaves
        // standard output empty.
        std::cout << form.run(*literals);
        std::cout.flush();
        return 0;
      }
    }
    // Thrown inside the try, so an unknown script ends through the same handler as a failed one.
    // The message quotes at most the first 200 bytes, which keeps long scripts from flooding
    // standard error.
    throw Failure("the stand-in powershell does not know the script: " + std::string(script.substr(0, 200)));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace command
