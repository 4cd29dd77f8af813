// The library frame and the verbs over it, with the guard, the open and the
// agent played by the test: what each verb sends, in which order, with which
// time-out, and what it answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "support/library_ports.hpp"
#include "base/support/support.hpp"

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;
namespace li = library::items;
namespace fs = std::filesystem;

namespace {

using Fake = LibraryPortsFake;

// One call of item_op for each row, against the command, parameters and time-out it should turn
// into. No row has a libraryPath, so the open step is left out throughout.
TEST(LibraryFrame, TableVerbsSendTheirCommandParametersAndTimeouts) {
  struct Case {
    const char* verb;
    json args;
    const char* command;
    Params params;
    int secs;
  };
  // Visibility is strict: the Boolean false alone gives "0", while the text "false" and the number
  // 0 both give "1". Elsewhere values become text, so a to of 7 is sent as "7", and a missing one
  // is sent empty. Time-outs default to 60, 90 or 120 seconds by verb; a caller's 0.2 is raised to
  // 1 and "45" is read as 45.
  const Case cases[] = {
      {"normalize_bodies", {{"footprintName", "SOIC8"}}, "normalize_bodies", {{"name", "SOIC8"}}, 120},
      {"plate_vias", json::object(), "plate_vias", {{"name", ""}}, 90},
      {"set_visibility", {{"symbolName", "R"}, {"param", "Value"}, {"visible", false}}, "set_visibility",
       {{"name", "R"}, {"param", "Value"}, {"visible", "0"}}, 90},
      {"set_visibility", {{"visible", "false"}}, "set_visibility", {{"name", ""}, {"param", ""}, {"visible", "1"}}, 90},
      {"set_visibility", {{"visible", 0}}, "set_visibility", {{"name", ""}, {"param", ""}, {"visible", "1"}}, 90},
      {"clone_symbol", {{"from", "A"}, {"to", "B"}}, "clone_symbol", {{"from", "A"}, {"to", "B"}}, 90},
      {"rename_symbol", {{"from", "A"}}, "rename_symbol", {{"from", "A"}, {"to", ""}}, 90},
      {"rename_footprint", {{"from", "A"}, {"to", 7}}, "rename_footprint", {{"from", "A"}, {"to", "7"}}, 90},
      {"remove_symbol", {{"symbolName", "R"}}, "remove_symbol", {{"name", "R"}}, 60},
      {"remove_symbol", {{"timeout", 5}}, "remove_symbol", {{"name", ""}}, 5},
      {"remove_symbol", {{"timeout", 0.2}}, "remove_symbol", {{"name", ""}}, 1},
      {"remove_footprint", {{"footprintName", "F"}, {"timeout", "45"}}, "remove_footprint", {{"name", "F"}}, 45},
      {"copy_footprint", {{"from", "A"}, {"to", "B"}}, "copy_footprint", {{"from", "A"}, {"to", "B"}}, 90},
      {"cleanup_libs", json::object(), "cleanup_libs", {}, 90},
  };
  for (const Case& c : cases) {
    // Several rows share a verb, so the arguments are part of the trace to tell which one failed.
    SCOPED_TRACE(std::string(c.verb) + " " + c.args.dump());
    Fake f;
    const json reply = li::item_op(f.ports(), c.verb, c.args);
    EXPECT_EQ(reply["success"], true);
    // Fatal, because the checks after it read calls[0].
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].command, c.command);
    EXPECT_EQ(f.calls[0].params, c.params);
    EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(c.secs));
    EXPECT_FALSE(f.calls[0].payload.has_value());
    EXPECT_TRUE(f.opened.empty()) << "no libraryPath, nothing opened";
  }
}

