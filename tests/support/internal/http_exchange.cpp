/*
 * Reads one request head from a socket and writes one response, misbehaving on purpose where the
 * response carries a fault. `writeResponse` sends the head, then draws pieces from a `BodySource`,
 * cuts them into slices at fault points or ticks, and passes them to a `Wire`, which adds chunk
 * framing if needed. Waits go through `Pacing`, and a false answer from it ends the exchange. The
 * socket is never closed here: the returned `Ending` tells the caller how to do that.
 */
#include "tests/support/internal/http_exchange.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace quillmoor::testing::internal {

namespace {

// Compared before each read, so the collected head can pass this by up to one 4096-byte buffer.
constexpr size_t kMaxRequestHead = 64 * 1024;
constexpr size_t kPieceSize = 64 * 1024;

bool hasHeader(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// Bytes out to the socket, framed as chunks when the response is chunked.
class Wire {
 public:
  Wire(int socket, bool chunked) : socket_(socket), chunked_(chunked) {}

  // False once the peer is gone or the socket was shut down.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing
      // to a connection the peer has closed would raise SIGPIPE and by default kill the whole test
      // process.
      ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  bool sendBody(std::string_view payload) {
    // A chunk of length zero marks the end of a chunked body, so an empty piece must not be
    // framed.
    if (payload.empty()) return true;
    if (!chunked_) return send(payload);
    char size[32];
    // Chunk sizes are hexadecimal: a payload of 26 bytes is preceded by "1a" and a line break.
    std::snprintf(size, sizeof size, "%zx\r\n", payload.size());
    return send(size) && send(payload) && send("\r\n");
  }

  bool endBody() { return !chunked_ || send("0\r\n\r\n"); }

 private:
  int socket_;
  bool chunked_;
};

// The body as a sequence of pieces, from the text or the generator, repeated when endless.
class BodySource {
 public:
  explicit BodySource(const Response& response) : response_(response) {
    if (response_.generated) producer_ = response_.generated->start();
  }

  // The next piece (valid until the next call), or false at the end.
  bool next(std::string_view& piece) {
    return response_.generated ? nextGenerated(piece) : nextText(piece);
  }

 private:
  // An endless body shorter than a piece is served from a buffer filled once: 1000 bytes are
  // repeated 66 times, giving 66000, and that same buffer is handed out on each call. Other texts
  // are walked by offset, without copying, and an endless one starts over at its end.
  bool nextText(std::string_view& piece) {
    if (response_.endless && !response_.body.empty() && response_.body.size() < kPieceSize) {
      // Whole repeats of a short body, so that pieces (and slow slices) are not cut to its size.
      if (buffer_.empty()) {
        while (buffer_.size() < kPieceSize) buffer_ += response_.body;
      }
      piece = buffer_;
      return true;
    }
    const std::string& body = response_.body;
    if (offset_ == body.size()) {
      // An empty body ends even when endless, since repeating it would never yield a byte.
      if (!response_.endless || body.empty()) return false;
      offset_ = 0;
    }
    piece = std::string_view(body).substr(offset_, kPieceSize);
    offset_ += piece.size();
    return true;
  }

  bool nextGenerated(std::string_view& piece) {
    buffer_.clear();
    if (!producer_(buffer_)) {
      if (!response_.endless) return false;
      producer_ = response_.generated->start();
      buffer_.clear();
      // A fresh production that ends at once has nothing to repeat, so the body ends here instead
      // of restarting for ever.
      if (!producer_(buffer_)) return false;
    }
    piece = buffer_;
    return true;
  }

  const Response& response_;
  size_t offset_ = 0;
  GeneratedBody::Producer producer_;
  std::string buffer_;
};

std::string responseHead(const Response& response) {
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  auto add = [&head](std::string_view name, std::string_view value) {
    head.append(name).append(": ").append(value).append("\r\n");
  };
  // The response's own headers go first, and a derived header is added only where they don't
  // already name it. A test can thus declare a length or encoding that doesn't match the body.
  for (const auto& [name, value] : response.headers) add(name, value);
  if (!response.contentEncoding.empty() && !hasHeader(response.headers, "Content-Encoding")) {
    add("Content-Encoding", response.contentEncoding);
  }
  bool framed = hasHeader(response.headers, "Content-Length") ||
                hasHeader(response.headers, "Transfer-Encoding");
  if (!framed) {
    if (response.chunked) add("Transfer-Encoding", "chunked");
    std::optional<uint64_t> length = response.contentLength;
    // An explicit `contentLength` wins. Otherwise a length is derived only for a body that ends
    // and isn't chunked, and it counts the whole body: bytes left out through `skip` are not
    // subtracted, so a range needs its length set in the response.
    if (!length && !response.chunked && !response.endless) {
      length = response.generated ? response.generated->size : response.body.size();
    }
    if (length) add("Content-Length", std::to_string(*length));
  }
  if (!hasHeader(response.headers, "Connection")) add("Connection", "close");
  head += "\r\n";
  return head;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so a mere prefix doesn't match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::optional<Request> readRequest(int socket) {
  std::string head;
  size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kMaxRequestHead) return std::nullopt;
    char buffer[4096];
    ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    head.append(buffer, static_cast<size_t>(got));
  }
  // Keeps the line break of the last header line, so that each line taken ends in one and
  // `takeLine` always finds it. Bytes received after the blank line are dropped.
  std::string_view lines = std::string_view(head).substr(0, end + 2);
  auto takeLine = [&lines]() {
    size_t eol = lines.find("\r\n");
    std::string_view line = lines.substr(0, eol);
    lines.remove_prefix(eol + 2);
    return line;
  };

