#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "platform/base/mutex.h"
#include "tests/support/internal/http_exchange.h"

namespace quillmoor::testing {

namespace {

// Reads errno, so it must be called before anything else can change it.
std::runtime_error systemError(const char* what) {
  return std::runtime_error(std::string("test server: ") + what + ": " + std::strerror(errno));
}

// Closes so that the peer sees the end of the stream (FIN) and no reset: our side stops writing,
// then reads until the peer closes its side (or the server's shutdown cuts the read short).
void closeGracefully(int socket) {
  ::shutdown(socket, SHUT_WR);
  // What the client sent beyond the request head is read and thrown away: closing a socket with
  // unread input would send a reset.
  char sink[4096];
  while (true) {
    ssize_t got = ::recv(socket, sink, sizeof sink, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  ::close(socket);
}

// A zero linger time makes close() send a reset and drop whatever is still queued.
void closeWithReset(int socket) {
  linger abort{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(socket);
}

}  // namespace

namespace {

// A response as one request gets it: `skip` body bytes are left out (a range).
struct Answer {
  std::shared_ptr<Response> response;
  uint64_t skip = 0;
};

// The first byte of "bytes=N-", or none for any other range (a server may ignore those).
std::optional<uint64_t> openRangeStart(const std::string& range) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!range.starts_with(kPrefix) || !range.ends_with('-')) return std::nullopt;
  const std::string digits = range.substr(kPrefix.size(), range.size() - kPrefix.size() - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(digits);
}

// The response with its ETag; or the 304 that stands for it when the request names that ETag;
// or the part of it a Range asks for.
Answer withValidator(const Response& response, const Request& request) {
  Answer answer{std::make_shared<Response>(response), 0};
  Response& out = *answer.response;
  out.headers.emplace_back("ETag", response.etag);
  if (request.header("If-None-Match") == response.etag) {
    Response notModified;
    notModified.status = 304;
    notModified.headers = std::move(out.headers);
    out = std::move(notModified);
    return answer;
  }
  const std::optional<std::string> range = request.header("Range");
  const std::optional<std::string> ifRange = request.header("If-Range");
  if (!range || response.ignoresRanges || (ifRange && *ifRange != response.etag)) return answer;
  const std::optional<uint64_t> start = openRangeStart(*range);
  if (!start) return answer;
  // A generated body of unknown length has no byte positions to give.
  if (response.generated && !response.generated->size) return answer;
  const uint64_t length = response.generated ? *response.generated->size : response.body.size();
  out.headers.emplace_back("Accept-Ranges", "bytes");
  if (*start >= length) {
    Response unsatisfiable = htmlPage(416);
    unsatisfiable.headers.emplace_back("Content-Range", "bytes */" + std::to_string(length));
    out = std::move(unsatisfiable);
    return answer;
  }
  out.status = 206;
  const uint64_t from = std::min(*start + response.rangeSkew, length - 1);
  if (!response.partialEtag.empty()) out.headers.front().second = response.partialEtag;
  out.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(length - 1) + "/" +
                                                std::to_string(length));
  out.contentLength = length - from;
  answer.skip = from;
  return answer;
}

}  // namespace

Response unavailablePage() {
  Response page = htmlPage(503);
  page.headers.emplace_back("Retry-After", "120");
  return page;
}

Response portalPage() {
  Response page;
  page.body =
      "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n<body><h1>Sign in to the "
      "network</h1><form action=\"/login\"><input name=\"room\"/></form></body></html>\n";
  page.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "max-age=86400"}};
  page.etag = "\"portal-sign-in\"";
  return page;
}

Response cutAtPercent(Response response, int percent) {
  const uint64_t length =
      response.generated ? response.generated->size.value_or(0) : response.body.size();
  response.fault = Response::Fault::kCutMidBody;
  response.cutAt = length * static_cast<uint64_t>(percent) / 100;
  return response;
}

Response htmlPage(int status) {
  std::string title = std::to_string(status) + (status == 404 ? " Not Found" : " Error");
  Response page;
  page.status = status;
  page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  page.body = "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head>\n<body><h1>" +
              title + "</h1><p>The server could not answer this request.</p></body></html>\n";
  return page;
}

