// The engine's plane geometry in one include: points, boxes, segments, arcs,
// polygons, rotated rectangles, stadiums, paths and the grid index.
#pragma once

#include "geom/arc.hpp"
#include "geom/bbox.hpp"
#include "geom/grid.hpp"
#include "geom/path.hpp"
#include "geom/point.hpp"
#include "geom/polygon.hpp"
#include "geom/rotated_rect.hpp"
#include "geom/segment.hpp"
#include "geom/stadium.hpp"
