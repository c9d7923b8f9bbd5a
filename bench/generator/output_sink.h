// Where a generated guide's bytes go: a plain file or standard output, or a gzip or xz file,
// compressed as the bytes arrive so no document is ever held whole.
//
// A sink is used by one thread. Failures (open, write, compressor) throw std::runtime_error with a
// message naming the path; the caller decides what to do with the partial file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillmoor::bench {

enum class Compression { kNone, kGzip, kXz };

// By the file name: ".gz" is gzip, ".xz" is xz, anything else plain.
Compression compressionForPath(std::string_view path);

class OutputSink {
 public:
  // path "-" is standard output. level: 0-9 for both gzip and xz (xz's preset); -1 is each
  // format's default (gzip 6, xz 6). xz output is made of independent blocks, so it is the same
  // whatever number of threads compresses it.
  static std::unique_ptr<OutputSink> open(const std::string& path, Compression compression,
                                          int level = -1);

  virtual ~OutputSink() = default;
  virtual void write(std::string_view bytes) = 0;
  // Flushes the compressor and closes the file. REQUIRES: called once, after the last write; a sink
  // destroyed without it leaves a truncated file.
  virtual void finish() = 0;
};

}  // namespace quillmoor::bench
