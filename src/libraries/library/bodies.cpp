// Footprints built from a spec file, 3D bodies given to a footprint, and a
// whole part imported in one call: each carries the layer map in effect (the
// call's, the library folder's, the user's) to the agent and describes it back.
#include <nlohmann/json.hpp>

#include <functional>

#include "zeziru/agent/agent.hpp"
#include "projects/layermap_verb/layermap_verb.hpp"
#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace library {

using nlohmann::json;

namespace {

// An absent value and an empty text both count as not given.
bool given(const json& args, std::string_view key) {
  const auto text = support::arg_text(args, key);
  return text && !text->empty();
}

std::string text(const json& args, std::string_view key, std::string_view fallback = "") {
  return support::arg_text_or(args, key, std::string(fallback));
}

// Gives an object in every case, empty when the reply has no usable "data", so callers can look up
// fields without checking the type again.
json data_of(const json& reply) {
  if (!reply.is_object()) return json::object();
  const auto it = reply.find("data");
  return it != reply.end() && it->is_object() ? *it : json::object();
}

using support::member_or_null;

// Zero takes the plural, as in "0 bodies".
std::string plural_bodies(std::int64_t n) { return n == 1 ? "body" : "bodies"; }

// The "lmap" parameter alone (a 3D body takes no template).
Params lmap_only(const layermap_verb::LayerMapAgentParams& layer_map) {
  // The parameters are copied, so `layer_map` stays whole and its merged map can still be
  // described in the reply.
  Params out;
  for (const auto& [name, value] : layer_map.params) {
    if (name == "lmap") out.emplace_back(name, value);
  }
  return out;
}

}  // namespace

// True for the boolean true, the integer 1, and the words "true", "1" and "yes" whatever their
// case or surrounding blanks, so " YES " counts. Everything else, including 2, 1.0 and null, is
// false, which means replace the old bodies.
bool keep_existing(const json& args) {
  const json* value = args.is_object() ? support::member(args, "keepExisting") : nullptr;
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer() || value->is_number_unsigned()) return support::int_value(*value) == 1;
  if (!value->is_string()) return false;
  const std::string word = eda_checks::text::to_lower(std::string(eda_checks::text::trim(value->get_ref<const std::string&>())));
  return word == "true" || word == "1" || word == "yes";
}

// Words the agent's counts for the reader. With `keep` it speaks of the bodies before and after;
// without it, of how many were replaced. The warning on duplicate footprint names applies to both
// cases, and so does the closing advice to save.
std::string body_note(bool keep, const json& data) {
  const std::int64_t replaced = int_field_or_zero(data, "replacedBodies");
  const std::int64_t now = int_field_or_zero(data, "bodiesNow");
  const std::int64_t same = int_field_or_zero(data, "sameNameFootprints");
  const std::int64_t before = int_field_or_zero(data, "bodiesBefore");
  const auto fp = data.is_object() ? data.find("footprint") : data.end();
  const std::string label = data.is_object() && fp != data.end() && fp->is_string() ? fp->get<std::string>() : "the footprint";
  std::string note;
  if (keep) {
    note = "keepExisting: the new body was ADDED next to the " + std::to_string(before) + " already on " + label +
           "; it now has " + std::to_string(now) + ".";
  } else {
    // With replaced at 2 this reads "Replaced 2 existing 3D bodies on ..."; with 0 it says that
    // one was added.
    note = replaced > 0 ? "Replaced " + std::to_string(replaced) + " existing 3D " + plural_bodies(replaced) + " on " + label +
                              " with the new one (a re-import replaces, never stacks)."
                        : label + " had no 3D body; added one.";
    // A replace should leave one body, so a higher count is worth a warning. The keep branch has
    // no such test, because several bodies are what was asked for there.
    if (now > 1) {
      note += " WARNING: " + label + " still reads " + std::to_string(now) +
              " bodies after a replace: zeziru_footprint_primitives to see them, then zeziru_remove_footprint + re-import.";
    }
  }
  if (same > 1) {
    note += " WARNING: " + std::to_string(same) + " footprints in this library are named " + label +
            "; the body went to the FIRST only. Remove the stale copies (zeziru_remove_footprint) and re-import.";
  }
  note += " Then zeziru_save {filePath: libraryPath}; placed parts pick the change up with PCB:UpdateFootprints.";
  return note;
}

