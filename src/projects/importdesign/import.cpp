// The verb import_design: an EAGLE design through Zeziru's Import Wizard
// (the new project found, its board read back and compared with the EAGLE
// board file, the importer's errors collected, the project renamed on
// request), a KiCad design through the extension's import.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "projects/importdesign/importdesign.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text_ascii.hpp"

namespace importdesign {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using eda_checks::text::ascii_lower;

// Takes one import request from its arguments to a reply. import_design checks the arguments and
// picks the route by format; the EAGLE route, eagle_import, stops the agent, lets the wizard
// driver run, starts the agent again and only then looks on disk for the result. The driver hands
// back no path, so the project is recognised by its write time. Its board and log are found by
// sharing the project's file name, which is why both are read before a rename. Everything that
// touches Zeziru goes through ImportIo; the other helpers only read files and text.
constexpr std::string_view kHint =
    "Zeziru's Import Wizard made a new project from the EAGLE schematic and board with its own import options, and "
    "left it open. check compares the board with the EAGLE file. Compile it (zeziru_compile) before trusting the "
    "schematic: the wizard writes EAGLE's nets as ports, which ERC can report as multiple input ports. warnings is "
    "what the importer's log says it could not read. A second import of the same design goes in a new folder, "
    "Imported (1) <name>.PrjPcb: the first is left alone.";

std::string forward_slashes(std::string text) {
  std::ranges::replace(text, '\\', '/');
  return text;
}

// A path that host_path rejects becomes an empty path, which is no regular file, so a bad path and
// a missing file both answer false. The error_code overload keeps a file system error from
// throwing.
bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(support::host_path(path, false).value_or(fs::path()), ec);
}

