// The URL session on libcurl: one easy handle per transfer, run on a serial queue of its own.
#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/diagnostic_line.h"
#include "platform/net/http_cache.h"
#include "platform/net/url_session.h"

namespace quillmoor {

namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int64_t unixNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

using Exchange = HttpCache::Exchange;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// One URL, parsed once: libcurl is handed the parse, the session reads its scheme and path.
struct ParsedUrl {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts{curl_url(), &curl_url_cleanup};
  std::string text;
  std::string scheme;  // lower case; empty when libcurl could not parse the text
  std::string path;    // %-decoded

  explicit ParsedUrl(std::string url) : text(std::move(url)) {
    // Any scheme parses here: the transfer refuses the ones it does not allow, in its own words.
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, text.c_str(),
                               CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
      return;
    }
    char* value = nullptr;
    if (curl_url_get(parts.get(), CURLUPART_SCHEME, &value, 0) == CURLUE_OK) scheme = value;
    curl_free(value);
    value = nullptr;
    if (curl_url_get(parts.get(), CURLUPART_PATH, &value, CURLU_URLDECODE) == CURLUE_OK) {
      path = value;
    }
    curl_free(value);
  }
  bool isHttp() const { return scheme == "http" || scheme == "https"; }
};

struct Transfer {
  CURL* easy = nullptr;
  UrlSession::ChunkHandler onChunk;
  UrlSession::LengthHandler onLength;
  UrlSession::SourceHandler onSource;
  UrlSession::ConfirmHandler onConfirm;
  bool hasData = false;
  bool withheld = false;  // this response's body is not the load's (the cache serves a kept copy)
  bool resumed = false;   // this response's body continues the part the cache kept
  bool cancelled = false;
  std::string reason;  // the reason phrase of the last status line seen
  int64_t requestTime = 0;
  Exchange* exchange = nullptr;  // the cache's say in this transfer, when it has one
};

// libcurl's header API gives every field but not the status line's reason phrase: that alone is
// read here.
size_t readStatusLine(char* data, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const size_t code = line.find(' ');
    const size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    transfer->reason.clear();
    if (reason != std::string_view::npos) {
      std::string_view text = line.substr(reason + 1);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
      }
      transfer->reason.assign(text);
    }
  }
  return size * count;
}

// The header fields of the last response libcurl received (the final one, after redirects).
http_cache::HeaderFields lastResponseFields(CURL* easy) {
  http_cache::HeaderFields fields;
  curl_header* previous = nullptr;
  while (curl_header* field = curl_easy_nextheader(easy, CURLH_HEADER, -1, previous)) {
    fields.emplace_back(field->name, field->value);
    previous = field;
  }
  return fields;
}

// Whether the last response is content-encoded: its chunks are then decoded bytes, which its
// Content-Length does not count.
bool isEncoded(CURL* easy) {
  curl_header* field = nullptr;
  if (curl_easy_header(easy, "Content-Encoding", 0, CURLH_HEADER, -1, &field) != CURLHE_OK) {
    return false;
  }
  std::string_view value = field->value;
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return !value.empty() && !startsWithNoCase(value, "identity");
}

// The body length a transfer tells its load: the final response's Content-Length, or a file's
// size, when it counts the bytes the chunks carry.
std::optional<uint64_t> bodyLength(CURL* easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0 || isEncoded(easy)) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(length);
}

// The final response as the cache is told it.
Exchange::Response responseOf(const Transfer& transfer) {
  Exchange::Response response;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &response.status);
  response.reason = transfer.reason;
  response.headers = lastResponseFields(transfer.easy);
  long redirects = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  response.redirected = redirects > 0;
  response.expectedBytes = bodyLength(transfer.easy);
  response.requestTime = transfer.requestTime;
  response.responseTime = unixNow();
  return response;
}

