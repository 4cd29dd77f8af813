// zeziru_pin_pad_check: the pin numbers of a project's schematic symbols (its
// saved sheets) against the pad names of the footprints on its board (read
// live into the board model), part by part.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "files/inspect/inspect.hpp"
#include "board/pcb/pcb.hpp"
#include "files/schdoc/schdoc.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "outputs/report/review.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace report {

using nlohmann::json;

namespace {

constexpr std::uint64_t kBoardOpenSecs = 60;

constexpr std::string_view kPinPadHint =
    "pinsWithoutPad is a part whose footprint cannot carry every pin's net (a wrong footprint or a pin numbering that "
    "does not match): fix the footprint or the symbol (zeziru_swap_footprint, zeziru_build_footprint) before "
    "routing. padsWithoutPin is copper no net reaches. onSheetsOnly / onBoardOnly differ until zeziru_update_pcb.";

const std::string* text_of(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const json::object_t&>();
  // A few members are looked through directly: most keys differ in length,
  // which rules them out without comparing their bytes.
  if (members.size() <= 8) {
    for (const auto& [name, value] : members) {
      if (name.size() == key.size() && name == key) return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
    }
    return nullptr;
  }
  const auto it = members.find(key);
  return it != members.end() && it->second.is_string() ? &it->second.get_ref<const std::string&>() : nullptr;
}

const json& array_of(const json& object, std::string_view key) {
  static const json empty = json::array();
  if (!object.is_object()) return empty;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

// Pads that hold a part down or shield it rather than carry a pin's net.
bool mechanical_pad(std::string_view upper) {
  if (upper.empty() || upper == "0") return true;
  for (std::string_view prefix : {"MH", "MP", "SH", "EP", "PAD", "TAB"}) {
    if (upper.starts_with(prefix)) return true;
  }
  return false;
}

// The folder part of a path text (before its last '\\' or '/'); empty without one.
std::string folder_text(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// A pin number or pad name, upper-cased into the comparison's one text. Its
// first eight bytes, big-endian and zero-padded, order it against most other
// names without touching the text.
struct Name {
  std::uint64_t head = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// The upper-cased names of both sides, so that any two of them compare by bytes.
class NameText {
 public:
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }

  Name add(std::string_view name) {
    Name n{0, static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(name.size())};
    bytes_.append(name);
    char* out = bytes_.data() + n.offset;
    for (std::size_t i = 0; i < name.size(); ++i) {
      out[i] = eda_checks::text::ascii_upper(out[i]);
      if (i < 8) n.head |= std::uint64_t{static_cast<unsigned char>(out[i])} << (56 - 8 * i);
    }
    return n;
  }

  std::string_view view(const Name& n) const { return {bytes_.data() + n.offset, n.size}; }

  // Byte order of the texts: equal heads leave only the full texts to decide.
  bool less(const Name& a, const Name& b) const { return a.head != b.head ? a.head < b.head : view(a) < view(b); }

  bool same(const Name& a, const Name& b) const {
    return a.head == b.head && a.size == b.size && (a.size <= 8 || view(a) == view(b));
  }

 private:
  std::string bytes_;
};

// One side's names by designator index, sorted and without repeats.
struct GroupedNames {
  std::vector<Name> names;
  std::vector<std::uint32_t> begin, end;

  std::span<const Name> of(std::uint32_t ref) const { return {names.data() + begin[ref], names.data() + end[ref]}; }
};

// One side's names by designator index as they come; grouping sorts each
// designator's names once and drops their repeats.
class NameGroups {
 public:
  void reserve(std::size_t names) { added_.reserve(names); }
  void add(std::uint32_t ref, Name name) { added_.push_back({ref, name}); }

  GroupedNames group(std::size_t refs, const NameText& text) const {
    GroupedNames out;
    out.begin.assign(refs + 1, 0);
    for (const auto& entry : added_) ++out.begin[entry.first + 1];
    for (std::size_t i = 0; i < refs; ++i) out.begin[i + 1] += out.begin[i];
    std::vector<std::uint32_t> next(out.begin.begin(), out.begin.end() - 1);
    out.names.resize(added_.size());
    for (const auto& [ref, name] : added_) out.names[next[ref]++] = name;
    out.end.assign(refs, 0);
    const auto less = [&text](const Name& a, const Name& b) { return text.less(a, b); };
    const auto same = [&text](const Name& a, const Name& b) { return text.same(a, b); };
    for (std::size_t ref = 0; ref < refs; ++ref) {
      const auto first = out.names.begin() + out.begin[ref];
      const auto last = out.names.begin() + out.begin[ref + 1];
      std::sort(first, last, less);
      out.end[ref] = static_cast<std::uint32_t>(std::unique(first, last, same) - out.names.begin());
    }
    return out;
  }

 private:
  std::vector<std::pair<std::uint32_t, Name>> added_;
};

// A designator of either side: where it was seen.
struct Ref {
  std::string_view text;
  bool component = false;  // a board part
  bool pads = false;       // a board part with a named pad
  bool sheet = false;      // a part on a sheet
};

// Designators by text, numbered as first seen. The views point into the
// input's own texts, which outlive the comparison.
class Refs {
 public:
  void reserve(std::size_t refs) {
    index_.reserve(refs);
    refs_.reserve(refs);
  }

  std::uint32_t intern(std::string_view text) {
    const auto [it, added] = index_.try_emplace(text, static_cast<std::uint32_t>(refs_.size()));
    if (added) refs_.push_back(Ref{text});
    return it->second;
  }

  Ref& operator[](std::uint32_t i) { return refs_[i]; }
  const Ref& operator[](std::uint32_t i) const { return refs_[i]; }
  std::size_t size() const { return refs_.size(); }

  // The indices of the designators `keep` accepts, in byte order of their texts.
  template <class Keep>
  std::vector<std::uint32_t> sorted(Keep keep) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < refs_.size(); ++i) {
      if (keep(refs_[i])) out.push_back(i);
    }
    std::ranges::sort(out, [this](std::uint32_t a, std::uint32_t b) { return refs_[a].text < refs_[b].text; });
    return out;
  }

 private:
  std::unordered_map<std::string_view, std::uint32_t> index_;
  std::vector<Ref> refs_;
};

}  // namespace

