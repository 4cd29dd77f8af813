// Production panels of one board: the layout of rows x cols copies with rails,
// tooling holes and fiducials (layout.cpp), the separation marks drawn on the
// panel's outline layer, V-cut lines or a mouse-bite tab rout (marks.cpp), the
// survey of the source board for copper near or outside its edge (survey.cpp),
// JLCPCB's panel rules judged row by row (rules.cpp) and the verb panelize that
// builds the panel document in Zeziru (panelize.cpp).
//
// Panel coordinates are millimetres from the panel's lower-left corner, x to
// the right and y up. A value called rounded is rounded to 0.001 mm.
//
// Other modules reach the panel only through its verb's handler, which the
// build declares from the manifest row; the module's parts are declared in
// internal.hpp beside this header, for the module and its tests.
#pragma once
