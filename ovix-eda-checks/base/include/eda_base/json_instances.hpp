// The JSON library's classes for the one JSON type every file uses (the value,
// its const iterator, the writer and the readers of text), compiled once, in
// the base library (json_instances.cpp), instead of once in every file that
// uses them. Every target's precompiled header includes this header right
// after the library's own, so that no file instantiates them before these
// declarations. Unoptimised code then emits none of their member functions
// outside the base library: about a tenth less compiler time for a JSON-heavy
// file under the sanitizers. Optimised code (__OPTIMIZE__) declares nothing and
// instantiates and inlines them as before, as does a file compiled without the
// precompiled header; the base library holds the compiled copy in every build,
// so that files compiled with other options link together.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace eda_base::json_instances {

// The input types json::parse reads text through: a std::string (the request
// and reply bodies, files read into memory) and a character pointer (text
// literals, std::string_view).
using string_input = decltype(nlohmann::detail::input_adapter(std::declval<const std::string&>()));
using chars_input = decltype(nlohmann::detail::input_adapter(std::declval<const char*>()));

}  // namespace eda_base::json_instances

#ifndef __OPTIMIZE__
extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::iter_impl<const nlohmann::json>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
extern template class nlohmann::detail::lexer<nlohmann::json, eda_base::json_instances::string_input>;
extern template class nlohmann::detail::parser<nlohmann::json, eda_base::json_instances::string_input>;
extern template class nlohmann::detail::lexer<nlohmann::json, eda_base::json_instances::chars_input>;
extern template class nlohmann::detail::parser<nlohmann::json, eda_base::json_instances::chars_input>;
#endif
