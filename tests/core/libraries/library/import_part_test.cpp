// A whole part imported in one call, with the guard, the opens, the agent and
// the saves played by the test: the step order, the step records, and where
// a failing step ends the import.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libraries/library/library.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

// Plays the four outside parties of an import and logs what each was asked. The port lambdas hold
// `this`, so a Fake has to stay alive and in place while its ports are in use. `home` must be
// declared before `local`: members are built in declaration order and `local` reads `home.path()`.
// On destruction the order reverses, so `local` goes while the directory still exists.
struct Fake {
  TempDir home;
  ScopedEnv local{"LOCALAPPDATA", home.path().string().c_str()};
  // Looked up by command name, so a command sent twice gets the same answer both times, and a test
  // can override one step without caring about its position.
  std::map<std::string, json> answers;  // by command
  std::vector<agent::AgentRequest> calls;
  std::vector<std::string> opened;
  std::vector<json> saves;
  json save_reply = {{"success", true}};

  // The callables are matched to `library::Ports` by position, so their order here is part of the
  // contract. The first two return an empty optional, which lets the import go on.
  library::Ports ports() {
    return {[] { return std::optional<json>(); },
            [](std::string_view, std::uint64_t) { return std::optional<json>(); },
            [this](std::string_view path, std::uint64_t) {
              // This open reports failure in every test of this file, so each import that succeeds
              // after an open also shows that the failure does not stop it.
              opened.emplace_back(path);
              return json{{"success", false}};
            },
            [this](const agent::AgentRequest& r) {
              calls.push_back(r);
              const auto it = answers.find(r.command);
              // A command with no entry still succeeds, but its data carries just `ok`. A step
              // that needs a name or a count from the reply must therefore have its own answer.
              return it != answers.end() ? it->second : json{{"success", true}, {"data", {{"ok", true}}}};
            },
            [] { return json{{"image", "png"}}; }};
  }
  json run(const json& args) {
    // The save is logged before its reply is given, so `saves` counts failed attempts too.
    return library::import_part(ports(), args, [this](const json& a) {
      saves.push_back(a);
      return save_reply;
    });
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.command);
    return out;
  }
};

// Holds an input for each step, so a run with it goes through the full sequence. The tests share
// it and pass it unchanged.
const json kWhole = {{"pcbLib", "C:\\l\\P.PcbLib"}, {"schLib", "C:\\l\\S.SchLib"}, {"footprintSpec", "C:\\s\\fp.txt"},
                     {"step", "C:\\s\\b.step"},    {"symbolSpec", "C:\\s\\sym.txt"}, {"params", {{"MPN", "X1"}}},
                     {"description", "Dual op-amp"}};

// "SOIC-8" and "OPA2" occur nowhere in `kWhole`. When they turn up in later requests or in the
// reply, they can have come from the agent's answers alone. `normalize_bodies` is left to the
// default reply.
void answer_whole(Fake& f) {
  f.answers["build_footprint"] = {{"success", true}, {"data", {{"footprint", "SOIC-8"}}}};
  f.answers["add_body"] = {{"success", true}, {"data", {{"replacedBodies", 1}, {"bodiesNow", 1}, {"sameNameFootprints", 1}}}};
  f.answers["build_symbol_modes"] = {{"success", true}, {"data", {{"libref", "OPA2"}}}};
  f.answers["add_models"] = {{"success", true}, {"data", {{"models", 1}, {"params", 1}}}};
}