TEST(LibraryFrame, GuardAndOpenAnswerBeforeTheCommand) {
  Fake blocked;
  blocked.refused = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
  // The call has a libraryPath, so an open was due. The empty opened list shows that the guard's
  // refusal comes before it.
  EXPECT_EQ(li::item_op(blocked.ports(), "clone_symbol", {{"libraryPath", "C:\\L\\A.SchLib"}})["errorCode"],
            "zeziru_not_running");
  EXPECT_TRUE(blocked.opened.empty());
  EXPECT_TRUE(blocked.calls.empty());

  Fake missing;
  missing.open_failure = json{{"success", false}, {"errorCode", "file_not_found"}, {"error", "no file"}};
  const json reply = li::item_op(missing.ports(), "cleanup_libs", {{"libraryPath", "C:\\L\\Gone.SchLib"}});
  EXPECT_EQ(reply["errorCode"], "file_not_found");
  // The path was tried, so it is logged, but the failure ends the verb before cleanup_libs is
  // sent.
  EXPECT_EQ(missing.opened, std::vector<std::string>{"C:\\L\\Gone.SchLib"});
  EXPECT_TRUE(missing.calls.empty());

  Fake opened;  // any value of libraryPath is opened as its text
  // The two calls together leave one open and one command, and that command carries the name X
  // from the second call. So item_op sends nothing for read_symbol; the verb has a function of its
  // own.
  li::item_op(opened.ports(), "read_symbol", {{"libraryPath", 12}});
  library::read_symbol(opened.ports(), {{"libraryPath", 12}, {"symbolName", "X"}});
  EXPECT_EQ(opened.opened, std::vector<std::string>{"12"});
  ASSERT_EQ(opened.calls.size(), 1u);
  EXPECT_EQ(opened.calls[0].params, (Params{{"name", "X"}}));
}

TEST(LibraryFrame, SetParamsInstallAndExtract) {
  {
    Fake f;
    f.refused = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
    // An empty libraryPath counts as missing. The guard is set to refuse, yet the answer is the
    // argument error.
    const json r = li::set_params(f.ports(), {{"libraryPath", ""}});
    EXPECT_EQ(r, json({{"success", false},
                       {"error", "libraryPath (.SchLib) is required"},
                       {"_hint", "params:'LCSC Part #=C123;Manufacturer=TI' footprint:'SOT-23' comment:'10k'"}}));
    EXPECT_EQ(f.guard_runs, 0) << "the argument check comes before the guard";
    EXPECT_EQ(li::install_library(f.ports(), json::object()),
              json({{"success", false}, {"error", "libraryPath is required (.IntLib/.SchLib/.PcbLib/.DbLib)"}}));
    EXPECT_EQ(li::extract_intlib(f.ports(), json::object()),
              json({{"success", false}, {"error", "intlibPath (.IntLib) is required"}}));
    EXPECT_EQ(f.guard_runs, 0);
  }
  {
    Fake f;
    // Params given as an object become key=value text in key order, since nlohmann's default
    // object is sorted: Tol comes before Value although it was written second. The ";" inside
    // 10k;1% stays as it is here, while params_to_agent_text would turn it into a comma.
    const json r = li::set_params(f.ports(), {{"libraryPath", "C:\\L\\A.SchLib"},
                                              {"symbolName", "R"},
                                              {"params", {{"Value", "10k;1%"}, {"Tol", 5}}},
                                              {"comment", "10k"}});
    EXPECT_EQ(f.opened, std::vector<std::string>{"C:\\L\\A.SchLib"});
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].command, "set_params");
    EXPECT_EQ(f.calls[0].params,
              (Params{{"name", "R"}, {"params", "Tol=5;Value=10k;1%"}, {"footprint", ""}, {"comment", "10k"}}));
    EXPECT_TRUE(r["_hint"].get<std::string>().starts_with("Parameters set on the symbol (unsaved)"));
  }
  // Text passes through unchanged, an object is written out in key order, and an array gives empty
  // text.
  EXPECT_EQ(li::set_params_text("LCSC Part #=C123;Manufacturer=TI"), "LCSC Part #=C123;Manufacturer=TI");
  EXPECT_EQ(li::set_params_text({{"Manufacturer", "TI"}, {"LCSC Part #", "C123"}}), "LCSC Part #=C123;Manufacturer=TI");
  EXPECT_EQ(li::set_params_text(json::array()), "");
  {
    Fake f;  // the open's own reply is answered whole, and still gains the hint
    // The open's reply is no success, so set_params returns it with its data intact and sends no
    // command.
    f.open_reply = json{{"success", false}, {"data", {{"ok", false}, {"error", "nope"}}}};
    const json r = li::set_params(f.ports(), {{"libraryPath", "C:\\L\\A.SchLib"}});
    EXPECT_EQ(r["data"]["error"], "nope");
    EXPECT_TRUE(r.contains("_hint"));
    EXPECT_TRUE(f.calls.empty());
  }
  {
    Fake f;
    // The first answer goes to install_library and already has a _hint, which is kept. The second
    // goes to extract_intlib and has none, so the verb's own text is put in.
    f.answers = {json{{"success", false}, {"_hint", "agent's own"}}, json{{"success", true}}};
    EXPECT_EQ(li::install_library(f.ports(), {{"libraryPath", "C:/L/A.IntLib"}})["_hint"], "agent's own");
    EXPECT_EQ(li::extract_intlib(f.ports(), {{"intlibPath", "C:\\L\\A.IntLib"}})["_hint"],
              "sources[] are the editable .SchLib/.PcbLib Zeziru extracted next to the IntLib (now open in the "
              "workspace).");
    EXPECT_TRUE(f.opened.empty()) << "nothing is opened for these two";
    ASSERT_EQ(f.calls.size(), 2u);
    // The path is sent with the slashes the caller wrote; nothing turns them into backslashes
    // here.
    EXPECT_EQ(f.calls[0].params, (Params{{"path", "C:/L/A.IntLib"}}));
    EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(90));
    // Extraction waits 300 seconds by default, against 90 for an install.
    EXPECT_EQ(f.calls[1].timeout, std::chrono::seconds(300));
  }
}