std::optional<std::string> Request::header(std::string_view name) const {
  // When a header occurs more than once, the first one is returned.
  for (const auto& [key, value] : headers) {
    if (internal::equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

struct TestHttpServer::State final : internal::Pacing {
  struct Connection {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  // A descriptor of -1 is not open yet, so the destructor can clean up after a constructor that
  // threw halfway.
  int listener = -1;
  int wakeRead = -1;  // the accept thread polls this pipe to learn of shutdown
  int wakeWrite = -1;
  uint16_t port = 0;
  std::thread acceptThread;
  // Touched by the accept thread only, and by the destructor after that thread has ended.
  std::list<Connection> connections;

  mutable Mutex mutex;
  mutable CondVar changed{&mutex};  // stopping, requests, stalls and releases
  bool stopping GUARDED_BY(mutex) = false;
  // A count rather than a flag: each stall compares it with the value it saw on entry, so nobody
  // has to reset it.
  uint64_t releases GUARDED_BY(mutex) = 0;
  int stalled GUARDED_BY(mutex) = 0;
  int serving GUARDED_BY(mutex) = 0;      // connections accepted whose serve() has not returned
  int heldThreads GUARDED_BY(mutex) = 0;  // connection threads not joined yet
  // Shared pointers let a route be replaced while a connection is still writing the old response.
  std::unordered_map<std::string, std::shared_ptr<const Response>> routes GUARDED_BY(mutex);
  std::vector<Request> requests GUARDED_BY(mutex);
  std::set<int> openSockets GUARDED_BY(mutex);

  ~State() override {
    for (int fd : {listener, wakeRead, wakeWrite}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // A socket bound to 127.0.0.1:`wanted` (0: one the system picks, then kept in `port`),
  // listening or not. A bound socket that does not listen holds the port and refuses every
  // connection to it.
  int bindPort(uint16_t wanted, bool listening) {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) throw systemError("socket");
    // The port's earlier connections may sit in TIME_WAIT; they must not keep it from us.
    int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(wanted);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(socket, 128) != 0) ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(socket);
      throw systemError("listen");
    }
    port = ntohs(address.sin_port);
    return socket;
  }

  void startAccepting() {
    acceptThread = std::thread([this] { acceptLoop(); });
  }

  // Ends the accept thread and takes back the byte that woke it.
  void stopAccepting() {
    if (!acceptThread.joinable()) return;
    char wake = 1;
    while (::write(wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    acceptThread.join();
    while (::read(wakeRead, &wake, 1) < 0 && errno == EINTR) {
    }
  }

  bool pause(std::chrono::milliseconds duration) override {
    const auto deadline = CondVar::Clock::now() + duration;
    MutexLock lock(mutex);
    while (!stopping && changed.waitUntil(deadline)) {
    }
    return !stopping;
  }

  bool stall() override {
    MutexLock lock(mutex);
    const uint64_t generation = releases;
    ++stalled;
    changed.signalAll();
    while (!stopping && releases == generation) changed.wait();
    --stalled;
    return !stopping;
  }

  int countFor(std::string_view path) const REQUIRES(mutex) {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const Request& r) { return r.path == path; }));
  }

  void acceptLoop() {
    pollfd watched[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    while (true) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the listener, so that no further connection is accepted once shutdown has
      // written to the pipe.
      if (watched[1].revents != 0) return;
      int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) continue;
      {
        // Checking stopping and adding the socket under one lock leaves no gap: either the
        // destructor finds the socket in openSockets and shuts it down, or this thread sees
        // stopping and closes it.
        MutexLock lock(mutex);
        if (stopping) {
          ::close(socket);
          return;
        }
        openSockets.insert(socket);
        ++serving;
      }
      // Small writes (slow bodies, slices before a cut) leave at once instead of waiting on
      // the peer's delayed acknowledgement.
      int on = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // Finished threads are joined whenever a new connection arrives, so they do not pile up
      // until the server is destroyed.
      reapFinished();
      // The thread keeps a reference to this element, which stays valid because a list does not
      // move its elements when others are added or erased.
      Connection& connection = connections.emplace_back();
      {
        MutexLock lock(mutex);
        ++heldThreads;
      }
      connection.thread = std::thread([this, socket, &connection] {
        serve(socket);
        // Set before serving drops, so once waitForConnectionsToEnd has succeeded, the next
        // accepted connection reaps all of those threads.
        connection.finished = true;
        {
          MutexLock lock(mutex);
          --serving;
        }
        changed.signalAll();
      });
    }
  }

  void reapFinished() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->finished) {
        // The thread may still be in its last steps after setting finished, and those take the
        // mutex. It is therefore joined without holding the mutex, which would deadlock.
        it->thread.join();
        it = connections.erase(it);
        MutexLock lock(mutex);
        --heldThreads;
      } else {
        ++it;
      }
    }
  }

  void serve(int socket) {
    internal::Ending ending = internal::Ending::kClose;
    if (auto request = internal::readRequest(socket)) {
      std::shared_ptr<const Response> response;
      {
        MutexLock lock(mutex);
        requests.push_back(*request);
        if (auto found = routes.find(request->path); found != routes.end())
          response = found->second;
      }
      changed.signalAll();
      if (!response) response = std::make_shared<const Response>(htmlPage(404));
      uint64_t skip = 0;
      if (!response->etag.empty()) {
        Answer answer = withValidator(*response, *request);
        response = std::move(answer.response);
        skip = answer.skip;
      }
      ending = internal::writeResponse(socket, *request, *response, *this, skip);
    }
    {
      // Off the list first, so that shutdown never touches a descriptor number reused elsewhere.
      MutexLock lock(mutex);
      openSockets.erase(socket);
    }
    if (ending == internal::Ending::kReset) {
      closeWithReset(socket);
    } else {
      closeGracefully(socket);
    }
  }
};

