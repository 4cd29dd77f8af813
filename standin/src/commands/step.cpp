// The played Zeziru's STEP writer (see step.hpp).
#include "commands/step.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>

#include "commands/table.hpp"
#include "fields.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// STEP strings are delimited by apostrophes, so one inside the text is doubled: "pin 1's lead"
// becomes "pin 1''s lead".
std::string step_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// A body's box in mm: x0, y0, z0, x1, y1, z1.
using Box = std::array<double, 6>;

// The boxes of the board file's `bodies` records by designator: a record is
// [ref, layer, top, bottom, x1, y1, x2, y2, ...] (internal units), its top and
// bottom heights above the board's top face, or below its bottom face for a
// part on the bottom layer.
std::map<std::string, std::vector<Box>> body_boxes(const json& board) {
  // Internal units per mm: 10000000 units an inch divided by 25.4.
  constexpr double kPerMm = 393700.78740157484;
  // Missing or non-numeric elements read as 0, so a record cut short yields a box without extent,
  // which is dropped below.
  const auto num = [](const json& item, std::size_t i) {
    return item.is_array() && i < item.size() && item[i].is_number() ? item[i].get<double>() : 0.0;
  };
  double thickness = 1.6;
  if (board.is_object() && board.contains("layer_stack") && board["layer_stack"].is_object()) {
    // The stack's total is in micrometres, so 1600 gives 1.6 mm; the default stays when it is
    // absent or not positive.
    const json& total = board["layer_stack"].value("totalUm", json());
    if (total.is_number() && total.get<double>() > 0) thickness = total.get<double>() / 1000.0;
  }
  std::map<std::string, std::vector<Box>> boxes;
  static const json kNoBodies = json::array();
  const auto bodies = board.is_object() ? board.find("bodies") : board.end();
  const json& records = bodies != board.end() && bodies->is_array() ? *bodies : kNoBodies;
  for (const json& r : records) {
    if (!r.is_array() || r.empty() || !r[0].is_string()) continue;
    // Only the first two points of the outline are used, as opposite corners in either order.
    const double x0 = std::min(num(r, 4), num(r, 6)) / kPerMm, x1 = std::max(num(r, 4), num(r, 6)) / kPerMm;
    const double y0 = std::min(num(r, 5), num(r, 7)) / kPerMm, y1 = std::max(num(r, 5), num(r, 7)) / kPerMm;
    const double top = num(r, 2) / kPerMm, bottom = num(r, 3) / kPerMm;
    // A box must have extent on all three axes. A flat one would give `solid` an edge of length
    // zero, by which it divides.
    if (!(x1 > x0) || !(y1 > y0) || !(top > bottom)) continue;
    const bool under = num(r, 1) == 32;
    // The board's top face is z = 0. With a thickness of 1.6, a bottom-side body with top 1 and
    // bottom 0 spans z from -2.6 to -1.6. Negating swaps the two heights, so z0 stays below z1.
    boxes[r[0].get<std::string>()].push_back(
        under ? Box{x0, y0, -thickness - top, x1, y1, -thickness - bottom} : Box{x0, y0, bottom, x1, y1, top});
  }
  return boxes;
}

std::string real(double v) {
  // Six decimals, then trailing zeros are dropped: 2.5 gives "2.5" and 0 gives "0.". The point
  // stops the loop, so the text never runs empty.
  std::string t = fmt::format("{:.6f}", v);
  while (t.back() == '0') t.pop_back();
  return t;  // keeps the point: "1." is a STEP real
}

}  // namespace

