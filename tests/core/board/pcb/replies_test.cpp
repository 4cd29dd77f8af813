// The board read's reply text, byte for byte, against replies recorded from
// fixture boards and from a generated board the size of a large design.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/paths.hpp"
#include "base/support/support.hpp"
#include "support/board_fixtures.hpp"
#include "support/fake_port.hpp"
#include "support/large_board.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

// How the reply is made: the model as a JSON value from an answer given as a
// value; the verb's reply (large members as text) from the same; and the
// verb's reply from the response text, read as the agent round trip reads it.
enum class Route { tree, reply, response_text };

// The reply text of a board read whose agent answers `data` and `stack`.
std::string reply_text(const json& data, const json& stack, Route route = Route::tree) {
  ScopedLayerTable empty;
  const std::string response = json{{"id", "1"}, {"command", "routing_state"}, {"data", data}}.dump(1);
  FakePort port;
  port.otherwise = [&](const pcb::AgentCommand& c) -> json {
    if (c.command == "routing_state" && route == Route::response_text) {
      std::optional<json> reply = c.read_response(response);
      if (!reply) return {{"success", false}, {"error", "unreadable"}};
      (*reply)["success"] = true;
      (*reply)["roundtripMs"] = 12;
      return std::move(*reply);
    }
    return {{"success", true}, {"roundtripMs", 12}, {"data", c.command == "routing_state" ? data : stack}};
  };
  return eda_checks::jsonio::dump(route == Route::tree ? pcb::routing_state(json::object(), port)
                                                       : pcb::routing_state_reply(json::object(), port));
}

std::string recorded(const std::string& name) {
  return TempDir::read(std::string(FERROLINK_FIXTURES) + "/boards/replies/" + name + ".reply.json");
}

}  // namespace

TEST(RoutingReplies, FixtureBoardsAnswerTheRecordedText) {
  for (const char* name : {"arc-link", "long-pad-track", "demo-routing-state"}) {
    const json fixture = load(std::string(name) + ".json");
    for (const Route route : {Route::tree, Route::reply, Route::response_text}) {
      EXPECT_EQ(reply_text(fixture["routing_state"], fixture["layer_stack"], route), recorded(name))
          << name << " " << static_cast<int>(route);
    }
  }
}

// A board handed back lends its large arrays to the next read of its revision,
// once, and to no other revision; one without its arrays is not kept.
TEST(RoutingReplies, AHandedBackBoardServesTheNextReadOfItsRevision) {
  const json a = load("arc-link.json");
  const json b = load("long-pad-track.json");
  const auto read_a = [&] { return reply_text(a["routing_state"], a["layer_stack"]); };
  json doctored = json::parse(recorded("arc-link"));
  doctored["nets"] = {"from the shelf"};  // shows where the next read's arrays came from
  pcb::shelve_board_reply(doctored);

  EXPECT_EQ(reply_text(b["routing_state"], b["layer_stack"]), recorded("long-pad-track"));
  json lent = json::parse(read_a());
  EXPECT_EQ(lent["nets"], json({"from the shelf"}));
  lent["nets"] = json::parse(recorded("arc-link"))["nets"];
  EXPECT_EQ(eda_checks::jsonio::dump(lent), recorded("arc-link"));
  EXPECT_EQ(read_a(), recorded("arc-link"));  // lent once

  doctored.erase("tracks");
  pcb::shelve_board_reply(doctored);
  pcb::shelve_board_reply({{"nets", {"x"}}});
  EXPECT_EQ(read_a(), recorded("arc-link"));
}

// The generated board's reply is 1.5 MB: its length and hash stand for the text.
TEST(RoutingReplies, LargeBoardAnswersTheRecordedText) {
  const json data = large_board::routing_state();
  for (const Route route : {Route::tree, Route::response_text}) {
    const std::string with_stack = reply_text(data, large_board::layer_stack(), route);
    EXPECT_EQ(with_stack.size(), 1556968u);
    EXPECT_EQ(support::fnv1a_hex(with_stack), "073cf139855469dd");
  }
  // Without a stack the inner layers keep Zeziru's numbers (L39, L40): no pour joins anything.
  const std::string without = reply_text(data, json::object());
  EXPECT_EQ(without.size(), 1557178u);
  EXPECT_EQ(support::fnv1a_hex(without), "c297e15ef9ebc032");
}