TEST(ImportPart, RunsTheStepsInOrderAndSavesBothLibraries) {
  Fake f;
  answer_whole(f);
  const json reply = f.run(kWhole);
  ASSERT_EQ(reply["success"], true) << reply;
  // Five commands are sent but four step records come back: `normalize_bodies` runs between the
  // body and the symbol and leaves no record of its own.
  EXPECT_EQ(f.commands(), (std::vector<std::string>{"build_footprint", "add_body", "normalize_bodies", "build_symbol_modes",
                                                     "add_models"}));
  EXPECT_EQ(f.calls[0].params, (Params{{"libraryPath", "C:\\l\\P.PcbLib"}, {"spec", "C:\\s\\fp.txt"}}));
  EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(240));
  // `kWhole` gives no body sizes, so the last five values are the defaults, sent as text. `Params`
  // is a vector of pairs, so the comparison also fixes the order of the parameters.
  EXPECT_EQ(f.calls[1].params, (Params{{"libraryPath", "C:\\l\\P.PcbLib"}, {"name", "SOIC-8"}, {"step", "C:\\s\\b.step"},
                                       {"bw_mil", "100"}, {"bh_mil", "100"}, {"h_mil", "40"}, {"so_mil", "0"},
                                       {"keep", "0"}}));
  EXPECT_EQ(f.calls[1].timeout, std::chrono::seconds(180));
  EXPECT_EQ(f.calls[2].params, (Params{{"name", "SOIC-8"}}));
  EXPECT_EQ(f.opened, std::vector<std::string>{"C:\\l\\S.SchLib"}) << "the open's failure is ignored";
  // The model travels as one field, name|library|description, and the part parameters as
  // NAME=value. The comment falls back to the symbol name the agent returned.
  EXPECT_EQ(f.calls[4].params, (Params{{"libraryPath", "C:\\l\\S.SchLib"}, {"name", "OPA2"},
                                       {"models", "SOIC-8|C:\\l\\P.PcbLib|Dual op-amp"}, {"params", "MPN=X1"},
                                       {"comment", "OPA2"}, {"description", "Dual op-amp"}}));
  // The order matters: the footprint library is saved before the symbol library that refers to it.
  EXPECT_EQ(f.saves, (std::vector<json>{{{"filePath", "C:\\l\\P.PcbLib"}}, {{"filePath", "C:\\l\\S.SchLib"}}}));
  EXPECT_EQ(reply["symbol"], "OPA2");
  EXPECT_EQ(reply["footprint"], "SOIC-8");
  EXPECT_EQ(reply["steps"], json::parse(R"([{"build_footprint":"SOIC-8"},
      {"add_body":true,"replacedBodies":1,"bodiesNow":1,"sameNameFootprints":1},
      {"build_symbol_modes":"OPA2"},{"add_models":true,"models":1,"params":1}])"));
  EXPECT_EQ(reply["layerMap"]["keys"]["fab"]["source"], "built-in");
}

// Draws the line between absent and empty: an empty spec string and null `params` count as not
// given, while an empty `params` object counts as a request, although it leads to no agent call.
TEST(ImportPart, NothingToImportAndTheEmptyImport) {
  Fake f;
  const json none = f.run({{"pcbLib", "P"}, {"schLib", "S"}, {"footprintSpec", ""}, {"params", nullptr}});
  EXPECT_EQ(none["errorCode"], "nothing_to_import");
  EXPECT_TRUE(f.calls.empty());
  const json empty = f.run({{"pcbLib", "P"}, {"schLib", "S"}, {"footprintSpec", ""}, {"params", json::object()}});
  // The hint is copied from the reply itself, so its wording is left open while the remaining keys
  // must match exactly. Without a footprint there is no layer map either.
  EXPECT_EQ(empty, (json{{"success", true}, {"symbol", nullptr}, {"footprint", nullptr}, {"steps", json::array()},
                         {"layerMap", nullptr}, {"_hint", empty["_hint"]}}));
  EXPECT_TRUE(f.calls.empty());
  // The count spans both runs of this Fake: the empty import still saves both libraries and the
  // refused one saves none.
  EXPECT_EQ(f.saves.size(), 2u);
}

// A STEP file alone does not reach the agent, though `answer_whole` has an `add_body` answer
// ready. The body is skipped without an error, so the import still succeeds.
TEST(ImportPart, ABodyNeedsAFootprintBuiltInThisCall) {
  Fake f;
  answer_whole(f);
  const json reply = f.run({{"pcbLib", "P"}, {"step", "b.step"}});
  EXPECT_EQ(reply["success"], true);
  EXPECT_TRUE(f.calls.empty());
}

