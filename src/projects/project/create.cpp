// A new, empty project in a folder of its own: the project file written here,
// a sheet copied from Zeziru's ANSI B template and a board Zeziru makes; text
// variables become project parameters, an optional title goes into the
// sheet's title block and the board gets the asked copper layer count.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Goes only into the reply of a finished creation; a dry run and the refusals do not carry it.
constexpr std::string_view kCreateHint =
    "Zeziru's new board has its default shape: set the outline (zeziru_set_outline) before routing or exporting. "
    "Open the project with zeziru_open_project.";

// The project file is made of lines, so a lone CR counts as much as a lone LF. Text that reaches
// new_project_text has to pass this first, or one value could start a line of its own, such as a
// new section.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The caller passes the subject of the sentence, so the reply names the argument at fault, for
// example "fabRules cannot hold a line break".
json line_break_refusal(std::string_view what) {
  return bad_args_reply(std::string(what) + " cannot hold a line break (CR or LF): it would end its line in the project file");
}

// Whether a folder that can be listed holds an entry with the extension prjpcb.
bool holds_project(const std::string& folder) {
  // With an error code the iterator reports a missing folder instead of throwing. That is the
  // usual case for a new project, and it counts as holding none.
  std::error_code ec;
  fs::directory_iterator it(support::local_path(folder), ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : it) {
    const std::string name = support::path_text(entry.path().filename());
    const std::size_t dot = name.rfind('.');
    // Seven is the dot plus the six letters of the extension: in "A.PrjPcb" the size is 8 and the
    // dot sits at 1. Names of another length are passed over without building a string.
    if (dot != std::string::npos && name.size() - dot == 7) {
      std::string ext = name.substr(dot + 1);
      // ASCII letters are folded so that "PrjPcb", the spelling project_create writes, matches as
      // well.
      for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (ext == "prjpcb") return true;
    }
  }
  return false;
}

}  // namespace

// The name becomes a folder and the stem of three files. Refusing both slashes keeps it a single
// path component below the parent folder; the other characters are ones Windows does not accept in
// file names.
bool is_usable_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

// Both documents are listed by bare file name, so they are looked for beside the project file: the
// name "Amp" gives Amp.SchDoc and Amp.PcbDoc. Keys and values are written as they come, so the
// caller must have refused line breaks in them.
std::string new_project_text(std::string_view name, const json& variables) {
  const std::string n(name);
  std::string text = "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\nChannelRoomNamingStyle=0\r\nOutputPath=Project Outputs for " +
                     n + "\r\n\r\n[Document1]\r\nDocumentPath=" + n + ".SchDoc\r\nAnnotationEnabled=1\r\n\r\n" +
                     "[Document2]\r\nDocumentPath=" + n + ".PcbDoc\r\nAnnotationEnabled=1\r\n\r\n";
  std::size_t index = 0;
  // A json object iterates in key order, not in the order given: variables B and A become
  // Parameter1 for A and Parameter2 for B. The counter is raised before use, so numbering starts
  // at 1.
  for (const auto& [key, value] : variables.items()) {
    text += "[Parameter" + std::to_string(++index) + "]\r\nName=" + key + "\r\nValue=" + support::json_text(value) +
            "\r\n\r\n";
  }
  return text;
}

