// Reads a file's document bytes chunk by chunk: the file itself, or what it decompresses to when it
// starts like a gzip or xz file, told and decoded by platform/compression as a load does it.
// Nothing is read ahead beyond one input chunk and what it decodes to.
//
// One thread uses a source. Failures (open, read, a damaged or cut-off compressed body) throw
// std::runtime_error with a message naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/compression/format.h"

namespace quillmoor::bench {

class ByteSource {
 public:
  using Format = compression::Format;

  // decode false reads the file's own bytes even when it is compressed.
  ByteSource(const std::string& path, bool decode = true);
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Fills up to capacity bytes; 0 only at the end of the document.
  size_t read(char* into, size_t capacity);

  // kPlain, kGzip or kXz (kPlain when not decoding).
  Format format() const { return format_; }
  // The file's own bytes read so far.
  int64_t fileBytesRead() const { return fileBytesRead_; }

 private:
  struct Decoding;

  size_t readFile(char* into, size_t capacity);

  std::string path_;
  int fd_ = -1;
  Format format_ = Format::kPlain;
  int64_t fileBytesRead_ = 0;
  std::unique_ptr<Decoding> decoding_;
};

// As the benchmarks' tables name a format: "plain", "gzip", "xz".
std::string formatLabel(ByteSource::Format format);

}  // namespace quillmoor::bench
