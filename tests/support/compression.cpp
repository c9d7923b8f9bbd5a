/*
 * Compresses text to gzip, zlib or xz, either in one go or while a body is being produced. Both
 * ways drive the same Encoder interface: feed() appends whatever compressed bytes are ready to the
 * output, and finish() appends the rest and ends the stream. The two encoders wrap zlib and
 * liblzma, and each owns one library stream from constructor to destructor. An encoder serves a
 * single stream, so every compression makes a new one.
 */
#include "tests/support/compression.h"

#include <lzma.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace quillmoor::testing {

namespace {

constexpr size_t kOutputStep = 64 * 1024;

// A streaming compressor: feed() any number of times, then finish() once.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual void feed(std::string_view input, std::string& output) = 0;
  virtual void finish(std::string& output) = 0;
};

class ZlibEncoder final : public Encoder {
 public:
  // windowBits 15 writes the zlib format; 15 + 16 the gzip format.
  explicit ZlibEncoder(int windowBits) {
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("zlib: cannot start a deflate stream");
    }
  }
  ~ZlibEncoder() override { deflateEnd(&stream_); }

  void feed(std::string_view input, std::string& output) override {
    // zlib declares its input pointer without const but does not write through it, so the cast
    // does no harm.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    while (stream_.avail_in > 0) run(Z_NO_FLUSH, output);
  }

  void finish(std::string& output) override {
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    // One call may not have room for all that is left, so it is repeated, with 64 KiB more each
    // time, until zlib reports the end of the stream.
    while (run(Z_FINISH, output) != Z_STREAM_END) {
    }
  }

 private:
  int run(int flush, std::string& output) {
    size_t before = output.size();
    // Grows the output by a full step, lets zlib write into the new part, then cuts off what
    // stayed unused. If 100 bytes were written, avail_out is 65,436 and the output ends up 100
    // bytes longer.
    output.resize(before + kOutputStep);
    stream_.next_out = reinterpret_cast<Bytef*>(output.data() + before);
    stream_.avail_out = static_cast<uInt>(kOutputStep);
    int result = deflate(&stream_, flush);
    output.resize(output.size() - stream_.avail_out);
    // Z_BUF_ERROR only means that this call could make no progress. The stream is still good, so
    // it is not treated as a failure.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      throw std::runtime_error("zlib: deflate failed");
    }
    return result;
  }

  // Zeroed before deflateInit2() reads it: null allocator fields make zlib use its own defaults.
  z_stream stream_{};
};

class XzEncoder final : public Encoder {
 public:
  // Without a block size, one block; with one, blocks of that much input.
  explicit XzEncoder(size_t blockSize = 0) {
    lzma_ret started;
    if (blockSize == 0) {
      started = lzma_easy_encoder(&stream_, LZMA_PRESET_DEFAULT, LZMA_CHECK_CRC64);
    } else {
      // Zeroed so that the fields not set here keep their neutral values. With no filter chain
      // given, liblzma goes by the preset.
      lzma_mt options{};
      options.threads = 2;
      options.block_size = blockSize;
      options.preset = LZMA_PRESET_DEFAULT;
      options.check = LZMA_CHECK_CRC64;
      started = lzma_stream_encoder_mt(&stream_, &options);
    }
    if (started != LZMA_OK) throw std::runtime_error("liblzma: cannot start an xz stream");
  }
  ~XzEncoder() override { lzma_end(&stream_); }

  void feed(std::string_view input, std::string& output) override {
    stream_.next_in = reinterpret_cast<const uint8_t*>(input.data());
    stream_.avail_in = input.size();
    while (stream_.avail_in > 0) run(LZMA_RUN, output);
  }

  void finish(std::string& output) override {
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    while (run(LZMA_FINISH, output) != LZMA_STREAM_END) {
    }
  }

 private:
  lzma_ret run(lzma_action action, std::string& output) {
    size_t before = output.size();
    output.resize(before + kOutputStep);
    stream_.next_out = reinterpret_cast<uint8_t*>(output.data() + before);
    stream_.avail_out = kOutputStep;
    lzma_ret result = lzma_code(&stream_, action);
    output.resize(output.size() - stream_.avail_out);
    if (result != LZMA_OK && result != LZMA_STREAM_END) {
      throw std::runtime_error("liblzma: compression failed");
    }
    return result;
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
};

std::string compressWhole(Encoder&& encoder, std::string_view data) {
  std::string output;
  encoder.feed(data, output);
  encoder.finish(output);
  return output;
}

template <typename MakeEncoder>
GeneratedBody compressGenerated(GeneratedBody plain, MakeEncoder makeEncoder) {
  GeneratedBody compressed;
  compressed.start = [plain = std::move(plain), makeEncoder]() -> GeneratedBody::Producer {
    return [input = plain.start(), encoder = makeEncoder(),
            finished = false](std::string& piece) mutable {
      std::string plainPiece;
      // A compressor may take in a lot before it gives anything out. The loop goes on until there
      // are bytes to deliver, so an empty piece is not mistaken for the end. It relies on `piece`
      // being empty on entry.
      while (!finished && piece.empty()) {
        plainPiece.clear();
        if (input(plainPiece)) {
          encoder->feed(plainPiece, piece);
        } else {
          // Ending the stream writes at least its closing bytes, so this last piece counts as
          // data. The next call finds `finished` set, adds nothing and returns false.
          encoder->finish(piece);
          finished = true;
          return true;
        }
      }
      return !piece.empty();
    };
  };
  return compressed;
}

}  // namespace

std::string gzipCompress(std::string_view data) {
  return compressWhole(ZlibEncoder(15 + 16), data);
}

std::string deflateCompress(std::string_view data) {
  return compressWhole(ZlibEncoder(15), data);
}

std::string xzCompress(std::string_view data) {
  return compressWhole(XzEncoder(), data);
}

std::string xzCompressInBlocks(std::string_view data, size_t blockSize) {
  return compressWhole(XzEncoder(blockSize), data);
}

GeneratedBody gzipCompress(GeneratedBody plain) {
  return compressGenerated(std::move(plain), []() -> std::shared_ptr<Encoder> {
    return std::make_shared<ZlibEncoder>(15 + 16);
  });
}

GeneratedBody xzCompress(GeneratedBody plain) {
  return compressGenerated(
      std::move(plain), []() -> std::shared_ptr<Encoder> { return std::make_shared<XzEncoder>(); });
}

}  // namespace quillmoor::testing
