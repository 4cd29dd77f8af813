// A schematic drawn from a part list and its nets inside a project of its own
// making: the sheet starts from one of Zeziru's sheet templates, the project
// file lists the sheet, the board and the libraries, the agent draws the whole
// sheet from one script, and the compiled netlist is compared pin by pin with
// the nets asked for.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "zeziru/agent/commands.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "board/pcb/schematic.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "zeziru/zeziru/port.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::error_reply;
using namespace std::chrono_literals;

constexpr std::string_view kBuiltHint =
    "The sheet is drawn and saved inside its project, compiled, and its netlist compared pin by pin with nets (pins "
    "of parts on the sheet only). mismatches[] names any net that differs. Parts without a symbol (board-only pads) "
    "stay off the sheet.";
constexpr std::string_view kTemplateHint =
    "Zeziru's sheet templates live under Public Documents\\Zeziru\\<install>\\Templates (AD26, ADDevelop, ...).";
constexpr std::string_view kWriteHint = "Check the folder of schPath can be written.";

// The file name without its last extension; empty when the name has none.
std::string stem_of(std::string_view path) {
  // The last dot counts, so "amp.v2.SchDoc" gives "amp.v2".
  const std::string_view name = support::path_file_name(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(0, dot));
}

// A Windows folder joins with '\'; a POSIX one (this machine's test folders) with '/'.
char separator_for(std::string_view folder) { return folder.starts_with('/') ? '/' : '\\'; }

// Tells build_schematic which title block texts to refuse; part and net texts have their breaks
// stripped instead.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Used to clear the staged sheet on the way out of a failed call. The result is dropped so that
// the reply keeps the error that caused the exit.
void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(support::local_path(path), ec);
}

// The agent command's `data`: the reply's member when it is an object, else the whole reply.
json data_or_reply(const json& reply) {
  const json* data = support::member(reply, "data");
  return data != nullptr ? *data : reply;
}

// No separator is written until there is text, so {"a", "b"} with ", " gives "a, b" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : std::string(sep)) + item;
  return out;
}

}  // namespace

// Writes a C line for each part and a P line for each pin that belongs to one of them, and
// collects the same pins per net for netlist_mismatches. The parts are read first because the pins
// are filtered by their designators. Nets are optional: without them the script holds parts alone.
std::expected<SchematicScript, json> schematic_script(const json& args) {
  SchematicScript script;
  const auto parts = json_array(args, "parts");
  if (parts.empty()) return std::unexpected(error_reply("bad_args", "parts is empty", "parts:[{ref, symbol, block?, comment?}]"));
  std::set<std::string> refs;
  for (const json& part : parts) {
    const std::string ref = strip_line_breaks(support::text_member(part, "ref"));
    const std::string symbol = strip_line_breaks(support::text_member(part, "symbol"));
    if (ref.empty() || symbol.empty()) {
      return std::unexpected(
          error_reply("bad_args", "every part needs ref and symbol (its LibReference in the SchLib)", ""));
    }
    // Block, comment and footprint may be empty; they still take their place in the line, so the
    // fields behind them keep their positions.
    script.lines.push_back(EditLine("C")
                               .text(ref)
                               .text(symbol)
                               .text(strip_line_breaks(support::text_member(part, "block")))
                               .text(strip_line_breaks(support::text_member(part, "comment")))
                               .text(strip_line_breaks(support::text_member(part, "footprint")))
                               .take());
    refs.insert(ref);
  }
  const json* nets = support::member(args, "nets");
  if (nets == nullptr || !nets->is_object()) return script;
  for (const auto& [net, pins] : nets->items()) {
    if (!pins.is_array()) continue;
    for (const json& pin : pins) {
      if (!pin.is_string()) continue;
      const std::string& text = pin.get_ref<const std::string&>();
      const std::size_t dot = text.find('.');
      // A pin of a part that is not in parts is left off the sheet and out of the comparison. With
      // only R1 listed, "R1.2" is kept and "TP1.1" is skipped.
      if (dot == std::string::npos || !refs.contains(text.substr(0, dot))) continue;
      script.lines.push_back(EditLine("P")
                                 .text(text.substr(0, dot))
                                 .text(strip_line_breaks(text.substr(dot + 1)))
                                 .text(strip_line_breaks(net))
                                 .take());
      // The entry for a net is created with its first accepted pin, so a net whose pins were all
      // skipped is not expected at all. A pin listed twice gives two P lines but one member of the
      // set.
      script.expected[net].insert(text);
    }
  }
  return script;
}

