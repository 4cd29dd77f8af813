// The played scripting interface's inside, shared by the families of
// objects a script reaches (script_host.hpp for the outside): the handles the
// model gives out, what it keeps between calls, and the call being answered.
// Each family answers the members of its own kinds in its own file: the board
// editor (board.cpp), the document client and workspace (documents.cpp), the
// schematic editor (sheets.cpp), libraries (libraries.cpp), the processes
// a script runs (processes.cpp) and symbol libraries (symbol_libraries.cpp).
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "played/played.hpp"
#include "script_host.hpp"

namespace standin::script_host {

using nlohmann::json;

// The runtime error a member call answers.
struct Fault {
  std::string message;
};
// What a handle names: its kind in the top 16 bits, its index below. A
// kind's top byte is its family (Family): the board editor's objects are
// family 0, each other family numbers its kinds from `family << 8` in its own
// file.
enum Family : std::uint64_t {
  kBoardFamily = 0,
  kDocumentFamily,  // the document client, open documents, the workspace and its projects
  kSheetFamily,     // the schematic editor, its sheets and their objects
  kLibraryFamily,   // libraries: footprints, symbols, the integrated library manager
  kProcessFamily,   // what the processes a script runs leave for it (messages)
  kSymbolLibraryFamily,  // symbol libraries: their symbols, pins, parameters, models and drawings
};
constexpr std::uint64_t first_kind(Family f) { return std::uint64_t(f) << 8; }

enum Kind : std::uint64_t {
  kApp = 0,
  kPcbServer,
  kLayerUtils,
  kApplicationObject,
  kBoard,
  kIterator,
  kGroupIterator,
  kTrack,
  kArc,
  kVia,
  kPad,
  kComp,
  kPoly,
  kKeepout,
  kGraphic,
  kRule,
  kNet,
  kCompName,
  kCompComment,
  kOutline,
  kLayerStack,
  kStackLayer,
  kDielectric,
  kLayerObject,
  kContour,
  kBody,
  kBodyContour,
  kTeardrop,
  kViolation,
  kViolationRule,
  kViolationObject,  // an object a DRC marker names: the marker << 1 | 1 for its second
  kCutout,
  kNetClass,   // the board file's net_classes, by position
  kCompClass,  // its comp_classes
  kDiffPair,   // its diff_pairs
  kEmbedded,      // a copy of the panel's embedded board array (the board file's embedded)
  kChildBoard,    // its board
  kChildOutline,  // that board's outline, where the copy lies
  kPourRegion,   // a filled region of a pour: the pour's index << 16 | the region's
  kPourContour,  // its outline or a hole: pour << 32 | region << 16 | hole + 1 (0: the outline)
  kBodyModel,   // the 3D model of a body of the board (the board file's bodies, by position)
  kNew,         // an object the factory made, until it is added to the board
  kNewContour,  // a contour of one
  kNewLabel,    // the designator (made << 1) or comment (made << 1 | 1) of a component the factory made
};

constexpr std::uint64_t handle(std::uint64_t kind, std::uint64_t index = 0) { return (kind << 48) | index; }
constexpr Kind kind_of(std::uint64_t h) { return static_cast<Kind>(h >> 48); }
constexpr std::size_t index_of(std::uint64_t h) { return static_cast<std::size_t>(h & ((std::uint64_t(1) << 48) - 1)); }
constexpr Family family_of(std::uint64_t h) { return static_cast<Family>(h >> 56); }

// What a family keeps between calls (its open iterators, the objects it made).
struct FamilyState {
  virtual ~FamilyState() = default;
};

struct Model::State {
  Machine& machine;
  Application application;
  struct Iterator {
    std::bitset<256> kinds, layers;
    std::string component;  // a group iterator's component: it walks that part's pads
    std::vector<std::uint64_t> items;
    std::size_t next = 0;
  };
  std::map<std::size_t, Iterator> iterators;
  std::size_t next_iterator = 1;
  std::vector<std::string> net_names;
  std::map<std::string, std::size_t, std::less<>> net_ids;
  std::vector<std::pair<std::string, std::string>> parameters;
  // How far the application's clock (GetTickCount) runs ahead of the real
  // one: the time the played application spent on slow work of its own.
  std::int64_t clock_ahead_ms = 0;
  // The DRC markers the last walk over violations found on the board.
  std::vector<played::Violation> violations;
  // The objects the factory made (their members as the script set them; a
  // contour's points), kept until the next outermost PreProcess.
  struct NewObject {
    std::int64_t object_id = 0;  // 0: a contour
    std::map<std::string, json, std::less<>> props;
    std::vector<std::array<std::int64_t, 2>> points;
    bool added = false;
    // What it became on the board, for the objects whose members after
    // AddPCBObject are the board's (classes, pairs, rules); 0 otherwise.
    std::uint64_t placed = 0;
  };
  std::map<std::size_t, NewObject> made;
  std::size_t next_made = 1;
  // The open PreProcess calls, and the objects removed inside them: they leave
  // the board's lists at the outermost PostProcess, so that the handles the
  // script still holds keep naming the objects they named.
  int processes = 0;
  std::set<std::uint64_t> doomed;

