// The verb catalogue: the entry builder, the describe reply, the stored family
// texts (resources/catalogue/<family>.json) and a sample of the fixed texts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zeziru/zeziru/health.hpp"
#include "eda_base/jsonio.hpp"
#include "verbs/verbs.hpp"
#include "verbs/catalogue.hpp"
#include "verbs/manifest.hpp"

namespace {

using nlohmann::json;

// The reply is built once, on first use, and shared by the tests. References taken from it, such
// as those entry() returns, therefore stay good for the whole run.
const json& reply() {
  static const json r = verbs::describe();
  return r;
}

// Takes the bare name and searches the built reply, not the stored texts, so what comes back has
// its prefix, its expanded output and all eleven members.
const json& entry(std::string_view bare_name) {
  static const json none;
  for (const auto& e : reply()["verbs"]) {
    if (e["name"] == "zeziru_" + std::string(bare_name)) return e;
  }
  // Records a failure without leaving the caller, which a helper that returns a value could not do
  // with an ASSERT. The static null gives the reference something to refer to; contains() on it is
  // false, and indexing it by key throws.
  ADD_FAILURE() << "no catalogue entry for " << bare_name;
  return none;
}

// Keys come out sorted, since nlohmann::json stores objects in a sorted map. Lists compared with
// this result must be written in that order too.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The catalogue file of a family; empty when there is none.
std::string_view family_text(std::string_view family) {
  // Returns a view and copies nothing, so the characters behind file.text must outlive the
  // caller's use of it.
  for (const auto& file : verbs::catalogue_files()) {
    if (file.family == family) return file.text;
  }
  ADD_FAILURE() << "no catalogue file for " << family;
  return {};
}

// The comparison is exact and the table holds bare names, so a name with the zeziru_ prefix is no
// verb here. The checks on stored names and related verbs rely on that.
bool is_verb(const std::string& bare_name) {
  for (const auto name : verbs::verb_table()) {
    if (name == bare_name) return true;
  }
  return false;
}

// Listed alphabetically to match keys_of. These are the nine stored members plus longRunning and
// statusVerb, which are not stored but set while the entry is built.
const std::vector<std::string> kEntryKeys = {"example",    "hint",    "input",         "longRunning",
                                             "name",       "output",  "pitfalls",      "related",
                                             "statusVerb", "summary", "timeoutSeconds"};

// Every text of a JSON value: strings, object keys and nested members.
void collect_texts(const json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
  // Strings have been taken by now and other scalars hold no text, so both end here; objects and
  // arrays go on.
  if (!value.is_structured()) return;
  for (const auto& [key, member] : value.items()) {
    // On an array items() hands out the index as key. Those "0" and "1" are not texts of the
    // catalogue, so just object keys are collected.
    if (value.is_object()) out.push_back(key);
    collect_texts(member, out);
  }
}

TEST(CatalogueEntry, BuildsElevenMembersWithPrefixedNames) {
  // The second name already has the prefix and the third repeats the first. The expected result
  // shows that the builder puts the prefix on blindly and removes no duplicates; keeping the
  // stored lists clean of both is left to the data tests.
  const std::vector<std::string> related = {"status", "zeziru_status", "status"};
  // A quote, a line break and UTF-8 bytes must come through as they are: the builder neither
  // escapes nor trims, and escaping is left to the dump.
  const std::vector<std::string> pitfalls = {"first \"quoted\"\nline", "caf\xC3\xA9 \xE2\x80\x94 dash"};
  const json e = verbs::catalogue_entry("read_board", "Summary text.", json{{"limit", "int"}}, json{{"data", "object"}},
                                        120, "A hint.", related, pitfalls, json{{"limit", 0.5}});
  EXPECT_EQ(keys_of(e), kEntryKeys);
  EXPECT_EQ(e["name"], "zeziru_read_board");
  EXPECT_EQ(e["related"], json({"zeziru_status", "zeziru_zeziru_status", "zeziru_status"}));
  EXPECT_EQ(e["pitfalls"], json(pitfalls));
  EXPECT_EQ(e["summary"], "Summary text.");
  EXPECT_EQ(e["hint"], "A hint.");
  EXPECT_EQ(e["longRunning"], false);
  // A verb that is not long-running still has the member, as null, so a reader finds the same
  // eleven keys in each entry.
  EXPECT_TRUE(e["statusVerb"].is_null());
  EXPECT_EQ(eda_checks::jsonio::dump(e["example"]), R"({"limit":0.5})");
  EXPECT_EQ(e["input"], json({{"limit", "int"}}));
  EXPECT_EQ(e["output"], json({{"data", "object"}}));
  EXPECT_EQ(e["timeoutSeconds"], 120u);
}

TEST(CatalogueEntry, EmptyValuesStayPresent) {
  // The largest value fits neither a signed 64-bit integer nor, exactly, a double, so it fails if
  // the budget passes through either on its way. 0 shows that no default takes its place.
  const std::uint64_t budgets[] = {0, 5, std::numeric_limits<std::uint64_t>::max()};
  for (const auto secs : budgets) {
    const json e = verbs::catalogue_entry("", "", json::object(), json::object(), secs, "", {}, {}, json::object());
    EXPECT_EQ(keys_of(e), kEntryKeys);
    EXPECT_EQ(e["name"], "zeziru_");
    // An empty list has to become [] and not null, so that a reader can loop over it without a
    // check.
    EXPECT_EQ(e["related"], json::array());
    EXPECT_EQ(e["pitfalls"], json::array());
    EXPECT_EQ(e["input"], json::object());
    EXPECT_EQ(e["example"], json::object());
    // Checked before get(), which would convert a signed or floating number without complaint and
    // hide the change of kind.
    ASSERT_TRUE(e["timeoutSeconds"].is_number_unsigned());
    EXPECT_EQ(e["timeoutSeconds"].get<std::uint64_t>(), secs);
  }
}

TEST(Describe, ReplyHasItsSixKeysAndTheFacts) {
  const json& r = reply();
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"allVerbs", "bridge", "engine", "facts", "success", "verbs"}));
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["bridge"], "zeziru");
  EXPECT_EQ(r["engine"], zeziru::kEngine);
  // Compared as an array, so the order of the names counts as well as the names themselves.
  EXPECT_EQ(r["allVerbs"], json(verbs::all_verb_names()));
  // The texts are compared word for word and in order. Neighbouring literals join where no comma
  // stands between them, so a lost comma would melt two facts into one and change the length of
  // the array.
  EXPECT_EQ(r["facts"],
            json({"one script at a time; a modal freezes everything",
                  "never foreground Zeziru; proofs are captured in the background",
                  "instance:<pid|key|word> targets one of several running Zezirus",
                  "agent-backed verbs bootstrap the resident agent on demand (~8 s) and answer {success, "
                  "data:{ok,...}, roundtripMs}; the loop exits 15 s after the last request (Zeziru ignores the "
                  "user's clicks while it runs)",
                  "errorCode agent_busy names the command the agent is still running (busyWith, busyForSec): wait "
                  "and retry",
                  "errorCode agent_script_error = a DelphiScript runtime error the bridge ALREADY cleared (read "
                  "errorShot); do not resend the same command",
                  "errorCode bad_number = a caller value that must be numeric was not",
                  "errorCode blocked_by_dialog = a modal on the main window froze scripting: read dialogs[].shot, "
                  "zeziru_dismiss_dialogs, retry"}));
}

