// Undoes the compression of a body as it streams, for the format its first bytes told (a
// FormatSniffer's): a gzip or xz body is decompressed on the way; a plain one passes through
// untouched. Used for guides served as .xml.gz or .xml.xz without a transfer encoding.
//
// Output is handed to the sink in pieces as it is produced; the body is never held whole. A damaged
// or cut-off compressed body fails with a message. The xz decoder spreads a body written in
// blocks over `threads` threads (Limits), as long as they hold no more than `threadingBytes`
// together, else it decodes on one thread. With a memory account, what the xz decoder holds (its
// dictionary, and its threads' blocks: at most a quarter of the account's limit) is charged to
// it; once the account is spent, decoding stops as if the sink had said stop. gzip's window
// (32 KiB) is not charged. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/compression/format.h"
#include "platform/foundation/memory_account.h"

namespace quillmoor::compression {

namespace internal {
class Decompressor;
}

class BodyDecoder {
 public:
  // Receives decoded bytes; answering false stops the decoding.
  using Sink = std::function<bool(std::span<const char>)>;

  struct Limits {
    int threads = 0;              // 0: one for each CPU this process may use
    uint64_t threadingBytes = 0;  // 0: 256 MiB
  };

  // `format` is told (not kUndecided).
  BodyDecoder(Format format, Sink sink, MemoryAccount* memory = nullptr);
  BodyDecoder(Format format, Sink sink, MemoryAccount* memory, Limits limits);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // False once decoding failed or the sink said stop.
  bool feed(std::span<const char> bytes);
  // The end of the body: false when a compressed body was cut short. Frees the decompressor;
  // more bytes are refused, and finishing again answers the same.
  bool finish();
  const std::optional<std::string>& error() const { return error_; }

  Format format() const { return format_; }

 private:
  bool pass(std::span<const char> bytes);
  bool finishBody();
  // Charges what the decompressor holds now; false when the account is spent.
  bool chargeInflater();

  Sink sink_;
  Format format_;
  std::unique_ptr<internal::Decompressor> inflater_;
  MemoryAccount* memory_;
  Limits limits_;
  MemoryCharge inflaterCharge_;
  Sink chargedSink_;  // sink_, once the decompressor's memory is charged
  std::optional<std::string> error_;
  bool stopped_ = false;
  bool finished_ = false;
  bool whole_ = false;  // what finish answered
};

}  // namespace quillmoor::compression
