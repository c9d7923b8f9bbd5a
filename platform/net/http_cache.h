// The URL session's HTTP cache on disk: responses kept between runs, private to the user. The
// cache decides; the session carries bytes. For each transfer the session opens an Exchange,
// which says what to do (serve a fresh entry, revalidate it, fetch), is told what the server
// answered and what came of the transfer, and decides what becomes of the entry.
//
// One folder (created 0700; every file in it 0600) holds, for each URL, a record of the response
// (status, the kept header fields, the body's length and checksum) and its body; the file names
// come from a 128-bit hash of the URL: the URL itself is never written, since guide URLs often
// carry an account's name and password (internal/cache_record.h has the names and the format).
//
// Careful on every read as on every write (internal/cache_files.h): only regular files of this
// user's with private modes, never through a link, never blocking. A folder that is not the
// user's, or that others may write, is not read at all; a file refused is never served, and one
// line says why. The folder's own name may be a link to a private folder of the user's.
//
// Crash-safe and shared by processes: every file is written under a temporary name beside its
// final one and renamed into place once whole; a body first, then the record that names it. No
// file is ever changed in place, so a reader holding a body open reads what it verified whatever
// other processes rename or remove meanwhile. The body's checksum (XXH3 of each 256 KiB block, then
// of the blocks' checksums in order: internal/body_checksum.h) is computed as the body is
// written, and the whole body is checked against it before its first byte is served, its blocks
// hashed by several threads at once: a damaged or cut-short entry is removed and never served. A
// body is read in pieces of kPieceBytes, never mapped or held whole.
//
// The body is written by a queue of the writer's own, a piece of kPieceBytes at a time: the
// transfer's thread only copies each chunk into the piece being filled.
//
// Bounded across processes: a writer reserves room for its body under the folder's lock before
// it writes (its temporary file is extended to what it reserved, so every process sees it),
// removing entries least recently used until the bodies kept and reserved fit the limit; a body
// that cannot fit is not kept. Temporary files whose writer is gone (its lock on them released,
// as when it was killed) are removed by the next process that uses the cache, save the first bytes
// of a body that recorded how far it came and check out against that record (see
// Writer::checkpointAs()), which become a part.
//
// A write that fails (a full disk, say) gives up with one line to the diagnostics and leaves the
// cache as it was. Every member is thread-safe; several objects, in several processes, may share
// one folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/net/http_cache_policy.h"

namespace quillmoor {

namespace http_cache {

// The steps of writing an entry, in order, as a fault seam sees them.
enum class WriteStep {
  kCreateBody,    // the temporary body is made
  kAppendBody,    // a piece of the body is written
  kRenameBody,    // the whole body is renamed into place
  kRenameRecord,  // the record that names it is renamed into place
};
// What a writer does at a step.
enum class FaultAction {
  kProceed,
  kFail,  // the step fails as on a full disk (ENOSPC): the writer gives up with its one line
  kStop,  // the writer stops there as a killed process would: its files stay as they lie
};
// Asked before each step of every writer of a cache: tests put one in place to fail or stop a
// writer on command. Called from the transfer's thread, and for kAppendBody (once a piece) from
// the writer's queue.
class WriteFaults {
 public:
  virtual ~WriteFaults() = default;
  virtual FaultAction before(WriteStep step) = 0;
};

}  // namespace http_cache

struct HttpCacheOptions {
  static constexpr uint64_t kDefaultSizeLimit = uint64_t{4} << 30;  // 4 GiB

  std::string folder;
  // The most bytes of bodies kept. Never more than a quarter of the space the file system has
  // for the cache (its free space and what the cache holds), whatever this says.
  uint64_t sizeLimit = kDefaultSizeLimit;
  // When the server cannot be reached or answers 5xx, a whole kept entry no older than this is
  // served in place of the answer; zero never does.
  std::chrono::seconds maxStale{std::chrono::hours(24 * 7)};
  // Set, with no folder, when the environment names no cache folder: why, said in one line at
  // the first transfer that would have used the cache.
  std::string unavailable;
  // For tests: asked before each step of every write (see WriteFaults); none in real sessions.
  std::shared_ptr<http_cache::WriteFaults> faults;
};

// "$XDG_CACHE_HOME/quillmoor", or "$HOME/.cache/quillmoor" when XDG_CACHE_HOME is not set to an
// absolute path (a relative one is ignored, as XDG says); none when neither gives an absolute
// folder.
std::optional<std::string> defaultHttpCacheFolder();

class HttpCache {
 public:
  using Diagnostics = std::function<void(std::string_view line)>;
  // Bodies are read, checked and served in pieces of this size.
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
    // Reads the whole body, a piece at a time, and checks it against its checksum.
    bool verified() const;
    // Hands the body to `piece` in order, in pieces of kPieceBytes; stops when it answers false
    // or a read fails. True when every piece was handed on.
    // REQUIRES: verified() answered true.
    bool serve(const std::function<bool(std::span<const char>)>& piece) const;

