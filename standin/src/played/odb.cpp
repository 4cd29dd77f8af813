// The played ODB++ output: the job folder `<stem>/` (matrix/matrix with the
// board's layers, misc/info, the pcb step's header and profile, a features
// file a copper layer and one for the drill layer), in mm, packed as a ustar
// archive and compressed with gzip. Also the layer, pad and hole lists the
// exchange files share.
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "fields.hpp"
#include "played/exchange.hpp"
#include "played/played.hpp"

namespace standin::played {
namespace {

using nlohmann::json;

// A coordinate in mm; a symbol size in microns (the unit of symbol sizes in
// an mm job) to 10 nm, trailing zeros dropped.
std::string mm(double units) { return fmt::format("{:.6f}", units / kUnitsPerMm); }
std::string microns(double units) {
  // Two decimals are always printed, so there is a point at which the stripping of zeros stops:
  // 600.00 becomes "600." and then "600", while 254.50 becomes "254.5". The zeros of the whole
  // part are never touched.
  std::string s = fmt::format("{:.2f}", units / kUnitsPerMm * 1000.0);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// A right angle turn (0, 90, 180 or 270 degrees): whether it swaps the sides.
std::optional<bool> right_angle(double degrees) {
  // Takes degrees, where the stored turns are thousandths. The double `fmod` maps -90 to 270, and
  // the 360 in the list catches a value just under a full turn.
  const double d = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
  for (const double q : {0.0, 90.0, 180.0, 270.0, 360.0}) {
    if (std::abs(d - q) < 1e-6) return q == 90.0 || q == 270.0;
  }
  return std::nullopt;
}

// One features file: its symbol table grows as the records name symbols.
class Features {
 public:
  // Returns the index the records use for a symbol. The index is the table's size before the
  // insertion, so the first name gets 0 and the next new one 1; a known name keeps its index.
  std::size_t symbol(const std::string& name) {
    const auto [it, added] = symbols_.try_emplace(name, symbols_.size());
    if (added) order_.push_back(name);
    return it->second;
  }
  void pad(const ExchangePad& p) {
    // The symbol is chosen by shape: a disc when the sides of a round pad agree to half a unit, an
    // oval for other round pads, else a rectangle. Sizes are in microns, so a disc of 0.6 mm is
    // r600.
    const std::string name = p.round && std::abs(p.w - p.h) < 0.5 ? "r" + microns(p.w)
                             : p.round                            ? "oval" + microns(p.w) + "x" + microns(p.h)
                                                                  : "rect" + microns(p.w) + "x" + microns(p.h);
    const std::size_t sym = symbol(name);
    // Any angle (orientation 8) is clockwise in the job; the board's is counter-clockwise.
    const std::string orient = p.turn == 0 ? "0" : fmt::format("8 {:g}", std::fmod(360.0 - p.turn, 360.0));
    // A pad turned by 30 degrees ends in "8 330"; one without a turn ends in plain "0".
    body_ += fmt::format("P {} {} {} P 0 {}\n", mm(p.x), mm(p.y), sym, orient);
  }
  void line(double x1, double y1, double x2, double y2, double width) {
    // The stroke is a round symbol as wide as the line, shared with any round pad of the same
    // printed size.
    const std::size_t sym = symbol("r" + microns(width));
    body_ += fmt::format("L {} {} {} {} {} P 0\n", mm(x1), mm(y1), mm(x2), mm(y2), sym);
  }
  // An arc counter-clockwise about (cx, cy) from a0 to a1 degrees.
  void arc(double cx, double cy, double r, double a0, double a1, double width) {
    const std::size_t sym = symbol("r" + microns(width));
    const double s0 = a0 * std::numbers::pi / 180, s1 = a1 * std::numbers::pi / 180;
    // The closing N marks the arc as not clockwise, which fits its start at `a0` and end at `a1`.
    body_ += fmt::format("A {} {} {} {} {} {} {} P 0 N\n", mm(cx + r * std::cos(s0)), mm(cy + r * std::sin(s0)),
                         mm(cx + r * std::cos(s1)), mm(cy + r * std::sin(s1)), mm(cx), mm(cy), sym);
  }
  // A surface: one island and its holes.
  void surface(const std::vector<Point>& island, const std::vector<std::vector<Point>>& holes) {
    // A short island leaves no record at all, so a board without a usable outline gets a profile
    // file with only the headings. The test also guards `contour()`, which reads `ring[0]`.
    if (island.size() < 3) return;
    body_ += "S P 0\n";
    contour(island, true);
    for (const auto& hole : holes) {
      if (hole.size() >= 3) contour(hole, false);
    }
    body_ += "SE\n";
  }
  std::string text() const {
    std::string out = "UNITS=MM\n#\n#Feature symbol names\n#\n";
    // The table comes before the records although it grew with them, so it can be written only
    // once all records are in. `order_` supplies the names by index, which the sorted map could
    // not.
    for (std::size_t k = 0; k < order_.size(); ++k) out += fmt::format("${} {}\n", k, order_[k]);
    return out + "#\n#Layer features\n#\n" + body_;
  }

 private:
  // A closed polygon, islands clockwise and holes counter-clockwise as the
  // format has them.
  void contour(std::vector<Point> ring, bool island) {
    // A positive area is taken as counter-clockwise. An island with a positive area is reversed, a
    // hole with one is kept, and a hole with a negative area is reversed. The ring is a copy, so
    // the caller's points keep their order.
    if ((signed_area(ring) > 0) == island) std::ranges::reverse(ring);
    body_ += fmt::format("OB {} {} {}\n", mm(static_cast<double>(ring[0][0])), mm(static_cast<double>(ring[0][1])), island ? "I" : "H");
    // The modulo brings the last segment back to the point of the OB record, which closes the
    // contour.
    for (std::size_t k = 1; k <= ring.size(); ++k) {
      const Point& p = ring[k % ring.size()];
      body_ += fmt::format("OS {} {}\n", mm(static_cast<double>(p[0])), mm(static_cast<double>(p[1])));
    }
    body_ += "OE\n";
  }

  std::map<std::string, std::size_t> symbols_;
  // Holds the names of `symbols_` in index order; `symbol()` must extend both together.
  std::vector<std::string> order_;
  std::string body_;
};

std::string copper_features(const json& board, std::int64_t layer) {
  Features f;
  const json& state = routing_state_of(board);
  const json& polys = json_list(state, "polys");
  for (std::size_t i = polys.size(); i-- > 0;) {
    for (const Copper& fill : pour_fills(board, i)) {
      // A fill and its holes form one surface, so its holes do not cut into other copper and no
      // clearing step is needed.
      if (fill.on(layer)) f.surface(fill.path, fill.holes);
    }
  }
  for (const json& t : json_list(state, "tracks")) {
    if (number_at(t, 5) == static_cast<double>(layer)) f.line(number_at(t, 0), number_at(t, 1), number_at(t, 2), number_at(t, 3), number_at(t, 4));
  }
  for (const json& a : json_list(state, "arcs")) {
    if (number_at(a, 6) == static_cast<double>(layer)) {
      // Stored angles are thousandths of a degree, while `arc()` takes degrees.
      f.arc(number_at(a, 0), number_at(a, 1), number_at(a, 2), number_at(a, 3) / 1000.0, number_at(a, 4) / 1000.0, number_at(a, 5));
    }
  }
  for (const ExchangePad& p : exchange_pads(board, layer)) f.pad(p);
  return f.text();
}

std::string drill_features(const json& board) {
  Features f;
  // Equal width and height with `round` set give a disc symbol of the drill's size: a 0.3 mm hole
  // becomes r300.
  for (const ExchangeHole& h : exchange_holes(board)) f.pad({.x = h.x, .y = h.y, .w = h.drill, .h = h.drill, .round = true});
  return f.text();
}

std::string profile(const json& board) {
  Features f;
  f.surface(outline_polygon(json_list(routing_state_of(board), "outline")), {});
  return f.text();
}

std::string matrix(const std::vector<ExchangeLayer>& layers) {
  std::string out = "STEP {\n   COL=1\n   NAME=PCB\n}\n\n";
  const auto layer = [&](std::size_t row, const std::string& type, const std::string& name, const std::string& start,
                         const std::string& end) {
    out += fmt::format("LAYER {{\n   ROW={}\n   CONTEXT=BOARD\n   TYPE={}\n   NAME={}\n   POLARITY=POSITIVE\n"
                       "   START_NAME={}\n   END_NAME={}\n   OLD_NAME=\n}}\n\n",
                       row, type, name, start, end);
  };
  // Rows count from 1 in stack order, and the drill layer takes the row after the last copper
  // layer: with four copper layers it is row 5.
  for (std::size_t k = 0; k < layers.size(); ++k) layer(k + 1, "SIGNAL", layers[k].name, "", "");
  // The drill layer spans from the first copper layer to the last. `front()` and `back()` need a
  // list that is not empty, and `exchange_layers()` returns at least top and bottom.
  layer(layers.size() + 1, "DRILL", "drill", layers.front().name, layers.back().name);
  return out;
}

std::string info(const std::string& job) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  // The stamp is in UTC, so it does not depend on the machine's time zone.
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d.%H%M%S", &utc);
  return fmt::format("JOB_NAME={}\nODB_VERSION_MAJOR=7\nODB_VERSION_MINOR=0\nODB_SOURCE=Zeziru Designer\n"
                     "CREATION_DATE={}\nSAVE_DATE={}\nSAVE_APP=Zeziru Designer\nSAVE_USER=\nUNITS=MM\nMAX_UID=0\n",
                     job, stamp, stamp);
}

// A ustar archive: a 512-byte header a member, the content padded to whole
// blocks, two zero blocks at the end.
class Tar {
 public:
  explicit Tar(long mtime) : mtime_(mtime) {}
  // A folder is a member with no content, type '5' and a name that ends in '/'.
  void folder(const std::string& name) { member(name + "/", "", '5'); }
  void file(const std::string& name, const std::string& content) { member(name, content, '0'); }
  std::string finish() { return out_ + std::string(1024, '\0'); }

