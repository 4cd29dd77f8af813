// The board model finished under the calling thread's layer table: board
// layer names, copper keep-outs, the copper's net list, the revision and the
// connectivity analysis; and the model of an answer given as a JSON value.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "eda_base/jsonio.hpp"
#include "base/platform/platform.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::fnv1a64;
using support::hex16;
using support::kFnvOffsetBasis;

// Layer names by number: a board has a handful of layers and many items.
class LayerNames {
 public:
  const std::string& operator()(std::int64_t number) {
    for (const auto& [n, name] : names_) {
      if (n == number) return name;
    }
    return names_.emplace_back(number, layer_name(number)).second;
  }

 private:
  std::vector<std::pair<std::int64_t, std::string>> names_;
};

// The revision: the FNV-1a hash of the compact texts of `tracks`, `arcs`,
// `vias`, `comps`, `polys`, `outline`, `pads`, `keepouts`, `fields` and
// `graphics` (empty where absent) joined by "|", then "|" and the layer table.
// Every item the edit script can change enters it, so that a landed edit of a
// value, a text or a graphic changes the revision as a moved track does.
// The revision's hash worked out a few bytes at a time: its multiply chain
// waits on itself byte after byte, so steps of it placed between the steps of
// other work run beside that work instead of after it.
class RevisionHash {
 public:
  // The texts stay the caller's while the hash runs.
  RevisionHash(const AgentBoardRead& read, std::string_view layer_table) {
    const auto& texts = read.revision_texts;
    // The tracks' text comes first: its hash may be known already.
    const bool tracks_known = read.tracks_hash && texts[0];
    h_ = tracks_known ? *read.tracks_hash : kFnvOffsetBasis;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (k > 0) pieces_[count_++] = "|";
      if (texts[k] && !(k == 0 && tracks_known)) pieces_[count_++] = *texts[k];
    }
    pieces_[count_++] = "|";
    pieces_[count_++] = layer_table;
  }

  // The next `bytes` of the hashed text (fewer at its end).
  void step(std::size_t bytes) {
    while (bytes > 0 && piece_ < count_) {
      const std::string_view piece = pieces_[piece_];
      const std::size_t take = std::min(bytes, piece.size() - at_);
      std::uint64_t h = h_;
      for (std::size_t i = at_; i < at_ + take; ++i) h = (h ^ static_cast<unsigned char>(piece[i])) * support::kFnvPrime;
      h_ = h;
      bytes -= take;
      at_ += take;
      if (at_ == piece.size()) {
        ++piece_;
        at_ = 0;
      }
    }
  }

  // The revision: the rest of the text hashed.
  std::string finish() {
    for (; piece_ < count_; ++piece_, at_ = 0) h_ = fnv1a64(pieces_[piece_].substr(at_), h_);
    return hex16(h_);
  }

 private:
  // Each text after a "|" but the first, then "|" and the layer table.
  static constexpr std::size_t kTexts = std::tuple_size_v<decltype(AgentBoardRead::revision_texts)>;
  std::array<std::string_view, 2 * kTexts + 1> pieces_{};
  std::size_t count_ = 0, piece_ = 0, at_ = 0;
  std::uint64_t h_ = kFnvOffsetBasis;
};

std::string revision_of(const AgentBoardRead& read, std::string_view layer_table) {
  return RevisionHash(read, layer_table).finish();
}

std::string revision_of(const AgentBoardRead& read) { return revision_of(read, layer_table_text()); }

// The bytes of the revision's text hashed beside the naming of each item.
constexpr std::size_t kRevisionStep = 16;

// The texts of a board this long or longer are hashed for its revision on a
// thread of their own, beside the naming of its layers and nets.
constexpr std::size_t kRevisionBesideFrom = std::size_t{1} << 20;

AgentBoardRead read_of(const json& agent_board) {
  std::optional<AgentBoardRead> read = read_agent_board(eda_checks::jsonio::dump(agent_board));
  return read ? std::move(*read) : AgentBoardRead{};
}

}  // namespace

BoardModel finish_board_model(AgentBoardRead read) {
  BoardModel m = finish_board_items(std::move(read));
  m.connectivity = analyse_copper(m);
  return m;
}