TestHttpServer::TestHttpServer() : state_(std::make_unique<State>()) {
  State& s = *state_;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw systemError("pipe");
  s.wakeRead = wake[0];
  s.wakeWrite = wake[1];
  s.listener = s.bindPort(0, true);
  s.startAccepting();
}

TestHttpServer::~TestHttpServer() {
  State& s = *state_;
  {
    MutexLock lock(s.mutex);
    s.stopping = true;
    // Wakes every connection blocked in a read or a write; the connection then closes itself.
    for (int socket : s.openSockets) ::shutdown(socket, SHUT_RDWR);
  }
  s.changed.signalAll();
  s.stopAccepting();
  for (auto& connection : s.connections) connection.thread.join();
}

uint16_t TestHttpServer::port() const {
  return state_->port;
}

std::string TestHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

void TestHttpServer::serve(std::string path, Response response) {
  auto shared = std::make_shared<const Response>(std::move(response));
  MutexLock lock(state_->mutex);
  // Replaces an earlier response for the same path. Lookup uses the request's path without its
  // query, so a key containing '?' would never match.
  state_->routes[std::move(path)] = std::move(shared);
}

void TestHttpServer::redirect(std::string from, std::string location, int status) {
  Response response = htmlPage(status);
  response.headers.emplace_back("Location", std::move(location));
  serve(std::move(from), std::move(response));
}

int TestHttpServer::requestCount(std::string_view path) const {
  MutexLock lock(state_->mutex);
  return state_->countFor(path);
}

std::vector<Request> TestHttpServer::requests() const {
  MutexLock lock(state_->mutex);
  return state_->requests;
}

bool TestHttpServer::waitForRequests(std::string_view path, int count,
                                     std::chrono::milliseconds timeout) const {
  const auto deadline = CondVar::Clock::now() + timeout;
  State& s = *state_;
  MutexLock lock(s.mutex);
  while (s.countFor(path) < count) {
    if (!s.changed.waitUntil(deadline)) return s.countFor(path) >= count;
  }
  return true;
}

bool TestHttpServer::waitForStalls(int count, std::chrono::milliseconds timeout) const {
  const auto deadline = CondVar::Clock::now() + timeout;
  State& s = *state_;
  MutexLock lock(s.mutex);
  while (s.stalled < count) {
    if (!s.changed.waitUntil(deadline)) return s.stalled >= count;
  }
  return true;
}

bool TestHttpServer::waitForConnectionsToEnd(std::chrono::milliseconds timeout) const {
  const auto deadline = CondVar::Clock::now() + timeout;
  State& s = *state_;
  MutexLock lock(s.mutex);
  while (s.serving != 0) {
    if (!s.changed.waitUntil(deadline)) return s.serving == 0;
  }
  return true;
}

int TestHttpServer::heldConnectionThreads() const {
  MutexLock lock(state_->mutex);
  // Finished threads still count until the accept thread joins them at the next connection.
  return state_->heldThreads;
}

void TestHttpServer::refuseConnections() {
  State& s = *state_;
  s.stopAccepting();
  ::close(s.listener);
  s.listener = -1;
  s.listener = s.bindPort(s.port, false);
}

void TestHttpServer::acceptConnections() {
  State& s = *state_;
  if (s.acceptThread.joinable()) return;
  ::close(s.listener);
  s.listener = -1;
  s.listener = s.bindPort(s.port, true);
  s.startAccepting();
}

void TestHttpServer::releaseStalls() {
  {
    MutexLock lock(state_->mutex);
    // Frees every response stalled now; one that stalls later waits for the next release.
    ++state_->releases;
  }
  state_->changed.signalAll();
}

}  // namespace quillmoor::testing