TEST(LibraryFrame, ShotAndSavedFile) {
  Fake f;
  const json ok = library::attach_background_shot(f.ports(), {{"success", true}});
  EXPECT_EQ(ok["shot"]["image"], "png");
  EXPECT_EQ(ok["windowEtiquette"], "background");
  // Text "true" is not a success: shot is null and no picture is taken, so the count below stays
  // at 1 after two calls.
  const json failed = library::attach_background_shot(f.ports(), {{"success", "true"}});
  EXPECT_EQ(failed["shot"], nullptr);
  EXPECT_EQ(f.shots, 1);

  const fs::path folder = fs::temp_directory_path() / "ferrolink-confirm-saved";
  fs::create_directories(folder);
  // This reply is passed on from one call to the next. The empty path comes first because it must
  // leave the reply exactly as it was.
  json reply = {{"success", true}};
  library::confirm_saved_file(reply, "");
  EXPECT_EQ(reply, json({{"success", true}}));
  library::confirm_saved_file(reply, folder.string());
  EXPECT_EQ(reply["saved"], true) << "a folder counts as saved";
  // The folder exists and just the file in it does not, so the check fails on the file alone.
  const std::string gone = (folder / "none.SchDoc").string();
  library::confirm_saved_file(reply, gone);
  EXPECT_EQ(reply["errorCode"], "not_saved");
  EXPECT_EQ(reply["error"], "the document was built but " + gone +
                                " was not written; check the folder is writable and the name is a valid file name");
  // A reply that already failed keeps its own errorCode, so the first cause is not hidden behind
  // not_saved. It still gains saved false.
  json already = {{"success", false}, {"errorCode", "agent_timeout"}};
  library::confirm_saved_file(already, gone);
  EXPECT_EQ(already["errorCode"], "agent_timeout");
  EXPECT_EQ(already["saved"], false);
  fs::remove_all(folder);
}

