/*
 * Holds descriptions of verbs as constant JSON text and hands them out through one function that
 * takes no input, keeps no state and does no parsing. Each array element is an object with the
 * same nine keys, from the verb's name and time limit through its input and output shapes to an
 * example call, related verbs and pitfalls. Argument and result types are prose inside strings, so
 * nothing here enforces them. The compiler sees only characters: a missing comma or quote inside
 * the JSON still builds and shows up only when a caller parses the text.
 */
#include "verbs/catalogue_data.hpp"

namespace verbs::catalogue {

// Libraries, library parts and installation.
// One raw literal per entry, joined by the compiler into one JSON array, so no
// single literal comes near the 16 KB literal limit of the Windows compiler.
std::string_view library_entries() {
  // The view points at a string literal, which has static storage, so it stays valid for the whole
  // run and nobody frees it. Commas between entries belong inside the JSON text, before the
  // closing delimiter; one placed between two literals would be C++ and stop them joining. The
  // last entry has no comma because JSON forbids a trailing one. The json delimiter is needed
  // because values such as "path (.PcbLib)" contain a parenthesis followed by a quote, which would
  // end a plain raw literal. Backslashes pass through untouched, so a doubled one in a Windows
  // path reaches the JSON parser as two and decodes to one.
  return R"json([
  {
    "name": "list_installed_libraries",
    "timeoutSeconds": 30,
    "summary": "Every library in Zeziru's Installed Libraries list (read-only).",
    "input": {},
    "output": {
      "count": "int",
      "libraries": "[path]"
    },
    "example": {},
    "related": ["uninstall_library", "install_library", "install_library_bundle"],
    "hint": "Check before and after zeziru_install_library / zeziru_uninstall_library without a screenshot.",
    "pitfalls": [
      "Needs the agent (it reads IntegratedLibraryManager inside Zeziru)."
    ]
  },
)json" R"json(
  {
    "name": "import_part",
    "timeoutSeconds": 300,
    "summary": "One call imports a whole part: footprint spec + STEP + symbol modes + models + params + save.",
    "input": {
      "schLib": "path",
      "pcbLib": "path",
      "footprintSpec": "path",
      "symbolSpec": "path",
      "step": "path",
      "params": "{}",
      "comment": "string",
      "description": "string",
      "layerMap": "{key: layer} optional (#41): footprint and 3D body layers; else ovix-layer-map.json beside pcbLib, else your default (zeziru_layer_map)",
      "template": "{libraryPath, footprint} optional: the footprint new ones start from"
    },
    "output": {
      "symbol": "string",
      "footprint": "string",
      "steps": "[] - the add_body step carries replacedBodies, bodiesNow, sameNameFootprints",
      "layerMap": "the footprint's layer map: each key's layer and where the setting came from"
    },
    "example": {},
    "related": ["read_symbol", "show_symbol"],
    "hint": "Check the step counts: models:0 fails the call - a symbol with no footprint model places with nothing attached. Importing again REPLACES the symbol and the footprint's 3D body (add_body step: bodiesNow 1); boards that place the part need PCB:UpdateFootprints.",
    "pitfalls": [
      "add_models APPENDS on every call (not idempotent) - repair is remove_symbol + re-import.",
      "The add_body step's sameNameFootprints > 1 means the library holds stale footprints of that name: the body went to the FIRST only.",
      "The first part into a NEW library can silently skip models+params if the bridge restarted mid-flight - verify with read_symbol."
    ]
  },
)json" R"json(
  {
    "name": "test_board",
    "timeoutSeconds": 240,
    "summary": "Place one footprint, or a ';' list, from the open PcbLib on ONE board: a NEW board (wMm x hMm outline) when pcbPath is new or omitted, APPENDED to the existing board when pcbPath already exists (issue 11).",
    "input": {
      "libraryPath": "path (.PcbLib)",
      "footprintName": "string | 'A;B;C'",
      "wMm": "number (new board only)",
      "hMm": "number (new board only)",
      "pcbPath": "path (.PcbDoc) - existing = append, new = create+save",
      "assigns": "des=NET;...",
      "stubs": "des=x,y;..."
    },
    "output": {
      "placed": "string",
      "count": "int",
      "pcb": "path",
      "saved": "bool (checked on disk)",
      "appended": "bool",
      "existingParts": "int",
      "padsOnComp": "int",
      "bodiesOnComp": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.PcbLib",
      "footprintName": "VL53L5CX;VL53L7CX;VL53L8CX",
      "wMm": 39,
      "hMm": 14,
      "pcbPath": "C:/proj/tof.PcbDoc"
    },
    "related": ["place_on_sch", "show_3d_board", "add_body"],
    "hint": "Three parts on one board: footprintName 'VL53L5CX;VL53L7CX;VL53L8CX' + pcbPath, then zeziru_show_3d_board {filePath: pcbPath}. Run it again with the same pcbPath to ADD parts: they land right of the current ones, designators continue (U4...).",
    "pitfalls": [
      "assigns/stubs apply to the LAST part placed.",
      "pcb is empty when pcbPath is omitted: the board exists only unsaved as PCB<n>.PcbDoc.",
      "Appending ignores wMm/hMm and does not grow the outline: parts can land outside it - resize with zeziru_board_shape if needed.",
      "Each part's name is its own Comment (moves with the part) and its Pattern is the footprint name.",
      "errorCode not_saved: the board was built but the file did not land; the folder is created automatically."
    ]
  },
)json" R"json(
  {
    "name": "plate_vias",
    "timeoutSeconds": 90,
    "summary": "Make every drilled pad in a PcbLib a plated MULTI-LAYER pad (all footprints, or footprintName). ovix-lbr writes heatsink vias as pads with a hole; Zeziru loaded them on the Top Layer, so a thermal pad's vias were not through-holes until this ran.",
    "input": {
      "libraryPath": "path (.PcbLib)",
      "footprintName": "string (optional filter)"
    },
    "output": {
      "holes": "int",
      "plated": "int",
      "fixed": "Fp:Pad;..."
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.PcbLib"
    },
    "related": ["normalize_bodies", "footprint_primitives", "save"],
    "hint": "zeziru_save the PcbLib afterwards; footprint_primitives on a placed part should then report layerId 74 for the vias.",
    "pitfalls": [
      "Read-modify in place: run once per library install."
    ]
  },
)json" R"json(
  {
    "name": "install",
    "timeoutSeconds": 120,
    "summary": "Install Zeziru Designer on this machine, STAGED, with the rules in the verb (from 0.2.29). stage is preflight, get_installer, launch or wait; omitted, auto picks the stage from the machine's state. It looks at the machine before it asks the person anything, verifies the installer's Authenticode signature (valid, signed by 'CN=Zeziru LLC') before anything runs, refuses to launch when nobody is at the machine, and shows the person a toast itself, saying truthfully whether it was displayed.",
    "input": {
      "stage": "auto (default) | preflight | get_installer | launch | wait",
      "installerPath": "optional path; default = newest ZeziruDesignerSetup*.exe in Downloads",
      "humanIsPresent": "bool, REQUIRED true for stage launch: the UAC prompt auto-denies in ~2 minutes"
    },
    "output": {
      "stage": "string",
      "needsHuman": "[string] - only ever a password, the UAC prompt, or clicks in an elevated window",
      "toast": "{displayed, _hint}",
      "_next": "[string]"
    },
    "example": {
      "stage": "launch",
      "humanIsPresent": true
    },
    "related": ["launch", "readiness"],
    "hint": "Call it with no args and follow _next. The person's part ends at the installer's Finish button.",
    "pitfalls": [
      "needsHuman may only name a password/2FA, the UAC prompt, or clicks inside an ELEVATED window.",
      "Never use the installer's unattended switches: they take the account password on the command line.",
      "A toast only reaches the machine it is shown on. Check toast.displayed and ALSO tell the user in chat."
    ]
  },
)json" R"json(
  {
    "name": "place_on_sch",
    "timeoutSeconds": 90,
    "summary": "Place one symbol, or a ';' list of symbols, from the open SchLib on ONE new sheet (sheet sized FROM the measured parts: 500 mil gaps, 600 mil margins, A4 minimum; parts inside the frame as U1..Un with the part number as Comment); fills the title block from title/number/revision/drawnBy and places description as a text frame; saves to schPath when given. When schPath names an EXISTING .SchDoc the symbols are APPENDED to it (right of the current ones, designators continuing; sheet size and title block untouched, issue 11).",
    "input": {
      "libraryPath": "path (.SchLib)",
      "symbolName": "string | 'A;B;C'",
      "schPath": "path (.SchDoc, optional save)",
      "title": "string (Title)",
      "number": "string (DocumentNumber)",
      "revision": "string",
      "drawnBy": "string",
      "description": "string (what the sheet shows, 2-3 sentences)"
    },
    "output": {
      "placed": "string",
      "count": "int",
      "designator": "string",
      "primitives": "int",
      "sch": "path"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib",
      "symbolName": "VL53L5CX;VL53L7CX;VL53L8CX",
      "schPath": "C:/proj/tof.SchDoc"
    },
    "related": ["test_board", "show_schematic", "read_schematic"],
    "hint": "Three parts on one sheet: symbolName 'VL53L5CX;VL53L7CX;VL53L8CX' + schPath, then zeziru_show_schematic {filePath: schPath}.",
    "pitfalls": [
      "Every call creates a NEW SchDoc; there is no append-to-sheet yet.",
      "The SchLib must be the current document (the verb opens it)."
    ]
  },
)json" R"json(
  {
    "name": "install_library_bundle",
    "timeoutSeconds": 330,
    "summary": "One-click install of a wiki library bundle (zip of .SchLib/.PcbLib): unpack, register, open the library, prove it with a frame.",
    "input": {
      "zipPath": "string - staged zip",
      "libraryName": "string",
      "capture": "bool",
      "captureMaxWidth": "int",
      "installId": "string - echoed in the receipt so a client can match it"
    },
    "output": {
      "shown": "bool",
      "symbolCount": "int",
      "components": "[names]",
      "shot": "{image, ...}",
      "thumbnailDataUrl": "string",
      "phasesMs": "{launch, unpack, register, open, list, panel, capture, agentStop}",
      "totalMs": "int",
      "installId": "string",
      "atMs": "int"
    },
    "example": {
      "zipPath": "C:\\Users\\me\\ovix-wiki-libs\\Lib-zeziru.zip",
      "libraryName": "Lib",
      "capture": true,
      "installId": "Lib-1757350000000"
    },
    "related": ["install_receipt", "status", "install_library"],
    "hint": "Launches a closed Zeziru first (up to 240s), then registers and opens the library. Past ob's budget the verb keeps running: poll zeziru_status until lastInstall.installId matches, then zeziru_install_receipt for the full receipt.",
    "pitfalls": [
      "The receipt lives in bridge memory; a bridge restart clears it."
    ]
  },
)json" R"json(
  {
    "name": "install_receipt",
    "timeoutSeconds": 10,
    "summary": "The last bundle install's full receipt (proof frame included), for a client whose install call outlived ob's budget.",
    "input": {},
    "output": {
      "receipt": "object|null - the install_library_bundle reply"
    },
    "example": {},
    "related": ["install_library_bundle", "status"],
    "hint": "Read after zeziru_status shows lastInstall with your installId.",
    "pitfalls": []
  },
)json" R"json(
  {
    "name": "tool_update",
    "timeoutSeconds": 150,
    "summary": "Zeziru's own updates. check gives every Zeziru on this machine with its exact build and the newest release on Zeziru's downloads page. apply refuses with unsaved documents, and otherwise answers needs_user with what a person has to approve: with humanIsPresent it closes Zeziru and starts Zeziru's own installer. auto reads or sets Zeziru's own update check.",
    "input": {
      "action": "check | apply | auto, default check",
      "on": "bool (auto): turn Zeziru's update check on or off, with Zeziru closed; omitted, it is read",
      "humanIsPresent": "bool (apply): a person is at the machine to approve the Windows prompt"
    },
    "output": {
      "current": "string - the build of the Zeziru in use",
      "offered": "the newer release, or null",
      "newest": "string - the newest release on Zeziru's downloads page",
      "installs": "[{edition, version, major, exe, offered}]",
      "checked": "bool: the page answered",
      "noticeSeen": "bool: Zeziru raised its Update Available box since the bridge started",
      "applied": "bool",
      "whatToApprove": "string (apply)",
      "started": "bool (apply): Zeziru's installer was started",
      "unsaved": "[document] (apply)",
      "needsRestart": "bool",
      "auto": "bool",
      "settings": "[{edition, checkFrequency, auto}]"
    },
    "example": {
      "action": "check"
    },
    "related": ["install", "readiness"],
    "hint": "Updating Zeziru is the user's machine changing, so say so before apply with humanIsPresent.",
    "pitfalls": [
      "Zeziru's installer asks for a Windows approval that refuses itself after about two minutes with nobody there, so apply never starts it unasked; a refused prompt leaves a windowless ZeziruInstaller.exe behind, which does nothing and can be ended.",
      "Zeziru writes its preferences back when it exits, so on is refused while Zeziru runs."
    ]
  },
)json" R"json(
  {
    "name": "preferences",
    "timeoutSeconds": 60,
    "summary": "Read Zeziru's own preferences from where it keeps them, by section or key, or set existing ones with Zeziru closed.",
    "input": {
      "edition": "Zeziru Designer | Zeziru Designer Develop (needed when both are here and neither runs)",
      "key": "dotted path of one setting (default all), or Server/Group/Name",
      "under": "one section, such as ExtensionManager.AutoUpdatePrefs",
      "set": "{key: value} (omit to read): existing preferences, with Zeziru closed",
      "dryRun": "bool (set): answer what they are now and change nothing"
    },
    "output": {
      "edition": "string",
      "current": "{key: value}",
      "count": "int",
      "sections": "[string]",
      "before": "{key: value} (set)",
      "applied": "{key: {ok, requested, read}} (set)",
      "failed": "[{key, error}]",
      "reason": "tool_running when a set is refused because Zeziru runs",
      "needsRestart": "bool"
    },
    "example": {
      "key": "ExtensionManager/AutoUpdatePrefs/UpdatesCheckFrequency"
    },
    "related": ["tool_update", "readiness"],
    "hint": "Zeziru reads its preferences when it starts. A set changes the user's Zeziru, so say so first.",
    "pitfalls": [
      "Zeziru writes its preferences back when it exits, so a set is refused while Zeziru runs.",
      "A set changes existing preferences only: an unknown key is refused."
    ]
  },
)json" R"json(
  {
    "name": "extensions",
    "timeoutSeconds": 60,
    "summary": "List Zeziru's own installed extensions by edition, with their versions. Installing and removing them is refused by name: Zeziru does that on its Extensions & Updates page, which the bridge cannot read or drive.",
    "input": {
      "action": "list|install|remove, default list",
      "id": "string (install, remove): the extension's id",
      "edition": "Zeziru Designer | Zeziru Designer Develop (default every edition here)"
    },
    "output": {
      "extensions": "[{id, name, server, version, kind}]",
      "count": "int",
      "editions": "[{edition, count, extensions}]"
    },
    "example": {
      "action": "list"
    },
    "related": ["install_extension", "tool_update"],
    "hint": "Not install_extension: that is Ovix's own OvixBridge extension.",
    "pitfalls": [
      "install and remove answer not_supported: the user does them in Zeziru."
    ]
  },
)json" R"json(
  {
    "name": "model_check",
    "timeoutSeconds": 180,
    "summary": "Per part of a board or footprint of a library: does it have a 3D model, where the model is, whether its source file is still found, and whether it holds any geometry. Whether a body sits in the right place is bodies'.",
    "input": {
      "filePath": "the .PcbDoc (default the current board)",
      "library": "the .PcbLib to check instead of a board",
      "footprint": "string - one footprint of library (default every footprint)",
      "refs": "[ref] (default all)",
      "limit": "int, default 50: parts reported"
    },
    "output": {
      "parts": "[{name, footprint, models: [{path, location, found, hasGeometry, kind: model|extruded, sourceFileFound, heightMm}], issues: [string]}]",
      "checked": "int",
      "ok": "bool: every part has a model that is found and holds geometry",
      "noModel": "[name]",
      "noGeometry": "[name]",
      "notFound": "[name]: a linked model's file is gone",
      "sourceFileMissing": "[name]",
      "kind": "board | library"
    },
    "example": {
      "filePath": "C:/proj/Board.PcbDoc"
    },
    "related": ["bodies", "lint_library", "add_body", "height_check"],
    "hint": "Read only. location comes from the saved document: an embedded model draws without its source file, a linked one needs it.",
    "pitfalls": [
      "sourceFileFound is null when Zeziru recorded only a file name.",
      "A model added since the last save reads as embedded until the document is saved."
    ]
  },
)json" R"json(
  {
    "name": "import_design",
    "timeoutSeconds": 900,
    "summary": "Bring a foreign design into a new Zeziru project: eagle through Zeziru's Import Wizard (the schematic and its board together), kicad through Zeziru's KiCad importer. A format the bridge does not drive yet is refused by name.",
    "input": {
      "format": "eagle | kicad (required)",
      "filePath": "the design: an EAGLE .sch or .brd (its pair beside it comes too), or a KiCad file (required)",
      "boardPath": "the .brd when it is not beside the .sch (eagle)",
      "name": "string - the new project's name (default the source's)",
      "outputDir": "the folder the new project goes in, default the source's folder",
      "timeout": "seconds (kicad), default 300"
    },
    "output": {
      "design": "the new .PrjPcb",
      "project": "string - the new project's name",
      "parts": "int",
      "nets": "int",
      "warnings": "[what the importer's log says it could not read]",
      "check": "{imported, source, matchesSource, unconnected}: the board against the EAGLE file",
      "files": "[the files imported]",
      "steps": "[every wizard step and how it went]",
      "agentRestarted": "bool"
    },
    "example": {
      "format": "eagle",
      "filePath": "C:/designs/Board.sch"
    },
    "related": ["import_kicad", "open_project", "project_info"],
    "hint": "The wizard runs outside the script engine with Zeziru's own import options. Its importer list takes a real click (it answers no UI Automation), so EAGLE briefly moves the pointer.",
    "pitfalls": [
      "Zeziru's Import Wizard also reads PADS, OrCAD, P-CAD, Allegro, xDxDesigner, CADSTAR and Zuken: those are refused by name until the bridge drives them."
    ]
  },
)json" R"json(
  {
    "name": "lint_library",
    "timeoutSeconds": 600,
    "summary": "Check a .PcbLib or .SchLib before it ships: footprints without pads, courtyard, silkscreen or 3D body, with duplicate or missing pad numbers, an origin off the part or no description; symbols without pins or a footprint, with duplicate pin numbers or no part number, and pins that no pad of the linked footprint answers. KiCad's verb of the same name (KiCad's checks that the file parses; an Zeziru library always does, so this one checks what is in it).",
    "input": {
      "libraryPath": "the .PcbLib or .SchLib (required; filePath accepted too)",
      "names": "[name] (default every footprint or symbol)",
      "footprintLibraries": "[.PcbLib] for a SchLib: where the linked footprints are (default the .PcbLibs in the SchLib's folder); footprintLibrary for one"
    },
    "output": {
      "ok": "bool: no errors and every item read",
      "checked": "int",
      "errors": "int",
      "warnings": "int",
      "infos": "int",
      "findings": "[{name, kind: footprint|symbol, rule, severity: error|warning|info, detail}]",
      "unread": "[{name, error}]",
      "footprintLibraries": "[path] (SchLib)"
    },
    "example": {
      "libraryPath": "C:/lib/Parts.SchLib"
    },
    "related": ["read_footprint", "read_symbol", "edit_footprint", "pin_pad_check", "list_library"],
    "hint": "Rules: no_pads, zero_size_pad, unnumbered_pad, duplicate_pad_number, no_courtyard (Mechanical 15), no_silkscreen, no_3d_body, origin_off_part, no_description; no_pins, unnumbered_pin, duplicate_pin_number, no_part_number, no_footprint, footprint_not_found, pin_without_pad, pad_without_pin. Read-only.",
    "pitfalls": [
      "Each item is one read (about half a second): a library of hundreds takes minutes; names picks a few.",
      "duplicate_pad_number is right for one pin on several pads (a thermal pad): it is a warning, not an error."
    ]
  },
)json" R"json(
  {
    "name": "workspace_search",
    "timeoutSeconds": 180,
    "summary": "Search the Zeziru 365 workspace's components (the shared cloud library Zeziru is signed in to) through Zeziru's own Components panel: name, description and footprint per result.",
    "input": {
      "query": "text: an MPN, a value and package ('100nF 0402'), a part name (required)",
      "limit": "int, default 25"
    },
    "output": {
      "results": "[{index, name, description, footprint}]",
      "count": "int"
    },
    "example": {
      "query": "100nF 0402"
    },
    "related": ["workspace_place", "bom"],
    "hint": "Then zeziru_workspace_place {sheet, query, pick} puts one on a sheet.",
    "pitfalls": [
      "Takes 5-40 s (Zeziru's WPF panel answers UI Automation slowly; slower when the panel must first be opened).",
      "It types into the panel's search box: Zeziru comes to the front."
    ]
  },
)json" R"json(
  {
    "name": "workspace_place",
    "timeoutSeconds": 300,
    "summary": "Put a part from the Zeziru 365 workspace on a sheet: search, pick a result, place it (Zeziru's own placement, so the part keeps its workspace link, parameters and footprint), move it to x,y and name it.",
    "input": {
      "sheet": "path to the .SchDoc (required)",
      "query": "the search (required; an MPN finds one part)",
      "pick": "result index (0-based) or text its name contains; default the first",
      "x": "mils",
      "y": "mils",
      "designator": "optional, else Zeziru's ('C?')",
      "save": "bool, default true"
    },
    "output": {
      "picked": "{name, description, footprint}",
      "placed": "{designator, libReference, comment, itemGuid, sourceLibrary, xMil, yMil}"
    },
    "example": {
      "sheet": "C:/proj/Main.SchDoc",
      "query": "100nF 0402 50V",
      "x": 3000,
      "y": 2000
    },
    "related": ["workspace_search", "sch_place_part", "annotate", "sch_connect", "update_pcb"],
    "hint": "Then zeziru_annotate (for a '?'), zeziru_sch_connect, zeziru_update_pcb. A part from a local .SchLib goes on with zeziru_sch_place_part instead.",
    "pitfalls": [
      "Takes 15-70 s. Uses real clicks (double-click the result, click the sheet): Zeziru comes to the front.",
      "The part lands near the view's lower-left corner first, then moves to x,y: wires do not follow, so connect it after."
    ]
  },
)json" R"json(
  {
    "name": "find_symbol",
    "timeoutSeconds": 300,
    "summary": "Find symbols (or footprints with kind:'footprint') by part of their name across libraries: the given ones, or every installed .SchLib/.PcbLib.",
    "input": {
      "query": "part of the name (required)",
      "libraries": "[paths] - optional, default the installed libraries",
      "kind": "symbol (default) | footprint"
    },
    "output": {
      "matches": "[{name, library, exact}]",
      "best": "the exact match, else the shortest name containing it"
    },
    "example": {
      "query": "LM358"
    },
    "related": ["show_symbol", "read_symbol", "list_library", "workspace_search"],
    "hint": "zeziru_show_symbol / zeziru_read_symbol on the best match; it is a style reference for a new symbol too.",
    "pitfalls": [
      ".IntLib files are not searched (zeziru_extract_intlib gives their sources); the Zeziru 365 workspace is searched with zeziru_workspace_search."
    ]
  },
)json" R"json(
  {
    "name": "create_footprint",
    "timeoutSeconds": 90,
    "summary": "Create one footprint from a pad list in a PcbLib (the library is created and saved if the path does not exist) and return a proof frame.",
    "input": {
      "name": "string (required)",
      "libraryPath": "path to a .PcbLib (required)",
      "description": "string",
      "pads": "'des,x_mil,y_mil,w_mil,h_mil,rect|round,hole_mil;...' - hole 0 = SMD",
      "timeout": "seconds, default 90",
      "footprints": "[{name, pads, ...}] - optional: make several in one call (each over the shared args)"
    },
    "output": {
      "data": "{footprint, library, libraryState: opened|created, pads: int}",
      "shot": "{image: base64 png, width, height}",
      "windowEtiquette": "background"
    },
    "example": {
      "name": "R0603",
      "libraryPath": "C:/lib/Test.PcbLib",
      "pads": "1,-30,0,35,37,rect,0;2,30,0,35,37,rect,0"
    },
    "related": ["build_footprint", "add_body", "save", "show_footprint"],
    "hint": "The footprint is registered but the library is NOT saved: zeziru_save {filePath: libraryPath}. Then zeziru_add_body for 3D and zeziru_show_footprint to check. For a real part use zeziru_build_footprint (spec with silkscreen and courtyard).",
    "pitfalls": [
      "errorCode bad_number = a pad field that must be a number was not; nothing is created.",
      "Units are MILS here; zeziru_build_footprint specs are millimetres.",
      "A fresh library carries the stray PCBComponent_1: zeziru_cleanup_libs."
    ]
  },
)json" R"json(
  {
    "name": "create_symbol",
    "timeoutSeconds": 90,
    "summary": "Create one rectangular symbol from a pin list in a SchLib (the library is created and saved if the path does not exist) and return a proof frame.",
    "input": {
      "name": "string (required)",
      "libraryPath": "path to a .SchLib (required)",
      "description": "string",
      "designator": "string, default 'U'",
      "bodyWidthMil": "int, default 800",
      "bodyHeightMil": "int, default 600",
      "pins": "'des,name,left|right|top|bottom,offset_mil[,part[,hiddenNet]];...' - part 1..N makes a multi-part symbol (a dual op-amp: its A pins part 1, B pins part 2), 0 puts a pin on every part (power); hiddenNet hides the pin and joins it to that net by name (shared power pins: '8,V+,left,300,0,VCC', or the compiler reports duplicate pins)",
      "symbols": "[{name, pins, ...}] - optional: make several in one call (each over the shared args)",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{symbol, library, libraryState: opened|created, pins: int}",
      "shot": "{image: base64 png, width, height}",
      "windowEtiquette": "background"
    },
    "example": {
      "name": "CH340G",
      "libraryPath": "C:/lib/Test.SchLib",
      "pins": "1,GND,left,100;2,TXD,left,200;16,VCC,right,100"
    },
    "related": ["build_symbol_modes", "set_params", "read_symbol", "save"],
    "hint": "Library is UNSAVED: zeziru_set_params {footprint, params}, then zeziru_save {filePath: libraryPath}. For multi-mode symbols use zeziru_build_symbol_modes.",
    "pitfalls": [
      "A fresh library carries the stray Component_1: zeziru_cleanup_libs.",
      "Pin offsets are mils along the chosen side; check shot.image for overlapping pins."
    ]
  },
)json" R"json(
  {
    "name": "build_footprint",
    "timeoutSeconds": 240,
    "summary": "Build a complete footprint (pads, silkscreen, courtyard, arcs) in a PcbLib from a specforge spec file on this machine, and return a proof frame.",
    "input": {
      "libraryPath": "path to a .PcbLib (required; created if missing)",
      "spec": "Windows path to the spec (tools/specforge.py output; mm, Y up) (required)",
      "timeout": "seconds, default 240",
      "layerMap": "{key: layer} optional (#41): which Zeziru layer each kind of graphic goes on, e.g. {fab: AssemblyTop, courtyard: CourtyardTop}; beats the library folder's ovix-layer-map.json and your default (zeziru_layer_map)",
      "template": "{libraryPath, footprint} optional: the footprint new ones start from (its .Designator and centroid marker)"
    },
    "output": {
      "data": "{footprint, description, library, libraryState, pads, throughHolePads, drawingPrimitives}",
      "shot": "{image: base64 png, width, height}",
      "windowEtiquette": "background"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.PcbLib",
      "spec": "C:/lib/specs/VL53L5CX.fp.txt"
    },
    "related": ["import_part", "add_body", "plate_vias", "show_footprint"],
    "hint": "Stage the spec with ob's send_files first. Then zeziru_add_body {step}, zeziru_plate_vias for thermal vias, zeziru_save. zeziru_import_part does all of it in one call.",
    "pitfalls": [
      "The footprint name comes from the spec's META line, not from an argument.",
      "Pads with a repeated designator are legal and all map to that pin (the heatsink-via convention).",
      "Library is left UNSAVED."
    ]
  },
)json" R"json(
  {
    "name": "add_body",
    "timeoutSeconds": 90,
    "summary": "Put a 3D body on a footprint of a PcbLib: a STEP model, or an extruded box when no step is given. It REPLACES the footprint's existing 3D bodies (a re-import never stacks a second model) unless keepExisting:true. The bridge then re-aligns bodies onto the pads (normalize_bodies) and returns a frame.",
    "input": {
      "libraryPath": "path to a .PcbLib (required)",
      "layerMap": "{body3d: layer} optional (#41): the 3D body's layer, e.g. 3DBodyTop; else the library's or your map, else Mechanical 1",
      "footprintName": "string - required when the library holds more than one footprint",
      "step": "Windows path to a .step - optional",
      "bwMil": "int, default 100 - box width",
      "bhMil": "int, default 100 - box depth",
      "hMil": "int, default 40 - box height",
      "soMil": "int, default 0 - standoff",
      "keepExisting": "bool, default false - ADD next to the existing bodies instead of replacing them (a deliberate second body)",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{footprint, body, replacedBodies, keptExisting, bodiesBefore, sameNameFootprints, bodiesNow, bodiesOnCanvas}",
      "replacedBodies": "int - old bodies removed before the add",
      "normalized": "string - the shifts applied",
      "shot": "{image: base64 png, width, height}",
      "_hint": "string - what was replaced, and a WARNING when bodies are still stacked"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.PcbLib",
      "footprintName": "VL53L5CX",
      "step": "C:/lib/VL53L5CX.step"
    },
    "related": ["normalize_bodies", "show_3d_chip", "pcb_report", "import_part", "footprint_primitives"],
    "hint": "zeziru_save {filePath: libraryPath}, then zeziru_show_3d_chip to look at it; boards that already place the part need PCB:UpdateFootprints. Never engrave the MPN into the STEP.",
    "pitfalls": [
      "It REPLACES by default (from 0.2.52): data.replacedBodies says how many old bodies went and data.bodiesNow should read 1. keepExisting:true is the only way to stack a second body.",
      "A bad step path ('could not load model') removes nothing: the old body stays.",
      "data.sameNameFootprints > 1 = several footprints share the name and only the FIRST got the body: zeziru_remove_footprint the stale copies.",
      "Without footprintName it acts on the only footprint in the library (name_required when there are several).",
      "'could not load model' = the STEP path is not on THIS machine: stage it with send_files."
    ]
  },
)json" R"json(
  {
    "name": "normalize_bodies",
    "timeoutSeconds": 120,
    "summary": "Move every 3D body of a PcbLib's footprints (or one footprint) onto its pad cluster. A body added through the canvas lands 50000 mil from the pads in the stored frame, which makes Zoom All frame 50 inches of nothing.",
    "input": {
      "libraryPath": "path to a .PcbLib - optional; opened first",
      "footprintName": "string - optional filter",
      "timeout": "seconds, default 120"
    },
    "output": {
      "data": "{moved: int, shifts: string}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.PcbLib"
    },
    "related": ["add_body", "pcb_report", "show_3d_chip", "save"],
    "hint": "zeziru_add_body already runs it. Use it on libraries built elsewhere when zeziru_show_footprint shows an empty canvas; then zeziru_save.",
    "pitfalls": [
      "Without libraryPath it acts on whatever PcbLib is current ('no PCB library is current' otherwise).",
      "It centres bodies on the pad-cluster centre: a deliberately offset body is moved too."
    ]
  },
)json" R"json(
  {
    "name": "set_params",
    "timeoutSeconds": 90,
    "summary": "Set parameters on a SchLib component, optionally its comment, and optionally link a footprint by name.",
    "input": {
      "libraryPath": "path to a .SchLib (required)",
      "symbolName": "string - omit for the FIRST component",
      "params": "{key: value} or 'Key=Value;Key=Value'",
      "footprint": "string - PcbLib footprint name to link",
      "comment": "string",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{component, paramsSet: int, footprint}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib",
      "symbolName": "VL53L5CX",
      "params": {"LCSC Part #": "C2888092", "Manufacturer": "ST"},
      "comment": "VL53L5CX"
    },
    "related": ["read_symbol", "set_visibility", "set_models", "save"],
    "hint": "Unsaved: zeziru_save {filePath: libraryPath}. 'LCSC Part #' and 'Manufacturer Part Number' are the JLC/BOM keys. zeziru_read_symbol shows the result.",
    "pitfalls": [
      "footprint APPENDS an implementation on every call; use zeziru_set_models to end up with exactly one.",
      "Parameters are created HIDDEN (visible ones pile up over the symbol): zeziru_set_visibility to show one.",
      "Without symbolName it edits the first component in the library."
    ]
  },
)json" R"json(
  {
    "name": "set_visibility",
    "timeoutSeconds": 90,
    "summary": "Show or hide one named parameter on a SchLib component.",
    "input": {
      "libraryPath": "path to a .SchLib - optional; opened first",
      "symbolName": "string",
      "param": "string - the parameter name",
      "visible": "bool, default true",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{param, visible: '1'|'0'}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib",
      "symbolName": "VL53L5CX",
      "param": "Manufacturer Part Number",
      "visible": true
    },
    "related": ["set_params", "read_symbol", "show_symbol"],
    "hint": "zeziru_save afterwards; zeziru_show_symbol to see where the text landed.",
    "pitfalls": [
      "'parameter not found' = the name must match a parameter zeziru_read_symbol lists.",
      "Visible parameters stack over the symbol body: show few."
    ]
  },
)json" R"json(
  {
    "name": "read_symbol",
    "timeoutSeconds": 90,
    "summary": "Read a SchLib component back: description, display-mode count, the pins of mode 0 (designator, name, electrical type), every parameter with its hidden flag, and its model links (footprints, 3D, sim).",
    "input": {
      "libraryPath": "path to a .SchLib - optional; opened first",
      "symbolName": "string",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{libref, description, displayModeCount, pinsMode0: int, pins: [{des, name, electrical: 0 Input, 1 IO, 2 Output, 3 OpenCollector, 4 Passive, 5 HiZ, 6 OpenEmitter, 7 Power}], params: [{name, value, hidden}], models: [{type, name, isCurrent}]}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib",
      "symbolName": "VL53L5CX"
    },
    "related": ["symbol_prims", "set_params", "list_library", "show_symbol"],
    "hint": "The verification step after zeziru_import_part / zeziru_set_params: models[] shows which footprint the symbol is bound to (type PCBLIB, isCurrent true for the one a placed part uses). For the drawing use zeziru_symbol_prims.",
    "pitfalls": [
      "The SCH Library panel's Model pane can lag behind zeziru_show_symbol; models[] here is the symbol's own record.",
      "Only mode 0 pins are listed."
    ]
  },
)json" R"json(
  {
    "name": "clone_symbol",
    "timeoutSeconds": 90,
    "summary": "Copy a symbol inside the current SchLib under a new name, all display modes included.",
    "input": {
      "libraryPath": "path to a .SchLib - optional; opened first",
      "from": "string - existing LibReference",
      "to": "string - new LibReference",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{from, to, primitives: int, displayModeCount}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib",
      "from": "VL53L5CX",
      "to": "VL53L7CX"
    },
    "related": ["rename_symbol", "remove_symbol", "set_params", "save"],
    "hint": "Then zeziru_set_params on the clone (its own MPN and comment) and zeziru_save.",
    "pitfalls": [
      "'target already exists' - pick another name or zeziru_remove_symbol first.",
      "Same library only; there is no cross-library symbol copy."
    ]
  },
)json" R"json(
  {
    "name": "rename_symbol",
    "timeoutSeconds": 90,
    "summary": "Rename a component (LibReference) in the current SchLib.",
    "input": {
      "libraryPath": "path to a .SchLib - optional; opened first",
      "from": "string",
      "to": "string",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{renamed: string}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib",
      "from": "Component_1",
      "to": "VL53L5CX"
    },
    "related": ["clone_symbol", "rename_footprint", "list_library", "save"],
    "hint": "zeziru_save, then zeziru_list_library to confirm.",
    "pitfalls": [
      "'to' is NOT checked: an empty or already-used name is applied as given. zeziru_list_library first."
    ]
  },
)json" R"json(
  {
    "name": "rename_footprint",
    "timeoutSeconds": 90,
    "summary": "Rename a footprint in the current PcbLib.",
    "input": {
      "libraryPath": "path to a .PcbLib - optional; opened first",
      "from": "string",
      "to": "string",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{renamed: string}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.PcbLib",
      "from": "PCBComponent_1",
      "to": "VL53L5CX"
    },
    "related": ["copy_footprint", "rename_symbol", "set_models", "save"],
    "hint": "zeziru_save, then re-link symbols that referenced the old name: zeziru_set_models {footprint: <new name>}.",
    "pitfalls": [
      "'to' is NOT checked: an empty or already-used name is applied as given.",
      "Symbols link footprints BY NAME: a rename silently breaks their models."
    ]
  },
)json" R"json(
  {
    "name": "remove_symbol",
    "timeoutSeconds": 60,
    "summary": "Delete one component from the current SchLib.",
    "input": {
      "libraryPath": "path to a .SchLib - optional; opened first",
      "symbolName": "string",
      "timeout": "seconds, default 60"
    },
    "output": {
      "data": "{removed: string}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib",
      "symbolName": "VL53L5CX"
    },
    "related": ["import_part", "cleanup_libs", "list_library", "save"],
    "hint": "The repair step for a symbol with duplicate models: remove, zeziru_import_part again, zeziru_save.",
    "pitfalls": [
      "No undo through the bridge; the library is unsaved until zeziru_save, so zeziru_close_document without saving is the way back."
    ]
  },
)json" R"json(
  {
    "name": "remove_footprint",
    "timeoutSeconds": 90,
    "summary": "Delete one footprint from the current PcbLib.",
    "input": {
      "libraryPath": "path to a .PcbLib - optional; opened first",
      "footprintName": "string",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{removed: string}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.PcbLib",
      "footprintName": "VL53L5CX"
    },
    "related": ["remove_symbol", "cleanup_libs", "list_library", "save"],
    "hint": "zeziru_save afterwards. Symbols that linked it keep a dangling model: zeziru_set_models.",
    "pitfalls": [
      "No undo through the bridge; closing the library without saving is the way back."
    ]
  },
)json" R"json(
  {
    "name": "copy_footprint",
    "timeoutSeconds": 90,
    "summary": "Duplicate a footprint inside the current PcbLib under a new name (every primitive replicated).",
    "input": {
      "libraryPath": "path to a .PcbLib - optional; opened first",
      "from": "string",
      "to": "string",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{from, to, primitives: int}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.PcbLib",
      "from": "VL53L5CX",
      "to": "VL53L5CX_HANDSOLDER"
    },
    "related": ["xcopy_footprint", "rename_footprint", "pcb_report"],
    "hint": "For a footprint from ANOTHER library use zeziru_xcopy_footprint. Then zeziru_save.",
    "pitfalls": [
      "'target already exists' - choose another name or zeziru_remove_footprint first."
    ]
  },
)json" R"json(
  {
    "name": "symbol_mode",
    "timeoutSeconds": 60,
    "summary": "Show one display mode (0 = Normal, 1.. = alternates) of the CURRENT SchLib component in the editor and capture a frame. Drives the editor's own mode toggle, because setting DisplayMode alone does not repaint.",
    "input": {
      "libraryPath": "path to a .SchLib - optional; opened first",
      "mode": "int, default 0",
      "timeout": "seconds, default 60"
    },
    "output": {
      "data": "{mode, displayModeCount, libref}",
      "shot": "{image: base64 png, width, height}",
      "windowEtiquette": "background"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib",
      "mode": 1
    },
    "related": ["show_symbol", "build_symbol_modes", "read_symbol"],
    "hint": "Select the component first with zeziru_show_symbol {libraryPath, symbolName}, then one call per mode up to displayModeCount-1.",
    "pitfalls": [
      "There is no symbolName argument: it acts on the component current in the editor.",
      "Leave it on mode 0 when done: the editor keeps showing the last mode to the user."
    ]
  },
)json" R"json(
  {
    "name": "cleanup_libs",
    "timeoutSeconds": 90,
    "summary": "Remove the factory-default stray every fresh library carries: Component_1 from the current SchLib and an empty (no pads) PCBComponent_1 from the current PcbLib.",
    "input": {
      "libraryPath": "path to a .SchLib/.PcbLib - optional; opened first",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{removed: int}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib"
    },
    "related": ["list_library", "remove_symbol", "remove_footprint", "save"],
    "hint": "Run once per new library after the first import, then zeziru_save and zeziru_list_library.",
    "pitfalls": [
      "The SchLib side removes ANY component named Component_1 without checking that it is empty.",
      "removed:0 is normal on a library that was already clean."
    ]
  },
)json" R"json(
  {
    "name": "install_library",
    "timeoutSeconds": 150,
    "summary": "Register a library file in Zeziru's Installed Libraries (IntegratedLibraryManager.InstallLibrary) so its parts appear in the Components panel.",
    "input": {
      "libraryPath": "path to a .IntLib/.SchLib/.PcbLib/.DbLib (required)",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{installed: path}",
      "roundtripMs": "int"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.SchLib"
    },
    "related": ["install_library_bundle", "list_library", "show_library"],
    "hint": "Takes effect live, no restart. For a wiki bundle zip use zeziru_install_library_bundle (unpack + register + proof).",
    "pitfalls": [
      "'library not found' = the path must exist on THIS machine.",
      "Registers the file where it is: moving or deleting it later leaves a dead entry."
    ]
  },
)json" R"json(
  {
    "name": "extract_intlib",
    "timeoutSeconds": 300,
    "summary": "Extract the editable .SchLib/.PcbLib sources from a compiled .IntLib (Zeziru writes them next to the IntLib and opens them).",
    "input": {
      "intlibPath": "path to an .IntLib (required)",
      "timeout": "seconds, default 300"
    },
    "output": {
      "data": "{intlib, sources: [path]}",
      "roundtripMs": "int"
    },
    "example": {
      "intlibPath": "C:/lib/Vendor.IntLib"
    },
    "related": ["compile_intlib", "list_library", "install_library"],
    "hint": "Then zeziru_list_library / zeziru_read_symbol on the extracted sources.",
    "pitfalls": [
      "sources[] lists EVERY .SchLib/.PcbLib in any open project, not only the ones this call extracted."
    ]
  },
)json" R"json(
  {
    "name": "place_on_pcb",
    "timeoutSeconds": 90,
    "summary": "Place ONE footprint from a PcbLib on a new board and return a proof frame. The single-part predecessor of zeziru_test_board.",
    "input": {
      "libraryPath": "path to a .PcbLib (required)",
      "footprintName": "string",
      "pcbPath": "path to save the new .PcbDoc - optional",
      "timeout": "seconds, default 90"
    },
    "output": {
      "data": "{pcb, placed, libFile, libBodies, primitives, padsOnComp, bodiesOnComp}",
      "shot": "{image: base64 png, width, height}",
      "windowEtiquette": "background"
    },
    "example": {
      "libraryPath": "C:/lib/Ovix_ToF.PcbLib",
      "footprintName": "VL53L5CX",
      "pcbPath": "C:/proj/one.PcbDoc"
    },
    "related": ["test_board", "place_on_sch", "show_3d_board"],
    "hint": "Prefer zeziru_test_board (outline, several parts, nets). bodiesOnComp:0 with libBodies>0 means the body did not copy: report it.",
    "pitfalls": [
      "Every call creates a NEW PcbDoc; without pcbPath it exists only unsaved.",
      "'footprint not found in PcbLib' - names from zeziru_list_library."
    ]
  }
])json";
}

}  // namespace verbs::catalogue
