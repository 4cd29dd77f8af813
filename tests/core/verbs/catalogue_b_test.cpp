// The catalogue texts of the verb families (resources/catalogue/<family>.json).
// Each text must read as a JSON array of well-formed entries that name real
// verbs, and the fixed texts must stay word for word what the calling agent is
// promised.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/jsonio.hpp"
#include "verbs/verbs.hpp"
#include "verbs/catalogue.hpp"

using nlohmann::json;

namespace {

// label is matched against the family member of a catalogue file in parse_family, and count is how
// many entries that family's array must hold. The two are kept by hand, so they check the stored
// texts instead of following them.
struct Family {
  const char* label;
  std::size_t count;
};

// The counts add up to 281, the total that NamesAreTableVerbsEachOnce expects. Adding a verb
// therefore means raising its family's count here and that total, as well as the 281s in
// catalogue_test. A family left out of this list is not looked at by any test here.
const Family kFamilies[] = {
    {"a365", 11},
    {"board", 24},
    {"boardedit", 26},
    {"catalogue", 1},
    {"design", 11},
    {"diagnostics", 5},
    {"dialogs", 3},
    {"fab", 9},
    {"installs", 6},
    {"lanes", 4},
    {"library", 42},
    {"lifecycle", 6},
    {"outputs", 14},
    {"placement", 20},
    {"project", 15},
    {"render", 5},
    {"review", 5},
    {"route", 8},
    {"sch", 27},
    {"schsheet", 10},
    {"sim", 4},
    {"status", 8},
    {"surfaces", 17},
};

// Bad input comes back as a value and not as an exception: a text that is no JSON gives nlohmann's
// discarded value, an unknown family gives null. Neither is an array, so one is_array() check in
// the caller covers both.
json parse_family(const Family& family) {
  for (const auto& file : verbs::catalogue_files()) {
    if (file.family == family.label) return json::parse(file.text, nullptr, /*allow_exceptions=*/false);
  }
  return json();
}

// Every entry of the families by verb name, with the family it came from.
struct Found {
  // Kept beside the entry because an entry has no family member of its own;
  // FixedTextsAreWordForWord needs it to tell that a verb sits in the expected file.
  std::string family;
  json entry;
};
// The map is built on the first call and then shared by the tests, so references and pointers into
// it stay good until the program ends. It is sorted by verb name, which also fixes the order in
// which failures are listed.
const std::map<std::string, Found>& entries_by_name() {
  static const std::map<std::string, Found> all = [] {
    std::map<std::string, Found> out;
    for (const auto& family : kFamilies) {
      const json list = parse_family(family);
      // A family that does not parse is passed over here, so the tests that walk this map see none
      // of its verbs. The failure itself is reported by EachTextIsAnArrayOfNineKeyEntries, which
      // parses the families again.
      if (!list.is_array()) continue;
      for (const auto& entry : list) {
        // value() throws when the entry is not an object or its name is not a string; an object
        // without a name is filed under the empty string.
        const auto name = entry.value("name", std::string());
        // emplace keeps the first entry of a name and drops a later one, so a duplicate can't be
        // seen through this map. NamesAreTableVerbsEachOnce counts on the parsed lists for that
        // reason.
        out.emplace(name, Found{family.label, entry});
      }
    }
    return out;
  }();
  return all;
}

// An empty object passes, which suits verbs that take no input. A caller that needs at least one
// member has to ask for it separately, as the output check does.
bool is_text_object(const json& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, doc] : value.items()) {
    if (!doc.is_string()) return false;
  }
  return true;
}

// An empty array passes too: related and pitfalls may hold nothing but must still be arrays.
bool is_text_array(const json& value) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

