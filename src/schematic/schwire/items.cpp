// zeziru_sch_items: the sheet's drawing items by kind, each with its item id
// and its geometry in millimetres; parts and pins are listed elsewhere.
#include <array>
#include <map>
#include <set>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"

namespace schwire {
namespace {

using nlohmann::json;

// Seeds one empty array per name in sch_items_reply, so counts reports 0 for a list without items
// instead of leaving it out. A name returned by list_of belongs here too, or its list would be
// missing whenever the sheet has no such item.
constexpr std::array<std::string_view, 9> kLists = {"wires",      "buses",      "busEntries", "labels", "powerPorts",
                                                    "junctions",  "noConnects", "texts",      "sheets"};

constexpr std::string_view kHint =
    "Ids are Zeziru items' kind plus a hash of their geometry: valid until the item changes; every edit verb answers "
    "the new ids. stacked lists ids that more than one object shares (objects on top of each other: a label over a "
    "label joins nets unseen). Zeziru's ports are listed as hierarchical labels (zeziru: port). Parts are in "
    "zeziru_schematic_data; pins in zeziru_sch_pins.";

// Net labels (N) and ports (P) share one list; entry_of tells them apart through the entry's kind,
// local or hierarchical. A letter without a list gives none, and sch_items_reply then skips the
// item, so it shows neither in the lists nor in counts.
std::optional<std::string_view> list_of(char kind) {
  switch (kind) {
    case 'W': return "wires";
    case 'B': return "buses";
    case 'E': return "busEntries";
    case 'N':
    case 'P': return "labels";
    case 'O': return "powerPorts";
    case 'J': return "junctions";
    case 'X': return "noConnects";
    case 'T': return "texts";
    case 'S': return "sheets";
    default: return std::nullopt;
  }
}

// The fields depend on the kind letter, but the id is set up front for all of them because the
// caller counts shared ids by it. Rotations are held as quarter turns and answered in degrees, so
// rot 3 reads as 270.
json entry_of(const SheetDump& dump, const SheetItem& item) {
  const double k = dump.k;
  json e = {{"id", item_id(item.key)}};
  const json at = point_to_mm(k, {item.x, item.y});
  switch (item.kind) {
    case 'W':
    case 'B': {
      // A polyline without points has no ends to show.
      json points = json::array();
      for (const Point& p : item.pts) points.push_back(point_to_mm(k, p));
      e["from"] = item.pts.empty() ? json(nullptr) : point_to_mm(k, item.pts.front());
      e["to"] = item.pts.empty() ? json(nullptr) : point_to_mm(k, item.pts.back());
      e["points"] = std::move(points);
      break;
    }
    case 'E':
      e["at"] = at;
      e["end"] = point_to_mm(k, {item.cx, item.cy});
      break;
    case 'N':
      e["text"] = item.text;
      e["kind"] = "local";
      e["at"] = at;
      e["rotation"] = item.rot * 90;
      break;
    case 'P':
      e["text"] = item.text;
      e["kind"] = "hierarchical";
      e["at"] = at;
      e["rotation"] = 0;
      e["zeziru"] = "port";
      e["widthMm"] = units_to_mm(k, item.w);
      break;
    case 'O':
      e["net"] = item.text;
      e["at"] = at;
      e["rotation"] = item.rot * 90;
      break;
    case 'J':
    case 'X': e["at"] = at; break;
    case 'T':
      e["text"] = item.text;
      e["at"] = at;
      e["rotation"] = item.rot * 90;
      break;
    case 'S': {
      json pins = json::array();
      for (const SheetEntry& entry : item.entries) {
        // A sheet entry holds a side and a distance instead of coordinates, so its point is worked
        // out from the sheet symbol.
        pins.push_back({{"name", entry.name}, {"at", point_to_mm(k, sheet_entry_point(item, entry.side, entry.distance))}});
      }
      e["name"] = item.text;
      e["file"] = item.file;
      e["at"] = at;
      e["sizeMm"] = json::array({units_to_mm(k, item.w), units_to_mm(k, item.h)});
      e["pins"] = std::move(pins);
      break;
    }
    default: break;
  }
  return e;
}

}  // namespace

json sch_items(const json& args) {
  auto dump = read_sheet_dump(args);
  if (!dump) return std::move(dump.error());
  return sch_items_reply(*dump, args);
}

json sch_items_reply(const SheetDump& sheet, const json& args) {
  const SheetDump* dump = &sheet;
  // Without a filter all lists are asked for. An array switches filtering on even when it is
  // empty, so kinds [] lists nothing; a kinds value that is not an array leaves the filter off.
  std::optional<std::set<std::string>> filter;
  if (const json* kinds = support::member(args, "kinds"); kinds != nullptr && kinds->is_array()) {
    filter.emplace();
    for (const json& k : *kinds) {
      if (k.is_string()) filter->insert(k.get<std::string>());
    }
  }
  const auto asked = [&](std::string_view list) { return !filter || filter->contains(std::string(list)); };
  std::map<std::string_view, json> lists;
  for (std::string_view name : kLists) lists[name] = json::array();
  // Counts per list and id together, so equal ids in two different lists are not reported as
  // stacked. The string_view in the key points at a literal from list_of, which outlives the map.
  std::map<std::pair<std::string_view, std::string>, std::size_t> ids;
  for (const SheetItem& item : dump->items) {
    const auto list = list_of(item.kind);
    if (!list || !asked(*list)) continue;
    json entry = entry_of(*dump, item);
    // The id has to be read before the entry is moved into its list on the next line.
    ++ids[{*list, entry["id"].get<std::string>()}];
    lists[*list].push_back(std::move(entry));
  }
  json counts = json::object();
  // Sizes are taken before the lists are moved into the reply. A list the filter left out also
  // shows 0 here, so a 0 under a filter does not mean that the sheet has none.
  for (const auto& [name, entries] : lists) counts[std::string(name)] = entries.size();
  json stacked = json::array();
  std::vector<std::tuple<std::string, std::string, std::size_t>> shared;
  for (const auto& [key, count] : ids) {
    if (count >= 2) shared.emplace_back(std::string(key.first), key.second, count);
  }
  std::ranges::sort(shared);
  for (auto& [kind, id, count] : shared) stacked.push_back({{"kind", kind}, {"id", id}, {"count", count}});
  json reply = {{"success", true}, {"sheet", dump->sheet}, {"units", "mm"}, {"counts", std::move(counts)},
                {"stacked", std::move(stacked)}, {"_hint", kHint}};
  for (auto& [name, entries] : lists) {
    // An asked list is present even when empty, while one filtered out has no key at all.
    if (asked(name)) reply[std::string(name)] = std::move(entries);
  }
  return reply;
}

}  // namespace schwire