  std::uint64_t make(std::int64_t object_id) {
    const std::size_t id = next_made++;
    made[id].object_id = object_id;
    return handle(object_id == 0 ? kNewContour : kNew, id);
  }
  std::string text;  // the text of the last answer
  // What the other families keep between calls, one slot each (own<T>()).
  std::array<std::unique_ptr<FamilyState>, 8> families;
  template <class T>
  T& own(Family f) {
    auto& slot = families[f];
    if (!slot) slot = std::make_unique<T>();
    return static_cast<T&>(*slot);
  }

  State(Machine& m, Application a) : machine(m), application(std::move(a)) {}

  std::uint64_t net(std::string_view name) {
    if (name.empty()) return 0;
    auto it = net_ids.find(name);
    if (it == net_ids.end()) {
      it = net_ids.emplace(std::string(name), net_names.size()).first;
      net_names.emplace_back(name);
    }
    return handle(kNet, it->second);
  }
};

using State = Model::State;

// A member's name as the members are told apart: by a hash of the name
// (FNV-1a), worked out when the program is built for every name written in
// the code, so that a family's run of member tests compares numbers and only
// the one that matches compares the text.
constexpr std::uint64_t member_key(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char ch : name) h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001b3ull;
  return h;
}
struct MemberName {
  std::string_view text;
  std::uint64_t key;
  template <std::size_t N>
  consteval MemberName(const char (&literal)[N]) : text(literal, N - 1), key(member_key(text)) {}
  constexpr MemberName(std::string_view name) : text(name), key(member_key(name)) {}
  MemberName(const std::string& name) : MemberName(std::string_view(name)) {}
};

// The call being answered: its member and arguments, and its answer.
struct Call {
  State& state;
  std::uint64_t object;
  std::string_view name;
  MemberOp op;
  const zs_value* args;
  int count;
  zs_value& result;
  std::uint64_t key = member_key(name);  // the member's, as MemberName has it

  const zs_value& arg(int i) const {
    static const zs_value none;
    return i < count ? args[i] : none;
  }
  std::int64_t int_arg(int i) const {
    const zs_value& v = arg(i);
    return v.kind == kFloatValue ? std::llround(v.f[0]) : v.i[0];
  }
  std::string text_arg(int i) const {
    const zs_value& v = arg(i);
    if (v.kind == kTextValue && v.text) return std::string(v.text, static_cast<std::size_t>(v.len));
    if (v.kind == kIntValue) return std::to_string(v.i[0]);
    return {};
  }
  bool is(MemberName member, MemberOp as) const { return op == as && key == member.key && name == member.text; }
  bool get(MemberName member) const { return is(member, kGet); }
  bool call(MemberName member) const { return is(member, kCall); }

  void answer_int(std::int64_t v) {
    result.kind = kIntValue;
    result.i[0] = v;
  }
  void answer_float(double v) {
    result.kind = kFloatValue;
    result.f[0] = v;
  }
  void answer_bool(bool v) {
    result.kind = kBoolValue;
    result.i[0] = v ? 1 : 0;
  }
  void answer_text(std::string v) {
    state.text = std::move(v);
    result.kind = kTextValue;
    result.text = state.text.data();
    result.len = static_cast<std::int64_t>(state.text.size());
  }
  // An object, with the interface a Variant holding it answers as (its
  // members are bound late, by name, whatever the interface).
  void answer_object(std::uint64_t h, std::string_view interface_name) {
    result.kind = kObjectValue;
    result.obj = h;
    result.text = interface_name.data();
    result.len = static_cast<std::int64_t>(interface_name.size());
  }
  // A board editor's object (or none), with its interface.
  void answer_object(std::uint64_t h) {
    std::string_view family = "IPCB_Primitive";
    switch (kind_of(h)) {
      case kBoard:
      case kChildBoard: family = "IPCB_Board"; break;
      case kIterator: family = "IPCB_BoardIterator"; break;
      case kGroupIterator: family = "IPCB_GroupIterator"; break;
      case kLayerStack: family = "IPCB_LayerStack"; break;
      case kStackLayer:
      case kLayerObject: family = "IPCB_LayerObject"; break;
      case kContour:
      case kNewContour:
      case kPourContour:
      case kBodyContour: family = "IPCB_Contour"; break;
      default: break;
    }
    answer_object(h, family);
  }
  void answer_rect(std::int64_t left, std::int64_t bottom, std::int64_t right, std::int64_t top) {
    result.kind = kRectValue;
    result.i[0] = left;
    result.i[1] = bottom;
    result.i[2] = right;
    result.i[3] = top;
  }
  [[noreturn]] void not_played() const {
    throw Fault{"the played model has no member '" + std::string(name) + "' of this object"};
  }
};

