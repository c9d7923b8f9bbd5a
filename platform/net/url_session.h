// The URL session: downloads the resource a URL names, off the caller's thread.
//
// Transfers follow redirects (http and https only), verify TLS certificates, accept compressed
// transfer encodings and allow the http, https and file schemes; any other scheme ends as a
// transfer error. Completions are delivered on the session's own serial delegate queue; the
// streaming form hands the body chunk by chunk, in order, from the transfer's own thread.
//
// A session with a cache (Options::cache; the shared session has one) keeps http and https
// responses on disk as a private HTTP cache does (http_cache.h, http_cache_policy.h): a fresh
// entry is served without a request, a stale one is revalidated with its validators, and a 304
// serves the stored body; the cache decides each of these (HttpCache::Exchange), the session
// carries the bytes. A body from the cache reaches the handlers exactly as a transfer of the
// same bytes would (the length told, the chunks in order, the status, the end); only the
// SourceHandler tells them apart. File URLs are never cached.
//
// When the server cannot be reached (refused, a name that does not resolve, TLS failed, no
// response before the time-out) or answers 5xx, a whole kept entry no older than the cache's
// maxStale is served in its place (the error page's body is never handed on), with one line to
// the diagnostics saying why and how old the copy is. A whole 200 becomes the entry only once
// the caller confirms it (ConfirmHandler): a body the caller could not use leaves the kept one.
//
// A transfer cut short after its headers (a reset, a short body, a time-out) keeps what it
// received when a strong validator names its bytes; it still ends as the transfer error it is.
// The next transfer of the URL asks for the rest (Range, If-Range) and, when the 206 continues
// the kept part exactly, hands the load the kept bytes and then the rest as one body: the whole
// length told, the chunks in order, the whole response's status. A 200, or a 206 that does not
// continue it, starts over; nothing of the part is handed on then.
//
// UrlSession is an interface so that tests can put a session that fails, stalls or truncates on
// command in place of the real one. All members are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/net/http_cache.h"
#include "platform/net/url.h"

namespace quillmoor {

namespace dispatch {
class SerialQueue;
}

// Why a transfer ended without a body: a kind a caller can act on (a kept copy stands in for an
// origin that cannot be reached; a cut transfer may be resumed) and a sentence for a person. The
// transport's own codes stay inside the session: it turns them into errors in one place.
struct TransferError {
  enum class Kind {
    kUnreachable,  // no response at all: refused, a name that does not resolve, TLS failed, a
                   // time-out before the response, a file that cannot be read
    kCut,          // a response began and did not end whole (reset, time-out, body cut short)
    kMalformed,    // a response the session cannot take (an encoding it cannot undo)
    kCancelled,    // the receiver of the body asked to stop
    kRefused,      // the session does not fetch what the URL names (its scheme, a special file,
                   // one redirect too many)
  };
  Kind kind = Kind::kUnreachable;
  std::string description;

  static TransferError unreachable(std::string description) {
    return {Kind::kUnreachable, std::move(description)};
  }
  static TransferError cut(std::string description) { return {Kind::kCut, std::move(description)}; }
  static TransferError malformed(std::string description) {
    return {Kind::kMalformed, std::move(description)};
  }
  static TransferError cancelled() { return {Kind::kCancelled, "cancelled"}; }
  static TransferError refused(std::string description) {
    return {Kind::kRefused, std::move(description)};
  }
};

// The status line of the final HTTP response (after redirects), for http and https transfers.
struct HttpStatus {
  long code = 0;
  std::string reason;  // the server's reason phrase as sent ("Not Found"); may be empty

