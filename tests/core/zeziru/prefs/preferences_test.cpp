// The preferences verb against a scripted PowerShell: the edition choice, the
// key splitting, the exact scripts of a read, a section read and a set with
// its read-back, and the refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/prefs/prefs.hpp"
#include "support/scripted_powershell.hpp"

using nlohmann::json;

namespace {

// Lists the subkeys of Zeziru's registry key that hold a Preferences\Client key, one name per
// line. The tests that call prefs::preferences script an answer for it first, because the chosen
// name becomes part of the registry paths that follow.
const std::string kEditions =
    "Get-ChildItem 'HKCU:\\Software\\Zeziru' | Where-Object { Test-Path (Join-Path $_.PSPath "
    "'DesignExplorer\\Preferences\\Client') } | ForEach-Object { $_.PSChildName }";
const std::string kRoot = "HKCU:\\Software\\Zeziru\\Zeziru Designer Develop 25\\DesignExplorer\\Preferences";
// The single quotes are part of this string, so it can be spliced into a script as a finished
// literal. Wrapping it in quotes again would break the expected script.
const std::string kGlossPath = "'" + kRoot + "\\AdvPCB\\SystemOptions'";
// The value name appears twice: -Name limits what is fetched, and the member access after the
// parentheses prints the bare value instead of a property table.
const std::string kGlossRead =
    "(Get-ItemProperty -LiteralPath " + kGlossPath + " -Name 'EffortForGlossRetrace').'EffortForGlossRetrace'";

// Builds the two callables prefs asks about the running program. They capture by value, so a
// temporary edition string may go away first, and the edition is reported only while running is
// true.
prefs::Machine machine(bool running, std::string edition = "") {
  return {[running] { return running; },
          [running, edition] { return running ? json{{"running", true}, {"edition", edition}} : json{{"running", false}}; }};
}

}  // namespace

TEST(Preferences, ChoosesTheEdition) {
  struct Case {
    const char* name;
    // Holds raw registry key names on CRLF lines. The trailing version number is dropped for
    // display, so "Zeziru Designer Develop 25" is expected back as "Zeziru Designer Develop".
    const char* listed;  // the edition list's output
    json args;
    bool running;
    const char* running_edition;
    const char* chosen;  // the display name, or "" for no_edition
    const char* error = "";
  };
  // The "equality first" case lists Develop first on purpose: "zeziru designer" is contained in
  // both names, so a containment match alone would stop at the wrong edition. Matching ignores
  // case. In the "none" case neither "Zeziru Designer 24_Security" nor "Other" counts as an
  // edition, although the list returned them.
  const Case cases[] = {
      {"one edition, another Zeziru running", "Zeziru Designer 24\r\n", json::object(), true, "Develop",
       "Zeziru Designer"},
      {"equality first", "Zeziru Designer Develop 25\r\nZeziru Designer 24\r\n", {{"edition", "zeziru designer"}}, false,
       "", "Zeziru Designer"},
      {"containment after", "Zeziru Designer 24\r\nZeziru Designer Develop 25\r\n", {{"edition", "develop"}}, false, "",
       "Zeziru Designer Develop"},
      {"an empty edition takes the first", "Zeziru Designer Develop 25\r\nZeziru Designer 24\r\n", {{"edition", ""}},
       false, "", "Zeziru Designer Develop"},
      {"several, the running one", "Zeziru Designer 24\r\nZeziru Designer Develop 25\r\n", json::object(), true,
       "Develop", "Zeziru Designer Develop"},
      {"several, none running", "Zeziru Designer 24\r\nZeziru Designer Develop 25\r\n", json::object(), false, "", "",
       "several Zezirus here and none running: name one with edition (Zeziru Designer, Zeziru Designer Develop)"},
      {"none", "Zeziru Designer 24_Security\r\nOther\r\n", json::object(), false, "", "",
       "no Zeziru preferences on this machine: start Zeziru once"},
      {"named one missing", "Zeziru Designer 24\r\n", {{"edition", "Develop"}}, false, "", "",
       "no Zeziru edition develop here: Zeziru Designer"},
  };
  for (const Case& c : cases) {
    ScriptedPowershell ps;
    ps.on(kEditions, c.listed);
    // The whole-tree dump. Substring($i+12) skips the 12 characters of "Preferences\", and the
    // root key itself has no trailing backslash there, so it is passed over by the continue. Only
    // Develop 25 has its dump scripted, so the cases that choose Zeziru Designer show that the
    // reply names the edition even without one.
    ps.on("$r='" + kRoot + "'; $o=[ordered]@{}; foreach($k in @(Get-Item -LiteralPath $r)+@(Get-ChildItem -LiteralPath $r -Recurse)) { $i=$k.PSPath.IndexOf('Preferences\\'); if($i -lt 0) { continue }; $p=$k.PSPath.Substring($i+12).Replace('\\','.'); foreach($n in $k.Property) { $v=$k.GetValue($n); if($v -is [byte[]]) { $v=[BitConverter]::ToString($v) } $o[\"$p.$n\"]=\"$v\" } }; $o | ConvertTo-Json -Depth 2 -Compress",
          "{}");
    const json reply = prefs::preferences(c.args, machine(c.running, c.running_edition));
    if (*c.chosen != '\0') {
      EXPECT_EQ(reply["edition"], c.chosen) << c.name << ": " << reply.dump();
    } else {
      EXPECT_EQ(reply["errorCode"], "no_edition") << c.name;
      EXPECT_EQ(reply["error"], c.error) << c.name;
      EXPECT_TRUE(reply["editions"].is_array()) << c.name;
    }
  }
}

