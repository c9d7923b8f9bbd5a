// The URL session on libcurl: one easy handle per transfer, run on a serial queue of its own.
#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/url_session.h"

namespace quillmoor {

namespace {

// libcurl's global set-up has to come before the first easy handle. Sessions made at the same
// moment on several threads wait here until the one set-up is done.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the libcurl callbacks share with run() during one transfer. It lives on run()'s stack and
// is reached through a raw pointer, so it must stay in place until curl_easy_perform() returns.
struct Transfer {
  CURL* easy = nullptr;
  UrlSession::ChunkHandler onChunk;
  UrlSession::LengthHandler onLength;
  bool hasData = false;
  // Set when the chunk handler asked to stop; libcurl then reports a plain write error, and this
  // flag lets run() say "cancelled" instead.
  bool cancelled = false;
  std::string reason;    // the reason phrase of the last status line seen
  bool encoded = false;  // the last response seen declared a Content-Encoding other than identity
};

// Lowers `text` only, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Keeps the reason phrase of each HTTP status line and whether the response is content-encoded;
// the last response seen is the final one.
size_t readHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // In "HTTP/1.1 404 Not Found" the second space is at 12 and the reason is what follows it. A
    // status line without a second space leaves the reason empty.
    size_t code = line.find(' ');
    size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    transfer->reason.clear();
    // Headers of a redirect must not colour the response after it, which may declare no encoding
    // at all.
    transfer->encoded = false;
    if (reason != std::string_view::npos) transfer->reason.assign(trimmed(line.substr(reason + 1)));
  } else if (startsWithNoCase(line, "content-encoding:")) {
    std::string_view value = trimmed(line.substr(std::string_view("content-encoding:").size()));
    transfer->encoded = !value.empty() && !startsWithNoCase(value, "identity");
  }
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

// Tells the handler the body's expected length, when libcurl knows it and it counts the bytes the
// chunks carry.
void tellLength(Transfer& transfer) {
  // Taking the handler out first means it is tried once per transfer, even when the length turns
  // out to be unknown. A moved-from std::function has no specified state, hence the explicit null.
  UrlSession::LengthHandler onLength = std::move(transfer.onLength);
  transfer.onLength = nullptr;
  // With an encoded body the declared length counts compressed bytes, while the chunks carry
  // decoded ones.
  if (!onLength || transfer.encoded) return;
  curl_off_t length = -1;
  if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    onLength(static_cast<uint64_t>(length));
  }
}

size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  size_t bytes = size * count;
  // Set before the size is looked at, so an empty write counts as data too. The length is told
  // only ahead of the first chunk with bytes in it, so an empty body reports none.
  transfer->hasData = true;
  if (bytes == 0) return 0;
  if (transfer->onLength) tellLength(*transfer);
  if (!transfer->onChunk(std::span<const char>(data, bytes))) {
    transfer->cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) {
    std::string more(detail);
    while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.pop_back();
    // The detail is added in brackets unless it merely repeats the general message.
    if (more != text) text += " (" + more + ")";
  }
  return text;
}