TEST(Describe, ArgumentsChangeNothing) {
  const std::string expected = eda_checks::jsonio::dump(reply());
  // Besides an empty object and unknown keys, the calls pass an array and null, which are no
  // argument objects at all. describe must neither read its arguments nor reject them.
  const json calls[] = {json::object(), json{{"timeout", 1}}, json{{"instance", "1234"}, {"what", {1, 2}}},
                        json::array(), json(nullptr)};
  for (const auto& args : calls) {
    EXPECT_EQ(eda_checks::jsonio::dump(verbs::dispatch_verb("zeziru_describe", args)), expected) << args.dump();
  }
  // The dispatcher takes the name with and without the prefix, and both must lead to the same
  // reply.
  EXPECT_EQ(eda_checks::jsonio::dump(verbs::dispatch_verb("describe", json::object())), expected);
}

TEST(BuildOrder, IsThePermutationOfTheVerbTableThatFamiliesFollow) {
  const auto order = verbs::catalogue_build_order();
  // Size and set work together: with 281 names in the table, a repeated name in the order would
  // push another one out, and the sets would differ.
  ASSERT_EQ(order.size(), 281u);
  // Begin and end come from two separate calls, so verb_table() must hand out the same sequence
  // both times.
  const std::set<std::string_view> table(verbs::verb_table().begin(), verbs::verb_table().end());
  EXPECT_EQ(std::set<std::string_view>(order.begin(), order.end()), table);
  // Indexes here count from 0, while the positions in the list below count from 1: status is
  // order[0] and position 1, describe is order[29] and position 30.
  EXPECT_EQ(order[0], "status");
  EXPECT_EQ(order[27], "install_library_bundle");
  EXPECT_EQ(order[29], "describe");
  EXPECT_EQ(order[280], "a365_library_schema");

  // Three families are known by their positions in the order (counting from 1).
  const std::pair<std::string_view, std::vector<std::size_t>> known[] = {
      {family_text("status"), {1, 2, 31, 32, 33, 34, 42, 50}},
      {family_text("board"),
       {8, 51, 52, 53, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 81, 103, 108, 115, 116, 118, 119, 131, 226}},
      {family_text("schsheet"), {153, 154, 155, 156, 157, 158, 217, 222, 223, 236}},
  };
  for (const auto& [text, positions] : known) {
    // Positions are gathered in the order of the file's entries, so the comparison also fails when
    // two entries swap places. A name that is not in the order adds nothing and leaves the list
    // short.
    std::vector<std::size_t> found;
    for (const auto& e : json::parse(text)) {
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == e["name"].get_ref<const std::string&>()) found.push_back(i + 1);
      }
    }
    EXPECT_EQ(found, positions);
  }
}