bool has_control_character(std::string_view text) {
  // The unsigned type matters: where plain char is signed, a UTF-8 byte such as 0xC3 would be
  // negative, fall below 0x20 and be taken for a control character.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Walks every text of a value, object keys included.
void collect_control_texts(const json& value, const std::string& where,
                           std::vector<std::string>& bad) {
  // where grows by one step per level, so a hit in the second waypoint of a first path reads like
  // route_net/example/paths/0/1. Numbers, booleans and null match no branch and end the walk.
  if (value.is_string()) {
    if (has_control_character(value.get_ref<const std::string&>())) bad.push_back(where);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      // A bad key is reported on its own, and its value is still walked on the next line, so one
      // member can add several reports.
      if (has_control_character(key)) bad.push_back(where + " key " + key);
      collect_control_texts(item, where + "/" + key, bad);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      collect_control_texts(value[i], where + "/" + std::to_string(i), bad);
    }
  }
}

// The verbs whose stored output may be a template name, a plain string, in place of an object of
// described members. A further verb that shares a template has to be added here.
const std::set<std::string> kTemplated = {"read_board", "show_symbol"};

TEST(CatalogueFamiliesB, EachTextIsAnArrayOfNineKeyEntries) {
  const std::set<std::string> keys = {"name",    "timeoutSeconds", "summary",
                                      "input",   "output",         "example",
                                      "related", "hint",           "pitfalls"};
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.label);
    const json list = parse_family(family);
    // An ASSERT leaves the whole test body, so the families after a broken one are not checked in
    // that run. It has to come first because the loop below takes the entries for objects.
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), family.count);
    for (const auto& entry : list) {
      ASSERT_TRUE(entry.is_object());
      SCOPED_TRACE(entry.value("name", std::string("?")));
      std::set<std::string> got;
      // Collecting the keys into a set makes the comparison work both ways: a missing member and
      // an unknown extra one both fail.
      for (const auto& [key, value] : entry.items()) got.insert(key);
      EXPECT_EQ(got, keys);
      EXPECT_TRUE(entry["name"].is_string());
      // The parser marks a number as unsigned when it is written as a non-negative integer, so -5,
      // 60.0 and "60" are all turned down.
      EXPECT_TRUE(entry["timeoutSeconds"].is_number_unsigned());
      EXPECT_TRUE(entry["summary"].is_string() && !entry["summary"].empty());
      EXPECT_TRUE(entry["hint"].is_string() && !entry["hint"].empty());
      EXPECT_TRUE(is_text_object(entry["input"]));
      // Two verbs use a shared output template (catalogue_test checks which);
      // every other output is its own.
      if (entry["output"].is_string()) {
        EXPECT_TRUE(kTemplated.contains(entry.value("name", std::string()))) << entry["output"];
      } else {
        // The emptiness check is needed beside is_text_object, which accepts {}. A verb has to
        // describe at least one member of its reply.
        EXPECT_TRUE(is_text_object(entry["output"]) && !entry["output"].empty());
      }
      EXPECT_TRUE(entry["example"].is_object());
      EXPECT_TRUE(is_text_array(entry["related"]));
      EXPECT_TRUE(is_text_array(entry["pitfalls"]));
    }
  }
}

TEST(CatalogueFamiliesB, NamesAreTableVerbsEachOnce) {
  std::set<std::string_view> table;
  for (const auto name : verbs::verb_table()) table.insert(name);
  std::size_t total = 0;
  std::set<std::string> seen;
  for (const auto& family : kFamilies) {
    const json list = parse_family(family);
    ASSERT_TRUE(list.is_array());
    for (const auto& entry : list) {
      const auto name = entry.value("name", std::string());
      EXPECT_TRUE(table.contains(name)) << name;
      // Stored names are bare and the prefix is put on when the reply is built. The builder does
      // not look for one already there: zeziru_status would go out as zeziru_zeziru_status.
      EXPECT_FALSE(name.starts_with(verbs::kPrefix)) << name;
      // insert() answers false in second when the name is already in the set. The set lives
      // outside the family loop, so a verb stored in two families is caught as well as one stored
      // twice in the same family.
      EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
      ++total;
    }
  }
  // total counts entries and not distinct names, so it has to equal the sum of the counts in
  // kFamilies. The message above tells which name is to blame if a duplicate fills the place of a
  // verb that was dropped.
  EXPECT_EQ(total, 281u);
}

