// An independent reader of STEP files for the tests: Open CASCADE's DRAW
// interpreter (Debian's occt-draw, also known as DRAWEXE) run in batch mode.
// It reads each file without healing it, checks its shape, counts its solids,
// measures its bounding box and the volume of every solid (negative for a
// solid whose faces point inward). Tests skip when it is absent.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

struct StepReport {
  bool read = false;         // stepread found a shape
  bool valid = false;        // checkshape found no fault
  long solids = -1;          // SOLID count of nbshapes
  std::array<double, 6> bounds{};  // xmin ymin zmin xmax ymax zmax of bounding
  long non_positive = -1;    // solids whose volume (vprops mass) is not above 0
};

// DRAWEXE or occt-draw from PATH; none when neither is installed.
inline std::optional<std::filesystem::path> find_step_reader() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : {"DRAWEXE", "occt-draw"}) {
      const auto candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return std::nullopt;
}

// Reads every (tag, file) in one batch run; tags are plain words. The DRAW
// `pload` command opens its toolkits by their unversioned names, which only
// the -dev packages install: a folder of links to the versioned libraries
// under `work` stands in for them.
inline std::map<std::string, StepReport> read_step_files(
    const std::filesystem::path& reader, const std::vector<std::pair<std::string, std::filesystem::path>>& files,
    const std::filesystem::path& work) {
  const auto libs = work / "occt-libs";
  std::filesystem::create_directories(libs);
  std::error_code ec;
  for (const char* root : {"/usr/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
      const std::string name = entry.path().filename().string();
      const auto so = name.find(".so.");
      if (!name.starts_with("libTK") || so == std::string::npos) continue;
      std::filesystem::create_symlink(entry.path(), libs / name.substr(0, so + 3), ec);
    }
  }
  // Two runs. The first reads as the reader does by default, healing what it
  // reads (it computes the curves on the faces' surfaces that a faceted file
  // leaves out, which its shape check needs): shape check, solid count,
  // bounds. Healing also turns inside-out shells outward, so the second run
  // reads without the fixing step, where a solid's volume shows its
  // orientation.
  const auto raw = work / "raw";
  std::filesystem::create_directories(raw);
  {
    std::ofstream resource(raw / "STEP");
    resource << "ToSTEP.exec.op : SplitCommonVertex,DirectFaces\nFromSTEP.exec.op : \n";
  }
  const auto run = [&](bool healed) {
    const auto script = work / (healed ? "healed.tcl" : "raw.tcl");
    {
      std::ofstream out(script);
      // At the top level: DRAW keeps its shapes in global variables.
      out << "pload MODELING DATAEXCHANGE\nforeach {tag path} {\n";
      for (const auto& [tag, file] : files) out << "  " << tag << " {" << file.string() << "}\n";
      out << "} {\n"
             "  if {[catch {stepread $path r$tag *}] || [llength [directory r${tag}_1]] == 0} {\n"
             "    puts \"R $tag unread\"; continue }\n"
             "  set s r${tag}_1\n";
      if (healed) {
        out << "  puts \"R $tag valid [string match {*seems to be valid*} [checkshape $s]]\"\n"
               "  regexp {SOLID\\s*:\\s*(\\d+)} [nbshapes $s] -> n\n"
               "  puts \"R $tag solids $n\"\n"
               "  puts \"R $tag bounds [bounding $s]\"\n";
      } else {
        out << "  explode $s so\n"
               "  set bad 0\n"
               "  set parts [directory ${s}_*]\n"
               "  if {[llength $parts] == 0} { set parts [list $s] }\n"
               "  foreach v $parts {\n"
               "    regexp {Mass :\\s*(\\S+)} [vprops $v] -> m\n"
               "    if {!($m > 0)} { incr bad } }\n"
               "  puts \"R $tag nonpositive $bad\"\n";
      }
      out << "}\nexit\n";
    }
    std::string command = "cd '" + work.string() + "' && ";
    if (!healed) command += "CSF_STEPDefaults='" + raw.string() + "' ";
    command += "LD_LIBRARY_PATH='" + libs.string() + "' timeout 300 '" + reader.string() + "' -b -f '" +
               script.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buf[4096];
      while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
      ::pclose(pipe);
    }
    return output;
  };
  std::map<std::string, StepReport> reports;
  std::istringstream lines(run(true) + "\n" + run(false));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string mark, tag, what;
    if (!(words >> mark >> tag >> what) || mark != "R") continue;
    StepReport& r = reports[tag];
    if (what == "unread") continue;
    if (what == "valid") {
      r.read = true;
      words >> r.valid;
    }
    if (what == "solids") words >> r.solids;
    if (what == "bounds") {
      for (double& b : r.bounds) words >> b;
    }
    if (what == "nonpositive") words >> r.non_positive;
  }
  return reports;
}