// Each verb has one entry, in the file of its row's family, and each file keeps
// its entries in the catalogue's order.
TEST(CatalogueData, EachVerbHasOneEntryInTheFileOfItsFamily) {
  // Spans all files, so the emplace below also notices a verb that is stored in two different
  // families.
  std::map<std::string, std::string_view> family_of_entry;
  for (const auto& file : verbs::catalogue_files()) {
    SCOPED_TRACE(file.family);
    const json entries = json::parse(file.text, nullptr, false);
    ASSERT_TRUE(entries.is_array());
    // Starts below the first catalogue order, which is 1, and starts over with each file: the
    // numbers must rise within a file but may overlap between files.
    std::size_t last = 0;
    for (const auto& e : entries) {
      ASSERT_TRUE(e.is_object());
      const std::string name = e.value("name", "");
      const verbs::VerbRow* row = verbs::find_verb_row(name);
      // Fatal, because the lines below read through the pointer. It also makes sure that each
      // stored name belongs to a row.
      ASSERT_NE(row, nullptr) << name;
      EXPECT_EQ(row->family, file.family) << name;
      EXPECT_TRUE(family_of_entry.emplace(name, file.family).second) << name << " has two entries";
      EXPECT_GT(row->catalogue_order, last) << name << " is out of the catalogue's order";
      last = row->catalogue_order;
    }
  }
  // The loop has shown that each entry has a row and that no name comes twice. Equal numbers then
  // mean that no row is left without an entry.
  EXPECT_EQ(family_of_entry.size(), verbs::verb_rows().size());
}

TEST(Describe, VerbsAreTheRowsInTheirCatalogueOrder) {
  const json& list = reply()["verbs"];
  // Fatal, since a shorter list could be indexed past its end below.
  ASSERT_EQ(list.size(), verbs::verb_rows().size());
  for (const auto& row : verbs::verb_rows()) {
    // catalogue_order counts from 1, hence the subtraction: the row with order 1 belongs at
    // list[0]. The orders must therefore run from 1 to the number of rows without gaps; of two
    // rows that shared a number, one would find the other's name.
    EXPECT_EQ(list[row.catalogue_order - 1]["name"], "zeziru_" + std::string(row.name));
  }
}

