// The verb manifest: one row per verb, in the verb table's order, generated at
// configure time (cmake/verbs.cmake) from resources/verbs.json, whose keys are
// named beside the members below. A row holds every fact about a verb besides
// its catalogue entry (resources/catalogue/<family>.json) and its code: the
// handler the row names (the build declares it and puts it in the row), or the
// engine check of the verb's name on the companions the row names.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zeziru/zeziru/call.hpp"

namespace verbs {

// What the dispatcher gathers from the open board for an engine check a row
// answers by itself ("companions"), one bit each; the arguments always go.
namespace companion {
inline constexpr unsigned board = 1;  // "board": the board model
inline constexpr unsigned pours = 2;  // "pours": the pour state
inline constexpr unsigned stack = 4;  // "stack": the layer stack
inline constexpr unsigned rules = 8;  // "rules": the design rules
}  // namespace companion

struct VerbRow {
  std::string_view name;             // "name": the bare name, without "zeziru_"
  std::string_view family;           // "family": its catalogue file and module
  bool built = false;                // "built": its handler is built; otherwise it answers not_implemented
  std::size_t catalogue_order = 0;   // "catalogueOrder": its place in zeziru_describe's `verbs`, from 1
  bool instance_free = false;        // "instanceFree": works on no particular Zeziru; the front selects none
  bool observing = false;            // "observing": only looks: no badge, progress, foreground memory or agent note
  bool takes_foreground = false;     // "takesForeground": brings a window to the front itself; nothing is handed back
  bool clears_badge = false;         // "clearsBadge": every taskbar overlay badge is cleared after it
  bool schematic_edit = false;       // "schematicEdit": the front compares the sheets' component ids around it
  bool long_running = false;         // "longRunning": its work can go on after the caller stops waiting
  bool restores_document = false;    // "restoresDocument": opens or focuses documents for its work; the front makes
                                     // the document current before it current again
  bool board_edit = false;           // "boardEdit": runs under the process's one board edit hold, taken before its guard
  std::string_view status_verb;      // "statusVerb": for a long-running verb, the verb to poll meanwhile
  zeziru::Guard guard = zeziru::Guard::none;  // "guard": "ready" or "boardFile", applied by the dispatcher
  zeziru::Handler handler = nullptr;  // "handler": its handler's qualified name, json(const Call&, Port&)
  unsigned companions = 0;           // "companions": an engine check of the verb's name on these, with no handler
};

// Whether the row answers the verb (a handler, or an engine check on its companions).
constexpr bool answered_by_row(const VerbRow& row) { return row.handler != nullptr || row.companions != 0; }

// Every row, in table order (generated).
std::span<const VerbRow> verb_rows();

// The row of a bare name, compared whole and exactly; none for other names.
const VerbRow* find_verb_row(std::string_view name);
// The class flag `flag` of a bare name's row; false for a name with no row.
bool verb_flag(std::string_view name, bool VerbRow::*flag);

// What does not hold in the rows: a built row that answers nothing, a row
// whose companions go to an engine check the engine does not have. One text a
// fault, in row order; empty when they hold.
std::vector<std::string> manifest_faults(std::span<const VerbRow> rows);

}  // namespace verbs