// The reply text writes every number and text of the model as the JSON
// writer writes the same value: four-place decimals and their neighbours one
// double away, powers of two (whose gap below is half the gap above), values
// about the largest that are written as decimals of four places, zeros of
// both signs, exponents, infinities and NaN; texts with quotes, escapes,
// control bytes, UTF-8 and invalid UTF-8.
TEST(RoutingReplies, NumbersAndTextsWriteAsTheJsonWriterWritesThem) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.0001, -0.0001, 0.00005, 0.00015, 1e-5, 1e-7, 12.3456,
                                12.34565, 0.1 + 0.2, 1.0 / 3.0, 0.5, 0.25, 6.103515625e-05, 1024.0, 4096.0625,
                                99999999999.9999, 1e11, -1e11, 1.5e11, 123456789.1234, 9007199254740993.0, 1e16,
                                1e21, 1e-300, 5e-324, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  std::uint64_t state = 88;
  const auto next = [&state] { return state = state * 6364136223846793005ULL + 1442695040888963407ULL; };
  for (int i = 0; i < 4000; ++i) {
    // Decimals of four places from 0.0001 to 1e11, each with its neighbours.
    const auto n = static_cast<std::int64_t>((next() >> 11) % (std::int64_t{1} << (4 + i % 50)));
    const double v = (i % 2 ? -1.0 : 1.0) * static_cast<double>(n) / 10000.0;
    values.insert(values.end(), {v, std::nextafter(v, 1e300), std::nextafter(v, -1e300)});
  }
  for (int e = -20; e <= 40; ++e) {
    const double p = std::ldexp(1.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300)});
  }
  const std::string nets[] = {"GND", "a\"b", "c\\d", "tab\there", "\x01", "\x1f", "\x7f", "~ !", "f\u00e9", "\xc3", "\xff\xfe", "",
                              "a plain net name", "eight by\"tes on", "sixteen bytes ok\\", "0123456789abcde\x7f", "net_16_and_more_\u00e9"};
  pcb::BoardModel model;
  for (std::size_t i = 0; i < values.size(); i += 5) {
    pcb::Track& t = model.tracks.emplace_back();
    const auto at = [&](std::size_t k) { return values[(i + k) % values.size()]; };
    t.start = {at(0), at(1)};
    t.end = {at(2), at(3)};
    t.width = at(4);
    t.layer = nets[i % std::size(nets)];
    t.net = {pcb::AgentValue::Kind::text, 0, nets[(i / 5) % std::size(nets)]};
    t.layer_id = {pcb::AgentValue::Kind::integer, static_cast<std::int64_t>(next()), {}};
  }
  EXPECT_EQ(pcb::board_model_text(model), eda_checks::jsonio::dump(pcb::board_model_json(model)));
}

// A board whose large arrays are built in several parts at once gives the same
// text through its tree as through the reply written straight as text.
TEST(RoutingReplies, LargerBoardTreeAnswersTheTextOfTheReply) {
  large_board::Size size;
  size.tracks = 20000;
  size.pads = 9000;
  const json data = large_board::routing_state(size);
  const std::string tree = reply_text(data, large_board::layer_stack(), Route::tree);
  EXPECT_EQ(json::parse(tree)["counts"]["tracks"], 20000);
  EXPECT_EQ(tree, reply_text(data, large_board::layer_stack(), Route::response_text));
}

