/*
 * Turns an XML guide into a ParsedGuide in one pass of expat. The callbacks share one Reader
 * through the user data pointer: a start tag records an element or picks the string to fill,
 * character data goes into that string, and an end tag unsets it. Nesting depth gives a tag its
 * meaning, so channels and programmes count only directly under the root.
 */
#include "tests/bench/parsed_guide.h"

#include <expat.h>

#include <cstring>
#include <memory>

namespace quillmoor::bench::testing {
namespace {

// The text pointer leads into the newest vector element. It stays valid because the vectors grow
// only at depth 2, after the child's end tag has cleared it.
struct Reader {
  ParsedGuide guide;
  int depth = 0;
  char current = 0;             // 'c' or 'p' inside a channel or programme element, 0 elsewhere
  std::string* text = nullptr;  // the child element whose text is being collected

  static const char* attribute(const char** attrs, const char* name) {
    for (int i = 0; attrs[i] != nullptr; i += 2) {
      if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
    }
    return nullptr;
  }

  void start(const char* name, const char** attrs) {
    ++depth;
    auto get = [&](const char* n) {
      const char* v = attribute(attrs, n);
      return std::string(v ? v : "");
    };
    // Cleared first, so that children of some other depth 2 element are not added to the previous
    // channel or programme.
    if (depth == 2) current = 0;
    if (depth == 2 && std::strcmp(name, "channel") == 0) {
      current = 'c';
      guide.order += 'c';
      guide.channels.push_back({get("id"), "", std::nullopt});
    } else if (depth == 2 && std::strcmp(name, "programme") == 0) {
      current = 'p';
      guide.order += 'p';
      guide.programmes.push_back({get("channel"), get("start"), get("stop"), "", std::nullopt});
    } else if (depth == 3 && current == 'c') {
      auto& c = guide.channels.back();
      if (std::strcmp(name, "display-name") == 0) text = &c.name;
      if (std::strcmp(name, "icon") == 0) c.icon = get("src");
    } else if (depth == 3 && current == 'p') {
      auto& p = guide.programmes.back();
      if (std::strcmp(name, "title") == 0) text = &p.title;
      // An empty desc gives an empty string and a missing one stays nullopt.
      if (std::strcmp(name, "desc") == 0) text = &p.desc.emplace();
    }
  }
};

}  // namespace

ParsedGuide parseGuide(const std::string& document) {
  Reader reader;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                      &XML_ParserFree);
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(
      parser.get(),
      [](void* self, const XML_Char* name, const XML_Char** attrs) {
        static_cast<Reader*>(self)->start(name, attrs);
      },
      [](void* self, const XML_Char*) {
        auto* r = static_cast<Reader*>(self);
        --r->depth;
        r->text = nullptr;
      });
  XML_SetCharacterDataHandler(parser.get(), [](void* self, const XML_Char* s, int len) {
    auto* r = static_cast<Reader*>(self);
    // Expat may deliver one text in several pieces, hence the append.
    if (r->text != nullptr) r->text->append(s, static_cast<size_t>(len));
  });
  // The final 1 marks the input as complete, so a truncated document is an error; elements read
  // before it stay in the guide.
  if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), 1) ==
      XML_STATUS_ERROR) {
    reader.guide.error = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                         " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()));
  }
  return std::move(reader.guide);
}

}  // namespace quillmoor::bench::testing
