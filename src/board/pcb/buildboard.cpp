// A new board from parts, nets and an outline: the build script goes to the
// agent in one command, the board is read back and checked pin by pin, and
// the project that lists the new file is closed and reopened so that Zeziru
// shows the board inside it.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "zeziru/agent/commands.hpp"
#include "files/inspect/inspect.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/jsonbound.hpp"
#include "zeziru/zeziru/port.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::error_reply;
using namespace std::chrono_literals;

// One limit serves the library, the project and the board, and each open gets the full 90 seconds
// for itself.
constexpr std::chrono::seconds kOpenTimeout = 90s;
constexpr std::string_view kBuiltHint =
    "Saved and read back: every part is on the board and every listed pin on its net. zeziru_routing_state reads "
    "it; unconnected is the ratsnest to route.";
constexpr std::string_view kMismatchHint =
    "Some pins did not land on their net (wrongPins) or parts are missing: a footprint's pad names must match the "
    "netlist's pin numbers.";

// A missing key and a value that is not a number both read as 0.0, so a part without x, y or
// rotation is placed at 0 for that field instead of being refused.
double number_or_zero(const json& part, std::string_view key) {
  const json* v = support::member(part, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// A comment keeps its words: '|' becomes '/', a line break a blank.
std::string comment_field(std::string_view text) {
  // The other fields of a script line are refused when they hold a separator; a comment is free
  // text, so it is altered instead. "10k|1%" becomes "10k/1%", and "\r\n" becomes two blanks.
  std::string out(text);
  for (char& c : out) {
    if (c == '|') c = '/';
    else if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// The error_code overload keeps a missing or unreachable path from throwing; both come back as
// false.
bool is_file(std::string_view path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(support::local_path(path), ec);
}

// The first project file of the board's folder, in listing order, that lists
// a document with the board's file name.
std::optional<std::string> listing_project(std::string_view pcb_path) {
  const std::string folder = support::path_folder_text(pcb_path);
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::directory_iterator it(support::local_path(folder), ec);
  if (ec) return std::nullopt;
  // The separator is the character that follows the folder part in the caller's own path, so the
  // project path is joined in the same style as the board path.
  const char sep = pcb_path[folder.size()];
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!eda_checks::text::ends_with_ascii_nocase(name, ".prjpcb")) continue;
    const std::string path = folder + sep + name;
    const auto bytes = support::read_caller_file(path, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
    // A project file that cannot be read, or is over the size limit, is passed over so that the
    // search can go on with the next one.
    if (!bytes) continue;
    for (const std::string& document : project_document_paths(inspect::utf8_lossy(*bytes), folder)) {
      if (same_file_name(document, pcb_path)) return path;
    }
  }
  return std::nullopt;
}

// Returns null when no project in the folder lists the board; otherwise an object naming the
// project and telling whether it was closed and opened again. Closing is given up as soon as the
// open project holds a document its file does not list.
json reopen_project(const std::string& pcb_path, zeziru::Port& io) {
  const auto project = listing_project(pcb_path);
  if (!project) return nullptr;
  const ProjectOpenDocuments docs = open_project_documents(*project, io);
  if (!docs.unlisted.empty()) {
    std::string list;
    // The separator is added once the list has text, so two paths read "a, b" with nothing before
    // the first.
    for (const std::string& p : docs.unlisted) list += (list.empty() ? "" : ", ") + p;
    return {{"project", *project},
            {"reopened", false},
            {"skipped", "the open project also holds documents its file does not list (" + list +
                            "); they are not this verb's to close"}};
  }
  // The project has to close before it is opened again, and the board is opened last, after its
  // project. The replies of both opens are dropped, since the board is already built and checked
  // by then.
  close_document(*project, docs.open, io);
  (void)io.open_document(*project, kOpenTimeout);
  (void)io.open_document(pcb_path, kOpenTimeout);
  return {{"project", *project}, {"reopened", true}, {"closed", docs.open}};
}

}  // namespace

// Turns the arguments into script lines and, side by side, the pins that wrong_pins later looks
// for. Lines come out as the outline (O), then the parts (C), then the pins (N), so each part is
// named before a net refers to it. Nothing is sent from here, so a refusal at any point leaves
// Zeziru untouched.
std::expected<BoardScript, json> board_script(const json& args) {
  BoardScript script;
  if (const json* outline = support::member(args, "outline"); outline != nullptr) {
    auto text = parse_outline(*outline);
    if (!text) return std::unexpected(std::move(text.error()));
    // An outline that parses to empty text adds no O line, and the board is built without one.
    if (!text->empty()) script.lines.push_back("O|" + *text);
  }
  const auto parts = json_array(args, "parts");
  if (parts.empty()) return std::unexpected(error_reply("bad_args", "parts is empty", "Pass parts:[{ref, footprint, x, y, rotation}] (mm, Zeziru frame)."));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const json& part = parts[i];
    const std::string ref = support::text_member(part, "ref");
    const std::string footprint = support::text_member(part, "footprint");
    if (ref.empty() || footprint.empty()) {
      return std::unexpected(error_reply("bad_args", "every part needs ref and footprint", ""));
    }
    // The index goes into the refusal, so the second part's bad designator is reported as
    // "parts[1].ref".
    const std::string at = "parts[" + std::to_string(i) + "].";
    if (auto refused = refuse_script_breaks(at + "ref", ref)) return std::unexpected(std::move(*refused));
    if (auto refused = refuse_script_breaks(at + "footprint", footprint)) return std::unexpected(std::move(*refused));
    // Field order is fixed: designator, footprint, x, y, rotation, comment. Positions are
    // converted from millimetres and the rotation from degrees before they are written as numbers.
    script.lines.push_back(EditLine("C")
                               .text(ref)
                               .text(footprint)
                               .num(mm_to_units(number_or_zero(part, "x")))
                               .num(mm_to_units(number_or_zero(part, "y")))
                               .num(degrees_to_millidegrees(number_or_zero(part, "rotation")))
                               .text(comment_field(support::text_member(part, "comment")))
                               .take());
  }
  const json* nets = support::member(args, "nets");
  if (nets != nullptr && nets->is_object()) {
    for (const auto& [net, pins] : nets->items()) {
      // The name is checked before its pin list is looked at, so an unusable net name is refused
      // even when the net holds no pins.
      if (auto refused = refuse_script_breaks("nets: a net name", net)) return std::unexpected(std::move(*refused));
      if (!pins.is_array()) continue;
      for (const json& pin : pins) {
        // Entries that are not text, or have no dot, are skipped without an error. They yield
        // neither an N line nor an expected pin, so the check after the build does not report
        // them.
        if (!pin.is_string()) continue;
        const std::string& text = pin.get_ref<const std::string&>();
        const std::size_t dot = text.find('.');
        if (dot == std::string::npos) continue;
        if (auto refused = refuse_script_breaks("nets: a pin text", text)) return std::unexpected(std::move(*refused));
        // The split is at the first dot: "U1.3" gives designator "U1" and pin "3", while "J2.A.1"
        // gives "J2" and "A.1". The same pieces feed the script line and the expectation, so both
        // speak of the same pin.
        ExpectedPin expected{text.substr(0, dot), text.substr(dot + 1), net};
        script.lines.push_back(EditLine("N").text(expected.ref).text(expected.pin).text(net).take());
        script.pins.push_back(std::move(expected));
      }
    }
  }
  return script;
}

// Lists the expected pins whose pad is absent or on another net, as {pin, want, got}. An empty
// array means each one matched.
json wrong_pins(const BoardModel& board, std::span<const ExpectedPin> pins) {
  // The first pad of each designator and name, as a scan from the start finds it.
  std::unordered_map<std::string, const Pad*> first;
  first.reserve(board.pads.size());
  for (const Pad& pad : board.pads) {
    // A pad whose designator or name did not arrive as text cannot be matched against the text
    // keys, so it is left out of the index.
    if (pad.ref.kind != AgentValue::Kind::text || pad.name.kind != AgentValue::Kind::text) continue;
    std::string key = pad.ref.text;
    // The zero character keeps the two halves apart. Without it "U1" with pad "11" and "U11" with
    // pad "1" would share the key "U111".
    key.push_back('\0');
    key += pad.name.text;
    // try_emplace leaves an existing entry alone, so when several pads share a designator and
    // name, the first one decides. The stored pointers refer into board.pads, which must not
    // change while the map is used.
    first.try_emplace(std::move(key), &pad);
  }
  json wrong = json::array();
  std::string key;
  for (const ExpectedPin& p : pins) {
    key.assign(p.ref);
    key.push_back('\0');
    key += p.pin;
    const auto found = first.find(key);
    // Stays null when the pad was found but its net is none of the kinds handled below.
    json got;
    if (found == first.end()) {
      got = "no such pad";
    } else {
      const AgentValue& net = found->second->net;
      if (net.kind == AgentValue::Kind::text && net.text == p.net) continue;
      if (net.kind == AgentValue::Kind::text) got = net.text;
      else if (net.kind == AgentValue::Kind::integer) got = net.integer;
      else if (net.kind == AgentValue::Kind::other) got = eda_checks::jsonio::parse_bounded(net.text);
    }
    wrong.push_back({{"pin", p.ref + "." + p.pin}, {"want", p.net}, {"got", std::move(got)}});
  }
  return wrong;
}

json missing_parts(const BoardModel& board, std::span<const json> parts) {
  // The keys are views into the designators held by board.components, so the map must not outlive
  // the board.
  std::unordered_map<std::string_view, bool> placed;
  placed.reserve(board.components.size());
  for (const Component& c : board.components) {
    if (c.ref.kind == AgentValue::Kind::text) placed.emplace(c.ref.text, true);
  }
  json missing = json::array();
  for (const json& part : parts) {
    // A designator given twice in parts and absent from the board is listed twice.
    const std::string ref = support::text_member(part, "ref");
    if (!placed.contains(ref)) missing.push_back(ref);
  }
  return missing;
}

json build_board(const json& args, zeziru::Port& io) {
  const std::string pcb = support::text_member(args, "pcbPath");
  const std::string library = support::text_member(args, "libraryPath");
  if (pcb.empty() || library.empty()) {
    return error_reply("bad_args",
                       "pcbPath (the .PcbDoc to write) and libraryPath (the .PcbLib with every footprint) are required",
                       "");
  }
  auto script = board_script(args);
  if (!script) return std::move(script.error());

  // The board is written where the caller said: an absolute path, a drive
  // path on the played disk elsewhere than on Windows. Its folder is made
  // only once the library opened, so a refused call leaves nothing behind.
  const auto host = support::host_path(pcb, /*absolute=*/true);
  if (!host) return host.error();
  // The library is opened before anything is written, and a failure is returned to the caller as
  // it came.
  if (auto failure = io.open_document(library, kOpenTimeout)) return std::move(*failure);
  if (const std::string folder = support::path_folder_text(pcb); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(host->parent_path(), ec);
    if (ec) return error_reply("write_failed", "could not create the folder " + folder + ": " + ec.message(), "");
  }

  // The local string pcb does not hide the namespace here: a name in front of :: is looked up
  // among namespaces and types, not variables.
  json built = pcb::call_agent(io, AgentCommand{agent::cmd::build_board, {{"pcb", pcb}}, join_lines(script->lines),
                                                agent::cmd::build_board.timeout});
  const json* data = agent_data(built);
  if (data == nullptr) return built;

  json roundtrip;
  auto board = read_board(json::object(), io, roundtrip);
  // A failed read-back is compared as a board without pads or parts. Every part then counts as
  // missing, and since board_script refuses an empty part list, the call cannot report success.
  const BoardModel empty;
  const BoardModel& after = board ? *board : empty;
  json wrong = wrong_pins(after, script->pins);
  json missing = missing_parts(after, json_array(args, "parts"));

  // The agent's reply does not prove that a file was written, so the disk is asked before the
  // project is closed and reopened around it.
  if (!is_file(pcb)) {
    return error_reply("not_saved", "the board was built in Zeziru but " + pcb + " is not on disk",
                       "Save it with zeziru_save {filePath}, or check the folder can be written.");
  }
  // Taken before both lists are moved into the reply, where they would no longer tell.
  const bool success = wrong.empty() && missing.empty();
  // The entries are evaluated in order, and reopen_project runs among them, after the read-back.
  // It runs on a mismatch too. Revision, unconnected and counts are null when the board could not
  // be read, which keeps that case apart from a board with zero of something.
  json reply = {{"success", success},
                {"errorCode", success ? json() : json("readback_mismatch")},
                {"pcb", pcb},
                {"projectReopened", reopen_project(pcb, io)},
                {"placed", support::member_or_null(*data, "placed")},
                {"padsWired", support::member_or_null(*data, "padsWired")},
                {"outlineVertices", support::member_or_null(*data, "outlineVertices")},
                {"missingParts", std::move(missing)},
                {"wrongPins", std::move(wrong)},
                {"revision", board ? json(after.revision) : json()},
                {"unconnected", board ? json(after.connectivity.unconnected) : json()},
                {"counts", board ? board_counts(after) : json()},
                {"_hint", success ? kBuiltHint : kMismatchHint}};
  return reply;
}

}  // namespace pcb
