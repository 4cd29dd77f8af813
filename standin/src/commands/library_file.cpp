// The saved files of libraries, as Zeziru writes them and the offline readers
// read them. A symbol library: one compound file with a storage per symbol
// whose "Data" stream holds the symbol's component record, its pins (every
// other one as a binary pin record, the rest as text records), the designator
// field, the Comment parameter and one implementation record (RECORD 45) per
// model; the played form of a library document's file (JSON) keeps a
// symbol's comment as its Comment parameter too. A footprint library: a storage per footprint whose "Parameters"
// stream holds its pattern record and whose "Data" stream starts with its name.
#include <cctype>
#include <cmath>
#include <fstream>

#include "commands/compound_file.hpp"
#include "commands/library_model.hpp"
#include "commands/sheet.hpp"
#include "support/compound_writer.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

std::string text_of(const json& obj, const char* key, std::string fallback = {}) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string field(std::string text) {
  for (char& c : text) {
    if (c == '|' || c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return text;
}

// A storage name may not hold these characters and keeps at most 31 UTF-16 units.
std::string storage_name(std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '!') c = '_';
  }
  return name.size() > 31 ? name.substr(0, 31) : name;
}

// A mil value as the file's whole and fraction fields (units of 10 mil).
std::string coord(std::string_view name, double mils) {
  const double v = mils / 10.0;
  const double whole = std::trunc(v);
  const auto frac = static_cast<std::int64_t>(std::llround((v - whole) * 100000.0));
  std::string out = "|" + std::string(name) + "=" + std::to_string(static_cast<std::int64_t>(whole));
  if (frac != 0) out += "|" + std::string(name) + "_FRAC=" + std::to_string(frac);
  return out;
}

// One length byte and at most 255 bytes of the text.
std::string pascal(std::string_view text) {
  const std::string_view cut = text.substr(0, std::min<std::size_t>(text.size(), 255));
  return std::string(1, static_cast<char>(cut.size())) + std::string(cut);
}

std::string binary_pin(std::string_view number, std::string_view name) {
  std::string body(12, '\0');
  testcfb::put_u32(body, 0, 2);  // the pin record
  testcfb::put_u32(body, 4, 1);  // owned by part 1
  body += pascal("");            // description
  body += std::string(13, '\0'); // electrical type, flags, length and location
  body += pascal(name);
  body += pascal(number);
  body += std::string(4, '\0');  // colours
  return testcfb::binary_record(1, body);
}

std::string number_text(const json& pin) {
  const json number = pin.is_object() && pin.contains("number") ? pin["number"] : json();
  return number.is_string() ? number.get<std::string>() : number.is_number() ? number.dump() : std::string();
}

// A symbol's comment as a library file or fixture gives it: its `comment`,
// else its "Comment" parameter, else its name.
std::string symbol_comment(const json& item, const std::string& name) {
  if (item.is_object() && item.contains("comment") && item["comment"].is_string()) return item["comment"].get<std::string>();
  const json* params = item.is_object() && item.contains("params") && item["params"].is_object() ? &item["params"] : nullptr;
  return params != nullptr ? text_of(*params, "Comment", name) : name;
}

}  // namespace

json library_from_file(const std::string& bytes) {
  json parsed = compound_library_items(bytes);
  if (parsed.is_null()) parsed = json::parse(bytes, nullptr, false);
  if (!parsed.is_object()) parsed = json::object();
  if (!parsed.contains("items") || !parsed["items"].is_array()) parsed["items"] = json::array();
  for (json& item : parsed["items"]) {
    if (!item.is_object() || !item.contains("params") || !item["params"].is_object()) continue;
    json& params = item["params"];
    if (!params.contains("Comment")) continue;
    if (params["Comment"].is_string()) item["comment"] = params["Comment"];
    params.erase("Comment");
  }
  return parsed;
}

