// gzip through ISA-L's inflate, which decodes several times faster than zlib's. Each member's
// header, CRC and length are checked by ISA-L; a member that ends with input left over is followed
// by another one, as gzip itself reads concatenated members.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/compression/internal/decompressor.h"

namespace quillmoor::compression::internal {

namespace {

constexpr size_t kOutputChunk = 256 * 1024;

// What a damaged member is called: zlib's words for the same fault, which the load's messages
// have always carried. Where zlib tells apart several faults that ISA-L reports as one (a block
// or a code that no deflate stream has), the words name the kind.
const char* describeFault(int rc) {
  switch (rc) {
    case ISAL_INVALID_WRAPPER:
      return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
      return "unknown compression method";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    case ISAL_INVALID_SYMBOL:
      return "invalid code";
    case ISAL_INVALID_BLOCK:
      return "invalid block";
    default:
      return "inflate error";
  }
}

class GzipDecompressor final : public Decompressor {
 public:
  GzipDecompressor() { start(); }

  std::optional<std::string> run(std::span<const char> in, bool finishing, const Sink& sink,
                                 bool& stopped) override {
    state_.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
    state_.avail_in = static_cast<uint32_t>(in.size());
    for (;;) {
      if (ended_) {
        if (state_.avail_in == 0) return std::nullopt;
        // Another member follows.
        start();
      }
      if (headerSeen_ < kHeaderChecked) {
        if (auto fault = checkHeader())
          return std::string("the gzip data is damaged (") + fault + ")";
      }
      state_.next_out = reinterpret_cast<uint8_t*>(out_.data());
      state_.avail_out = static_cast<uint32_t>(out_.size());
      const uint8_t* const before = state_.next_in;
      const int rc = isal_inflate(&state_);
      keepLastRead(before, state_.next_in);
      const size_t produced = out_.size() - state_.avail_out;
      if (produced && !sink(std::span<const char>(out_.data(), produced))) {
        stopped = true;
        return std::nullopt;
      }
      if (rc < 0) return std::string("the gzip data is damaged (") + describe(rc) + ")";
      if (state_.block_state == ISAL_BLOCK_FINISH) {
        ended_ = true;
        continue;
      }
      // Everything given is decoded: more input is needed (or, when finishing, there is none).
      if (state_.avail_in == 0 && state_.avail_out != 0 && (!finishing || produced == 0)) {
        return std::nullopt;
      }
    }
  }

  bool ended() const override { return ended_; }

 private:
  // zlib checks the trailer's CRC before its length, and names the one that is wrong.
  const char* describe(int rc) const {
    if (rc != ISAL_INCORRECT_CHECKSUM) return describeFault(rc);
    uint32_t crc = 0;
    for (int i = 3; i >= 0; --i) crc = crc << 8 | lastRead_[i];
    return crc == state_.crc ? "incorrect length check" : "incorrect data check";
  }

  // Keeps the last bytes ISA-L has read (at a checksum fault, the member's trailer).
  void keepLastRead(const uint8_t* from, const uint8_t* to) {
    const size_t count = static_cast<size_t>(to - from);
    if (count == 0) return;  // `to` may be null: finishing passes no input
    const size_t kept = std::min(count, sizeof lastRead_);
    std::memmove(lastRead_, lastRead_ + kept, sizeof lastRead_ - kept);
    std::memcpy(lastRead_ + sizeof lastRead_ - kept, to - kept, kept);
  }

  // ISA-L waits for a member's whole header before it judges it; zlib refuses a wrong byte as
  // soon as it comes, so that junk after a member is damage however short it is. The first bytes
  // are judged here the same way.
  const char* checkHeader() {
    const uint32_t available = std::min<uint32_t>(state_.avail_in, kHeaderChecked - headerSeen_);
    for (uint32_t i = 0; i < available; ++i, ++headerSeen_) {
      const uint8_t byte = state_.next_in[i];
      switch (headerSeen_) {
        case 0:
          if (byte != 0x1f) return "incorrect header check";
          break;
        case 1:
          if (byte != 0x8b) return "incorrect header check";
          break;
        case 2:
          if (byte != 8) return "unknown compression method";
          break;
        default:
          if (byte & 0xe0) return "unknown header flags set";
      }
    }
    return nullptr;
  }

  // Starts a member, keeping the input not yet read.
  void start() {
    uint8_t* const nextIn = state_.next_in;
    const uint32_t availIn = state_.avail_in;
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
    state_.next_in = nextIn;
    state_.avail_in = availIn;
    ended_ = false;
    headerSeen_ = 0;
  }

  // The magic bytes, the method and the flags.
  static constexpr uint32_t kHeaderChecked = 4;

  inflate_state state_{};
  uint32_t headerSeen_ = 0;
  uint8_t lastRead_[8] = {};
  std::vector<char> out_ = std::vector<char>(kOutputChunk);
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decompressor> makeGzipDecompressor() {
  return std::make_unique<GzipDecompressor>();
}

}  // namespace quillmoor::compression::internal