size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  size_t bytes = size * count;
  if (bytes == 0) {
    transfer->hasData = true;
    return 0;
  }
  if (transfer->withheld) return bytes;
  if (!transfer->hasData) {
    std::optional<uint64_t> length = bodyLength(transfer->easy);
    if (transfer->exchange) {
      Exchange::Response response = responseOf(*transfer);
      response.toldLength = length;
      switch (transfer->exchange->bodyStarts(response)) {
        case Exchange::BodyStart::kHandOn:
          break;
        case Exchange::BodyStart::kWithhold:
          transfer->withheld = true;
          return bytes;
        case Exchange::BodyStart::kRefuse:
          transfer->withheld = true;
          return CURL_WRITEFUNC_ERROR;
        case Exchange::BodyStart::kResumed:
          transfer->resumed = true;
          break;
      }
    }
    transfer->hasData = true;
    if (transfer->resumed) {
      // The load is told of the whole body, and handed the kept part before the rest.
      const Exchange::Resumed& resumed = *transfer->exchange->resumed();
      UrlSession::BodyOrigin origin;
      origin.source = UrlSession::BodySource::kResumed;
      origin.bytesKept = resumed.bytesKept;
      origin.bytesMoved = resumed.bytesToMove;
      if (transfer->onSource) transfer->onSource(origin);
      length = resumed.response.toldLength;
    } else if (transfer->onSource) {
      transfer->onSource({});
    }
    if (transfer->onLength && length) transfer->onLength(*length);
    transfer->onLength = nullptr;
    if (transfer->resumed && !transfer->exchange->servePart(transfer->onChunk)) {
      transfer->cancelled = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (!transfer->onChunk(std::span<const char>(data, bytes))) {
    transfer->cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer->exchange) transfer->exchange->bodyBytes(std::span<const char>(data, bytes));
  return bytes;
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) {
    std::string more(detail);
    while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.pop_back();
    if (more != text) text += " (" + more + ")";
  }
  return text;
}