TEST(LibraryText, Helpers) {
  // ";" and "|" separate entries and fields in the text sent to the agent, so inside a value they
  // become "," and "/".
  EXPECT_EQ(library::sanitize_agent_value("a;b|c"), "a,b/c");
  // Keys come out sorted, numbers as plain text and a nested object as its JSON. The input has to
  // be an object: ready-made text gives an empty result, unlike set_params_text.
  EXPECT_EQ(library::params_to_agent_text({{"b", "x;y"}, {"a", 3}, {"c", {{"k", true}}}}), "a=3;b=x,y;c={\"k\":true}");
  EXPECT_EQ(library::params_to_agent_text("A=1"), "");
  EXPECT_EQ(library::field_text_or_empty({{"a", 5}}, "a"), "5");
  EXPECT_EQ(library::field_text_or_empty({{"a", 5}}, "b"), "");
  // A whole number is taken with its sign. A fraction or a number written as text gives 0, the
  // same as no value, with no rounding or parsing.
  EXPECT_EQ(library::int_field_or_zero({{"a", -5}}, "a"), -5);
  EXPECT_EQ(library::int_field_or_zero({{"a", 5.5}}, "a"), 0);
  EXPECT_EQ(library::int_field_or_zero({{"a", "5"}}, "a"), 0);

  // The name starts after the last slash of either kind, and just its last dot cuts: a.tar.gz
  // gives a.tar. A dot in first place is part of the name, and a path ending in a separator has an
  // empty stem.
  const std::pair<const char*, const char*> stems[] = {
      {"C:\\lib\\Foo.SchLib", "Foo"}, {"C:/x/y.PcbLib", "y"}, {"a.tar.gz", "a.tar"},
      {".hidden", ".hidden"},         {"C:\\lib\\", ""},      {"NoDot", "NoDot"},
  };
  for (const auto& [path, stem] : stems) EXPECT_EQ(support::path_file_stem(path), stem) << path;

  // The key matches in any letter case, spaces around the line are dropped and an empty value is
  // skipped. A relative path is joined to the project folder with backslashes, so Sub/A.SchLib
  // becomes C:\p\Sub\A.SchLib, while drive and network paths stay as they are.
  EXPECT_EQ(library::next_project_document("C:\\p", "[Document1]\r\nDocumentPath=Sub/A.SchLib\r\n"
                                                    "  documentpath=D:\\B.PcbLib  \r\nDocumentPath=\r\n"
                                                    "DOCUMENTPATH=\\\\srv\\C.SchLib\r\nOther=1"),
            (std::vector<std::string>{"C:\\p\\Sub\\A.SchLib", "D:\\B.PcbLib", "\\\\srv\\C.SchLib"}));
}

// Builds the agent's answer to a listing command, with the names under data.
json listing(json names) { return {{"success", true}, {"data", {{"ok", true}, {"names", std::move(names)}}}}; }

TEST(FindSymbol, ExactFirstThenShorterInDiscoveryOrder) {
  Fake f;
  // Two answers are enough for four entries: the number 5 is passed over and the .PcbLib is
  // skipped without a command, so the second listing belongs to C.SCHLIB.
  f.answers = {listing({"LM358DR", "lm358", "LM358-N", "TL072"}), listing({"LM358"})};
  const json r = library::find_symbol(f.ports(), {{"query", "LM358"},
                                                  {"libraries", {"C:\\A.SchLib", 5, "C:\\B.PcbLib", "C:\\C.SCHLIB"}}});
  EXPECT_EQ(r["query"], "lm358");
  // Case is ignored, so lm358 and LM358 are both exact and stay in the order their libraries were
  // searched. LM358DR and LM358-N are both seven characters long, so they too keep the order of
  // the listing. TL072 does not contain the query and drops out.
  const json want = json::array({{{"name", "lm358"}, {"library", "C:\\A.SchLib"}, {"exact", true}},
                                 {{"name", "LM358"}, {"library", "C:\\C.SCHLIB"}, {"exact", true}},
                                 {{"name", "LM358DR"}, {"library", "C:\\A.SchLib"}, {"exact", false}},
                                 {{"name", "LM358-N"}, {"library", "C:\\A.SchLib"}, {"exact", false}}});
  EXPECT_EQ(r["matches"], want);
  EXPECT_EQ(r["best"], want[0]);
  EXPECT_EQ(r["skipped"], json::parse(R"([{"library": "C:\\B.PcbLib", "why": "a footprint library: kind \"footprint\" searches it"}])"));
  // Counts the libraries that were listed: neither the skipped .PcbLib nor the number 5 is in it.
  EXPECT_EQ(r["searched"], 2);
  EXPECT_TRUE(r["_hint"].get<std::string>().starts_with("zeziru_show_symbol"));
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0].params, (Params{{"kind", "sch"}, {"limit", "5000"}}));
  EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(120));
}

