// The stand-in's PDF output medium: the sheets of a project printed one page
// each, and the board's composite print, into one real PDF (cairo).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "machine.hpp"

namespace standin::commands {

// Prints the project's sheets (when `sheets`) in its order and, when `board`
// is given (the board snapshot with its `outline`), the board's composite
// print into `file`; false when nothing could be written.
bool print_pdf(Machine& m, const std::filesystem::path& project, const std::filesystem::path& file, bool sheets,
               const nlohmann::json* board);

}  // namespace standin::commands
