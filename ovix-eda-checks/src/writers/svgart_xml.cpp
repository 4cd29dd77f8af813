#include "eda_checks/writers/svgart_xml.hpp"

// The amplification limits are declared only for a library built with DTD
// support, as Debian's is; the setters' answers are checked below.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <memory>

namespace eda_checks::writers::svgart::xml {
namespace {

struct Reader {
  XML_Parser parser = nullptr;
  Document doc;
  std::vector<std::uint32_t> open;  // the elements not yet closed, innermost last
  std::string refusal;               // our own reason to stop, when we stopped it

  void refuse(std::string why) {
    if (refusal.empty()) refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

std::string_view local_name(const XML_Char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto& r = *static_cast<Reader*>(data);
  const auto id = static_cast<std::uint32_t>(r.doc.elements.size());
  Element e;
  e.name = local_name(name);
  for (const XML_Char** a = attrs; a && a[0]; a += 2) e.attributes.emplace_back(a[0], a[1] ? a[1] : "");
  if (!r.open.empty()) {
    e.parent = r.open.back();
    r.doc.elements[e.parent].children.push_back(id);
  }
  r.doc.elements.push_back(std::move(e));
  r.open.push_back(id);
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& r = *static_cast<Reader*>(data);
  if (!r.open.empty()) r.open.pop_back();
}

// Character data counts only inside a style element, the one whose text is read.
void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  auto& r = *static_cast<Reader*>(data);
  if (r.open.empty()) return;
  Element& e = r.doc.elements[r.open.back()];
  if (e.name == "style") e.text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char* sysid, const XML_Char*, int) {
  if (sysid) static_cast<Reader*>(data)->refuse("the document names an external DTD, which is not loaded");
}

void XMLCALL on_entity(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char* system_id, const XML_Char*, const XML_Char* notation) {
  if (system_id || notation) {
    static_cast<Reader*>(data)->refuse("the entity '" + std::string(name ? name : "") +
                                       "' is external, and external entities are not loaded");
  }
}

// An entity that is referenced but was never declared (expat lets that pass
// once a DOCTYPE names an external subset or a parameter entity): refused too.
void XMLCALL on_skipped(void* data, const XML_Char* name, int) {
  static_cast<Reader*>(data)->refuse("the entity '" + std::string(name ? name : "") + "' is not declared in the document");
}

}  // namespace

const std::string* Element::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

Result<Document> read(std::string_view text) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), &XML_ParserFree);
  if (!parser) return Failure("the XML reader could not start");
  Reader r;
  r.parser = parser.get();
  XML_SetUserData(r.parser, &r);
  XML_SetElementHandler(r.parser, on_start, on_end);
  XML_SetCharacterDataHandler(r.parser, on_text);
  XML_SetStartDoctypeDeclHandler(r.parser, on_doctype);
  XML_SetEntityDeclHandler(r.parser, on_entity);
  XML_SetSkippedEntityHandler(r.parser, on_skipped);
  XML_SetParamEntityParsing(r.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  if (!XML_SetBillionLaughsAttackProtectionActivationThreshold(r.parser, kAmplificationThreshold) ||
      !XML_SetBillionLaughsAttackProtectionMaximumAmplification(r.parser, kMaxAmplification)) {
    return Failure("the XML reader cannot limit entity expansion");
  }

  // expat takes an int length: the text goes in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kPiece, text.size() - pos);
    const bool last = pos + n == text.size();
    if (XML_Parse(r.parser, text.data() + pos, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      if (!r.refusal.empty()) return Failure(r.refusal);
      return Failure(std::string(XML_ErrorString(XML_GetErrorCode(r.parser))) + " at line " +
                             std::to_string(XML_GetCurrentLineNumber(r.parser)) + ", column " +
                             std::to_string(XML_GetCurrentColumnNumber(r.parser)));
    }
    pos += n;
  } while (pos < text.size());
  if (r.doc.elements.empty()) return Failure("no element");
  return std::move(r.doc);
}

}  // namespace eda_checks::writers::svgart::xml