// A long array is read in parts at once, yet gives what one pass gives: each
// track's own hash, and the array's compact text and its hash, from a text
// with blanks; a fault in any part, or where two parts meet, fails the read.
TEST(RoutingReplies, LongArraysReadInPartsAsInOnePass) {
  large_board::Size size;
  size.tracks = 10000;
  const json data = large_board::routing_state(size);
  const json& tracks = data["tracks"];
  const std::string compact = eda_checks::jsonio::dump(tracks);
  std::optional<pcb::AgentBoardRead> board;
  const std::string response = json{{"id", "1"}, {"command", "routing_state"}, {"data", data}}.dump(1);
  ASSERT_TRUE(pcb::read_board_response(response, board));
  ASSERT_TRUE(board);
  ASSERT_EQ(board->model.tracks.size(), tracks.size());
  EXPECT_EQ(board->revision_texts[0], compact);
  EXPECT_EQ(board->tracks_hash, support::fnv1a64(compact));
  for (std::size_t i = 0; i < tracks.size(); i += 331) {
    EXPECT_EQ(board->model.tracks[i].id_hash, support::fnv1a64(eda_checks::jsonio::dump(tracks[i]))) << i;
    EXPECT_EQ(board->model.tracks[i].net.text, tracks[i][6].get<std::string>()) << i;
  }
  EXPECT_EQ(board->model.tracks.back().id_hash, support::fnv1a64(eda_checks::jsonio::dump(tracks.back())));

  const std::string whole = json{{"id", "1"}, {"command", "routing_state"}, {"data", data}}.dump();
  for (const std::size_t at : {std::size_t{4095}, std::size_t{4096}, std::size_t{8192}, tracks.size() - 1}) {
    for (const char* fault : {"", "[1, 2, 3, 4, 5, 1, \"a\\qb\"]", "[1, 2, 3, 4, 5, 1, \"N\",]"}) {
      const std::string item = eda_checks::jsonio::dump(tracks[at]);
      const std::size_t found = whole.find(item);
      ASSERT_NE(found, std::string::npos);
      const std::string bad = whole.substr(0, found) + fault + whole.substr(found + item.size());
      EXPECT_FALSE(pcb::read_board_response(bad, board)) << at << " " << fault;
      EXPECT_FALSE(board);
    }
  }
}

// A long array whose texts hold quotes, backslashes, brackets and commas is
// cut into parts only between its elements: read in parts, each track has
// its own net, its own hash and the array's text is its compact text (over a
// megabyte here, whose hash is worked out beside the joining of the parts).
TEST(RoutingReplies, TextsWithQuotesAndBracketsDoNotCutALongArray) {
  large_board::Size size;
  size.tracks = 20000;
  json data = large_board::routing_state(size);
  const char* nets[] = {"a\"b", "c\\", "d\\\"],[", "{e,}", "\\\\\"", "f\u00e9\"\""};
  json& tracks = data["tracks"];
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    tracks[i][6] = nets[i % std::size(nets)];
    tracks[i].push_back("g\"],[");  // a position the model does not keep, in the track's text and hash
  }
  const std::string response = json{{"id", "1"}, {"command", "routing_state"}, {"data", data}}.dump();
  std::optional<pcb::AgentBoardRead> board;
  ASSERT_TRUE(pcb::read_board_response(response, board));
  ASSERT_TRUE(board);
  ASSERT_EQ(board->model.tracks.size(), tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(board->model.tracks[i].net.text, tracks[i][6].get<std::string>()) << i;
    EXPECT_EQ(board->model.tracks[i].id_hash, support::fnv1a64(eda_checks::jsonio::dump(tracks[i]))) << i;
  }
  const std::string compact = eda_checks::jsonio::dump(tracks);
  EXPECT_GT(compact.size(), std::size_t{1} << 20);
  EXPECT_EQ(board->revision_texts[0], compact);
  EXPECT_EQ(board->tracks_hash, support::fnv1a64(compact));
  EXPECT_EQ(board->model.pads.size(), data["pads"].size());
}