std::string library_file_text(json library) {
  if (library.is_object() && library.contains("items") && library["items"].is_array()) {
    for (json& item : library["items"]) {
      if (!item.is_object() || !item.contains("comment")) continue;
      if (!item.contains("params") || !item["params"].is_object()) item["params"] = json::object();
      item["params"]["Comment"] = item["comment"];
      item.erase("comment");
    }
  }
  return library.dump(1);
}

bool saved_as_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char first = 0;
  while (in.get(first) && std::isspace(static_cast<unsigned char>(first))) {
  }
  return in && first == '{';
}

std::string symbol_library_bytes(const json& library) {
  std::vector<std::pair<std::string, std::string>> streams;
  const json* items = library.is_object() && library.contains("items") && library["items"].is_array() ? &library["items"] : nullptr;
  if (items != nullptr) {
    for (const json& item : *items) {
      const std::string name = text_of(item, "name");
      if (name.empty()) continue;
      const json pins = item.is_object() && item.contains("pins") && item["pins"].is_array() ? item["pins"] : json::array();
      // The fields stand where the stand-in's part placing puts them: the
      // designator above the body, the comment 200 mil below the origin.
      const auto per_side = static_cast<std::int64_t>((pins.size() + 1) / 2);
      const std::int64_t body = (std::max<std::int64_t>(per_side, 1) + 1) * 100;
      std::string data = testcfb::text_record("|RECORD=1|LIBREFERENCE=" + field(name) + "|COMPONENTDESCRIPTION=" +
                                              field(text_of(item, "description")) + "|PARTCOUNT=2|DISPLAYMODECOUNT=1");
      for (std::size_t i = 0; i < pins.size(); ++i) {
        const std::string number = number_text(pins[i]), pin_name = text_of(pins[i], "name");
        if (i % 2 == 1) {
          data += binary_pin(number, pin_name);
        } else {
          data += testcfb::text_record("|RECORD=2|OWNERINDEX=0|OWNERPARTID=1|DESIGNATOR=" + field(number) + "|NAME=" +
                                       field(pin_name));
        }
      }
      data += testcfb::text_record("|RECORD=34|OWNERINDEX=0" + coord("LOCATION.X", 0) +
                                   coord("LOCATION.Y", static_cast<double>(body + 100)) + "|NAME=Designator|TEXT=" +
                                   field(text_of(item, "designator", "U?")));
      data += testcfb::text_record("|RECORD=41|OWNERINDEX=0" + coord("LOCATION.X", 0) + coord("LOCATION.Y", -200.0) +
                                   "|NAME=Comment|TEXT=" + field(symbol_comment(item, name)));
      const json models = item.is_object() && item.contains("models") && item["models"].is_array() ? item["models"] : json::array();
      for (const json& model : models) {
        data += testcfb::text_record("|RECORD=45|OWNERINDEX=0|MODELNAME=" + field(text_of(model, "name")) +
                                     "|MODELTYPE=" + field(text_of(model, "type", "PCBLIB")) + "|ISCURRENT=T");
      }
      streams.emplace_back(storage_name(name) + "/Data", std::move(data));
    }
  }
  streams.emplace_back("FileHeader", testcfb::text_record("|HEADER=Schematic Library Binary File Version 5.0"));
  return testcfb::write_compound(streams).bytes;
}

std::string footprint_library_bytes(const json& library) {
  std::vector<std::pair<std::string, std::string>> streams;
  if (library.is_object() && library.contains("items") && library["items"].is_array()) {
    for (const json& item : library["items"]) {
      const std::string name = text_of(item, "name");
      if (name.empty()) continue;
      const std::string storage = storage_name(name);
      streams.emplace_back(storage + "/Parameters", testcfb::text_record("|PATTERN=" + field(name) + "|DESCRIPTION=" +
                                                                         field(text_of(item, "description"))));
      streams.emplace_back(storage + "/Data", pascal(name));
    }
  }
  streams.emplace_back("FileHeader", pascal("PCB 6.0 Binary Library File"));
  return testcfb::write_compound(streams).bytes;
}

}  // namespace standin::commands