TEST(CatalogueFamiliesB, RelatedVerbsExistAreOthersAndDoNotRepeat) {
  std::set<std::string_view> table;
  for (const auto name : verbs::verb_table()) table.insert(name);
  for (const auto& [name, found] : entries_by_name()) {
    SCOPED_TRACE(name);
    // Made anew for each verb: the same related verb may appear under many entries, but not twice
    // under one.
    std::set<std::string> seen;
    for (const auto& related : found.entry["related"]) {
      const auto other = related.get<std::string>();
      EXPECT_TRUE(table.contains(other)) << other;
      // A verb may not refer to itself. Nothing asks for the link to go both ways, so A may name B
      // without B naming A.
      EXPECT_NE(other, name);
      EXPECT_TRUE(seen.insert(other).second) << "twice: " << other;
    }
  }
}

TEST(CatalogueFamiliesB, ExampleKeysAreInputKeys) {
  for (const auto& [name, found] : entries_by_name()) {
    // Just the top level is compared, since input describes the arguments and not the members
    // nested inside them. The opposite direction, a required input that the example lacks, is
    // checked in ExamplesAreValidAgainstTheirOwnInput.
    for (const auto& [key, value] : found.entry["example"].items()) {
      EXPECT_TRUE(found.entry["input"].contains(key)) << name << ": " << key;
    }
  }
}

// Whether an example value has the JSON type its input description opens
// with ("bool", "int", "[...]", "{...}", "string", "path"); a description
// that offers several forms (" or ") or opens otherwise takes any value.
bool has_described_type(std::string_view description, const json& value) {
  // This has to run before the prefix checks. The paths input of route_net opens with [ but goes
  // on with "{x,y,layer} or {pad:...}", so it stops here and takes any value. The search covers
  // the whole description, explanations included.
  if (description.find(" or ") != std::string_view::npos) return true;
  if (description.starts_with("bool")) return value.is_boolean();
  // is_number_integer() holds for signed and unsigned integers and not for floats: under "int
  // seconds, default 60" the value 90 passes, while 90.0 does not.
  if (description.starts_with("int")) return value.is_number_integer();
  if (description.starts_with("[")) return value.is_array();
  if (description.starts_with("{")) return value.is_object();
  if (description.starts_with("string") || description.starts_with("path")) return value.is_string();
  // Reached by descriptions such as "seconds, default 90" or one that starts with a quoted sample
  // like "U1"; they name no type in their first word, so there is nothing to hold the value to.
  return true;
}

// A text of an example, at any depth, that holds a doubled backslash: a path
// written for a JSON text twice over, which names no file.
void doubled_backslashes(const json& value, const std::string& where, std::vector<std::string>& out) {
  if (value.is_string()) {
    // The C++ literal stands for two backslash characters, looked for in the parsed value.
    // C:\\work in the JSON text parses to one backslash and passes; C:\\\\work parses to two and
    // is reported.
    if (value.get_ref<const std::string&>().find("\\\\") != std::string::npos) out.push_back(where);
  } else if (value.is_structured()) {
    // items() also works on arrays, where the key is the index as text, so one loop covers both
    // kinds of container.
    for (const auto& [key, inner] : value.items()) doubled_backslashes(inner, where + "/" + key, out);
  }
}