// An item written without blanks whose compact text is still another one (an
// escape that needs none, a number written otherwise, a nested object whose
// keys come out of order) gets the id and text of its compact form, alone and
// among many items.
TEST(RoutingReplies, CompactlyWrittenItemsSpelledOtherwise) {
  const char* spellings[] = {
      R"([1,2,3,4,5,1,"N\u0031"])", R"([1,2,3,4,5,1,"a\/b"])",    R"([-0,2,3,4,5,1,"N"])",
      R"([1.50,2,3,4,5,1,"N"])",     R"([1E3,2,3,4,5,1,"N"])",      R"([1,2,3,4,5,1,"N",{"b":1,"a":2}])",
      R"([18446744073709551616,2,3,4,5,1,"N"])", R"([-9223372036854775809,2,3,4,5,1,"N"])",
      R"([1,2,3,4,5,1,"N",[1.0,-0]])", R"([9999999999999999999,-9223372036854775808,3,4,5,1,"N"])",
      R"([18446744073709551615,99999999999999999999,3,4,5,1,"N"])"};
  for (const std::size_t copies : {std::size_t{1}, std::size_t{3000}}) {
    for (const char* spelling : spellings) {
      std::string tracks = "[";
      for (std::size_t i = 0; i < copies; ++i) tracks += (i > 0 ? "," : "") + std::string(i % 2 ? spelling : "[0,0,1,1,2,1,\"M\"]");
      tracks += "," + std::string(spelling) + "]";
      const std::string response = R"({"data":{"ok":true,"tracks":)" + tracks + "}}";
      std::optional<pcb::AgentBoardRead> board;
      ASSERT_TRUE(pcb::read_board_response(response, board)) << spelling;
      ASSERT_TRUE(board);
      const json parsed = json::parse(tracks);
      EXPECT_EQ(board->revision_texts[0], eda_checks::jsonio::dump(parsed)) << spelling;
      ASSERT_EQ(board->model.tracks.size(), parsed.size());
      EXPECT_EQ(board->model.tracks.back().id_hash, support::fnv1a64(eda_checks::jsonio::dump(parsed.back())))
          << spelling;
    }
  }
}

// The response text is read in one pass, yet gives what the JSON parse of the
// same text gives: numbers and texts in any spelling, members named twice (the
// last counts), nested values at item positions, blanks and a byte-order mark.
TEST(RoutingReplies, ResponseTextReadsAsItsJsonParse) {
  const std::string data =
      "{ \"ok\" : false, \"file\": \"C:\\\\b\\u00e9\\/x.PcbDoc\", \"unrouted\": 2.50E1,\n"
      " \"tracks\": [[0, -0, 1e6, 393700.0, 7874, 1, \"N\\u0031\"], [1, 2, 3], \"odd\", {\"b\": 1, \"a\": [2]},\n"
      "   [0, 0, 100, 100, 50, 1, \"N1\", {\"z\": null, \"y\": 1.5}, [true, false]]],\n"
      " \"pads\": [[\"U1\", 1, 0, 0, 7874, 7874, 0, 1, 0, \"N1\", 1],"
      " [\"U\\ud83d\\ude00\", \"2\", 99999999999999999999, -9223372036854775808, 7874, 7874, 1.5e3, 18446744073709551615, 0, \"N1\", 2]],\n"
      " \"comps\": [[\"U1\", 0, 0, 0, 32, \"P\", 18446744073709551615, \"L\"], [\"U2\", 0, 0, 0, 1, \"P\", -1]],\n"
      " \"vias\": 5, \"arcs\": [], \"extra\": {\"deep\": [[[{}]]]}, \"ok\": true,\n"
      " \"polys\": [[\"N1\", 1, [[0, 0, 0], [7874, 0, 0], [7874, 7874, 0]]]], \"tracks\": [[5, 5, 9, 9, 100, 32, \"N1\"]]}";
  const std::string response = "\xEF\xBB\xBF{\"id\": \"7\", \"data\": " + data + ", \"command\": \"routing_state\"}  ";
  std::optional<pcb::AgentBoardRead> board;
  const std::optional<json> reply = pcb::read_board_response(response, board);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json{{"data", {{"ok", true}}}}));
  ASSERT_TRUE(board);
  ScopedLayerTable empty;
  const json parsed = json::parse(response.substr(3))["data"];
  EXPECT_EQ(pcb::board_model_text(pcb::finish_board_model(std::move(*board))),
            eda_checks::jsonio::dump(pcb::build_board_model(parsed)));
  EXPECT_EQ(pcb::build_board_model(parsed)["tracks"].size(), 1u);  // the last "tracks" counts
}