TEST(Preferences, SplitsKeysAtTheirLastSeparator) {
  // The path part uses backslashes, ready for the registry, and the last segment is split off as
  // the value name.
  const prefs::KeyParts gloss{"AdvPCB\\SystemOptions", "EffortForGlossRetrace"};
  struct Case {
    const char* key;
    std::optional<prefs::KeyParts> parts;
  };
  // Once a key contains a slash, its dots are ordinary characters: "Server/Group.With.Dots/Name"
  // keeps the group whole. Separators at the outer ends are dropped, so "/Name" is left with one
  // segment and has no path. An empty segment in the middle or a ".." refuses the key.
  const Case cases[] = {
      {"AdvPCB.SystemOptions.EffortForGlossRetrace", gloss},
      {"AdvPCB/SystemOptions/EffortForGlossRetrace", gloss},
      {"/AdvPCB\\SystemOptions\\EffortForGlossRetrace/", gloss},
      {"//AdvPCB/SystemOptions/EffortForGlossRetrace//", gloss},
      {"Server/Group.With.Dots/Name", prefs::KeyParts{"Server\\Group.With.Dots", "Name"}},
      {"NoSeparator", std::nullopt},
      {"AdvPCB/../Name", std::nullopt},
      {"AdvPCB..SystemOptions.Name", std::nullopt},
      {"/Name", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(prefs::split_key(c.key), c.parts) << c.key;
  // A section has no value name to split off, so the whole text becomes the path. The ".." refusal
  // applies here too, which keeps a section from climbing out of Preferences.
  EXPECT_EQ(prefs::section_path("ExtensionManager.AutoUpdatePrefs"), "ExtensionManager\\AutoUpdatePrefs");
  EXPECT_EQ(prefs::section_path("/AdvPCB/SystemOptions/"), "AdvPCB\\SystemOptions");
  EXPECT_EQ(prefs::section_path("AdvPCB/../x"), std::nullopt);
}

TEST(Preferences, ReadsOneKeyAndASection) {
  ScriptedPowershell ps;
  ps.on(kEditions, "Zeziru Designer Develop 25\r\n");
  // The padding and line end are there to be trimmed: the reply must hold "3", and as a string,
  // since values are not converted to numbers.
  ps.on(kGlossRead, "  3\r\n");
  const json one = prefs::preferences({{"key", "AdvPCB.SystemOptions.EffortForGlossRetrace"}}, machine(false));
  EXPECT_EQ(one, json({{"success", true},
                       {"edition", "Zeziru Designer Develop"},
                       {"current", {{"AdvPCB.SystemOptions.EffortForGlossRetrace", "3"}}}}));
  // Index 1 because run 0 was the edition list. The UTF-8 preamble goes in front of the script in
  // the real argument list, although the scripted answers are keyed without it.
  EXPECT_EQ(ps.runs[1], (std::vector<std::string>{"-NoProfile", "-Command", std::string(powershell::kUtf8Preamble) + kGlossRead}));

  // No answer is scripted for this value, which stands for a preference that does not exist. The
  // error repeats the key in the caller's own spelling, slashes included.
  const json missing = prefs::preferences({{"key", "AdvPCB/SystemOptions/Other"}}, machine(false));
  EXPECT_EQ(missing["errorCode"], "not_found");
  EXPECT_EQ(missing["error"], "Zeziru has no preference AdvPCB/SystemOptions/Other");
  EXPECT_EQ(prefs::preferences({{"key", "Flat"}}, machine(false))["error"], "key is Server/Group/Name");

  // Same dump as for the whole tree, with only the starting key moved down. Names are still cut
  // after "Preferences\", so they come back as full keys and not relative to the section.
  const std::string section = "$r='" + kRoot + "\\ExtensionManager\\AutoUpdatePrefs'; $o=[ordered]@{}; foreach($k in @(Get-Item -LiteralPath $r)+@(Get-ChildItem -LiteralPath $r -Recurse)) { $i=$k.PSPath.IndexOf('Preferences\\'); if($i -lt 0) { continue }; $p=$k.PSPath.Substring($i+12).Replace('\\','.'); foreach($n in $k.Property) { $v=$k.GetValue($n); if($v -is [byte[]]) { $v=[BitConverter]::ToString($v) } $o[\"$p.$n\"]=\"$v\" } }; $o | ConvertTo-Json -Depth 2 -Compress";
  // Three values but two sections: a section is the first segment of a key, so the two
  // ExtensionManager entries count once, and "Top" without any dot is its own section.
  ps.on(section, "{\"ExtensionManager.AutoUpdatePrefs.UpdatesCheckFrequency\":\"2\",\"ExtensionManager.B\":\"x\",\"Top\":\"1\"}\r\n");
  const json read = prefs::preferences({{"under", "ExtensionManager/AutoUpdatePrefs"}}, machine(false));
  EXPECT_EQ(read["under"], "ExtensionManager.AutoUpdatePrefs");
  EXPECT_EQ(read["count"], 3);
  EXPECT_EQ(read["sections"], json({"ExtensionManager", "Top"}));
  EXPECT_EQ(prefs::preferences({{"under", "A/../B"}}, machine(false))["errorCode"], "bad_args");
  EXPECT_EQ(prefs::preferences({{"under", "Nothing"}}, machine(false))["error"], "no preferences there");
}

TEST(Preferences, SetsWithZeziruClosedAndReadsEachValueBack) {
  ScriptedPowershell ps;
  ps.on(kEditions, "Zeziru Designer Develop 25\r\n");
  // The plain read comes before the write. It supplies the "before" value and shows that the
  // preference exists at all.
  ps.on(kGlossRead, "1\r\n");
  // Write and read-back travel in one script, and success is judged by what the read-back prints.
  // JSON true is written as '1', so reading "1" counts as a match.
  ps.on("Set-ItemProperty -LiteralPath " + kGlossPath + " -Name 'EffortForGlossRetrace' -Value '1'; " + kGlossRead, "1\r\n");
  const std::string snap = "(Get-ItemProperty -LiteralPath " + kGlossPath + " -Name 'Snap').'Snap'";
  ps.on(snap, "True\r\n");
  // An object is written as compact JSON text. The read-back is scripted to stay at "True", which
  // makes this key the one whose write did not take.
  ps.on("Set-ItemProperty -LiteralPath " + kGlossPath + " -Name 'Snap' -Value '{\"a\":1}'; " + snap, "True\r\n");
  // One key for each outcome: a write that sticks, one that does not read back, one that does not
  // exist, and one that cannot be split.
  const json set = prefs::preferences(
      {{"set", {{"AdvPCB.SystemOptions.EffortForGlossRetrace", true}, {"AdvPCB.SystemOptions.Snap", {{"a", 1}}},
                {"AdvPCB.SystemOptions.Gone", 1}, {"Flat", 1}}}},
      machine(false));
  // A single failed key makes the whole reply unsuccessful, while "mutated" is still true because
  // writes were sent.
  EXPECT_EQ(set["success"], false);
  EXPECT_EQ(set["before"], json({{"AdvPCB.SystemOptions.EffortForGlossRetrace", "1"}, {"AdvPCB.SystemOptions.Snap", "True"}}));
  EXPECT_EQ(set["applied"]["AdvPCB.SystemOptions.EffortForGlossRetrace"],
            json({{"ok", true}, {"read", "1"}, {"requested", true}}));
  EXPECT_EQ(set["applied"]["AdvPCB.SystemOptions.Snap"], json({{"ok", false}, {"read", "True"}, {"requested", {{"a", 1}}}}));
  // The order follows nlohmann::json's sorted object keys (Gone, Snap, Flat), not the order in
  // which the keys or the kinds of failure were written above.
  EXPECT_EQ(set["failed"], json({{{"key", "AdvPCB.SystemOptions.Gone"},
                                  {"error", "Zeziru has no such preference: a set changes existing ones only"}},
                                 {{"key", "AdvPCB.SystemOptions.Snap"}, {"error", "the value did not read back"}},
                                 {{"key", "Flat"}, {"error", "a key is Server/Group/Name, as a read lists it"}}}));
  EXPECT_EQ(set["mutated"], true);

  // No script exists for writing 2, so a dry run that tried it could not succeed. The existing
  // value is still looked up beforehand.
  const json dry = prefs::preferences({{"set", {{"AdvPCB.SystemOptions.EffortForGlossRetrace", 2}}}, {"dryRun", true}},
                                      machine(false));
  EXPECT_EQ(dry["success"], true);
  EXPECT_EQ(dry["applied"], json::object());
  EXPECT_EQ(dry["mutated"], false);

  // An empty set object is still a set with nothing to do, and not a request to read.
  const json empty = prefs::preferences({{"set", json::object()}}, machine(false));
  EXPECT_EQ(empty["success"], true);
  EXPECT_EQ(empty["failed"], json::array());

  // Taken right before the refused call, so the difference shows how far that call got: it must
  // stop before reading or writing a preference.
  const std::size_t before = ps.scripts.size();
  const json refused = prefs::preferences({{"set", {{"AdvPCB.SystemOptions.EffortForGlossRetrace", 2}}}}, machine(true, "Develop"));
  EXPECT_EQ(refused["errorCode"], "zeziru_running");
  EXPECT_EQ(refused["reason"], "tool_running");
  EXPECT_EQ(ps.scripts.size(), before + 1);  // the edition list only
}

TEST(Preferences, QuotesEveryQuoteCharacterItSplicesIntoALiteral) {
  ScriptedPowershell ps;
  ps.on(kEditions, "Zeziru Designer O'Brien\r\n");
  // The key carries both an ASCII apostrophe and U+2019, because PowerShell accepts typographic
  // single quotes as string delimiters too. An undoubled one would end the literal early.
  prefs::preferences({{"key", "A\xE2\x80\x99x/B'C/Na'me"}}, machine(false));
  ASSERT_EQ(ps.scripts.size(), 2u);
  EXPECT_EQ(ps.scripts[1],
            "(Get-ItemProperty -LiteralPath 'HKCU:\\Software\\Zeziru\\Zeziru Designer O''Brien\\DesignExplorer\\"
            "Preferences\\A\xE2\x80\x99\xE2\x80\x99x\\B''C' -Name 'Na''me').'Na''me'");
  // U+2018, U+201A and U+201B are doubled, while U+201C is a double quotation mark and stays
  // single. The literals are split because a hex escape would otherwise swallow a following b, c
  // or d as another digit.
  EXPECT_EQ(powershell::quote_literal("a\xE2\x80\x98" "b\xE2\x80\x9A" "c\xE2\x80\x9B" "d\xE2\x80\x9C"),
            "a\xE2\x80\x98\xE2\x80\x98" "b\xE2\x80\x9A\xE2\x80\x9A" "c\xE2\x80\x9B\xE2\x80\x9B" "d\xE2\x80\x9C");
}
