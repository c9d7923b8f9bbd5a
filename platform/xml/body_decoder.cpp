#include "platform/xml/body_decoder.h"

#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace quillmoor::xml {

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr size_t kOutputChunk = 256 * 1024;
// Enough for any preset xz writes (-9e needs 64 MiB of dictionary).
constexpr uint64_t kXzMemoryLimit = 256ull * 1024 * 1024;

}  // namespace

// One decompressor, gzip (zlib) or xz (liblzma), with a shared output buffer.
struct BodyDecoder::Inflater {
  Format format;
  z_stream zs{};
  lzma_stream xs = LZMA_STREAM_INIT;
  std::vector<char> out = std::vector<char>(kOutputChunk);
  bool ended = false;  // the last stream ended cleanly
  bool open = false;

  explicit Inflater(Format f) : format(f) {
    if (format == Format::kGzip) {
      open = inflateInit2(&zs, 15 + 16) == Z_OK;
    } else {
      open = lzma_stream_decoder(&xs, kXzMemoryLimit, LZMA_CONCATENATED) == LZMA_OK;
    }
  }
  ~Inflater() {
    if (!open) return;
    if (format == Format::kGzip) {
      inflateEnd(&zs);
    } else {
      lzma_end(&xs);
    }
  }

  // Decompresses `in` (and, when finishing, flushes); hands output to `sink`. Returns an error
  // text.
  std::optional<std::string> run(std::span<const char> in, bool finishing, const Sink& sink,
                                 bool& stopped) {
    if (!open) return std::string("cannot start the decompressor");
    return format == Format::kGzip ? runGzip(in, sink, stopped)
                                   : runXz(in, finishing, sink, stopped);
  }

  std::optional<std::string> runGzip(std::span<const char> in, const Sink& sink, bool& stopped) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    while (zs.avail_in > 0 || !ended) {
      if (ended) {
        // Another gzip member follows (concatenated members are one body).
        inflateReset(&zs);
        ended = false;
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&zs, Z_NO_FLUSH);
      size_t produced = out.size() - zs.avail_out;
      if (produced && !sink(std::span<const char>(out.data(), produced))) {
        stopped = true;
        return std::nullopt;
      }
      if (rc == Z_STREAM_END) {
        ended = true;
        continue;
      }
      if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) break;
      if (rc != Z_OK) {
        return std::string("the gzip data is damaged (") + (zs.msg ? zs.msg : "inflate error") +
               ")";
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> runXz(std::span<const char> in, bool finishing, const Sink& sink,
                                   bool& stopped) {
    xs.next_in = reinterpret_cast<const uint8_t*>(in.data());
    xs.avail_in = in.size();
    lzma_action action = finishing ? LZMA_FINISH : LZMA_RUN;
    for (;;) {
      xs.next_out = reinterpret_cast<uint8_t*>(out.data());
      xs.avail_out = out.size();
      lzma_ret rc = lzma_code(&xs, action);
      size_t produced = out.size() - xs.avail_out;
      if (produced && !sink(std::span<const char>(out.data(), produced))) {
        stopped = true;
        return std::nullopt;
      }
      if (rc == LZMA_STREAM_END) {
        ended = true;
        return std::nullopt;
      }
      if (rc != LZMA_OK) {
        switch (rc) {
          case LZMA_MEMLIMIT_ERROR:
            return std::string("the xz data needs too much memory");
          case LZMA_BUF_ERROR:
            return std::string("the xz data is cut short");
          default:
            return "the xz data is damaged (code " + std::to_string(rc) + ")";
        }
      }
      if (xs.avail_in == 0 && xs.avail_out != 0 && !finishing) return std::nullopt;
    }
  }
};

BodyDecoder::BodyDecoder(Sink sink) : sink_(std::move(sink)) {}
BodyDecoder::~BodyDecoder() = default;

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
  if (format_ != Format::kPlain) inflater_ = std::make_unique<Inflater>(format_);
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
    std::string head = std::move(head_);
    return pass(head);
  }
  if (format_ == Format::kPlain) return true;
  if (format_ == Format::kXz && !inflater_->ended) {
    error_ = inflater_->run({}, true, sink_, stopped_);
    if (error_ || stopped_) return false;
  }
  if (!inflater_->ended) {
    error_ = format_ == Format::kGzip ? "the gzip data is cut short" : "the xz data is cut short";
    return false;
  }
  return true;
}

}  // namespace quillmoor::xml