// libcurl reads a file URL that names a directory as an empty body, and one that names a FIFO or
// a device as whatever comes out of it (or waits for ever). Only a regular file is a resource;
// anything else is a transfer error. A path that cannot be examined is left to libcurl, which
// reports it in its own words.
std::optional<TransferError> refuseNonRegularFile(const ParsedUrl& url) {
  if (url.scheme != "file") return std::nullopt;
  struct stat info {};
  if (::stat(url.path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  const char* what = S_ISDIR(info.st_mode)                            ? "a directory"
                     : S_ISFIFO(info.st_mode)                         ? "a FIFO"
                     : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                     : S_ISSOCK(info.st_mode)                         ? "a socket"
                                                                      : "a special file";
  return TransferError::refused(std::string("the file URL names ") + what +
                                ", not a regular file (" + url.path + ")");
}

UrlSession::BodyOrigin originOf(UrlSession::BodySource source) {
  UrlSession::BodyOrigin origin;
  origin.source = source;
  return origin;
}

UrlSession::BodyOrigin keptOrigin(const Exchange::KeptCopy& kept) {
  UrlSession::BodyOrigin origin = originOf(UrlSession::BodySource::kKeptCopy);
  origin.keptBecause = kept.reason;
  origin.keptSecondsAgo = kept.keptSecondsAgo;
  return origin;
}

// How a request ended, in the cache's terms.
Exchange::Ending endingOf(CURLcode code, bool cancelled, bool gotResponse) {
  if (code == CURLE_OK) return Exchange::Ending::kWhole;
  if (cancelled) return Exchange::Ending::kCancelled;
  return gotResponse ? Exchange::Ending::kCut : Exchange::Ending::kUnreachable;
}

class CurlUrlSession final : public UrlSession,
                             public std::enable_shared_from_this<CurlUrlSession> {
 public:
  explicit CurlUrlSession(Options options)
      : options_(std::move(options)),
        delegateQueue_(dispatch::SerialQueue::create("quillmoor.url-session.delegate")) {
    initialiseCurlOnce();
    if (options_.cache) {
      auto diagnostics = options_.diagnostics;
      if (!diagnostics) {
        diagnostics = [](std::string_view line) { writeDiagnosticLine(stderr, line); };
      }
      cache_ = std::make_unique<HttpCache>(*options_.cache, std::move(diagnostics));
    }
  }

  void dataTask(const Url& url, DataCompletion done) override {
    auto body = std::make_shared<std::string>();
    streamTask(
        url,
        [body](std::span<const char> chunk) {
          body->append(chunk.data(), chunk.size());
          return true;
        },
        [body, done = std::move(done)](std::optional<TransferError> error, bool hasData,
                                       std::optional<HttpStatus>) {
          if (error) return done(std::nullopt, std::move(error));
          if (!hasData) return done(std::nullopt, std::nullopt);
          done(std::move(*body), std::nullopt);
        },
        LengthHandler{}, SourceHandler{}, ConfirmHandler{});
  }

  void streamTask(const Url& url, ChunkHandler onChunk, StreamCompletion done,
                  LengthHandler onLength, SourceHandler onSource,
                  ConfirmHandler onConfirm) override {
    // libcurl would guess a scheme for a relative URL; a session only fetches absolute ones.
    if (url.scheme().empty()) {
      delegateQueue_->async([done = std::move(done)] {
        done(TransferError::refused("unsupported URL"), false, std::nullopt);
      });
      return;
    }
    auto queue = dispatch::SerialQueue::create("quillmoor.url-session.transfer",
                                               dispatch::QualityOfService::kUtility);
    queue->async([self = shared_from_this(), text = url.absoluteText(),
                  onChunk = std::move(onChunk), done = std::move(done),
                  onLength = std::move(onLength), onSource = std::move(onSource),
                  onConfirm = std::move(onConfirm)]() mutable {
      Transfer transfer;
      transfer.onChunk = std::move(onChunk);
      transfer.onLength = std::move(onLength);
      transfer.onSource = std::move(onSource);
      transfer.onConfirm = std::move(onConfirm);
      self->run(text, transfer, std::move(done));
    });
  }

 private:
  // How one request ended.
  struct Ending {
    CURLcode code = CURLE_FAILED_INIT;
    std::string detail;
    std::optional<HttpStatus> status;
    std::optional<Exchange::Response> response;  // the final response, for the cache
  };

  // The one place where libcurl's codes become the session's errors.
  static TransferError errorOf(const Ending& ending, bool cancelled) {
    const std::string description = describe(ending.code, ending.detail.c_str());
    if (!cancelled) {
      switch (ending.code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_TOO_MANY_REDIRECTS:
          return TransferError::refused(description);
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WEIRD_SERVER_REPLY:
          return TransferError::malformed(description);
        default:
          break;
      }
    }
    switch (endingOf(ending.code, cancelled, ending.status.has_value())) {
      case Exchange::Ending::kCancelled:
        return TransferError::cancelled();
      case Exchange::Ending::kCut:
        return TransferError::cut(description);
      default:
        return TransferError::unreachable(description);
    }
  }

  void run(const std::string& text, Transfer& transfer, StreamCompletion done) {
    const ParsedUrl url(text);
    if (std::optional<TransferError> refusal = refuseNonRegularFile(url)) {
      return finish(transfer, std::move(done), std::move(refusal), false, std::nullopt);
    }
    std::unique_ptr<Exchange> exchange;
    if (cache_ && url.isHttp()) exchange = cache_->exchange(url.text);
    if (exchange && exchange->plan() == Exchange::Plan::kServeFresh) {
      return serveEntry(*exchange->entry(), originOf(BodySource::kCacheFresh), transfer,
                        std::move(done));
    }
    transfer.exchange = exchange.get();
    Ending ending;
    for (;;) {
      ending =
          perform(url, transfer, exchange ? exchange->requestFields() : std::vector<std::string>{});
      if (!exchange) break;
      const Exchange::Next next = exchange->requestEnded(
          endingOf(ending.code, transfer.cancelled, ending.status.has_value()), ending.response,
          curl_easy_strerror(ending.code));
      if (next == Exchange::Next::kServeEntry) {
        return serveEntry(*exchange->entry(), originOf(BodySource::kCacheUnchanged), transfer,
                          std::move(done));
      }
      if (next == Exchange::Next::kServeKept) {
        return serveEntry(*exchange->entry(), keptOrigin(exchange->keptCopy()), transfer,
                          std::move(done));
      }
      if (next == Exchange::Next::kDone) break;
    }
    // A whole body is the cache's only once the load says it is what it asked for.
    if (exchange && exchange->awaitingConfirmation()) {
      exchange->confirmBody(!transfer.onConfirm || transfer.onConfirm());
    }
    std::optional<TransferError> error;
    if (ending.code != CURLE_OK) error = errorOf(ending, transfer.cancelled);
    const bool hasData = transfer.hasData || ending.code == CURLE_OK;
    if (transfer.resumed && ending.status) {
      // A resumed body is the whole response's: its status, not the 206's.
      const http_cache::StoredResponse& whole = exchange->resumed()->response;
      ending.status = HttpStatus{whole.status, whole.reason};
    }
    finish(transfer, std::move(done), std::move(error), hasData, std::move(ending.status));
  }

  // One request, its body handed on as it arrives, with `fields` added to it.
  Ending perform(const ParsedUrl& url, Transfer& transfer, const std::vector<std::string>& fields) {
    Ending ending;
    char detail[CURL_ERROR_SIZE] = {};
    CURL* easy = curl_easy_init();
    if (!easy) return ending;
    transfer.easy = easy;
    transfer.requestTime = unixNow();
    transfer.withheld = false;
    transfer.resumed = false;
    curl_slist* list = nullptr;
    for (const std::string& field : fields) list = curl_slist_append(list, field.c_str());
    if (!url.scheme.empty()) {
      curl_easy_setopt(easy, CURLOPT_CURLU, url.parts.get());
    } else {
      curl_easy_setopt(easy, CURLOPT_URL, url.text.c_str());  // libcurl says what is wrong
    }
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A redirect never leads to a local file.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options_.maxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_blob authorities{const_cast<char*>(options_.trustedAuthoritiesPemForTests.data()),
                          options_.trustedAuthoritiesPemForTests.size(), CURL_BLOB_NOCOPY};
    if (authorities.len > 0) curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &authorities);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedBytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options_.lowSpeedTime.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(options_.maxDuration.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readStatusLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    if (list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    ending.code = curl_easy_perform(easy);
    ending.detail = detail;
    long responseCode = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &responseCode) == CURLE_OK &&
        responseCode > 0 && url.isHttp()) {
      ending.status = HttpStatus{responseCode, transfer.reason};
      if (transfer.exchange) ending.response = responseOf(transfer);
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(list);
    transfer.easy = nullptr;
    return ending;
  }

  // Hands a verified entry's body on as a transfer of the same bytes would.
  void serveEntry(const HttpCache::Entry& entry, const BodyOrigin& origin, Transfer& transfer,
                  StreamCompletion done) {
    const http_cache::StoredResponse& response = entry.response();
    if (transfer.onSource) transfer.onSource(origin);
    if (transfer.onLength && response.toldLength) transfer.onLength(*response.toldLength);
    std::optional<TransferError> error;
    if (!entry.serve(transfer.onChunk)) {
      error = TransferError::cancelled();
    }
    finish(transfer, std::move(done), std::move(error), true,
           HttpStatus{response.status, response.reason});
  }

  void finish(Transfer& transfer, StreamCompletion done, std::optional<TransferError> error,
              bool hasData, std::optional<HttpStatus> status) {
    // The handlers' state now belongs to the completion alone.
    transfer.onChunk = nullptr;
    transfer.onLength = nullptr;
    transfer.onSource = nullptr;
    transfer.onConfirm = nullptr;
    delegateQueue_->async([done = std::move(done), error = std::move(error), hasData,
                           status = std::move(status)]() mutable {
      done(std::move(error), hasData, std::move(status));
    });
  }

  Options options_;
  std::unique_ptr<HttpCache> cache_;
  std::shared_ptr<dispatch::SerialQueue> delegateQueue_;
};

}  // namespace

std::string HttpStatus::text() const {
  std::string out = "HTTP " + std::to_string(code);
  if (!reason.empty()) out += " " + reason;
  return out;
}

HttpCacheOptions UrlSession::defaultCache() {
  HttpCacheOptions cache;
  if (std::optional<std::string> folder = defaultHttpCacheFolder()) {
    cache.folder = std::move(*folder);
  } else {
    cache.unavailable =
        "HTTP cache: no cache folder (HOME is not set, and XDG_CACHE_HOME is not an absolute "
        "path); guides are not kept between runs";
  }
  return cache;
}

std::shared_ptr<UrlSession> UrlSession::shared() {
  static const std::shared_ptr<UrlSession> session = [] {
    Options options;
    options.cache = defaultCache();
    return std::make_shared<CurlUrlSession>(std::move(options));
  }();
  return session;
}

std::shared_ptr<UrlSession> UrlSession::create(Options options) {
  return std::make_shared<CurlUrlSession>(std::move(options));
}

}  // namespace quillmoor
