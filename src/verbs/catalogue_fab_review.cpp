/*
 * Supplies the catalogue text for one family of verbs as a constant JSON array held in the program
 * image. The single function builds nothing at run time: it hands back a view over a string
 * literal, so repeated calls give the same text, no state is shared and no call order matters. The
 * view stays valid for the life of the program, and the caller frees nothing. The compiler sees
 * only characters here, so a missing comma or quote inside the JSON still compiles and shows up
 * only when the text is parsed. Each entry here spells out its own output object rather than using
 * a shared template name.
 */
#include "verbs/catalogue_data.hpp"

namespace verbs::catalogue {

// Fabrication, ordering, reviews, rendering and simulation.
// One raw literal per entry, joined by the compiler into one JSON array, so no
// single literal comes near the 16 KB literal limit of the Windows compiler.
std::string_view fab_review_entries() {
  return R"json([
  {
    "name": "review_board",
    "timeoutSeconds": 120,
    "summary": "Design-review checks (14) over one board read; schematic checks with includeSchematic.",
    "input": {
      "board": "path - optional",
      "sheet": "path - optional",
      "includeSchematic": "bool, default false - also run the schematic checks on the project's sheets",
      "checks": "[string] - optional filter"
    },
    "output": {
      "findings": "[{check, severity, message, ...}]",
      "counts": "{}",
      "skipped": "{}",
      "notImplemented": "{}"
    },
    "example": {
      "includeSchematic": true
    },
    "related": ["read_board", "cross_check"],
    "hint": "PARTIAL results by design: skipped says which checks had no data; a clean result means the checks that RAN found nothing.",
    "pitfalls": [
      "Zeziru holds ONE current document - the review activates board and sheet in turn."
    ]
  },
)json" R"json(
  {
    "name": "add_sim_model",
    "timeoutSeconds": 60,
    "summary": "Put a SPICE model (.MODEL or .SUBCKT from a .mdl/.lib/.ckt file) on a SchLib symbol, as Zeziru's Sim Model dialog does, so the placed part simulates in Zeziru and the model goes into an IntLib. Diodes, BJTs, MOSFETs, JFETs and subcircuits; or Zeziru's own generic resistor, capacitor or inductor, which simulates at each placed part's Value.",
    "input": {
      "libraryPath": "path to the .SchLib (required)",
      "symbolName": "the symbol (required)",
      "modelPath": "the SPICE file on this machine (this or generic): a vendor .lib/.mdl is read and a clean copy written beside the library",
      "generic": "resistor | capacitor | inductor (this or modelPath): Zeziru's built-in model, no file; it netlists the placed part's Value parameter (10k, 100n, 4.7u)",
      "modelName": "which model, when the file holds several",
      "pinMap": "{symbolPin: modelNode} optional, nodes from 1: SPICE's order is anode-cathode (diode), collector-base-emitter (BJT), drain-gate-source-body (FET). Without it, pins named for their role (A/K, C/B/E, D/G/S/B) go to that node, else the pins in number order",
      "replace": "bool, default true: remove the symbol's other SIM models first",
      "dryRun": "bool: answer the plan (model, file, pin map, netlist) and change nothing"
    },
    "output": {
      "model": "{name, kind, nodes}",
      "file": "the clean model file written beside the library (null for generic)",
      "zeziru": "{description, kind, subKind, spicePrefix, netlist}",
      "pinMap": "{symbolPin: modelNode}",
      "replaced": "int: SIM models removed",
      "models": "[model type] on the symbol now",
      "value": "generic: the symbol's own Value parameter ('' when it has none)",
      "saved": "false"
    },
    "example": {
      "libraryPath": "C:/lib/Diodes.SchLib",
      "symbolName": "1N4148WS",
      "modelPath": "C:/vendor/1N4148WS.lib"
    },
    "related": ["set_models", "sch_place_part", "simulate", "sim_copy", "export_spice", "compile_intlib", "read_symbol"],
    "hint": "Then zeziru_save the library. A placed part keeps the model (zeziru_sch_place_part places through Zeziru's own library placement), zeziru_simulate runs it, and zeziru_compile_intlib packs the model file into the IntLib. To simulate a drawn design without touching it, zeziru_sim_copy gives its R, C and L the generic model on a copy instead.",
    "pitfalls": [
      "An encrypted model ($CDNENCSTART, as many PSpice packages are) is refused: only PSpice runs it.",
      "A vendor file's uncommented title line is dropped from the clean copy (SPICE reads a first line as a title).",
      "generic covers resistors, capacitors and inductors; switches and other passives are not attached.",
      "A generic part with no Value parameter cannot netlist: give it one.",
      "A MOSFET symbol with three pins ties the body to the source."
    ]
  },
)json" R"json(
  {
    "name": "sim_copy",
    "timeoutSeconds": 300,
    "summary": "Make a simulation copy of a design's sheets and put sources and loads on it, so a schematic drawn for the board (no stimulus, no load) simulates in Zeziru while the design stays untouched: voltage and current sources (DC, AC, sine, pulse, piecewise linear) and R, C, L loads, each joined to its nets, and Zeziru's generic model on every R, C and L that has none. The copy's netlist is read back to prove each source sits on its net.",
    "input": {
      "schematic": "the .SchDoc to simulate (filePath works too); it must belong to a .PrjPcb beside it (required)",
      "sources": "[{type?: voltage|current (default voltage), plus: net or Ref.Pin (R1.2), minus?: net (default GND), dc?, ac?: magnitude | {magnitude, phase}, sin?: {offset?, amplitude, frequency, delay?, damping?, phase?} | pulse?: {initial?, pulsed, delay?, rise?, fall?, width, period} | pwl?: [[time, value], ...], designator?: V.../I... (default VSIM1, ISIM1, ...)}]: values are numbers or SPICE values (10k, 4.7u)",
      "loads": "[{type?: resistor|capacitor|inductor (default resistor), value, plus, minus?: GND, ic?, designator? (default RSIM1, CSIM1, ...)}]",
      "genericPassives": "bool, default true: every R, C and L of the copy with no simulation model gets Zeziru's generic one (its Value parameter, else its comment)",
      "copyDir": "folder for the copy (default OvixSim\\<project> beside the project); rebuilt on every call, and refused when it holds files this verb did not make"
    },
    "output": {
      "copy": "{project, schematic, dir}: simulate copy.schematic (the sheets are renamed <name>_sim.SchDoc)",
      "closedCopies": "[other simulation copies this verb made that Zeziru still held, saved and closed]",
      "parts": "[{designator, kind, subKind, plus, minus, spice: the SPICE element as Zeziru netlists it (VVSIM1 IN 0 DC 12: the prefix before the designator, GND as node 0), atMil}]",
      "checks": "[{pin, want, net, otherPins, ok}]: each source and load pin in the compiled netlist",
      "genericPassives": "[{designator, kind, value, from: value|comment, result: ok|has_model|no_value|not_two_pins}]",
      "passivesWithoutValue": "[the R, C, L that could not get a model]"
    },
    "example": {
      "schematic": "C:/proj/Buck.SchDoc",
      "sources": [{"plus": "VIN", "dc": 12}, {"plus": "EN", "pulse": {"pulsed": 5, "delay": "10u", "width": "1", "period": "2"}}],
      "loads": [{"plus": "VOUT", "value": 3.3}]
    },
    "related": ["simulate", "export_spice", "add_sim_model", "netlist"],
    "hint": "Then zeziru_simulate {schematic: copy.schematic, analysis, probes}: a dc analysis sweeps a source by its designator (VSIM1). The copy's sheets are named <name>_sim.SchDoc, so no open document shares a name with the design's and the design closes without asking to be saved. Each source is a two-pin part to the right of the drawing whose SIM model's netlist line is the SPICE element itself, so the same line runs in ngspice for a comparison. Calling again rebuilds the copy from the design (edits made on the copy are lost).",
    "pitfalls": [
      "A net named only on another sheet (a hierarchical design) may not reach a label on this sheet: checks shows it; pass Ref.Pin (R1.2) instead.",
      "The design's unsaved changes are refused (unsaved_changes): the copy is made from the files.",
      "Parts with no simulation model other than R, C and L still stop the netlister: give them one with zeziru_add_sim_model."
    ]
  },
)json" R"json(
  {
    "name": "simulate",
    "timeoutSeconds": 900,
    "summary": "Run a circuit simulation of a schematic sheet in Zeziru's mixed-signal simulator (Advanced Sim) and return the signals as data: an operating point, a DC sweep, an AC sweep or a transient, as the standard's simulate gives them.",
    "input": {
      "schematic": "the .SchDoc to simulate (filePath works too); it must belong to a .PrjPcb beside it",
      "analysis": "{type: op} | {type: dc, source: V1, start, stop, step} | {type: ac, sweep: dec|oct|lin, points, start, stop} (Hz) | {type: tran, step, stop, start?} (s) | {type: noise, source: V9 (the input source), output: OUT (a net), reference?: 0, sweep?, points?, start, stop} (Hz: onoise/inoise spectra in V/rtHz and their totals); omitted: the analyses the design carries. {type: raw} is refused (not_supported): Zeziru netlists the schematic itself",
      "probes": "[{net: OUT} | {current: R3} | {signal: \"v(out)\"}]; with an analysis they become the signals the run keeps; omitted: the signals the design's own simulation setup keeps (an operating point keeps every node and current)",
      "sweep": "{parameter: C6 (a part's value) or a sheet parameter, start, stop, step, scale?: lin|dec|oct}: the analysis again for each value (step is the increment for lin, points per decade or octave for dec and oct); 50 runs at most",
      "temperatures": "{start, stop, step} in degrees C: the analysis again at each temperature",
      "monteCarlo": "{runs (1-100), distribution?: gauss|uniform, seed?, tolerances?: {resistor, capacitor, inductor, transistor, dcSource, digital} in percent}: the analysis again with every part drawn within its tolerance; each run its own signal (v(out)_m1 ...) with the drawn values in step",
      "points": "int, default 200: a ceiling per signal (the first, last and extreme points are kept)"
    },
    "output": {
      "signals": "[{signal, analysis, x, y, xUnit, yUnit, phase? (AC, degrees unwrapped), step? (a sweep step, e.g. C6 = 1e-10)}]: in a sweep each run is its own signal (v(out)_p1, v(out)_p2 ...)",
      "notSimulated": "[parts the netlister left out: no simulation model]",
      "missing": "[probes the run did not have]",
      "available": "[every signal of the run]",
      "engine": "string - the simulator that ran",
      "results": "path of Zeziru's .sdf",
      "netlist": "path of the .nsx it ran"
    },
    "example": {
      "schematic": "C:/proj/Filter.SchDoc",
      "analysis": {"type": "ac", "sweep": "dec", "points": 20, "start": 10, "stop": 1000000.0},
      "probes": [{"net": "OUT"}]
    },
    "related": ["export_spice", "compile", "open_project"],
    "hint": "With analysis, the project's documents are closed, the analysis is written into its .simcfg (for this sheet and the project) and the project is reopened: Zeziru reads the file only on opening. Unsaved documents of that project refuse it (unsaved_changes). AC y is in dB with phase beside it. Every part needs a simulation model (Zeziru's generic R, C, L, sources and the models of its simulation libraries).",
    "pitfalls": [
      "A part with no simulation model stops the netlister: simulation_failed, and Zeziru's Messages name it.",
      "The run also opens Zeziru's results document; it is saved beside the project (Simulation folder) and closed."
    ]
  },
)json" R"json(
  {
    "name": "export_spice",
    "timeoutSeconds": 900,
    "summary": "The schematic's SPICE netlist from Zeziru's mixed-signal simulator (the .nsx its Mixed Sim output writes): elements, analyses, models.",
    "input": {
      "schematic": "the .SchDoc (filePath works too); it must belong to a .PrjPcb beside it",
      "outputPath": "optional: copy the netlist here"
    },
    "output": {
      "path": "path of the .nsx netlist (or its copy at outputPath)",
      "elements": "[element lines]",
      "analyses": "[.AC / .TRAN / .DC / .OP lines]",
      "includes": "[.INCLUDE / .LIB lines]",
      "format": "string - the netlist dialect"
    },
    "example": {
      "schematic": "C:/proj/Filter.SchDoc",
      "outputPath": "C:/proj/Filter.cir"
    },
    "related": ["simulate"],
    "hint": "Zeziru writes this netlist only as part of a run, so the sheet is simulated too (its results land in the project's Simulation folder). Models come inline (.model, .subckt) or as includes. elements are exact; analyses are the lines Zeziru wrote, which can lag a sheet's newest settings by a run (measured: a transient ran while the file still read its earlier .AC): zeziru_simulate reports the analysis that ran.",
    "pitfalls": [
      "A part with no simulation model stops the netlister: export_failed."
    ]
  },
)json" R"json(
  {
    "name": "render_board",
    "timeoutSeconds": 300,
    "summary": "A rendered 3D picture of a board from the top or bottom, by Zeziru's own 3D print with no window (render_board_3d under the standard's name).",
    "input": {
      "filePath": "the .PcbDoc (required)",
      "side": "top | bottom (left, right, front and back are refused: Zeziru's 3D print looks straight down or up)",
      "width": "px, default 1600",
      "outputDir": "folder for the image (default beside the board)"
    },
    "output": {
      "path": "path of the png written",
      "width": "px",
      "height": "px",
      "optionsNotApplied": "[the standard's options Zeziru has no way to apply: height, quality, background, zoom, perspective, format, refs, marginMm, rotate]"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "side": "top"
    },
    "related": ["render_board_3d", "show_3d_board", "render_board_layers"],
    "hint": "The picture is of the board as saved in its project. One call per side for a review.",
    "pitfalls": [
      "Parts with no 3D body show as bare pads (zeziru_bodies lists them).",
      "No framing on parts and no turned view: zeziru_show_3d_board opens a window for that."
    ]
  },
)json" R"json(
  {
    "name": "export_pos",
    "timeoutSeconds": 120,
    "summary": "The board's pick-and-place (component position, CPL) file: each part's reference point from the board origin, its rotation and side, as Zeziru's Pick Place output gives them; optionally JLCPCB's CPL beside it.",
    "input": {
      "filePath": "the .PcbDoc (required)",
      "side": "both | front | back, default both",
      "format": "csv | ascii (default csv); gerber is refused: Zeziru writes no Gerber placement file",
      "units": "mm | in, default mm",
      "smdOnly": "bool: leave out parts with a plated hole",
      "excludeDnp": "bool, default true: leave out parts not fitted in the variant",
      "variant": "the project variant whose not-fitted parts are left out (Zeziru marks DNP per variant)",
      "projectPath": "the .PrjPcb (default the project beside the board that lists it)",
      "fab": "jlcpcb: also write JLCPCB's CPL columns",
      "outputDir": "folder (default 'Pick Place' beside the board)"
    },
    "output": {
      "files": "[path]",
      "parts": "{front, back, total}",
      "excluded": "{dnp: [ref], throughHole: [ref]}",
      "variant": "the variant used or null"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "fab": "jlcpcb"
    },
    "related": ["export_manufacturing", "bom", "assembly_check", "jlcpcb_order"],
    "hint": "Pair it with zeziru_bom (JLCPCB BOM) and the Gerbers for an assembly order; zeziru_export_manufacturing writes all three from an OutJob. Read: nothing on the board changes.",
    "pitfalls": [
      "Rotations follow Zeziru's convention: a fab may turn some packages; check its preview.",
      "DNP is per variant in Zeziru: with no variant every part is fitted."
    ]
  },
)json" R"json(
  {
    "name": "gloss",
    "timeoutSeconds": 900,
    "summary": "Gloss the routing of the nets you name with Zeziru's own Gloss (Route > Gloss Selected): shorter routes with fewer corners, within the board's rules. Leaves out length-tuned and differential-pair nets, pours again after, and answers each net's length and corners before and after with a DRC comparison.",
    "input": {
      "nets": "[net] the nets to gloss (required unless all)",
      "all": "bool, default false: every routed net. Gloss straightens length tuning, so name your own routes instead on a board with tuned nets",
      "exclude": "[net] nets to leave alone",
      "protect": "bool, default true: leave out every net in a differential pair and every net a length or matched-length rule governs",
      "repour": "bool, default true: pour the board again after (glossed tracks can run into pours until then)",
      "dryRun": "bool, default false: say what would be glossed and what is protected, change nothing",
      "filePath": "optional: the .PcbDoc, opened first"
    },
    "output": {
      "glossed": "int - nets glossed",
      "tracksSelected": "int - tracks handed to Gloss",
      "nets": "[{net, lengthMm:[before, after], segments:[..], corners:[..]}] the nets that changed, most shortened first",
      "totalLengthMm": "[before, after] of the glossed nets",
      "protected": "{lengthRuled:[net], differentialPairs:[net], lockedTracks, lockedOn:[net]}",
      "offAngle": "{net: tracks} Gloss leaves alone: not at a multiple of 45 degrees",
      "drc": "{before, after, new:[violation], cleared, clean}",
      "unconnected": "[before, after]",
      "repoured": "bool|null",
      "glossEffort": "Zeziru's Gloss and Retrace effort preference",
      "saved": "false",
      "undo": "string - how to go back: reopen the board without saving"
    },
    "example": {
      "nets": ["N1", "GND"]
    },
    "related": ["plan_route", "route_net", "routing_state", "repour", "routing_drc", "save"],
    "hint": "Gloss works on tracks at multiples of 45 degrees (zeziru_plan_route's routes are); other tracks are left as they are and listed in offAngle. Locked tracks are left alone too. A net tuned for length with no rule behind it cannot be told from the board, so all:true can straighten it: exclude it or lock its tracks. Gloss cannot be undone from a script: the board is left unsaved, and reopening it without saving goes back.",
    "pitfalls": [
      "Needs a board with routed tracks.",
      "Takes a few seconds per thousand tracks, plus a repour and two batch DRCs.",
      "The board is left unsaved."
    ]
  },
)json" R"json(
  {
    "name": "bom",
    "timeoutSeconds": 600,
    "summary": "The project's bill of materials read straight from Zeziru: every schematic sheet the .PrjPcb lists (placed parts and their parameters) merged with the board (footprint, position, side), a variant applied, grouped one line per manufacturer part number, checked for what an order needs, and written as bom.csv, bom-jlcpcb.csv + cpl-jlcpcb.csv, bom-mouser.csv and bom-digikey.csv (+ bom.json).",
    "input": {
      "projectPath": "path to the .PrjPcb (required)",
      "pcbPath": "path - optional, default the project's board",
      "variant": "string - optional, a project variant's description (Not Fitted parts become DNP, alternates are listed)",
      "outputDir": "path - default <project folder>\\BOM",
      "boards": "int, default 1 - multiplies the quantities in the Mouser/DigiKey files",
      "write": "bool, default true",
      "timeout": "seconds per sheet read, default 120"
    },
    "output": {
      "lines": "[{quantity, designators, value, comment, description, footprint, package, mpn, manufacturer, mouser, digikey, lcsc, libReference}]",
      "checks": "{missingMpn, missingManufacturer, missingPartNumbers{mouser, digikey, lcsc}, inconsistent[{field, designators, values}], dnp, excludedKinds, sheetNotOnBoard, boardNotOnSheet}",
      "variants": "[string]",
      "alternates": "[{designator, alternatePart}]",
      "files": "[path]",
      "fittedParts": "int - parts fitted in the variant"
    },
    "example": {
      "projectPath": "C:/proj/board.PrjPcb",
      "boards": 10
    },
    "related": ["sheet_params", "export_manufacturing", "read_schematic"],
    "hint": "Parameter names are matched across libraries (MPN = Manufacturer Part Number = Mfr Part #; Mouser Part # / Digi-Key Part Number; LCSC Part # / JLCPCB Part #). Missing numbers: look them up (ovix-parts-search search <MPN>) and write them back with zeziru_sheet_params, then run this again.",
    "pitfalls": [
      "Graphical, Net Tie (no BOM) and Standard (no BOM) components are left out (checks.excludedKinds).",
      "DNP: a variant's Not Fitted parts, or a DNP / Do Not Populate / Fitted=false parameter.",
      "Variants are read from the .PrjPcb text; alternate parts are listed, not substituted.",
      "CPL rotations are Zeziru's: JLCPCB's preview may need per-footprint corrections.",
      "A multi-channel (repeated) sheet is read once: its copies' designators land in checks.boardNotOnSheet.",
      "Only the parameters a BOM needs are read (some libraries carry huge blob parameters); a workspace-managed part's description comes from a Description parameter, never its vault."
    ]
  },
)json" R"json(
  {
    "name": "render_board_3d",
    "timeoutSeconds": 600,
    "summary": "Render a 3D picture of the board from one side to an image file, through the tool's own renderer, without opening a window.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "side": "top|bottom|left|right|front|back, default top",
      "width": "int px, default 1600",
      "height": "int px, default 900",
      "quality": "basic|high, default basic (high raytraces and is much slower)",
      "background": "default|transparent|opaque",
      "zoom": "number, default 1.0",
      "perspective": "bool, default false",
      "format": "png|jpg, default png",
      "outputDir": "folder for the output (default beside the board)"
    },
    "output": {
      "image": "path of the image written",
      "width": "int px",
      "height": "int px",
      "side": "string - the side rendered"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "side": "top"
    },
    "related": ["show_3d_board", "export_pdf"],
    "hint": "One call per side: top and bottom for a review. A flat image of chosen layers is render_board_layers; show_3d_board opens a window instead.",
    "pitfalls": [
      "Parts without a 3D model render as bare pads: check them with bodies first.",
      "Zeziru's PCB 3D Print looks straight down at the top or up at the bottom: other sides need a window (zeziru_show_3d_board). height, quality, background, zoom, perspective and format are reported under optionsNotApplied.",
      "The board must be a document of a .PrjPcb in its folder."
    ]
  },
)json" R"json(
  {
    "name": "render_board_layers",
    "timeoutSeconds": 600,
    "summary": "Render chosen board layers to an image file without opening a window: a preset view (copper, silkscreen, solder mask, paste, outline, drill, assembly or fabrication, of either side) or a list of layers, as png or svg.",
    "input": {
      "filePath": "path to the board (optional; default the open board)",
      "preset": "all | top_copper | bottom_copper | top_silkscreen | bottom_silkscreen | top_soldermask | bottom_soldermask | top_paste | bottom_paste | outline | drill | assembly_top | assembly_bottom | fabrication (default all)",
      "layers": "[layer]: copper by its standard name (F.Cu, In1.Cu, B.Cu) or any layer by the tool's own id; overrides preset",
      "format": "png | svg (default png)",
      "dpi": "int, default 300 (png)",
      "mirror": "bool, default false: draw the board as seen from below",
      "monochrome": "bool, default false",
      "area": "board | extent (default board: the outline plus 1 mm; extent prints every object, rooms and parts off the board too)",
      "outputPath": "the image file to write (default beside the board)",
      "listPresets": "bool: answer the presets and their layers, and make no image"
    },
    "output": {
      "path": "path of the image written",
      "format": "png | svg",
      "widthPx": "int (png)",
      "heightPx": "int (png)",
      "preset": "string, or custom when layers was given",
      "layers": "[layer]: what was drawn",
      "presets": "{name: description} (listPresets)"
    },
    "example": {
      "preset": "assembly_top",
      "format": "png",
      "dpi": 300
    },
    "related": ["show_3d_board", "export_pdf"],
    "hint": "Each preset is a fixed set of layers, so two bridges draw the same view. For a 3D picture use render_board_3d. The show_* verbs open a window; this one does not.",
    "pitfalls": [
      "Mirroring is never automatic: a bottom preset is drawn as seen from the top unless mirror is true.",
      "Inner copper layers appear only when listed in layers.",
      "PNG only (svg is refused): Zeziru prints to PDF and Windows renders it. The print fills an A4 landscape page; dpi sets the image width from that page.",
      "The board must be a document of a .PrjPcb in its folder."
    ]
  },
)json" R"json(
  {
    "name": "library_views",
    "timeoutSeconds": 900,
    "summary": "Pictures of library parts for review, each as an image file: the schematic symbol, the footprint (pads and layers), the 3D body seated on the footprint, and the device view that maps symbol pins to pads.",
    "input": {
      "libraryPath": "path to the library (required)",
      "parts": "[part name] (required)",
      "views": "[symbol, footprint, 3d, device] (default all four)",
      "outputDir": "folder for the images (default beside the library)"
    },
    "output": {
      "captured": "[{part, view, path, ok, error?}]"
    },
    "example": {
      "libraryPath": "C:/libs/power.lbr",
      "parts": ["TPS54202"],
      "views": ["symbol", "footprint", "3d"]
    },
    "related": ["show_symbol", "show_footprint", "show_3d_chip"],
    "hint": "The four pictures a reviewer checks before a part is used: the pin names on the symbol, the pad shapes, the body on its pads, and every pin mapped to a pad.",
    "pitfalls": [
      "The 3d view needs a body on the part (add_body): a part without one is reported with ok false, not drawn empty.",
      "Zeziru has no device view: it is reported ok false and points to zeziru_pin_pad_check.",
      "From a .SchLib, the footprint is the symbol's PCB model, found in a .PcbLib beside the library."
    ]
  },
)json" R"json(
  {
    "name": "board_report",
    "timeoutSeconds": 900,
    "summary": "One shareable page per board: every check run against the live board and its project (Zeziru's DRC, JLCPCB fab limits and assembly tiers, the schematic review, symbols against footprints, impedance widths, return paths, copper balance, 3D heights) with a picture of the board, written as a single HTML file.",
    "input": {
      "projectPath": "the .PrjPcb",
      "pcbPath": "its .PcbDoc",
      "out": "the .html to write (default '<board> report.html' beside the project)"
    },
    "output": {
      "report": "path of the .html written",
      "sections": "[{title, ok (true|false|null = info), summary}]",
      "pass": "int - sections that passed",
      "needsWork": "int - sections marked false",
      "picture": "path of the board picture the page shows",
      "elapsedSec": "float"
    },
    "example": {
      "projectPath": "C:/proj/Board.PrjPcb",
      "pcbPath": "C:/proj/Board.PcbDoc"
    },
    "related": ["fab_check", "assembly_check", "schematic_review", "pin_pad_check", "return_path", "copper_balance", "height_check", "routing_drc"],
    "hint": "Open the file in a browser or send it; each section names the verb to run for its full detail.",
    "pitfalls": [
      "Runs Zeziru's full batch DRC and frames the board in Zeziru's window for the picture (no focus taken).",
      "Takes about a minute on a small board."
    ]
  },
)json" R"json(
  {
    "name": "jlcpcb_order",
    "timeoutSeconds": 900,
    "summary": "A JLCPCB order in one call: the board checked against JLCPCB's fab limits, the Gerbers and drill zipped the way JLCPCB's order page takes them, the JLCPCB BOM and pick-and-place (CPL), the assembly-tier check, and the order-form values, in one folder with every issue in one list.",
    "input": {
      "projectPath": "the .PrjPcb",
      "pcbPath": "its .PcbDoc",
      "outputDir": "the order folder (default 'JLCPCB order <board>' beside the project; emptied first)",
      "variant": "an assembly variant for the BOM (optional)"
    },
    "output": {
      "ready": "bool - fab fits, an assembly tier passes, no issues",
      "folder": "path of the order folder",
      "gerberZip": "{path, files}",
      "bomFiles": "[..] incl. bom-jlcpcb.csv, cpl-jlcpcb.csv",
      "orderForm": "{layers, dimensionsMm, outerCopperOz, minTrackSpaceMm, minHoleMm}",
      "assemblyService": "economic | standard | null",
      "issues": "[{from, what, at?}]"
    },
    "example": {
      "projectPath": "C:/proj/Board.PrjPcb",
      "pcbPath": "C:/proj/Board.PcbDoc"
    },
    "related": ["fab_check", "assembly_check", "export_manufacturing", "bom", "panelize"],
    "hint": "Fix what issues lists and run it again; when ready, upload the zip, then the BOM and CPL for assembly and check rotations in JLCPCB's preview.",
    "pitfalls": [
      "Runs Silkscreen Preparation on the board (through export_manufacturing) and writes the order folder fresh each time.",
      "Takes a minute or two: the manufacturing export is most of it."
    ]
  },
)json" R"json(
  {
    "name": "assembly_check",
    "timeoutSeconds": 300,
    "summary": "Ready for JLCPCB assembly? The board against both JLCPCB PCBA tiers as published (Economic and Standard): board or panel size, thickness and layers, parts on one or both sides, the smallest package and the finest pin pitch, fiducials, and the parts with no LCSC number; answers the cheapest tier every rule allows.",
    "input": {
      "filePath": "the .PcbDoc (opened first; else the current board)",
      "projectPath": "the .PrjPcb - checks every purchased BOM line has an LCSC number (zeziru_bom)",
      "panelMm": "[w, h] when it ships in a panel (zeziru_panelize's panelMm)"
    },
    "output": {
      "service": "economic | standard | null",
      "economic": "{ok, rules:[{rule, ok, detail}]}",
      "standard": "{ok, rules}",
      "board": "{parts, bottomSideParts, finestPitch, finestBgaPitch, smallestChip:{ref, sizeMm, sizeFrom: body|copper, padCentresMm}, tinyFootprints, fiducials, throughHoleParts, lcscNumbers}",
      "linesWithoutLcsc": "[..]",
      "engine": "ovix-eda-checks version"
    },
    "example": {
      "projectPath": "C:/proj/Board.PrjPcb",
      "filePath": "C:/proj/Board.PcbDoc"
    },
    "related": ["bom", "export_manufacturing", "panelize", "board_features", "fab_check"],
    "hint": "Fix what the rules mark false: panelize a small board (zeziru_panelize, then panelMm), add fiducials (zeziru_board_features), find LCSC numbers (ovix-parts-search). Then zeziru_bom (JLCPCB BOM) and zeziru_export_manufacturing (pick and place), and check every part's rotation in JLCPCB's preview.",
    "pitfalls": [
      "Pitch is the closest pin centres within one part of 3 or more SMD pins; pins on one net (a FET's joined source lands) are not a pitch. Ball grids (BGA/CSP names, or round lands in rows and columns) are held to 0.5 mm Economic, 0.3 mm Standard (finestBgaPitch).",
      "A two-pad part is sized by its 3D body (bodyMm, from zeziru_bodies); with no body, by its copper, and a size between 0201 and 0402 copper answers ok:null (an estimate). Give it a body with zeziru_add_body.",
      "Thickness allows 0.05 mm either side of 0.8 to 1.6 mm. Economic also needs every part offered in Economic (JLCPCB's per-part PCBA Type): always ok:null, listing the BOM's LCSC numbers to look up.",
      "Rotations are not checked: JLCPCB's preview is the authority on orientation."
    ]
  },
)json" R"json(
  {
    "name": "panelize",
    "timeoutSeconds": 240,
    "summary": "Step and repeat a board into a manufacturing panel: a new .PcbDoc holding Zeziru's own embedded board array of the board (rows x cols), with rails, the panel frame on the outline layer, three tooling holes and three fiducials; boards separated by JLCPCB-style V-score lines or mouse-bite tabs, with JLCPCB's rules checked. The array stays linked to the board.",
    "input": {
      "pcbPath": "the board's .PcbDoc",
      "panelPath": "the new panel .PcbDoc",
      "rows": "default 1",
      "cols": "default 2",
      "separation": "none (default) | vscore (boards edge to edge, V-CUT lines across the panel on Mechanical 1 with 'V-CUT' written at both ends, as JLCPCB asks) | tabs (mouse bites: 0.6 mm holes five to a tab, the rout path drawn on Mechanical 1)",
      "gapMm": "between boards, default 2 (vscore: 0)",
      "railMm": "rail width, default 5 (0 for none)",
      "toolingHoles": "default true: 2 mm unplated holes and 1 mm fiducials when rails are 5 mm or wider",
      "projectPath": "a .PrjPcb the panel joins (so zeziru_export_manufacturing can make its Gerbers)",
      "overwrite": "bool - replace an existing panelPath (closed in Zeziru unsaved first); without it an existing file is refused"
    },
    "output": {
      "panelPath": "path of the panel .PcbDoc",
      "boardMm": "[w, h] of one board's outline",
      "panelMm": "[w, h]",
      "boardsAt": "[[x, y]] each board's outline corner from the panel's corner",
      "separation": "{kind, cutsX, cutsY | tabs, holes, routLines, applied, failed}",
      "jlcpcb": "{rules:[{rule, ok (true|false|null = a note), detail}], fits}",
      "nearestCopperToEdge": "{mm, at}",
      "warnings": "[{copperOutsideOutline}]",
      "project": "{path, added}",
      "saved": "bool"
    },
    "example": {
      "pcbPath": "C:/proj/Board.PcbDoc",
      "panelPath": "C:/proj/Panel.PcbDoc",
      "rows": 3,
      "cols": 3,
      "separation": "vscore",
      "railMm": 5,
      "projectPath": "C:/proj/Board.PrjPcb"
    },
    "related": ["fab_check", "export_manufacturing", "board_features", "set_outline"],
    "hint": "Fix what jlcpcb.rules marks false (panel under 70 mm: more rows or wider rails; copper under 0.4 mm from a cut; rounded corners on a V-cut) and run it again with overwrite:true. Then zeziru_export_manufacturing {projectPath, pcbPath: the panel}.",
    "pitfalls": [
      "Opens the board, then creates and saves the panel; without projectPath the saved panel is closed (open it with zeziru_open_document).",
      "tabs refuses a board that draws its own outline on a mechanical layer: every copy brings it along closed and a router would cut each board free.",
      "JLCPCB's rules as published (V-cut standards and mouse-bite guide, read 2026-10-23): V-cut panels 70 to 475 mm, 0.6 mm boards or thicker, copper 0.4 mm (1.0 recommended) from a cut, at most 25 cuts a side; mouse bites 0.6 mm holes 5 to a set, gaps of 1.2 mm or more."
    ]
  },
)json" R"json(
  {
    "name": "part_parameters",
    "timeoutSeconds": 300,
    "summary": "The parameter names a project's parts carry (with how many parts carry each), or with name, that parameter's value on every part.",
    "input": {
      "projectPath": "path to the .PrjPcb (required)",
      "name": "a parameter name - optional"
    },
    "output": {
      "names": "[{name, parts}]",
      "values": "[{designator, value, sheet}] (with name)"
    },
    "example": {
      "projectPath": "C:/proj/board.PrjPcb",
      "name": "MPN"
    },
    "related": ["sheet_params", "bom", "schematic_data"],
    "hint": "Change values with zeziru_sheet_params; zeziru_bom groups the purchasing ones by MPN.",
    "pitfalls": []
  },
)json" R"json(
  {
    "name": "sheet_params",
    "timeoutSeconds": 300,
    "summary": "Write parameters onto PLACED parts on the schematic sheets (the BOM write-back): MPN, Manufacturer, Mouser/DigiKey/LCSC numbers, anything. A missing parameter is added hidden; one undo step per sheet; each touched sheet is saved.",
    "input": {
      "designators": "[string] or 'R1,R2' (required; every part of a multi-part component)",
      "params": "{name: value} or 'Key=Value;Key=Value' (required)",
      "sheet": "path to a .SchDoc - or",
      "projectPath": "path to the .PrjPcb: each designator is found on whichever sheet holds it",
      "save": "bool, default true",
      "timeout": "seconds, default 90"
    },
    "output": {
      "updated": "[designator]",
      "notFound": "[designator]",
      "sheets": "[{sheet, designators, paramsSet}]"
    },
    "example": {
      "projectPath": "C:/proj/board.PrjPcb",
      "designators": ["R1", "R2"],
      "params": {"MPN": "RC0402FR-0710KL", "Manufacturer": "YAGEO", "Mouser Part #": "603-RC0402FR-0710KL"}
    },
    "related": ["bom", "read_schematic", "set_params"],
    "hint": "The board picks the new parameters up with Design > Update PCB Document; zeziru_bom reads the sheets, so it shows them at once.",
    "pitfalls": [
      "Sheet parameters, not the library: zeziru_set_params changes a library part."
    ]
  }
])json";
}

}  // namespace verbs::catalogue
