// A board as Zeziru's "PCB ASCII" file keeps it: one record a line, fields
// "|KEY=value", lengths in mils ("12.5000mil") from the board's origin, which
// the Board record carries. The played board editor writes and reads its
// boards in this form (documents saved as "PCB ASCII", such files opened),
// and keeps a dimension as the record text it has in such a file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin::commands {

// The value of a field of a record line ("" when it has none).
std::string ascii_field(std::string_view line, std::string_view key);
// A field's length in mils (its "mil" unit dropped); 0 when it does not read.
double ascii_mils(std::string_view line, std::string_view key);
// The line with the field set (added at its end when it has none).
std::string with_ascii_field(std::string_view line, std::string_view key, std::string_view value);
std::string ascii_mil_text(double mil);
// A dimension's record moved by (dx, dy) mils: its line, text and reference points.
std::string ascii_moved_dimension(std::string_view line, double dx_mil, double dy_mil);
// A dimension record's layer number (Mechanical n: 56 + n up to 16, then
// 67108864 + n); 0 when it names none.
std::int64_t ascii_dimension_layer(std::string_view line);
// The layer's word in a record ("TOP", "MECHANICAL13", ...) and back (0 for none).
std::string ascii_layer_word(std::int64_t layer);
std::int64_t ascii_layer_of_word(std::string_view word);

// True when the text is a board in record text.
bool is_ascii_board(std::string_view text);
// The board content (the played board's own form) as record text, and back.
std::string write_ascii_board(const nlohmann::json& board);
nlohmann::json read_ascii_board(std::string_view text);

}  // namespace standin::commands
