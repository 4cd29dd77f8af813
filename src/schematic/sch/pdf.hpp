// The PDF of a project's sheets (and on request its board's composite print,
// Zeziru's assembly and fabrication drawings and a 3D print): a scratch
// project and a generated OutJob run by Zeziru, without touching the user's
// project.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sch {

// One output's key=value lines, in order.
using OutputLines = std::vector<std::pair<std::string, std::string>>;

// What the export asks of the layers above it and of Zeziru. The start-up
// wiring fills the defaults; tests give their own.
struct PdfServices {
  std::function<std::optional<nlohmann::json>()> ready;  // the readiness guard
  std::function<nlohmann::json(const nlohmann::json& args)> save;  // {filePath}
  std::function<nlohmann::json(const nlohmann::json& args)> run_outjob;
  std::function<std::expected<std::string, std::string>(std::string_view relative)> find_document;
  // The first output of `type` in the template's [OutputGroup1], renumbered to
  // `number`, without its medium assignments; none when it has none.
  std::function<std::optional<OutputLines>(std::string_view template_text, std::string_view type, std::size_t number)>
      template_output;
  std::function<std::string(std::string_view record, std::string_view key, std::string_view value)> set_record_field;
  std::function<void(const std::string& path)> close_document;  // answers ignored
  std::function<std::int64_t()> now_ms;  // the Unix time in milliseconds
};
void set_pdf_services(PdfServices services);
// The services the wiring set, with the agent's close and the system clock.
PdfServices pdf_services();

// The scratch project text: the documents numbered from 1, then the OutJob.
std::string pdf_scratch_project(const std::vector<std::string>& documents);

// What the generated OutJob prints.
struct PdfOutJob {
  bool board = false;  // output 2, the composite print
  std::optional<std::array<std::int64_t, 4>> area;  // none: the design extent
  bool mirror = false;
  std::vector<std::string> layers;  // each already made safe for one field
  std::vector<OutputLines> imported;  // outputs 3, 4, ...
};
std::string pdf_outjob_text(const PdfOutJob& job);

// The first file with the extension "pdf" in any case below the folder,
// entries in listing order, a sub-folder searched whole when met.
std::optional<std::string> find_pdf_file(const std::string& folder);

// A scratch folder of this call's own inside `base`, named by the millisecond
// clock, with a suffix "-2", "-3", ... when that name is taken; created (with
// `base` when it is missing).
std::expected<std::string, std::string> make_scratch_folder(const std::string& base, std::int64_t ms);

// export_pdf: every sheet of `projectPath` (and the board's prints on
// request) in one PDF at `output`.
nlohmann::json export_pdf(const nlohmann::json& args);
nlohmann::json export_pdf(const nlohmann::json& args, const PdfServices& services);

}  // namespace sch
