// The verb catalogue: the entry builder, the describe reply and its branch.
// The entries themselves are fixed text, one file a family of verbs
// (resources/catalogue/<family>.json, embedded by the build); this file puts
// them in the catalogue's order, the manifest's catalogueOrder, and marks the
// long-running verbs as their rows do.
#include "verbs/catalogue.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <unordered_map>
#include <vector>

#include "verbs/verbs.hpp"
#include "zeziru/zeziru/port.hpp"
#include "verbs/manifest.hpp"
#include "zeziru/zeziru/health.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/support.hpp"
#include "base/trace/trace.hpp"

namespace verbs {
namespace {

using nlohmann::json;
using support::text_member;

// The facts that hold for every verb, in the order the reply gives them.
constexpr std::array<std::string_view, 8> kFacts = {
    "one script at a time; a modal freezes everything",
    "never foreground Zeziru; proofs are captured in the background",
    "instance:<pid|key|word> targets one of several running Zezirus",
    "agent-backed verbs bootstrap the resident agent on demand (~8 s) and answer {success, data:{ok,...}, "
    "roundtripMs}; the loop exits 15 s after the last request (Zeziru ignores the user's clicks while it runs)",
    "errorCode agent_busy names the command the agent is still running (busyWith, busyForSec): wait and retry",
    "errorCode agent_script_error = a DelphiScript runtime error the bridge ALREADY cleared (read errorShot); do not "
    "resend the same command",
    "errorCode bad_number = a caller value that must be numeric was not",
    "errorCode blocked_by_dialog = a modal on the main window froze scripting: read dialogs[].shot, "
    "zeziru_dismiss_dialogs, retry",
};

// The two output objects that stored entries name by the words "agent" and "proof".
json agent_template() {
  return {{"success", "bool"}, {"data", "object - the agent's payload"}, {"roundtripMs", "int"}};
}

json proof_template() {
  return {{"success", "bool"}, {"shot", "{image: base64 png, width, height}"}, {"windowEtiquette", "background"}};
}

std::vector<std::string> text_list(const json& entry, const char* key) {
  std::vector<std::string> out;
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

json object_member(const json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_object() ? *it : json::object();
}

std::uint64_t timeout_member(const json& entry) {
  const auto it = entry.find("timeoutSeconds");
  return it != entry.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// A stored entry's output: its own object, or a copy of the template it names.
json output_member(const json& entry, const json& agent, const json& proof) {
  const auto it = entry.find("output");
  if (it != entry.end() && it->is_string()) {
    if (*it == "agent") return agent;
    if (*it == "proof") return proof;
  }
  return object_member(entry, "output");
}

// The stored entries of every family text by bare verb name; the first entry of
// a name wins.
std::unordered_map<std::string, json> stored_entries(std::span<const std::string_view> family_texts) {
  std::unordered_map<std::string, json> by_name;
  for (const auto text : family_texts) {
    json family = json::parse(text, nullptr, false);
    if (!family.is_array()) {
      trace::trace_line("describe: a catalogue family text is not a JSON array; its entries are left out");
      continue;
    }
    for (auto& entry : family) {
      if (!entry.is_object()) continue;
      const std::string name = text_member(entry, "name");
      if (!name.empty()) by_name.try_emplace(name, std::move(entry));
    }
  }
  return by_name;
}

const json& full_reply() {
  // Everything in the reply is fixed text, so it is built once, on the first call,
  // and every later call answers a copy.
  static const json reply = build_describe_reply(catalogue_family_texts());
  return reply;
}

// The reply the verb answers: the same catalogue with its two big arrays kept as
// pre-written JSON text, so that a call copies bytes instead of 281 entries.
const json& wire_reply() {
  static const json reply = [] {
    json r = full_reply();
    r["verbs"] = eda_checks::jsonio::raw_fragment(r["verbs"]);
    r["allVerbs"] = eda_checks::jsonio::raw_fragment(r["allVerbs"]);
    return r;
  }();
  return reply;
}

}  // namespace

// The verb zeziru_describe: the whole catalogue, built once.
json describe(const Call&, zeziru::Port&) { return wire_reply(); }

json catalogue_entry(std::string_view name, std::string_view summary, json input, json output,
                     std::uint64_t timeout_secs, std::string_view hint, std::span<const std::string> related,
                     std::span<const std::string> pitfalls, json example) {
  auto related_names = json::array();
  for (const auto& r : related) related_names.push_back(std::string(kPrefix) + r);
  auto pitfall_texts = json::array();
  for (const auto& p : pitfalls) pitfall_texts.push_back(p);
  json entry = json::object();
  entry["example"] = std::move(example);
  entry["hint"] = std::string(hint);
  entry["input"] = std::move(input);
  entry["longRunning"] = false;
  entry["name"] = std::string(kPrefix) + std::string(name);
  entry["output"] = std::move(output);
  entry["pitfalls"] = std::move(pitfall_texts);
  entry["related"] = std::move(related_names);
  entry["statusVerb"] = nullptr;
  entry["summary"] = std::string(summary);
  entry["timeoutSeconds"] = timeout_secs;
  return entry;
}

std::span<const std::string_view> catalogue_family_texts() {
  static const std::vector<std::string_view> texts = [] {
    std::vector<std::string_view> out;
    for (const CatalogueFile& file : catalogue_files()) out.push_back(file.text);
    return out;
  }();
  return texts;
}

json build_describe_reply(std::span<const std::string_view> family_texts) {
  const json agent = agent_template();
  const json proof = proof_template();
  const auto stored = stored_entries(family_texts);

  const auto order = catalogue_build_order();
  auto entries = json::array();
  entries.get_ref<json::array_t&>().reserve(order.size());
  for (const auto name : order) {
    const auto it = stored.find(std::string(name));
    if (it == stored.end()) continue;
    const json& s = it->second;
    json entry = catalogue_entry(name, text_member(s, "summary"), object_member(s, "input"),
                                 output_member(s, agent, proof), timeout_member(s), text_member(s, "hint"),
                                 text_list(s, "related"), text_list(s, "pitfalls"), object_member(s, "example"));
    if (const VerbRow* row = find_verb_row(name); row != nullptr && row->long_running) {
      entry["longRunning"] = true;
      entry["statusVerb"] = std::string(kPrefix) + std::string(row->status_verb);
    }
    entries.push_back(std::move(entry));
  }

  auto facts = json::array();
  for (const auto fact : kFacts) facts.push_back(fact);

  return {{"success", true},
          {"bridge", "zeziru"},
          {"engine", zeziru::kEngine},
          {"facts", std::move(facts)},
          {"verbs", std::move(entries)},
          {"allVerbs", all_verb_names()}};
}

json describe() { return full_reply(); }

}  // namespace verbs