TEST(CatalogueFamiliesB, ExamplesAreValidAgainstTheirOwnInput) {
  // Problems are gathered over all verbs and compared at the end, so one run lists them together,
  // as verb.key for the first two lists and as a path for the third.
  std::vector<std::string> missing, mistyped, doubled;
  for (const auto& [name, found] : entries_by_name()) {
    const json& input = found.entry["input"];
    const json& example = found.entry["example"];
    for (const auto& [key, description] : input.items()) {
      // get_ref would throw on anything but a string. Such a description is already reported by
      // the is_text_object check on input.
      if (!description.is_string()) continue;
      const std::string& text = description.get_ref<const std::string&>();
      const auto required = text.find("(required");
      // 16 is the length of "(required unless", so exactly that many characters are compared from
      // where "(required" was found. "(required)" and "(required; there is no default)" differ
      // from it and bind the example; "(required unless ..." lets the example leave the key out.
      // When the length of the phrase changes, the number must follow.
      const bool unconditional = required != std::string::npos && text.compare(required, 16, "(required unless") != 0;
      if (unconditional && !example.contains(key)) missing.push_back(name + "." + key);
      // contains() has to come first: indexing a const json with a key it does not hold is
      // undefined. A key the example leaves out is thus never called mistyped.
      if (example.contains(key) && !has_described_type(text, example[key])) mistyped.push_back(name + "." + key);
    }
    doubled_backslashes(example, name, doubled);
  }
  // Comparing with an empty list, and not asking empty(), makes a failure print the offending
  // verb.key names.
  EXPECT_EQ(missing, std::vector<std::string>{}) << "a required input the example leaves out";
  EXPECT_EQ(mistyped, std::vector<std::string>{}) << "an example value of another type than its input says";
  EXPECT_EQ(doubled, std::vector<std::string>{}) << "a path with doubled backslashes";
}

TEST(CatalogueFamiliesB, NoTextHoldsAControlCharacter) {
  std::vector<std::string> bad;
  for (const auto& [name, found] : entries_by_name()) {
    collect_control_texts(found.entry, name, bad);
  }
  // front() is undefined on an empty vector, but the streamed message is evaluated only when the
  // expectation fails, and then bad holds at least one path.
  EXPECT_TRUE(bad.empty()) << bad.front();
}

// Fixed texts, word for word (quotes, backslashes and all).
struct TextCase {
  const char* family;
  const char* verb;
  // A JSON pointer into the stored entry, with array positions counted from 0: /pitfalls/2 is the
  // third pitfall.
  const char* pointer;
  const char* text;
};

