// Reads a file's document bytes chunk by chunk: the file itself, or what it decompresses to when it
// starts like a gzip or xz file. Nothing is read ahead beyond one input chunk.
//
// One thread uses a source. Failures (open, read, a corrupt or truncated compressed stream) throw
// std::runtime_error with a message naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quillmoor::bench {

class ByteSource {
 public:
  enum class Format { kPlain, kGzip, kXz };

  // decode false reads the file's own bytes even when it is compressed.
  ByteSource(const std::string& path, bool decode = true);
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Fills up to capacity bytes; 0 only at the end of the document.
  size_t read(char* into, size_t capacity);

  Format format() const { return format_; }
  // The file's own bytes read so far.
  int64_t fileBytesRead() const { return fileBytesRead_; }

 private:
  struct Decoder;

  size_t readFile(char* into, size_t capacity);

  std::string path_;
  int fd_ = -1;
  Format format_ = Format::kPlain;
  int64_t fileBytesRead_ = 0;
  std::unique_ptr<Decoder> decoder_;
};

const char* formatName(ByteSource::Format format);

}  // namespace quillmoor::bench
