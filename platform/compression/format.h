// What a body is: plain text, or gzip or xz that a BodyDecoder undoes. A body's first bytes tell,
// by the formats' magic numbers (gzip 1f 8b; xz fd '7' 'z' 'X' 'Z' 00), whatever the URL or the
// headers say; a FormatSniffer holds them until they do, where the bytes first arrive, and the
// decoder is then made for the format told. Adding a format means a value here, its magic number
// in sniff, its name, and its decompressor in internal/.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// Holds the first bytes of a body until they tell its format. One thread at a time.
class FormatSniffer {
 public:
  // Adds the next bytes: the format once the bytes so far tell it, else kUndecided. Not called
  // again once it has told.
  Format add(std::span<const char> bytes);
  // The body ended: its format, kPlain when it was too short to be anything else.
  Format end();
  // The bytes held, to be handed on once the format is told.
  std::string takeHead() { return std::exchange(head_, std::string()); }

 private:
  std::string head_;
};

}  // namespace quillmoor::compression
