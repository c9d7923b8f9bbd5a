/*
 * Reads a file as a stream of bytes, either raw or decoded from gzip or xz. The constructor loads
 * the first chunk and picks the format from its leading bytes; read() then serves that chunk
 * before it goes back to the file. All file access goes through readFile(), which also keeps the
 * count of bytes taken from disk, so for compressed input that count is the compressed size.
 * Failures are thrown as std::runtime_error.
 */
#include "bench/floor/byte_source.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quillmoor::bench {

namespace {

constexpr size_t kInputChunk = 256 * 1024;

// The length is tested before the bytes, so an empty or very short file is plain and nothing past
// the bytes read is looked at.
ByteSource::Format sniff(const unsigned char* head, size_t n) {
  if (n >= 2 && head[0] == 0x1F && head[1] == 0x8B) return ByteSource::Format::kGzip;
  static constexpr unsigned char kXzMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  if (n >= sizeof kXzMagic && std::memcmp(head, kXzMagic, sizeof kXzMagic) == 0) {
    return ByteSource::Format::kXz;
  }
  return ByteSource::Format::kPlain;
}

}  // namespace

// Compressed input waiting to be decoded, and the decoder's state.
struct ByteSource::Decoder {
  // One buffer serves every chunk and `next` points into it, so it may be refilled only when
  // `available` is 0.
  std::vector<unsigned char> input = std::vector<unsigned char>(kInputChunk);
  size_t available = 0;  // bytes of input not yet given to the decoder, from `next`
  const unsigned char* next = nullptr;
  bool inputEnded = false;
  bool finished = false;
  z_stream gzip{};
  lzma_stream xz = LZMA_STREAM_INIT;
};

ByteSource::ByteSource(const std::string& path, bool decode) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  // Without a decoder read() goes straight to the file, and compressed bytes come out as they are.
  if (!decode) return;

  decoder_ = std::make_unique<Decoder>();
  Decoder& d = *decoder_;
  d.available = readFile(reinterpret_cast<char*>(d.input.data()), d.input.size());
  d.next = d.input.data();
  d.inputEnded = d.available == 0;
  format_ = sniff(d.next, d.available);
  if (format_ == Format::kGzip) {
    // 15 + 32: gzip or zlib wrapper, told apart by its header.
    if (inflateInit2(&d.gzip, 15 + 32) != Z_OK) throw std::runtime_error("cannot start inflate");
  } else if (format_ == Format::kXz) {
    // UINT64_MAX sets no memory limit. With LZMA_CONCATENATED the decoder goes on through joined
    // streams and reports the end only once it is told that the input is finished.
    if (lzma_stream_decoder(&d.xz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
      throw std::runtime_error("cannot start the xz decoder");
    }
  }
}

ByteSource::~ByteSource() {
  if (decoder_) {
    if (format_ == Format::kGzip) inflateEnd(&decoder_->gzip);
    if (format_ == Format::kXz) lzma_end(&decoder_->xz);
  }
  if (fd_ >= 0) ::close(fd_);
}

// Fills the buffer unless the file ends first, so for a non-zero capacity a result of 0 means the
// end of the file. The callers rely on this to set `inputEnded`.
size_t ByteSource::readFile(char* into, size_t capacity) {
  size_t filled = 0;
  while (filled < capacity) {
    const ssize_t n = ::read(fd_, into + filled, capacity - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  fileBytesRead_ += static_cast<int64_t>(filled);
  return filled;
}

size_t ByteSource::read(char* into, size_t capacity) {
  if (!decoder_) return readFile(into, capacity);
  Decoder& d = *decoder_;
  if (format_ == Format::kPlain) {
    // The sniffed head first, then the rest straight from the file.
    if (d.available > 0) {
      // May give less than asked although more follows: with 262144 bytes in hand and room for
      // 300000, this call returns 262144 and the next one reads the file.
      const size_t n = std::min(capacity, d.available);
      std::memcpy(into, d.next, n);
      d.next += n;
      d.available -= n;
      return n;
    }
    return readFile(into, capacity);
  }

  size_t produced = 0;
  while (produced < capacity && !d.finished) {
    // The end is known only from a refill that brings nothing. A 100-byte file is read whole by
    // the constructor, yet `inputEnded` turns true only here or in the refill after a gzip member.
    if (d.available == 0 && !d.inputEnded) {
      d.available = readFile(reinterpret_cast<char*>(d.input.data()), d.input.size());
      d.next = d.input.data();
      d.inputEnded = d.available == 0;
    }
    auto* out = reinterpret_cast<unsigned char*>(into) + produced;
    const size_t room = capacity - produced;
    size_t made = 0;
    if (format_ == Format::kGzip) {
      z_stream& z = d.gzip;
      z.next_in = const_cast<unsigned char*>(d.next);
      z.avail_in = static_cast<uInt>(d.available);
      z.next_out = out;
      z.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z, Z_NO_FLUSH);
      // What the decoder left unused tells what it wrote: room for 1000 with 300 left means 700
      // bytes made.
      made = room - z.avail_out;
      d.next = z.next_in;
      d.available = z.avail_in;
      if (rc == Z_STREAM_END) {
        // Another gzip member may follow, as concatenated gzip files do.
        if (d.available == 0 && !d.inputEnded) {
          // A member can end exactly at the chunk's end, so an empty buffer does not yet prove
          // that the file is over.
          d.available = readFile(reinterpret_cast<char*>(d.input.data()), d.input.size());
          d.next = d.input.data();
          d.inputEnded = d.available == 0;
        }
        if (d.available == 0) {
          d.finished = true;
        } else {
          // Readies the same inflate state for the next member's header; output goes on right
          // behind the last member's.
          inflateReset(&z);
        }
      } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && made > 0)) {
        // Z_BUF_ERROR means inflate could make no progress. With no input left to come, the stream
        // stopped before its end mark.
        if (rc == Z_BUF_ERROR && d.inputEnded) {
          throw std::runtime_error(path_ + ": gzip stream is truncated");
        }
        throw std::runtime_error(path_ + ": gzip stream is corrupt (" +
                                 (z.msg ? z.msg : std::to_string(rc)) + ")");
      }
    } else {
      lzma_stream& x = d.xz;
      x.next_in = d.next;
      x.avail_in = d.available;
      x.next_out = out;
      x.avail_out = room;
      // LZMA_FINISH is given only after a refill found the file's end; without it the concatenated
      // decoder would never report LZMA_STREAM_END.
      const lzma_ret rc = lzma_code(&x, d.inputEnded ? LZMA_FINISH : LZMA_RUN);
      made = room - x.avail_out;
      d.next = x.next_in;
      d.available = x.avail_in;
      if (rc == LZMA_STREAM_END) {
        d.finished = true;
      } else if (rc != LZMA_OK && !(rc == LZMA_BUF_ERROR && made > 0)) {
        throw std::runtime_error(path_ + ": xz stream is corrupt or truncated (code " +
                                 std::to_string(rc) + ")");
      }
    }
    produced += made;
  }
  // Less than `capacity` here means the decoder reached the end, and later calls return 0.
  return produced;
}

const char* formatName(ByteSource::Format format) {
  switch (format) {
    case ByteSource::Format::kGzip:
      return "gzip";
    case ByteSource::Format::kXz:
      return "xz";
    case ByteSource::Format::kPlain:
      break;
  }
  return "plain";
}

}  // namespace quillmoor::bench