 private:
  void member(const std::string& name, const std::string& content, char type) {
    std::string h(512, '\0');
    std::string base = name, prefix;
    if (base.size() > 100) {
      // The leading folders go in the prefix field, split at a '/'.
      const auto cut = base.rfind('/', base.size() - 2);
      // The search starts before the last character, because a folder's own closing '/' would
      // otherwise be the split and leave an empty name. The prefix field holds 155 bytes and the
      // name field 100; a name that cannot be split within these limits throws. The '/' at the
      // split is stored in neither field, as readers put it back.
      if (cut == std::string::npos || cut > 155 || base.size() - cut - 1 > 100) throw std::runtime_error("name too long for ustar: " + name);
      prefix = base.substr(0, cut);
      base = base.substr(cut + 1);
    }
    // Copies at most `width` bytes into a header of zeros. A number with one digit fewer than its
    // field is therefore closed by a zero byte: mode 0644 fills 8 bytes as 0000644 and a zero.
    const auto put = [&](std::size_t at, std::size_t width, const std::string& value) {
      std::copy_n(value.begin(), std::min(width, value.size()), h.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const auto octal = [](std::uint64_t v, std::size_t digits) { return fmt::format("{:0{}o}", v, digits); };
    put(0, 100, base);
    put(100, 8, octal(type == '5' ? 0755 : 0644, 7));
    put(108, 8, octal(0, 7));
    put(116, 8, octal(0, 7));
    put(124, 12, octal(content.size(), 11));
    put(136, 12, octal(static_cast<std::uint64_t>(mtime_), 11));
    // The checksum is defined over the header with its own field read as eight spaces. These must
    // be in place before the sum, and every other field must be set by then.
    put(148, 8, std::string(8, ' '));
    h[156] = type;
    // The explicit length keeps the zero byte that belongs to the magic; a plain C string would
    // end before it.
    put(257, 6, std::string("ustar\0", 6));
    put(263, 2, "00");
    put(265, 32, "root");
    put(297, 32, "root");
    put(345, 155, prefix);
    unsigned sum = 0;
    // Bytes are added as unsigned values, or names with bytes above 127 would lower the sum where
    // `char` is signed.
    for (const char c : h) sum += static_cast<unsigned char>(c);
    put(148, 8, fmt::format("{:06o}", sum) + std::string("\0 ", 2));
    // The outer modulo avoids a surplus block: content of 513 bytes gets 511 bytes of padding,
    // while 512 or 0 bytes get none.
    out_ += h + content + std::string((512 - content.size() % 512) % 512, '\0');
  }

  long mtime_;
  std::string out_;
};

std::string gzip(const std::string& data) {
  z_stream z{};
  // A window of 15 bits plus 16 tells zlib to write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start a gzip stream");
  }
  // The whole stream is made by a single `deflate` call, so the buffer must hold the worst case.
  // The bound is asked after the initialisation because it depends on the chosen settings.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // The zlib state is released before the result is tested, so the exception below does not leak
  // it. `total_out` has been read by then.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib could not finish the gzip stream");
  return out;
}

std::string odb_name(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // `isalnum` and `tolower` are defined only for unsigned char values and EOF, hence the cast.
    // "Top Layer" becomes "top_layer", and an empty text becomes "layer".
    const auto u = static_cast<unsigned char>(c);
    out += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : (c == '-' || c == '.' || c == '+') ? c : '_';
  }
  return out.empty() ? "layer" : out;
}

}  // namespace

std::vector<ExchangeLayer> exchange_layers(const json& board, std::int64_t copper) {
  std::vector<ExchangeLayer> out{{kTopLayer, odb_name(layer_name(board, kTopLayer))}};
  // With four copper layers k runs over 1 and 2 and gives the ids 2 and 3; with two or fewer the
  // loop adds nothing. Top and bottom are in the list whatever `copper` is.
  for (std::int64_t k = 1; k + 2 <= copper; ++k) out.push_back({k + 1, odb_name(layer_name(board, k + 1))});
  out.push_back({kBottomLayer, odb_name(layer_name(board, kBottomLayer))});
  return out;
}

std::vector<ExchangePad> exchange_pads(const json& board, std::int64_t layer) {
  std::vector<ExchangePad> out;
  const json& state = routing_state_of(board);
  for (const json& p : json_list(state, "pads")) {
    const double pl = number_at(p, 7);
    // A multi-layer pad passes for each layer asked, so it appears in the list of every copper
    // layer.
    if (pl != static_cast<double>(layer) && pl != static_cast<double>(kMultiLayer)) continue;
    const double sx = number_at(p, 4), sy = number_at(p, 5), turn = number_at(p, 6) / 1000.0;
    const int shape = static_cast<int>(number_at(p, 10));
    const auto swap = right_angle(turn);
    // A right angle turn goes into the sides and leaves `turn` 0: 2 by 1 mm at 90 degrees becomes
    // 1 by 2. At any other angle the sides stay and the turn is brought into range, so -30 becomes
    // 330.
    ExchangePad pad{.x = number_at(p, 2), .y = number_at(p, 3), .w = swap && *swap ? sy : sx, .h = swap && *swap ? sx : sy,
                    .turn = swap ? 0.0 : std::fmod(std::fmod(turn, 360.0) + 360.0, 360.0),
                    .round = shape == 1 || shape == 4, .net = text_at_or_empty(p, 9)};
    out.push_back(std::move(pad));
  }
  for (const json& v : json_list(state, "vias")) {
    // Sorting the two stored layers makes the inclusive span test work for either order.
    const double l1 = std::min(number_at(v, 4), number_at(v, 5)), l2 = std::max(number_at(v, 4), number_at(v, 5));
    if (static_cast<double>(layer) < l1 || static_cast<double>(layer) > l2) continue;
    out.push_back({.x = number_at(v, 0), .y = number_at(v, 1), .w = number_at(v, 2), .h = number_at(v, 2), .round = true, .via = true,
                   .net = text_at_or_empty(v, 6)});
  }
  return out;
}

std::vector<ExchangeHole> exchange_holes(const json& board) {
  std::vector<ExchangeHole> out;
  const json& state = routing_state_of(board);
  // Vias come before pads, and holes are not told apart by layer. Entries without a positive drill
  // are left out.
  for (const json& v : json_list(state, "vias")) {
    if (number_at(v, 3) > 0) out.push_back({number_at(v, 0), number_at(v, 1), number_at(v, 3), text_at_or_empty(v, 6)});
  }
  for (const json& p : json_list(state, "pads")) {
    if (number_at(p, 8) > 0) out.push_back({number_at(p, 2), number_at(p, 3), number_at(p, 8), text_at_or_empty(p, 9)});
  }
  return out;
}

std::string odb_archive(const json& board, std::int64_t copper, const std::string& stem) {
  const auto layers = exchange_layers(board, copper);
  // The paths below start with the job name, so an empty stem is replaced to keep them from
  // starting with '/'.
  const std::string job = stem.empty() ? "board" : stem;
  Tar tar(static_cast<long>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
  // Parents come before their children, so the folders exist in turn as the archive is unpacked.
  // The empty entry is the job folder itself.
  for (const std::string folder : {"", "/matrix", "/misc", "/steps", "/steps/pcb", "/steps/pcb/layers"}) tar.folder(job + folder);
  tar.file(job + "/matrix/matrix", matrix(layers));
  tar.file(job + "/misc/info", info(odb_name(job)));
  tar.file(job + "/steps/pcb/stephdr", "UNITS=MM\nX_DATUM=0\nY_DATUM=0\nX_ORIGIN=0\nY_ORIGIN=0\n");
  tar.file(job + "/steps/pcb/profile", profile(board));
  // The folder takes the same `l.name` that `matrix()` lists, which is how a layer in the matrix
  // finds its features file. A change of naming must reach both.
  for (const ExchangeLayer& l : layers) {
    tar.folder(job + "/steps/pcb/layers/" + l.name);
    tar.file(job + "/steps/pcb/layers/" + l.name + "/features", copper_features(board, l.id));
  }
  tar.folder(job + "/steps/pcb/layers/drill");
  tar.file(job + "/steps/pcb/layers/drill/features", drill_features(board));
  return gzip(tar.finish());
}

}  // namespace standin::played
