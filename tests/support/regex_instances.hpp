// The standard library's regular expression classes for text (the pattern, its
// iterator over a std::string, matching and searching a std::string), compiled
// once, in regex_instances.cpp, instead of once in every test file that reads a
// process's output or an XML file with a pattern. The tests' precompiled
// header includes this header, so no test file instantiates them before these
// declarations; unoptimised, a test file then emits none of their member
// functions (the pattern compiler and matcher are about a tenth of the code of
// an end-to-end test file that uses them). Optimised code (__OPTIMIZE__)
// declares nothing and instantiates them as before; test_support holds the
// compiled copy in every build.
#pragma once

#include <regex>
#include <string>

#ifndef __OPTIMIZE__
extern template class std::basic_regex<char>;
extern template class std::regex_iterator<std::string::const_iterator>;
extern template bool std::regex_match(std::string::const_iterator, std::string::const_iterator, std::smatch&,
                                      const std::regex&, std::regex_constants::match_flag_type);
extern template bool std::regex_search(std::string::const_iterator, std::string::const_iterator, std::smatch&,
                                       const std::regex&, std::regex_constants::match_flag_type);
#endif
