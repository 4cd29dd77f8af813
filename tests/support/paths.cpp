/*
 * Returns the folder paths that macros fix when this source is compiled.
 */
#include "support/paths.hpp"

namespace test_paths {
const char* fixtures() { return FERROLINK_FIXTURES_DIR; }
const char* bin_dir() { return FERROLINK_BIN_DIR_PATH; }
}  // namespace test_paths
