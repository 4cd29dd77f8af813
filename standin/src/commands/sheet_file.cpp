// A sheet's saved binary file, as Zeziru writes it and the offline readers
// read it: one compound file whose FileHeader stream holds one record a
// primitive ("|KEY=value|..."), children naming their owner's position.
// Lengths are in the file's units of 10 mil with a fraction in 1/100000.
#include <cmath>

#include <fstream>
#include <iterator>

#include "commands/compound_file.hpp"
#include "commands/sheet.hpp"
#include "support/compound_writer.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

// Anything but an integer reads as 0: a non-object, an absent key, and also a floating value, so a
// width stored as 100.0 is written as 0.
std::int64_t int_of(const json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// An absent or non-string value becomes empty text, so the record still carries its key with
// nothing after the equals sign.
std::string text_of(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A value as a record field value: '|' and line breaks cannot be held.
std::string field(std::string text) {
  // A '|' left in the text would start another key in the record. Each such character becomes one
  // space, so "A|B" is written as "A B" and the length is unchanged.
  for (char& c : text) {
    if (c == '|' || c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return text;
}

// A coordinate in sheet units as the file's whole and fraction fields.
std::string coord(std::string_view name, std::int64_t units, double units_per_10mil) {
  // At the default scale units_per_10mil is 100000, so 1234567 units give 12.34567 and the fields
  // NAME=12 and NAME_FRAC=34567. Truncation is toward zero, so both fields carry the sign: -250000
  // gives -2 and -50000.
  const double v = static_cast<double>(units) / units_per_10mil;
  const double whole = std::trunc(v);
  // Rounded rather than cut, because the subtraction can leave a value just under the intended
  // fraction.
  const auto frac = static_cast<std::int64_t>(std::llround((v - whole) * 100000.0));
  std::string out = "|" + std::string(name) + "=" + std::to_string(static_cast<std::int64_t>(whole));
  // A whole coordinate has no _FRAC field at all: 200000 units at the default scale give only
  // NAME=2.
  if (frac != 0) out += "|" + std::string(name) + "_FRAC=" + std::to_string(frac);
  return out;
}

}  // namespace

// Collects the records in the order parts, items, sheet parameters, and packs them into streams at
// the end. A child names its owner by position in `records`, so nothing may be inserted or
// reordered there once an owner index has been taken.
std::string sheet_file_bytes(const json& sheet, bool with_model) {
  const json* kv = sheet.is_object() && sheet.contains("k") ? &sheet["k"] : nullptr;
  // A missing, non-numeric, zero or negative scale falls back to the default, which also keeps
  // coord from dividing by zero.
  const double k = kv != nullptr && kv->is_number() && kv->get<double>() > 0 ? kv->get<double>() : 10000000.0;
  // An inch is 100 lengths of 10 mil, so the default 10000000 units an inch make 100000 units per
  // 10 mil.
  const double per_10mil = k / 100.0;
  std::vector<std::string> records;
  const auto location = [&](const json& obj) {
    return coord("LOCATION.X", int_of(obj, "x"), per_10mil) + coord("LOCATION.Y", int_of(obj, "y"), per_10mil);
  };
  // A named value, since the three references below may bind to it and need it for the rest of the
  // function.
  const json empty = json::array();
  const json& parts = sheet.is_object() && sheet.contains("parts") && sheet["parts"].is_array() ? sheet["parts"] : empty;
  const json& pins = sheet.is_object() && sheet.contains("pins") && sheet["pins"].is_array() ? sheet["pins"] : empty;
  const json& items = sheet.is_object() && sheet.contains("items") && sheet["items"].is_array() ? sheet["items"] : empty;
  for (const json& part : parts) {
    // Taken before the component's own record is pushed, so it is that record's position. A first
    // part with one parameter and two pins fills positions 0 to 5, and the next part's children
    // name 6.
    const std::string owner = "|OWNERINDEX=" + std::to_string(records.size());
    const std::int64_t part_id = std::max<std::int64_t>(1, int_of(part, "partId"));
    const std::int64_t part_count = std::max<std::int64_t>(1, int_of(part, "partCount"));
    // PARTCOUNT is written one higher than the model's count, so a part without a partCount gets
    // 2.
    records.push_back("|RECORD=1|LIBREFERENCE=" + field(text_of(part, "lib")) + "|SOURCELIBRARYNAME=" +
                      field(text_of(part, "libPath")) + "|UNIQUEID=" + field(text_of(part, "uniqueId")) +
                      "|PARTCOUNT=" + std::to_string(part_count + 1) + "|CURRENTPARTID=" + std::to_string(part_id) +
                      "|ORIENTATION=" + std::to_string(int_of(part, "rot")) + location(part));
    records.push_back("|RECORD=34" + owner + "|NAME=Designator|TEXT=" + field(text_of(part, "ref")));
    records.push_back("|RECORD=41" + owner + "|NAME=Comment|TEXT=" + field(text_of(part, "comment")));
    if (part.contains("params") && part["params"].is_object()) {
      for (const auto& [name, value] : part["params"].items()) {
        // A value that is not a string is written as its JSON text, so the number 10 becomes "10".
        records.push_back("|RECORD=41" + owner + "|NAME=" + field(name) + "|TEXT=" +
                          field(value.is_string() ? value.get<std::string>() : value.dump()));
      }
    }
    // Pins lie in one list for the whole sheet, so each part scans it and takes those whose first
    // element equals its ref. Parts sharing a ref each get all of these pins, under their own part
    // id.
    for (const json& pin : pins) {
      if (!pin.is_array() || pin.size() < 3 || pin[0] != part["ref"]) continue;
      // A pin is [ref, designator, name, electrical, x, y]. Only the first three are required, so
      // `at` checks the index and gives 0 for a missing number, while `text` relies on the size
      // check above.
      const auto at = [&](std::size_t i) { return i < pin.size() && pin[i].is_number_integer() ? pin[i].get<std::int64_t>() : 0; };
      const auto text = [&](std::size_t i) { return pin[i].is_string() ? pin[i].get<std::string>() : pin[i].dump(); };
      records.push_back("|RECORD=2" + owner + "|OWNERPARTID=" + std::to_string(part_id) + "|DESIGNATOR=" +
                        field(text(1)) + "|NAME=" + field(text(2)) + "|ELECTRICAL=" + std::to_string(at(3)) +
                        coord("LOCATION.X", at(4), per_10mil) + coord("LOCATION.Y", at(5), per_10mil));
    }
  }
  // Only sheet symbols and ports become records here. Items of another kind are kept solely in the
  // model stream.
  for (const json& item : items) {
    const std::string t = text_of(item, "t");
    if (t == "S") {
      // As with parts, the position is taken before the symbol's record is pushed; its name, file
      // and entries then point back to it.
      const std::string owner = "|OWNERINDEX=" + std::to_string(records.size());
      records.push_back("|RECORD=15" + location(item) + coord("XSIZE", int_of(item, "w"), per_10mil) +
                        coord("YSIZE", int_of(item, "h"), per_10mil));
      records.push_back("|RECORD=32" + owner + "|TEXT=" + field(text_of(item, "text")));
      records.push_back("|RECORD=33" + owner + "|TEXT=" + field(text_of(item, "file")));
      if (item.contains("entries") && item["entries"].is_array()) {
        for (const json& e : item["entries"]) {
          // An entry is [name, side, distance from top, io type]; `num` indexes without a check of
          // its own and depends on this one.
          if (!e.is_array() || e.size() < 4) continue;
          const auto num = [&](std::size_t i) { return e[i].is_number_integer() ? e[i].get<std::int64_t>() : 0; };
          records.push_back("|RECORD=16" + owner + "|NAME=" + field(e[0].is_string() ? e[0].get<std::string>() : "") +
                            "|SIDE=" + std::to_string(num(1)) + coord("DISTANCEFROMTOP", num(2), per_10mil) +
                            "|IOTYPE=" + std::to_string(num(3)));
        }
      }
    } else if (t == "P") {
      // IOTYPE is left out when it is 0 or absent.
      records.push_back("|RECORD=18|NAME=" + field(text_of(item, "text")) + location(item) +
                        coord("WIDTH", int_of(item, "w"), per_10mil) +
                        (int_of(item, "io") != 0 ? "|IOTYPE=" + std::to_string(int_of(item, "io")) : std::string()));
    }
  }
  if (sheet.is_object() && sheet.contains("params") && sheet["params"].is_object()) {
    for (const auto& [name, value] : sheet["params"].items()) {
      // These carry no OWNERINDEX, which sets the sheet's own parameters apart from those of a
      // part.
      records.push_back("|RECORD=41|NAME=" + field(name) + "|TEXT=" +
                        field(value.is_string() ? value.get<std::string>() : value.dump()));
    }
  }
  // The played Zeziru reads its own saved sheets back whole: the model rides
  // along in a stream of its own, which the offline readers do not look at.
  std::vector<std::string> all{"|HEADER=Schematic Binary File Version 5.0"};
  // The header goes in front only now, so owner positions do not count it: OWNERINDEX=0 is the
  // first record after the header.
  all.insert(all.end(), records.begin(), records.end());
  std::vector<std::pair<std::string, std::string>> streams = {
      {"FileHeader", testcfb::record_stream(all)}, {"Storage", testcfb::text_record("|HEADER=Icon storage")}};
  // Without this stream, saved_sheet_model returns null for the file.
  if (with_model) streams.emplace_back(std::string(kSheetModelStream), sheet.dump());
  return testcfb::write_compound(streams).bytes;
}

json saved_sheet_model(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return json();
  // The whole file is read in binary mode, because the compound format is not text and must arrive
  // unaltered.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto streams = read_compound_streams(bytes);
  const auto it = streams.find(std::string(kSheetModelStream));
  if (it == streams.end()) return json();
  // Parsing with exceptions off gives a discarded value on bad JSON, which is no object and so
  // ends as null too.
  json model = json::parse(it->second, nullptr, false);
  return model.is_object() ? model : json();
}

}  // namespace standin::commands
