// Symbol library files built in code for the library tests and benchmarks:
// one "Data" stream per symbol with its component record, its pins as text
// or binary pin records, a designator field and a Comment parameter.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/compound_writer.hpp"

namespace schlib_fixture {

struct Field {
  std::string location;  // "|LOCATION.X=10|LOCATION.Y=5", say
  std::string extra;     // "|ORIENTATION=1|JUSTIFICATION=2", say
};

struct Symbol {
  std::string stream;  // the stream path, "RES/Data"
  std::string libref;
  std::vector<std::string> text_pins;
  std::vector<std::string> binary_pins;
  std::optional<Field> designator;
  std::optional<Field> comment;
  std::vector<std::string> more;  // further record bodies, after the others
};

inline std::string pascal(std::string_view text) { return std::string(1, static_cast<char>(text.size())) + std::string(text); }

// A binary pin record: record kind 2, its description, 13 bytes, name and designator.
inline std::string binary_pin(std::string_view number, std::string_view name = "P") {
  std::string body(12, '\0');
  testcfb::put_u32(body, 0, 2);
  body += pascal("description");
  body += std::string(13, '\x07');
  body += pascal(name);
  body += pascal(number);
  return testcfb::binary_record(1, body);
}

inline std::string symbol_stream(const Symbol& s) {
  std::string data = testcfb::text_record("|RECORD=1|LIBREFERENCE=" + s.libref);
  for (const auto& n : s.text_pins) data += testcfb::text_record("|RECORD=2|OWNERINDEX=0|DESIGNATOR=" + n + "|NAME=P");
  for (const auto& n : s.binary_pins) data += binary_pin(n);
  if (s.designator) data += testcfb::text_record("|RECORD=34|OWNERINDEX=0" + s.designator->location + s.designator->extra + "|TEXT=U?");
  if (s.comment) data += testcfb::text_record("|RECORD=41|OWNERINDEX=0|NAME=Comment" + s.comment->location + s.comment->extra + "|TEXT=C");
  for (const auto& body : s.more) data += testcfb::text_record(body);
  return data;
}

inline std::string library_file(const std::vector<Symbol>& symbols) {
  std::vector<std::pair<std::string, std::string>> streams;
  for (const Symbol& s : symbols) streams.emplace_back(s.stream, symbol_stream(s));
  streams.emplace_back("FileHeader", testcfb::text_record("|HEADER=Schematic Library"));
  return testcfb::write_compound(streams).bytes;
}

}  // namespace schlib_fixture
