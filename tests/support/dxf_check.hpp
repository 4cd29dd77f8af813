// The tests' independent DXF reader: ezdxf (Debian python3-ezdxf) reads each
// file, audits it and reports, one JSON line a file, the audit's error count,
// the model space entity count, $INSUNITS and every arc its polylines flatten
// to (centre, radius, start and end angle).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.hpp"

inline constexpr const char* kEzdxfScript = R"py(
import json, sys
import ezdxf
for path in sys.argv[1:]:
    doc = ezdxf.readfile(path)
    auditor = doc.audit()
    msp = doc.modelspace()
    arcs = []
    for e in msp:
        if e.dxftype() == "POLYLINE":
            for v in e.virtual_entities():
                if v.dxftype() == "ARC":
                    c = v.dxf.center
                    arcs.append([round(c.x, 6), round(c.y, 6), round(v.dxf.radius, 6),
                                 round(v.dxf.start_angle % 360, 4), round(v.dxf.end_angle % 360, 4)])
    print(json.dumps({"errors": len(auditor.errors), "entities": len(msp),
                      "insunits": doc.header.get("$INSUNITS"), "arcs": arcs}))
)py";

// One report per file, in order; an empty list when the reader failed.
inline std::vector<nlohmann::json> ezdxf_read(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> args{"-c", kEzdxfScript};
  for (const auto& f : files) args.push_back(f.string());
  const ToolRun run = run_tool("/usr/bin/python3", args);
  std::vector<nlohmann::json> out;
  if (run.exit_code != 0) return out;
  std::size_t pos = 0;
  while (pos < run.out.size()) {
    const std::size_t nl = run.out.find('\n', pos);
    out.push_back(nlohmann::json::parse(run.out.substr(pos, nl - pos), nullptr, false));
    pos = nl == std::string::npos ? run.out.size() : nl + 1;
  }
  return out;
}