TEST(FindSymbol, KindsInstalledListsUnicodeAndRefusals) {
  {
    Fake f;  // "Footprint" with a capital F searches symbols; no installed libraries
    // With no libraries argument, the first command asks for the installed ones. An empty list is
    // still a success, with no matches and a null best.
    f.answers = {json{{"success", true}, {"data", {{"ok", true}, {"count", 0}, {"libraries", json::array()}}}}};
    const json r = library::find_symbol(f.ports(), {{"query", "x"}, {"kind", "Footprint"}});
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["searched"], 0);
    EXPECT_EQ(r["matches"], json::array());
    EXPECT_EQ(r["best"], nullptr);
    EXPECT_TRUE(r["_hint"].get<std::string>().starts_with("No match."));
  }
  {
    Fake f;  // installed paths travel with "\"; a library that does not open is skipped
    // The first answer is the list of installed libraries, the second the names in F.PcbLib. This
    // is why the listing command is looked for at calls[1] below.
    f.answers = {json{{"success", true}, {"data", {{"ok", true}, {"libraries", {"C:/L/F.PcbLib", "C:/L/G.PcbLib"}}}}},
                 listing({"\u00C9TAGE-1"})};
    f.open_reply = json{{"success", true}};
    const json r = library::find_symbol(f.ports(), {{"query", "\u00C9tage"}, {"kind", "footprint"}});
    // Lower-casing reaches beyond ASCII: the capital accented letter is folded in the query and in
    // the name, so the two still match.
    EXPECT_EQ(r["query"], "\u00E9tage");
    EXPECT_EQ(f.opened, (std::vector<std::string>{"C:\\L\\F.PcbLib", "C:\\L\\G.PcbLib"}));
    EXPECT_EQ(f.calls[1].params, (Params{{"kind", "pcb"}, {"limit", "5000"}}));
    ASSERT_EQ(r["matches"].size(), 1u);
    EXPECT_TRUE(r["_hint"].get<std::string>().starts_with("zeziru_show_footprint"));
  }
  {
    Fake f;
    // The error text of the failed open is put into the why of the skipped entry, and the search
    // itself goes on.
    f.open_reply = json{{"success", false}, {"error", "file not found"}};
    const json r = library::find_symbol(f.ports(), {{"query", "x"}, {"libraries", {"C:\\A.SchLib"}}});
    EXPECT_EQ(r["skipped"], json({{{"library", "C:\\A.SchLib"}, {"why", "Zeziru did not open it: file not found"}}}));
    EXPECT_EQ(r["searched"], 0);
    // The missing query is answered first, although this Fake would also refuse to open.
    EXPECT_EQ(library::find_symbol(f.ports(), json::object()),
              json({{"success", false}, {"errorCode", "bad_args"}, {"error", "query is required (part of the name)"}}));
  }
}

TEST(FindSymbol, EveryLibraryNotSearchedSaysWhy) {
  struct Case {
    const char* library;
    const char* kind;
    const char* why;
  };
  // The extension and the kind together pick the reason. An .IntLib is pointed to extraction, a
  // library of the other kind to the kind that would search it, and any other file is named as not
  // being of the kind asked for.
  const Case cases[] = {
      {"C:\\L\\Miscellaneous Devices.IntLib", "symbol",
       "an integrated library: not searched (zeziru_extract_intlib gives its source libraries)"},
      {"C:\\L\\A.SchLib", "footprint", "a symbol library: kind \"symbol\" searches it"},
      {"C:\\L\\notes.txt", "symbol", "not a symbol library (.SchLib)"},
      {"C:\\L\\notes.txt", "footprint", "not a footprint library (.PcbLib)"},
  };
  for (const Case& c : cases) {
    Fake f;
    const json r = library::find_symbol(f.ports(), {{"query", "x"}, {"kind", c.kind}, {"libraries", {c.library}}});
    EXPECT_EQ(r["skipped"], json({{{"library", c.library}, {"why", c.why}}})) << c.library << " " << c.kind;
    // The path alone settles it, so no document is opened for a library that would be skipped.
    EXPECT_TRUE(f.opened.empty()) << c.library;
  }
  // A library that opens but does not list is skipped too, with the agent's error.
  Fake f;
  f.answers = {json{{"success", false}, {"data", {{"ok", false}, {"error", "no library is current"}}}}};
  const json r = library::find_symbol(f.ports(), {{"query", "x"}, {"libraries", {"C:\\A.SchLib"}}});
  // The reason comes from data.error, and a library whose listing failed is not counted as
  // searched.
  EXPECT_EQ(r["skipped"], json({{{"library", "C:\\A.SchLib"}, {"why", "its listing failed: no library is current"}}}));
  EXPECT_EQ(r["searched"], 0);
}

