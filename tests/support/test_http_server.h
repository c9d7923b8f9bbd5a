// A loopback HTTP/1.1 server for tests, able to misbehave on purpose.
//
// The server listens on 127.0.0.1 on a port the system picks, from construction until
// destruction. Each path answers with the Response given to serve(); a path never served answers
// 404 with an HTML page, as a web server does. Every response ends by closing the connection
// ("Connection: close"), so each request is a connection of its own.
//
// Faults are declared per path (Response::fault). They are made on the wire, byte for byte, so
// the client sees what a broken server or network gives it: a short body, a reset, silence.
//
// Threads: one accept thread and one thread per connection, all owned by the server. Every member
// function is thread-safe. The destructor stops accepting, wakes every stall and pause, closes
// every connection and joins every thread before it returns; a client still reading then sees its
// connection end early. A connection ends by itself as soon as its response is done and the
// client has closed its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/generated_body.h"

namespace quillmoor::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What one path answers. An aggregate: write `{.status = 500, .body = "..."}`.
struct Response {
  enum class Fault {
    kNone,
    // The headers (declaring the whole length), the first `cutAt` body bytes, then a clean close.
    kCutMidBody,
    // As kCutMidBody, but the connection is reset (TCP RST) instead of closed.
    kResetMidBody,
    // The request is read, then the connection is closed without a byte of response.
    kCloseWithoutResponse,
    // Nothing is sent until releaseStalls() (then the whole response follows) or the server's
    // destruction (then the connection closes).
    kStallBeforeHeaders,
    // The headers and the first `cutAt` body bytes, then nothing until releaseStalls() (then the
    // rest follows) or the server's destruction (then the connection closes).
    kStallAfterHeaders,
    // The body goes out `bytesPerTick` bytes at a time, one slice every `tick`.
    kSlowBody,
  };

  int status = 200;
  std::string body;
  // Sent as given, after the status line. A Content-Length or Transfer-Encoding given here replaces
  // the one the server would write (a way to lie about the framing).
  HeaderList headers;

  Fault fault = Fault::kNone;
  uint64_t cutAt = 0;  // body bytes sent before a cut, a reset or a stall after the headers
  size_t bytesPerTick = 1;
  std::chrono::milliseconds tick{10};
  // The body repeats for ever (until the client leaves or the server goes); no length is declared.
  bool endless = false;

  bool chunked = false;  // Transfer-Encoding: chunked; each piece sent is one chunk
  // The Content-Length to declare instead of the body's real length. Longer than the body: the
  // connection closes after the body, short of the declared length. Shorter: the rest is sent
  // anyway and the client should ignore it.
  std::optional<uint64_t> contentLength;
  // Written as the Content-Encoding header; the body is sent as given (encode it with
  // compression.h, or not, to lie).
  std::string contentEncoding;
  // Produces the body instead of `body` when set: for bodies too large to hold.
  std::optional<GeneratedBody> generated;
  // Sent as the ETag header when set; a request whose If-None-Match names it is answered 304
  // with the other headers and no body, as a server does for a body it still has. With an ETag,
  // a request for "Range: bytes=N-" (with no If-Range, or an If-Range naming this ETag) is
  // answered 206 with the body from byte N and its Content-Range, as a server that resumes does;
  // an If-Range naming another ETag gets the whole body (200); N at or past the end gets 416.
  std::string etag;
  // Ranges are never honoured: every request gets the whole body, as from a server that does
  // not resume.
  bool ignoresRanges = false;
  // A server that resumes wrongly: its 206 carries this ETag instead of `etag` when set, and
  // starts `rangeSkew` bytes past the byte asked for (its Content-Range says where).
  std::string partialEtag;
  uint64_t rangeSkew = 0;
};

// A page such as a web server sends with an error status: text/html, a short HTML body.
Response htmlPage(int status);
// An overloaded server: 503 with its HTML page and "Retry-After: 120".
Response unavailablePage();
// A captive portal's sign-in page as it answers any path: 200, text/html, an ETag and a day's
// max-age, so that a cache that trusts it keeps it for a day.
Response portalPage();
// `response` cut (a clean close) after `percent` of its body.
Response cutAtPercent(Response response, int percent);

// One request as the server read it.
struct Request {
  std::string method;
  std::string target;  // as sent, with any query
  std::string path;    // the target without its query: what routes and counts go by
  HeaderList headers;

  // The value of the first header with this name (compared without case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class TestHttpServer {
 public:
  // Listens at once. Throws std::runtime_error when no socket can be had.
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:PORT" followed by `path` (which should begin with "/").
  std::string url(std::string_view path) const;

  // From now on, requests for `path` (query ignored) get `response`. Replaces an earlier answer;
  // connections already answering keep the answer they started with.
  void serve(std::string path, Response response);
  // `from` answers `status` with a Location header of `location` (sent as given: a path, another
  // scheme, a loop back to `from`...).
  void redirect(std::string from, std::string location, int status = 302);

  // Requests received so far for `path`, and all of them in order of arrival.
  int requestCount(std::string_view path) const;
  std::vector<Request> requests() const;

  // Waits until `path` has had at least `count` requests; false when `timeout` passes first.
  bool waitForRequests(std::string_view path, int count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until at least `count` connections sit in a stall; false when `timeout` passes first.
  bool waitForStalls(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until every connection accepted so far has ended (its response done and its client
  // gone); false when `timeout` passes first.
  bool waitForConnectionsToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Connection threads the server still holds: running, or ended and not yet joined. Ended ones
  // are joined when the next connection is accepted, and all of them at destruction.
  int heldConnectionThreads() const;
  // Lets every connection stalled now go on with its response. Later stalls stall anew.
  void releaseStalls();

  // From the return on, connecting to the port is refused (the port stays bound, so no one else
  // takes it); connections already accepted go on. acceptConnections() listens on it again. Both
  // throw std::runtime_error when the port cannot be had.
  void refuseConnections();
  void acceptConnections();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmoor::testing