TEST(CatalogueData, EveryStoredEntryIsWellFormed) {
  // The nine members as stored, without longRunning and statusVerb. An entry that stores either of
  // these fails, because the builder alone decides them.
  const std::set<std::string> stored_keys = {"example",  "hint",    "input",   "name",          "output",
                                             "pitfalls", "related", "summary", "timeoutSeconds"};
  std::set<std::string> seen;
  const auto texts = verbs::catalogue_family_texts();
  std::set<std::string_view> families;
  for (const auto& row : verbs::verb_rows()) families.insert(row.family);
  // One text per distinct family in the rows. A new family in the table without a text, or a text
  // without a row, changes one side only. Fatal, as the rest would report the same mismatch many
  // times over.
  ASSERT_EQ(texts.size(), families.size());
  for (std::size_t f = 0; f < texts.size(); ++f) {
    const json entries = json::parse(texts[f], nullptr, false);
    ASSERT_TRUE(entries.is_array()) << "family " << f;
    for (const auto& e : entries) {
      ASSERT_TRUE(e.is_object()) << "family " << f;
      const std::string name = e.value("name", "");
      SCOPED_TRACE(name);
      const auto k = keys_of(e);
      EXPECT_EQ(std::set<std::string>(k.begin(), k.end()), stored_keys);
      EXPECT_TRUE(is_verb(name));
      EXPECT_TRUE(seen.insert(name).second) << "stored twice";
      EXPECT_TRUE(e["timeoutSeconds"].is_number_unsigned());
      EXPECT_TRUE(e["summary"].is_string() && !e["summary"].empty());
      EXPECT_TRUE(e["hint"].is_string() && !e["hint"].empty());
      ASSERT_TRUE(e["input"].is_object());
      for (const auto& [key, doc] : e["input"].items()) EXPECT_TRUE(doc.is_string() && !doc.empty()) << key;
      const json& output = e["output"];
      if (output.is_string()) {
        // agent and proof are the template names;
        // BuildsTemplatesAndTheLongRunningMarkFromFamilyTexts shows what each expands to. Another
        // string would name no template known here.
        EXPECT_TRUE(output == "agent" || output == "proof") << output;
      } else {
        ASSERT_TRUE(output.is_object());
        EXPECT_FALSE(output.empty());
        for (const auto& [key, doc] : output.items()) EXPECT_TRUE(doc.is_string() && !doc.empty()) << key;
      }
      ASSERT_TRUE(e["example"].is_object());
      // Top-level keys only: an argument shown in the example must be described in input, while
      // members nested inside its value are not compared.
      for (const auto& [key, value] : e["example"].items()) EXPECT_TRUE(e["input"].contains(key)) << key;
      ASSERT_TRUE(e["related"].is_array());
      std::set<std::string> related;
      for (const auto& r : e["related"]) {
        ASSERT_TRUE(r.is_string());
        // Goes through is_verb, so a related name must be stored bare; the prefix is added when
        // the reply is built.
        EXPECT_TRUE(is_verb(r.get<std::string>())) << r;
        EXPECT_NE(r, name);
        EXPECT_TRUE(related.insert(r.get<std::string>()).second) << "related twice: " << r;
      }
      ASSERT_TRUE(e["pitfalls"].is_array());
      for (const auto& p : e["pitfalls"]) EXPECT_TRUE(p.is_string() && !p.empty());
      // From here to the end of the loop body this name hides the family texts of the outer scope.
      std::vector<std::string> texts;
      collect_texts(e, texts);
      for (const auto& t : texts) {
        // Read as unsigned char so that the bytes of a UTF-8 character, all 0x80 or above, pass.
        // Line breaks and tabs fail, so a text has to stay on one line.
        for (const unsigned char c : t) EXPECT_GE(c, 0x20) << t;
      }
    }
  }
}

TEST(Describe, EntriesComeInBuildOrderWithElevenKeys) {
  std::size_t stored = 0;
  for (const auto text : verbs::catalogue_family_texts()) stored += json::parse(text).size();
  const json& list = reply()["verbs"];
  // Equal numbers mean that nothing stored was dropped on the way: the builder leaves out entries
  // that name no verb, as the test with made-up texts shows.
  EXPECT_EQ(list.size(), stored);
  const auto order = verbs::catalogue_build_order();
  // Moves forward only and is kept between entries, so the list is checked against the order in a
  // single pass. The order may hold names that the list skips.
  std::size_t at = 0;
  for (const auto& e : list) {
    EXPECT_EQ(keys_of(e), kEntryKeys);
    const std::string name = e["name"];
    ASSERT_TRUE(name.starts_with("zeziru_"));
    while (at < order.size() && order[at] != name.substr(7)) ++at;
    EXPECT_LT(at, order.size()) << name << " is out of build order";
    for (const auto& r : e["related"]) EXPECT_TRUE(r.get<std::string>().starts_with("zeziru_"));
  }
}

