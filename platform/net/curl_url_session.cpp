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

struct Transfer {
  CURL* easy = nullptr;
  UrlSession::ChunkHandler onChunk;
  UrlSession::LengthHandler onLength;
  UrlSession::SourceHandler onSource;
  bool hasData = false;
  bool cancelled = false;
  std::string reason;    // the reason phrase of the last status line seen
  bool encoded = false;  // the last response seen declared a Content-Encoding other than identity
  http_cache::HeaderFields headers;  // the header fields of the last response seen
  std::optional<uint64_t> toldLength;

  // Keeping the body in the cache, when the session has one and the URL is http or https.
  HttpCache* cache = nullptr;
  const std::string* url = nullptr;
  int64_t requestTime = 0;
  std::unique_ptr<HttpCache::Writer> writer;
  http_cache::StoredResponse stored;  // what the writer's entry will say
};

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
    size_t code = line.find(' ');
    size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    transfer->reason.clear();
    transfer->encoded = false;
    if (reason != std::string_view::npos) transfer->reason.assign(trimmed(line.substr(reason + 1)));
    transfer->headers.clear();
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    transfer->headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  if (startsWithNoCase(line, "content-encoding:")) {
    std::string_view value = trimmed(line.substr(std::string_view("content-encoding:").size()));
    transfer->encoded = !value.empty() && !startsWithNoCase(value, "identity");
  }
  return size * count;
}

// Tells the handler the body's expected length, when libcurl knows it and it counts the bytes the
// chunks carry.
void tellLength(Transfer& transfer) {
  UrlSession::LengthHandler onLength = std::move(transfer.onLength);
  transfer.onLength = nullptr;
  if (!onLength || transfer.encoded) return;
  curl_off_t length = -1;
  if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    transfer.toldLength = static_cast<uint64_t>(length);
    onLength(static_cast<uint64_t>(length));
  }
}

// At the first byte of a body: starts keeping it when the response may be stored.
void startKeeping(Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (!http_cache::mayStore(status, transfer.headers)) return;
  long redirects = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<uint64_t> expected;
  if (length >= 0 && !transfer.encoded) expected = static_cast<uint64_t>(length);
  transfer.writer = transfer.cache->startWriting(*transfer.url, expected);
  http_cache::StoredResponse& stored = transfer.stored;
  stored.status = status;
  stored.reason = transfer.reason;
  stored.redirected = redirects > 0;
  stored.requestTime = transfer.requestTime;
  stored.responseTime = unixNow();
  stored.headers = http_cache::keptFields(transfer.headers);
}

size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  size_t bytes = size * count;
  if (bytes == 0) {
    transfer->hasData = true;
    return 0;
  }
  if (!transfer->hasData) {
    transfer->hasData = true;
    if (transfer->onSource) transfer->onSource(UrlSession::BodySource::kNetwork);
    if (transfer->cache) startKeeping(*transfer);
  }
  if (transfer->onLength) tellLength(*transfer);
  if (!transfer->onChunk(std::span<const char>(data, bytes))) {
    transfer->cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer->writer && !transfer->writer->append(std::span<const char>(data, bytes))) {
    transfer->writer.reset();
  }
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
std::optional<TransferError> refuseNonRegularFile(const std::string& url) {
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
  curl_free(scheme);
  curl_free(path);
  return refusal;
}

