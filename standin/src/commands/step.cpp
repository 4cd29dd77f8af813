// The played Zeziru's STEP writer (see step.hpp).
#include "commands/step.hpp"

#include <fmt/format.h>

#include <fstream>

#include "commands/table.hpp"
#include "fields.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string step_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace

std::string step_file(const json& board, const std::string& board_name) {
  std::string data;
  int next = 1;
  const auto add = [&](const std::string& entity) {
    const int id = next++;
    data += fmt::format("#{}={};\n", id, entity);
    return id;
  };
  const int app = add("APPLICATION_CONTEXT('automotive design')");
  const int product_context = add(fmt::format("PRODUCT_CONTEXT('',#{},'mechanical')", app));
  const int definition_context = add(fmt::format("PRODUCT_DEFINITION_CONTEXT('part definition',#{},'design')", app));
  // A product with its formation and definition: the definition's id.
  const auto product = [&](const std::string& name) {
    const int p = add(fmt::format("PRODUCT('{0}','{0}','',(#{1}))", step_text(name), product_context));
    const int f = add(fmt::format("PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE('','',#{},.NOT_KNOWN.)", p));
    return add(fmt::format("PRODUCT_DEFINITION('design','',#{},#{})", f, definition_context));
  };
  int occurrence = 0;
  const auto place = [&](int parent, int child) {
    ++occurrence;
    add(fmt::format("NEXT_ASSEMBLY_USAGE_OCCURRENCE('{}','','',#{},#{},$)", occurrence, parent, child));
  };
  const int root = product(board_name);
  const json* state = board.is_object() && board.contains("routing_state") ? &board["routing_state"] : nullptr;
  const json comps = state && state->contains("comps") && (*state)["comps"].is_array() ? (*state)["comps"] : json::array();
  bool first = true;
  for (const json& comp : comps) {
    const std::string ref = comp.is_array() && !comp.empty() && comp[0].is_string() ? comp[0].get<std::string>() : "";
    if (ref.empty()) continue;
    const int part = product(ref);
    place(root, part);
    if (first) {
      // This part's model is an assembly of its own.
      const std::string footprint = comp.size() > 5 && comp[5].is_string() ? comp[5].get<std::string>() : ref;
      place(part, product(footprint + " body"));
      place(part, product(footprint + " pin 1's lead"));
      first = false;
    }
  }
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('Zeziru Designer STEP export'),'2;1');\n"
         "FILE_NAME('" + step_text(board_name) + ".step','2026-01-01T00:00:00',(''),(''),'Zeziru Designer','Zeziru Designer','');\n"
         "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n" +
         data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

std::optional<json> board_at(Machine& m, const std::string& path) {
  // An open document's board in memory first, else its board file.
  const auto open = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::pair<json, std::string> {
    const auto doc = find_document(m.setup(), inst, path);
    if (doc == inst.documents.end()) return {nullptr, {}};
    return {doc->board_data, doc->board};
  });
  std::string file;
  if (open) {
    if (!open->first.is_null()) return open->first;
    file = open->second;
  }
  if (file.empty()) {
    const auto played = m.setup().files.find(m.setup().local_path(path).lexically_normal().string());
    if (played != m.setup().files.end()) file = played->second.board;
  }
  if (file.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  json board = in ? json::parse(in, nullptr, false) : json();
  if (!board.is_object()) return std::nullopt;
  return board;
}

}  // namespace standin::commands