// The set of an iterator filter, as the unit passes a set of bytes.
inline std::bitset<256> set_of(const zs_value& v) {
  std::bitset<256> bits;
  for (std::size_t word = 0; word < 4; ++word) {
    const auto w = static_cast<std::uint64_t>(v.i[word]);
    for (std::size_t b = 0; b < 64; ++b) {
      if ((w >> b) & 1) bits.set(word * 64 + b);
    }
  }
  return bits;
}

// The board editor (board.cpp): the PCB server's members, and those of any
// object of the current board.
void pcb_server_member(Call& c);
void board_family(Call& c);
// Runs `work` on the agent's instance's current board under the machine's
// lock; false when there is no current board.
struct Board;
bool on_current_board(Machine& machine, const std::function<void(Board&)>& work);

// The other families: the members of their objects, and the application's
// own members they answer (the objects a script starts from: the client, the
// workspace, the schematic server, the library manager): true when answered.
void document_family(Call& c);
bool document_application_member(Call& c);
void sheet_family(Call& c);
bool sheet_application_member(Call& c);
void library_family(Call& c);
bool library_application_member(Call& c);
// The PCB server's members that reach the library family (the footprint
// library in front): true when answered.
bool library_pcb_server_member(Call& c);
// The footprint of that name (in any case) of the library at `library`, as
// the library editor would load it onto a board: its pads, bodies and
// graphics (libraries.cpp); none when the library holds no such footprint.
std::optional<json> library_footprint(Machine& machine, const std::string& library, const std::string& name);
void process_family(Call& c);
// A process a script runs with RunProcess (other than running a script text)
// and the parameters it set before: false when the model does not play it.
bool run_process(Call& c, const std::string& process, const std::vector<std::pair<std::string, std::string>>& parameters);
// The integrated library processes (libraries.cpp): a package compiled into
// its integrated library, an integrated library's sources extracted; false
// for any other process.
bool library_process(Call& c, const std::string& process, const std::vector<std::pair<std::string, std::string>>& parameters);

// The agent commands whose answers the agent script's own code gives here,
// by the family whose objects they work on.
std::span<const std::string_view> board_commands_served();
std::span<const std::string_view> document_commands_served();
std::span<const std::string_view> sheet_commands_served();
// The simulator, part placement and selection commands of the schematic editor.
std::span<const std::string_view> simulation_commands_served();
std::span<const std::string_view> library_commands_served();
std::span<const std::string_view> process_commands_served();
// The commands that make new designs and their outputs: new documents (the
// document client), parts placed from a library (the board editor), an
// OutJob's outputs (the output job manager).
std::span<const std::string_view> design_commands_served();
// The symbol libraries (symbol_libraries.cpp): the members of their objects,
// the schematic server's members that reach the symbol library in front
// (true when answered), and what the symbol editor's processes do to it.
void symbol_library_family(Call& c);
bool symbol_library_sch_server_member(Call& c);
void symbol_library_process(Call& c, const std::string& process, const std::vector<std::pair<std::string, std::string>>& parameters);
std::span<const std::string_view> symbol_library_commands_served();
// A symbol the script loaded from a library, as a part of a sheet (the
// sheet model's part and pins, at the place the script moved it to); none
// for an object that is no such symbol.
struct PlacedSymbol {
  json part;
  std::vector<json> pins;
};
std::optional<PlacedSymbol> symbol_to_place(Call& c, std::uint64_t symbol);
// The symbol `name` of the symbol library at `path`, as LoadComponentFromLibrary
// reads it, the library's file name (which a placed part records as its
// source library) and the library's path (its LibraryPath while the sheet
// that placed it is open).
struct LibrarySymbol {
  json symbol;
  std::string library;
  std::string path;
};
std::optional<LibrarySymbol> library_symbol(Call& c, const std::string& name, const std::string& path);
// A library pin as the sheet model keeps it at its part's origin
// ([designator (empty), number, name, electrical, x, y, orientation, hidden,
// length]); null for a pin the library gives no place of its own.
json sheet_pin(json pin);

}  // namespace standin::script_host
