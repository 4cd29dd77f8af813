// The played IPC-2581 output: one revision B document of the board in mm,
// its copper layers and drill layer, the pcb step's profile (the outline),
// each copper layer's pads and vias (Pad on a standard primitive), tracks
// (Line), arcs (Arc) and pour fills (Contour), by net, and the drill layer's
// holes.
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <numbers>

#include "fields.hpp"
#include "played/exchange.hpp"
#include "played/played.hpp"

namespace standin::played {
namespace {

using nlohmann::json;

std::string mm(double units) { return fmt::format("{:.6f}", units / kUnitsPerMm); }
// A size to 0.1 micron.
std::string mm3(double units) { return fmt::format("{:.4f}", units / kUnitsPerMm); }

// Text for an attribute value.
std::string attr(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab, newline and return have no place in XML 1.0.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
    }
  }
  return out;
}

// Reads `ring[0]` at once, so the ring must not be empty; the callers pass rings of at least three
// points. The last step returns to the start: a triangle gives one PolyBegin and three segments,
// to points 1, 2 and 0.
std::string polygon(std::vector<Point> ring, const std::string& indent) {
  std::string out = indent + "<Polygon>\n";
  out += fmt::format("{}  <PolyBegin x=\"{}\" y=\"{}\"/>\n", indent, mm(static_cast<double>(ring[0][0])), mm(static_cast<double>(ring[0][1])));
  for (std::size_t k = 1; k <= ring.size(); ++k) {
    const Point& p = ring[k % ring.size()];
    out += fmt::format("{}  <PolyStepSegment x=\"{}\" y=\"{}\"/>\n", indent, mm(static_cast<double>(p[0])), mm(static_cast<double>(p[1])));
  }
  return out + indent + "</Polygon>\n";
}

// Relies on `polygon()` writing exactly one opening and one closing Polygon tag; 9 and 10 are the
// lengths of those tags. The ring must hold at least one point here too.
std::string cutout(const std::vector<Point>& ring, const std::string& indent) {
  std::string p = polygon(ring, indent);
  // The same outline under the Cutout name.
  p.replace(p.find("<Polygon>"), 9, "<Cutout>");
  p.replace(p.rfind("</Polygon>"), 10, "</Cutout>");
  return p;
}

}  // namespace