   private:
    friend class HttpCache;
    Entry() = default;

    http_cache::StoredResponse response_;
    std::string bodyName_;
    uint64_t checksum_ = 0;
    uint64_t size_ = 0;
    int fd_ = -1;  // the body, open
  };

  // The entry stored for `url`, or none. A record that cannot be read, or whose body is missing or
  // of the wrong length, is removed; a file refused (see above) is left and named in one line.
  // Counts as a use (least recently used goes first).
  std::optional<Entry> open(const std::string& url);
  // Removes what is stored for `url`.
  void drop(const std::string& url);
  // The part of a body of `url`'s kept when its transfer was cut short, as open() finds an
  // entry; its response's toldLength is the whole body's length. Never a whole entry.
  std::optional<Entry> openPartial(const std::string& url);
  void dropPartial(const std::string& url);
  // Stores `response` as the record of `url`'s entry, keeping the body `entry` has (after a 304).
  void refresh(const std::string& url, const Entry& entry, http_cache::StoredResponse response);

  // A whole body written under its temporary name, waiting to become the entry. Dropped
  // unconfirmed, it is removed and the entry kept before stays.
  class StagedBody {
   public:
    ~StagedBody();
    StagedBody(StagedBody&&) noexcept;
    // Renames the body and its record into place, replacing any earlier entry of the URL.
    void confirm();

   private:
    friend class HttpCache;
    struct State;
    explicit StagedBody(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };

  // Writes one body as it arrives. Abandoned (nothing kept) unless finished and confirmed.
  class Writer {
   public:
    ~Writer();
    // Takes a copy of `bytes` to be written; waits only while eight pieces (2 MiB) wait to be.
    // False once the writer has given up: too large, or a write failed (one line written); a
    // failure of a piece still waiting is told by a later call, or by finish().
    bool append(std::span<const char> bytes);
    // The whole body, staged with the record it will have; none when the writer gave up.
    std::optional<StagedBody> finish(http_cache::StoredResponse response);
    // The body so far, cut short, kept as the URL's partial entry (replacing an earlier one) with
    // the whole response's record; false when the writer gave up or the part could not be kept.
    bool keepPartial(http_cache::StoredResponse response);
    // From now on records, now and then as the body grows, how far it is: its length so far and
    // the checksum of those bytes, with `response` as the record a part of it would have. A writer
    // killed mid-body then leaves a part that the next process to use the cache keeps once its
    // bytes check out (see sweep()). Only for a body that could become a part.
    void checkpointAs(http_cache::StoredResponse response);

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

  // One transfer's dealings with the cache; see Exchange below.
  class Exchange;
  std::unique_ptr<Exchange> exchange(const std::string& url);

  // The bytes of bodies kept and reserved now, and the limit in force now.
  uint64_t bytesHeld() const;
  uint64_t effectiveLimit() const;

 private:
  struct Folder;
  std::optional<Entry> openRecord(const std::string& url, bool partial);
  void dropRecord(const std::string& url, bool partial);
  std::optional<Folder> readableFolder();
  std::optional<Folder> writableFolder();
  void sweepOnce(int folder);
  void sweep(int folder);
  bool reserve(int folder, const std::string& ownTemporary, uint64_t total);
  void trim(int folder, uint64_t needed, const std::string& ownTemporary);
  enum class RecordWritten { kYes, kFailed, kStopped };
  RecordWritten writeRecord(int folder, const std::string& record,
                            const http_cache::StoredResponse& response, const std::string& bodyName,
                            uint64_t size, uint64_t checksum);
  void warn(const std::string& what, int error);
  // Says why something of the cache is not used: each distinct line once for this object, so
  // that a refused folder is one line however often it is asked.
  void refused(const std::string& what, const std::string& why) EXCLUDES(saidMutex_);
  void sayOnce(const std::string& line) EXCLUDES(saidMutex_);
  http_cache::FaultAction fault(http_cache::WriteStep step);

