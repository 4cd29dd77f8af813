// Symbol libraries (.SchLib) read from their saved files without Zeziru: the
// files that may hold a part's symbol, its stream found by library reference,
// the field positions and the pin numbers it records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/schdoc/schdoc.hpp"

namespace schsheet {

// Where a field sits in a library symbol: mils from the symbol's origin, its
// orientation in quarter turns and Zeziru's justification code.
struct LibraryFieldPosition {
  double x = 0;
  double y = 0;
  std::int64_t orientation = 0;
  std::int64_t justification = 0;
};

// The position a field record gives: LOCATION.X/Y (with their _FRAC parts)
// in mils, ORIENTATION and JUSTIFICATION (0 when absent or no integer). No
// record gives the all-zero position.
LibraryFieldPosition field_position(const schdoc::SchRecord* record);

// The library files that may hold a part's symbol: `lib_path` alone when it
// names an existing regular file (not "*"), else the .SchLib files (extension
// in any case) directly in the sheet's folder, in byte order of their paths.
std::vector<std::string> find_schlib(std::string_view lib_path, std::string_view sheet);

// A length-prefixed string at `pos` of `body` (one length byte, then that
// many Latin-1 bytes), as UTF-8; `pos` moves past it. None when it runs past
// the body's end.
std::optional<std::string> pascal_string_at(std::string_view body, std::size_t& pos);

// The pin number of a pin record (RECORD 2 with a DESIGNATOR); none otherwise.
std::optional<std::string> designator_record(const schdoc::SchRecord& record);

// The pin numbers of a symbol's stream: the text pin records' DESIGNATOR and
// the binary pin records' designator, sorted in byte order without repeats.
std::vector<std::string> library_pin_numbers(std::string_view stream);

// The iteration step over `values` from `pos` on: the next value, skipping
// those equal to the one before it (for a sorted list: each value once).
std::optional<std::string> values_for_key_next(std::span<const std::string> values, std::size_t& pos);

// The symbol libraries of one call, each file read and parsed at most once,
// its symbol streams indexed by the component record's LIBREFERENCE (ASCII
// case ignored). Of the "Data" streams that name one symbol, the index keeps
// the first in byte order of their paths, the one a scan in path order finds.
class LibraryCache {
 public:
  // The stream of `symbol` in the library at `path`; none when the file
  // cannot be read, is not a compound file or holds no such symbol.
  const std::string* symbol_stream(const std::string& path, std::string_view symbol);

 private:
  struct Library {
    bool readable = false;
    schdoc::CompoundFileStreams streams;
    std::map<std::string, const std::string*, std::less<>> by_symbol;
  };
  std::map<std::string, Library, std::less<>> libraries_;
};

}  // namespace schsheet