// Entities are appended to `data` as they are made, and the header is put in front at the end. An
// entity's text needs the numbers of those it refers to, so they are added first and references
// point to lower numbers.
std::string step_file(const json& board, const std::string& board_name) {
  std::string data;
  int next = 1;
  // The number is taken only when the entity's text is complete, so nested `add` calls in an
  // argument get theirs before the outer one.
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
  // Counts across the whole file, so each occurrence gets its own identifier, whichever parent it
  // hangs under.
  int occurrence = 0;
  const auto place = [&](int parent, int child) {
    ++occurrence;
    return add(fmt::format("NEXT_ASSEMBLY_USAGE_OCCURRENCE('{}','','',#{},#{},$)", occurrence, parent, child));
  };
  // Lengths in mm, angles in radians.
  const int mm = add("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )");
  const int rad = add("( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )");
  const int sr = add("( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() )");
  // The stated accuracy, a millionth of a mm, matches the last decimal that `real` writes.
  const int accuracy = add(fmt::format("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-06),#{},'distance_accuracy_value','')", mm));
  // One context, holding the units and the accuracy, is shared by the representations that
  // shape_of makes.
  const int context = add(fmt::format("( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#{})) "
                                      "GLOBAL_UNIT_ASSIGNED_CONTEXT((#{},#{},#{})) REPRESENTATION_CONTEXT('','') )",
                                      accuracy, mm, rad, sr));
  const auto point = [&](double x, double y, double z) {
    return add(fmt::format("CARTESIAN_POINT('',({},{},{}))", real(x), real(y), real(z)));
  };
  const auto direction = [&](double x, double y, double z) {
    return add(fmt::format("DIRECTION('',({},{},{}))", real(x), real(y), real(z)));
  };
  const auto origin = [&] {
    // C++ leaves the order of these three argument calls open, so their numbers may differ between
    // compilers; the references stay right either way.
    return add(fmt::format("AXIS2_PLACEMENT_3D('',#{},#{},#{})", point(0, 0, 0), direction(0, 0, 1), direction(1, 0, 0)));
  };
  // A box as a closed shell of six planes, each face's loop counter-clockwise
  // seen from outside; vertex k has x from bit 0, y from bit 1, z from bit 2.
  const auto solid = [&](const Box& b) {
    std::array<int, 8> vertex{};
    std::array<std::array<double, 3>, 8> at{};
    for (int k = 0; k < 8; ++k) {
      // For k = 5, binary 101, bits 0 and 2 are set and the corner is x1, y0, z1.
      at[k] = {b[(k & 1) ? 3 : 0], b[(k & 2) ? 4 : 1], b[(k & 4) ? 5 : 2]};
      vertex[k] = add(fmt::format("VERTEX_POINT('',#{})", point(at[k][0], at[k][1], at[k][2])));
    }
    // Each edge of the box borders two faces. Keeping it under its vertex pair, lower index first,
    // makes both faces refer to one EDGE_CURVE, which is what joins them into a closed shell.
    std::map<std::pair<int, int>, int> edges;
    const auto edge = [&](int from, int to) {
      const auto key = std::minmax(from, to);
      auto it = edges.find({key.first, key.second});
      if (it == edges.end()) {
        const auto& a = at[key.first];
        const auto& c = at[key.second];
        // The length is not zero here, because body_boxes lets through only boxes with extent on
        // each axis.
        const double dx = c[0] - a[0], dy = c[1] - a[1], dz = c[2] - a[2], len = std::sqrt(dx * dx + dy * dy + dz * dz);
        const int along = add(fmt::format("VECTOR('',#{},{})", direction(dx / len, dy / len, dz / len), real(len)));
        const int line = add(fmt::format("LINE('',#{},#{})", point(a[0], a[1], a[2]), along));
        it = edges.emplace(std::pair{key.first, key.second},
                           add(fmt::format("EDGE_CURVE('',#{},#{},#{},.T.)", vertex[key.first], vertex[key.second], line))).first;
      }
      // The stored curve runs from the lower vertex index to the higher, so a face walking the
      // other way marks it .F.: the loop 0, 2, 3, 1 gives .T., .T., .F., .F.
      return add(fmt::format("ORIENTED_EDGE('',*,*,#{},{})", it->second, from < to ? ".T." : ".F."));
    };
    struct Face {
      std::array<int, 4> loop;
      std::array<double, 3> normal, across;
    };
    // `normal` points out of the box, and `across` is a direction within the face that fixes the
    // plane's x axis. Changing a loop's order without its normal would turn the face inside out.
    const Face faces[] = {{{0, 2, 3, 1}, {0, 0, -1}, {1, 0, 0}}, {{4, 5, 7, 6}, {0, 0, 1}, {1, 0, 0}},
                          {{0, 1, 5, 4}, {0, -1, 0}, {1, 0, 0}}, {{2, 6, 7, 3}, {0, 1, 0}, {1, 0, 0}},
                          {{0, 4, 6, 2}, {-1, 0, 0}, {0, 1, 0}}, {{1, 3, 7, 5}, {1, 0, 0}, {0, 1, 0}}};
    std::string list;
    for (const Face& f : faces) {
      std::string loop;
      // The modulo joins the last corner back to the first.
      for (int k = 0; k < 4; ++k) loop += (k ? ",#" : "#") + std::to_string(edge(f.loop[k], f.loop[(k + 1) % 4]));
      const int bound = add(fmt::format("FACE_OUTER_BOUND('',#{},.T.)", add("EDGE_LOOP('',(" + loop + "))")));
      // Any corner of the loop lies in the face's plane, so the first one serves as its origin.
      const auto& o = at[f.loop[0]];
      const int plane = add(fmt::format("PLANE('',#{})",
                                        add(fmt::format("AXIS2_PLACEMENT_3D('',#{},#{},#{})", point(o[0], o[1], o[2]),
                                                        direction(f.normal[0], f.normal[1], f.normal[2]),
                                                        direction(f.across[0], f.across[1], f.across[2])))));
      list += (list.empty() ? "#" : ",#") + std::to_string(add(fmt::format("ADVANCED_FACE('',(#{}),#{},.T.)", bound, plane)));
    }
    return add(fmt::format("MANIFOLD_SOLID_BREP('',#{})", add("CLOSED_SHELL('',(" + list + "))")));
  };
  // Ties a representation to a product definition and returns the representation's number, which
  // the parts need for their link to the board.
  const auto shape_of = [&](int definition, const std::string& items, const char* kind) {
    const int rep = add(fmt::format("{}('',({}),#{})", kind, items, context));
    add(fmt::format("SHAPE_DEFINITION_REPRESENTATION(#{},#{})", add(fmt::format("PRODUCT_DEFINITION_SHAPE('','',#{})", definition)), rep));
    return rep;
  };
  const int root = product(board_name);
  const int root_axis = origin();
  // The board itself has no solid, only an axis placement against which the parts are placed.
  const int root_rep = shape_of(root, "#" + std::to_string(root_axis), "SHAPE_REPRESENTATION");
  const auto boxes = body_boxes(board);
  const json* state = board.is_object() && board.contains("routing_state") ? &board["routing_state"] : nullptr;
  const json comps = state && state->contains("comps") && (*state)["comps"].is_array() ? (*state)["comps"] : json::array();
  bool first = true;
  for (const json& comp : comps) {
    const std::string ref = comp.is_array() && !comp.empty() && comp[0].is_string() ? comp[0].get<std::string>() : "";
    // A component without a designator gets no product and does not use up the `first` case below.
    if (ref.empty()) continue;
    const int part = product(ref);
    // Kept because the placement of the solids below must refer to this very occurrence.
    const int usage = place(root, part);
    // The part's bodies as solids, placed in the board's frame.
    if (const auto found = boxes.find(ref); found != boxes.end()) {
      // The part's axis equals the board's, so the transformation between them changes nothing:
      // the box coordinates are in the board's frame already.
      const int axis = origin();
      std::string items = "#" + std::to_string(axis);
      for (const Box& b : found->second) items += ",#" + std::to_string(solid(b));
      const int rep = shape_of(part, items, "ADVANCED_BREP_SHAPE_REPRESENTATION");
      const int moved = add(fmt::format("ITEM_DEFINED_TRANSFORMATION('','',#{},#{})", axis, root_axis));
      const int link = add(fmt::format("( REPRESENTATION_RELATIONSHIP('','',#{},#{}) "
                                       "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#{}) SHAPE_REPRESENTATION_RELATIONSHIP() )",
                                       rep, root_rep, moved));
      // Attaches the placement to the occurrence, not to the part's product in general.
      add(fmt::format("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#{},#{})", link,
                      add(fmt::format("PRODUCT_DEFINITION_SHAPE('','',#{})", usage))));
    }
    // Applies to the first component with a designator, whether or not it has bodies. The names
    // come from its sixth element, or from the designator when that is no string.
    if (first) {
      // This part's model is an assembly of its own.
      const std::string footprint = comp.size() > 5 && comp[5].is_string() ? comp[5].get<std::string>() : ref;
      place(part, product(footprint + " body"));
      place(part, product(footprint + " pin 1's lead"));
      first = false;
    }
  }
  // The time stamp is a constant and not the clock, so it does not vary between runs.
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('Zeziru Designer STEP export'),'2;1');\n"
         "FILE_NAME('" + step_text(board_name) + ".step','2026-01-01T00:00:00',(''),(''),'Zeziru Designer','Zeziru Designer','');\n"
         "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n" +
         data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Tries the open document's memory, then that document's board file, then the setup's file at the
// path. Unreadable or non-object JSON in the chosen file ends the search with none.
std::optional<json> board_at(Machine& m, const std::string& path) {
  // An open document's board in memory first, else its board file.
  const auto open = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::pair<json, std::string> {
    const auto doc = find_document(m.setup(), inst, path);
    if (doc == inst.documents.end()) return {nullptr, {}};
    // Copied out under the lock, so that the file can be read after it is released.
    return {doc->board_data, doc->board};
  });
  std::string file;
  if (open) {
    // A null board means the document holds none in memory, so its board file is used instead.
    if (!open->first.is_null()) return open->first;
    file = open->second;
  }
  // Reached with no running instance, no open document at the path, or one that names no board
  // file. The path is normalised to match the keys of the setup's files.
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