// Pins become "number,name,side,offset" entries joined by ";", with the part and the hidden net
// added at the end when given.
TEST(CreateSymbol, PinArrays) {
  struct Case {
    json pins;
    const char* text;
  };
  // A pin without an offset goes 100 past the last one on its side, and each side counts for
  // itself: VCC is the first on the right and gets 100. A given offset moves the count, so -300 is
  // followed by -200. The fractional 150.5 is passed over and gives 100. The number wins over the
  // designator, a hidden net without a part fills in part 1, and "," or ";" in a name becomes a
  // space. Ready text passes unchanged, and 42 gives nothing.
  const Case cases[] = {
      {json::array({{{"number", 1}, {"name", "GND"}}, {{"number", 2}, {"name", "TXD"}},
                    {{"number", 16}, {"name", "VCC"}, {"side", "right"}}}),
       "1,GND,left,100;2,TXD,left,200;16,VCC,right,100"},
      {json::array({{{"number", 1}}, {{"number", 2}}, {{"number", 3}}, {{"number", 4}}, {{"number", 5}, {"offset", 500}},
                    {{"number", 6}}}),
       "1,,left,100;2,,left,200;3,,left,300;4,,left,400;5,,left,500;6,,left,600"},
      {json::array({{{"number", 1}, {"side", "RIGHT"}}, {{"number", 2}, {"side", "right"}}}), "1,,right,100;2,,right,200"},
      {json::array({{{"designator", "A1"}}, {{"designator", "A2"}, {"number", 3}}}), "A1,,left,100;3,,left,200"},
      {json::array({{{"number", 8}, {"name", "V+"}, {"hiddenNet", "VCC"}}}), "8,V+,left,100,1,VCC"},
      {json::array({{{"number", 8}, {"part", 0}, {"hiddenNet", "VCC"}}}), "8,,left,100,0,VCC"},
      {json::array({{{"number", 3}, {"part", 2}}}), "3,,left,100,2"},
      {json::array({{{"number", 1}, {"name", "A,B;C"}}}), "1,A B C,left,100"},
      {json::array({{{"number", 1}, {"offset", 150.5}}, {{"number", 2}, {"offsetMil", "-300"}}, {{"number", 3}}}),
       "1,,left,100;2,,left,-300;3,,left,-200"},
      {"1,A,B;C,left,100", "1,A,B;C,left,100"},
      {42, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(library::pin_list_text(c.pins), c.text) << c.pins;
}

TEST(CreateSymbol, DefaultsRefusalsAndBatches) {
  {
    Fake f;
    const json r = library::create_symbol(f.ports(), {{"name", "U1"}, {"libraryPath", "C:\\L\\A.SchLib"}});
    ASSERT_EQ(f.calls.size(), 1u);
    // Name and library alone are enough: the designator falls back to U and the body to 800 by 600
    // mil. Description and pins are sent empty, not left out.
    EXPECT_EQ(f.calls[0].params, (Params{{"name", "U1"}, {"libraryPath", "C:\\L\\A.SchLib"}, {"description", ""},
                                         {"designator", "U"}, {"body_w_mil", "800"}, {"body_h_mil", "600"}, {"pins", ""}}));
    EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(90));
    EXPECT_EQ(r["windowEtiquette"], "background");
    EXPECT_EQ(r["shot"]["image"], "png");
    EXPECT_EQ(r["_hint"], "Symbol added to the SchLib and made current (library unsaved). shot.image shows it.");
  }
  {
    Fake f;
    // The sizes are read at positions 4 and 5 of the parameter list checked above. A Boolean is
    // turned into a number as well, so true is sent as "1".
    library::create_symbol(f.ports(), {{"name", "U1"}, {"libraryPath", "L"}, {"bodyWidthMil", 1000}, {"bodyHeightMil", true}});
    EXPECT_EQ(f.calls[0].params[4].second, "1000");
    EXPECT_EQ(f.calls[0].params[5].second, "1");
  }
  {
    Fake f;
    EXPECT_EQ(library::create_symbol(f.ports(), {{"libraryPath", "L"}}),
              json({{"success", false}, {"error", "name is required"},
                    {"_hint", "pins: 'des,name,left|right|top|bottom,offset_mil;...'"}}));
    // An empty libraryPath is refused like a missing one, and neither refusal reaches the agent.
    EXPECT_EQ(library::create_footprint(f.ports(), {{"name", "F"}, {"libraryPath", ""}})["error"], "libraryPath is required");
    EXPECT_TRUE(f.calls.empty());
  }
  {
    Fake f;  // an agent refusal keeps its texts, gains no hint and no picture
    f.answers = {json{{"success", false}, {"data", {{"ok", false}, {"errorCode", "bad_number"}}}}};
    // An array of pads that are no objects is sent as its JSON text, leaving the refusal to the
    // agent.
    const json r = library::create_footprint(f.ports(), {{"name", "F"}, {"libraryPath", "L"}, {"pads", json::array({1})}});
    EXPECT_EQ(f.calls[0].params[3], (std::pair<std::string, std::string>{"pads", "[1]"}));
    EXPECT_EQ(r["shot"], nullptr);
    EXPECT_FALSE(r.contains("_hint"));
  }
  {
    Fake f;
    // One answer for each of A, B and C. The failure of B does not stop the batch, so C is still
    // sent and counted.
    f.answers = {json{{"success", true}}, json{{"success", false}, {"errorCode", "x"}, {"error", "bad"}}, json{{"success", true}}};
    const json r = li::create_footprints(
        f.ports(), {{"libraryPath", "Shared.PcbLib"},
                    {"footprints", {{{"name", "A"}}, {{"name", "B"}}, {{"name", "C"}, {"libraryPath", "Own.PcbLib"}}}}});
    // One failed element makes the whole batch a failure, while made and failed tell how far it
    // got: 2 and 1 of 3.
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["made"], 2);
    EXPECT_EQ(r["failed"], 1);
    ASSERT_EQ(r["results"].size(), 3u);
    // A result is the element's name joined with the outcome and error texts of its own answer, in
    // the order of the request.
    EXPECT_EQ(r["results"][1], json({{"name", "B"}, {"success", false}, {"errorCode", "x"}, {"error", "bad"}}));
    EXPECT_EQ(f.calls[0].params[1].second, "Shared.PcbLib");
    EXPECT_EQ(f.calls[2].params[1].second, "Own.PcbLib") << "the element's own key wins";
    // An empty list is no error: success is true because nothing failed.
    const json none = li::create_symbols(f.ports(), {{"symbols", json::array()}});
    EXPECT_EQ(none["success"], true);
    EXPECT_EQ(none["made"], 0);
    EXPECT_EQ(none["results"], json::array());
  }
}