// Picks the sheet by part count: 12 parts still take B, 13 to 40 take C, and 41 take D. The sizes
// are in mil, 17000 by 11000 being 17 by 11 inches, and are passed to the agent along with the
// script, so name and size must be changed together.
SheetTemplate sheet_template(std::size_t parts) {
  if (parts < 13) return {"ANSI B Landscape", 17000, 11000};
  if (parts <= 40) return {"ANSI C Landscape", 22000, 17000};
  return {"ANSI D Landscape", 34000, 22000};
}

// A given projectPath wins unchanged. Otherwise the project sits beside the sheet under the same
// stem: "C:\b\amp.SchDoc" leads to "C:\b\amp.PrjPcb".
std::string schematic_project_path(const json& args) {
  if (std::string given = support::text_member(args, "projectPath"); !given.empty()) return given;
  const std::string sch = support::text_member(args, "schPath");
  const std::string folder = support::path_folder_text(sch);
  return folder + separator_for(folder) + stem_of(sch) + ".PrjPcb";
}

// The text depends on nothing but its arguments, with no time or counter in it. That lets
// build_schematic compare it with the file on disk and leave an unchanged project alone.
std::string schematic_project_text(std::string_view stem, std::span<const std::string> documents) {
  std::string text = "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\nOutputPath=Project Outputs for " +
                     std::string(stem) + "\r\nLogFolderPath=Project Logs for " + std::string(stem) + "\r\n";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    // Sections are numbered from 1 without gaps, in the order of the list, so the first path
    // becomes [Document1].
    text += "\r\n[Document" + std::to_string(i + 1) + "]\r\nDocumentPath=" + documents[i] + "\r\n";
  }
  return text;
}

// Compares by net name, in both directions. Asked for {R1.1, R2.1} and compiled as {C1.1, R1.1}, a
// net is reported with missing [R2.1] and extra [C1.1]. A compiled value that is not an object
// counts as no nets, so each expected net is reported with all its pins missing.
json netlist_mismatches(const NetSets& expected, const json& compiled_nets) {
  NetSets compiled;
  if (compiled_nets.is_object()) {
    for (const auto& [net, pins] : compiled_nets.items()) {
      // The entry is made before the pins are checked, so a net whose value is not an array stands
      // as a net without pins.
      std::set<std::string>& set = compiled[net];
      if (!pins.is_array()) continue;
      for (const json& pin : pins) {
        if (pin.is_string()) set.insert(pin.get<std::string>());
      }
    }
  }
  json mismatches = json::array();
  const std::set<std::string> none;
  for (const auto& [net, want] : expected) {
    const auto found = compiled.find(net);
    const std::set<std::string>& got = found != compiled.end() ? found->second : none;
    if (want == got) continue;
    json missing = json::array(), extra = json::array();
    // set_difference needs both ranges sorted, which std::set provides; another container would
    // have to be sorted first.
    std::ranges::set_difference(want, got, std::back_inserter(missing));
    std::ranges::set_difference(got, want, std::back_inserter(extra));
    mismatches.push_back({{"net", net}, {"missing", std::move(missing)}, {"extra", std::move(extra)}});
  }
  for (const auto& [net, pins] : compiled) {
    // A compiled net nobody asked for is reported from two pins upward, because then it joins
    // something. One with a single pin, such as an unconnected pin's own net, connects nothing and
    // is passed over.
    if (expected.contains(net) || pins.size() < 2) continue;
    mismatches.push_back({{"net", net}, {"unexpected", json(pins)}});
  }
  return mismatches;
}

// Picks the messages whose class contains "error" in any letter case, so "Fatal Error" is taken
// and "Warning" is not. A reply without a message list gives an empty array, the same as a compile
// without errors.
json compile_errors(const json& compile_reply) {
  json errors = json::array();
  const json* data = support::member(compile_reply, "data");
  const json* messages = data != nullptr ? support::member(*data, "messages") : nullptr;
  if (messages == nullptr || !messages->is_array()) return errors;
  for (const json& message : *messages) {
    const json* cls = support::member(message, "class");
    if (cls != nullptr && cls->is_string() &&
        eda_checks::text::ascii_lower(cls->get<std::string>()).find("error") != std::string::npos) {
      errors.push_back(message);
    }
  }
  return errors;
}