  bool successful() const { return code >= 200 && code < 300; }
  // "HTTP 404 Not Found", or "HTTP 404" without a reason phrase.
  std::string text() const;
};

class UrlSession {
 public:
  // Receives one chunk of the body; answering false ends the transfer as cancelled.
  using ChunkHandler = std::function<bool(std::span<const char>)>;
  // Told once, before the first chunk, how many body bytes the transfer expects: the final
  // response's Content-Length, or a file's size. Not told when the length is unknown (a chunked or
  // close-delimited body), nor when the server compresses the transfer (Content-Encoding): the
  // chunks are then decoded bytes, which that length does not count. From the transfer's thread.
  using LengthHandler = std::function<void(uint64_t expectedBytes)>;
  // The end of a streamed transfer: an error, or none and whether a body arrived; and the HTTP
  // status of the final response, when the transfer got one.
  using StreamCompletion = std::function<void(std::optional<TransferError>, bool hasData,
                                              std::optional<HttpStatus> status)>;
  // Where a body comes from.
  enum class BodySource {
    kNetwork,         // transferred from the server
    kCacheUnchanged,  // the cache, after the server said the stored body is unchanged (304)
    kCacheFresh,      // the cache, while its entry was fresh: no request was made
    kKeptCopy,        // the cache, because the server could not give the body
    kResumed,         // the part kept from a cut transfer, then the rest from the server (206)
  };
  struct BodyOrigin {
    BodySource source = BodySource::kNetwork;
    // kKeptCopy: why ("the server could not be reached (Couldn't connect to server)", "the
    // server answered HTTP 503 Service Unavailable") and how long ago the copy was kept.
    std::string keptBecause;
    int64_t keptSecondsAgo = 0;
    // kResumed: the body bytes read from the kept part, and the bytes the server was asked for.
    uint64_t bytesKept = 0;
    uint64_t bytesMoved = 0;
  };
  // Told once, before the length and the first chunk, from the transfer's thread; not told when
  // no body arrives.
  using SourceHandler = std::function<void(const BodyOrigin& origin)>;
  // Asked once, from the transfer's thread, after the last chunk of a whole 200 from the network
  // that the cache would act on: whether the body is what the caller wanted. False leaves the
  // cache as it was. Not asked when none is given (the body is taken).
  using ConfirmHandler = std::function<bool()>;
  // The end of a whole-body transfer: optional data and optional error, as the transfer found them.
  using DataCompletion =
      std::function<void(std::optional<std::string> data, std::optional<TransferError> error)>;

  struct Options {
    std::chrono::seconds connectTimeout{30};
    // A transfer that moves fewer than lowSpeedBytes per second for lowSpeedTime ends as an error:
    // it stops a server that stalls or trickles for ever.
    long lowSpeedBytes = 1;
    std::chrono::seconds lowSpeedTime{60};
    // No transfer runs longer than this, whatever its speed: a server that trickles for ever
    // must not hold a load for ever. Zero for no limit.
    std::chrono::seconds maxDuration{30 * 60};
    long maxRedirects = 10;
    // For tests only: PEM certificates of the authorities to trust instead of the system's store,
    // so that a test can show a certificate from its own authority loading once trusted (and
    // failing while not). Empty, the system's store, in every real session.
    std::string trustedAuthoritiesPemForTests;
    // The HTTP cache the session keeps responses in; none: every transfer goes to the network and
    // nothing is kept. The shared session has defaultCache().
    std::optional<HttpCacheOptions> cache;
    // Where the session writes its own lines (a response it could not keep); empty: standard
    // error. The lines never hold a URL.
    std::function<void(std::string_view line)> diagnostics;
  };
  // The cache in the user's cache folder (defaultHttpCacheFolder()) with the default limit; when
  // the environment names no folder, a cache that keeps nothing and says so in one line.
  static HttpCacheOptions defaultCache();

  virtual ~UrlSession() = default;

  // Starts a transfer whose whole body is handed to `done` at the end.
  virtual void dataTask(const Url& url, DataCompletion done) = 0;
  // Starts a transfer whose body is handed to `onChunk` as it arrives; `done` is called once after
  // the last chunk. Chunks (and `onLength`, when given) come from the transfer's thread, `done`
  // from the delegate queue.
  virtual void streamTask(const Url& url, ChunkHandler onChunk, StreamCompletion done,
                          LengthHandler onLength = {}, SourceHandler onSource = {},
                          ConfirmHandler onConfirm = {}) = 0;

  // The process-wide session on libcurl, with the default cache.
  static std::shared_ptr<UrlSession> shared();
  // A session on libcurl with options of its own.
  static std::shared_ptr<UrlSession> create(Options options);
};

}  // namespace quillmoor
