// The plane geometry in one include: points, boxes, segments, arcs,
// polygons, rotated rectangles, stadiums, paths and the grid index.
#pragma once

#include "eda_base/geom/arc.hpp"
#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/grid.hpp"
#include "eda_base/geom/path.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_base/geom/rotated_rect.hpp"
#include "eda_base/geom/segment.hpp"
#include "eda_base/geom/stadium.hpp"
