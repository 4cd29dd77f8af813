// The outline check of a Gerber set: reads the outline files an OutJob run
// wrote (a subset of RS-274X: format, units, linear and circular
// interpolation, draws and flashes), joins strokes whose ends meet, finds the
// closed loops and compares them with the board size.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace gerberoutline {

struct Point {
  double x = 0;
  double y = 0;
};

// One stroke (an interpolation with D01): its polyline in millimetres (two
// points for a straight stroke, one more than its segment count for an arc)
// and its commanded start and end.
struct OutlineDraw {
  std::vector<Point> points;
  Point start;
  Point end;
};

// What one outline file holds.
struct ParsedOutline {
  std::vector<OutlineDraw> draws;
  std::size_t flashes = 0;
};

// Reads the drawing commands of one file's text.
ParsedOutline parse_outline(std::string_view text);

// The number after the first `letter` of a command (its digits and signs);
// none when the letter is missing or the text does not parse.
std::optional<double> coord_value(std::string_view command, char letter);

// Appends point k of n of an arc round `centre` of radius r from angle a0
// over the signed sweep s.
void push_arc_point(OutlineDraw& draw, Point centre, double r, double a0, double s, std::size_t k, std::size_t n);

// The union-find root of i, every index on the way pointed straight at it.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i);

// Two ends meet when X and Y each differ by at most 0.01 mm.
bool ends_meet(Point a, Point b);

// The parent list after joining every draw with each later draw one of whose
// ends meets one of its own, draw by draw in index order and the later draws
// in index order, found through a grid of end points. join_draws_pairwise is
// the same joins by looking at every pair.
std::vector<std::size_t> join_draws(const std::vector<OutlineDraw>& draws);
std::vector<std::size_t> join_draws_pairwise(const std::vector<OutlineDraw>& draws);

// The check over the run's reply (`outputDir`, `files`) and the board size in
// millimetres when known: {present, layers, boardMm}. Never fails.
nlohmann::json check_outline_gerber(const nlohmann::json& run_reply, std::optional<std::pair<double, double>> board_mm);

}  // namespace gerberoutline