TEST(Describe, BuildsTemplatesAndTheLongRunningMarkFromFamilyTexts) {
  // Made-up texts with a fault of each kind: an entry that names no verb, a text that is no JSON,
  // and an object where an array is expected. The good entries stand in the reverse of the
  // catalogue's order, across and within the texts, to show that the reply is sorted.
  const std::string_view texts[] = {
      R"([{"name": "install_library_bundle", "timeoutSeconds": 330, "summary": "S", "input": {"zip": "path"},
           "output": "agent", "example": {"zip": "C:/a.zip"}, "related": ["status"], "hint": "H", "pitfalls": []},
          {"name": "not_a_verb", "timeoutSeconds": 1, "summary": "S", "input": {}, "output": {"a": "b"},
           "example": {}, "related": [], "hint": "H", "pitfalls": []}])",
      "not json at all",
      R"({"name": "status"})",
      R"([{"name": "show_symbol", "timeoutSeconds": 60, "summary": "S", "input": {}, "output": "proof",
           "example": {}, "related": [], "hint": "H", "pitfalls": ["P"]},
          {"name": "status", "timeoutSeconds": 15, "summary": "S", "input": {}, "output": {"running": "bool"},
           "example": {}, "related": [], "hint": "H", "pitfalls": []}])",
  };
  const json r = verbs::build_describe_reply(texts);
  // Five named entries go in and three come out. not_a_verb is dropped, and the lone status object
  // does not count because its text is no array; the bad texts neither throw nor spoil their
  // neighbours.
  ASSERT_EQ(r["verbs"].size(), 3u);
  EXPECT_EQ(r["verbs"][0]["name"], "zeziru_status");
  EXPECT_EQ(r["verbs"][1]["name"], "zeziru_show_symbol");
  EXPECT_EQ(r["verbs"][2]["name"], "zeziru_install_library_bundle");
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(r["verbs"][i]["longRunning"], false);
    EXPECT_TRUE(r["verbs"][i]["statusVerb"].is_null());
  }
  // No text above holds a longRunning or statusVerb member, so both values come from the builder.
  // The status verb gets the prefix like any other name in the reply.
  EXPECT_EQ(r["verbs"][2]["longRunning"], true);
  EXPECT_EQ(r["verbs"][2]["statusVerb"], "zeziru_status");
  EXPECT_EQ(keys_of(r["verbs"][2]), kEntryKeys);
  // The stored string agent is replaced by the members of the shared template; the next check does
  // the same for proof. Verbs with an output object of their own keep it.
  EXPECT_EQ(r["verbs"][2]["output"],
            json({{"success", "bool"}, {"data", "object - the agent's payload"}, {"roundtripMs", "int"}}));
  EXPECT_EQ(
      r["verbs"][1]["output"],
      json({{"success", "bool"}, {"shot", "{image: base64 png, width, height}"}, {"windowEtiquette", "background"}}));
  // The name list comes from the verb table and not from the texts: it is complete even though
  // only three verbs have entries here.
  EXPECT_EQ(r["allVerbs"], json(verbs::all_verb_names()));
}

// Every verb has its entry, and the time budgets are distributed as documented.
TEST(Describe, FullCatalogue) {
  const json& list = reply()["verbs"];
  ASSERT_EQ(list.size(), 281u);
  std::set<std::string> names;
  std::map<std::uint64_t, int> budgets;
  std::vector<std::string> long_running;
  for (const auto& e : list) {
    names.insert(e["name"].get<std::string>());
    ++budgets[e["timeoutSeconds"].get<std::uint64_t>()];
    // dump() keeps the quotes of the status verb, which is why the expected text holds escaped
    // ones. A long-running verb without a status verb would show up as null.
    if (e["longRunning"] == true) long_running.push_back(e["name"].get<std::string>() + " " + e["statusVerb"].dump());
  }
  const auto& all = verbs::all_verb_names();
  // Sets are compared here, so the order does not matter; together with the size of 281 a missing
  // or repeated name is noticed.
  EXPECT_EQ(names, std::set<std::string>(all.begin(), all.end()));
  EXPECT_EQ(long_running, std::vector<std::string>{"zeziru_install_library_bundle \"zeziru_status\""});
  // Budget in seconds to number of verbs; the numbers add up to 281. Giving one verb 90 in place
  // of 60 means 36 and 28 where 37 and 27 stand now, and a new verb raises one of them by one.
  const std::map<std::uint64_t, int> expected = {{5, 1},    {10, 6},   {15, 10}, {20, 1},   {30, 11},  {60, 37},
                                                 {90, 27},  {120, 58}, {150, 5}, {180, 21}, {200, 2},  {240, 8},
                                                 {300, 58}, {330, 1},  {360, 2}, {400, 1},  {600, 19}, {900, 13}};
  EXPECT_EQ(budgets, expected);
  // The counts alone don't say which verb has which budget. These four budgets, 5, 20, 330 and
  // 400, are held by one verb each, so naming the verbs settles them.
  EXPECT_EQ(entry("describe")["timeoutSeconds"], 5);
  EXPECT_EQ(entry("agent_stop")["timeoutSeconds"], 20);
  EXPECT_EQ(entry("install_library_bundle")["timeoutSeconds"], 330);
  EXPECT_EQ(entry("render_schematic")["timeoutSeconds"], 400);
}

