/*
 * Recognises a gzip, xz or plain body by its first bytes and streams the decoded bytes to the
 * sink. feed collects bytes in head_ until sniff can tell the format; decide then sends the
 * collected bytes through pass, where later chunks go directly. finish settles a body still
 * undecided and checks that a compressed one reached its end. An error or a sink that returns
 * false is final: feed and finish return false from then on.
 */
#include "platform/xml/body_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/xml/internal/decompressor.h"

namespace quillmoor::xml {

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};

}  // namespace

BodyDecoder::BodyDecoder(Sink sink) : sink_(std::move(sink)) {}
BodyDecoder::~BodyDecoder() = default;

// Compares as many bytes as both sides have, so the start of a magic number still counts as a
// possible match. 0x1f alone is undecided, 0x1f 0x8b is gzip, 0x1f 0x41 is plain, and an empty
// head is undecided.
BodyDecoder::Format BodyDecoder::sniff(std::span<const char> head) {
  const std::string_view bytes(head.data(), head.size());
  auto matches = [&](const unsigned char* magic, size_t size) {
    return std::memcmp(bytes.data(), magic, std::min(bytes.size(), size)) == 0;
  };
  const bool maybeGzip = matches(kGzipMagic, sizeof kGzipMagic);
  const bool maybeXz = matches(kXzMagic, sizeof kXzMagic);
  if (maybeGzip && bytes.size() >= sizeof kGzipMagic) return Format::kGzip;
  if (maybeXz && bytes.size() >= sizeof kXzMagic) return Format::kXz;
  if (!maybeGzip && !maybeXz) return Format::kPlain;
  return Format::kUndecided;
}

bool BodyDecoder::decide(std::span<const char> bytes) {
  head_.append(bytes.data(), bytes.size());
  format_ = sniff(head_);
  if (format_ == Format::kUndecided) return true;  // too few bytes to tell yet
  if (format_ == Format::kGzip) inflater_ = internal::makeGzipDecompressor();
  if (format_ == Format::kXz) inflater_ = internal::makeXzDecompressor();
  // format_ is already set, so the collected bytes take the same path as later chunks.
  std::string head = std::move(head_);
  head_.clear();
  return pass(head);
}

bool BodyDecoder::pass(std::span<const char> bytes) {
  if (format_ == Format::kPlain) {
    if (!bytes.empty() && !sink_(bytes)) stopped_ = true;
    return !stopped_;
  }
  error_ = inflater_->run(bytes, false, sink_, stopped_);
  return !error_ && !stopped_;
}

bool BodyDecoder::feed(std::span<const char> bytes) {
  if (error_ || stopped_) return false;
  if (bytes.empty()) return true;
  if (format_ == Format::kUndecided) return decide(bytes);
  return pass(bytes);
}

bool BodyDecoder::finish() {
  if (error_ || stopped_) return false;
  if (format_ == Format::kUndecided) {
    // A body shorter than any magic number is plain.
    format_ = Format::kPlain;
    // A cut-off xz magic ends here too: 0xfd '7' 'z' reaches the sink as three plain bytes. For an
    // empty body pass does not call the sink, and finish succeeds.
    std::string head = std::move(head_);
    return pass(head);
  }
  if (format_ == Format::kPlain) return true;
  if (!inflater_->ended()) {
    error_ = inflater_->run({}, true, sink_, stopped_);
    if (error_ || stopped_) return false;
  }
  if (!inflater_->ended()) {
    error_ = format_ == Format::kGzip ? "the gzip data is cut short" : "the xz data is cut short";
    return false;
  }
  return true;
}

}  // namespace quillmoor::xml
