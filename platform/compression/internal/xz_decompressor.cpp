// xz through liblzma's threaded decoder: a body written in several blocks that record their sizes
// (as threaded encoders write them) is decoded a block a thread; any other body is decoded on the
// calling thread alone, as the single-threaded decoder would.
#include <lzma.h>

#include <algorithm>
#include <vector>

#include "platform/compression/internal/decompressor.h"

namespace quillmoor::compression::internal {

namespace {

constexpr size_t kOutputChunk = 256 * 1024;
// Enough for any preset xz writes (-9e needs 64 MiB of dictionary).
constexpr uint64_t kMemoryLimit = 256ull * 1024 * 1024;

class XzDecompressor final : public Decompressor {
 public:
  XzDecompressor(int threads, uint64_t threadingLimit) {
    lzma_mt options{};
    options.flags = LZMA_CONCATENATED;
    options.threads = static_cast<uint32_t>(std::max(1, threads));
    options.memlimit_threading = std::max<uint64_t>(threadingLimit, 1);
    options.memlimit_stop = kMemoryLimit;
    open_ = lzma_stream_decoder_mt(&stream_, &options) == LZMA_OK;
  }
  ~XzDecompressor() override { lzma_end(&stream_); }

  std::optional<std::string> run(std::span<const char> in, bool finishing, const Sink& sink,
                                 bool& stopped) override {
    if (!open_) return std::string("cannot start the decompressor");
    stream_.next_in = reinterpret_cast<const uint8_t*>(in.data());
    stream_.avail_in = in.size();
    const lzma_action action = finishing ? LZMA_FINISH : LZMA_RUN;
    for (;;) {
      stream_.next_out = reinterpret_cast<uint8_t*>(out_.data());
      stream_.avail_out = out_.size();
      const lzma_ret rc = lzma_code(&stream_, action);
      const size_t produced = out_.size() - stream_.avail_out;
      if (produced && !sink(std::span<const char>(out_.data(), produced))) {
        stopped = true;
        return std::nullopt;
      }
      if (rc == LZMA_STREAM_END) {
        ended_ = true;
        return std::nullopt;
      }
      if (rc != LZMA_OK) return describe(rc);
      if (stream_.avail_in == 0 && stream_.avail_out != 0 && !finishing) return std::nullopt;
    }
  }

  bool ended() const override { return ended_; }
  // liblzma adds up what its coders allocated: cheap next to decoding 256 KiB.
  uint64_t heldBytes() const override { return open_ ? lzma_memusage(&stream_) : 0; }

 private:
  static std::string describe(lzma_ret rc) {
    switch (rc) {
      case LZMA_MEMLIMIT_ERROR:
        return "the xz data needs too much memory";
      case LZMA_BUF_ERROR:
        return "the xz data is cut short";
      default:
        return "the xz data is damaged (code " + std::to_string(rc) + ")";
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::vector<char> out_ = std::vector<char>(kOutputChunk);
  bool open_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decompressor> makeXzDecompressor(int threads, uint64_t threadingLimit) {
  return std::make_unique<XzDecompressor>(threads, threadingLimit);
}

}  // namespace quillmoor::compression::internal
