/*
 * Implements the sinks behind OutputSink::open: a plain descriptor writer, and a gzip and an xz
 * compressor that each own such a writer. Bytes given to a compressing sink pass through its pump,
 * which runs the library over a fixed output chunk and hands each filled part to the file. finish
 * must come last: it makes the compressor emit its remaining data and trailer before the file is
 * closed. Errors surface as exceptions that carry the path, and the destructors just release
 * resources.
 */
#include "bench/generator/output_sink.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace quillmoor::bench {
namespace {

// Size of the buffer between compressor and file. It bounds one write, not the input: pump goes
// round again whenever the chunk fills.
constexpr size_t kCompressedChunk = 256 * 1024;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

class FileOutput final : public OutputSink {
 public:
  // An existing file is emptied at this point, before a byte of the guide has arrived. Standard
  // output is borrowed, so neither finish nor the destructor closes it.
  explicit FileOutput(const std::string& path) : path_(path) {
    if (path == "-") {
      fd_ = STDOUT_FILENO;
      owned_ = false;
    } else {
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd_ < 0) fail("cannot open");
    }
  }
  ~FileOutput() override {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }

  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // write may accept fewer bytes than offered, as pipes often do, so the loop drops the
      // accepted part and offers the rest. An interrupted call is repeated with the same bytes.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot write");
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  void finish() override {
    if (!owned_) return;
    // The member is cleared before closing, so the destructor does not close the same number
    // again, even when close reports an error and fail throws.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("cannot close");
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string(what) + " " + path_ + ": " + std::strerror(errno));
  }

  std::string path_;
  int fd_ = -1;
  bool owned_ = true;
};

class GzipOutput final : public OutputSink {
 public:
  // file_ is declared first and so opened first; if zlib then fails to start, the exception still
  // destroys file_, which closes the descriptor.
  GzipOutput(const std::string& path, int level)
      : file_(path), path_(path), out_(kCompressedChunk) {
    // windowBits 15 + 16 asks for a gzip wrapper; zlib writes no time stamp or name into it, so
    // the same input gives the same file.
    if (deflateInit2(&stream_, level < 0 ? 6 : level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      throw std::runtime_error("cannot start gzip compression for " + path);
    }
  }
  ~GzipOutput() override { deflateEnd(&stream_); }

  void write(std::string_view bytes) override { pump(bytes, Z_NO_FLUSH); }

  void finish() override {
    pump({}, Z_FINISH);
    file_.finish();
  }

 private:
  // Input must fit zlib's uInt count. bytes is borrowed for the duration of the call: without
  // Z_FINISH the loop ends once deflate leaves room in the chunk, which means that it has taken
  // all the input.
  void pump(std::string_view bytes, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int rc = deflate(&stream_, flush);
      // Z_BUF_ERROR is let through on purpose: when the previous pass filled the chunk exactly,
      // the next one may find nothing to do, and that is no failure.
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("gzip compression failed for " + path_);
      file_.write({out_.data(), out_.size() - stream_.avail_out});
      // With Z_FINISH, free room in the chunk is not enough; the loop runs until zlib reports that
      // the trailer is out.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_out != 0) break;
    }
  }

  FileOutput file_;
  std::string path_;
  z_stream stream_{};
  std::vector<char> out_;
};

class XzOutput final : public OutputSink {
 public:
  XzOutput(const std::string& path, int level) : file_(path), path_(path), out_(kCompressedChunk) {
    lzma_mt options{};
    // hardware_concurrency may return 0 when the count is unknown, and the encoder rejects 0
    // threads.
    options.threads = std::max(1u, std::thread::hardware_concurrency());
    options.preset = static_cast<uint32_t>(level < 0 ? 6 : level);
    options.block_size = 0;  // the preset's default, fixed whatever the thread count
    options.check = LZMA_CHECK_CRC64;
    if (lzma_stream_encoder_mt(&stream_, &options) != LZMA_OK) {
      throw std::runtime_error("cannot start xz compression for " + path);
    }
  }
  ~XzOutput() override { lzma_end(&stream_); }

  void write(std::string_view bytes) override { pump(bytes, LZMA_RUN); }

  void finish() override {
    pump({}, LZMA_FINISH);
    file_.finish();
  }

 private:
  // Same scheme as the gzip pump, but liblzma may hold data in its worker threads, so a write can
  // return before the output for its bytes exists. LZMA_FINISH waits for it.
  void pump(std::string_view bytes, lzma_action action) {
    stream_.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
    stream_.avail_in = bytes.size();
    for (;;) {
      stream_.next_out = reinterpret_cast<uint8_t*>(out_.data());
      stream_.avail_out = out_.size();
      const lzma_ret rc = lzma_code(&stream_, action);
      if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
        throw std::runtime_error("xz compression failed for " + path_ + " (code " +
                                 std::to_string(rc) + ")");
      }
      file_.write({out_.data(), out_.size() - stream_.avail_out});
      if (action == LZMA_FINISH ? rc == LZMA_STREAM_END
                                : stream_.avail_in == 0 && stream_.avail_out != 0) {
        break;
      }
    }
  }

  FileOutput file_;
  std::string path_;
  // liblzma requires this initial value; it also makes lzma_end valid on a stream that was never
  // started.
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::vector<char> out_;
};

}  // namespace

// The comparison is case-sensitive, so "guide.xml.gz" is gzip but "guide.GZ" is plain.
Compression compressionForPath(std::string_view path) {
  if (endsWith(path, ".gz")) return Compression::kGzip;
  if (endsWith(path, ".xz")) return Compression::kXz;
  return Compression::kNone;
}

// level has no effect on plain output.
std::unique_ptr<OutputSink> OutputSink::open(const std::string& path, Compression compression,
                                             int level) {
  switch (compression) {
    case Compression::kGzip:
      return std::make_unique<GzipOutput>(path, level);
    case Compression::kXz:
      return std::make_unique<XzOutput>(path, level);
    case Compression::kNone:
      break;
  }
  return std::make_unique<FileOutput>(path);
}

}  // namespace quillmoor::bench