TEST(AddModels, ModelsTextAndReply) {
  // Each entry is name|pcblib|description, joined by ";". The description has its separators
  // replaced, a missing one still leaves its "|" behind, and a name that is not text, like 5,
  // becomes empty.
  EXPECT_EQ(library::models_to_agent_text(json::array({{{"name", "SOIC8"}, {"pcblib", "P.PcbLib"}, {"description", "a;b|c"}},
                                                       {{"name", 5}, {"pcblib", "Q|R"}}})),
            "SOIC8|P.PcbLib|a,b/c;|Q|R|");
  {
    Fake f;
    EXPECT_EQ(library::add_models(f.ports(), {{"libraryPath", "A.SchLib"}}),
              json({{"success", false}, {"error", "libraryPath (.SchLib) and symbolName are required"}}));
    // This is the reverse of set_params, which checks its arguments before it runs the guard.
    EXPECT_EQ(f.guard_runs, 1) << "the guard runs first";
  }
  Fake f;
  const json r = library::add_models(f.ports(), {{"libraryPath", "A.SchLib"},
                                                 {"symbolName", "OPA"},
                                                 {"models", {{{"name", "SOIC8"}}}},
                                                 {"params", {{"MPN", "X;Y"}}}});
  ASSERT_EQ(f.calls.size(), 1u);
  // The model has just a name, but both separators stay: "SOIC8||". The parameters go through the
  // replacing of separators, so X;Y is sent as X,Y. The library path travels as a parameter of the
  // command.
  EXPECT_EQ(f.calls[0].params, (Params{{"libraryPath", "A.SchLib"}, {"name", "OPA"}, {"models", "SOIC8||"},
                                       {"params", "MPN=X,Y"}, {"comment", ""}, {"description", ""}}));
  EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(120));
  EXPECT_EQ(r["shot"]["image"], "png");
  EXPECT_TRUE(r["_aiHint"].get<std::string>().starts_with("add_models APPENDS"));
  // The picture is attached without windowEtiquette, which attach_background_shot would have
  // added, and the advice is under _aiHint instead of _hint.
  EXPECT_FALSE(r.contains("windowEtiquette"));
}

}  // namespace
