// The one compiled copy of the JSON library's classes that
// eda_base/json_instances.hpp declares.
#include "eda_base/json_instances.hpp"

// Explicit instantiation definitions emit the class members into this object file; a program may
// hold just one of each, so none may be repeated in another source file.
template class nlohmann::basic_json<>;
template class nlohmann::detail::iter_impl<const nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
// Lexer and parser also depend on the input type, so each input type needs its own pair.
template class nlohmann::detail::lexer<nlohmann::json, eda_base::json_instances::string_input>;
template class nlohmann::detail::parser<nlohmann::json, eda_base::json_instances::string_input>;
template class nlohmann::detail::lexer<nlohmann::json, eda_base::json_instances::chars_input>;
template class nlohmann::detail::parser<nlohmann::json, eda_base::json_instances::chars_input>;
