// The one compiled copy of the regular expression classes that
// support/regex_instances.hpp declares.
#include "support/regex_instances.hpp"

template class std::basic_regex<char>;
template class std::regex_iterator<std::string::const_iterator>;
template bool std::regex_match(std::string::const_iterator, std::string::const_iterator, std::smatch&,
                               const std::regex&, std::regex_constants::match_flag_type);
template bool std::regex_search(std::string::const_iterator, std::string::const_iterator, std::smatch&,
                                const std::regex&, std::regex_constants::match_flag_type);
