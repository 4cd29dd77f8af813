// The impedance model: the layer stack-up read as copper layers and
// dielectrics, microstrip impedance in closed form, stripline impedance from
// the field of the strip's charge between its planes, and the
// bisection that finds the track width (or pair width) meeting a target. The
// stack readers are shared with the service's stack-up code and the copper
// map, so their rules are fixed exactly.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace eda_checks::impedance {

// A dielectric between two copper layers.
struct Dielectric {
  double thickness_mm = 0.0;  // always above 0
  double dk = 0.0;            // relative permittivity
};

// One stack entry as the impedance model sees it.
struct ImpedanceLayer {
  std::string name;                  // the tool's name of the layer
  std::optional<Dielectric> above;   // the previous entry's dielectric
  std::optional<Dielectric> below;   // the entry's own dielectric
  double copper_mm = 0.0;            // copper thickness, never negative
};

// One stack entry under the board model's name.
struct StackCopperLayer {
  std::string name;   // "F.Cu", "In1.Cu", ..., "B.Cu" unless the entry names it
  bool plane = false;
  std::string net;    // the plane's net; empty for other layers
};

// A JSON number divided by 1000; 0 for anything else.
double um_to_mm(const nlohmann::json& value);
// The dielectric below a stack entry: `dielectricUm` (none unless above 0)
// with `dk1000` / 1000 (4.3 when it is no number).
std::optional<Dielectric> read_dielectric(const nlohmann::json& entry);
// The stack's `layers` read both ways; empty when `layers` is no array.
std::vector<ImpedanceLayer> impedance_layers(const nlohmann::json& stack);
std::vector<StackCopperLayer> stack_copper_layers(const nlohmann::json& stack);
// The string items of an array with A to Z lowered, in order; other items
// are skipped and a value that is no array gives none.
std::vector<std::string> lowercase_strings(const nlohmann::json& array);

// The impedance functions; widths and heights in mm.
// A microstrip in air for the width normalised by the height.
double microstrip_z01(double u);
double microstrip_z0(double w, double h, double t, double dk);
// A strip of thickness t centred between planes spaced b apart (Wheeler's
// closed form).
double centered_stripline_z0(double w, double b, double t, double dk);
// A strip h1 below one plane and h2 above the other, from the field of its
// surface charge between the planes.
double stripline_z0(double w, double h1, double h2, double t, double dk);
// The odd-mode impedance of one of two such strips at edge gap s.
double stripline_odd_z(double w, double s, double h1, double h2, double t, double dk);

// The transmission-line model of one layer.
struct LineModel {
  bool stripline = false;
  double h1 = 0.0;   // microstrip: the dielectric's thickness; stripline: above
  double h2 = 0.0;   // stripline: below
  double t = 0.0;    // copper thickness
  double dk = 0.0;
  double height = 0.0;  // microstrip: h, in the coupling term; stripline: the plane spacing h1 + h2 + t
};
double line_z0(const LineModel& model, double w);
// Two lines of width w at the gap (the width itself when none).
double differential_z(const LineModel& model, double w, std::optional<double> gap);

// One LayerImpedance object per layer, in order; an absent target adds no
// members of its kind.
nlohmann::json solve_layer(const std::vector<ImpedanceLayer>& layers, std::optional<double> z0,
                           std::optional<double> diff, std::optional<double> gap);

// The check: widths per stack layer for the targets, warnings and, with
// `apply`, a plan of width or pair rules.
nlohmann::json impedance(const nlohmann::json& input);

}  // namespace eda_checks::impedance
