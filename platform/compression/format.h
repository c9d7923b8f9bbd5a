// What a body is: plain text, or gzip or xz that a BodyDecoder undoes. A body's first bytes tell,
// by the formats' magic numbers (gzip 1f 8b; xz fd '7' 'z' 'X' 'Z' 00), whatever the URL or the
// headers say. Adding a format means a value here, its magic number in sniff, its name, and its
// decompressor in internal/.
#pragma once

#include <span>
#include <string_view>

namespace quillmoor::compression {

enum class Format {
  kUndecided,  // too few bytes yet to tell (a body that ends so is plain)
  kPlain,
  kGzip,
  kXz,
};

// The format the first bytes of a body show; kUndecided while they are too few to tell.
Format sniff(std::span<const char> head);

// As reports and figures name it: "none", "gzip", "xz"; empty while undecided.
std::string_view formatName(Format format);

}  // namespace quillmoor::compression