TEST(CatalogueTexts, OnlyTwoTextsHoldANonAsciiCharacter) {
  std::vector<std::string> found;
  for (const auto& e : reply()["verbs"]) {
    std::vector<std::string> texts;
    collect_texts(e, texts);
    for (const auto& t : texts) {
      for (const unsigned char c : t) {
        // In UTF-8 every byte of a character outside ASCII is 0x80 or above. The break leaves the
        // loop over bytes, so a text is counted once however many such characters it holds.
        if (c >= 0x80) {
          found.push_back(e["name"].get<std::string>());
          break;
        }
      }
    }
  }
  // A list and not a set: it fixes the order in the reply and also that each of the two verbs has
  // just one such text.
  EXPECT_EQ(found, (std::vector<std::string>{"zeziru_selftest_script_error", "zeziru_launch"}));
  const std::string dump = eda_checks::jsonio::dump(entry("launch")["pitfalls"][0]);
  EXPECT_NE(dump.find("background:true \xE2\x80\x94 the bridge"), std::string::npos);
}

TEST(CatalogueTexts, SampleEntriesCarryTheirFixedTexts) {
  struct Case {
    const char* verb;
    const char* pointer;
    const char* text;
  };
  // The texts are read from the built reply. Prose passes through the builder unchanged, so a verb
  // written without prefix in a summary, such as install_library, stays that way.
  const Case cases[] = {
      {"uninstall_library", "/summary",
       "Remove libraries from Zeziru's Installed Libraries: the inverse of install_library / install_library_bundle. "
       "Library files are never touched."},
      {"panel", "/hint",
       "One UIA search reads the tab's existence AND selection, then at most one SelectionItemPattern select and one "
       "verify, all inside a 24 s budget: every exit is a named answer (panel_not_found, panel_search_timeout, "
       "ui_select_gated, panel_not_selected), never ob's generic timeout."},
      {"launch", "/pitfalls/0",
       "Zeziru foregrounds ITSELF at startup and offers no switch for it, so the window jumps over the user's work for "
       "a few seconds even with background:true \xE2\x80\x94"
       " the bridge can only hand the focus back afterwards. Call it once; never in a retry loop."},
      {"compile_intlib", "/pitfalls/2",
       "libpkg_sources_missing = a library the LibPkg lists is not on disk; Zeziru still writes an IntLib, without "
       "those parts (missingSources)."},
      {"describe", "/summary", "This list - the bridge's verbs and schemas for ob's Verbs tab."},
      {"describe", "/hint", "Static; safe to call any time."},
      {"physical_properties", "/output/success", "false"},
      {"physical_properties", "/output/errorCode", "not_supported"},
      {"eval", "/hint",
       "Up to 16000 bytes (longer: script_too_long at once); a script over 1000 bytes runs in the agent, started for "
       "it (the command line lane fails past about 2 KB). Single quotes only (no double quotes). A Var block before "
       "Begin is allowed. Capture output by writing a file, not by returning a value. Pass filePath: after an export "
       "the OutJob is current and GetCurrentPCBBoard is Nil."},
      {"selftest_script_error", "/pitfalls/1",
       "By design this is the SLOWEST verb in the catalog: it halts the engine, waits for the halt to be seen, "
       "recovers it and verifies by restarting the agent. Zeziru Designer Develop parks SILENTLY (no Error box), so "
       "the halt is only seen when the wait expires \xE2\x80\x94"
       " measured 18 s to over 60 s on the same machine. Its budget is 180 s for that reason; a timeout here means "
       "the safety net is broken, not that it was slow."},
      {"dismiss_dialogs", "/pitfalls/1",
       "hwnd is NOT read by this verb, although other verbs' hints say {hwnd, button}: target a dialog with titles."},
      {"show_project", "/summary",
       "Open a project (.PrjPcb) through the agent and return a proof frame of Zeziru's main window. With no filePath "
       "it opens Zeziru's bundled example project (Bluetooth Sentinel)."},
      {"read_board", "/summary", "ONE round trip: components, nets, layers, copper, rules, occupancy, outline."},
      {"plan_route", "/hint",
       "A plan changes nothing: read it, then call again with apply:true, or pass routeNet to zeziru_route_net "
       "yourself. Pours are not obstacles: repour after. The path takes orthogonal and 45-degree steps on the grid: a "
       "0.5 mm pitch part needs gridMm 0.1 to escape its pads. found:false says why (no room at this grid and clearance, or the search "
       "bound)."},
      {"export_dxf", "/input/layers",
       "[\"Edge.Cuts\", \"F.Cu\"]: layer names (required; there is no sensible default)"},
      {"plan_fanout", "/output/pads",
       "[{pad, net, action, why?}] - action skip with why \"already routed\" for pins their net already reaches "
       "(includeRouted plans them)"},
      {"sch_batch", "/summary",
       "Apply a list of schematic edits to one sheet in order, all or nothing: each op is a schematic verb with its "
       "own arguments, seeing the sheet as the earlier ops left it. When one fails, Zeziru's Undo takes back the ops "
       "already applied and the sheet is checked back to where it was."},
      {"sch_text", "/input/texts",
       "[{text, at: [x, y] mm, rotation?: 0|90|180|270, sizeMm?: 1.27, justify?: \"left bottom\", bold?: false, "
       "italic?: false}] (required)"},
      {"sch_connect_to_bus", "/input/prefix", "\"D\": or name members prefix + number"},
      {"update_pcb", "/hint",
       "Preview first (the default): removeParts are board parts on no sheet (test pads, fiducials, mounting holes) "
       "that the change order would DELETE; it refuses them unless allowRemovals:true. New parts land beside the "
       "board outline: place them (zeziru_move_parts) and check with zeziru_routing_drc."},
      {"render_schematic", "/pitfalls/3",
       "Windows scales the image by the display's scale factor; the bridge asks again to correct it, so width is "
       "within a pixel of the one asked (800 px is 799 at 150%): compare uses the baseline's own size."},
      {"netlist", "/input/expect", "optional {net: [\"U1.3\", ...]}: compare pin by pin"},
      {"sch_sheet_symbol", "/pitfalls/0",
       "Zeziru never places a sheet entry by itself (its position stays 0,0 and it draws nowhere): the bridge puts "
       "each one on the symbol's edge, 100 mil apart."},
      {"route_pair", "/input/from", "{pos: \"U1.3\", neg: \"U1.4\"} the source pads"},
      {"route_pair", "/hint",
       "Then zeziru_net_lengths for the routed skew, zeziru_add_rule {kind:\"diffpair\"} to hold width and gap, and "
       "zeziru_routing_drc."},
      {"autoroute", "/input/strategy",
       "Default 2 Layer Board | Default Multi Layer Board | Default 2 Layer With Edge Connectors | General Orthogonal "
       "| Via Miser | Cleanup (default: the dialog's current)"},
      {"net_connections", "/output/data",
       "{count, pads: [{net, pad: 'U1.3', xMil, yMil}], nets: [{net, minXminYmaxXmaxYpads}]}"},
  };
  for (const auto& c : cases) {
    const json& e = entry(c.verb);
    const json::json_pointer pointer(c.pointer);
    // Needed before the indexing below, and it also covers an unknown verb: entry() then returns
    // null, in which contains() finds nothing. Being fatal, it skips the cases that follow.
    ASSERT_TRUE(e.contains(pointer)) << c.verb << c.pointer;
    // A json value equals a C string only if it is itself a string, so the "false" of
    // physical_properties must be stored as text and not as a boolean.
    EXPECT_EQ(e[pointer], c.text) << c.verb << c.pointer;
  }
}

