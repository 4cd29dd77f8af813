// Zeziru's mixed-signal netlister and simulator, played with ngspice in batch
// mode.
//
// SimView:RunSimulation on the focused sheet netlists it by expanding each
// part's netlist template (its `simTemplate`: "@DESIGNATOR" its designator,
// "@MODEL" its model's name, "@<name>" one of its model's parameters, else
// one of its own, "%<pin>" the node of that pin; the model's SPICE prefix
// goes before the line) with the nets a simple
// compile of the sheet joins (the net GND is node 0), takes the analyses from
// the project's .simcfg (the block whose Id is the sheet's DocumentUniqueId
// in the project file; an operating point without one) and writes the
// netlist (.nsx) beside the project. In the background it runs ngspice on the
// netlist and, after the configured delay, writes the results (.sdf) beside
// it. A sheet with no part that has a template is still netlisted (without
// elements), and then leaves no results, as Zeziru's netlister does. A sheet
// no project lists, or a document that is no sheet, raises the simulator's
// error box instead.
//
// The control action "sim_behaviour" sets how later runs behave: the delay
// before the results appear, a dialog raised during the run, a netlist
// written without elements, or no results at all.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "commands/documents.hpp"
#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "control/table.hpp"
#include "fields.hpp"
#include "simulator.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::simulator {
namespace {

using commands::find_document;
using commands::read_sheet_model;
using commands::saved_sheet_model;
using commands::sheet_model_nets;
using commands::split_text;

namespace fs = std::filesystem;
using nlohmann::json;
using eda_checks::text::ascii_lower;

struct SimState {
  Behaviour behaviour;
};

std::mutex g_mutex;
std::map<const Machine*, SimState> g_states;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The node a net name becomes: GND is 0, other names lower case with every
// character SPICE does not take in a node name turned into "_".
std::string node_of(const std::string& net) {
  if (ascii_lower(net) == "gnd") return "0";
  std::string out = ascii_lower(net);
  for (char& c : out) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  return out;
}

// The sheet's model: the open document's, else the played file's.
json sheet_model(Machine& m, const std::string& path) {
  json model;
  std::string file;
  m.store().with([&](State& s) {
    if (Instance* inst = desktop::first_running(s)) {
      const auto doc = find_document(m.setup(), *inst, path);
      if (doc != inst->documents.end()) {
        model = doc->sheet_data;
        file = doc->sheet;
        return;
      }
    }
    const auto known = m.setup().files.find(m.setup().local_path(path).lexically_normal().string());
    if (known != m.setup().files.end()) file = known->second.sheet;
  });
  if (model.is_null() && !file.empty()) model = read_sheet_model(file);
  if (model.is_null()) model = saved_sheet_model(m.setup().local_path(path));
  return model;
}

// The project that lists the sheet, in the sheet's folder or in a folder
// above it (a project keeps sheets in its subfolders too); else the only
// project in the sheet's own folder.
std::optional<fs::path> project_of(const Setup& setup, const fs::path& sheet) {
  const std::string wanted = ascii_lower(sheet.lexically_normal().generic_string());
  std::optional<fs::path> only;
  fs::path folder = sheet.parent_path();
  for (int depth = 0; depth < 4 && !folder.empty(); ++depth, folder = folder.parent_path()) {
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (ascii_lower(it->path().extension().string()) == ".prjpcb") candidates.push_back(it->path());
    }
    std::ranges::sort(candidates);
    for (const fs::path& c : candidates) {
      for (const std::string& doc : commands::project_documents(setup, c.string())) {
        if (ascii_lower(setup.local_path(doc).lexically_normal().generic_string()) == wanted) return c;
      }
    }
    if (depth == 0 && candidates.size() == 1) only = candidates.front();
    if (folder == folder.parent_path()) break;
  }
  return only;
}

// The sheet's DocumentUniqueId in its section of the project text (the
// section whose DocumentPath ends in the sheet's file name).
std::string sheet_unique_id(const std::string& project_text, const std::string& sheet_name) {
  std::istringstream in(project_text);
  std::string line;
  bool in_sheet = false;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.starts_with("[")) in_sheet = false;
    if (ascii_lower(t).starts_with("documentpath=")) {
      const std::string listed = ascii_lower(t.substr(13));
      const auto cut = listed.find_last_of("\\/");
      in_sheet = (cut == std::string::npos ? listed : listed.substr(cut + 1)) == ascii_lower(sheet_name);
    }
    if (in_sheet && t.starts_with("DocumentUniqueId=")) return trim(std::string_view(t).substr(17));
  }
  return {};
}