// Checks arguments first, then stages the sheet, writes the project, swaps the sheet in, and lets
// the agent draw, compile and report the nets. Each failure before the swap removes the staged
// copy, so later steps added there must do the same.
json build_schematic(const json& args, const SchematicIo& io) {
  const std::string sch = support::text_member(args, "schPath");
  const std::string library = support::text_member(args, "libraryPath");
  if (sch.empty() || library.empty()) return error_reply("bad_args", "schPath and libraryPath (.SchLib) are required", "");
  auto script = schematic_script(args);
  if (!script) return std::move(script.error());
  // The title block's texts travel as single-line agent parameters: a line
  // break is refused here, before the sheet or the project is touched.
  std::vector<std::pair<std::string, std::string>> title_block;
  for (const char* key : {"title", "number", "revision", "drawnBy"}) {
    const std::string value = support::text_member(args, key);
    if (has_line_break(value)) return error_reply("bad_args", std::string(key) + " must not hold a line break", "");
    // Empty texts are left out of the agent's parameters altogether instead of being sent as empty
    // values.
    if (!value.empty()) title_block.emplace_back(key, value);
  }
  // The symbols come from the library: a library that is not there is
  // refused before the sheet or the project is written.
  if (auto missing = support::check_caller_file(library, {.absolute = false})) {
    return error_reply("file_not_found", "file not found: " + library,
                       "libraryPath names the .SchLib holding every part's symbol.");
  }
  const std::string pcb = support::text_member(args, "pcbPath");
  const std::string pcb_library = support::text_member(args, "pcbLibPath");
  zeziru::Port& port = io.port;
  // Puts the payload last and optional, since the drawing script is the one call here that carries
  // one.
  const auto call = [&](const agent::Command& command, std::vector<std::pair<std::string, std::string>> params,
                        std::chrono::seconds timeout, std::optional<std::string> payload = std::nullopt) {
    return pcb::call_agent(port, AgentCommand{command, std::move(params), std::move(payload), timeout});
  };

  (void)call(agent::cmd::close_document, {{"path", sch}}, 60s);

  // The template goes to a file beside the sheet, which replaces the sheet
  // only once the project file is in place: a refused call leaves the sheet
  // as it was.
  const SheetTemplate tpl = sheet_template(json_array(args, "parts").size());
  const auto found = io.find_template("Templates\\" + std::string(tpl.name) + ".SchDot");
  if (!found) return error_reply("template_missing", found.error(), kTemplateHint);
  // Staging in the sheet's own folder keeps the later rename within one directory, so it does not
  // have to cross volumes.
  const std::string staged = sch + ".tmp";
  if (auto copied = zeziru::copy_template_file(*found, staged); !copied) {
    std::string text = copied.error();
    // The copy's error may name the staged file, which the caller has never heard of; the path is
    // swapped for the sheet's own.
    if (const std::size_t at = text.find(staged); at != std::string::npos) text.replace(at, staged.size(), sch);
    remove_file(staged);
    return error_reply("write_failed", text, kWriteHint);
  }

  const std::string project = schematic_project_path(args);
  const std::string project_folder = support::path_folder_text(project);
  std::vector<std::string> documents;
  // The sheet comes first, and the optional board and footprint library are skipped when not
  // given.
  for (const std::string& path : {sch, pcb, library, pcb_library}) {
    if (!path.empty()) documents.push_back(path);
  }
  if (!pcb.empty()) {
    // The output job is written before the project text is composed, because its path has to be
    // among the listed documents.
    if (auto outjob = io.write_outjob(project, pcb)) documents.push_back(*outjob);  // a failure lists no OutJob
  }
  // Paths are rewritten relative to the project's folder, not the sheet's, which matters when
  // projectPath points elsewhere.
  for (std::string& path : documents) path = relative_path(project_folder, path);
  const std::string text = schematic_project_text(stem_of(sch), documents);

  const auto existing = support::read_caller_file(project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  // A project file that already holds exactly this text is neither closed nor rewritten.
  if (!existing || *existing != text) {
    std::error_code exists_ec;
    // A file that exists but could not be read still goes through the check for open documents,
    // since it is about to be replaced. A project new to the disk skips it.
    if (existing || std::filesystem::exists(support::local_path(project), exists_ec)) {
      const ProjectOpenDocuments open = open_project_documents(project, port);
      if (!open.unlisted.empty()) {
        remove_file(staged);
        return error_reply("project_has_unlisted_documents",
                           project + ": is open in Zeziru with documents its file does not list: " +
                               joined(open.unlisted, ", "),
                           "Save or close those documents (or the project) first: zeziru_save / "
                           "zeziru_close_document, then call again. The bridge will not close documents it did not "
                           "make.");
      }
      // The project is closed before its file is replaced, so that the open that follows reads the
      // new document list.
      close_document(project, open.open, port);
    }
    if (auto written = support::write_file_atomic(support::local_path(project), text); !written) {
      remove_file(staged);
      return error_reply("write_failed", "could not write " + project + ": " + written.error(), "");
    }
  }
  std::error_code ec;
  // rename replaces a sheet that is already there in one step. It comes after the project file is
  // written, so a failure up to this point leaves the old sheet's content in place.
  std::filesystem::rename(support::local_path(staged), support::local_path(sch), ec);
  if (ec) {
    remove_file(staged);
    return error_reply("write_failed", "could not write " + sch + " from the template " + *found + ": " + ec.message(),
                       kWriteHint);
  }

  (void)call(agent::cmd::open, {{"path", project}}, 120s);
  // The reply to opening the project is dropped, but the library must open, because the symbols to
  // be placed come from it.
  json opened = call(agent::cmd::open, {{"path", library}}, 120s);
  if (agent_data(opened) == nullptr) return opened;

  // Agent parameters are text, so the sheet size is sent as decimal strings. The footprint library
  // is sent even when it is empty.
  std::vector<std::pair<std::string, std::string>> params = {
      {"sch", sch}, {"pcblib", pcb_library}, {"tplW", std::to_string(tpl.width_mil)}, {"tplH", std::to_string(tpl.height_mil)}};
  params.insert(params.end(), title_block.begin(), title_block.end());
  json built = call(agent::cmd::build_schematic, std::move(params), agent::cmd::build_schematic.timeout,
                    join_lines(script->lines));
  const json* build = agent_data(built);
  if (build == nullptr) return built;

  // The compile has to come before the nets are asked for, as the comparison is with the compiled
  // project. Its reply is not tested here; its messages are sorted out by compile_errors.
  const json compiled = call(agent::cmd::compile, {{"objectKind", "Project"}}, 300s);
  const json netlist = call(agent::cmd::project_nets, {}, agent::cmd::project_nets.timeout);
  const json* nets = agent_data(netlist);
  if (nets == nullptr) {
    // Without a netlist nothing can be compared, so the raw replies go back to the caller. This
    // return comes before the save below.
    return {{"success", false}, {"errorCode", "netlist_unread"}, {"sch", sch},         {"project", project},
            {"build", *build},  {"compile", data_or_reply(compiled)}, {"netlist", netlist}};
  }
  const json* compiled_nets = support::member(*nets, "nets");
  json mismatches = netlist_mismatches(script->expected, compiled_nets != nullptr ? *compiled_nets : json());
  json errors = compile_errors(compiled);
  // The project is saved whether or not the nets match, so a differing sheet can be opened and
  // looked into.
  const json saved = port.save(json{{"filePath", project}});
  const json* saved_success = support::member(saved, "success");

  // Success rests on the nets alone; compile errors are listed without turning it false.
  // projectSaved is false when the save reply holds success: false, and a reply without that
  // member counts as saved.
  json reply = {{"success", mismatches.empty()},
                {"sch", sch},
                {"project", project},
                {"projectSaved", !(saved_success != nullptr && *saved_success == false)},
                {"placed", support::member_or_null(*build, "placed")},
                {"wires", support::member_or_null(*build, "wires")},
                {"labels", support::member_or_null(*build, "labels")},
                {"pinsWithoutNet", support::member_or_null(*build, "pinsWithoutNet")},
                {"sheetMil", support::member_or_null(*build, "sheetMil")},
                {"nets", script->expected.size()},
                {"compiledNets", compiled_nets != nullptr && compiled_nets->is_object() ? compiled_nets->size() : 0},
                {"_hint", kBuiltHint}};
  // The counts in the error text are taken here because both lists are moved into the reply at the
  // end and are not usable after that.
  if (!mismatches.empty()) {
    std::string error = "the compiled sheet's netlist differs from nets on " + std::to_string(mismatches.size()) +
                        " net(s): see mismatches[]";
    if (!errors.empty()) {
      error += "; Zeziru's compiler also reported " + std::to_string(errors.size()) +
               " error(s), see compileErrors[] (duplicate designators usually mean the project holds another sheet "
               "with the same parts)";
    }
    reply["errorCode"] = "netlist_mismatch";
    reply["error"] = std::move(error);
  }
  // Both arrays are set on success as well, so a caller can read them without first testing that
  // they exist.
  reply["mismatches"] = std::move(mismatches);
  reply["compileErrors"] = std::move(errors);
  return reply;
}

}  // namespace pcb