// Sends the spec and the layer map in one request. There is no separate open here as in add_body:
// the library path travels among the parameters.
json build_footprint(const Ports& ports, const json& args) {
  if (auto refused = ports.ready()) return *refused;
  if (!given(args, "libraryPath") || !given(args, "spec")) {
    return {{"success", false}, {"error", "libraryPath (.PcbLib) and spec (Windows path to a specforge spec) are required"}};
  }
  const std::string path = text(args, "libraryPath");
  auto layer_map = layermap_verb::layer_map_agent_params(args, path);
  // Refused entries stop the build only when this call passed a layerMap itself. Refusals that
  // arise without one do not block it.
  if (!layer_map.merged.refusals.empty() && args.contains("layerMap")) {
    return {{"success", false},
            {"errorCode", "bad_layer_map"},
            {"error", "the layerMap was refused: nothing was built"},
            {"refused", layer_map.merged.refusals},
            {"_hint", "zeziru_layer_map {action:'get'} shows the keys and the layer forms it takes."}};
  }
  // The agent gets the path that the staging returns, not the one the caller gave.
  Params params = {{"libraryPath", path}, {"spec", agent::stage_text_file_with_bom(text(args, "spec"))}};
  params.insert(params.end(), layer_map.params.begin(), layer_map.params.end());
  json reply = ports.call_agent({agent::cmd::build_footprint, std::move(params), std::nullopt, support::timeout_duration(args, 240)});
  // The layer map is added to the agent's reply first, and that reply is then handed on for the
  // background shot.
  return attach_background_shot(ports, layermap_verb::add_layer_map_to_reply(std::move(reply), layer_map.merged));
}

// Puts one 3D body on a footprint, shifts the bodies through a second agent call and takes a shot.
// A failure of the guard, the open or the first call ends it before the shift.
json add_body(const Ports& ports, const json& args) {
  if (!given(args, "libraryPath")) {
    return {{"success", false},
            {"error", "libraryPath (.PcbLib) is required"},
            {"_hint", "step:'C:/…/part.step' for a real model, else bwMil/bhMil/hMil/soMil for an extruded box"}};
  }
  const std::string path = text(args, "libraryPath");
  const bool keep = keep_existing(args);
  const auto layer_map = layermap_verb::layer_map_agent_params(args, path);
  const std::string footprint = text(args, "footprintName");
  // Sizes left out default to a box of 100 by 100 by 40 mils with so_mil 0, and they are sent even
  // when a step file is given. The library path is not among these parameters, so the open below
  // has to succeed before the agent is called.
  Params params = {{"name", footprint},          {"step", text(args, "step")},   {"bw_mil", text(args, "bwMil", "100")},
                   {"bh_mil", text(args, "bhMil", "100")}, {"h_mil", text(args, "hMil", "40")},
                   {"so_mil", text(args, "soMil", "0")},   {"keep", keep ? "1" : "0"}};
  for (auto& p : lmap_only(layer_map)) params.push_back(std::move(p));
  // The guard's and the open's replies answer unchanged; only the agent's reply gets the layer map.
  if (auto refused = ports.ready()) return *refused;
  if (json opened = ports.open(path, 60); !support::true_member(opened, "success")) return opened;
  json reply = layermap_verb::add_layer_map_to_reply(
      ports.call_agent({agent::cmd::add_body, std::move(params), std::nullopt, support::timeout_duration(args, 90)}),
      layer_map.merged);
  if (!reply.is_object()) return reply;
  // A failed call still carries "shot", as null, so a reader finds the key in both outcomes.
  // Nothing is normalized then.
  if (!support::true_member(reply, "success")) {
    reply["shot"] = nullptr;
    return reply;
  }
  const json data = data_of(reply);
  reply["replacedBodies"] = member_or_null(data, "replacedBodies");
  // The note uses the counts from the add_body reply, taken before the normalize call.
  reply["_hint"] = body_note(keep, data);
  // The outcome of this call shows up only as "normalized"; it does not turn a successful add into
  // a failure.
  const json normalized = ports.call_agent({agent::cmd::normalize_bodies, {{"name", footprint}}, std::nullopt, std::chrono::seconds(90)});
  reply["normalized"] = member_or_null(data_of(normalized), "shifts");
  // Taken last, after the normalize call has returned.
  reply["shot"] = ports.shot();
  return reply;
}

