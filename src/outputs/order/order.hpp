// The JLCPCB order folder: the Gerber and drill archive, the JLCPCB BOM and
// placement lists and order.json, with everything that stands between the
// board and an order gathered from the fab-limit check, the assembly check
// and the manufacturing export.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace order {

// The verbs the order runs in-process, given by the caller: other modules'
// work called directly (the export through the dispatcher).
struct OrderIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const nlohmann::json& args)> fab_check;             // fab::check_fab_limits
  std::function<nlohmann::json(const nlohmann::json& args)> export_manufacturing;  // manufacturing::export_manufacturing
  std::function<nlohmann::json(const nlohmann::json& args)> bom;                   // bom::bom
  std::function<nlohmann::json(const nlohmann::json& args)> assembly_check;        // order::assembly_check
};

// Whether a path of the export's `files` goes into the Gerber archive: a .txt
// of "NC Drill/", or a Gerber-folder file whose extension begins with "g"
// (not "gbr_lib"); either separator, any letter case.
bool archive_member(std::string_view relative_path);

// One archive entry: its name and its bytes.
struct ArchiveEntry {
  std::string name;
  std::string bytes;
};
// Writes the entries as a ZIP archive: deflated, dated 1980-01-01 00:00:00,
// Unix mode 0644, the UTF-8 name flag only on names that are not ASCII. The
// error text otherwise ("{path}: {system error}" when it cannot be created).
std::optional<std::string> write_archive(const std::string& path, const std::vector<ArchiveEntry>& entries);

// The order form facts from the fab-limit check's reply.
nlohmann::json order_form(const nlohmann::json& fab_check);

// zeziru_jlcpcb_order: the order folder of the project's board.
nlohmann::json jlcpcb_order(const nlohmann::json& args, const OrderIo& io);

}  // namespace order
