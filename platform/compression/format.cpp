/*
 * Tells a body's format from its first bytes by comparing them with the gzip and xz magic numbers.
 * The sniffer gathers arriving pieces and judges the whole head again after each one, so a magic
 * number split across pieces is still found.
 */
#include "platform/compression/format.h"

#include <algorithm>
#include <cstring>

namespace quillmoor::compression {

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};

}  // namespace

Format sniff(std::span<const char> head) {
  const std::string_view bytes(head.data(), head.size());
  auto matches = [&](const unsigned char* magic, size_t size) {
    // Compares only as many bytes as both sides have, so a match may be a mere prefix: 0x1f alone
    // stays undecided, while 0x1f 0x00 is plain.
    return std::memcmp(bytes.data(), magic, std::min(bytes.size(), size)) == 0;
  };
  const bool maybeGzip = matches(kGzipMagic, sizeof kGzipMagic);
  const bool maybeXz = matches(kXzMagic, sizeof kXzMagic);
  if (maybeGzip && bytes.size() >= sizeof kGzipMagic) return Format::kGzip;
  if (maybeXz && bytes.size() >= sizeof kXzMagic) return Format::kXz;
  if (!maybeGzip && !maybeXz) return Format::kPlain;
  return Format::kUndecided;
}

Format FormatSniffer::add(std::span<const char> bytes) {
  head_.append(bytes.data(), bytes.size());
  return sniff(head_);
}

Format FormatSniffer::end() {
  // A lone 0x1f can no longer grow into a gzip header, so it counts as plain.
  const Format told = sniff(head_);
  return told == Format::kUndecided ? Format::kPlain : told;
}

std::string_view formatName(Format format) {
  switch (format) {
    case Format::kUndecided:
      return "";
    case Format::kPlain:
      return "none";
    case Format::kGzip:
      return "gzip";
    case Format::kXz:
      return "xz";
  }
  return "";
}

}  // namespace quillmoor::compression
