// The board's typed records read from its JSON.
#include "eda_checks/board.hpp"

#include <nlohmann/json.hpp>

#include "eda_checks/placetools.hpp"
#include "fab_items.hpp"

namespace eda_checks::input {
namespace {

// Gives one entry per item, in list order, so an index here matches the index in the JSON list.
// The entries are views, so the text they point at must outlive the vector.
std::vector<std::string_view> layers_of(const nlohmann::json& board, std::string_view list) {
  std::vector<std::string_view> layers;
  const nlohmann::json& items = placetools::array_of(board, list);
  layers.reserve(items.size());
  for (const nlohmann::json& item : items) layers.push_back(get_str(item, "layer"));
  return layers;
}

// The two _is_text flags let a caller tell an empty string from a value that is absent or not a
// string.
BoardComponent read_component(const nlohmann::json& component) {
  BoardComponent c;
  // get_ref throws on a type mismatch, so anything but an object must leave here with the default
  // record.
  if (!component.is_object()) return c;
  for (const auto& [key, value] : component.get_ref<const nlohmann::json::object_t&>()) {
    if (!value.is_string()) continue;
    const std::string_view text = value.get_ref<const std::string&>();
    if (key == "ref") {
      c.ref = text;
    } else if (key == "pattern") {
      c.pattern = text;
      c.pattern_is_text = true;
    } else if (key == "side") {
      c.side = text;
      c.side_is_text = true;
    }
  }
  return c;
}

}  // namespace

Board read_board(const nlohmann::json& board, fab::ItemPlaces places) {
  Board b;
  b.items = fab::read_board_items(board, places);
  b.arcs = fab::read_board_arcs(board);
  b.pour_layers = layers_of(board, "polygons");
  const nlohmann::json& components = placetools::array_of(board, "components");
  b.components.reserve(components.size());
  // Malformed components still add a record, which keeps positions equal to those in the JSON.
  for (const nlohmann::json& component : components) b.components.push_back(read_component(component));
  for (const nlohmann::json& p : placetools::array_of(board, "outline")) b.outline.push_back(point_from_array(p));
  b.outline_edges = read_outline_edges(board);
  return b;
}

}  // namespace eda_checks::input
