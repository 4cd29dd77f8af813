/*
 * Supplies the catalogue text for verbs that compile and check projects, run OutJobs, export
 * manufacturing and model files, and create, rename or inspect projects. It is built like a
 * constant table: one function returns a view of a single JSON array, with no state, no parsing
 * and no order of calls. The grouping is loose, since read_footprint and edit_footprint are also
 * described here, so look a verb up by its name value. Some entries describe the same behaviour in
 * several places: run_erc repeats the input and output of compile, and export_gerber and
 * export_bom describe themselves through run_outjob, so a change to one description usually means
 * changing its partners.
 */
#include "verbs/catalogue_data.hpp"

namespace verbs::catalogue {

// Projects, OutJobs, exports and check runs.
// One raw literal per entry, joined by the compiler into one JSON array, so no
// single literal comes near the 16 KB literal limit of the Windows compiler.
std::string_view project_output_entries() {
  // The pieces join with nothing added between them, so the commas and the outer brackets must
  // come from the text itself; a missing comma at a seam still compiles but breaks the array.
  // Verbs without arguments, such as extension_ping, keep input and example as empty objects, so
  // every entry has the same keys. The timeoutSeconds number and the timeout described under input
  // are separate: export_step has 360 beside a described default of 300, and run_drc has 300
  // beside 180, so editing one leaves the other as it was. Backslashes must be doubled for JSON:
  // C:\\work decodes to a path with one backslash.
  return R"json([
  {
    "name": "export_manufacturing",
    "timeoutSeconds": 600,
    "summary": "A project's manufacturing set in one call: Gerbers, NC drill, pick and place (CSV, mm) and the BOM, from an OutJob the bridge writes beside the project (composed from this Zeziru's own OutJob templates, every output on one medium that opens nothing).",
    "input": {
      "projectPath": "the .PrjPcb",
      "pcbPath": "its .PcbDoc",
      "bomColumns": "(optional) [column or parameter name] - default Comment, Description, Designator, Footprint, Quantity, MPN, Manufacturer, Mouser/DigiKey/LCSC Part #",
      "clean": "bool (default true) - empty the output folder first",
      "formats": "[odb, ipc2581] - more fab formats beside the Gerbers (ODB++ folder + .tgz, IPC-2581 .cvg); default Gerbers only",
      "silkPrep": "bool (default true) - Zeziru's Silkscreen Preparation first (silk off the pads, text moved where it fits)",
      "silkPrepCheck": "bool (default false) - DRC silk counts before/after in silkPrep",
      "timeout": "seconds, default 300"
    },
    "output": {
      "outjob": "path",
      "outputDir": "path",
      "files": "[relative paths]",
      "dialogs": "[..]",
      "elapsedSec": "float"
    },
    "example": {
      "projectPath": "C:\\work\\Buck.PrjPcb",
      "pcbPath": "C:\\work\\Buck.PcbDoc"
    },
    "related": ["run_outjob", "build_schematic", "routing_state"],
    "hint": "Pull files[] with pull_file and check them against the board (layers, drill hits, every placed part in the pick and place and the BOM) before handing them over. Loomcraft's `zeziru export` does both.",
    "pitfalls": [
      "The board must be a document of the project.",
      "The BOM is the compiled project's (schematic parts); board-only pads are not in it."
    ]
  },
)json" R"json(
  {
    "name": "compile",
    "timeoutSeconds": 180,
    "summary": "Compile a project and return Zeziru's Messages panel (ERC + connectivity) with counts by class. With no path it compiles Zeziru's bundled example project.",
    "input": {
      "projectPath": "path to a .PrjPcb (alias: filePath) - default: the bundled Bluetooth Sentinel example",
      "objectKind": "string, default 'Project'",
      "limit": "int, default 200 messages",
      "timeout": "seconds"
    },
    "output": {
      "project": "path",
      "messageCount": "int",
      "byClass": "{class: n}",
      "messages": "[{class, source, document, text}]",
      "elapsedSec": "float",
      "windowEtiquette": "background"
    },
    "example": {
      "projectPath": "C:/proj/board.PrjPcb"
    },
    "related": ["run_erc", "run_drc", "open_project", "cross_check"],
    "hint": "Zero messages = clean. Fix what messages[] names, recompile, then zeziru_run_drc for the board side.",
    "pitfalls": [
      "ALWAYS pass projectPath: the default compiles Zeziru's example project in the user's session.",
      "messages[] is the WHOLE Messages panel after the compile, capped at limit; messageCount is the true total."
    ]
  },
)json" R"json(
  {
    "name": "run_erc",
    "timeoutSeconds": 180,
    "summary": "Electrical rules check. Same handler as zeziru_compile: in Zeziru, compiling the project IS the ERC.",
    "input": {
      "projectPath": "path to a .PrjPcb (alias: filePath) - default: the bundled Bluetooth Sentinel example",
      "objectKind": "string, default 'Project'",
      "limit": "int, default 200 messages",
      "timeout": "seconds"
    },
    "output": {
      "project": "path",
      "messageCount": "int",
      "byClass": "{class: n}",
      "messages": "[{class, source, document, text}]",
      "elapsedSec": "float",
      "windowEtiquette": "background"
    },
    "example": {
      "projectPath": "C:/proj/board.PrjPcb"
    },
    "related": ["compile", "run_drc", "review_board"],
    "hint": "byClass gives the error/warning split; read messages[].text and .document for each. Then zeziru_run_drc for the layout.",
    "pitfalls": [
      "ALWAYS pass projectPath: the default compiles Zeziru's example project.",
      "Needs the PROJECT path, not a sheet: a free .SchDoc has no project to compile."
    ]
  },
)json" R"json(
  {
    "name": "run_drc",
    "timeoutSeconds": 300,
    "summary": "Run the design rule check on a board and read the violation markers back. PCB:DesignRuleCheck opens a MODAL; the bridge clicks 'Run Design Rule Check' through UIA in the background, waits for the agent, re-activates the board and reads the violations.",
    "input": {
      "filePath": "path to a .PcbDoc - default: the bundled Bluetooth Sentinel board",
      "limit": "int, default 200 violations",
      "timeout": "seconds to wait for the DRC, default 180"
    },
    "output": {
      "board": "path",
      "violationCount": "int",
      "violations": "[{rule, description}]",
      "steps": "[..]",
      "dialogs": "[..]",
      "elapsedSec": "float",
      "windowEtiquette": "background"
    },
    "example": {
      "filePath": "C:/proj/board.PcbDoc"
    },
    "related": ["read_rules", "rules_by_kind", "review_board", "compile"],
    "hint": "violationCount is the true total; violations[] stops at limit. Zeziru also opens its HTML DRC report as a new document: zeziru_state shows it, zeziru_close_document {path} removes it.",
    "pitfalls": [
      "ALWAYS pass filePath: the default runs DRC on Zeziru's example board.",
      "drc_dialog_not_found = the DRC dialog never opened; check that a PCB is focused (zeziru_window_info).",
      "Never run PCB:DesignRuleCheck through zeziru_run_command: the modal freezes the agent with nobody to click it."
    ]
  },
)json" R"json(
  {
    "name": "run_outjob",
    "timeoutSeconds": 600,
    "summary": "Run one output medium of an .OutJob (gerbers, drill, BOM, PDFs...) and list what it wrote under 'Project Outputs for <project>'.",
    "input": {
      "outjobPath": "path to an .OutJob (alias: filePath) - default: the bundled example Fabrication.OutJob",
      "medium": "string, default 'Folder Structure' - the OutputMedium name inside the OutJob",
      "projectPath": "path to the .PrjPcb the OutJob belongs to; opened first",
      "objectKind": "string, default 'OutputBatch'",
      "timeout": "seconds, default 300"
    },
    "output": {
      "outjob": "path",
      "medium": "string",
      "agent": "{outjob, medium, objectKind}",
      "outputDir": "path | null",
      "files": "[relative paths] up to 60",
      "dialogs": "[..]",
      "elapsedSec": "float",
      "windowEtiquette": "background"
    },
    "example": {
      "outjobPath": "C:/proj/Fabrication.OutJob",
      "projectPath": "C:/proj/board.PrjPcb",
      "medium": "Folder Structure"
    },
    "related": ["export_gerber", "export_bom", "export_step", "check_dialogs"],
    "hint": "files[] is the proof. Pull what you need with ob's pull_file. OutJobs OPEN what they generate (CAMtastic, PDFs): zeziru_state afterwards and zeziru_close_document the viewers.",
    "pitfalls": [
      "Pass projectPath with your own OutJob: outputDir/files are looked up beside the PROJECT, and without it beside the OutJob.",
      "medium must be the name of an output medium inside the OutJob. The agent cannot tell whether it ran: files[] is the only proof.",
      "A dialog in dialogs[] means a medium needed a decision (printer, PDF path): read dialogs[].shot."
    ]
  },
)json" R"json(
  {
    "name": "export_gerber",
    "timeoutSeconds": 300,
    "summary": "Gerber/drill export: zeziru_run_outjob with the fabrication OutJob and the 'Folder Structure' medium as defaults.",
    "input": {
      "outjobPath": "path to an .OutJob - default: the bundled example Fabrication.OutJob",
      "medium": "string, default 'Folder Structure'",
      "projectPath": "path to the .PrjPcb",
      "timeout": "seconds, default 300"
    },
    "output": {
      "surface": "gerber",
      "outjob": "path",
      "outputDir": "path | null",
      "files": "[relative paths]",
      "dialogs": "[..]",
      "elapsedSec": "float"
    },
    "example": {
      "outjobPath": "C:/proj/Fabrication.OutJob",
      "projectPath": "C:/proj/board.PrjPcb"
    },
    "related": ["run_outjob", "export_bom", "export_step", "run_drc"],
    "hint": "Check files[] for the gerber and NC drill files, then pull them with ob's pull_file. Close the CAMtastic documents the OutJob opened (zeziru_state, zeziru_close_document).",
    "pitfalls": [
      "There is NO board-path argument: without outjobPath it exports Zeziru's EXAMPLE design. The user's project needs its own OutJob.",
      "OutJobs open what they generate: expect CAM documents left open in the user's session."
    ]
  },
)json" R"json(
  {
    "name": "export_odb",
    "timeoutSeconds": 600,
    "summary": "Export the board as ODB++ (copper, drill, stack-up, netlist and parts in one archive) through the tool's own exporter.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "outputDir": "folder for the output (default beside the board)",
      "units": "mm|in, default mm",
      "compression": "zip|tgz|none, default zip"
    },
    "output": {
      "files": "[path]",
      "outputDir": "path"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc"
    },
    "related": ["export_manufacturing", "run_drc"],
    "hint": "Send the archive to a fab that takes ODB++ instead of Gerbers. export_manufacturing makes the Gerber set.",
    "pitfalls": [
      "Run run_drc first: the file carries the board's errors with it.",
      "Zeziru writes it with its manufacturing template's settings: units, compression and version options are reported under optionsNotApplied.",
      "The board must be a document of a .PrjPcb in its folder."
    ]
  },
)json" R"json(
  {
    "name": "export_ipc2581",
    "timeoutSeconds": 600,
    "summary": "Export the board as IPC-2581: one XML file with copper, drill, stack-up, netlist and BOM, through the tool's own exporter.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "outputDir": "folder for the output (default beside the board)",
      "version": "B|C, default C",
      "units": "mm|in, default mm",
      "compress": "bool, default false: zip the XML",
      "bomFields": "{mpn, manufacturer, distributorPn, distributor}: the part field names that carry these, so the embedded BOM is useful to the fab"
    },
    "output": {
      "file": "path"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "bomFields": {"mpn": "MPN"}
    },
    "related": ["export_manufacturing", "run_drc"],
    "hint": "Name the part fields with bomFields, or the BOM inside the file carries no part numbers.",
    "pitfalls": [
      "Run run_drc first: the file carries the board's errors with it.",
      "Zeziru writes it with its manufacturing template's settings: units, compression and version options are reported under optionsNotApplied.",
      "The board must be a document of a .PrjPcb in its folder."
    ]
  },
)json" R"json(
  {
    "name": "edit_footprint",
    "timeoutSeconds": 300,
    "summary": "Edit a library footprint in place: change, delete, add or renumber pads; add, replace or delete graphics on a layer; set its description; replace, add or delete 3D models. Everything not edited stays as it was.",
    "input": {
      "libraryPath": "path to the footprint library (required)",
      "name": "the footprint's name (required)",
      "pads": "[{number, set?: {sizeMm, at, shape, drillMm, layers, rotation, type, newNumber}, delete?: true}]",
      "addPads": "[pad]: {number, at, sizeMm, shape, drillMm, layers, rotation, type}",
      "renumber": "{map: {\"1\": \"A1\"}} | {sequential: true, start?: 1}",
      "graphics": "[{layer: F.SilkS | F.Fab | F.CrtYd | F.Mask | F.Paste (or B.) | Mechanical<n> | L<id> | a layer kind (AssemblyTop, ...), mode: append|replace|delete, widthMm?, shapes: [{type: line {start, end} | arc {center, radius, startAngle, endAngle} | rect {start, end} | circle {center, radius, filled?} | poly {points}, widthMm? (beats the entry's)}]}]: F.Fab and F.CrtYd follow the layer map's fab and courtyard keys",
      "metadata": "{description?, tags?, attributes?}",
      "models": "{mode: replace|append|delete, list: [{path, offset, scale, rotate}]}",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "changes": "[string]: what was done, in order (ok:... or err:...)",
      "notApplied": "[string]",
      "footprint": "{pads, graphics, courtyardMm} read back"
    },
    "example": {
      "libraryPath": "C:/lib/Parts.PcbLib",
      "name": "SOIC8",
      "pads": [{"number": "1", "set": {"sizeMm": [1.6, 0.6]}}],
      "metadata": {"description": "SOIC-8, wider pads"}
    },
    "related": ["read_footprint", "swap_footprint", "add_body"],
    "hint": "Operations run in the order pads, addPads, renumber, graphics, metadata, models. An edited pad keeps its id. Positions are mm from the footprint's origin, as read_footprint gives them.",
    "pitfalls": [
      "Boards that already use the footprint keep their own copy: update them with swap_footprint.",
      "Graphics replace and delete touch shapes only, never text on that layer.",
      "An Zeziru footprint has no tags or BOM attributes (they belong to the placed part): those are reported under notApplied.",
      "Models are aligned onto the pads by add_body: offset, scale and rotate are reported under notApplied."
    ]
  },
)json" R"json(
  {
    "name": "export_ipc356",
    "timeoutSeconds": 600,
    "summary": "Export the IPC-D-356 netlist of the board, for bare-board electrical test (flying probe or bed of nails).",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "outputDir": "folder for the output (default beside the board)"
    },
    "output": {
      "file": "path",
      "files": "[path]"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc"
    },
    "related": ["export_manufacturing", "netlist", "run_drc"],
    "hint": "Send it with the Gerbers when the fab tests boards against the netlist. Zeziru writes it as its Test Point Report in IPC-D-356A, every pad and via on both sides.",
    "pitfalls": [
      "Run run_drc first: the file carries the board's errors with it.",
      "The board must be a document of a .PrjPcb in its folder."
    ]
  },
)json" R"json(
  {
    "name": "document_info",
    "timeoutSeconds": 300,
    "summary": "The active document: its name, what kind it is, whether it has unsaved changes, where it is saved and which version it is. Read only; opens nothing.",
    "input": {},
    "output": {
      "name": "string",
      "kind": "project | schematic | board | library | model | other",
      "saved": "bool: it exists as a file or a cloud item",
      "modified": "bool: it has unsaved changes",
      "path": "file path or cloud location | null",
      "version": "int | null: the saved version, where the tool keeps versions",
      "project": "string | null"
    },
    "example": {},
    "related": [],
    "hint": "Cheap. Call it before an edit verb to make sure the right document is in front.",
    "pitfalls": [
      "A schematic and a board of one design are separate documents in some tools: kind says which one is in front.",
      "Zeziru keeps no version numbers for local files: version is null."
    ]
  },
)json" R"json(
  {
    "name": "close_all_documents",
    "timeoutSeconds": 300,
    "summary": "Close every open document without a save dialog. Unsaved work is never lost by default: a document with unsaved changes stays open and is listed, unless save or discardUnsaved says what to do with it.",
    "input": {
      "save": "bool, default false: save each changed document, then close it",
      "discardUnsaved": "bool, default false: close changed documents without saving (their changes are lost)",
      "includeScratch": "bool, default false: also close never-saved scratch documents",
      "under": "folder: only the documents in it (a project folder)"
    },
    "output": {
      "closed": "[name]",
      "saved": "[name]",
      "keptOpen": "[{name, why: unsaved changes | scratch}]"
    },
    "example": {
      "save": true
    },
    "related": [],
    "hint": "Use it to start from a clean editor. keptOpen tells you what still needs a decision.",
    "pitfalls": [
      "discardUnsaved loses changes that exist nowhere else: ask the person first.",
      "A scratch document was never saved, so closing one with unsaved changes loses it entirely.",
      "Zeziru closes a document without a dialog: a changed one stays open unless save or discardUnsaved says otherwise."
    ]
  },
)json" R"json(
  {
    "name": "project_info",
    "timeoutSeconds": 300,
    "summary": "A project at a glance: name, files with sizes and dates, the sheet tree, the board (layers, parts, nets, size), text variables, net classes, last change, and whether the tool has it open. Read only.",
    "input": {
      "project": "path to the project file, its folder or any of its documents (required)"
    },
    "output": {
      "name": "string",
      "files": "[{path, bytes, modified}]",
      "sheets": "the sheet tree, as sch_hierarchy answers it",
      "board": "{layers, parts, nets, sizeMm}",
      "textVariables": "{name: value}",
      "netClasses": "[string]",
      "modified": "date",
      "open": "bool: the tool has a document of this project open"
    },
    "example": {
      "project": "C:/proj/Board.PrjPcb"
    },
    "related": [],
    "hint": "Read this before renaming, snapshotting or editing a project.",
    "pitfalls": [
      "The board's layers, parts, nets and size come from Zeziru when it has the board open; net classes are listed by zeziru_net_classes."
    ]
  },
)json" R"json(
  {
    "name": "project_create",
    "timeoutSeconds": 300,
    "summary": "Create a new project folder with a project file, an empty schematic and an empty board (2 to 32 copper layers), with a title and text variables.",
    "input": {
      "parentDir": "folder to create the project in (required)",
      "name": "string (required): the project and folder name",
      "title": "string",
      "layers": "int, default 2",
      "fabRules": "a fab name from ovix/fabvault, recorded to apply once the board has content",
      "textVariables": "{\"REV\": \"A\"}",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "project": "path",
      "files": "[path]"
    },
    "example": {
      "parentDir": "C:/Users/me/Documents/Projects",
      "name": "widget",
      "layers": 4
    },
    "related": [],
    "hint": "Next: draw the outline (set_outline), then place and route. fabRules is recorded, not applied.",
    "pitfalls": [
      "A folder that already holds a project is refused.",
      "The board has no outline yet: set it before routing or exporting.",
      "The sheet comes from Zeziru's ANSI B template, the board is Zeziru's default new board with its layer count set; text variables are project parameters."
    ]
  },
)json" R"json(
  {
    "name": "project_rename",
    "timeoutSeconds": 300,
    "summary": "Rename a project: the project file, the root sheet, the board and the tool's side files, with the references inside them updated. Refused while the tool has the project open.",
    "input": {
      "project": "path to the project file (required)",
      "newName": "string (required)",
      "dryRun": "bool, default false: answer the plan and change nothing"
    },
    "output": {
      "renamed": "[{from, to}]",
      "changed": "[{file, what}]"
    },
    "example": {
      "project": "C:/proj/Old.PrjPcb",
      "newName": "widget-v2",
      "dryRun": true
    },
    "related": [],
    "hint": "Dry-run first: the plan lists every file renamed and what changes inside each. Close the project in the tool first.",
    "pitfalls": [
      "Child sheet files keep their names; only the documents named after the project are renamed.",
      "The folder keeps its name.",
      "Take a project_snapshot first if the project is not under version control.",
      "Refused while Zeziru has any document of the project open."
    ]
  },
)json" R"json(
  {
    "name": "cross_probe",
    "timeoutSeconds": 300,
    "summary": "From a schematic part to the board part linked to it, and back, by designator, the schematic symbol's id or its sheet path; optionally select them in the tool.",
    "input": {
      "filePath": "path to the board file (default: the board open in the tool)",
      "ref": "\"U1\"",
      "symbolId": "the schematic symbol's id",
      "path": "the symbol's sheet path",
      "schematic": "path to a sheet of the project (default the project's)",
      "select": "bool, default false: also select the matches in the tool"
    },
    "output": {
      "matches": "[{board: {ref, id, side, x, y, rotation}, schematic: {sheet, id, ref, symbol, value}, linked: bool}]",
      "symbolWithoutPart": "[ref]"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc",
      "ref": "U3"
    },
    "related": [],
    "hint": "Reads the open board when the tool serves it, else the file.",
    "pitfalls": [
      "linked:false means the board part has no link to a symbol: placed by hand, or update_pcb never ran.",
      "Sheets are read from their saved files; a part matched by designator alone is linked:false."
    ]
  },
)json" R"json(
  {
    "name": "read_footprint",
    "timeoutSeconds": 300,
    "summary": "Every detail of one library footprint: pads (number, type, shape, position, size, drill, layers), the layers it uses, its courtyard box, graphics per layer, attributes, properties and 3D models. The library mirror of read_symbol; footprint_primitives reads a part placed on the board.",
    "input": {
      "libraryPath": "path to the footprint library",
      "name": "the footprint's name (with libraryPath)",
      "libId": "\"Lib:Name\": resolved through the project's and then the global library table",
      "project": "path to the project, for libId"
    },
    "output": {
      "name": "string",
      "pads": "[{number, type, shape, at, sizeMm, drillMm, layers, rotation}]",
      "layers": "[string]",
      "courtyardMm": "[x1, y1, x2, y2]",
      "graphics": "{layer: count}: F.SilkS for silkscreen, else the name Zeziru shows (Top Courtyard, Mechanical 15)",
      "layerDetails": "[{id, name, zeziruName, kind?, graphics}]: kind is a typed component layer's type (CourtyardTop, AssemblyTop, DesignatorTop, 3DBodyTop, ...)",
      "texts": "[{text, layer, boxMm}]: the .Designator string and other texts",
      "attributes": "{mount, excludeFromBom, excludeFromPos, dnp}",
      "properties": "{name: value}",
      "models": "[{path, heightMm, standoffMm, layer}]"
    },
    "example": {
      "libId": "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm"
    },
    "related": [],
    "hint": "Read before edit_footprint, and to check pin 1 and the pad numbers against the symbol.",
    "pitfalls": [
      "Zeziru has no library table: give libraryPath and name (libId is not used).",
      "courtyardMm is the extent of the courtyard layer's graphics: a Top Courtyard layer (AD 24+ typed layers), else Mechanical 15, else all graphics.",
      "Before 0.2.112 graphics on the typed component layers of AD 24+ (above Mechanical 16) were not read at all."
    ]
  },
)json" R"json(
  {
    "name": "export_library_part",
    "timeoutSeconds": 900,
    "summary": "Export one library part into its own small library files: a symbol library with only its symbol, a footprint library with only its footprint, and its 3D model file.",
    "input": {
      "part": "the part's symbol name or library id (required)",
      "footprint": "a footprint name (default the symbol's own)",
      "what": "[symbol, footprint, model] (default all three)",
      "outputDir": "folder for the files",
      "libraryPath": "path to the .SchLib that holds the part (required on Zeziru)",
      "footprintLibrary": "the .PcbLib that holds the footprint (default: one beside libraryPath that has it)"
    },
    "output": {
      "exports": "{symbol: path, footprint: path, model: path}",
      "missing": "[what]"
    },
    "example": {
      "part": "IN-S42ATA"
    },
    "related": ["xcopy_footprint", "sch_place_part", "update_pcb"],
    "hint": "Use it to hand one part to another project or another tool.",
    "pitfalls": [
      "success is false when any piece asked for is missing; exports still carries what was written.",
      "Zeziru has no global library table: libraryPath (the .SchLib) is required; the footprint is the symbol's PCB model, from a .PcbLib beside it unless footprintLibrary names one.",
      "model is the STEP file the 3D body came from: a body embedded with no source file left is reported missing (the .PcbLib still carries it)."
    ]
  },
)json" R"json(
  {
    "name": "create_part_project",
    "timeoutSeconds": 900,
    "summary": "Generate a small real project (schematic and board) around one library part, so the part can be shown and tested in every view: schematic, 2D board and 3D board.",
    "input": {
      "part": "the part's symbol name or library id (required)",
      "footprint": "a footprint name (default the symbol's own)",
      "projectName": "string (default from the part)",
      "outputDir": "folder (default the user's projects folder)",
      "overwrite": "bool, default false: replace a project of that name",
      "libraryPath": "path to the .SchLib that holds the part (required on Zeziru)",
      "footprintLibrary": "the .PcbLib that holds the footprint (default: one beside libraryPath that has it)"
    },
    "output": {
      "project": "path",
      "schematic": "path",
      "board": "path"
    },
    "example": {
      "part": "IN-S42ATR"
    },
    "related": ["xcopy_footprint", "sch_place_part", "update_pcb"],
    "hint": "The board keeps the footprint's 3D model, so render_board_3d and show_3d_board show the real part. One part by design.",
    "pitfalls": [
      "The part's symbol and footprint must both be in a library the tool can find.",
      "An existing project of that name is refused unless overwrite:true.",
      "Zeziru has no global library table: libraryPath (the .SchLib) is required; both libraries are added to the new project so its change order finds the footprint.",
      "The default folder is part-projects beside the library."
    ]
  },
)json" R"json(
  {
    "name": "variants",
    "timeoutSeconds": 300,
    "summary": "Assembly variants of a project (which parts are fitted on which build): list them, make or change one with not-fitted parts (or put parts back), or remove one. Zeziru's script API cannot create variants, so the bridge writes them into the .PrjPcb, reloads the project and reads back what Zeziru holds.",
    "input": {
      "projectPath": "path to the .PrjPcb (required)",
      "name": "variant name; omit to list",
      "notFitted": "[designators] to mark Not Fitted (alias dnp)",
      "fitted": "[designators] to put back (their variation is dropped)",
      "remove": "bool - delete the variant"
    },
    "output": {
      "variants": "[{name, notFitted, alternates}]",
      "zeziru": "{variants:[{name, variations:[{designator, kind}]}]} as Zeziru reads them (kind 1 = not fitted, 2 = alternate)"
    },
    "example": {
      "projectPath": "C:/proj/board.PrjPcb",
      "name": "Lite",
      "notFitted": ["R5", "C9", "J2"]
    },
    "related": ["bom", "export_manufacturing", "run_outjob"],
    "hint": "zeziru_bom {variant} then gives that build's BOM (not-fitted parts dropped). Saves the project's documents, closes and reopens the project to load the change.",
    "pitfalls": [
      "Variants with parameter variations are refused (edit those in Zeziru's Variant Management).",
      "Parts are named by their sheet's unique id: on a multi-channel (repeated) sheet every channel gets the same variation.",
      "Alternate parts are listed but not created here."
    ]
  },
)json" R"json(
  {
    "name": "outjob_info",
    "timeoutSeconds": 30,
    "summary": "An OutJob's containers (output media), the outputs in each, and their key settings (units, decimals, plotted layer count), read from the .OutJob file: Zeziru need not be running.",
    "input": {
      "outjobPath": "path to the .OutJob (required)"
    },
    "output": {
      "groups": "[{name, variant, containers: [{name, type, outputs}], outputs: [{type, name, document, enabled, inMedia, settings}]}]"
    },
    "example": {
      "outjobPath": "C:/proj/board.OutJob"
    },
    "related": ["run_outjob", "export_manufacturing"],
    "hint": "Run a container with zeziru_run_outjob {outjobPath, projectPath, medium:'<container name>'}.",
    "pitfalls": [
      "Reads the saved file: an OutJob open in Zeziru with unsaved edits is read as saved."
    ]
  },
)json" R"json(
  {
    "name": "export_bom",
    "timeoutSeconds": 300,
    "summary": "Bill of materials export: zeziru_run_outjob with the assembly OutJob and the 'Folder Structure' medium as defaults.",
    "input": {
      "outjobPath": "path to an .OutJob - default: the bundled example Assembly.OutJob",
      "medium": "string, default 'Folder Structure'",
      "projectPath": "path to the .PrjPcb",
      "timeout": "seconds, default 300"
    },
    "output": {
      "surface": "bom",
      "outjob": "path",
      "outputDir": "path | null",
      "files": "[relative paths]",
      "dialogs": "[..]",
      "elapsedSec": "float"
    },
    "example": {
      "outjobPath": "C:/proj/Assembly.OutJob",
      "projectPath": "C:/proj/board.PrjPcb"
    },
    "related": ["run_outjob", "export_gerber", "read_schematic"],
    "hint": "files[] names the BOM the OutJob wrote; pull it with ob's pull_file. For part data without an OutJob, zeziru_read_schematic returns parameters per component.",
    "pitfalls": [
      "Without outjobPath it exports the BOM of Zeziru's EXAMPLE design.",
      "The default OutJob is the example's Assembly.OutJob, which runs every output in that medium, not only a BOM."
    ]
  },
)json" R"json(
  {
    "name": "export_step",
    "timeoutSeconds": 360,
    "summary": "Headless STEP export of a board. Default lane 'outjob': Zeziru's own ExportSTEP output run from a throwaway project in %TEMP% that points at the board - no dialog, no click (measured on AD 26.9.1). lane:'extension' is the older OvixBridge .NET extension path.",
    "input": {
      "filePath": "path to a .PcbDoc (saved state is exported) - default: the bundled example board",
      "output": "path - default: <board>.step",
      "holes": "bool, default true (mechanical, electrical and free pad holes)",
      "suffixType": "none | board | custom | id, default none - Zeziru always names parts by DESIGNATOR; this only picks the suffix",
      "suffix": "string, required with suffixType custom",
      "folded": "bool, default false",
      "singlePart": "bool, default false (one merged part)",
      "copperOption": "int, Zeziru ExportCopperOption, default 0 (no copper)",
      "modelsOption": "int, Zeziru ExportModelsOption, default 2 (template default)",
      "componentsOption": "int, Zeziru ExportComponentOptions, default 0 (all)",
      "lane": "outjob | extension, default outjob",
      "nameOccurrences": "bool, default true - name each component occurrence after its designator, as KiCad's STEP does (meshfold --molecule finds MP1-MP4 by it)",
      "timeout": "seconds, default 300"
    },
    "output": {
      "lane": "string",
      "output": "path",
      "outputExists": "bool",
      "outputBytes": "int",
      "products": "[string] - STEP PRODUCT names (how parts are named)",
      "occurrences": "{named: int} - component occurrences named after their designator",
      "elapsedSec": "float"
    },
    "example": {
      "filePath": "C:/proj/board.PcbDoc",
      "output": "C:/proj/board.step"
    },
    "related": ["run_outjob", "save", "show_3d_board"],
    "hint": "outputExists and products[] are the proof; then pull the file with ob's pull_file. Save the board first: the export reads the file on disk.",
    "pitfalls": [
      "Part names are designators (J1, U3...), never the Comment or footprint: Zeziru has no option for that (suffixType 0-3 measured).",
      "Zeziru leaves every assembly occurrence unnamed; the bridge names each board component's occurrence after its designator (0.2.54), so tools that find parts by occurrence name (meshfold --molecule's MP1-MP4 anchoring) work as on a KiCad STEP.",
      "The throwaway project and OutJob are closed afterwards and the temp folder removed; the user's own project is never opened or changed.",
      "pcb_not_found / step_not_written / bad_args are named; dialogs from the OutJob come back under outjob.dialogs."
    ]
  },
)json" R"json(
  {
    "name": "import_kicad",
    "timeoutSeconds": 300,
    "summary": "Import a KiCad file with Zeziru's own KiCad importer, driven through the OvixBridge .NET extension.",
    "input": {
      "filePath": "path to a .kicad_sym / .kicad_sch / .kicad_pcb (required)",
      "mode": "string, default 'Import'",
      "timeout": "seconds, default 300"
    },
    "output": {
      "result": "string - the extension's result file",
      "elapsedSec": "float"
    },
    "example": {
      "filePath": "C:/lib/VL53L5CX.kicad_sym"
    },
    "related": ["extension_ping", "install_extension", "import_part", "set_params"],
    "hint": "Output lands in 'Imported <stem>' beside the source. Then link footprints with zeziru_set_params {footprint}. For Ovix parts prefer zeziru_import_part, which needs no extension.",
    "pitfalls": [
      "Footprints are NOT imported by Zeziru's KiCad importer.",
      "Same extension caveat as zeziru_export_step: on AD 26.9.1 it answered extension_timeout."
    ]
  },
)json" R"json(
  {
    "name": "extension_ping",
    "timeoutSeconds": 60,
    "summary": "Does the OvixBridge .NET extension answer? Sends OvixBridge:Ping through the -R lane and waits up to 30 s for its result file.",
    "input": {},
    "output": {
      "result": "string",
      "installedOnDisk": "bool",
      "elapsedSec": "float"
    },
    "example": {},
    "related": ["install_extension", "export_step", "import_kicad"],
    "hint": "success -> zeziru_export_step / zeziru_import_kicad will work. installedOnDisk:true with extension_timeout = installed but not loading on this Zeziru build.",
    "pitfalls": [
      "It spawns an X2 -R helper against the running instance: do not loop it."
    ]
  }
])json";
}

}  // namespace verbs::catalogue
