#include "platform/xml/internal/single_byte_charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <cstring>
#include <memory>

namespace quillmoor::xml::internal {

namespace {

using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

bool isPrivateUse(int c) {
  return c >= 0xE000 && c <= 0xF8FF;
}
bool isC1Control(int c) {
  return c >= 0x80 && c <= 0x9F;
}

// The character `byte` stands for, or -1. A byte ICU maps only one way (a fallback: the character
// would be written back as another byte) is not one the charset assigns.
int characterOf(UConverter* converter, int byte) {
  const char in = static_cast<char>(byte);
  UChar out[4];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(converter, out, 4, &in, 1, &status);
  if (U_FAILURE(status) || length != 1 || U16_IS_SURROGATE(out[0])) return -1;
  char back[4];
  status = U_ZERO_ERROR;
  int32_t backLength = ucnv_fromUChars(converter, back, 4, out, 1, &status);
  if (U_FAILURE(status) || backLength != 1 || static_cast<unsigned char>(back[0]) != byte) {
    return -1;
  }
  return out[0];
}

// Bytes the vendor's own table leaves unassigned that ICU's table for the name gives a character:
// IBM's table behind "windows-1253" has U+00AA at 0xAA.
bool isKnownHole(UConverter* converter, int byte) {
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter, &status);
  return U_SUCCESS(status) && name && byte == 0xAA && std::strcmp(name, "ibm-5349_P100-1998") == 0;
}

}  // namespace

bool singleByteCharsetMap(const char* name, int (&map)[256]) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status), &ucnv_close);
  if (U_FAILURE(status) || !converter) return false;
  if (ucnv_getMinCharSize(converter.get()) != 1 || ucnv_getMaxCharSize(converter.get()) != 1) {
    return false;
  }
  // An unassigned byte is an error, not a substitution character.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  if (U_FAILURE(status)) return false;
  bool graphicInC1Row = false;
  for (int byte = 0; byte < 256; ++byte) {
    map[byte] = characterOf(converter.get(), byte);
    if (byte >= 0x80 && byte <= 0x9F && map[byte] >= 0 && !isC1Control(map[byte])) {
      graphicInC1Row = true;
    }
  }
  for (int byte = 0; byte < 256; ++byte) {
    const int c = map[byte];
    // ICU fills the holes of vendor code pages with private-use characters, and, in a charset
    // that puts printable characters in 0x80-0x9F (the windows code pages), with the C1 control
    // of the same number. A charset whose whole row is C1 controls (ISO-8859) assigns them.
    if (isPrivateUse(c) || (graphicInC1Row && byte >= 0x80 && byte <= 0x9F && c == byte) ||
        isKnownHole(converter.get(), byte)) {
      map[byte] = -1;
    }
  }
  return true;
}

void acceptSingleByteCharsets(XML_Parser parser) {
  XML_SetUnknownEncodingHandler(
      parser,
      [](void*, const XML_Char* name, XML_Encoding* info) -> int {
        if (!singleByteCharsetMap(name, info->map)) return XML_STATUS_ERROR;
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
      },
      nullptr);
}

}  // namespace quillmoor::xml::internal
