#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "support/board_fixtures.hpp"
#include "support/fake_port.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

// The fake port answering the board read with `board_reply` and every other
// command with `stack_reply`; an open fails with `refused_open`.
struct FakeZeziru : FakePort {
  json board_reply;
  json stack_reply;
  std::optional<json> refused_open;
  // The board served as the agent's response text, read through the round
  // trip's reader, with a new id each time.
  bool as_text = false;
  int responses = 0;

  explicit FakeZeziru(json board = {}, json stack = {}) : board_reply(std::move(board)), stack_reply(std::move(stack)) {
    answers["routing_state"] = [this](const pcb::AgentCommand& c) {
      if (as_text && c.read_response) {
        const json response = {
            {"id", std::to_string(++responses)}, {"command", c.command}, {"data", board_reply["data"]}};
        json reply = *c.read_response(response.dump());
        reply["success"] = true;
        reply["roundtripMs"] = 12;
        return reply;
      }
      return board_reply;
    };
    otherwise = [this](const pcb::AgentCommand&) { return stack_reply; };
    open_failure = [this](const std::string&) { return refused_open; };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  FakeZeziru(const FakeZeziru&) = delete;
  FakeZeziru& operator=(const FakeZeziru&) = delete;
};

json agent_reply(json data) { return {{"success", true}, {"roundtripMs", 12}, {"data", std::move(data)}}; }

FakeZeziru demo_zeziru() {
  const json fixture = load("demo-routing-state.json");
  return FakeZeziru(agent_reply(fixture["routing_state"]), agent_reply(fixture["layer_stack"]));
}

}  // namespace

TEST(RoutingState, ReadsTheBoardAndTheStack) {
  ScopedLayerTable empty;
  FakeZeziru z = demo_zeziru();
  z.stack_reply = agent_reply(stack_of({{{"layerId", 1}}, {{"plane", 1}}, {{"plane", 2}}, {{"layerId", 32}}}));
  const json reply = pcb::routing_state(json::object(), z);

  ASSERT_EQ(z.sent.size(), 2u);
  EXPECT_EQ(z.sent[0].command, "routing_state");
  EXPECT_EQ(z.sent[0].timeout, std::chrono::seconds(180));
  EXPECT_TRUE(z.sent[0].params.empty());
  EXPECT_FALSE(z.sent[0].payload);
  EXPECT_EQ(z.sent[1].command, "layer_stack");
  EXPECT_EQ(z.sent[1].timeout, std::chrono::seconds(60));
  EXPECT_TRUE(z.sent[1].params.empty());
  EXPECT_TRUE(z.opened.empty());

  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["roundtripMs"], 12);
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("mm, KiCad layer names"));
  EXPECT_EQ(reply["file"], "C:\\Users\\Demo\\Documents\\Zeziru\\Demo\\Demo.PcbDoc");
  // The stack read installed the thread's table, which the model's names and revision use.
  EXPECT_EQ(pcb::layer_name(39), "In1.Cu");
  json model = reply;
  for (const char* key : {"success", "roundtripMs", "_hint"}) model.erase(key);
  EXPECT_EQ(model, pcb::build_board_model(z.board_reply["data"]));
}

TEST(RoutingState, OpensOnlyBoardFiles) {
  ScopedLayerTable empty;
  for (const char* path : {"C:\\x\\a.PcbDoc", "c:/x/A.PCBDOC", "x.pcbdoc"}) {
    FakeZeziru z = demo_zeziru();
    EXPECT_EQ(pcb::routing_state({{"filePath", path}}, z)["success"], true) << path;
    ASSERT_EQ(z.opened.size(), 1u) << path;
    EXPECT_EQ(z.opened[0], path);
    EXPECT_EQ(z.open_timeouts[0], std::chrono::seconds(60));
  }
  for (const json& path : {json("C:\\x\\a.SchDoc"), json("a.PcbDoc.bak")}) {
    FakeZeziru z = demo_zeziru();
    EXPECT_EQ(pcb::routing_state({{"filePath", path}}, z)["success"], true) << path;
    EXPECT_TRUE(z.opened.empty()) << path;
  }
  // A path is a text: anything else is refused, and nothing is opened or read.
  FakeZeziru mistyped = demo_zeziru();
  const json refused = pcb::routing_state({{"filePath", 5}}, mistyped);
  EXPECT_EQ(refused["errorCode"], "bad_args");
  EXPECT_EQ(refused["error"], "filePath must be a string");
  EXPECT_TRUE(mistyped.opened.empty());
  // An opening that fails is answered as it is, and nothing is sent to the agent.
  FakeZeziru z = demo_zeziru();
  z.refused_open = json{{"success", false}, {"errorCode", "file_not_found"}, {"error", "file not found: a.PcbDoc"}};
  EXPECT_EQ(pcb::routing_state({{"filePath", "a.PcbDoc"}}, z), *z.refused_open);
  EXPECT_TRUE(z.sent.empty());
}

