// The library verbs that edit items of a symbol or footprint library through
// the agent: one row each over the library frame (the command, its
// parameters and its default time-out), and the verbs with a step of their
// own (set_params, install_library, extract_intlib, the creation verbs and
// their batches), and the summed-up reply of a verb run once per list item.
#include <nlohmann/json.hpp>

#include <limits>

#include "base/clocks/clocks.hpp"
#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "base/support/support.hpp"

namespace library {

using nlohmann::json;

// Runs `handler` once per element of the list under `list_key` and sums the replies. Without an
// object or an array there, `handler` gets `args` as it came and its reply goes back unchanged, so
// one verb serves single and batch calls. An empty list makes no call and answers success with
// made 0 and failed 0.
json batch_results_reply(const json& args, std::string_view list_key, const std::function<json(const json&)>& handler) {
  using support::member_or_null;
  const auto list = args.is_object() ? args.find(list_key) : args.end();
  if (!args.is_object() || list == args.end() || !list->is_array()) return handler(args);
  json base = args;
  // The list itself is dropped, so an item holds just the shared members, and a handler that
  // batches again would not find the list a second time.
  base.erase(std::string(list_key));
  json results = json::array();
  std::uint64_t failed = 0;
  for (const auto& element : *list) {
    json item = base;
    if (element.is_object()) {
      // The element's members are laid over the shared ones and win on a clash. An element that is
      // not an object adds nothing, and the handler still runs with the shared members alone.
      for (const auto& [key, value] : element.items()) item[key] = value;
    }
    const json reply = handler(item);
    const json success = member_or_null(reply, "success");
    // Anything but a literal true is a failure, a reply without `success` included. With three
    // elements and one such reply, failed is 1, made is 2 and the overall success is false.
    if (success != true) ++failed;
    results.push_back({{"error", member_or_null(reply, "error")},
                       {"errorCode", member_or_null(reply, "errorCode")},
                       {"name", member_or_null(element, "name")},
                       {"success", success}});
  }
  const std::uint64_t made = results.size() - failed;
  return {{"_hint", "One call per item under the hood: a failure leaves the others made. Check them with "
                    "zeziru_list_library."},
          {"failed", failed},
          {"made", made},
          {"results", std::move(results)},
          {"success", failed == 0}};
}

}  // namespace library