// The delimiter in R"t(...)t" is needed because the probes text contains v(out) followed by a
// quote, which would end a plain R"(...)" early. Neighbouring literals without a comma join into
// one text, so a space at the break must stand inside one of them. The texts are compared as
// stored, so a zeziru_ prefix in the prose belongs to the stored text.
const TextCase kTexts[] = {
    {"review", "review_board", "/summary",
     "Design-review checks (14) over one board read; schematic checks with includeSchematic."},
    {"review", "review_board", "/output/skipped", "{}"},
    {"review", "review_board", "/pitfalls/0",
     "Zeziru holds ONE current document - the review activates board and sheet in turn."},
    {"sim", "simulate", "/input/probes",
     R"t([{net: OUT} | {current: R3} | {signal: "v(out)"}]; with an analysis they become the signals the run keeps; omitted: the signals the design's own simulation setup keeps (an operating point keeps every node and current))t"},
    {"sim", "sim_copy", "/input/copyDir",
     R"(folder for the copy (default OvixSim\<project> beside the project); rebuilt on every call, and refused when it holds files this verb did not make)"},
    {"fab", "bom", "/input/outputDir", R"(path - default <project folder>\BOM)"},
    {"fab", "part_parameters", "/hint",
     "Change values with zeziru_sheet_params; zeziru_bom groups the purchasing ones by MPN."},
    {"fab", "panelize", "/pitfalls/2",
     "JLCPCB's rules as published (V-cut standards and mouse-bite guide, read 2026-10-23): V-cut "
     "panels 70 to 475 mm, 0.6 mm boards or thicker, copper 0.4 mm (1.0 recommended) from a cut, at "
     "most 25 cuts a side; mouse bites 0.6 mm holes 5 to a set, gaps of 1.2 mm or more."},
    {"library", "list_installed_libraries", "/summary",
     "Every library in Zeziru's Installed Libraries list (read-only)."},
    {"library", "install_library_bundle", "/example/zipPath",
     R"(C:\Users\me\ovix-wiki-libs\Lib-zeziru.zip)"},
    {"library", "install_library_bundle", "/hint",
     "Launches a closed Zeziru first (up to 240s), then registers and opens the library. Past ob's "
     "budget the verb keeps running: poll zeziru_status until lastInstall.installId matches, then "
     "zeziru_install_receipt for the full receipt."},
    {"library", "install_library", "/input/timeout", "seconds, default 90"},
    {"project", "import_design", "/input/timeout", "seconds (kicad), default 300"},
    {"library", "create_symbol", "/input/pins",
     "'des,name,left|right|top|bottom,offset_mil[,part[,hiddenNet]];...' - part 1..N makes a "
     "multi-part symbol (a dual op-amp: its A pins part 1, B pins part 2), 0 puts a pin on every part "
     "(power); hiddenNet hides the pin and joins it to that net by name (shared power pins: "
     "'8,V+,left,300,0,VCC', or the compiler reports duplicate pins)"},
    {"library", "add_body", "/pitfalls/4",
     "'could not load model' = the STEP path is not on THIS machine: stage it with send_files."},
    {"installs", "install", "/pitfalls/1",
     "Never use the installer's unattended switches: they take the account password on the command "
     "line."},
    {"a365", "a365_oauth_begin", "/output/status", "waiting"},
    {"a365", "a365_configure", "/summary",
     "Store the Zeziru 365 workspace domain and, optionally, a Bearer token created by hand in the "
     "workspace web UI (Admin - Developer). Local-only; tokens never appear in replies."},
    {"a365", "a365_logout", "/pitfalls/0",
     "If the remote revocation fails (a365_revoke_failed / a365_network_error) the LOCAL tokens are "
     "kept on purpose: retry."},
    {"a365", "a365_files_upload", "/output/expiresAfterHoursInactive", "24"},
    {"a365", "a365_oauth_status", "/hint",
     "Poll every few seconds while waiting. authorized -> zeziru_a365_library_overview proves the "
     "workspace-scoped token. error -> read errorCode, then zeziru_a365_oauth_begin again."},
    {"boardedit", "route_net", "/input/paths",
     R"([[waypoint,...]] - a waypoint is [x,y], {x,y,layer} or {pad:"U1.3"})"},
    {"boardedit", "remove_pours", "/input/pours",
     R"((optional) "all" or [{net, layer?} | {name} - one pour by the name apply_pours answered])"},
    {"boardedit", "build_board", "/input/nets", R"({net: ["R1.1", "U1.3", ...]})"},
    {"boardedit", "build_schematic", "/example/schPath", R"(C:\work\Buck.SchDoc)"},
    {"boardedit", "remove_graphics", "/input/layer", R"("F.SilkS": every graphic on this layer)"},
    {"boardedit", "set_track_width", "/hint",
     "Run zeziru_routing_drc {full:true} after: wider copper can break clearance to neighbours."},
    {"boardedit", "edit_parts", "/pitfalls/2",
     "On Zeziru the board edits designator, value (comment), the lock and BOM exclusion (component "
     "kind Standard (no BOM)); do-not-populate is a variant (zeziru_variants), mounting comes from "
     "the footprint and parameters from the schematic: those answer not_supported per field."},
    {"outputs", "export_manufacturing", "/example/projectPath", R"(C:\work\Buck.PrjPcb)"},
    {"project", "cross_probe", "/input/ref", R"("U1")"},
    {"project", "read_footprint", "/input/libId",
     R"("Lib:Name": resolved through the project's and then the global library table)"},
    {"project", "project_create", "/input/textVariables", R"({"REV": "A"})"},
    {"outputs", "run_drc", "/pitfalls/2",
     "Never run PCB:DesignRuleCheck through zeziru_run_command: the modal freezes the agent with "
     "nobody to click it."},
    {"outputs", "export_step", "/summary",
     "Headless STEP export of a board. Default lane 'outjob': Zeziru's own ExportSTEP output run from "
     "a throwaway project in %TEMP% that points at the board - no dialog, no click (measured on AD "
     "26.9.1). lane:'extension' is the older OvixBridge .NET extension path."},
    {"placement", "footprint_from_land_pattern", "/example/libraryPath",
     R"(C:\lib\Parts.PcbLib)"},
    {"placement", "update_footprints_from_library", "/input/refs",
     R"(["U1"] (default every footprint))"},
    {"placement", "check_clearance", "/input/refs",
     R"(["U1", "C3"]: keep pairs that involve one of these (default every part))"},
    {"placement", "silk_designators", "/hint",
     R"(Then zeziru_silkscreen_prep (it clips silk off the mask) and zeziru_fab_check {fab:"jlcpcb"} for text height and line width. For unplaced parts try refs with a smaller size, or move the part.)"},
    {"board", "footprint_primitives", "/output/roundtripMs", "int"},
    {"placement", "bodies", "/pitfalls/0", "Boxes, not shapes: a round body is its bounding box."},
};