TEST(RoutingState, AgentFailures) {
  ScopedLayerTable empty;
  {
    // A failed round trip (no data) is answered unchanged, and no stack is read.
    FakeZeziru z;
    z.board_reply = {{"success", false}, {"errorCode", "agent_busy"}, {"error", "busy"}, {"_hint", "wait"}};
    EXPECT_EQ(pcb::routing_state(json::object(), z), z.board_reply);
    EXPECT_EQ(z.sent.size(), 1u);
  }
  {
    FakeZeziru z;
    z.board_reply = {{"success", false}, {"roundtripMs", 5}, {"data", {{"ok", false}, {"error", "no current PCB board open"}}}};
    const json reply = pcb::routing_state(json::object(), z);
    json want = z.board_reply;
    want["errorCode"] = "no_current_board";
    want["error"] = "no current PCB board open";
    want["_hint"] = "Open the board first (zeziru_activate_document {path}: quiet, no picture), then retry.";
    EXPECT_EQ(reply, want);
    EXPECT_EQ(z.sent.size(), 1u);
  }
  // Any other failure, or an `ok` that is not the boolean true, is answered unchanged.
  for (const json& data : {json{{"ok", false}, {"error", "script stopped"}}, json{{"ok", "true"}}, json{{"ok", 1}},
                           json("text")}) {
    FakeZeziru z;
    z.board_reply = {{"success", false}, {"data", data}};
    EXPECT_EQ(pcb::routing_state(json::object(), z), z.board_reply) << data.dump();
  }
}

TEST(RoutingState, FailedStackReadKeepsTheThreadsTable) {
  std::thread([] {
    // On a fresh request thread, a failed stack read leaves the table empty.
    FakeZeziru z = demo_zeziru();
    z.stack_reply = {{"success", false}, {"errorCode", "agent_timeout"}};
    const json without = pcb::routing_state(json::object(), z);
    EXPECT_EQ(without["success"], true);
    EXPECT_TRUE(pcb::current_layer_names().empty());

    FakeZeziru ok = demo_zeziru();
    const json with = pcb::routing_state(json::object(), ok);
    EXPECT_NE(with["revision"], without["revision"]);
    EXPECT_EQ(pcb::layer_table_text(), "1:F.Cu,32:B.Cu");

    // Now a failing stack read (refused or failed) keeps the table of the earlier read.
    for (const json& stack : {json{{"success", false}, {"data", {{"ok", false}}}}, json{{"success", false}}}) {
      FakeZeziru again = demo_zeziru();
      again.stack_reply = stack;
      EXPECT_EQ(pcb::routing_state(json::object(), again)["revision"], with["revision"]);
      EXPECT_EQ(pcb::layer_table_text(), "1:F.Cu,32:B.Cu");
    }
  }).join();
}

TEST(RoutingState, ExpectPath) {
  ScopedLayerTable empty;
  const std::string file = "C:\\Users\\Demo\\Documents\\Zeziru\\Demo\\Demo.PcbDoc";
  for (const json& expect : {json(file), json("c:\\users\\demo\\documents\\zeziru\\demo\\DEMO.PCBDOC"), json(7)}) {
    FakeZeziru z = demo_zeziru();
    EXPECT_EQ(pcb::routing_state({{"expectPath", expect}}, z)["success"], true) << expect;
  }
  FakeZeziru z = demo_zeziru();
  const json reply = pcb::routing_state({{"expectPath", file + " "}}, z);
  EXPECT_EQ(reply, (json{{"success", false},
                         {"errorCode", "wrong_board"},
                         {"error", "the current board is " + file + ", not " + file + " "},
                         {"_hint", "zeziru_activate_document {path} makes the board you want current, then retry."}}));
  // A board without a file compares as the empty text.
  FakeZeziru nameless = demo_zeziru();
  nameless.board_reply["data"].erase("file");
  EXPECT_EQ(pcb::routing_state({{"expectPath", ""}}, nameless)["success"], true);
}