std::optional<std::string> read_file(const fs::path& path) {
  auto bytes = support::read_caller_bytes(support::path_text(path));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Counts matches that do not overlap, going on after the end of each one. The searched text must
// not be empty, since the position would then stop advancing.
std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Only the last extension is replaced: "out/amp.PrjPcb" with ".LOG" gives "out/amp.LOG". A path
// without an extension gets one.
std::string with_extension(const std::string& path, std::string_view extension) {
  return fs::path(path).replace_extension(extension).generic_string();
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Looks for the board beside the project under the same name. Without one the reply holds only a
// null board, and eagle_import then reports null parts and nets while the import still succeeds.
json board_check(const std::string& project, const std::vector<std::string>& files, const ImportIo& io) {
  const std::string board = with_extension(project, ".PcbDoc");
  if (!is_file(board)) return {{"board", nullptr}};
  const json saved = io.save({{"filePath", board}});
  const json state = io.dispatch("routing_state", {{"filePath", board}});
  const json imported = support::member_or_null(state, "counts");
  // Both stay null when no file ends in .brd or the board cannot be read, so a null matchesSource
  // means "not compared" and false means a count differs.
  json source = nullptr, matches = nullptr;
  const auto brd = std::ranges::find_if(files, [](const std::string& f) { return !not_brd_file(f); });
  if (brd != files.end()) {
    if (const auto text = read_file(*brd)) {
      source = eagle_source_counts(*text);
      // All three counts must be equal: 12 components, 30 nets and 8 vias against 12, 30 and 7
      // gives false. A count absent from the routing reply also gives false.
      matches = std::ranges::all_of(std::array{"components", "nets", "vias"}, [&](const char* key) {
        return imported.is_object() && imported.contains(key) && imported[key] == source[key];
      });
    }
  }
  return {{"board", board},
          {"saved", support::member_or_null(saved, "success")},
          {"imported", imported},
          {"source", source},
          {"matchesSource", matches},
          {"unconnected", support::member_or_null(state, "unconnected")}};
}

json eagle_import(const json& args, const std::string& file_path, const ImportIo& io) {
  // The extension is swapped for each of the two, so "amp.sch" also brings in an "amp.brd" beside
  // it, and naming either file gives the same list, schematic first. A file with another extension
  // is taken as given only when neither exists.
  std::vector<std::string> files = first_existing_path(forward_slashes(file_path), {"sch", "brd"});
  const std::string given = forward_slashes(file_path);
  if (files.empty() && is_file(given)) files.push_back(given);
  if (const auto board_path = support::arg_text(args, "boardPath")) {
    const std::string board = forward_slashes(*board_path);
    if (!is_file(board)) return {{"success", false}, {"errorCode", "file_not_found"}, {"error", "no EAGLE board at " + board}};
    // A board named by the caller takes the place of the one found beside the schematic, so the
    // wizard is not given two boards.
    std::erase_if(files, [](const std::string& f) { return !not_brd_file(f); });
    files.push_back(board);
  }
  if (files.empty()) {
    return {{"success", false}, {"errorCode", "file_not_found"}, {"error", "no EAGLE .sch or .brd at " + file_path}};
  }
  const auto output_dir = support::arg_text(args, "outputDir");
  const std::string search = output_dir ? *output_dir : fs::path(files.front()).parent_path().generic_string();
  // Approval is asked once the input files are known to exist and before the agent is stopped, so
  // a refusal leaves the agent as it was.
  if (auto refused =
          io.shell_approval("answer Zeziru's Import Wizard for the EAGLE import (its list, file dialog and buttons)")) {
    return *refused;
  }
  // Taken before the wizard runs and on the file system's own clock, because newest_project
  // compares it with write times. A project that was already there and is not written again is
  // passed over.
  const auto started = fs::file_time_type::clock::now();
  const json stop = io.agent_stop();
  // Anything but an exact true, a missing field included, ends the import before a run is
  // registered or a window is opened.
  if (support::member_or_null(stop, "success") != true) {
    return {{"success", false}, {"errorCode", "agent_stop_failed"}, {"stop", stop}};
  }
  const std::uint64_t run = io.register_run("import_design");
  // Ends the run on every return below and when an exception unwinds the function. It refers to
  // the caller's io, which outlives this call.
  struct EndRun {
    const ImportIo& io;
    std::uint64_t id;
    ~EndRun() { io.end_run(id); }
  } end_run{io, run};

  json steps = json::array();
  const auto driven = io.run_wizard(files, output_dir, steps);
  // The agent is started again before the wizard's result is looked at, so a failed wizard also
  // gets its restart. Whether that worked is passed on as agentRestarted and does not decide the
  // outcome.
  const json restarted = support::member_or_null(io.agent_start(90s), "success");
  // A bare file name without an output folder leaves nothing to search, which ends as no_project
  // unless the wizard itself failed; that failure is answered first.
  const auto found = search.empty() ? std::nullopt : newest_project(search, started);
  if (!driven) {
    return {{"success", false}, {"errorCode", "wizard_failed"}, {"error", driven.error()}, {"steps", steps},
            {"agentRestarted", restarted}};
  }
  if (!found) {
    return {{"success", false},
            {"errorCode", "no_project"},
            {"error", "the wizard finished but no new .PrjPcb appeared under " + search},
            {"steps", steps},
            {"agentRestarted", restarted}};
  }
  std::string project = found->generic_string();
  const json check = board_check(project, files, io);
  json warnings = json::array();
  // The log text is made valid UTF-8 first, because nlohmann::json throws when it serialises a
  // string that is not. A log that cannot be read leaves an empty list.
  if (const auto log = read_file(with_extension(project, ".LOG"))) warnings = log_warnings(eda_checks::jsonio::lossy_utf8(*log));
  json renamed = nullptr;
  if (const auto name = support::arg_text(args, "name")) {
    // The documents are closed before their project, and all of them before the rename. The paths
    // still carry the old name, since `project` changes only afterwards.
    for (const char* ext : {".PcbDoc", ".SchDoc", ".PrjPcb"}) {
      io.call_agent({agent::cmd::close_document, {{"path", with_extension(project, ext)}}, std::nullopt, 30s});
    }
    renamed = io.project_rename({{"project", project}, {"newName", *name}});
    // Only an exact false keeps the old path. Renaming "out/amp.PrjPcb" to "preamp" makes the
    // reply name "out/preamp.PrjPcb". A failed rename shows in `renamed`, and the import still
    // counts as done. `check` was built earlier and keeps the board's path from before the rename.
    if (support::member_or_null(renamed, "success") != false) {
      project = (fs::path(project).parent_path() / (*name + ".PrjPcb")).generic_string();
    }
  }
  const json imported = support::member_or_null(check, "imported");
  json file_list = json::array();
  for (const auto& f : files) file_list.push_back(f);
  return {{"success", true},
          {"format", "eagle"},
          {"files", std::move(file_list)},
          {"design", project},
          {"project", project},
          {"parts", support::member_or_null(imported, "components")},
          {"nets", support::member_or_null(imported, "nets")},
          {"warnings", std::move(warnings)},
          {"renamed", renamed},
          {"steps", steps},
          {"agentRestarted", restarted},
          {"check", check},
          {"_hint", kHint}};
}

}  // namespace

std::vector<std::string> first_existing_path(const std::string& path, std::initializer_list<std::string_view> extensions) {
  std::vector<std::string> found;
  for (const std::string_view ext : extensions) {
    const std::string candidate = with_extension(path, "." + std::string(ext));
    if (is_file(candidate)) found.push_back(candidate);
  }
  return found;
}

// The test is negative and ignores case: "A.BRD" gives false, while "a.sch" and a name without an
// extension give true.
bool not_brd_file(std::string_view path) { return ascii_lower(fs::path(path).extension().string()) != ".brd"; }

// Counts tags in the text without parsing the XML. The space that ends each searched tag matters:
// "<element " does not match "<elements>", nor "<signal " the enclosing "<signals>".
json eagle_source_counts(std::string_view text) {
  std::string_view signals;
  if (const auto open = text.find("<signals>"); open != std::string_view::npos) {
    // 9 is the length of "<signals>". Nets and vias are counted in this section alone; without a
    // closing tag it runs to the end of the text, and without an opening one both counts are 0.
    signals = text.substr(open + 9);
    signals = signals.substr(0, signals.find("</signals>"));
  }
  return {{"components", occurrences(text, "<element ")}, {"nets", occurrences(signals, "<signal ")},
          {"vias", occurrences(signals, "<via ")}};
}

// Messages keep the order of their first appearance. "ERROR: Bad pad" on two lines and "ERROR: No
// net" on one give "Bad pad (2 times)" and "No net".
json log_warnings(std::string_view text) {
  std::vector<std::pair<std::string, std::size_t>> seen;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with("ERROR:")) continue;
    const std::string message(trim(line.substr(6)));
    const auto it = std::ranges::find_if(seen, [&](const auto& s) { return s.first == message; });
    if (it == seen.end()) {
      seen.emplace_back(message, 1);
    } else {
      ++it->second;
    }
  }
  json out = json::array();
  for (const auto& [message, n] : seen) out.push_back(n > 1 ? message + " (" + std::to_string(n) + " times)" : message);
  return out;
}

