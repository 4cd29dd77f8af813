/*
 * Supplies the catalogue text for board verbs that deal with placement, silkscreen, footprints,
 * clearances and 3D bodies, as one JSON array held in the program's constant data. Its single
 * function takes no input, keeps no state and does no parsing, so a mistake in the JSON compiles
 * and shows up only when something reads the text. Each entry is an object with the same nine
 * keys, from name and timeoutSeconds to hint and pitfalls. The input and output values are prose
 * about each field, while example holds real JSON arguments. Defaults and limits quoted in that
 * prose are descriptions; nothing here applies them.
 */
#include "verbs/catalogue_data.hpp"

namespace verbs::catalogue {

// Placement, silkscreen, footprints and 3D.
// One raw literal per entry, joined by the compiler into one JSON array, so no
// single literal comes near the 16 KB literal limit of the Windows compiler.
std::string_view placement_entries() {
  // The opening bracket is in the first piece and the closing one in the last. At each seam the
  // comma ends the earlier piece, so a new entry in the middle needs its own trailing comma, and
  // one added at the end needs a comma after the present last entry. The json delimiter is needed
  // because the text often holds a parenthesis followed by a quote, as in "(required)", which
  // would end a plain raw literal. C++ leaves backslashes alone, so [\"U1\"] reaches the JSON
  // reader still escaped and decodes to ["U1"]. The returned view points at a literal, so it stays
  // valid for the whole run.
  return R"json([
  {
    "name": "check_silkscreen",
    "timeoutSeconds": 120,
    "summary": "Check a library footprint's silkscreen against its pads: the edge-to-edge clearance between every overlay line, arc, text and fill and each pad's exposed copper (the pad grown by its solder mask expansion), with the closest pair and PASS or FAIL against a minimum.",
    "input": {
      "libraryPath": "the .PcbLib (required)",
      "footprint": "the footprint (or footprints: [names]) (required)",
      "minMm": "the minimum clearance, default 0.15",
      "maskExpansionMm": "the mask expansion to grow every pad by; default each pad's own manual expansion, else Zeziru's default rule (0.1016 mm, 4 mil)"
    },
    "output": {
      "result": "PASS | FAIL",
      "footprints": "[{footprint, result, closest: {clearanceMm, silk, side, pad, overlaps}, under: [the same, for every silkscreen item closer than minMm to a pad], silkItems, pads}]",
      "maskExpansion": "{mm, from}",
      "notes": "[how a shape was measured]",
      "unsavedChanges": "bool: the library has changes not yet saved (they are measured too)"
    },
    "example": {
      "libraryPath": "C:/lib/Parts.PcbLib",
      "footprint": "SOIC8",
      "minMm": 0.15
    },
    "related": ["read_footprint", "edit_footprint", "footprint_from_land_pattern"],
    "hint": "Top overlay is checked against copper on the top (top and through-hole pads), bottom overlay against the bottom. Round, oval, rectangular and rounded-rectangle pads are measured exactly; an octagon as its rectangle; a text by its bounding box. Fix a FAIL with zeziru_edit_footprint graphics and check again.",
    "pitfalls": [
      "The footprint builders trim silkscreen while drawing; this verb checks the result as it is, after any edits."
    ]
  },
)json" R"json(
  {
    "name": "update_footprints_from_library",
    "timeoutSeconds": 600,
    "summary": "Compare each placed footprint with its library's current one and, with apply:true, replace the ones that differ, keeping where the part sits (position, rotation, side), its designator and comment, its pad nets by pad number and its schematic link. KiCad's verb of the same name.",
    "input": {
      "filePath": "the .PcbDoc (required)",
      "refs": "[\"U1\"] (default every footprint)",
      "apply": "bool, default false: a plan; true replaces every differing footprint",
      "libraryPath": "a .PcbLib to take footprints from (default: the .PcbLibs the board's project lists; a part's own source library first)",
      "libraries": "[.PcbLib]: several",
      "expectedRevision": "string: refuse with stale_board if the board changed since the plan"
    },
    "output": {
      "footprints": "[{ref, footprint, library, status: up_to_date | differs | library_not_found, diff?: {padsAdded, padsRemoved, padsChanged: [{pad, changes}], bodies3d?}, why?}]",
      "differs": "int",
      "plan": "bool",
      "mutated": "bool",
      "replaced": "[{ref, replaced, netsKept, netsBefore}] (apply)",
      "problems": "[read-back problems] (apply)",
      "revision": "string"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "refs": ["U1"]
    },
    "related": ["edit_footprint", "footprint_from_land_pattern", "swap_footprint", "routing_drc", "save"],
    "hint": "Plan first: each differing part's diff names the pads added, removed or changed (moved, resized, reshaped, redrilled, surface or through-hole) and a 3D body count that differs. apply:true replaces every differing part and reads them back: each must sit where it did and match its library. Save with zeziru_save.",
    "pitfalls": [
      "A pad new in the library has no net, and a removed pad's net goes with it: read padsAdded and padsRemoved before apply.",
      "Tracks are not moved to follow pads that moved: run zeziru_routing_drc after."
    ]
  },
)json" R"json(
  {
    "name": "export_3d",
    "timeoutSeconds": 360,
    "summary": "The board's 3D model in another format than STEP, by Zeziru's own exporter (File > Export): Parasolid (.x_t) or VRML (.wrl). step answers through export_step; a format Zeziru does not write is refused by name.",
    "input": {
      "filePath": "the .PcbDoc (required)",
      "format": "parasolid | vrml | step (required; stl, obj, glb, 3mf, iges, ply and pdf3d are refused by name)",
      "output": "the file to write (default beside the board)",
      "outputDir": "folder, when output is not given",
      "timeout": "seconds to wait for the file, default 300"
    },
    "output": {
      "path": "path of the file written",
      "bytes": "int",
      "format": "string",
      "lane": "outjob (headless, the usual one) | menu (File > Export, when the OutJob wrote nothing)",
      "exporter": "Zeziru's exporter (menu lane)",
      "exporterIndex": "its place on File > Export (menu lane)",
      "outjobFirst": "why the OutJob wrote nothing (menu lane)"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "format": "parasolid"
    },
    "related": ["export_step", "render_board", "import_step", "bodies"],
    "hint": "Runs Zeziru's own Parasolid / VRML output (the generator zeziru_export_step uses) on a throwaway project, with no window raised. Only when that writes nothing does it fall back to File > Export, answering the exporter's dialogs (that menu's entries exist only once it has been opened in the session, so the fallback can find none in a fresh Zeziru).",
    "pitfalls": [
      "Zeziru's own defaults: folded boards export folded; components export as their 3D bodies.",
      "A mesh format (stl, obj, glb) is not Zeziru's: make it from the STEP outside Zeziru."
    ]
  },
)json" R"json(
  {
    "name": "import_step",
    "timeoutSeconds": 180,
    "summary": "Place a STEP with the board as free 3D geometry (an enclosure, a bracket, a lid) for fit checks: a 3D body of the board itself on a mechanical layer, belonging to no part, and the parts' bodies it now meets.",
    "input": {
      "filePath": "the .PcbDoc (required)",
      "stepPath": "the .step or .stp on this machine (required)",
      "at": "[x, y] mm in the board model's frame (routing_state): where the STEP's own origin lands, default [0, 0]",
      "rotation": "[rx, ry, rz] degrees, default [0, 0, 0]",
      "standoffMm": "height of the model's origin above the board surface, default 0",
      "side": "top | bottom, default top",
      "layer": "mechanical layer 1 to 16, default 1"
    },
    "output": {
      "boxMm": "[x0, y0, x1, y1] its plan extent",
      "standoffMm": "float",
      "heightMm": "its top above the board surface",
      "meets": "[{ref, overlapMm: [x, y, z]}] the parts' bodies it overlaps in plan and height",
      "partsChecked": "int",
      "id": "string - the new 3D body's id"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "stepPath": "C:/mech/Lid.step",
      "at": [0, 0],
      "standoffMm": 8
    },
    "related": ["add_body", "bodies", "height_check", "render_board", "show_3d_board"],
    "hint": "add_body puts a model on one footprint; this one belongs to the board. The board is left unsaved (zeziru_save keeps it).",
    "pitfalls": [
      "meets compares boxes: a hollow enclosure's box holds the whole board, so read it with height_check's clearance or look in 3D.",
      "Zeziru places the STEP by its own origin: a model drawn far from its origin lands far away (boxMm shows where)."
    ]
  },
)json" R"json(
  {
    "name": "layer_map",
    "timeoutSeconds": 120,
    "summary": "Choose which Zeziru layer each kind of footprint graphic goes on (silkscreen, fab/assembly, courtyard, 3D body, centroid, designator, ...) and the template footprint new footprints start from, per call, per library folder (your organisation's default) or as your own default. Reads a template footprint and proposes the map from the typed layers it uses (Top Assembly, Top Courtyard, ...), and finds the PCB library template in Zeziru's Template Files setting.",
    "input": {
      "action": "get (default) | set | clear | from_template | find_template",
      "libraryPath": "the library (or its folder): get shows the map in effect there; set/clear scope:'library' write ovix-layer-map.json beside it; from_template reads the template from it",
      "scope": "user | library (set, clear)",
      "layerMap": "{key: layer} (set, and the footprint verbs per call). Keys: overlay, fab, courtyard, body3d, comment, balls, centroid, designator, outline, dimensions. A layer is a type (CourtyardTop, AssemblyTop, 3DBodyTop, ...), a name (Top Courtyard, Mechanical 15) or an id; null removes a key",
      "template": "{libraryPath, footprint}: the footprint new footprints start from (set, and per call)",
      "replace": "bool (set): replace the scope's map instead of merging into it",
      "keys": "[key] (clear): only these keys ('template' for the template); all when omitted",
      "footprint": "the template footprint (from_template)",
      "save": "user | library (from_template): keep the proposal in that scope",
      "edition": "Zeziru Designer | Zeziru Designer Develop (find_template)"
    },
    "output": {
      "libraryLayers": "get, with libraryPath (a .PcbLib or .PcbDoc): {layerRecords, mechanicalLayers, mechanicalLayersOn, bloated}, read from the saved file. bloated: all 1024 mechanical layers defined, as 0.2.118 and earlier left files (#44)",
      "layerMap": "{keys: {key: {asked, source: call|library|user|built-in, layer?, layerId?, kind?, used?}}, template?, refused?}",
      "files": "{user, library}: {path, exists} (get)",
      "written": "path (set)",
      "proposal": "{layerMap, template} (from_template)",
      "templateCopy": "what a footprint keeps from the template (from_template)",
      "entries": "[{kind, value, itemGuid}] Zeziru's Template Files (find_template)",
      "cachedLibraries": "[{path, matchesPreference}] (find_template)",
      "template": "{libraryPath} when one cached copy matches (find_template)"
    },
    "example": {
      "action": "from_template",
      "libraryPath": "C:/org/Templates.PcbLib",
      "footprint": "Default Footprint",
      "save": "library"
    },
    "related": ["read_footprint", "build_footprint", "import_part", "add_body", "list_library"],
    "hint": "Precedence per key: the call's layerMap, then ovix-layer-map.json beside the library, then your default, then the bridge's built-in layers (unchanged when nothing is set). A typed layer the library or board lacks is made as a top/bottom pair the first time it is used. The footprint verbs (build_footprint, footprint_from_land_pattern, import_part, add_body) take layerMap and template per call and report the map they used.",
    "pitfalls": [
      "A layer type can be made only as a pair (Top and Bottom Courtyard): Zeziru's single-layer kinds (Board, Dimensions, V Cut, ...) are reached by name.",
      "outline and dimensions are accepted and reported but nothing the bridge draws goes there yet.",
      "From a template a footprint keeps its special strings (.Designator) and its Component Center graphics; the example pad, outline, courtyard, assembly drawing and dimensions stay behind."
    ]
  },
)json" R"json(
  {
    "name": "footprint_primitives",
    "timeoutSeconds": 120,
    "summary": "Geometry dump of one PLACED component: its tracks, arcs, pads (with solder and paste mask expansion in um) and texts in mils with layer ids; other primitive kinds are counted.",
    "input": {
      "designator": "string (required) - a component on the current board, e.g. U1"
    },
    "output": {
      "data": "{designator, pattern, count, otherPrimitives, primitives: [{kind: track|arc|pad|text, layerId, layer, ...}], layerDetails: [{id, name, zeziruName, kind?, graphics}]}",
      "roundtripMs": "int"
    },
    "example": {
      "designator": "U1"
    },
    "related": ["component_pins", "plate_vias", "test_board", "pcb_report"],
    "hint": "Use it to verify an imported footprint on a zeziru_test_board: pad layerId 74 = multi-layer (plated through), which is what zeziru_plate_vias produces.",
    "pitfalls": [
      "Needs a .PcbDoc current: it reads a placed component, not a PcbLib member (zeziru_pcb_report reads libraries).",
      "3D bodies, fills and regions only show up in otherPrimitives."
    ]
  },
)json" R"json(
  {
    "name": "check_clearance",
    "timeoutSeconds": 300,
    "summary": "Measure the gaps between parts, courtyard to courtyard or pad copper to pad copper, for the listed parts or the whole board, and report every pair under a threshold, closest first.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "refs": "[\"U1\", \"C3\"]: keep pairs that involve one of these (default every part)",
      "mode": "courtyard|pads, default courtyard",
      "thresholdMm": "number, default 0.25 (courtyard) or 0.2 (pads)",
      "includeSameNet": "bool, default false (pads)",
      "maxPairs": "int, default 200"
    },
    "output": {
      "pairs": "[{a, b, distanceMm, overlapping: bool, touching: bool}] closest first",
      "clean": "bool",
      "thresholdMm": "number",
      "measuredOn": "courtyard | pads - what the gaps were measured between",
      "pairsChecked": "int",
      "violationCount": "int",
      "truncated": "bool",
      "engine": "string"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "refs": ["U1"],
      "mode": "pads",
      "thresholdMm": 0.2
    },
    "related": ["routing_state", "move_parts", "place_decoupling", "placement_check"],
    "hint": "The standard's shared check on the board model and the parts' 3D bodies: courtyard mode compares part boxes (pads plus bodies) on the same side, pads mode compares pad copper of different parts on a shared layer by its real outline (round pads as circles or stadiums, turned pads turned).",
    "pitfalls": [
      "Zeziru courtyards are not read: a part is its pads plus its 3D body. The tool's DRC (run_drc, Component Clearance) is the authority."
    ]
  },
)json" R"json(
  {
    "name": "import_svg",
    "timeoutSeconds": 300,
    "summary": "Import SVG artwork (a logo, a label) as filled polygons on a silkscreen, copper, mask or user layer, at a position and size; curves flattened, holes kept. One undo step.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "expectedRevision": "string: the revision you last read (routing_state); refused with stale_board if the board changed",
      "svgPath": "path to the .svg",
      "svg": "the SVG text (instead of svgPath)",
      "at": "[x, y] mm (required)",
      "widthMm": "number: the artwork's width (or scale)",
      "scale": "number, default 1",
      "anchor": "topleft|center, default topleft: which point of the artwork at names",
      "layer": "default F.SilkS",
      "mirror": "bool, default true on bottom layers",
      "net": "string - the net copper shapes belong to (copper layers)",
      "toleranceMm": "number, default 0.02: curve flattening",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "polygons": "int",
      "holes": "int",
      "sizeMm": "[w, h]",
      "ids": "[id]",
      "skipped": "[{element, why}]",
      "revision": "string: the board's new revision"
    },
    "example": {
      "svgPath": "C:/art/logo.svg",
      "at": [5, 15],
      "widthMm": 12,
      "layer": "F.SilkS"
    },
    "related": ["routing_state", "remove_graphics", "render_board_layers"],
    "hint": "Filled shapes import; text and images are listed in skipped (convert text to paths first). A shape inside another becomes a hole.",
    "pitfalls": [
      "Stroke-only artwork imports nothing: give the SVG filled shapes.",
      "On copper the shapes are graphics: give net to tie them to a net, and run run_drc.",
      "On a bottom layer the artwork is mirrored so it reads correctly from the back; mirror:false keeps it as drawn.",
      "Without widthMm the size comes from the SVG's width in mm or in, else 96 px to the inch."
    ]
  },
)json" R"json(
  {
    "name": "placement_check",
    "timeoutSeconds": 180,
    "summary": "Review the placement before routing: parts whose courtyards (pads and body, grown by a margin) overlap on the same side, parts off the board or over its edge, pads too close to the edge for assembly and depanelling, and parts on a mounting hole.",
    "input": {
      "filePath": "the .PcbDoc (opened first; else the current board)",
      "marginMm": "courtyard margin round each part, default 0.1 (parts closer than 0.2 mm are flagged)",
      "edgeMm": "pad to board edge, default 0.5"
    },
    "output": {
      "ok": "bool",
      "courtyardOverlaps": "[{parts, side, overlapMm}]",
      "offOrOverEdge": "[{ref, where}]",
      "onMountingHoles": "[{ref, hole}]",
      "nearEdge": "[{ref, padToEdgeMm}]",
      "parts": "int"
    },
    "example": {
      "marginMm": 0.25
    },
    "related": ["move_parts", "find_space", "height_check", "board_features"],
    "hint": "Move what it names (zeziru_move_parts, zeziru_find_space for a clear spot), then route.",
    "pitfalls": [
      "A part's box is its pads and its 3D body, so an L-shaped part reads as its bounding box; on or off the board is judged by its pads."
    ]
  },
)json" R"json(
  {
    "name": "silk_designators",
    "timeoutSeconds": 600,
    "summary": "Place every reference designator the way assembly houses want: one size, upright, beside its own part, clear of every pad (JLCPCB: 0.15 mm), every other part's body and the other designators, inside the board; read back from Zeziru's own text boxes. Parts with no clear spot are reported, not forced onto pads.",
    "input": {
      "filePath": "the .PcbDoc (opened first; else the current board)",
      "size": "text height mm, default 1.0 (JLCPCB's minimum)",
      "minSize": "mm - parts with no spot at size step down by 0.1 to this (default: size, no shrinking)",
      "gap": "label to part, mm, default 0.2",
      "padClearance": "label to any pad, mm, default 0.15",
      "refs": "[ref] - only these (default every part)",
      "dryRun": "bool - plan only"
    },
    "output": {
      "placed": "int",
      "unplaced": "[{ref, why}]",
      "onPadsBefore": "[{ref, pad}]",
      "onPadsAfter": "[{ref, pad}] - must be empty",
      "planned": "dryRun: [{ref, x, y, size, rotation, side, at}]"
    },
    "example": {
      "size": 1.0
    },
    "related": ["silk_state", "apply_silkscreen", "silkscreen_prep", "fab_check"],
    "hint": "Then zeziru_silkscreen_prep (it clips silk off the mask) and zeziru_fab_check {fab:\"jlcpcb\"} for text height and line width. For unplaced parts try refs with a smaller size, or move the part.",
    "pitfalls": [
      "Labels are tried above, below, right, left and at the corners of the part's body and pads, big parts first.",
      "Bottom-side labels are mirrored by Zeziru; onPadsAfter checks them with Zeziru's own boxes."
    ]
  },
)json" R"json(
  {
    "name": "bodies",
    "timeoutSeconds": 120,
    "summary": "Every part's 3D bodies as boxes in mm (the Quenmark's bodies model): footprint rectangle in the board frame and the height range above the surface the part sits on, plus the parts that have no 3D body.",
    "input": {
      "refs": "[string] (optional) - only these parts",
      "filePath": "the .PcbDoc (opened first; else the current board)"
    },
    "output": {
      "bodies": "[{ref, side, x0, y0, x1, y1, z0, z1}] mm",
      "count": "int",
      "noBody": "[ref]"
    },
    "example": {
      "refs": ["U1", "J1"]
    },
    "related": ["height_check", "placement_check", "add_body"],
    "hint": "The input the 3D checks read: height_check, placement_check. Several boxes for a part made of several bodies.",
    "pitfalls": [
      "Boxes, not shapes: a round body is its bounding box."
    ]
  },
)json" R"json(
  {
    "name": "height_check",
    "timeoutSeconds": 120,
    "summary": "Will it fit the enclosure? Each part's height from its 3D bodies (top and bottom side), the parts over a height limit board-wide or under a lid feature in a region, and part bodies that collide or come closer than a gap.",
    "input": {
      "filePath": "the .PcbDoc (opened first; else the current board)",
      "maxTopMm": "height limit above the top side",
      "maxBottomMm": "limit below the bottom side",
      "regions": "[{rect:[x1,y1,x2,y2] mm, maxMm, side?: top|bottom, name?}] - lid features over part of the board",
      "minGapMm": "report bodies closer than this (default 0: collisions only)",
      "limit": "how many of the tallest parts to list (default 25)"
    },
    "output": {
      "ok": "bool",
      "tallest": "{top, bottom}",
      "overLimit": "[{ref, side, heightMm, limitMm, overByMm}]",
      "regionHits": "[{region, ref, heightMm, maxMm}]",
      "collisions": "[{parts, overlapMm, at}]",
      "tooClose": "[{parts, gapMm, at}]",
      "noBody": "[ref] - parts with no 3D body (no height)",
      "heights": "[{ref, side, heightMm, rect}]"
    },
    "example": {
      "maxTopMm": 8,
      "maxBottomMm": 2,
      "regions": [{"rect": [10, 10, 30, 25], "maxMm": 3, "name": "display boss"}],
      "minGapMm": 0.25
    },
    "related": ["add_body", "move_parts", "find_space", "run_drc", "show_3d_board"],
    "hint": "Move or swap what overLimit and regionHits name (zeziru_move_parts, zeziru_swap_footprint); separate colliding parts. Parts in noBody need a body (zeziru_add_body) before the check means anything for them.",
    "pitfalls": [
      "Bodies are compared as boxes, each body its own box; Zeziru's Component Clearance DRC checks the real shapes.",
      "A height is the body's top above the surface its part sits on; the board's own thickness is not included."
    ]
  },
)json" R"json(
  {
    "name": "footprint_from_land_pattern",
    "timeoutSeconds": 300,
    "summary": "Build a complete footprint from the land pattern a datasheet prints: pads numbered the standard way (chip, dual SOIC/TSSOP/DFN, SOT, quad QFP/QFN, BGA), an exposed pad, the courtyard, silkscreen kept clear of the copper with a pin-1 dot, a fab outline with a pin-1 chamfer, and an extruded 3D body when the height is given.",
    "input": {
      "libraryPath": ".PcbLib (required unless dryRun; created if missing)",
      "name": "footprint name (required)",
      "layerMap": "{key: layer} optional (#41): which Zeziru layer each kind of graphic goes on, e.g. {fab: AssemblyTop, courtyard: CourtyardTop}; beats the library folder's ovix-layer-map.json and your default (zeziru_layer_map)",
      "template": "{libraryPath, footprint} optional: the footprint new ones start from (its .Designator and centroid marker)",
      "family": "chip | dual | sot | quad | bga",
      "pins": "dual/quad total",
      "leftPins": "sot",
      "rightPins": "sot",
      "pinsPerSideX": "quad, top/bottom",
      "pinsPerSideY": "quad, left/right",
      "pitch": "mm",
      "span": "mm, pad centre to pad centre across the rows (quad: left-right)",
      "spanY": "quad, top-bottom (default span)",
      "padLength": "mm, along the lead (across the row)",
      "padWidth": "mm, along the row",
      "ballPad": "bga pad diameter mm",
      "rows": "bga",
      "cols": "bga",
      "missing": "bga ['B2', ...]",
      "exposedPad": "{w, h, x?, y?, number?}",
      "body": "{w, l, height?, standoff?} mm - silkscreen, fab, courtyard, 3D",
      "padShape": "roundrect (default) | rect | round | oval",
      "fabOutline": "chamfer (default: one outline with the pin-1 corner cut) | edges (four lines meeting at the body corners and the chamfer as its own line, so zeziru_add_dimensions can anchor to the corners; the reply's summary.fabOutline gives the corners)",
      "polarized": "chip: add the pin-1 dot",
      "courtyard": "margin mm, default 0.25",
      "silkWidth": "default 0.15",
      "silkClearance": "default 0.2",
      "description": "optional",
      "dryRun": "bool - return the pad table and spec only"
    },
    "output": {
      "summary": "{pads, courtyardMm, silkLines, padTable:[[name, x, y, w, h]]}",
      "spec": "string - the spec the footprint was built from",
      "body3d": "{success}",
      "shot": "{image}"
    },
    "example": {
      "libraryPath": "C:\\\\lib\\\\Parts.PcbLib",
      "name": "SOIC-8_3.9x4.9mm_P1.27mm",
      "family": "dual",
      "pins": 8,
      "pitch": 1.27,
      "span": 5.4,
      "padLength": 1.55,
      "padWidth": 0.6,
      "body": {"w": 3.9, "l": 4.9, "height": 1.75}
    },
    "related": ["build_footprint", "create_footprint", "add_body", "set_models", "save", "show_footprint"],
    "hint": "dryRun first and compare padTable with the datasheet drawing; then build, check shot.image, zeziru_save the library and link it with zeziru_set_models.",
    "pitfalls": [
      "The numbers are the datasheet's RECOMMENDED LAND PATTERN, not the package outline: pad size and the pad-centre span.",
      "Pin 1 is top-left (Y up), counter-clockwise, the IPC convention."
    ]
  }
])json";
}

}  // namespace verbs::catalogue
