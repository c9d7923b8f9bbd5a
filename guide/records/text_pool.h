// Texts written one after another into chunks that never move, each read back by where it lies.
// A guide's titles and descriptions live here: one allocation per 64 KiB of texts, where a string
// each costs a header, a pointer and the allocator's rounding.
//
// Each text is its length (LEB128) followed by its bytes, so a place is eight bytes. Written by one
// thread; once handed to a GuideBlock it is only read, by any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmoor::guide {

// Where a text lies in a pool, or no text.
struct PoolText {
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t chunk = kNone;
  uint32_t offset = 0;

  bool present() const { return chunk != kNone; }
};

class TextPool {
 public:
  PoolText add(std::string_view text);
  // REQUIRES: `at` came from this pool (or from one it adopted, moved on by the adoption's base).
  std::string_view at(PoolText at) const;
  std::optional<std::string_view> find(PoolText at) const {
    return at.present() ? std::optional<std::string_view>(this->at(at)) : std::nullopt;
  }

  // Moves `other`'s chunks to the end of this pool: what lay at chunk c there lies at chunk
  // base + c here, base being the answer.
  uint32_t adopt(TextPool&& other);
  // Gives back the room the last chunk has not used.
  void trim();
  // The bytes the chunks hold, used or not.
  uint64_t bytes() const { return bytes_; }

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    uint32_t size = 0;
    uint32_t capacity = 0;
  };
  std::vector<Chunk> chunks_;
  uint64_t bytes_ = 0;
};

}  // namespace quillmoor::guide
