// Byte-to-character tables of the single-byte charsets that expat does not know itself
// (windows-1252, ISO-8859-15, KOI8-R, ...), made from ICU's converters. Any thread.
#pragma once

#include <expat.h>

namespace quillmoor::xml::internal {

// Fills `map` with the Unicode character each byte stands for in the charset named `name` (ICU's
// names and aliases), -1 for a byte the charset leaves unassigned: one ICU has no mapping for, maps
// only one way, or fills with a private-use character or (in a code page that puts printable
// characters in 0x80-0x9F) with the C1 control of the same number. False when ICU has no converter
// of that name, or the charset is not single-byte.
bool singleByteCharsetMap(const char* name, int (&map)[256]);

// Lets `parser` read documents declared in those charsets (its unknown-encoding handler).
void acceptSingleByteCharsets(XML_Parser parser);

}  // namespace quillmoor::xml::internal