  Request request;
  std::string_view requestLine = takeLine();
  // The target is what lies between the first and the last space, so spaces inside it survive. A
  // line with fewer than two spaces is refused.
  size_t firstSpace = requestLine.find(' ');
  size_t lastSpace = requestLine.rfind(' ');
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return std::nullopt;
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  // Without a '?' the search gives npos, and the path is the whole target.
  request.path = request.target.substr(0, request.target.find('?'));
  while (!lines.empty()) {
    std::string_view line = takeLine();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return request;
}

Ending writeResponse(int socket, const Request& request, const Response& response, Pacing& pacing,
                     uint64_t skip) {
  using Fault = Response::Fault;
  const Fault fault = response.fault;
  if (fault == Fault::kCloseWithoutResponse) return Ending::kClose;
  if (fault == Fault::kStallBeforeHeaders && !pacing.stall()) return Ending::kClose;

  Wire wire(socket, response.chunked);
  if (!wire.send(responseHead(response)) || request.method == "HEAD") return Ending::kClose;

  const bool cuts = fault == Fault::kCutMidBody || fault == Fault::kResetMidBody;
  const Ending cutEnding = fault == Fault::kResetMidBody ? Ending::kReset : Ending::kClose;
  bool stallPending = fault == Fault::kStallAfterHeaders;
  const bool slow = fault == Fault::kSlowBody;
  // Counts body bytes after `skip` and without chunk framing, so `cutAt` is measured from the
  // first byte actually sent.
  uint64_t sent = 0;

  // A stall or cut at the very start of the body happens before the first piece is asked for.
  if (cuts && response.cutAt == 0) return cutEnding;
  if (stallPending && response.cutAt == 0) {
    stallPending = false;
    if (!pacing.stall()) return Ending::kClose;
  }

  BodySource source(response);
  std::string_view piece;
  while (source.next(piece)) {
    // The skip may span pieces: with 100000 to skip and pieces of 65536, the first is dropped
    // whole and the second loses 34464.
    if (skip > 0) {
      const size_t left = static_cast<size_t>(std::min<uint64_t>(skip, piece.size()));
      piece.remove_prefix(left);
      skip -= left;
    }
    while (!piece.empty()) {
      size_t slice = piece.size();
      // Ends a slice exactly on the fault point, which the equality tests below rely on. With
      // `cutAt` 70000 and pieces of 65536, the second piece is first cut to 4464 bytes.
      if ((cuts || stallPending) && sent < response.cutAt) {
        slice = static_cast<size_t>(std::min<uint64_t>(slice, response.cutAt - sent));
      }
      // At least one byte per tick, as an empty slice would make no progress and loop for ever.
      if (slow) slice = std::min(slice, std::max<size_t>(response.bytesPerTick, 1));
      if (!wire.sendBody(piece.substr(0, slice))) return Ending::kClose;
      piece.remove_prefix(slice);
      sent += slice;
      if (cuts && sent == response.cutAt) return cutEnding;
      if (stallPending && sent == response.cutAt) {
        stallPending = false;
        if (!pacing.stall()) return Ending::kClose;
      }
      if (slow && !pacing.pause(response.tick)) return Ending::kClose;
    }
  }
  // A stall point at or past the body's end: everything is sent, the end is held back.
  if (stallPending && !pacing.stall()) return Ending::kClose;
  wire.endBody();
  // Reached by a cut only when the body ended before `cutAt`: everything was sent, yet a reset
  // fault still ends in a reset.
  return cuts ? cutEnding : Ending::kClose;
}

}  // namespace quillmoor::testing::internal