TEST(RoutingState, UnchangedBoardSameRevisionMovedPartNewRevision) {
  ScopedLayerTable empty;
  FakeZeziru z = demo_zeziru();
  const json first = pcb::routing_state(json::object(), z);
  const json second = pcb::routing_state(json::object(), z);
  EXPECT_EQ(first["revision"], second["revision"]);
  EXPECT_EQ(first["tracks"], second["tracks"]);
  z.board_reply["data"]["comps"][3][2] = 0;  // move one part
  const json moved = pcb::routing_state(json::object(), z);
  EXPECT_NE(moved["revision"], first["revision"]);
  EXPECT_EQ(moved["tracks"], first["tracks"]);
}

// An engine verb hands the board it read back; a read whose answer repeats
// the board's text under the same layer table takes that board whole. Every
// read answers what a fresh read of the same answer gives, byte for byte.
TEST(RoutingState, RepeatedAnswerTakesTheBoardHandedBack) {
  std::thread([] {
    FakeZeziru z = demo_zeziru();
    z.as_text = true;
    const auto read_and_hand_back = [&z] {
      json reply = pcb::routing_state(json::object(), z);
      pcb::shelve_board_reply(reply);
      return reply;
    };
    // What a fresh read of the answer gives, under the table the read installed.
    const auto same_as_fresh = [&z](const json& reply) {
      json model = reply;
      for (const char* key : {"success", "roundtripMs", "_hint"}) model.erase(key);
      EXPECT_EQ(model.dump(), pcb::build_board_model(z.board_reply["data"]).dump());
      EXPECT_EQ(reply["roundtripMs"], 12);
    };

    const json first = read_and_hand_back();
    same_as_fresh(first);
    const auto text = pcb::shelved_board_text();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, z.board_reply["data"].dump());
    const json again = read_and_hand_back();
    EXPECT_EQ(again.dump(), first.dump());
    EXPECT_EQ(pcb::shelved_board_text(), text);  // taken whole, not read again

    // Another layer table: the text is the same, the board is not.
    z.stack_reply = agent_reply(stack_of({{{"layerId", 1}}, {{"plane", 1}}, {{"layerId", 32}}}));
    const json restacked = read_and_hand_back();
    EXPECT_NE(restacked["revision"], first["revision"]);
    same_as_fresh(restacked);

    // A moved part: another text, read again.
    z.board_reply["data"]["comps"][3][2] = 0;
    const json moved = read_and_hand_back();
    EXPECT_NE(moved["revision"], restacked["revision"]);
    EXPECT_NE(*pcb::shelved_board_text(), *text);
    same_as_fresh(moved);

    // A board taken by another reader meanwhile: the repeated text is read.
    EXPECT_TRUE(pcb::take_shelved_board(pcb::shelved_board_text(), pcb::layer_table_text()));
    EXPECT_EQ(pcb::shelved_board_text(), nullptr);
    same_as_fresh(read_and_hand_back());
  }).join();
}

// Readers of one board on many threads at once, each handing the board back,
// all answer the same board.
TEST(RoutingState, RepeatedAnswerReadAtOnce) {
  FakeZeziru reference = demo_zeziru();
  const std::string expected = [&] {
    std::string out;
    std::thread([&] { out = pcb::routing_state(json::object(), reference).dump(); }).join();
    return out;
  }();
  std::vector<std::thread> readers;
  std::vector<int> mismatches(4, 0);
  for (int& mismatch : mismatches) {
    readers.emplace_back([&mismatch, &expected] {
      FakeZeziru z = demo_zeziru();
      z.as_text = true;
      for (int i = 0; i < 20; ++i) {
        json reply = pcb::routing_state(json::object(), z);
        mismatch += reply.dump() != expected ? 1 : 0;
        pcb::shelve_board_reply(std::move(reply));
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