// The items of the sheet's block of the project's simulation configuration.
std::map<std::string, std::string> sheet_config(const fs::path& project, const std::string& sheet_name) {
  std::map<std::string, std::string> items;
  const std::string id = sheet_unique_id(read_text(project), sheet_name);
  if (id.empty()) return items;
  std::error_code ec;
  for (fs::directory_iterator it(project.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (ascii_lower(it->path().extension().string()) != ".simcfg") continue;
    const std::string text = read_text(it->path());
    const auto at = text.find("<Id>" + id + "</Id>");
    if (at == std::string::npos) continue;
    const auto open = text.find("<Config>", at);
    const auto close = open == std::string::npos ? open : text.find("</Config>", open);
    if (close == std::string::npos) continue;
    std::string_view content = std::string_view(text).substr(open + 8, close - open - 8);
    while (!content.empty()) {
      const auto bar = content.find('|');
      const std::string_view piece = content.substr(0, bar);
      const auto eq = piece.find('=');
      if (eq != std::string_view::npos) items[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
      if (bar == std::string_view::npos) break;
      content.remove_prefix(bar + 1);
    }
    break;
  }
  return items;
}

// The analysis lines of the configuration's enabled analyses.
std::vector<std::string> analysis_lines(const std::map<std::string, std::string>& c) {
  const auto get = [&](const std::string& k, const std::string& fallback = "") {
    const auto it = c.find(k);
    return it == c.end() || it->second.empty() ? fallback : it->second;
  };
  const auto on = [&](const std::string& k) { return get(k) == "True"; };
  std::vector<std::string> out;
  if (on("OP_Analysis")) out.push_back(".OP");
  if (on("DC_Analysis")) {
    out.push_back(".DC " + get("DC_PrimarySource", "V1") + " " + get("DC_PrimaryStart", "0") + " " +
                  get("DC_PrimaryStop", "1") + " " + get("DC_PrimaryStep", "0.1"));
  }
  if (on("AC_Analysis")) {
    out.push_back(".AC " + get("AC_SweepType", "DEC") + " " + get("AC_TestPoints", "20") + " " +
                  get("AC_StartFrequency", "1") + " " + get("AC_StopFrequency", "1000000"));
  }
  if (on("TRAN_Analysis")) {
    out.push_back(".TRAN " + get("TRAN_StepTime", "0.00001") + " " + get("TRAN_StopTime", "0.001") + " " +
                  get("TRAN_StartTime", "0") + " " + get("TRAN_MaxStepTime", get("TRAN_StepTime", "0.00001")));
  }
  if (on("Noise_Analysis")) {
    out.push_back(".NOISE V(" + node_of(get("Noise_Output", "out")) + ") " + get("Noise_Source", "V1") + " " +
                  get("Noise_SweepType", "DEC") + " " + get("Noise_TestPoints", "20") + " " +
                  get("Noise_Start", "1") + " " + get("Noise_Stop", "1000000"));
  }
  if (out.empty()) out.push_back(".OP");
  return out;
}

// Each templated part's element line. The part's simulation model, when it
// has one, is `simModel` {name, file, map "(pin:node),...", prefix, params}.
std::vector<std::string> element_lines(const json& model) {
  std::map<std::string, std::string> node_of_pin;  // "R1.1" -> node
  const json nets = sheet_model_nets(model);
  for (const auto& [name, pins] : nets.items()) {
    for (const json& pin : pins) {
      if (pin.is_string()) node_of_pin[pin.get<std::string>()] = node_of(name);
    }
  }
  std::vector<std::string> out;
  if (!model.is_object() || !model.contains("parts") || !model["parts"].is_array()) return out;
  for (const json& part : model["parts"]) {
    const std::string tmpl = text_of(part, "simTemplate");
    const std::string ref = text_of(part, "ref");
    if (tmpl.empty() || ref.empty()) continue;
    const json params = part.contains("params") && part["params"].is_object() ? part["params"] : json::object();
    const json model = part.contains("simModel") && part["simModel"].is_object() ? part["simModel"] : json::object();
    // The model's pin map "(pin:node),...": node n is the pin mapped to it.
    std::map<std::string, std::string> pin_of_node;
    for (const std::string& entry : split_text(text_of(model, "map"), ',')) {
      const auto colon = entry.find(':');
      if (entry.size() < 5 || entry.front() != '(' || entry.back() != ')' || colon == std::string::npos) continue;
      pin_of_node[entry.substr(colon + 1, entry.size() - colon - 2)] = entry.substr(1, colon - 1);
    }
    std::string line;
    for (std::size_t i = 0; i < tmpl.size();) {
      const char c = tmpl[i];
      if (c == '@' || c == '%') {
        std::size_t j = i + 1;
        while (j < tmpl.size() && (std::isalnum(static_cast<unsigned char>(tmpl[j])) || tmpl[j] == '_')) ++j;
        const std::string word = tmpl.substr(i + 1, j - i - 1);
        if (c == '%') {
          const auto mapped = pin_of_node.find(word);
          const std::string pin = mapped != pin_of_node.end() ? mapped->second : word;
          const auto it = node_of_pin.find(ref + "." + pin);
          line += it != node_of_pin.end() ? it->second : "nc_" + ascii_lower(ref) + "_" + pin;
        } else if (word == "DESIGNATOR") {
          line += ref;
        } else if (word == "MODEL") {
          line += text_of(model, "name");
        } else {
          // The model's own parameter of that name, else the part's.
          std::string value;
          const json model_params = model.contains("params") && model["params"].is_object() ? model["params"] : json::object();
          for (const json* from : {&params, &model_params}) {
            for (const auto& [k, v] : from->items()) {
              if (eda_checks::text::iequals_ascii(k, word) && v.is_string() && !v.get<std::string>().empty()) value = v.get<std::string>();
            }
          }
          line += value;
        }
        i = j;
        continue;
      }
      line += c;
      ++i;
    }
    // The netlister writes the model's SPICE prefix before the element.
    out.push_back(text_of(model, "prefix") + line);
  }
  return out;
}

// One plot of an ngspice binary raw file.
struct RawVar {
  std::string name;
  std::string type;
  std::vector<double> re, im;
};
struct RawPlot {
  std::string name;
  bool complex = false;
  std::vector<RawVar> vars;
};

std::vector<RawPlot> read_raw(const std::string& bytes) {
  std::vector<RawPlot> plots;
  std::size_t at = 0;
  while (at < bytes.size()) {
    RawPlot plot;
    std::size_t points = 0, nvars = 0;
    bool binary = false;
    while (at < bytes.size()) {
      const auto lf = bytes.find('\n', at);
      const std::string line = bytes.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
      at = lf == std::string::npos ? bytes.size() : lf + 1;
      if (line.starts_with("Plotname:")) plot.name = trim(line.substr(9));
      else if (line.starts_with("Flags:")) plot.complex = line.find("complex") != std::string::npos;
      else if (line.starts_with("No. Variables:")) nvars = std::stoul(trim(line.substr(14)));
      else if (line.starts_with("No. Points:")) points = std::stoul(trim(line.substr(11)));
      else if (line.starts_with("Variables:")) {
        for (std::size_t v = 0; v < nvars && at < bytes.size(); ++v) {
          const auto end = bytes.find('\n', at);
          std::istringstream fields(bytes.substr(at, end - at));
          at = end == std::string::npos ? bytes.size() : end + 1;
          RawVar var;
          std::size_t index = 0;
          fields >> index >> var.name >> var.type;
          plot.vars.push_back(std::move(var));
        }
      } else if (line.starts_with("Binary:")) {
        binary = true;
        break;
      }
    }
    if (!binary) break;
    const std::size_t width = plot.complex ? 16 : 8;
    if (bytes.size() - at < points * nvars * width) break;
    // The values lie at any offset of the text: copied out, not read in place.
    const auto value = [&](std::size_t off) {
      double v;
      std::memcpy(&v, bytes.data() + off, sizeof v);
      return v;
    };
    for (std::size_t p = 0; p < points; ++p) {
      for (RawVar& var : plot.vars) {
        var.re.push_back(value(at));
        var.im.push_back(plot.complex ? value(at + 8) : 0.0);
        at += width;
      }
    }
    plots.push_back(std::move(plot));
  }
  return plots;
}

std::string chart_of(const std::string& plot) {
  if (plot.starts_with("DC transfer")) return "DC Sweep";
  if (plot.starts_with("Noise Spectral Density")) return "Noise Spectral Density";
  return plot;  // "Operating Point", "AC Analysis", "Transient Analysis", "Integrated Noise"
}

std::string wave_name(const RawVar& var) {
  std::string name = ascii_lower(var.name);
  if (name.ends_with("#branch")) return "i(" + name.substr(0, name.size() - 7) + ")";
  if (var.type == "voltage" && name.find('(') == std::string::npos) return "v(" + name + ")";
  return name;
}

std::string unit_of(const std::string& type) {
  if (type == "voltage") return "V";
  if (type == "current") return "A";
  if (type == "time") return "s";
  if (type == "frequency") return "Hz";
  return "";
}

void put_double(std::string& out, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// The results file of the plots: the header, the chart setups and their
// end marker, then a chart a plot with its waves (`_p1`: one pass).
std::string sdf_bytes(const std::vector<RawPlot>& plots) {
  std::string out = "SDF:1.0\nStand-in simulation data\n#ChartSetups\n#ChartSetupsEnd\n";
  for (const RawPlot& plot : plots) {
    if (plot.vars.empty()) continue;
    const bool swept = plot.name != "Operating Point";
    out += "Chart: " + chart_of(plot.name) + "\n";
    const RawVar& scale = plot.vars.front();
    for (std::size_t v = swept ? 0 : 0; v < plot.vars.size(); ++v) {
      const RawVar& var = plot.vars[v];
      const bool independent = swept && v == 0;
      const bool complex = plot.complex && !independent;
      const std::size_t n = var.re.size();
      out += "Wave: " + wave_name(var) + "_p1\n";
      out += "WavePoints: " + std::to_string(n) + "\n";
      out += "WaveIsXComplex: FALSE\n";
      out += std::string("WaveIsYComplex: ") + (complex ? "TRUE" : "FALSE") + "\n";
      out += "WaveYUnitStr: " + unit_of(var.type) + "\n";
      out += "WaveHint: \n";
      out += "WaveSuffix: _p1\n";
      out += std::string("WaveIndependent: ") + (independent ? "TRUE" : "FALSE") + "\n";
      out += "WaveExtendedDataStart\n";
      std::string block;
      for (std::size_t i = 0; i < n; ++i) {
        put_double(block, swept ? scale.re[i] : 0.0);
        put_double(block, var.re[i]);
        if (complex) put_double(block, var.im[i]);
      }
      out += block;
      out += "\nWaveDataStart\n";
      out += std::string(block.size() / 2, '\0');
      out += "\n";
    }
  }
  return out;
}

// Runs ngspice in batch mode on the deck, its binary raw file beside it.
// Started with posix_spawn, which runs nothing of ours in the child: after a
// plain fork in this many-threaded process the child may not allocate (another
// thread may have held the allocator's lock), and building its arguments there
// could hang it before ngspice ever started.
bool run_ngspice(const fs::path& deck, const fs::path& raw, const fs::path& log) {
  std::string program = "ngspice", batch = "-b", raw_flag = "-r", r = raw.string(), d = deck.string();
  char* const argv[] = {program.data(), batch.data(), raw_flag.data(), r.data(), d.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, ::environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The background half of a run: ngspice, then the results after the delay.
void simulate_in_background(fs::path netlist, fs::path sdf, std::chrono::milliseconds delay) {
  std::thread([netlist = std::move(netlist), sdf = std::move(sdf), delay] {
    try {
      const fs::path raw = fs::path(netlist).replace_extension(".raw");
      const fs::path log = fs::path(netlist).replace_extension(".log");
      const bool ran = run_ngspice(netlist, raw, log);
      std::this_thread::sleep_for(delay);
      if (!ran) return;
      const std::string bytes = sdf_bytes(read_raw(read_text(raw)));
      const fs::path part = fs::path(sdf).concat(".part");
      std::ofstream(part, std::ios::binary | std::ios::trunc) << bytes;
      std::error_code ec;
      fs::rename(part, sdf, ec);
    } catch (...) {
    }
  }).detach();
}

// The simulator's error box, as it comes up over the run.
void error_box(Machine& m, const std::string& body) {
  DialogSpec box;
  box.title = "Simulation Error";
  box.body = body;
  box.buttons = {"OK"};
  m.raise_dialog(box);
}

// The run on the sheet document `path`.
void simulate(Machine& m, const std::string& path) {
  const fs::path sheet = m.setup().local_path(path);
  const auto project = project_of(m.setup(), sheet);
  if (!project) return error_box(m, "Netlister: " + sheet.filename().string() + " is not part of a project.");
  const json model = sheet_model(m, path);
  if (!model.is_object()) return error_box(m, "Netlister: " + sheet.filename().string() + " could not be read.");

  Behaviour behaviour;
  {
    std::lock_guard lock(g_mutex);
    behaviour = g_states[&m].behaviour;
  }
  const std::string name = sheet.filename().string();
  std::vector<std::string> elements = behaviour.empty_netlist ? std::vector<std::string>() : element_lines(model);
  std::string text = "* " + name + "\n";
  // A file model's clean copy goes into the netlist, as Zeziru's netlister
  // takes the model file of each part it netlists.
  if (!elements.empty()) {
    std::set<std::string> files;
    for (const json& part : model.contains("parts") && model["parts"].is_array() ? model["parts"] : json::array()) {
      if (!part.contains("simModel") || text_of(part, "simTemplate").empty()) continue;
      const std::string file = text_of(part["simModel"], "file");
      if (!file.empty() && files.insert(file).second) text += read_text(m.setup().local_path(file));
    }
  }
  for (const std::string& line : elements) text += line + "\n";
  for (const std::string& line : analysis_lines(sheet_config(*project, name))) text += line + "\n";
  text += ".end\n";
  const fs::path stem = project->parent_path() / sheet.stem();
  const fs::path netlist = fs::path(stem).concat(".nsx");
  const fs::path sdf = fs::path(stem).concat(".sdf");
  std::error_code ec;
  fs::remove(sdf, ec);
  std::ofstream(netlist, std::ios::binary | std::ios::trunc) << text;
  if (behaviour.dialog) error_box(m, "Netlister: a node has no DC path to ground.");
  if (!elements.empty() && !behaviour.no_results) {
    simulate_in_background(netlist, sdf, std::chrono::milliseconds(behaviour.delay_ms));
  }
}

}  // namespace

void set_behaviour(Machine& m, const Behaviour& behaviour) {
  std::lock_guard lock(g_mutex);
  g_states[&m].behaviour = behaviour;
}

void run_simulation(Machine& m, const std::string& process, const std::string& line) {
  // The simulator runs on the document in focus.
  std::optional<std::string> sheet;
  std::string focused;
  m.store().with([&](State& s) {
    s.agent_processes.push_back({{"process", process}, {"params", line}});
    Instance* inst = desktop::first_running(s);
    if (inst == nullptr || inst->focused >= inst->documents.size()) return;
    const Document& doc = inst->documents[inst->focused];
    focused = doc.name;
    if (ascii_lower(doc.name).ends_with(".schdoc")) sheet = doc.path.empty() ? doc.name : doc.path;
  });
  if (!sheet) {
    return error_box(m, focused.empty() ? "There is no document to simulate." : "Simulation runs on a schematic sheet, not on " + focused + ".");
  }
  simulate(m, *sheet);
}

}  // namespace standin::simulator

namespace standin::control {
namespace {

nlohmann::json sim_behaviour(Machine& m, const nlohmann::json& request) {
  simulator::Behaviour b;
  b.delay_ms = std::max<std::int64_t>(0, int_of(request, "delayMs").value_or(b.delay_ms));
  b.dialog = bool_of(request, "dialog", false);
  b.empty_netlist = bool_of(request, "emptyNetlist", false);
  b.no_results = bool_of(request, "noResults", false);
  simulator::set_behaviour(m, b);
  return done(true);
}

constexpr Row<Handler> kRows[] = {
    {"sim_behaviour", sim_behaviour},
};

}  // namespace

Rows simulator_actions() { return kRows; }

}  // namespace standin::control