// Arguments are checked first, then the dry run is answered, then Zeziru is asked for, and only
// after that is anything written. Keep new checks above the dry run so that a plan is refused for
// the same arguments as a real run.
json project_create(const json& args, zeziru::Port& port, const CreateIo& io) {
  const auto parent = support::arg_text(args, "parentDir");
  const auto name = support::arg_text(args, "name");
  if (!parent || !name) return bad_args_reply("parentDir and name are required");
  if (!is_usable_file_name(*name)) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", *name + " is not a usable file name"}};
  }
  const std::string folder = support::join_path_text(*parent, *name);
  if (auto host = support::host_path(folder, true); !host) return std::move(host.error());
  // Any project in the folder refuses the call, even one with a different name. A folder that
  // exists but holds no project is accepted.
  if (holds_project(folder)) {
    return {{"success", false}, {"errorCode", "exists"}, {"error", folder + " already holds a project"}};
  }

  json variables = json::object();
  // A textVariables that is not an object is passed over. Entries are copied one by one so that
  // none reaches the project file untested.
  if (const json* given = support::member(args, "textVariables"); given != nullptr && given->is_object()) {
    for (const auto& [key, value] : given->items()) {
      if (has_line_break(key)) return line_break_refusal("textVariables: a variable name");
      if (has_line_break(support::json_text(value))) return line_break_refusal("textVariables: the value of " + key);
      variables[key] = value;
    }
  }
  // Assigned after textVariables, so fabRules replaces a variable already named FabRules there.
  if (const auto fab = support::arg_text(args, "fabRules")) {
    if (has_line_break(*fab)) return line_break_refusal("fabRules");
    variables["FabRules"] = *fab;
  }
  const std::string prj = support::join_path_text(folder, *name + ".PrjPcb");
  const std::string sheet = support::join_path_text(folder, *name + ".SchDoc");
  const std::string board = support::join_path_text(folder, *name + ".PcbDoc");
  const json files = {prj, sheet, board};

  std::int64_t layers = 2;
  // An absent or non-integer value leaves the two layers of the default; an integer must be one of
  // the four listed, so 4 is taken and 3 is refused.
  if (const json* given = support::member(args, "layers"); given != nullptr && given->is_number_integer()) {
    const auto n = support::int_value(*given);
    if (!n || (*n != 2 && *n != 4 && *n != 6 && *n != 8)) return bad_args_reply("layers: 2, 4, 6 or 8");
    layers = *n;
  }

  // Answered before the port is asked for readiness, so a plan needs no running Zeziru and creates
  // no folder.
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"project", prj}, {"files", files}, {"layers", layers},
            {"textVariables", variables}};
  }
  if (auto refused = port.require_ready()) return std::move(*refused);
  // Neither the project nor its sheet replaces a file already there.
  if (auto refused = support::output_path(sheet, support::output_rule(args, {".schdoc"})); !refused) {
    return std::move(refused.error());
  }

  std::error_code ec;
  // Missing parent folders are created too, and a folder that already exists is no error.
  fs::create_directories(support::local_path(folder), ec);
  if (ec) return {{"success", false}, {"errorCode", "write_failed"}, {"error", ec.message()}};
  if (const auto written = support::write_output_file(prj, new_project_text(*name, variables),
                                                      support::output_rule(args, {".prjpcb"}));
      !written) {
    return std::move(written.error());
  }
  const auto found = io.find_template("Templates\\ANSI B Landscape.SchDot");
  if (!found) return {{"success", false}, {"errorCode", "template_missing"}, {"error", found.error()}};
  if (const auto copied = io.copy_template(*found, sheet); !copied) {
    return {{"success", false}, {"errorCode", "write_failed"}, {"error", copied.error()}};
  }

  // Title and layer count are follow-up steps: their replies are recorded here and a failure in
  // one does not end the call.
  json steps = json::array();
  if (const auto title = support::arg_text(args, "title")) {
    // Has to follow the template copy, since it edits the sheet that the copy put there.
    const json reply = io.sch_page({{"sheet", sheet}, {"title", *title}});
    steps.push_back({{"title", support::member_or_null(reply, "success")}});
  }
  // The project file and the sheet are on disk by now, which is why the failure reply also carries
  // the project path.
  if (const auto made = agent::agent_reply_data(
          port.call_agent({agent::cmd::new_pcb, {{"path", board}}, std::nullopt, agent::cmd::new_pcb.timeout}));
      !made) {
    return {{"success", false}, {"errorCode", "board_failed"}, {"error", "Zeziru did not make the board"},
            {"reply", made.error()}, {"project", prj}};
  }
  // The new board is left as Zeziru made it when two layers are asked for. Otherwise the count is
  // set and the board saved, before the document is closed below.
  if (layers > 2) {
    const json reply = io.set_layer_count({{"filePath", board}, {"count", layers}});
    steps.push_back({{"layers", support::member_or_null(reply, "layers")}, {"success", support::member_or_null(reply, "success")}});
    port.save(json{{"filePath", board}});
  }
  close_agent_document(port, board);
  close_agent_document(port, sheet);
  // Success here means that the files were made; how the title and the layer count went is told by
  // the entries of steps.
  return {{"success", true}, {"project", prj}, {"files", files}, {"layers", layers}, {"textVariables", variables},
          {"steps", std::move(steps)}, {"_hint", kCreateHint}};
}

}  // namespace project