bool isHttp(const std::string& url) {
  return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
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
        LengthHandler{}, SourceHandler{});
  }

  void streamTask(const Url& url, ChunkHandler onChunk, StreamCompletion done,
                  LengthHandler onLength, SourceHandler onSource) override {
    // libcurl would guess a scheme for a relative URL; a session only fetches absolute ones.
    if (url.scheme().empty()) {
      delegateQueue_->async([done = std::move(done)] {
        done(TransferError{CURLE_UNSUPPORTED_PROTOCOL, "unsupported URL"}, false, std::nullopt);
      });
      return;
    }
    auto queue = dispatch::SerialQueue::create("quillmoor.url-session.transfer",
                                               dispatch::QualityOfService::kUtility);
    queue->async([self = shared_from_this(), text = url.absoluteText(),
                  onChunk = std::move(onChunk), done = std::move(done),
                  onLength = std::move(onLength), onSource = std::move(onSource)]() mutable {
      Transfer transfer;
      transfer.onChunk = std::move(onChunk);
      transfer.onLength = std::move(onLength);
      transfer.onSource = std::move(onSource);
      self->run(text, transfer, std::move(done));
    });
  }

 private:
  // How one request ended.
  struct Ending {
    CURLcode code = CURLE_FAILED_INIT;
    std::string detail;
    std::optional<HttpStatus> status;
  };

  void run(const std::string& url, Transfer& transfer, StreamCompletion done) {
    if (std::optional<TransferError> refusal = refuseNonRegularFile(url)) {
      return finish(transfer, std::move(done), std::move(refusal), false, std::nullopt);
    }
    HttpCache* cache = isHttp(url) ? cache_.get() : nullptr;
    std::optional<HttpCache::Entry> entry;
    if (cache) {
      entry = cache->open(url);
      // Checked whole before anything is asked or served: a damaged entry is never half-served.
      if (entry && !entry->verified()) {
        cache->drop(url);
        entry.reset();
      }
      if (entry && http_cache::isFresh(entry->response(), unixNow())) {
        return serveEntry(*entry, BodySource::kCacheFresh, transfer, std::move(done));
      }
      transfer.cache = cache;
      transfer.url = &url;
    }
    Ending ending = perform(url, transfer, entry ? &entry->response() : nullptr);
    if (entry && ending.code == CURLE_OK && ending.status && ending.status->code == 304) {
      if (http_cache::notModifiedMatches(entry->response(), transfer.headers)) {
        http_cache::StoredResponse updated = http_cache::updatedBy(
            entry->response(), transfer.headers, transfer.requestTime, unixNow());
        if (http_cache::mayStore(200, updated.headers)) {
          cache->refresh(url, *entry, std::move(updated));
        } else {
          cache->drop(url);
        }
        return serveEntry(*entry, BodySource::kCacheUnchanged, transfer, std::move(done));
      }
      // The server's 304 is about a body we do not have: ask again, without conditions.
      cache->drop(url);
      transfer.headers.clear();
      ending = perform(url, transfer, nullptr);
    }
    if (cache) keepOrForget(url, transfer, ending);
    std::optional<TransferError> error;
    if (ending.code != CURLE_OK) {
      error = TransferError{static_cast<int>(ending.code),
                            transfer.cancelled ? std::string("cancelled")
                                               : describe(ending.code, ending.detail.c_str())};
    }
    const bool hasData = transfer.hasData || ending.code == CURLE_OK;
    finish(transfer, std::move(done), std::move(error), hasData, std::move(ending.status));
  }

  // One request, its body handed on as it arrives; with `revalidating`, a conditional one.
  Ending perform(const std::string& url, Transfer& transfer,
                 const http_cache::StoredResponse* revalidating) {
    Ending ending;
    char detail[CURL_ERROR_SIZE] = {};
    CURL* easy = curl_easy_init();
    if (!easy) return ending;
    transfer.easy = easy;
    transfer.requestTime = unixNow();
    curl_slist* fields = nullptr;
    if (revalidating) {
      for (const std::string& field : http_cache::conditionalRequestFields(*revalidating)) {
        fields = curl_slist_append(fields, field.c_str());
      }
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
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
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    if (fields) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
    ending.code = curl_easy_perform(easy);
    ending.detail = detail;
    long responseCode = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &responseCode) == CURLE_OK &&
        responseCode > 0 && isHttp(url)) {
      ending.status = HttpStatus{responseCode, transfer.reason};
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(fields);
    transfer.easy = nullptr;
    return ending;
  }

  // After a request that went to the network: a whole body that may be kept replaces the entry;
  // a whole 200 that may not removes it (what was kept is out of date).
  void keepOrForget(const std::string& url, Transfer& transfer, const Ending& ending) {
    std::unique_ptr<HttpCache::Writer> writer = std::move(transfer.writer);
    const bool whole200 = ending.code == CURLE_OK && ending.status && ending.status->code == 200;
    if (!whole200) return;  // a failed transfer changes nothing: the writer is abandoned
    if (writer) {
      transfer.stored.toldLength = transfer.toldLength;
      writer->commit(std::move(transfer.stored));
    } else {
      cache_->drop(url);
    }
  }

  // Hands a verified entry's body on as a transfer of the same bytes would.
  void serveEntry(const HttpCache::Entry& entry, BodySource source, Transfer& transfer,
                  StreamCompletion done) {
    const http_cache::StoredResponse& response = entry.response();
    if (transfer.onSource) transfer.onSource(source);
    if (transfer.onLength && response.toldLength) transfer.onLength(*response.toldLength);
    std::optional<TransferError> error;
    if (!entry.serve(transfer.onChunk)) {
      error = TransferError{CURLE_WRITE_ERROR, "cancelled"};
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

std::optional<HttpCacheOptions> UrlSession::defaultCache() {
  std::optional<std::string> folder = defaultHttpCacheFolder();
  if (!folder) return std::nullopt;
  HttpCacheOptions cache;
  cache.folder = std::move(*folder);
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