std::string ipc2581_document(const json& board, std::int64_t copper, const std::string& stem) {
  const auto layers = exchange_layers(board, copper);
  const json& state = routing_state_of(board);
  // The standard primitives the pads use, by id, with their element.
  std::map<std::string, std::string> primitives;
  // Besides returning the id, this registers the primitive on first use. The dictionary stands
  // ahead of the features in the document, so the features are built into a string of their own
  // first, and `primitives` is complete when it is written.
  const auto primitive = [&](const ExchangePad& p) {
    const bool disc = p.round && std::abs(p.w - p.h) < 0.5;
    // The id is made from the printed sizes, for example CIRCLE_0.6000 or RECT_1.0000x0.5000, so
    // pads that print alike share one entry. Round pads whose sides differ by less than half a
    // unit count as discs.
    const std::string id = disc ? "CIRCLE_" + mm3(p.w) : (p.round ? "OVAL_" : "RECT_") + mm3(p.w) + "x" + mm3(p.h);
    if (!primitives.contains(id)) {
      primitives[id] = disc      ? fmt::format("<Circle diameter=\"{}\"/>", mm3(p.w))
                       : p.round ? fmt::format("<Oval width=\"{}\" height=\"{}\"/>", mm3(p.w), mm3(p.h))
                                 : fmt::format("<RectCenter width=\"{}\" height=\"{}\"/>", mm3(p.w), mm3(p.h));
    }
    return id;
  };

  // The features of each copper layer, grouped by net.
  std::string features;
  for (std::size_t k = 0; k < layers.size(); ++k) {
    const std::int64_t id = layers[k].id;
    // A set holds its pads before its other features.
    std::map<std::string, std::string> by_net, pads_by_net;
    const json& polys = json_list(state, "polys");
    for (std::size_t i = polys.size(); i-- > 0;) {
      for (const Copper& fill : pour_fills(board, i)) {
        // Fills of other layers are passed over, and so are rings too short for `polygon()`.
        if (!fill.on(id) || fill.path.size() < 3) continue;
        std::string& s = by_net[fill.net];
        s += "          <Features>\n            <Contour>\n" + polygon(fill.path, "              ");
        // Holes become cutouts inside their own contour, so they take away only from this fill and
        // not from other copper.
        for (const auto& hole : fill.holes) {
          if (hole.size() >= 3) s += cutout(hole, "              ");
        }
        s += "            </Contour>\n          </Features>\n";
      }
    }
    for (const json& t : json_list(state, "tracks")) {
      if (number_at(t, 5) != static_cast<double>(id)) continue;
      by_net[text_at_or_empty(t, 6)] += fmt::format(
          "          <Features>\n            <Line startX=\"{}\" startY=\"{}\" endX=\"{}\" endY=\"{}\">\n"
          "              <LineDesc lineEnd=\"ROUND\" lineWidth=\"{}\"/>\n            </Line>\n          </Features>\n",
          mm(number_at(t, 0)), mm(number_at(t, 1)), mm(number_at(t, 2)), mm(number_at(t, 3)), mm(number_at(t, 4)));
    }
    for (const json& a : json_list(state, "arcs")) {
      if (number_at(a, 6) != static_cast<double>(id)) continue;
      const double cx = number_at(a, 0), cy = number_at(a, 1), r = number_at(a, 2);
      // Stored angles are thousandths of a degree: 90000 becomes 90 degrees and then about 1.5708
      // radians.
      const double s0 = number_at(a, 3) / 1000.0 * std::numbers::pi / 180, s1 = number_at(a, 4) / 1000.0 * std::numbers::pi / 180;
      // The end points are worked out from centre, radius and angles. The arc runs
      // counter-clockwise from the first angle to the second, hence the fixed clockwise="false";
      // swapping the ends would describe the other part of the circle.
      by_net[text_at_or_empty(a, 7)] += fmt::format(
          "          <Features>\n            <Arc startX=\"{}\" startY=\"{}\" endX=\"{}\" endY=\"{}\" centerX=\"{}\" centerY=\"{}\" "
          "clockwise=\"false\">\n              <LineDesc lineEnd=\"ROUND\" lineWidth=\"{}\"/>\n            </Arc>\n"
          "          </Features>\n",
          mm(cx + r * std::cos(s0)), mm(cy + r * std::sin(s0)), mm(cx + r * std::cos(s1)), mm(cy + r * std::sin(s1)), mm(cx), mm(cy),
          mm(number_at(a, 5)));
    }
    for (const ExchangePad& p : exchange_pads(board, id)) {
      std::string& s = pads_by_net[p.net];
      s += "          <Pad>\n";
      // Right angle turns are already in the width and height with a turn of 0, so an Xform
      // appears only for other angles. For a pad at 45 degrees it carries 45 and the primitive
      // keeps the unturned sizes.
      if (p.turn != 0) s += fmt::format("            <Xform rotation=\"{:g}\"/>\n", p.turn);
      s += fmt::format("            <Location x=\"{}\" y=\"{}\"/>\n            <StandardPrimitiveRef id=\"{}\"/>\n          </Pad>\n",
                       mm(p.x), mm(p.y), primitive(p));
    }
    features += fmt::format("        <LayerFeature layerRef=\"{}\">\n", attr(layers[k].name));
    // The loop below walks `by_net` alone, so a net with pads but no tracks, arcs or fills on this
    // layer needs an empty entry or its pads would be lost. `try_emplace` leaves existing bodies
    // as they are.
    for (const auto& [net, body] : pads_by_net) by_net.try_emplace(net);
    for (const auto& [net, body] : by_net) {
      const auto pads = pads_by_net.find(net);
      features += (net.empty() ? std::string("          <Set>\n") : "          <Set net=\"" + attr(net) + "\">\n") +
                  (pads == pads_by_net.end() ? std::string() : pads->second) + body + "          </Set>\n";
    }
    features += "        </LayerFeature>\n";
  }
  features += "        <LayerFeature layerRef=\"drill\">\n";
  std::size_t n = 0;
  // Each hole gets a set of its own, and the names count H1, H2 and so on through the list of
  // `exchange_holes()`, vias before pads.
  for (const ExchangeHole& h : exchange_holes(board)) {
    features += (h.net.empty() ? std::string("          <Set>\n") : "          <Set net=\"" + attr(h.net) + "\">\n") +
                fmt::format("            <Hole name=\"H{}\" diameter=\"{}\" platingStatus=\"PLATED\" plusTol=\"0\" minusTol=\"0\" "
                            "x=\"{}\" y=\"{}\"/>\n          </Set>\n",
                            ++n, mm(h.drill), mm(h.x), mm(h.y));
  }
  features += "        </LayerFeature>\n";

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IPC-2581 revision=\"B\" xmlns=\"http://webstds.ipc.org/2581\">\n";
  out += "  <Content roleRef=\"Owner\">\n    <FunctionMode mode=\"FABRICATION\"/>\n    <StepRef name=\"pcb\"/>\n";
  for (const ExchangeLayer& l : layers) out += "    <LayerRef name=\"" + attr(l.name) + "\"/>\n";
  out += "    <LayerRef name=\"drill\"/>\n    <DictionaryStandard units=\"MILLIMETER\">\n";
  // Runs after the features of all layers are built, since only then are all ids known.
  for (const auto& [id, element] : primitives) {
    out += "      <EntryStandard id=\"" + id + "\">\n        " + element + "\n      </EntryStandard>\n";
  }
  out += "    </DictionaryStandard>\n  </Content>\n";
  out += "  <LogisticHeader>\n    <Role id=\"Owner\" roleFunction=\"SENDER\"/>\n    <Enterprise id=\"Zeziru\" code=\"NONE\"/>\n"
         "    <Person name=\"Zeziru Designer\" enterpriseRef=\"Zeziru\" roleRef=\"Owner\"/>\n  </LogisticHeader>\n";
  out += "  <Ecad name=\"" + attr(stem) + "\">\n    <CadHeader units=\"MILLIMETER\"/>\n    <CadData>\n";
  for (std::size_t k = 0; k < layers.size(); ++k) {
    // The side follows from the place in the stack: four layers give TOP, INTERNAL, INTERNAL,
    // BOTTOM. These names pass through the same `attr()` as the layerRef values, so the two match.
    const char* side = k == 0 ? "TOP" : k + 1 == layers.size() ? "BOTTOM" : "INTERNAL";
    out += fmt::format("      <Layer name=\"{}\" layerFunction=\"SIGNAL\" side=\"{}\" polarity=\"POSITIVE\"/>\n", attr(layers[k].name), side);
  }
  out += "      <Layer name=\"drill\" layerFunction=\"DRILL\" side=\"ALL\" polarity=\"POSITIVE\"/>\n";
  out += "      <Step name=\"pcb\">\n        <Datum x=\"0\" y=\"0\"/>\n";
  const auto outline = outline_polygon(json_list(state, "outline"));
  // An outline of fewer than three points leaves the Profile element out, which also keeps
  // `polygon()` from reading an empty ring.
  if (outline.size() >= 3) out += "        <Profile>\n" + polygon(outline, "          ") + "        </Profile>\n";
  out += features;
  out += "      </Step>\n    </CadData>\n  </Ecad>\n</IPC-2581>\n";
  return out;
}

}  // namespace standin::played