// libcurl reads a file URL that names a directory as an empty body, and one that names a FIFO or
// a device as whatever comes out of it (or waits for ever). Only a regular file is a resource;
// anything else is a transfer error. A path that cannot be examined is left to libcurl, which
// reports it in its own words.
std::optional<TransferError> refuseNonRegularFile(const std::string& url) {
  // None means either that the URL may be fetched or that nothing could be found out about it;
  // run() goes on to libcurl in both cases.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), &curl_url_cleanup);
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* path = nullptr;
  std::optional<TransferError> refusal;
  if (curl_url_get(parts.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      std::string_view(scheme) == "file" &&
      curl_url_get(parts.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK) {
    struct stat info {};
    // stat() follows symbolic links, so a link to a directory is refused like the directory
    // itself.
    if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
      const char* what = S_ISDIR(info.st_mode)                            ? "a directory"
                         : S_ISFIFO(info.st_mode)                         ? "a FIFO"
                         : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                         : S_ISSOCK(info.st_mode)                         ? "a socket"
                                                                          : "a special file";
      refusal =
          TransferError{CURLE_FILE_COULDNT_READ_FILE, std::string("the file URL names ") + what +
                                                          ", not a regular file (" + path + ")"};
    }
  }
  // Both strings were allocated by libcurl. Either is still null when the checks above stopped
  // early, which curl_free() accepts.
  curl_free(scheme);
  curl_free(path);
  return refusal;
}

// Chunk and length handlers run on the transfer's own thread, completions on the one delegate
// queue of the session. Completions therefore run one at a time, and a slow one holds up those of
// other transfers. The object must be owned by a shared_ptr, since streamTask() calls
// shared_from_this().
class CurlUrlSession final : public UrlSession,
                             public std::enable_shared_from_this<CurlUrlSession> {
 public:
  explicit CurlUrlSession(Options options)
      : options_(options),
        delegateQueue_(dispatch::SerialQueue::create("quillmoor.url-session.delegate")) {
    initialiseCurlOnce();
  }

  void dataTask(const Url& url, DataCompletion done) override {
    // Shared by the chunk handler and the completion, which run on different threads. It needs no
    // lock because the completion is queued only after the last chunk was handled.
    auto body = std::make_shared<std::string>();
    streamTask(
        url,
        [body](std::span<const char> chunk) {
          body->append(chunk.data(), chunk.size());
          return true;
        },
        [body, done = std::move(done)](std::optional<TransferError> error, bool hasData,
                                       std::optional<HttpStatus>) {
          // Whatever arrived before the error is dropped with the body; the caller gets no partial
          // data.
          if (error) return done(std::nullopt, std::move(error));
          if (!hasData) return done(std::nullopt, std::nullopt);
          done(std::move(*body), std::nullopt);
        },
        LengthHandler{});
  }

  void streamTask(const Url& url, ChunkHandler onChunk, StreamCompletion done,
                  LengthHandler onLength) override {
    // libcurl would guess a scheme for a relative URL; a session only fetches absolute ones.
    if (url.scheme().empty()) {
      // Even this early failure goes through the delegate queue, so `done` does not run inside the
      // caller's own call.
      delegateQueue_->async([done = std::move(done)] {
        done(TransferError{CURLE_UNSUPPORTED_PROTOCOL, "unsupported URL"}, false, std::nullopt);
      });
      return;
    }
    // The local handle goes away on return, but the queue's state lives until its worker has run
    // the item.
    auto queue = dispatch::SerialQueue::create("quillmoor.url-session.transfer",
                                               dispatch::QualityOfService::kUtility);
    // `self` keeps the session, and with it options_ and the delegate queue, alive until the
    // transfer is over.
    queue->async([self = shared_from_this(), text = url.absoluteText(),
                  onChunk = std::move(onChunk), done = std::move(done),
                  onLength = std::move(onLength)]() mutable {
      self->run(text, std::move(onChunk), std::move(done), std::move(onLength));
    });
  }

 private:
  // Blocks the transfer's thread until the transfer ends. A refused file and a finished or failed
  // transfer all end by posting `done` to the delegate queue.
  void run(const std::string& url, ChunkHandler onChunk, StreamCompletion done,
           LengthHandler onLength) {
    if (std::optional<TransferError> refusal = refuseNonRegularFile(url)) {
      delegateQueue_->async([done = std::move(done), refusal = std::move(refusal)]() mutable {
        done(std::move(refusal), false, std::nullopt);
      });
      return;
    }
    Transfer transfer;
    transfer.onChunk = std::move(onChunk);
    transfer.onLength = std::move(onLength);
    // libcurl writes here during the transfer, so the buffer must outlast the handle. Zeroed, it
    // reads as "no detail" when nothing was written.
    char detail[CURL_ERROR_SIZE] = {};
    CURL* easy = curl_easy_init();
    transfer.easy = easy;
    // Stands when no handle could be made, so that case takes the common error path below.
    CURLcode code = CURLE_FAILED_INIT;
    std::optional<HttpStatus> status;
    if (easy) {
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
      // A redirect never leads to a local file.
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options_.maxRedirects);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
      // With CURL_BLOB_NOCOPY libcurl reads the bytes in place; they belong to options_, which
      // must not change or go away during the transfer.
      curl_blob authorities{const_cast<char*>(options_.trustedAuthoritiesPemForTests.data()),
                            options_.trustedAuthoritiesPemForTests.size(), CURL_BLOB_NOCOPY};
      if (authorities.len > 0) curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &authorities);
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
      // Transfers run on worker threads, where libcurl must not use signals for its timeouts.
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                       static_cast<long>(options_.connectTimeout.count()));
      // The transfer fails when it stays below this many bytes per second for the time set next.
      // libcurl reads that time, the connect timeout and the total limit as seconds.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedBytes);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(options_.lowSpeedTime.count()));
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(options_.maxDuration.count()));
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
      code = curl_easy_perform(easy);
      long responseCode = 0;
      // A file URL has no status. The "http" test covers https as well. A transfer that broke off
      // after its headers still reports its status, beside the error.
      if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &responseCode) == CURLE_OK &&
          responseCode > 0 && url.compare(0, 4, "http") == 0) {
        status = HttpStatus{responseCode, std::move(transfer.reason)};
      }
      curl_easy_cleanup(easy);
    }
    // The handlers' state now belongs to the completion alone.
    transfer.onChunk = nullptr;
    transfer.onLength = nullptr;
    std::optional<TransferError> error;
    if (code != CURLE_OK) {
      error = TransferError{static_cast<int>(code),
                            transfer.cancelled ? std::string("cancelled") : describe(code, detail)};
    }
    // Success with an empty body counts as data, so dataTask() then delivers an empty string, not
    // none.
    bool hasData = transfer.hasData || code == CURLE_OK;
    delegateQueue_->async([done = std::move(done), error = std::move(error), hasData,
                           status = std::move(status)]() mutable {
      done(std::move(error), hasData, std::move(status));
    });
  }

  Options options_;
  std::shared_ptr<dispatch::SerialQueue> delegateQueue_;
};

}  // namespace

std::string HttpStatus::text() const {
  // Gives "HTTP 404 Not Found", or just "HTTP 404" when the server sent no reason.
  std::string out = "HTTP " + std::to_string(code);
  if (!reason.empty()) out += " " + reason;
  return out;
}

std::shared_ptr<UrlSession> UrlSession::shared() {
  // Made at the first call, which the language guards against concurrent callers; the static
  // handle keeps the session for the rest of the program.
  static const std::shared_ptr<UrlSession> session = std::make_shared<CurlUrlSession>(Options{});
  return session;
}

std::shared_ptr<UrlSession> UrlSession::create(Options options) {
  return std::make_shared<CurlUrlSession>(options);
}

}  // namespace quillmoor
