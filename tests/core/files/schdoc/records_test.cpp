/*
 * Builds record streams in memory, parses them with parse_records, and passes the resulting
 * key-value maps to the typed readers and finally to parse_components. The tests follow the order
 * in which data is refined: splitting the stream into records, splitting a body into pairs,
 * reading numbers, parameters and pins, then joining records into components through OWNERINDEX.
 * That index counts the text records after a leading HEADER, so a change in which records take a
 * position alters the ownership the last test expects.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/compound_writer.hpp"
#include "files/schdoc/schdoc.hpp"

using nlohmann::json;
using schdoc::parse_records;
using schdoc::SchRecord;
using testcfb::binary_record;
using testcfb::text_record;

namespace {
// The length prefix counts the body alone: "|A=xy" gives the number 5 followed by five bytes.
std::string raw_record(std::string_view body) {  // a text record without the closing NUL
  std::string out(4, '\0');
  testcfb::put_u32(out, 0, static_cast<std::uint32_t>(body.size()));
  return out + std::string(body);
}
}  // namespace

TEST(SchRecords, Framing) {
  // Three bytes cannot hold the four-byte record header, so they give nothing. Four zero bytes are
  // a whole header with length 0 and give one record without keys.
  EXPECT_TRUE(parse_records(std::string(3, '\0')).empty());
  EXPECT_EQ(parse_records(std::string(4, '\0')), std::vector<SchRecord>{SchRecord{}});
  // A binary record takes no position: the second text record is at position 1.
  const auto records = parse_records(text_record("|RECORD=1|NAME=R1") + binary_record(1, "\x01\x02|NAME=x") +
                                     text_record("|RECORD=2"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (SchRecord{{"NAME", "R1"}, {"RECORD", "1"}}));
  EXPECT_EQ(records[1], (SchRecord{{"RECORD", "2"}}));
  // A body that runs past the stream's end takes what remains and ends the list.
  std::string cut = text_record("|A=1") + text_record("|B=2|C=3");
  // The first record takes 4 header bytes, 4 body bytes and the closing NUL, so byte 9 is where
  // the second record's length field starts.
  testcfb::put_u32(cut, 9, 1000);
  const auto tail = parse_records(cut);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[1], (SchRecord{{"B", "2"}, {"C", "3"}}));
  // Header bytes of a record that does not fit are not a record.
  EXPECT_EQ(parse_records(text_record("|A=1") + "\x05\x00").size(), 1u);
}

TEST(SchRecords, BodyPairs) {
  struct Case {
    const char* what;
    std::string body;
    SchRecord expected;
  };
  // The literal "\xB5" "F" is split because a hex escape would otherwise take the F as another
  // digit. Between ordinary keys the later one wins, but a %UTF8% value beats the plain one on
  // either side of it, so order alone does not decide. The NUL case passes its length of 10, since
  // a bare literal would end at the NUL.
  const Case cases[] = {
      {"Latin-1 plain value", "|NAME=\xB5" "F", {{"NAME", "\xC2\xB5" "F"}}},
      {"UTF-8 override after", "|NAME=plain|%UTF8%NAME=\xCE\xA9", {{"NAME", "\xCE\xA9"}}},
      {"UTF-8 override before", "|%UTF8%NAME=\xCE\xA9|NAME=plain", {{"NAME", "\xCE\xA9"}}},
      {"lower-case prefix", "|%utf8%Name=\xCE\xA9", {{"NAME", "\xCE\xA9"}}},
      {"invalid UTF-8 override", "|%UTF8%TEXT=a\xFF", {{"TEXT", "a\xEF\xBF\xBD"}}},
      {"keys upper-cased, later wins", "|Name=a|NAME=b", {{"NAME", "b"}}},
      {"value keeps further =", "|A=B=C", {{"A", "B=C"}}},
      {"piece without = ignored", "|JUNK|A=1", {{"A", "1"}}},
      {"text before the first bar", "LEAD=1|A=2", {{"A", "2"}, {"LEAD", "1"}}},
      {"empty value", "|A=", {{"A", ""}}},
      {"NUL inside a value kept", std::string("|A=x\0y|B=1", 10), {{"A", std::string("x\0y", 3)}, {"B", "1"}}},
      {"no pair", "|", {}},
  };
  for (const auto& c : cases) {
    const auto records = parse_records(text_record(c.body));
    // Even the body "|" must give a record, an empty one; dropping it would shift the position of
    // the records that follow.
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(records[0], c.expected) << c.what;
  }
  // Without a closing NUL the last value is whole; with one it loses only the NUL.
  EXPECT_EQ(parse_records(raw_record("|A=xy"))[0], (SchRecord{{"A", "xy"}}));
  // The body is seven bytes with two NULs at its end. One is removed, so the value keeps three
  // bytes: x, y and the other NUL.
  EXPECT_EQ(parse_records(raw_record(std::string("|A=xy\0\0", 7)))[0], (SchRecord{{"A", std::string("xy\0", 3)}}));
}

TEST(SchRecords, TypedReaders) {
  const SchRecord r{{"A", "12"},   {"B", "+7"}, {"C", " 7"},  {"D", "7.5"}, {"E", ""},
                    {"F", "-"},     {"G", "-9223372036854775808"}, {"H", "9223372036854775808"},
                    {"I", "+-1"},   {"J", "-3"}, {"LOCATION.X", "120"}, {"LOCATION.X_FRAC", "50000"},
                    {"LOCATION.Y", "-2"}, {"LOCATION.Y_FRAC", "-50000"}};
  // The whole text has to be a number: " 7", "7.5" and "+-1" give 0 instead of a partial result. H
  // is one above the largest 64-bit value and also gives 0, not the nearest limit.
  const std::pair<const char*, std::int64_t> ints[] = {
      {"A", 12}, {"B", 7}, {"C", 0}, {"D", 0}, {"E", 0}, {"F", 0}, {"G", INT64_MIN}, {"H", 0}, {"I", 0}, {"J", -3},
      {"ABSENT", 0}};
  for (const auto& [key, value] : ints) EXPECT_EQ(schdoc::record_int(r, key), value) << key;
  // The whole part counts ten mils per unit and the _FRAC part 10000 per mil: 120 * 10 + 50000 /
  // 10000 = 1205. Both parts carry their own sign, so Y is -20 - 5 = -25.
  EXPECT_DOUBLE_EQ(schdoc::record_mils(r, "LOCATION.X"), 1205.0);
  EXPECT_DOUBLE_EQ(schdoc::record_mils(r, "LOCATION.Y"), -25.0);
  EXPECT_DOUBLE_EQ(schdoc::record_mils(r, "ABSENT"), 0.0);

  const std::vector<SchRecord> records{
      {{"RECORD", "41"}, {"NAME", "value"}},  // no TEXT: the search stops here
      {{"RECORD", "41"}, {"NAME", "Value"}, {"TEXT", "10k"}},
      {{"RECORD", "41"}, {"TEXT", "orphan"}},
      {{"RECORD", "4"}, {"NAME", "Comment"}, {"TEXT", "not a parameter"}},
      {{"RECORD", "41"}, {"NAME", "Comment"}, {"TEXT", "=Value"}},
  };
  const auto refs = schdoc::record_pointers(records);
  // Names match without regard to case, so "value" is the first hit. Its missing TEXT ends the
  // search, and the 10k of the second record is not returned.
  EXPECT_EQ(schdoc::parameter_text(refs, "VALUE"), std::nullopt);
  // The RECORD=4 entry has the same name but is passed over because it is not a 41. The text
  // "=Value" comes back as written, without being looked up.
  EXPECT_EQ(schdoc::parameter_text(refs, "comment"), "=Value");
  EXPECT_EQ(schdoc::parameter_text(refs, "Missing"), std::nullopt);
  // Unlike parameter_text, the list keeps the entry without TEXT, as an empty value, and keeps
  // both spellings of the name. The entry without NAME is left out.
  EXPECT_EQ(schdoc::parameters_of_records(refs),
            json::parse(R"([{"name":"value","value":""},{"name":"Value","value":"10k"},
                            {"name":"Comment","value":"=Value"}])"));

  const std::vector<SchRecord> pins{
      {{"RECORD", "2"}, {"DESIGNATOR", "1"}, {"NAME", "shared"}, {"ELECTRICAL", "4"}},
      {{"RECORD", "2"}, {"OWNERPARTID", "0"}, {"DESIGNATOR", "2"}},
      {{"RECORD", "2"}, {"OWNERPARTID", "2"}, {"DESIGNATOR", "3"}, {"NAME", "B"}},
      {{"RECORD", "2"}, {"OWNERPARTID", "1"}, {"OWNERPARTDISPLAYMODE", "1"}, {"DESIGNATOR", "4"}},
      {{"RECORD", "2"}, {"OWNERPARTID", "1"}, {"OWNERPARTDISPLAYMODE", "0"}, {"DESIGNATOR", "5"}},
      {{"RECORD", "20"}, {"OWNERPARTID", "1"}, {"DESIGNATOR", "6"}},
  };
  const auto pin_refs = schdoc::record_pointers(pins);
  // Part 1 in display mode 0 takes its own pins plus those whose OWNERPARTID is 0 or absent. Pin 3
  // belongs to part 2, pin 4 to mode 1, and the last record is not a pin.
  EXPECT_EQ(schdoc::pin_json(pin_refs, 1, 0), json::parse(R"([
      {"electrical":4,"name":"shared","number":"1"},{"electrical":0,"name":"","number":"2"},
      {"electrical":0,"name":"","number":"5"}])"));
  EXPECT_EQ(schdoc::pin_json(pin_refs, 2, 0).size(), 3u);
  // A pin without OWNERPARTDISPLAYMODE counts as mode 0, so the shared pins 1 and 2 are absent
  // here.
  EXPECT_EQ(schdoc::pin_json(pin_refs, 1, 1), json::parse(R"([{"electrical":0,"name":"","number":"4"}])"));
}

TEST(SchRecords, Components) {
  const auto records = parse_records(testcfb::record_stream({
      "|HEADER=Schematic Binary File Version 5.0",
      "|RECORD=1|LIBREFERENCE=RES|UNIQUEID=U1|PARTCOUNT=3|CURRENTPARTID=2|LOCATION.X=120|LOCATION.X_FRAC=50000"
      "|LOCATION.Y=0|LOCATION.Y_FRAC=49999|ORIENTATION=3|COMPONENTDESCRIPTION=d|SOURCELIBRARYNAME=L.SchLib",
      "|RECORD=34|OWNERINDEX=0|TEXT=R1",
      "|RECORD=34|OWNERINDEX=0|TEXT=R1-second",
      "|RECORD=41|OWNERINDEX=0|NAME=value|TEXT=10k",
      "|RECORD=2|OWNERINDEX=0|OWNERPARTID=2|DESIGNATOR=1",
      "|RECORD=2|OWNERINDEX=0|OWNERPARTID=1|DESIGNATOR=2",
      "|RECORD=1|PARTCOUNT=0|CURRENTPARTID=0",  // position 6
      "|RECORD=34|OWNERINDEX=x|TEXT=not a child of 0",
      "|RECORD=34|OWNERINDEX=6|TEXT=C1",
  }));
  // PARTCOUNT is one more than the reported count, so 3 becomes 2, and the zeros of the second
  // component become 1. The first of two designators wins, and CURRENTPARTID=2 selects pin 1. The
  // y fraction 49999 is 4.9999 mils, which comes out rounded as 5.0. OWNERINDEX=x must not be read
  // as 0, although record_int gives 0 for such text.
  const json expected = json::parse(R"([
    {"comment":"","description":"d","designator":"R1","libRef":"RES","libReference":"RES","orientation":3,
     "params":[{"name":"value","value":"10k"}],"partCount":2,"partId":2,"pins":[{"electrical":0,"name":"","number":"1"}],
     "sourceLibrary":"L.SchLib","uniqueId":"U1","value":"10k","xMil":1205.0,"yMil":5.0},
    {"comment":"","description":"","designator":"C1","libRef":"","libReference":"","orientation":0,
     "params":[],"partCount":1,"partId":1,"pins":[],"sourceLibrary":"","uniqueId":"","value":"","xMil":0.0,"yMil":0.0}
  ])");
  EXPECT_EQ(schdoc::parse_components(records, {.pins = true, .params = true}), expected);
  // Switching both options off removes these two keys and nothing else: value still holds 10k, so
  // the parameters are consulted even when they are not listed.
  json bare = expected;
  for (auto& c : bare) c.erase("params"), c.erase("pins");
  EXPECT_EQ(schdoc::parse_components(records, {}), bare);
  // Without a leading HEADER record, the first record keeps position 0.
  const auto headless = parse_records(testcfb::record_stream({"|RECORD=1", "|RECORD=34|OWNERINDEX=0|TEXT=Q1"}));
  EXPECT_EQ(schdoc::parse_components(headless, {})[0]["designator"], "Q1");
  EXPECT_EQ(schdoc::parse_components({}, {}), json::array());
}