// The member of a verb's entry at a JSON pointer, or null when either is missing.
const Found* find_entry(const char* verb) {
  // The answer points into the shared static map, so it may be kept and must not be freed. The
  // name is looked up bare, without prefix.
  const auto& all = entries_by_name();
  const auto found = all.find(verb);
  return found == all.end() ? nullptr : &found->second;
}
const json* member(const char* verb, const char* pointer) {
  const Found* found = find_entry(verb);
  // The constructor throws on a pointer that is neither empty nor starts with a slash, so a
  // mistyped table row ends the test with an exception and not with a null.
  const json::json_pointer at(pointer);
  // The null test guards the access behind it, and contains() guards the indexing below. For
  // /example/sources/1/pulse it goes through the object, the array position 1 and the last key,
  // and answers false as soon as one step is missing.
  if (found == nullptr || !found->entry.contains(at)) return nullptr;
  return &found->entry[at];
}

TEST(CatalogueFamiliesB, FixedTextsAreWordForWord) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(std::string(c.verb) + c.pointer);
    const json* value = member(c.verb, c.pointer);
    ASSERT_NE(value, nullptr);
    // find_entry can't give null here, because member() has just found the same verb. The
    // comparison is by content, as the left side is a std::string.
    EXPECT_EQ(find_entry(c.verb)->family, c.family);
    // Keeps values such as the "24" of expiresAfterHoursInactive strings: a bare number 24 fails
    // here.
    ASSERT_TRUE(value->is_string());
    EXPECT_EQ(value->get<std::string>(), c.text);
  }
}

// Whole values in the reply's compact text form: numbers keep their kind
// (1000000.0 stays a float, 4 an integer) and empty members stay present.
struct ValueCase {
  const char* verb;
  const char* pointer;
  // Keys stand in sorted order, because nlohmann::json keeps its objects sorted; the order in the
  // stored text doesn't matter. A string value carries its quotes, so "39" in this column is the
  // number and R"("39")" would be the text.
  const char* compact;
};