TEST(CatalogueTexts, SamplesKeepTheirKindsAndKeyOrder) {
  // The delimiter j is needed for the scope of impedance, where a closing parenthesis is followed
  // by a quote and would end a plain raw literal. Sorting goes by byte value, so capitals precede
  // small letters: A, D, E, E1, e, pins. C:\\work is the JSON escape of one backslash, since raw
  // literals change nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"generate_body",
       R"j({"dimensionsMm":{"A":1.75,"D":4.9,"E":6.0,"E1":3.9,"e":1.27,"pins":8},"family":"soic","outputPath":"C:/lib/SOIC8.step"})j"},
      {"set_layer_visibility", R"j({"displayed":false,"layerId":1})j"},
      {"board_shape", R"j({"hMm":14,"pcbPath":"C:/proj/tof.PcbDoc","wMm":39})j"},
      {"export_gencad", R"j({"filePath":"C:/proj/Board.PcbDoc","uniquePins":true})j"},
      {"demo", R"j({"live":true,"stage":0})j"},
      {"log_tail", R"j({"errorsOnly":true,"sinceOffset":0})j"},
      {"dismiss_dialogs", R"j({"button":"OK","titles":["Error"]})j"},
      {"add_models",
       R"j({"libraryPath":"C:/lib/Ovix_ToF.SchLib","models":[{"description":"LGA-16 6.4x3.0","name":"VL53L5CX","pcblib":"C:/lib/Ovix_ToF.PcbLib"}],"params":{"Manufacturer Part Number":"VL53L5CXV0GC/1"},"symbolName":"VL53L5CX"})j"},
      {"plan_route", R"j({"from":"U1.8","gridMm":0.25,"net":"N1","to":"U2.1"})j"},
      {"zoom_to", R"j({"margin":0.5,"net":"SW"})j"},
      {"impedance", R"j({"apply":{"name":"USB 90","scope":"InDifferentialPair('USB')"},"diff":90,"z0":50})j"},
      {"sch_wire", R"j({"points":["U1.3",[120.0,60.96],"R1.1"],"sheet":"C:/proj/Main.SchDoc"})j"},
      {"sch_move_region", R"j({"box":[90,40,160,120],"by":[25.4,0],"sheet":"C:/proj/Main.SchDoc"})j"},
      {"sch_fix_connectivity", R"j({"dryRun":false,"sheet":"C:/proj/Power.SchDoc","toleranceMm":0.5})j"},
      {"read_sheet_file", R"j({"params":true,"path":"C:\\work\\Power.SchDoc"})j"},
      {"netlist",
       R"j({"expect":{"GND":["U1.4","U10.4"],"VBUS":["U1.1","U10.1"]},"projectPath":"C:\\work\\Board.PrjPcb"})j"},
      {"sch_sheet_symbol",
       R"j({"child":"Power.SchDoc","entries":[{"io":"input","name":"VIN","net":"VBUS"},{"io":"output","name":"3V3","net":"3V3"},{"io":"passive","name":"GND","net":"GND"}],"projectPath":"C:\\work\\Board.PrjPcb","sheet":"C:\\work\\Top.SchDoc"})j"},
      {"teardrops", R"j({"filePath":"C:\\work\\Board.PcbDoc"})j"},
      {"layer_stack", R"j({})j"},
      {"selection", R"j({})j"},
  };
  // Dumped text is compared and not the values, because nlohmann's == takes 6 and 6.0 for equal,
  // while the sample is meant to keep "E":6.0 a float.
  for (const auto& [verb, text] : cases) EXPECT_EQ(eda_checks::jsonio::dump(entry(verb)["example"]), text) << verb;
  const json& dims = entry("add_dimensions")["example"]["dimensions"];
  // Fatal, so that dims[1] is not read from a shorter array.
  ASSERT_EQ(dims.size(), 3u);
  EXPECT_EQ(eda_checks::jsonio::dump(dims[1]), R"j({"a":"1","at":-4.0,"b":"2","dir":"V","expect":1.27})j");
}

