#include "bench/floor/byte_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/compression/body_decoder.h"

namespace quillmoor::bench {

namespace {

constexpr size_t kInputChunk = 256 * 1024;

}  // namespace

// The file's first chunk, told by the sniffer, and for a compressed file its decoder and what it
// has decoded but not yet handed out.
struct ByteSource::Decoding {
  std::string head;  // the first chunk, handed out first when the file is plain
  size_t headTaken = 0;
  std::optional<compression::BodyDecoder> decoder;
  std::vector<char> input = std::vector<char>(kInputChunk);
  std::string decoded;
  size_t decodedTaken = 0;
  bool ended = false;  // the decoder has been told the end
};

ByteSource::ByteSource(const std::string& path, bool decode) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  if (!decode) return;

  decoding_ = std::make_unique<Decoding>();
  Decoding& d = *decoding_;
  std::vector<char> first(kInputChunk);
  first.resize(readFile(first.data(), first.size()));
  // The chunk is whole unless the file is shorter: what it does not tell, the file's end does.
  compression::FormatSniffer sniffer;
  format_ = sniffer.add(first);
  if (format_ == Format::kUndecided) format_ = sniffer.end();
  d.head = sniffer.takeHead();
  if (format_ == Format::kPlain) return;
  d.decoder.emplace(format_, [&d](std::span<const char> bytes) {
    d.decoded.append(bytes.data(), bytes.size());
    return true;
  });
  if (!d.decoder->feed(d.head)) throw std::runtime_error(path_ + ": " + *d.decoder->error());
  d.head.clear();
}

ByteSource::~ByteSource() {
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
  if (!decoding_) return readFile(into, capacity);
  Decoding& d = *decoding_;
  if (format_ == Format::kPlain) {
    // The sniffed head first, then the rest straight from the file.
    if (d.headTaken < d.head.size()) {
      const size_t n = std::min(capacity, d.head.size() - d.headTaken);
      std::memcpy(into, d.head.data() + d.headTaken, n);
      d.headTaken += n;
      return n;
    }
    return readFile(into, capacity);
  }

  while (d.decodedTaken == d.decoded.size() && !d.ended) {
    d.decoded.clear();
    d.decodedTaken = 0;
    const size_t n = readFile(d.input.data(), d.input.size());
    const bool fed = n == 0 ? (d.ended = true, d.decoder->finish())
                            : d.decoder->feed(std::span<const char>(d.input.data(), n));
    if (!fed) throw std::runtime_error(path_ + ": " + d.decoder->error().value_or("not decoded"));
  }
  const size_t n = std::min(capacity, d.decoded.size() - d.decodedTaken);
  std::memcpy(into, d.decoded.data() + d.decodedTaken, n);
  d.decodedTaken += n;
  return n;
}

std::string formatLabel(ByteSource::Format format) {
  return format == ByteSource::Format::kPlain ? "plain"
                                              : std::string(compression::formatName(format));
}

}  // namespace quillmoor::bench
