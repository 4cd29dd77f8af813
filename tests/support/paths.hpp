#pragma once
// Where the test programs find their fixtures and the build's own programs.
// The two folders are compiled into paths.cpp alone, so every other test
// source compiles to the same object wherever the checkout lies, and the
// compiler cache serves a clone in another folder.
namespace test_paths {
const char* fixtures();  // tests/fixtures of the checkout
const char* bin_dir();   // the build folder
}  // namespace test_paths

#define FERROLINK_FIXTURES (::test_paths::fixtures())
#define FERROLINK_BIN_DIR (::test_paths::bin_dir())