const ValueCase kValues[] = {
    {"review_board", "/example", R"({"includeSchematic":true})"},
    {"simulate", "/example/analysis",
     R"({"points":20,"start":10,"stop":1000000.0,"sweep":"dec","type":"ac"})"},
    {"sim_copy", "/example/sources/1/pulse",
     R"({"delay":"10u","period":"2","pulsed":5,"width":"1"})"},
    {"sim_copy", "/example/loads", R"([{"plus":"VOUT","value":3.3}])"},
    {"part_parameters", "/pitfalls", "[]"},
    {"simulate", "/timeoutSeconds", "900"},
    {"list_installed_libraries", "/input", "{}"},
    {"list_installed_libraries", "/example", "{}"},
    {"import_part", "/example/step", R"("C:/lib/VL53L5CX.step")"},
    {"install_receipt", "/pitfalls", "[]"},
    {"install_receipt", "/timeoutSeconds", "10"},
    {"install_library", "/timeoutSeconds", "150"},
    {"install_library_bundle", "/timeoutSeconds", "330"},
    {"test_board", "/example/wMm", "39"},
    {"set_params", "/example/params", R"({"LCSC Part #":"C2888092","Manufacturer":"ST"})"},
    {"a365_library_schema", "/input", R"({"timeout":"int seconds, default 60"})"},
    {"a365_logout", "/related",
     R"(["a365_status","a365_oauth_begin","uninstall"])"},
    {"a365_oauth_cancel", "/input", "{}"},
    {"a365_oauth_cancel", "/timeoutSeconds", "10"},
    {"route_net", "/example/paths/0/1", "[120.0,90.0]"},
    {"apply_pours", "/example/pours/0/points/1", "[28,0]"},
    {"apply_pours", "/example/pours/0/reliefWidth", "0.35"},
    {"place_parts", "/example/parts/0",
     R"({"footprint":"R0603","library":"C:/proj/Parts.PcbLib","ref":"R9","rotation":90,"x":12.0,"y":8.0})"},
    {"build_board", "/example/outline", R"({"cornerRadius":1,"rect":[0,0,28,20]})"},
    {"place_vias", "/pitfalls", "[]"},
    {"repour", "/example", "{}"},
    {"edit_parts", "/example/edits/0/excludeFromBom", "true"},
    {"project_create", "/example/layers", "4"},
    {"edit_footprint", "/example/pads", R"([{"number":"1","set":{"sizeMm":[1.6,0.6]}}])"},
    {"document_info", "/related", "[]"},
    {"document_info", "/input", "{}"},
    {"extension_ping", "/example", "{}"},
    {"export_step", "/timeoutSeconds", "360"},
    {"silk_designators", "/example", R"({"size":1.0})"},
    {"height_check", "/example/regions",
     R"([{"maxMm":3,"name":"display boss","rect":[10,10,30,25]}])"},
    {"footprint_primitives", "/output",
     R"({"data":"{designator, pattern, count, otherPrimitives, primitives: [{kind: track|arc|pad|text, layerId, layer, ...}], layerDetails: [{id, name, zeziruName, kind?, graphics}]}","roundtripMs":"int"})"},
};

TEST(CatalogueFamiliesB, SampleValuesKeepTheirKind) {
  for (const auto& c : kValues) {
    SCOPED_TRACE(std::string(c.verb) + c.pointer);
    const json* value = member(c.verb, c.pointer);
    ASSERT_NE(value, nullptr);
    // The dumped texts are compared because nlohmann's == treats 4 and 4.0 as equal. In dumped
    // form 1000000.0 and 1000000 differ, so a change of number kind shows.
    EXPECT_EQ(eda_checks::jsonio::dump(*value), c.compact);
  }
}

TEST(CatalogueFamiliesB, SharedTextsAgreeWhereVerbsShareThem) {
  const auto& all = entries_by_name();
  // The result of find() is used without a look at end(), so a name may be passed only after the
  // ASSERT on contains() below has proved it present. The stated return type keeps it a reference
  // into the map and not a copy.
  const auto entry = [&](const char* verb) -> const json& { return all.find(verb)->second.entry; };
  ASSERT_TRUE(all.contains("compile") && all.contains("run_erc"));
  EXPECT_EQ(entry("compile")["input"], entry("run_erc")["input"]);
  EXPECT_EQ(entry("compile")["output"], entry("run_erc")["output"]);
  // The two verbs share their arguments and reply but must still be told apart, so equal summaries
  // are a failure.
  EXPECT_NE(entry("compile")["summary"], entry("run_erc")["summary"]);
  ASSERT_TRUE(all.contains("export_odb") && all.contains("export_ipc2581") &&
              all.contains("export_ipc356"));
  const json& odb = entry("export_odb")["pitfalls"];
  EXPECT_EQ(odb, entry("export_ipc2581")["pitfalls"]);
  // Fatal, because odb[2] below must not be read from a shorter array.
  ASSERT_EQ(odb.size(), 3u);
  // export_ipc356 carries the first and third of the shared pitfalls, in that order, and not the
  // second. Rewording one of them means changing it in all the entries that hold it.
  EXPECT_EQ(entry("export_ipc356")["pitfalls"], json::array({odb[0], odb[2]}));
}

}  // namespace