// Builds one model entry as name|pcblib|description, for example
// "SOT23|C:/lib/a.PcbLib|regulator". The description is sanitized first and then cut, so the limit
// of 80 characters applies to the sanitized text.
std::string import_models_text(std::string_view footprint, std::string_view pcb_lib, std::string_view description) {
  return std::string(footprint) + "|" + std::string(pcb_lib) + "|" +
         eda_checks::text::first_chars(sanitize_agent_value(description), 80);
}

namespace {

// A given value counts: present, not null, not an empty text.
bool something_given(const json& args, std::string_view key) {
  // Unlike given(), this looks at the JSON value itself, so an object such as `params` counts, and
  // so do a number and false.
  const json* value = args.is_object() ? support::member(args, key) : nullptr;
  return value && !value->is_null() && !(value->is_string() && value->get_ref<const std::string&>().empty());
}

// Expects an object, which data_of guarantees. A name that is missing or is not a string gives
// nothing.
std::optional<std::string> name_in(const json& data, std::string_view key) {
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json name_or_null(const std::optional<std::string>& name) { return name ? json(*name) : json(nullptr); }

// The agent's reply of a step that ends the import.
json failed_at(json reply, std::string_view step, const json* steps) {
  // A reply that is not an object is wrapped under "error", so the fields below have somewhere to
  // go. "success" is overwritten on purpose: the case of zero attached models arrives here with a
  // reply that claims success. `steps` is null when nothing was finished before the failure.
  if (!reply.is_object()) reply = json{{"error", reply}};
  reply["success"] = false;
  reply["failedAt"] = step;
  if (steps) reply["steps"] = *steps;
  return reply;
}

}  // namespace

// Runs in a fixed order: footprint, its 3D body, symbol, models, save. Each stage passes its name
// on through `footprint` and `symbol`, and the finished stages collect in `steps`. A failed build,
// attach or save ends the run, and nothing already done is rolled back. `save` is supplied by the
// caller and runs once for each library path given.
json import_part(const Ports& ports, const json& args, const std::function<json(const json&)>& save) {
  if (auto refused = ports.ready()) return *refused;
  const std::string pcb_lib = text(args, "pcbLib"), sch_lib = text(args, "schLib");
  if (!something_given(args, "footprintSpec") && !something_given(args, "symbolSpec") && !something_given(args, "step") &&
      !something_given(args, "params")) {
    return {{"success", false},
            {"errorCode", "nothing_to_import"},
            {"error",
             "import_part was given nothing to import: pass footprintSpec and/or symbolSpec (with pcbLib / schLib), "
             "optionally step and params"},
            {"_hint",
             "See the zeziru-part-import skill for the spec format; zeziru_create_footprint / zeziru_create_symbol build a "
             "single item."}};
  }
  json steps = json::array();
  // Stays null in the reply when no footprint is built, as no layer map is used then.
  json layer_map_reply = nullptr;
  std::optional<std::string> footprint;
  if (given(args, "footprintSpec")) {
    auto layer_map = layermap_verb::layer_map_agent_params(args, pcb_lib);
    Params params = {{"libraryPath", pcb_lib}, {"spec", agent::stage_text_file_with_bom(text(args, "footprintSpec"))}};
    params.insert(params.end(), layer_map.params.begin(), layer_map.params.end());
    json built = layermap_verb::add_layer_map_to_reply(
        ports.call_agent({agent::cmd::build_footprint, std::move(params), std::nullopt, agent::cmd::build_footprint.timeout}),
        layer_map.merged);
    // This is the first stage, so there are no earlier steps to report.
    if (!support::true_member(built, "success")) return failed_at(std::move(built), "build_footprint", nullptr);
    layer_map_reply = member_or_null(built, "layerMap");
    // The name comes from the agent's reply, because the body and the models must be attached to
    // the footprint as it was built. Without a name, both of those stages are skipped.
    footprint = name_in(data_of(built), "footprint");
    steps.push_back({{"build_footprint", name_or_null(footprint)}});
    // Uses the same default sizes as add_body, but "keep" is fixed at "0", so importing a part
    // again replaces its body whatever keepExisting says.
    if (given(args, "step") && footprint) {
      Params body = {{"libraryPath", pcb_lib}, {"name", *footprint}, {"step", text(args, "step")}, {"bw_mil", "100"},
                     {"bh_mil", "100"}, {"h_mil", "40"}, {"so_mil", "0"}, {"keep", "0"}};
      for (auto& p : lmap_only(layer_map)) body.push_back(std::move(p));
      const json added = ports.call_agent({agent::cmd::add_body, std::move(body), std::nullopt, agent::cmd::add_body.timeout});
      const json data = data_of(added);
      // A body that fails is recorded here as false, and the import goes on; the counts are null
      // where the agent gave none.
      steps.push_back({{"add_body", support::true_member(added, "success")},
                       {"replacedBodies", member_or_null(data, "replacedBodies")},
                       {"bodiesNow", member_or_null(data, "bodiesNow")},
                       {"sameNameFootprints", member_or_null(data, "sameNameFootprints")}});
      ports.call_agent({agent::cmd::normalize_bodies, {{"name", *footprint}}, std::nullopt, std::chrono::seconds(90)});
    }
  }
  std::optional<std::string> symbol;
  // A name without a symbolSpec refers to a symbol to attach the new footprint to. When a spec is
  // given as well, the libref in the build's reply takes its place.
  if (given(args, "symbolName")) symbol = text(args, "symbolName");
  if (given(args, "symbolSpec")) {
    ports.open(sch_lib, 60);
    json built = ports.call_agent({agent::cmd::build_symbol_modes,
                                   {{"libraryPath", sch_lib}, {"spec", agent::stage_text_file_with_bom(text(args, "symbolSpec"))}},
                                   std::nullopt, agent::cmd::build_symbol_modes.timeout});
    // The steps so far go into the failure, so the caller can see that the footprint was already
    // built.
    if (!support::true_member(built, "success")) return failed_at(std::move(built), "build_symbol_modes", &steps);
    symbol = name_in(data_of(built), "libref");
    steps.push_back({{"build_symbol_modes", name_or_null(symbol)}});
  }
  // Models link a symbol to a footprint, so this stage needs both names; an import of just one of
  // them goes straight to the save.
  if (symbol && footprint) {
    const json* params = args.is_object() ? support::member(args, "params") : nullptr;
    Params models = {{"libraryPath", sch_lib},
                     {"name", *symbol},
                     {"models", import_models_text(*footprint, pcb_lib, text(args, "description"))},
                     {"params", params_to_agent_text(params ? *params : json(nullptr))},
                     {"comment", support::arg_text(args, "comment").value_or(*symbol)},
                     {"description", text(args, "description")}};
    json attached = ports.call_agent({agent::cmd::add_models, std::move(models), std::nullopt, agent::cmd::add_models.timeout});
    const json data = data_of(attached);
    steps.push_back({{"add_models", support::true_member(attached, "success")},
                     {"models", member_or_null(data, "models")},
                     {"params", member_or_null(data, "params")}});
    // A failed attach leaves the symbol without its footprint, as an attach of no model does.
    if (!support::true_member(attached, "success")) return failed_at(std::move(attached), "add_models", &steps);
    // The call can succeed and still attach nothing. That is turned into a failure here, before
    // the save, and the agent's own "error" is replaced by one that explains it.
    if (int_field_or_zero(data, "models") <= 0) {
      json failed = failed_at(std::move(attached), "add_models", &steps);
      failed["error"] =
          "add_models attached 0 footprint models — the symbol would place with no footprint. Check the model spec "
          "separators (';' between models, '|' between name|pcblib|description).";
      return failed;
    }
  }
  // The footprint library goes first. Each path given is saved, even when no stage changed that
  // library, and a failed save leaves the one after it unsaved.
  for (const std::string& path : {pcb_lib, sch_lib}) {
    if (path.empty()) continue;
    const json saved = save({{"filePath", path}});
    if (!support::true_member(saved, "success")) {
      return {{"success", false}, {"failedAt", "save"}, {"error", member_or_null(saved, "error")}, {"steps", steps}};
    }
  }
  return {{"success", true},
          {"symbol", name_or_null(symbol)},
          {"footprint", name_or_null(footprint)},
          {"steps", steps},
          {"layerMap", layer_map_reply},
          {"_hint",
           "One-call part import on the resident agent lane. Importing a part again replaces its symbol and its "
           "footprint's 3D body: steps[].replacedBodies says how many old bodies went and bodiesNow should read 1. "
           "Verify with zeziru_read_symbol and zeziru_pcb_report; placed parts pick the change up with "
           "PCB:UpdateFootprints."}};
}

}  // namespace library