  HttpCacheOptions options_;
  Diagnostics diagnostics_;
  std::once_flag swept_;
  Mutex saidMutex_;
  std::set<std::string> said_ GUARDED_BY(saidMutex_);
};

// What one transfer does about the cache. The session makes one for each http or https transfer
// when it has a cache, and follows it:
//   plan()            before the request: serve entry() as it is, ask with requestFields(), or
//                     fetch without conditions;
//   bodyStarts()      at the first byte of the final response's body, with that response: it
//                     says whether the body goes on, and whether a kept part goes first
//                     (servePart());
//   bodyBytes()       with every chunk of it, as the load is handed it;
//   requestEnded()    once the request ended, whole or not: answers what comes next.
// Used by one transfer's thread at a time; the cache must outlive it.
class HttpCache::Exchange {
 public:
  enum class Plan {
    kServeFresh,  // entry() is fresh: serve it, ask nothing
    kRevalidate,  // ask with requestFields(); a 304 that matches serves entry()
    kFetch,       // ask without conditions
    kResume,      // ask for the rest of part() with requestFields(); a 206 that continues it
                  // is handed on after the part's bytes, as one whole body
  };
  // The final response, as the session saw it.
  struct Response {
    long status = 0;
    std::string reason;
    http_cache::HeaderFields headers;  // every field, in the order received
    bool redirected = false;
    // The body length the session told the load, and the body bytes expected (none when
    // unknown, or when the transfer is content-encoded and the length counts other bytes).
    std::optional<uint64_t> toldLength;
    std::optional<uint64_t> expectedBytes;
    int64_t requestTime = 0;  // Unix seconds
    int64_t responseTime = 0;
  };
  // How the request ended, as the transport saw it.
  enum class Ending {
    kWhole,        // the response arrived whole
    kCut,          // the body (or the response) ended early: reset, timeout, a short body
    kCancelled,    // the load stopped it
    kUnreachable,  // no response at all: refused, a name that does not resolve, TLS failed
  };
  // What becomes of the body that starts.
  enum class BodyStart {
    kHandOn,    // hand it on as it comes
    kWithhold,  // take it in, hand none of it on: a kept copy will be served instead
    kResumed,   // it continues part(): hand on servePart() first, then the body, as one body
    kRefuse,    // a 206 that does not continue part(): stop the transfer; nothing was handed on
  };
  enum class Next {
    kDone,        // hand the transfer's own outcome on (after confirmBody(), for a whole 200)
    kServeEntry,  // serve entry() as the body: the server said it is unchanged
    kFetchAgain,  // ask again, now without conditions (plan() is kFetch)
    kServeKept,   // serve entry() as the body: the server could not give one (keptCopy() says why)
  };
  // A resumed body: the bytes kept from the cut transfer and the bytes the 206 brings, and the
  // response the whole body had.
  struct Resumed {
    uint64_t bytesKept = 0;
    uint64_t bytesToMove = 0;
    http_cache::StoredResponse response;
  };
  // Why a kept copy is served in the server's place, and how old it is.
  struct KeptCopy {
    std::string reason;  // "the server could not be reached (...)" or "the server answered ..."
    int64_t keptSecondsAgo = 0;
  };

  Exchange(HttpCache& cache, std::string url, std::optional<Entry> entry, Plan plan,
           std::optional<Entry> part = std::nullopt);
  ~Exchange();

  Plan plan() const { return plan_; }
  const Entry* entry() const { return entry_ ? &*entry_ : nullptr; }
  // The verified part of a cut body that kResume asks the rest of.
  const Entry* part() const { return part_ ? &*part_ : nullptr; }
  std::vector<std::string> requestFields() const;

  // Answers whether the body goes on to the load: not when the server failed (5xx) and a kept
  // copy will be served instead.
  BodyStart bodyStarts(const Response& response);
  void bodyBytes(std::span<const char> bytes);
  // After kResumed: hands the kept part to `piece` in order (and keeps it with the new body);
  // true when every piece was handed on.
  bool servePart(const std::function<bool(std::span<const char>)>& piece);
  // After kResumed: what the load is told of the whole body.
  const std::optional<Resumed>& resumed() const { return resumed_; }
  // `response`: the final response when one arrived (a 304 has no body, so this is where it is
  // seen), or none; `failure`: the transport's words for an ending other than kWhole. Answering
  // kServeKept, it has written the kept copy's one line.
  Next requestEnded(Ending ending, const std::optional<Response>& response,
                    std::string_view failure = {});
  // After kServeKept: why, and the copy's age.
  const KeptCopy& keptCopy() const { return kept_; }
  // After kDone for a whole 200: whether the load took the body for what it asked (a guide it
  // could read). Only then does the body replace the entry (or, when it may not be kept, the
  // entry go); otherwise the entry stays as it was. Without a call, nothing changes.
  void confirmBody(bool taken);
  bool awaitingConfirmation() const { return awaitingConfirmation_; }

 private:
  // A whole entry no older than the staleness the cache allows, to serve in a failed server's
  // place.
  bool keptCopyUsable() const;
  Next serveKept(std::string reason);
  void checkpointIfItCouldBeAPart(const Response& response);

  HttpCache& cache_;
  std::string url_;
  std::optional<Entry> entry_;
  Plan plan_;
  std::optional<Entry> part_;
  std::optional<Resumed> resumed_;
  bool refusedPart_ = false;  // a 206 did not continue the part: it goes, and the fetch is whole
  std::unique_ptr<Writer> writer_;
  http_cache::StoredResponse stored_;  // what the writer's entry will say
  // A whole 200 waiting for confirmBody(): its body staged, or (none) the entry to drop.
  std::optional<StagedBody> staged_;
  bool awaitingConfirmation_ = false;
  bool withholding_ = false;  // a failed server's body is not handed on
  KeptCopy kept_;
};

}  // namespace quillmoor