// `symbolName` stands in for the symbol spec: no `build_symbol_modes` is sent, and the footprint
// is attached to R1 directly.
TEST(ImportPart, AnExistingSymbolTakesTheFootprint) {
  Fake f;
  answer_whole(f);
  const std::string long_text = std::string(70, 'a') + ";|" + std::string(28, 'b');
  const json reply = f.run({{"pcbLib", "P"}, {"schLib", "S"}, {"footprintSpec", "fp"}, {"symbolName", "R1"},
                            {"description", long_text}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(f.commands(), (std::vector<std::string>{"build_footprint", "add_models"}));
  // The description inside the model field is cut to 80 characters: 70 a's, the two punctuation
  // marks and 8 of the 28 b's. ';' becomes ',' and '|' becomes '/', since a '|' left in the text
  // would read as another field separator.
  EXPECT_EQ(f.calls[1].params[2].second, "SOIC-8|P|" + std::string(70, 'a') + ",/" + std::string(8, 'b'));
  EXPECT_EQ(f.calls[1].params[4], (std::pair<std::string, std::string>{"comment", "R1"}));
  EXPECT_EQ(f.calls[1].params[5].second, long_text) << "the description itself goes whole";
}

// Each row replaces one answer of an otherwise good import. The step counts show what is recorded:
// a failed `build_symbol_modes` leaves the 2 records before it, while a failed `add_models` is
// itself the 4th record.
TEST(ImportPart, FailingStepsEndTheImport) {
  struct Case {
    const char* command;
    json answer;
    const char* failed_at;
    std::size_t steps;  // records in the reply; 0 with no `steps`
    bool saved;
  };
  const Case cases[] = {
      {"build_footprint", {{"success", false}, {"error", "spec not found"}}, "build_footprint", 0, false},
      {"build_symbol_modes", {{"success", false}, {"error", "no META"}}, "build_symbol_modes", 2, false},
      {"add_models", {{"success", true}, {"data", {{"models", 0}}}}, "add_models", 4, false},
      {"add_models", {{"success", false}, {"error", "component not found"}}, "add_models", 4, false},
  };
  for (const auto& c : cases) {
    Fake f;
    answer_whole(f);
    f.answers[c.command] = c.answer;
    const json reply = f.run(kWhole);
    EXPECT_EQ(reply["success"], false) << c.command;
    EXPECT_EQ(reply["failedAt"], c.failed_at) << c.command;
    EXPECT_EQ(reply.contains("steps"), c.steps > 0) << c.command;
    if (c.steps) {
      EXPECT_EQ(reply["steps"].size(), c.steps) << c.command;
    }
    // Saving comes after the last agent step, so a failure in any of these rows leaves both
    // libraries unsaved.
    EXPECT_TRUE(f.saves.empty()) << c.command;
    // The layer map is reported even when the footprint build, the first step, has failed.
    if (std::string(c.command) == "build_footprint") {
      EXPECT_TRUE(reply["layerMap"].is_object());
    }
  }
  Fake f;
  answer_whole(f);
  f.answers["add_models"] = {{"success", true}, {"data", {{"models", 0}}}};
  // An agent success with 0 models attached is still a failed step. The text is compared up to the
  // middle of a word, so the ending of the message is not fixed here.
  EXPECT_EQ(f.run(kWhole)["error"].get<std::string>().substr(0, 36), "add_models attached 0 footprint mode");
  // More than one attached model is accepted, so the check is for zero and not for exactly one.
  f.answers["add_models"] = {{"success", true}, {"data", {{"models", 2}}}};
  EXPECT_EQ(f.run(kWhole)["success"], true);
}

TEST(ImportPart, AFailedSaveEndsTheImport) {
  Fake f;
  answer_whole(f);
  f.save_reply = {{"success", false}, {"error", "read-only"}};
  const json reply = f.run(kWhole);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["failedAt"], "save");
  EXPECT_EQ(reply["error"], "read-only");
  // All four step records survive, so the caller can see that the work was done and just the save
  // is missing.
  EXPECT_EQ(reply["steps"].size(), 4u);
  EXPECT_EQ(f.saves.size(), 1u) << "the SchLib is not saved after the PcbLib failed";
}

TEST(ImportPart, ABodyThatFailsIsRecordedAndTheImportGoesOn) {
  Fake f;
  answer_whole(f);
  f.answers["add_body"] = {{"success", false}, {"error", "could not load model"}};
  const json reply = f.run(kWhole);
  EXPECT_EQ(reply["success"], true);
  // A failed body keeps its place in the records, with false and null counts. Unlike the other
  // steps, it does not set the import's own success to false.
  EXPECT_EQ(reply["steps"][1], (json{{"add_body", false}, {"replacedBodies", nullptr}, {"bodiesNow", nullptr},
                                     {"sameNameFootprints", nullptr}}));
  // The bodies are normalized even though this call added none.
  EXPECT_EQ(f.commands()[2], "normalize_bodies");
}

}  // namespace