std::optional<fs::path> newest_project(const fs::path& folder, fs::file_time_type since) {
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  const auto visit = [&](const auto& self, const fs::path& dir, int depth) -> void {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    // Sorting by name makes ties predictable: the comparison below is strict, so of two projects
    // written at the same time the one visited first wins, whatever order the directory lists them
    // in.
    std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path().filename().string(); });
    for (const auto& e : entries) {
      std::error_code kind_ec;
      if (e.is_directory(kind_ec)) {
        // The start folder is depth 0, so folder/a/b/x.PrjPcb is found and folder/a/b/c/x.PrjPcb
        // is not.
        if (depth < 2) self(self, e.path(), depth + 1);
        continue;
      }
      if (!e.is_regular_file(kind_ec) || ascii_lower(e.path().extension().string()) != ".prjpcb") continue;
      const auto written = fs::last_write_time(e.path(), kind_ec);
      if (kind_ec || written < since) continue;
      if (!best || written > best_time) {
        best = e.path();
        best_time = written;
      }
    }
  };
  visit(visit, folder, 0);
  return best;
}

json import_design(const json& args, const ImportIo& io) {
  if (auto refused = io.ready()) return *refused;
  const std::string format = ascii_lower(support::arg_text(args, "format").value_or(""));
  const auto file_path = support::arg_text(args, "filePath");
  if (!file_path) return {{"success", false}, {"errorCode", "bad_args"}, {"error", "filePath (the design to import) is required"}};
  if (format == "kicad") {
    json reply = io.import_kicad(args);
    // Setting a key on an array, string or number would throw, so a reply that is not an object is
    // replaced by an empty one.
    if (!reply.is_object()) reply = json::object();
    reply["format"] = "kicad";
    // Copied so that a caller finds the result under `design` for either format; a reply without a
    // project gets no `design`.
    if (const json* project = support::member(reply, "project")) reply["design"] = *project;
    return reply;
  }
  if (format.empty()) return {{"success", false}, {"errorCode", "bad_args"}, {"error", "format is required: eagle or kicad"}};
  if (format != "eagle") {
    return {{"success", false},
            {"errorCode", "unsupported"},
            {"format", format},
            {"formats", {"eagle", "kicad"}},
            {"error", "this bridge does not drive Zeziru's " + format + " importer yet"},
            {"_hint", "Zeziru's Import Wizard also reads PADS, OrCAD, P-CAD, Allegro, xDxDesigner, CADSTAR and Zuken "
                      "designs: a person can run it from File > Import Wizard."}};
  }
  return eagle_import(args, *file_path, io);
}

}  // namespace importdesign