struct PinPadNames {
  Refs refs;
  NameText text;
  NameGroups pads, pins;
};

std::shared_ptr<const PinPadNames> read_pin_pad_names(const json& sheet_parts, const json& board_model) {
  auto read = std::make_shared<PinPadNames>();
  Refs& refs = read->refs;
  NameText& text = read->text;
  NameGroups& pads = read->pads;
  NameGroups& pins = read->pins;
  const json& components = array_of(board_model, "components");
  const json& board_pads = array_of(board_model, "pads");
  const std::size_t part_count = sheet_parts.is_array() ? sheet_parts.size() : 0;
  refs.reserve(components.size() + part_count);
  std::size_t pin_count = 0;
  if (sheet_parts.is_array()) {
    for (const json& part : sheet_parts) pin_count += array_of(part, "pins").size();
  }
  text.reserve(4 * (board_pads.size() + pin_count));
  pads.reserve(board_pads.size());
  pins.reserve(pin_count);

  for (const json& c : components) {
    if (const std::string* ref = text_of(c, "ref")) refs[refs.intern(*ref)].component = true;
  }
  // A part's pads come one after another: the last part's index is kept at hand.
  std::string_view last_ref;
  std::uint32_t last = 0;
  bool have_last = false;
  for (const json& p : board_pads) {
    const std::string* ref = text_of(p, "ref");
    const std::string* name = text_of(p, "name");
    if (ref == nullptr || ref->empty() || name == nullptr) continue;
    if (!have_last || *ref != last_ref) {
      last_ref = *ref;
      last = refs.intern(last_ref);
      have_last = true;
      refs[last].pads = true;
    }
    pads.add(last, text.add(*name));
  }
  if (sheet_parts.is_array()) {
    for (const json& part : sheet_parts) {
      const std::string* designator = text_of(part, "designator");
      if (designator == nullptr || designator->empty() || designator->find('?') != std::string::npos) continue;
      const std::uint32_t ref = refs.intern(*designator);
      refs[ref].sheet = true;
      for (const json& pin : array_of(part, "pins")) {
        if (const std::string* number = text_of(pin, "number")) pins.add(ref, text.add(*number));
      }
    }
  }
  return read;
}

