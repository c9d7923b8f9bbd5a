#include "platform/xml/internal/single_byte_charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <memory>

namespace quillmoor::xml::internal {

bool singleByteCharsetMap(const char* name, int (&map)[256]) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name, &status),
                                                               &ucnv_close);
  if (U_FAILURE(status) || !converter) return false;
  if (ucnv_getMinCharSize(converter.get()) != 1 || ucnv_getMaxCharSize(converter.get()) != 1) {
    return false;
  }
  // An unassigned byte is an error, not a substitution character.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  for (int byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    UChar out[4];
    status = U_ZERO_ERROR;
    int32_t length = ucnv_toUChars(converter.get(), out, 4, &in, 1, &status);
    map[byte] = U_SUCCESS(status) && length == 1 && !U16_IS_SURROGATE(out[0]) ? out[0] : -1;
  }
  return true;
}

}  // namespace quillmoor::xml::internal
