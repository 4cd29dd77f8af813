// Bound linear dimensions in one footprint of a PCB library. The agent writes
// the footprint as a single-footprint board in ASCII record text (the work
// board); this module reads and edits that text, adds one record per
// dimension bound to the pads or outline ends under its anchors, has the
// agent take the work board back into the footprint, saves the library, and
// reads the dimensions back after a reopen. Record text is in mils; arguments
// and replies are in millimetres.
//
// Other modules reach it only through its verb's handler, which the build
// declares from the manifest row; the module's parts are declared in
// internal.hpp beside this header, for the module and its tests.
#pragma once