json compare_pin_pad_names(const PinPadNames& read) {
  const Refs& refs = read.refs;
  const NameText& text = read.text;
  const GroupedNames pads = read.pads.group(refs.size(), text);
  const GroupedNames pins = read.pins.group(refs.size(), text);

  std::size_t matching = 0;
  bool ok = true;
  json mismatches = json::array();
  json sheets_only = json::array();
  std::vector<Name> without_pad, without_pin;
  for (const std::uint32_t r : refs.sorted([](const Ref& ref) { return ref.sheet; })) {
    const Ref& ref = refs[r];
    if (!ref.pads) {
      if (!ref.component) sheets_only.push_back(ref.text);
      continue;
    }
    const std::span<const Name> part_pins = pins.of(r);
    const std::span<const Name> part_pads = pads.of(r);
    without_pad.clear();
    without_pin.clear();
    // Both lists are sorted and unique: one merge finds what each side lacks.
    std::size_t i = 0, j = 0;
    while (i < part_pins.size() || j < part_pads.size()) {
      if (j == part_pads.size() || (i < part_pins.size() && text.less(part_pins[i], part_pads[j]))) {
        without_pad.push_back(part_pins[i++]);
      } else if (i == part_pins.size() || text.less(part_pads[j], part_pins[i])) {
        if (!mechanical_pad(text.view(part_pads[j]))) without_pin.push_back(part_pads[j]);
        ++j;
      } else {
        ++i;
        ++j;
      }
    }
    if (without_pad.empty() && without_pin.empty()) {
      ++matching;
      continue;
    }
    if (!without_pad.empty()) ok = false;
    const auto texts = [&text](const std::vector<Name>& names) {
      json out = json::array();
      for (const Name& n : names) out.push_back(text.view(n));
      return out;
    };
    mismatches.push_back({{"pads", part_pads.size()},
                          {"padsWithoutPin", texts(without_pin)},
                          {"pins", part_pins.size()},
                          {"pinsWithoutPad", texts(without_pad)},
                          {"ref", ref.text}});
  }
  json board_only = json::array();
  for (const std::uint32_t r : refs.sorted([](const Ref& ref) { return ref.component && !ref.sheet; })) {
    board_only.push_back(refs[r].text);
  }
  const std::size_t checked = matching + mismatches.size();
  return {{"_hint", kPinPadHint},
          {"matching", matching},
          {"mismatches", std::move(mismatches)},
          {"ok", ok},
          {"onBoardOnly", std::move(board_only)},
          {"onSheetsOnly", std::move(sheets_only)},
          {"partsChecked", checked},
          {"success", true}};
}

json pin_pad_compare(const json& sheet_parts, const json& board_model) {
  return compare_pin_pad_names(*read_pin_pad_names(sheet_parts, board_model));
}

json pin_pad_check(const json& args, zeziru::Port& port) {
  const auto project = support::arg_text(args, "projectPath");
  const auto board = support::arg_text(args, "pcbPath");
  if (!project || !board) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "projectPath (.PrjPcb) and pcbPath (.PcbDoc) are required"}};
  }

  const auto bytes = support::read_caller_file(*project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes || bytes->empty()) {
    return {{"success", false}, {"errorCode", "project_not_found"}, {"error", *project + " could not be read"}};
  }
  json parts = json::array();
  for (const std::string& document :
       pcb::project_document_paths(inspect::utf8_lossy(*bytes), folder_text(*project))) {
    if (!eda_checks::text::ascii_lower(document).ends_with(".schdoc")) continue;
    json read = schdoc::read_sheet_file({{"path", document}, {"pins", true}});
    const auto components = read.find("components");
    if (components == read.end() || !components->is_array()) continue;
    for (json& part : *components) parts.push_back(std::move(part));
  }

  if (auto refused = port.open_document(*board, std::chrono::seconds(kBoardOpenSecs))) return std::move(*refused);
  json model = pcb::routing_state(json::object(), port);
  const json* success = support::member(model, "success");
  if (success == nullptr || *success != true) return model;
  return pin_pad_compare(parts, model);
}

}  // namespace report