TEST(CatalogueTexts, SharedTemplatesAndEmptyMembers) {
  // The stored entry may hold just the template name; the reply must already show its members, so
  // a caller never has to know about templates.
  EXPECT_EQ(entry("read_board")["output"],
            json({{"success", "bool"}, {"data", "object - the agent's payload"}, {"roundtripMs", "int"}}));
  EXPECT_EQ(
      entry("show_symbol")["output"],
      json({{"success", "bool"}, {"shot", "{image: base64 png, width, height}"}, {"windowEtiquette", "background"}}));
  // An output of its own is taken as it is: nothing adds a success member that the stored text
  // does not describe.
  EXPECT_EQ(keys_of(entry("net_connections")["output"]), (std::vector<std::string>{"data", "roundtripMs"}));
  EXPECT_EQ(keys_of(entry("layer_stack")["output"]), std::vector<std::string>{"data"});
  for (const char* verb :
       {"describe", "readiness", "diagnostics", "agent_status", "progress", "list_designators", "list_nets", "layers",
        "copper_layers", "read_rules", "pour_state", "silk_state", "layer_stack"}) {
    // An absent member would not do: a verb without arguments has to say so with an empty object.
    EXPECT_EQ(entry(verb)["input"], json::object()) << verb;
  }
  for (const char* verb :
       {"symbol_prims", "describe", "progress", "status", "instances", "sch_zoom", "doc_params", "export_pdf"}) {
    EXPECT_EQ(entry(verb)["pitfalls"], json::array()) << verb;
  }
  for (const char* verb : {"project_snapshot", "sch_page", "sch_create", "sch_hierarchy", "sch_sheet_pins",
                           "sch_reset_fields", "sch_update_from_library"}) {
    EXPECT_EQ(entry(verb)["related"], json::array()) << verb;
  }
  // Related verbs are stored bare, so the prefix in these expected values was added by the
  // builder.
  EXPECT_EQ(entry("close")["related"], json({"zeziru_launch"}));
  EXPECT_EQ(entry("describe")["related"], json({"zeziru_status"}));
  EXPECT_EQ(entry("describe")["output"], json({{"verbs", "[{name, summary, input, output, ...}]"}}));
}

}  // namespace