namespace library::items {

using nlohmann::json;
using library::Params;

namespace {

std::string text(const json& args, std::string_view key) { return support::arg_text_or(args, key, ""); }

// A hint already in the reply is kept, so the agent's more specific text wins over the verb's
// general one.
void hint_when_missing(json& reply, std::string_view hint) {
  if (reply.is_object() && !reply.contains("_hint")) reply["_hint"] = hint;
}

// A verb whose required text argument is missing or empty.
bool missing(const json& args, std::string_view key) {
  const auto value = support::arg_text(args, key);
  return !value || value->empty();
}

}  // namespace

// Gives "0" just for a boolean false; an absent member, a number or the text "false" gives "1".
std::string visible_text(const json& args) {
  const auto it = args.is_object() ? args.find("visible") : args.end();
  return args.is_object() && it != args.end() && it->is_boolean() && !it->get<bool>() ? "0" : "1";
}

// Text passes through untouched, and an object is joined as key=value pairs with ";" between them,
// in the key order of the JSON object, which is sorted: {"B":"2","A":"1"} becomes "A=1;B=2". Null,
// arrays and other values give an empty text.
std::string set_params_text(const json& params) {
  if (params.is_string()) return params.get<std::string>();
  if (!params.is_object()) return {};
  std::string out;
  for (const auto& [key, value] : params.items()) {
    if (!out.empty()) out += ';';
    out += key + "=" + (value.is_string() ? value.get<std::string>() : support::json_text(value));
  }
  return out;
}

// Finds the verb's row, builds the parameters its command takes and hands both to the frame shared
// with the other library verbs. An unknown verb is answered here, before any port is touched.
json item_op(const library::Ports& ports, std::string_view verb, const json& args) {
  struct Row {
    std::string_view verb;
    const agent::Command& command;
    std::uint64_t secs;
  };
  // The seconds are the default time-out passed to the frame. Each row refers to its command
  // rather than copying it, so the commands must outlive this static table.
  static const Row rows[] = {
      {"normalize_bodies", agent::cmd::normalize_bodies, 120}, {"plate_vias", agent::cmd::plate_vias, 90},
      {"set_visibility", agent::cmd::set_visibility, 90},      {"clone_symbol", agent::cmd::clone_symbol, 90},
      {"rename_symbol", agent::cmd::rename_symbol, 90},        {"rename_footprint", agent::cmd::rename_footprint, 90},
      {"remove_symbol", agent::cmd::remove_symbol, 60},        {"remove_footprint", agent::cmd::remove_footprint, 90},
      {"copy_footprint", agent::cmd::copy_footprint, 90},      {"cleanup_libs", agent::cmd::cleanup_libs, 90},
  };
  const Row* row = nullptr;
  for (const Row& r : rows) {
    if (r.verb == verb) row = &r;
  }
  if (!row) return {{"success", false}, {"errorCode", "not_implemented"}, {"error", "no library row for " + std::string(verb)}};
  Params params;
  // A new row also needs a look here: a verb without a branch of its own falls through to the
  // from/to pair, as the clone, rename and copy verbs do.
  if (verb == "normalize_bodies" || verb == "plate_vias" || verb == "remove_footprint") {
    params = {{"name", text(args, "footprintName")}};
  } else if (verb == "remove_symbol") {
    params = {{"name", text(args, "symbolName")}};
  } else if (verb == "set_visibility") {
    params = {{"name", text(args, "symbolName")}, {"param", text(args, "param")}, {"visible", visible_text(args)}};
  } else if (verb != "cleanup_libs") {
    // An absent name is sent as empty text, not left out. For cleanup_libs the list stays empty.
    params = {{"from", text(args, "from")}, {"to", text(args, "to")}};
  }
  return library::library_agent_op(ports, args, row->command, std::move(params), row->secs);
}

// The library path is checked before the agent is reached, because it names the document that has
// to be open for the command.
json set_params(const library::Ports& ports, const json& args) {
  if (missing(args, "libraryPath")) {
    return {{"success", false},
            {"error", "libraryPath (.SchLib) is required"},
            {"_hint", "params:'LCSC Part #=C123;Manufacturer=TI' footprint:'SOT-23' comment:'10k'"}};
  }
  // `args` is const, so indexing it needs the member to exist. Without one the value is null,
  // which set_params_text turns into empty text.
  const json params = args.contains("params") ? args["params"] : json();
  json reply = library::agent_op_on_document(ports, args, agent::cmd::set_params,
                                             {{"name", text(args, "symbolName")},
                                              {"params", set_params_text(params)},
                                              {"footprint", text(args, "footprint")},
                                              {"comment", text(args, "comment")}},
                                             text(args, "libraryPath"), 90);
  hint_when_missing(reply,
                    "Parameters set on the symbol (unsaved) — zeziru_save {filePath: libraryPath}. LCSC Part # / "
                    "Manufacturer Part Number are the JLC/BOM keys.");
  return reply;
}

json install_library(const library::Ports& ports, const json& args) {
  if (missing(args, "libraryPath")) {
    return {{"success", false}, {"error", "libraryPath is required (.IntLib/.SchLib/.PcbLib/.DbLib)"}};
  }
  // No document is named, so nothing is opened first; the path travels as the command's own
  // parameter. extract_intlib does the same.
  json reply = library::agent_op_on_document(ports, args, agent::cmd::install_library,
                                             {{"path", text(args, "libraryPath")}}, std::nullopt, 90);
  hint_when_missing(reply, "Registered in Zeziru's Installed Libraries (IntegratedLibraryManager.InstallLibrary).");
  return reply;
}

// Wraps the bundle install with its timings and keeps the finished reply for install_receipt. The
// timer is passed by reference and filled during the install, so its phases are read only after
// that call returns.
json install_library_bundle(zeziru::Port& port, const library::BundlePorts& ports, const json& args) {
  const auto started = clocks::now();
  library::BundlePhaseTimer timer = library::start_phase_timer();
  json reply = library::install_library_bundle(port, ports, args, timer);
  // Members can be added only to an object; another kind of reply is stored and returned as it is.
  if (reply.is_object()) {
    json phases = json::object();
    for (const auto& [name, ms] : timer.phases) phases[name] = ms;
    reply["phasesMs"] = std::move(phases);
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(clocks::now() - started).count();
    // The count is held at 0 or above before it turns unsigned, since a negative one would wrap to
    // a huge number.
    reply["totalMs"] = static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0));
    const double at = support::now_unix_secs() * 1000.0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Converting a double outside the target's range is undefined, so both ends are handled first:
    // zero, negative and NaN give 0, and a value at or past the maximum gives the maximum. 1.5
    // seconds becomes 1500.
    reply["atMs"] = !(at > 0) ? std::uint64_t{0} : at >= static_cast<double>(kMax) ? kMax : static_cast<std::uint64_t>(at);
    if (auto id = support::arg_text(args, "installId")) reply["installId"] = std::move(*id);
    // The requested name fills in only when the install did not report a library itself.
    if (!reply.contains("library")) reply["library"] = support::arg_text_or(args, "libraryName", "");
  }
  // Stored last, so the receipt carries the same timings and ids as the reply the caller gets.
  library::store_bundle_receipt(reply);
  return reply;
}

// Having no receipt is a success too: `receipt` is null and a hint explains why.
json install_receipt() {
  json stored = library::last_bundle_receipt();
  if (!stored.is_null()) return {{"success", true}, {"receipt", std::move(stored)}};
  return {{"success", true},
          {"receipt", nullptr},
          {"_hint", "No bundle install has run in this bridge process yet (the receipt lives in memory; a bridge "
                    "restart clears it)."}};
}

json extract_intlib(const library::Ports& ports, const json& args) {
  if (missing(args, "intlibPath")) return {{"success", false}, {"error", "intlibPath (.IntLib) is required"}};
  json reply = library::agent_op_on_document(ports, args, agent::cmd::extract_intlib,
                                             {{"path", text(args, "intlibPath")}}, std::nullopt, 300);
  hint_when_missing(reply,
                    "sources[] are the editable .SchLib/.PcbLib Zeziru extracted next to the IntLib (now open in the "
                    "workspace).");
  return reply;
}

// Members beside the list are shared by the items: {libraryPath: L, symbols: [{name: A}, {name:
// B}]} makes two create_symbol calls, both with libraryPath L.
json create_symbols(const library::Ports& ports, const json& args) {
  return batch_results_reply(args, "symbols", [&](const json& item) { return library::create_symbol(ports, item); });
}

json create_footprints(const library::Ports& ports, const json& args) {
  return batch_results_reply(args, "footprints", [&](const json& item) { return library::create_footprint(ports, item); });
}

}  // namespace library::items