// A text that is not one whole JSON value is not a reply yet (the response may
// still be being written); an answer whose `ok` is not true is the plain parse.
TEST(RoutingReplies, ResponseTextThatIsNoBoard) {
  std::optional<pcb::AgentBoardRead> board;
  const std::string whole = R"({"data": {"ok": true, "tracks": [[1, 2, 3, 4, 5, 1, "N"]]}})";
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(pcb::read_board_response(whole.substr(0, cut), board)) << cut;
    EXPECT_FALSE(board);
  }
  for (const char* bad : {R"({"data": {"ok": true, "tracks": [01]}})", R"({"data": {"ok": true}} x)",
                          R"({"data": {"ok": true, "file": "a\qb"}})", R"({"data": {"ok": true, "file": "\ud800"}})",
                          "{\"data\": {\"ok\": true, \"file\": \"\xC3\"}}", R"({"data": {"ok": true,}})",
                          R"({"data": {"ok": tru}})", R"({"data": [1 2]})"}) {
    EXPECT_FALSE(pcb::read_board_response(bad, board)) << bad;
  }
  const std::string failed = R"({"id": "1", "data": {"ok": false, "error": "no current PCB board"}})";
  EXPECT_EQ(pcb::read_board_response(failed, board), json::parse(failed));
  EXPECT_FALSE(board);
  EXPECT_EQ(pcb::read_board_response(R"({"id": "1"})", board), json::parse(R"({"id": "1"})"));
}

