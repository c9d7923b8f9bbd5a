// One streaming decompressor behind BodyDecoder: gzip (ISA-L's inflate) or xz (liblzma, threaded
// where the body has several blocks). Output goes to the sink in pieces as it is produced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quillmoor::compression::internal {

class Decompressor {
 public:
  // Receives decompressed bytes; answering false stops the decompression.
  using Sink = std::function<bool(std::span<const char>)>;

  virtual ~Decompressor() = default;

  // Decompresses `in`; `finishing` says no more input follows (the decompressor flushes what it
  // holds). Returns the description of damaged data, or nothing; sets `stopped` when the sink
  // said stop.
  virtual std::optional<std::string> run(std::span<const char> in, bool finishing, const Sink& sink,
                                         bool& stopped) = 0;
  // True when the input so far ends where a stream (or the last of concatenated ones) ended.
  virtual bool ended() const = 0;
  // The memory the decompressor holds beyond its output buffer, as far as its library tells:
  // xz's dictionary and its threads' buffers; 0 where it is small and fixed (gzip's window).
  virtual uint64_t heldBytes() const { return 0; }
};

// Concatenated gzip members are one body.
std::unique_ptr<Decompressor> makeGzipDecompressor();
// Concatenated xz streams are one body, decoded on up to `threads` threads. The threads together
// hold at most `threadingLimit`; past it the body is decoded on one thread (which holds its
// dictionary, whatever the limit).
std::unique_ptr<Decompressor> makeXzDecompressor(int threads, uint64_t threadingLimit);

}  // namespace quillmoor::compression::internal
