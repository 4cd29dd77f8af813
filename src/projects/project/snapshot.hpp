// project_snapshot: a time-stamped copy of a project's saved files in a folder
// beside it, and, when Zeziru is ready, one PDF of every sheet and the board.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zeziru {
class Port;
}  // namespace zeziru

namespace project {

// What the snapshot asks outside the files that the port does not offer: the
// schematic's PDF export ({projectPath, output, board} in, its reply out) and
// the current Unix time in seconds.
struct SnapshotIo {
  std::function<nlohmann::json(const nlohmann::json& args)> export_pdf;
  std::function<double()> now;
};

// The folder name of a snapshot: the UTC time as YYYYMMDD-HHMMSS (NaN as 0,
// the fraction dropped, a time past the 64-bit range at its end), then "-" and
// the label with each of \ / : * ? " < > | and the blank made "_" when a label
// is given.
std::string snapshot_folder_name(double unix_secs, const std::optional<std::string>& label);

// zeziru_project_snapshot: {success, folder, files, pdfs: {made, skipped}, _hint},
// or the bad_args, project_not_found or write_failed reply; the PDFs only when
// the port's readiness guard lets them.
nlohmann::json project_snapshot(const nlohmann::json& args, zeziru::Port& port, const SnapshotIo& io);

}  // namespace project