BoardModel finish_board_items(AgentBoardRead read) {
  BoardModel& m = read.model;
  // The hash reads only the texts of the read; the layer table is the calling thread's.
  std::size_t text_bytes = 0;
  for (const auto& text : read.revision_texts) text_bytes += text ? text->size() : 0;
  const std::string layer_table = layer_table_text();
  const auto hash = [&read, &layer_table] { return revision_of(read, layer_table); };
  std::future<std::string> revision;
  if (text_bytes >= kRevisionBesideFrom && platform::usable_cores() > 1) {
    try {
      revision = std::async(std::launch::async, hash);
    } catch (const std::system_error&) {
      // No thread to be had: it is hashed below.
    }
  }
  // Hashed here, it runs in steps beside the naming.
  std::optional<RevisionHash> along;
  if (!revision.valid()) along.emplace(read, layer_table);
  const auto step = [&along] {
    if (along) along->step(kRevisionStep);
  };
  // Each item's layer names, and the nets of every copper item (a net routed
  // with tracks, vias or a pour is on the board even where no pad carries
  // it), in one pass over the items. The nets are gathered as views: a board
  // has many items to few nets, so each is kept once, then the few are sorted.
  LayerNames names;
  std::unordered_set<std::string_view> seen;
  seen.reserve(1024);
  std::vector<std::string_view> nets;
  // Neighbouring items mostly share their net: a repeat of the last one is
  // passed over without a look-up.
  std::string_view last;
  const auto add = [&](const AgentValue& net) {
    const std::string_view text = net.text_or_empty();
    if (text.empty() || text == last) return;
    last = text;
    if (seen.insert(text).second) nets.push_back(text);
  };
  for (Pad& p : m.pads) {
    p.layer = names(p.layer_number);
    add(p.net);
    step();
  }
  for (Track& t : m.tracks) {
    t.layer = names(t.layer_number);
    add(t.net);
    step();
  }
  for (ArcItem& a : m.arcs) {
    a.layer = names(a.layer_number);
    add(a.net);
    step();
  }
  for (Via& v : m.vias) {
    v.from_layer = names(v.from_number);
    v.to_layer = names(v.to_number);
    add(v.net);
    step();
  }
  for (Pour& p : m.pours) {
    p.layer = names(p.layer_number);
    add(p.net);
  }
  name_keepout_layers(m.keepouts);
  std::sort(nets.begin(), nets.end());
  m.nets.assign(nets.begin(), nets.end());

  m.revision = revision.valid() ? revision.get() : along->finish();
  return std::move(m);
}

std::string track_id(const json& agent_track) {
  AgentBoardRead read = read_of(json{{"tracks", json::array({agent_track})}});
  return read.model.tracks.empty() ? std::string() : track_id_text(read.model.tracks.front().id_hash);
}

std::string board_revision(const json& agent_board) { return revision_of(read_of(agent_board)); }

json build_board_model(const json& agent_board) { return board_model_json(finish_board_model(read_of(agent_board))); }

void run_parts(std::size_t parts, unsigned threads, const std::function<void(std::size_t)>& part) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < parts; i = next++) part(i);
  };
  const unsigned cores = platform::usable_cores();
  const std::size_t helpers = std::min<std::size_t>({parts, threads, cores}) - (parts > 0 ? 1 : 0);
  // Declared after what they use: on an exception the helpers are waited for first.
  std::vector<std::future<void>> helping;
  for (std::size_t k = 0; k < helpers; ++k) {
    try {
      helping.push_back(std::async(std::launch::async, work));
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer take the parts
    }
  }
  work();
  for (std::future<void>& h : helping) h.get();
}

CopperNets copper_of(const BoardModel& m) {
  CopperNets copper;
  copper.reserve(m.pads.size() + m.tracks.size() + m.arcs.size() + m.vias.size() + m.pours.size());
  // Pads first, then tracks, arcs, vias and pours: the node order within a net.
  for (const Pad& p : m.pads) {
    copper.add(p.net.text_or_empty(), pad_node(p.centre, p.size_x, p.size_y, p.rotation, p.shape, p.layer));
  }
  for (const Track& t : m.tracks) copper.add(t.net.text_or_empty(), track_node(t.start, t.end, t.width, t.layer));
  for (const ArcItem& a : m.arcs) {
    copper.add(a.net.text_or_empty(), arc_node(a.centre, a.radius, a.start_angle, a.end_angle, a.width, a.layer));
  }
  for (const Via& v : m.vias) copper.add(v.net.text_or_empty(), via_node(v.position, v.size));
  for (const Pour& p : m.pours) copper.add(p.net.text_or_empty(), pour_node(p.points, p.layer));
  return copper;
}

}  // namespace pcb
