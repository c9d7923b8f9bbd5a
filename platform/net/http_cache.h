// The URL session's HTTP cache on disk: responses kept between runs, private to the user.
//
// One folder (created 0700; every file in it 0600) holds, for each URL, a record of the response
// (`<key>.meta`: status, the kept header fields, the body's length and checksum) and its body
// (`<key>-<random>.body`). The key is a 128-bit hash of the URL: the URL itself is never written,
// since guide URLs often carry an account's name and password.
//
// Crash-safe and shared by processes: every file is written under a temporary name beside its
// final one and renamed into place once whole; a body first, then the record that names it. No
// file is ever changed in place, so a reader holding a body open reads what it verified whatever
// other processes rename or remove meanwhile. The body's checksum (XXH3, 64 bits) is computed as
// the body is written, and the whole body is checked against it before its first byte is served:
// a damaged or cut-short entry is removed and never served.
//
// Bounded: after each write, entries least recently used are removed until the bodies kept fit
// the limit; a body larger than the limit is not kept. Temporary files of writers that died are
// removed once untouched for kAbandonedAfter.
//
// A write that fails (a full disk, say) gives up with one line to the diagnostics and leaves the
// cache as it was; reading never writes a line. Every member is thread-safe; several objects, in
// several processes, may share one folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/net/http_cache_policy.h"

namespace quillmoor {

struct HttpCacheOptions {
  static constexpr uint64_t kDefaultSizeLimit = uint64_t{4} << 30;  // 4 GiB

  std::string folder;
  // The most bytes of bodies kept. Never more than a quarter of the space the file system has
  // for the cache (its free space and what the cache holds), whatever this says.
  uint64_t sizeLimit = kDefaultSizeLimit;
  // When the server cannot be reached or answers 5xx, a whole kept entry no older than this is
  // served in place of the answer; zero never does.
  std::chrono::seconds maxStale{std::chrono::hours(24 * 7)};
};

// "$XDG_CACHE_HOME/quillmoor", or "$HOME/.cache/quillmoor" when XDG_CACHE_HOME is not set to an
// absolute path; none when neither gives an absolute folder.
std::optional<std::string> defaultHttpCacheFolder();

class HttpCache {
 public:
  using Diagnostics = std::function<void(std::string_view line)>;
  static constexpr std::chrono::minutes kAbandonedAfter{10};
  // Bodies are served in pieces of this size.
  static constexpr size_t kPieceBytes = 256 * 1024;

  // The folder is made when the first entry is written.
  HttpCache(HttpCacheOptions options, Diagnostics diagnostics);
  ~HttpCache();
  HttpCache(const HttpCache&) = delete;
  HttpCache& operator=(const HttpCache&) = delete;

  const std::string& folder() const { return options_.folder; }

  // A stored entry, open for reading; it stays readable whatever happens to the folder.
  class Entry {
   public:
    ~Entry();
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&& other) noexcept;

    const http_cache::StoredResponse& response() const { return response_; }
    uint64_t size() const { return size_; }
    // Reads the whole body and checks it against its checksum.
    bool verified() const;
    // Hands the body to `piece` in order, in pieces of kPieceBytes; stops when it answers false.
    // REQUIRES: verified() answered true.
    bool serve(const std::function<bool(std::span<const char>)>& piece) const;

   private:
    friend class HttpCache;
    Entry() = default;

    http_cache::StoredResponse response_;
    std::string bodyName_;
    uint64_t checksum_ = 0;
    uint64_t size_ = 0;
    const char* data_ = nullptr;  // the body, mapped
  };

  // The entry stored for `url`, or none. A record that cannot be read, or whose body is missing or
  // of the wrong length, is removed. Counts as a use (least recently used goes first).
  std::optional<Entry> open(const std::string& url);
  // Removes what is stored for `url`.
  void drop(const std::string& url);
  // Stores `response` as the record of `url`'s entry, keeping the body `entry` has (after a 304).
  void refresh(const std::string& url, const Entry& entry, http_cache::StoredResponse response);

  // Writes one body as it arrives. Abandoned (nothing kept) unless committed.
  class Writer {
   public:
    ~Writer();
    // False once the writer has given up: too large, or a write failed (one line written).
    bool append(std::span<const char> bytes);
    // Renames the body and its record into place, replacing any earlier entry of the URL, then
    // keeps the cache within its limit.
    void commit(http_cache::StoredResponse response);

   private:
    friend class HttpCache;
    struct State;
    explicit Writer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  // A writer for `url`'s body, or none when a body of `expectedBytes` cannot be kept (larger than
  // the limit) or the folder cannot be used (one line written).
  std::unique_ptr<Writer> startWriting(const std::string& url,
                                       std::optional<uint64_t> expectedBytes);

  // The bytes of bodies kept now, and the limit in force now.
  uint64_t bytesHeld() const;
  uint64_t effectiveLimit() const;

 private:
  std::string pathOf(std::string_view name) const;
  bool prepareFolder();
  void writeRecord(const std::string& key, const http_cache::StoredResponse& response,
                   const std::string& bodyName, uint64_t size, uint64_t checksum);
  void trim();
  void warn(const std::string& what, int error);

  HttpCacheOptions options_;
  Diagnostics diagnostics_;
};

}  // namespace quillmoor
