/*
 * Supplies the catalogue text for the verbs that edit or build a board, as one JSON array fixed at
 * compile time. The entries describe a shared cycle: read the board and its revision, pass that as
 * expectedRevision, and take the new revision from the reply, with stale_board as the refusal if
 * the board changed in between. Not every verb takes part; build_board, for one, takes no
 * expectedRevision because it writes a new file. Units, defaults and error codes live only in
 * prose strings here, so they must be kept in step with the verbs by hand.
 */
#include "verbs/catalogue_data.hpp"

namespace verbs::catalogue {

// Board editing and building.
// One raw literal per entry, joined by the compiler into one JSON array, so no
// single literal comes near the 16 KB literal limit of the Windows compiler.
std::string_view board_edit_entries() {
  // Raw literals leave backslashes alone, so what is typed is what the JSON parser sees:
  // {pad:\"U1.3\"} needs its backslashes to keep the quotes inside a JSON string, and
  // C:\\work\\Buck.SchDoc parses to a path with single backslashes. input and output map a field
  // to a description, whereas example holds real argument values, so numbers and arrays there stay
  // unquoted, as in "width": 0.5. An entry without pitfalls keeps an empty array, so the key is
  // present in each one. The returned view points at static storage: it owns nothing and stays
  // valid for the life of the program.
  return R"json([
  {
    "name": "route_net",
    "timeoutSeconds": 300,
    "summary": "Route one net as tracks, segment by segment; a waypoint on another layer drops a via there. One undo step, read back.",
    "input": {
      "net": "string (required)",
      "width": "mm (default 0.25)",
      "layer": "F.Cu|B.Cu|In<n>.Cu or an Zeziru layer id (default F.Cu)",
      "viaSize": "mm (default 0.6)",
      "viaDrill": "mm (default 0.3)",
      "paths": "[[waypoint,...]] - a waypoint is [x,y], {x,y,layer} or {pad:\"U1.3\"}",
      "expectedRevision": "string (optional) - the revision you last read; refused with stale_board if the board changed",
      "boardId": "string (optional) - refused with board_mismatch unless this is the current board",
      "expectPath": "string (optional)"
    },
    "output": {
      "revision": "string - the board after the edit",
      "applied": "int",
      "failed": "int",
      "results": "[ok|err:...] per segment/via",
      "unconnected": "int",
      "counts": "{tracks, vias, ...}",
      "state": "the full zeziru_routing_state after"
    },
    "example": {
      "net": "VOUT",
      "width": 0.5,
      "paths": [[{"pad": "L1.2"}, [120.0, 90.0], {"pad": "C6.1"}]]
    },
    "related": ["routing_state", "place_vias", "remove_items", "ripup_nets"],
    "hint": "Coordinates are mm in Zeziru's frame, the same as zeziru_routing_state. There is no clearance check here yet: run your own DRC (Loomcraft's gate) or zeziru_run_drc after.",
    "pitfalls": [
      "Needs the board current.",
      "A net name must already exist on the board (nets come from the schematic / pads)."
    ]
  },
)json" R"json(
  {
    "name": "edit_tracks",
    "timeoutSeconds": 300,
    "summary": "Change given tracks: width, layer or ends, by the id routing_state gives each track (or its start, end and layer). One undo step, on the track's own net. set_track_width works by net or class.",
    "input": {
      "filePath": "the board (default the current one)",
      "tracks": "[{id, width?, layer?, start?: [x, y], end?: [x, y]}] mm; id is the track's handle from routing_state (required)",
      "dryRun": "bool, default false: answer the plan and change nothing",
      "expectedRevision": "optional: refused with stale_board if the board changed"
    },
    "output": {
      "results": "[ok|err:...] per op",
      "changes": "[{id, newId, before, after}]",
      "verified": "bool: every change read back",
      "revision": "string",
      "state": "the board after"
    },
    "example": {
      "tracks": [{"id": "track-0a1b2c3d4e", "width": 0.5}]
    },
    "related": ["routing_state", "set_track_width", "routing_drc", "remove_items"],
    "hint": "A track's id changes when the track does. The board is left unsaved: zeziru_save keeps it.",
    "pitfalls": [
      "Moving an end can leave the track off its pad: check routing_state's unconnected or run routing_drc."
    ]
  },
)json" R"json(
  {
    "name": "place_parts",
    "timeoutSeconds": 600,
    "summary": "Put footprints from a library on the current board at given positions, rotations and sides, each read back. Designators already on the board are refused before anything is placed. place_on_pcb and test_board make or add to a test board with no position.",
    "input": {
      "filePath": "the board (default the current one)",
      "libraryPath": "the .PcbLib, when every part comes from one",
      "parts": "[{library, footprint, ref?, value?, x, y, rotation?: 0, side?: top|bottom, nets?: {pad: net}}] mm and degrees (required)",
      "dryRun": "bool, default false: answer the plan and change nothing",
      "expectedRevision": "optional: refused with stale_board if the board changed"
    },
    "output": {
      "results": "[ok|err:...] per part",
      "placed": "[{ref, footprint, x, y, rotation, side}]",
      "revision": "string",
      "unconnected": "int",
      "counts": "{...}"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "parts": [{"library": "C:/proj/Parts.PcbLib", "ref": "R9", "footprint": "R0603", "x": 12.0, "y": 8.0, "rotation": 90}]
    },
    "related": ["move_parts", "edit_parts", "remove_parts", "update_pcb", "routing_state"],
    "hint": "On a board with a schematic, parts normally arrive through update_pcb. The board is left unsaved: zeziru_save keeps it.",
    "pitfalls": [
      "A net in nets must already exist on the board.",
      "A footprint missing from the library places nothing from that library."
    ]
  },
)json" R"json(
  {
    "name": "move_parts",
    "timeoutSeconds": 300,
    "summary": "Move, rotate and flip placed components (side top or bottom; flip:true turns a part over); each part is read back to 0.001 mm, the exact rotation and its side. One undo step.",
    "input": {
      "parts": "[{ref, x, y, rotation, side?: top|bottom, flip?: bool}] - mm and degrees, Zeziru's frame; or {ref, dx, dy} to move by an offset; rotation and side kept when left out",
      "expectedRevision": "string (optional) - the revision you last read; refused with stale_board if the board changed",
      "boardId": "string (optional) - refused with board_mismatch unless this is the current board",
      "expectPath": "string (optional)"
    },
    "output": {
      "revision": "string",
      "results": "[ok|err:...]",
      "mismatches": "[{ref, asked, got}] when a part did not land where asked (errorCode readback_mismatch)"
    },
    "example": {
      "parts": [{"ref": "U1", "x": 112.0, "y": 92.0, "rotation": 90}]
    },
    "related": ["routing_state", "route_net"],
    "hint": "Rotation is absolute, not a delta. A part flipped to the bottom is mirrored by Zeziru; give the rotation you want as seen from the top.",
    "pitfalls": [
      "Flipping a part leaves its tracks where they were: they no longer reach its pads on the other side. Re-route after a flip."
    ]
  },
)json" R"json(
  {
    "name": "place_vias",
    "timeoutSeconds": 300,
    "summary": "Place vias (through, top to bottom). One undo step, read back.",
    "input": {
      "vias": "[{net, x, y, size, drill}] - mm",
      "expectedRevision": "string (optional) - the revision you last read; refused with stale_board if the board changed",
      "boardId": "string (optional) - refused with board_mismatch unless this is the current board",
      "expectPath": "string (optional)"
    },
    "output": {
      "revision": "string",
      "results": "[ok|err:...]",
      "counts": "{vias, ...}"
    },
    "example": {
      "vias": [{"net": "GND", "x": 110.0, "y": 90.0, "size": 0.6, "drill": 0.3}]
    },
    "related": ["route_net", "routing_state"],
    "hint": "Through vias, top to bottom, on the named net. Heatsink vias under a pad: place them here, then pour or route to them.",
    "pitfalls": []
  },
)json" R"json(
  {
    "name": "remove_items",
    "timeoutSeconds": 300,
    "summary": "Delete specific free tracks and vias, given exactly as zeziru_routing_state returned them. One undo step.",
    "input": {
      "tracks": "[{start{x,y}, end{x,y}, layer}]",
      "vias": "[{position{x,y}}] or [{x,y}]",
      "expectedRevision": "string (optional) - the revision you last read; refused with stale_board if the board changed",
      "boardId": "string (optional) - refused with board_mismatch unless this is the current board",
      "expectPath": "string (optional)"
    },
    "output": {
      "revision": "string",
      "results": "[ok|err:not found]"
    },
    "example": {
      "vias": [{"x": 110.0, "y": 90.0}]
    },
    "related": ["ripup_nets", "routing_state"],
    "hint": "Undo a bad segment or via without touching the rest of the net; zeziru_ripup_nets clears a whole net.",
    "pitfalls": [
      "Matching is exact to the internal unit: pass the coordinates you read, not rounded ones."
    ]
  },
)json" R"json(
  {
    "name": "ripup_nets",
    "timeoutSeconds": 300,
    "summary": "Delete every free track, arc and via on each named net. One undo step.",
    "input": {
      "nets": "[string]",
      "expectedRevision": "string (optional) - the revision you last read; refused with stale_board if the board changed",
      "boardId": "string (optional) - refused with board_mismatch unless this is the current board",
      "expectPath": "string (optional)"
    },
    "output": {
      "revision": "string",
      "results": "[ok:<deleted count>]"
    },
    "example": {
      "nets": ["SW", "VOUT"]
    },
    "related": ["remove_items", "route_net"],
    "hint": "Pours are not touched.",
    "pitfalls": []
  },
)json" R"json(
  {
    "name": "apply_pours",
    "timeoutSeconds": 600,
    "summary": "Add solid polygon pours from outlines and pour them, each with its own connect style (solid joints or thermal spokes), plus pour keepouts (polygon cutouts); answers each pour's real poured copper area. One undo step.",
    "input": {
      "pours": "[{net, layer (F.Cu|B.Cu|In<n>.Cu), points:[[x,y]...] mm, order?: pour order (1 = poured first), name?: polygon name, connect?: direct|relief|none, reliefWidth?: mm spoke width, reliefGap?: mm air gap (not settable by script on AD 26: Zeziru keeps 10 mil and notes[] says so), reliefEntries?: 2|4, removeDead?: bool (default true), removeSmallIslands?: bool (default false: connected copper of any size stays, as in KiCad; true = Zeziru's own 2500 sq mil island filter), minNeck?: mm - copper narrower than this is removed (KiCad's zone min thickness), solidPads?: [[x1,y1,x2,y2]] mm - pads completely inside each rect join THIS pour solid whatever its connect (KiCad's small solid joint zone over a pad; Zeziru pours nothing for a same-net polygon inside another)}]",
      "cutouts": "(optional) [{layer, points:[[x,y]...] mm, name?}] - areas every pour on that layer stays out of (KiCad's pour keepout); landed before the pours",
      "expectedRevision": "string (optional) - refused with stale_board if the board changed since you read it"
    },
    "output": {
      "results": "[ok:<polygon name>|err:...]",
      "zones": "[{net, layer, outline, filledMm2, islands, filled}]",
      "filledAreaByLayerMm2": "{F.Cu: mm2, ...}",
      "unfilled": "[zone] that poured nothing",
      "revision": "string"
    },
    "example": {
      "pours": [{"net": "GND", "layer": "B.Cu", "points": [[0, 0], [28, 0], [28, 20], [0, 20]], "connect": "relief", "reliefWidth": 0.35, "reliefGap": 0.25}, {"net": "SW", "layer": "F.Cu", "points": [[10, 5], [16, 5], [16, 9], [10, 9]], "connect": "direct", "order": 1}],
      "cutouts": [{"layer": "F.Cu", "points": [[20, 2], [22, 2], [22, 4], [20, 4]], "name": "Kelvin tap"}]
    },
    "related": ["pour_state", "repour", "remove_pours", "routing_state", "set_design_rules"],
    "hint": "connect writes a PolygonConnect rule 'OvixPC <name>' scoped IsNamedPolygon('<name>') that outranks the board's own, so a power patch can join its pads solid while the ground pour keeps spokes. Without connect the board's Polygon Connect Style applies (Zeziru's default is 4 relief spokes of 10 mil, a current neck). Clearance comes from the board's Clearance rule. Dead copper is removed unless removeDead is false.",
    "pitfalls": [
      "Needs the board current.",
      "The outline need not repeat its first point.",
      "A name already on the board gets a ' 2' suffix: read the real name from results."
    ]
  },
)json" R"json(
  {
    "name": "remove_pours",
    "timeoutSeconds": 300,
    "summary": "Delete polygon pours by net (and layer), or all of them, and the pour keepouts (cutouts) apply_pours made. Tracks and vias are untouched.",
    "input": {
      "pours": "(optional) \"all\" or [{net, layer?} | {name} - one pour by the name apply_pours answered]",
      "cutouts": "(optional) \"all\" or [{layer}] - only the cutouts apply_pours landed (named Ovix...)",
      "expectedRevision": "string (optional) - refused with stale_board if the board changed since you read it"
    },
    "output": {
      "removed": "int",
      "cutoutsRemoved": "int",
      "rulesRemoved": "int - OvixPC connect rules whose pour is gone",
      "revision": "string"
    },
    "example": {
      "pours": [{"net": "GND"}]
    },
    "related": ["apply_pours", "ripup_nets"],
    "hint": "Use before re-pouring a changed plan; the connect rules of removed pours go with them. zeziru_ripup_nets clears copper.",
    "pitfalls": []
  },
)json" R"json(
  {
    "name": "repour",
    "timeoutSeconds": 600,
    "summary": "Repour every polygon on the board (Zeziru's Repour All) and answer the copper after. Runs outside the script engine so scoped rules apply.",
    "input": {
      "inScript": "bool (default false) - repour from inside the agent instead (scoped rules then match nothing)"
    },
    "output": {
      "zones": "[...]",
      "filledAreaByLayerMm2": "{...}",
      "unfilled": "[...]",
      "run": "{helperExited, seconds, agentStart}"
    },
    "example": {},
    "related": ["pour_state", "apply_pours"],
    "hint": "Run after moving parts or copper that pours flow around. Zeziru evaluates rule queries through its scripting system, so a repour from inside the resident agent ignores every scoped rule (a pour's own connect style, net-class clearances); this verb stops the agent, repours, and starts it again (a few seconds). apply_pours does the same on its own when it wrote connect rules.",
    "pitfalls": [
      "Needs the board current.",
      "The agent restarts: a verb sent meanwhile waits for it."
    ]
  },
)json" R"json(
  {
    "name": "build_board",
    "timeoutSeconds": 900,
    "summary": "Build a NEW board from a parts list and a netlist: outline (rounded corners allowed), every footprint from one PcbLib placed by its own origin, pad nets assigned, saved; then read back pin by pin.",
    "input": {
      "pcbPath": "string (required) - the .PcbDoc to write",
      "libraryPath": "string (required) - the .PcbLib holding every footprint",
      "outline": "{rect:[x0,y0,w,h], cornerRadius?} or {points:[[x,y]...]} (mm)",
      "parts": "[{ref, footprint, x, y, rotation, comment?}] (mm, degrees; x,y is the footprint's own origin)",
      "nets": "{net: [\"R1.1\", \"U1.3\", ...]}"
    },
    "output": {
      "placed": "int",
      "padsWired": "int",
      "missingParts": "[ref]",
      "wrongPins": "[{pin, want, got}]",
      "revision": "string",
      "unconnected": "int - the ratsnest to route",
      "counts": "{...}"
    },
    "example": {
      "pcbPath": "C:/designs/buck/buck.PcbDoc",
      "libraryPath": "C:/designs/buck/Buck.PcbLib",
      "outline": {"rect": [0, 0, 28, 20], "cornerRadius": 1},
      "parts": [{"ref": "U1", "footprint": "SOT-23-6", "x": 12, "y": 10, "rotation": 0}],
      "nets": {"GND": ["U1.1"]}
    },
    "related": ["routing_state", "set_outline", "install_library"],
    "hint": "The board Loomcraft's Zeziru project builds from its netlist. Footprint pad names must match the netlist's pin numbers (R1.1 = pad 1 of R1). Coordinates are Zeziru's frame (y up).",
    "pitfalls": [
      "The library must open in this Zeziru; a footprint missing from it refuses the whole build (footprint_not_found).",
      "A new board each call: pcbPath is overwritten."
    ]
  },
)json" R"json(
  {
    "name": "set_outline",
    "timeoutSeconds": 120,
    "summary": "Reshape the current board's outline (a rectangle with rounded corners, or a polygon). One undo step.",
    "input": {
      "outline": "{rect:[x0,y0,w,h], cornerRadius?} or {points:[[x,y]...]} (mm)",
      "expectedRevision": "string (optional) - refused with stale_board if the board changed"
    },
    "output": {
      "vertices": "int",
      "revision": "string",
      "outlineEdges": "[{kind: line|arc, ...}]"
    },
    "example": {
      "outline": {"rect": [0, 0, 28, 20], "cornerRadius": 1}
    },
    "related": ["build_board", "routing_state", "repour"],
    "hint": "Rounding corners: pass the same rectangle with cornerRadius (1 mm is a common default).",
    "pitfalls": [
      "Needs the board current."
    ]
  },
)json" R"json(
  {
    "name": "set_design_rules",
    "timeoutSeconds": 300,
    "summary": "Write a fab's design rules into the current board: clearance, track width, routing via style, hole size, annular ring, hole-to-hole and board-edge clearance (mm).",
    "input": {
      "fab": "jlcpcb - fill every value left out from JLCPCB's published limits for this board's layers and copper weight",
      "costlier": "with fab: allow JLCPCB's surcharged small vias (0.15/0.25 mm) instead of 0.3/0.5",
      "scope": "all (default): every rule of each kind, each keeping its own scope | board: only the board-wide rule of each kind (scope All), so net-class, net and query rules keep their own values; a kind with only scoped rules is skipped, not created (a new rule would outrank them). all-only is the same as board",
      "raiseOnly": "bool, default false: raise a minimum only where it is below the value given, never lower a tighter one; preferred and maximum values move only when they would fall below the new minimum",
      "clearance": "mm",
      "trackWidth": "{min, preferred?, max?} mm",
      "via": "{diameter:{min, preferred?, max?}, drill:{min, preferred?, max?}} mm",
      "hole": "{min, max?} mm",
      "annularRing": "mm",
      "holeToHole": "mm",
      "edgeClearance": "mm - copper to the board edge (the rule it creates is scoped OnCopper; silkscreen keeps its own rules)",
      "polygonConnect": "the board's catch-all polygon connect style: direct|relief|none, or {style, reliefWidth: mm, reliefEntries: 2|4} (per-pour rules from apply_pours keep theirs)"
    },
    "output": {
      "landed": "[{kind, rulesWritten, rulesKept, scopedLeft, created}]",
      "failed": "[{kind, error}]",
      "skipped": "[{kind, reason: no_board_wide_rule, scopedRules}] with scope board",
      "scope": "all|board",
      "raiseOnly": "bool",
      "rules": "the board's rules after"
    },
    "example": {
      "clearance": 0.15,
      "trackWidth": {"min": 0.15},
      "via": {"diameter": {"min": 0.45}, "drill": {"min": 0.2}},
      "hole": {"min": 0.2},
      "edgeClearance": 0.3
    },
    "related": ["read_rules", "rules_by_kind", "build_board"],
    "hint": "Loomcraft's `rules use` calls this with the fab pack's numbers (ovix/fabvault). Each kind is written separately, so one this Zeziru build lacks fails alone.",
    "pitfalls": [
      "Needs the board current.",
      "Every existing rule of a kind gets the values; rule scopes are kept, except an Ovix edge rule an earlier bridge scoped to All, which becomes OnCopper (#26)."
    ]
  },
)json" R"json(
  {
    "name": "add_rule",
    "timeoutSeconds": 60,
    "summary": "Add one SCOPED design rule that set_design_rules' board-wide values cannot express: a net's or class's clearance or width, a length limit, a matched-length group, a differential pair's width and gap, a routing via style, or how a net's pads join a pour (direct, relief, none).",
    "input": {
      "kind": "clearance|width|length|matched|diffpair|via|polyconnect",
      "name": "string - the rule is named 'Ovix <name>'; the same name replaces it",
      "scope1": "Zeziru query, e.g. InNet('SW'), InNetClass('DDR_D0'), InDifferentialPair('USB')",
      "scope2": "query (default All; clearance, and polyconnect: the polygon, e.g. InPolygon('GND pour'))",
      "style": "polyconnect: direct | relief | none",
      "reliefWidth": "mm, polyconnect relief spokes",
      "reliefEntries": "2 | 4, polyconnect relief",
      "gap": "mm (clearance; diffpair: the pair's gap)",
      "min": "mm (width; length)",
      "preferred": "mm (width, optional)",
      "max": "mm (width, optional; length: required)",
      "tolerance": "mm (matched)",
      "width": "mm (diffpair)",
      "minWidth": "diffpair, optional",
      "maxWidth": "diffpair, optional",
      "minGap": "diffpair, optional",
      "maxGap": "diffpair, optional",
      "maxUncoupled": "mm, diffpair, optional",
      "size": "mm (via)",
      "drill": "mm (via)",
      "minSize": "via, optional",
      "maxSize": "via, optional",
      "minDrill": "via, optional",
      "maxDrill": "via, optional",
      "comment": "optional",
      "remove": "bool - delete the Ovix rule of this kind and name instead"
    },
    "output": {
      "name": "string",
      "priority": "int (1 = first of its kind)"
    },
    "example": {
      "kind": "clearance",
      "name": "SW node",
      "scope1": "InNet('SW')",
      "scope2": "All",
      "gap": 0.3
    },
    "related": ["set_design_rules", "read_rules", "routing_drc"],
    "hint": "Loomcraft's net clearances (a switch node kept farther from everything) land here. A scope with a typo matches nothing and DRC then passes silently: check it in the rules editor (Test Queries).",
    "pitfalls": [
      "Needs the board current.",
      "One rule per call."
    ]
  },
)json" R"json(
  {
    "name": "build_schematic",
    "timeoutSeconds": 900,
    "summary": "Draw a design's schematic from its netlist with the project library's symbols, inside a new project (.PrjPcb with the board and libraries), compile it, and check its netlist pin by pin.",
    "input": {
      "schPath": "string - the .SchDoc to write",
      "libraryPath": "string - the project .SchLib",
      "parts": "[{ref, symbol: LibReference in the SchLib, block?: column name (input, core, output...), comment?: value, footprint?: its footprint in pcbLibPath (the part's PCB model link)}]",
      "nets": "{net: [\"U1.3\", ...]} - pins of parts not on the sheet are ignored",
      "projectPath": "(optional) .PrjPcb, default beside the sheet",
      "pcbPath": "(optional) the board, listed in the project",
      "pcbLibPath": "(optional)",
      "title": "optional",
      "number": "optional",
      "revision": "optional",
      "drawnBy": "optional"
    },
    "output": {
      "projectSaved": "bool: the project file, which the bridge writes and Zeziru then holds as changed, saved so closing Zeziru does not ask",
      "sch": "path",
      "project": "path",
      "placed": "int",
      "wires": "int",
      "labels": "int",
      "pinsWithoutNet": "ref.pin;...",
      "mismatches": "[{net, missing, extra}]",
      "compileErrors": "[..]"
    },
    "example": {
      "schPath": "C:\\work\\Buck.SchDoc",
      "libraryPath": "C:\\work\\library\\Buck.SchLib",
      "parts": [{"ref": "U1", "symbol": "TPS54202DDCR", "block": "core", "comment": "TPS54202"}],
      "nets": {"VIN": ["U1.3"]}
    },
    "related": ["schematic_data", "compile", "build_board"],
    "hint": "One column per block, each part with a wire stub and a net label on every connected pin; designator above, value below; title block filled. The compiled netlist is the proof: success means it matches the given nets.",
    "pitfalls": [
      "The SchLib must hold every symbol (zeziru_import_part).",
      "Parts are placed unrotated."
    ]
  },
)json" R"json(
  {
    "name": "apply_silkscreen",
    "timeoutSeconds": 600,
    "summary": "Land a silkscreen plan in one undo step: designators and comments moved, sized and turned (or hidden), free overlay texts and lines added (bottom texts mirrored), earlier ones removed; answers silk_state after.",
    "input": {
      "names": "[{ref, x, y, size, rotation?, show?}] - the designator's own location, mm",
      "comments": "[same] - the value",
      "texts": "[{text, x, y, size, rotation?, side?: top|bottom}]",
      "lines": "[{x1, y1, x2, y2, width?: mm (0.15), side?}]",
      "remove": "{texts:[raw], lines:[raw]} - silk_state raw handles of earlier free items"
    },
    "output": {
      "applied": "int",
      "failed": "int",
      "results": "[ok|err:...]",
      "after": "silk_state"
    },
    "example": {
      "names": [{"ref": "U1", "x": 12.0, "y": 14.2, "size": 0.8}],
      "lines": [{"x1": 1, "y1": 1, "x2": 5, "y2": 1}]
    },
    "related": ["silk_state", "routing_drc"],
    "hint": "A text's location is its lower left before rotation (for 90 degrees: the box's lower right). Stroke width is a seventh of the height.",
    "pitfalls": [
      "Needs the board current.",
      "Removal matches the raw handle exactly: pass what silk_state answered."
    ]
  },
)json" R"json(
  {
    "name": "remove_parts",
    "timeoutSeconds": 300,
    "summary": "Remove placed parts from the board by designator, as one undo step. The library is not touched (that is remove_footprint).",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "expectedRevision": "string: the revision you last read (routing_state); refused with stale_board if the board changed",
      "refs": "[\"R7\", \"R8\"] (required)",
      "allowLocked": "bool, default false",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "removed": "[{ref, nets: [string]}]",
      "failed": "[{ref, error}]",
      "revision": "string: the board's new revision"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "refs": ["TP3"],
      "expectedRevision": "<rev>"
    },
    "related": ["routing_state", "move_parts"],
    "hint": "Each removed part lists the nets its pads carried. A locked part is refused (part_locked) unless allowLocked:true.",
    "pitfalls": [
      "Tracks and vias that met the pads stay: routing_state shows what is left dangling.",
      "A part still in the schematic comes back at the next update_pcb.",
      "Zeziru's lock is the part's Moveable flag."
    ]
  },
)json" R"json(
  {
    "name": "edit_parts",
    "timeoutSeconds": 300,
    "summary": "Edit placed parts: value, designator, any field (add, change, remove), do-not-populate, exclusion from the BOM or position files, mounting type and the lock. One undo step.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "expectedRevision": "string: the revision you last read (routing_state); refused with stale_board if the board changed",
      "edits": "[{ref, value?, newRef?, fields?: {name: value | null (remove)}, dnp?: bool, excludeFromBom?: bool, excludeFromPos?: bool, mount?: smd|through_hole|other, locked?: bool}] (required)",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "edited": "[{ref, before, after}]",
      "failed": "[{ref, error}]",
      "revision": "string: the board's new revision"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "edits": [{"ref": "R7", "value": "4k7", "dnp": true}],
      "expectedRevision": "<rev>"
    },
    "related": ["routing_state", "move_parts"],
    "hint": "Fields the tool requires (designator, value) cannot be removed. Read the parts first with component_data.",
    "pitfalls": [
      "Board-side edits of what the schematic owns are lost at the next update_pcb: change the schematic instead (sch_edit).",
      "A designator already taken is refused.",
      "On Zeziru the board edits designator, value (comment), the lock and BOM exclusion (component kind Standard (no BOM)); do-not-populate is a variant (zeziru_variants), mounting comes from the footprint and parameters from the schematic: those answer not_supported per field."
    ]
  },
)json" R"json(
  {
    "name": "align_parts",
    "timeoutSeconds": 300,
    "summary": "Line parts up on a common left, right, top, bottom or centre line, or space them evenly, by courtyard box or by anchor point. One undo step, with move_parts' checks.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "expectedRevision": "string: the revision you last read (routing_state); refused with stale_board if the board changed",
      "refs": "[\"C1\", \"C2\", \"C3\"] (required)",
      "mode": "left|right|top|bottom|centerX|centerY|distributeX|distributeY (required)",
      "by": "courtyard|anchor, default courtyard",
      "to": "mm: the line to align on (default from the group)",
      "gapMm": "number: the spacing for distribute (default even spacing between the outer two)",
      "allowOverlap": "bool, default false",
      "allowOutside": "bool, default false",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "targets": "[{ref, x, y}]",
      "mismatches": "[{ref, asked, got}]",
      "revision": "string: the board's new revision"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "refs": ["C4", "C5", "C6"],
      "mode": "top",
      "expectedRevision": "<rev>"
    },
    "related": ["routing_state", "move_parts"],
    "hint": "Without to, left takes the group's smallest x, right the largest, top the highest edge and bottom the lowest (y up); centre lines take the mean. distribute keeps the outer two in place.",
    "pitfalls": [
      "Rotation and side are kept: align parts of the same orientation for a clean row.",
      "A courtyard collision or a part off the board is refused, as in move_parts.",
      "Zeziru courtyards are not read: the part box is its pads' extent."
    ]
  },
)json" R"json(
  {
    "name": "set_layer_count",
    "timeoutSeconds": 300,
    "summary": "Set the board's copper layer count (2, 4, 6 or 8): the layer table and the stack-up, keeping the board thickness.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "count": "2|4|6|8 (required)",
      "expectedRevision": "string: the revision you last read (routing_state); refused with stale_board if the board changed",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "layers": "[string]: the copper layers now",
      "stackup": "the new stack-up, as layer_stack answers it",
      "revision": "string: the board's new revision"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "count": 4
    },
    "related": ["routing_state", "move_parts"],
    "hint": "New inner layers are signal layers In1.Cu ... Read the result with layer_stack.",
    "pitfalls": [
      "A layer being removed that still carries copper or graphics is refused (layers_in_use, with the counts per layer).",
      "New dielectrics are generic: re-check an impedance-controlled stack-up with layer_stack.",
      "Net classes and design rules are not changed.",
      "Zeziru adds inner signal layers (Mid-Layers) and removes inner layers from the bottom up; the board thickness is kept by spreading the dielectrics evenly."
    ]
  },
)json" R"json(
  {
    "name": "copy_routing",
    "timeoutSeconds": 300,
    "summary": "Copy the tracks and vias inside a box to an offset, remapping nets by pairing parts (a designator map or pattern), so a repeated channel gets the same routing. One undo step.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "expectedRevision": "string: the revision you last read (routing_state); refused with stale_board if the board changed",
      "box": "[x1, y1, x2, y2] mm (required): the source",
      "offset": "[dx, dy] mm (required)",
      "refMap": "{\"U1\": \"U5\"}: pair parts, so each pad's net maps to the partner pad's net",
      "refPattern": "{from: \"CH1_*\", to: \"CH2_*\"}: pair parts by designator pattern",
      "netMap": "{\"SIG\": \"SIG2\"}: overrides",
      "keepUnmappedNets": "bool, default false",
      "layers": "[layer]: copy only these",
      "validate": "bool, default true: run the tool's DRC on the result before committing",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "copied": "{tracks: int, vias: int}",
      "netMap": "{from: to}: the pairing used",
      "skipped": "[{item, why}]",
      "drc": "{ran, newErrors}",
      "revision": "string: the board's new revision"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "box": [10, 10, 30, 25],
      "offset": [25, 0],
      "refPattern": {"from": "CH1_*", "to": "CH2_*"},
      "expectedRevision": "<rev>"
    },
    "related": ["routing_state", "move_parts"],
    "hint": "A track is copied when both ends are in the box, a via when its centre is. Without a remap the copy keeps its nets. Dry-run first and check netMap.",
    "pitfalls": [
      "Only through vias are copied: blind and buried vias are skipped.",
      "The copy connects only where the target pads sit at the same offset: place the target channel identically first (replicate_layout).",
      "One source net mapping to two target nets is refused (net_map_conflict) unless netMap settles it.",
      "Arcs are listed under skipped, not copied, on Zeziru yet.",
      "validate runs Zeziru's batch DRC before and after: a copy that adds errors is taken back out (rolledBack:true)."
    ]
  },
)json" R"json(
  {
    "name": "remove_graphics",
    "timeoutSeconds": 300,
    "summary": "Remove board graphics (lines, rectangles, circles, arcs, polygons, texts, dimensions) by id, or every one on a layer and of a kind. One undo step.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "expectedRevision": "string: the revision you last read (routing_state); refused with stale_board if the board changed",
      "ids": "[id]",
      "layer": "\"F.SilkS\": every graphic on this layer",
      "kinds": "[line|rect|circle|arc|polygon|text|dimension]",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "removed": "[{id, kind, layer, points}]",
      "revision": "string: the board's new revision"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "layer": "Dwgs.User",
      "dryRun": true
    },
    "related": ["routing_state", "move_parts"],
    "hint": "Board-level graphics only; graphics inside parts are footprint_primitives. An unknown id refuses the whole call (unknown_ids).",
    "pitfalls": [
      "Removing Edge.Cuts graphics removes the board outline.",
      "A layer or kind filter without ids removes every match: dry-run it first.",
      "With no ids, layer or kinds it only lists the board graphics with their ids (Zeziru items have none: an id is a hash of kind, layer and geometry)."
    ]
  },
)json" R"json(
  {
    "name": "set_track_width",
    "timeoutSeconds": 120,
    "summary": "Set the width of the EXISTING tracks and arcs on nets or a net class (rules only steer new routing). Widen power nets after routing, or thin a net that fails clearance.",
    "input": {
      "filePath": "path to the .PcbDoc - optional",
      "nets": "[string] board net names",
      "netClass": "class name (its nets)",
      "widthMm": "number (required)",
      "layer": "top | bottom | mid N - optional, default every layer"
    },
    "output": {
      "changed": "int",
      "byNet": "{NET: count}",
      "drcAfter": "{errors, unconnected}"
    },
    "example": {
      "netClass": "Power",
      "widthMm": 0.5
    },
    "related": ["net_classes", "route_net", "routing_drc", "add_rule"],
    "hint": "Run zeziru_routing_drc {full:true} after: wider copper can break clearance to neighbours.",
    "pitfalls": [
      "Copper inside footprints (pads' own tracks) is left alone."
    ]
  }
])json";
}

}  // namespace verbs::catalogue
