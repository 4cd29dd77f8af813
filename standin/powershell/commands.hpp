// The stand-in PowerShell's "-Command" scripts (commands.cpp).
#pragma once

#include <string_view>

namespace command {

// Runs a "-Command" script the stand-in knows (after the UTF-8 preamble, when
// it carries one): its output on standard output and exit code 0; a script it
// does not know, or one that fails, writes standard error and answers 1.
int run(std::string_view script);

}  // namespace command