// Items written compactly with plain integers and ASCII texts are read in one
// tight pass, their digits eight at a time; every other spelling takes the
// full read. At the edges of that pass (integers of 1 to 18 digits and of
// more, -0, a leading zero, a text with DEL, UTF-8, an escape or a control
// byte, more positions than the model keeps, an empty item, a literal, a
// blank, a cut) an item reads, or fails, exactly as
// the same item does with a blank in front of it, which the full read takes:
// the same model, compact text and track id; alone and among many items, in
// tracks and in pads.
TEST(RoutingReplies, PlainItemsReadAsTheFullReadReadsThem) {
  struct Case {
    const char* track;  // the elements after '['
    bool reads;
  };
  const Case cases[] = {
      {R"(1,2,3,4,5,1,"N"])", true},
      {R"(1,22,333,4444,55555,666666,7777777,88888888,999999999,1234567890,12345678901])", true},
      {R"(123456789012,-1234567890123,12345678901234,123456789012345,-1234567890123456,12345678901234567])", true},
      {R"(87654321,9,3,4,5,1,"N",12345678])", true},
      {R"(999999999999999999,-999999999999999999,3,4,5,1,"N"])", true},
      {R"(1000000000000000000,-1000000000000000000,3,4,5,1,"N"])", true},
      {R"(9223372036854775807,-9223372036854775808,3,4,5,1,"N"])", true},
      {R"(9223372036854775808,18446744073709551616,3,4,5,1,"N"])", true},
      {R"(-0,0,-1,4,5,1,"N"])", true},
      {R"(01,2,3,4,5,1,"N"])", false},
      {R"(-,2,3,4,5,1,"N"])", false},
      {R"(1.,2,3,4,5,1,"N"])", false},
      {R"(1,2,3,4,5,1,"N)" "\x7f" R"( ~"])", true},
      {R"(1,2,3,4,5,1,"N\u00e9\u0041"])", true},
      {"1,2,3,4,5,1,\"N\xc3\xa9\"]", true},
      {"1,2,3,4,5,1,\"N\xc3\"]", false},
      {"1,2,3,4,5,1,\"N\x1f\"]", false},
      {R"(1,2,3,4,5,1,"N",8,9,10,11,12,13])", true},
      {R"(1,2,3,4,5,1,"N",8,9,10,11])", true},
      {"]", true},
      {R"(1,2,3,4,5,true,null,false])", true},
      {R"(1,2,3,4,5 ,1,"N"])", true},
      {R"(1,2,3,4,5,1,"N",])", false},
      {R"(1,2,3,4,5,1,"N")", false},
      {R"(1,2,3,4,5,1,"N"])" "]", false},
  };
  ScopedLayerTable empty;
  const auto read = [](const std::string& items, bool as_pads) -> std::optional<std::pair<std::string, std::string>> {
    const std::string member = as_pads ? "pads" : "tracks";
    const std::string response = R"({"data":{"ok":true,")" + member + R"(":[)" + items + "]}}";
    std::optional<pcb::AgentBoardRead> board;
    if (!pcb::read_board_response(response, board) || !board) return std::nullopt;
    std::string ids;
    for (const pcb::Track& t : board->model.tracks) ids += pcb::track_id_text(t.id_hash) + " ";
    const std::string text = *board->revision_texts[as_pads ? 6 : 0];
    return std::pair{pcb::board_model_text(pcb::finish_board_items(std::move(*board))) + ids, text};
  };
  for (const Case& c : cases) {
    for (const std::size_t copies : {std::size_t{0}, std::size_t{3000}}) {
      for (const bool as_pads : {false, true}) {
        std::string plain, blank;
        for (std::size_t i = 0; i < copies; ++i) {
          const std::string at = std::to_string(i * 100);
          const std::string other = as_pads ? R"(["U1","1",)" + at + R"(,8,20,20,0,1,0,"M",1],)"
                                            : "[" + at + ",0," + at + R"(,1,2,1,"M"],)";
          plain += other;
          blank += other;
        }
        plain += "[" + std::string(c.track);
        blank += "[ " + std::string(c.track);
        const auto fast = read(plain, as_pads);
        EXPECT_EQ(fast.has_value(), c.reads) << c.track << " " << copies << " " << as_pads;
        EXPECT_EQ(fast, read(blank, as_pads)) << c.track << " " << copies << " " << as_pads;
        if (fast) {
          EXPECT_EQ(fast->second, eda_checks::jsonio::dump(json::parse("[" + plain + "]"))) << c.track;
        }
      }
    }
  }
}

// The light scan that sizes and cuts a long array passes the insides of its
// elements sixteen bytes at a time: a bracket, brace, quote or escape at any
// offset within those sixteen bytes, or a text ending at the end of them, is
// still seen, so the array is cut only between its elements and each track
// keeps its own net.
TEST(RoutingReplies, TextsOfEveryLengthDoNotCutALongArray) {
  const char* patterns[] = {"]", "[", "}{", "\\\"", "\u00e9,", "a\\\\"};
  for (const char* pattern : patterns) {
    json tracks = json::array();
    for (int i = 0; i < 5000; ++i) {
      std::string net;
      while (net.size() < static_cast<std::size_t>(i % 41)) net += i % 3 == 0 ? std::string("x") : std::string(pattern);
      // A first number of 1 to 16 digits: the first quote comes at every offset.
      std::int64_t first = i;
      for (int d = 0; d < i % 16; ++d) first = first * 10 + 7;
      tracks.push_back({first, 2 * i, i + 1, 2 * i, 7874, 1, net, std::string(static_cast<std::size_t>(i % 17), 'y')});
    }
    const std::string response = json{{"data", {{"ok", true}, {"tracks", tracks}}}}.dump();
    std::optional<pcb::AgentBoardRead> board;
    ASSERT_TRUE(pcb::read_board_response(response, board)) << pattern;
    ASSERT_TRUE(board) << pattern;
    ASSERT_EQ(board->model.tracks.size(), tracks.size()) << pattern;
    for (std::size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(board->model.tracks[i].net.text, tracks[i][6].get<std::string>()) << i;
    EXPECT_EQ(board->revision_texts[0], eda_checks::jsonio::dump(tracks)) << pattern;
  }
}
