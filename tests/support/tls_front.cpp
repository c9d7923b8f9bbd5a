/*
 * Decrypts what TLS clients send to a loopback port, relays it to a plain TCP backend, and
 * encrypts the answers on the way back. The constructor loads the certificate, opens the listener
 * and starts acceptLoop(), which gives each client a thread running serve(); that does the
 * handshake, connects to the backend and leaves the copying to pump(). The threads share State:
 * the atomic stop flag and the mutex-guarded set of live sockets let the destructor wake blocked
 * threads before it joins them.
 */
#include "tests/support/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace quillmoor::testing {

namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("TLS front: " + what);
}

// Listens on `port` (0: one the system picks), and sets `port` to the one listened on.
int listenOnLoopback(uint16_t& port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw failure(std::string("socket: ") + std::strerror(errno));
  // An earlier front's connections on this port may sit in TIME_WAIT.
  int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  // With port 0 the bind picks a free port, and getsockname() then overwrites `address` with the
  // real one. `size` is passed by pointer there because the call also writes it.
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(socket, 64) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(socket);
    throw failure(std::string("listen: ") + std::strerror(errno));
  }
  port = ntohs(address.sin_port);
  return socket;
}

int connectToLoopback(uint16_t port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

bool writeAll(int socket, const char* data, size_t size) {
  while (size > 0) {
    // A send may take only part: 16384 bytes with 10000 sent leaves 6384 for the next turn.
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the test process.
    ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

struct TlsFront::State {
  // Holds the requested port at first, then the port really bound.
  uint16_t port = 0;
  uint16_t backendPort = 0;
  int listener = -1;
  SSL_CTX* context = nullptr;
  // Read by the accept and connection threads without the mutex, hence atomic.
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::mutex mutex;
  std::set<int> open;  // client and backend sockets of live connections; guarded by mutex
  std::list<std::thread> connections;  // touched by the accept thread, then the destructor

  void track(int socket, bool add) {
    std::lock_guard lock(mutex);
    if (add) {
      open.insert(socket);
    } else {
      open.erase(socket);
    }
  }

  void acceptLoop() {
    while (!stopping) {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // A signal, or a client that gave up before it was accepted, must not end the listening.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the destructor shut the listener down
      }
      // A connection can arrive just as the destructor begins; it is closed here without getting a
      // thread.
      if (stopping) {
        ::close(client);
        return;
      }
      track(client, true);
      // Finished threads stay in the list until the destructor joins them.
      connections.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    SSL* tls = SSL_new(context);
    int backend = -1;
    // The backend is contacted only after the handshake succeeds, so a client that refuses the
    // certificate causes no backend connection.
    if (tls && SSL_set_fd(tls, client) == 1 && SSL_accept(tls) == 1) {
      backend = connectToLoopback(backendPort);
      if (backend >= 0) {
        track(backend, true);
        pump(tls, client, backend);
      }
    }
    // SSL_set_fd() leaves the socket's ownership here, so SSL_free() does not close it.
    if (tls) SSL_free(tls);
    if (backend >= 0) {
      // Untracked before it is closed: once closed, the number may be reused, and the destructor
      // could shut down an unrelated socket.
      track(backend, false);
      ::close(backend);
    }
    track(client, false);
    ::close(client);
  }

  // Passes bytes both ways until either side ends. A backend that ends its response closes the
  // client's connection too, as the test server's "Connection: close" says.
  void pump(SSL* tls, int client, int backend) {
    char buffer[16 * 1024];
    // Also covers a backend tracked after the destructor went through the open set: the flag was
    // already set by then, so the loop ends before it can block in poll().
    while (!stopping) {
      pollfd watched[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
      // Decrypted bytes already held by the TLS object are invisible to poll(), which could block
      // forever on them. When poll() is skipped, both revents stay 0 and only the client side is
      // read in that turn.
      if (SSL_pending(tls) == 0 && ::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (SSL_pending(tls) > 0 || (watched[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        int got = SSL_read(tls, buffer, sizeof buffer);
        if (got <= 0) {
          ::shutdown(backend, SHUT_WR);
          return;
        }
        if (!writeAll(backend, buffer, static_cast<size_t>(got))) return;
      }
      if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = ::recv(backend, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // Linger on with a timeout of 0 makes the close in serve() send a reset instead of an
        // orderly end.
        if (got < 0) {
          // The backend reset its connection: reset the client's too.
          linger abort{1, 0};
          ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          return;
        }
        if (got == 0) {
          // Sends the TLS closing alert, by which the client can tell a complete end from a cut
          // connection.
          SSL_shutdown(tls);
          return;
        }
        if (SSL_write(tls, buffer, static_cast<int>(got)) <= 0) return;
      }
    }
  }
};

TlsFront::TlsFront(const TestCertificates& certificates, uint16_t backendPort, uint16_t port)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.port = port;
  s.backendPort = backendPort;
  s.context = SSL_CTX_new(TLS_server_method());
  if (!s.context) throw failure("no TLS context");
  auto load = [](const std::string& text) {
    return std::unique_ptr<BIO, decltype(&BIO_free)>(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  };
  // The memory BIOs read the PEM text in place, without a copy, so `certificates` must outlive
  // them.
  auto certificateText = load(certificates.serverPem);
  auto keyText = load(certificates.serverKeyPem);
  X509* certificate = PEM_read_bio_X509(certificateText.get(), nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr);
  // The context takes its own references, so both objects are freed below whether or not this
  // succeeds; the free functions accept null.
  bool loaded = certificate && key && SSL_CTX_use_certificate(s.context, certificate) == 1 &&
                SSL_CTX_use_PrivateKey(s.context, key) == 1;
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (!loaded) {
    SSL_CTX_free(s.context);
    throw failure("cannot use the server certificate");
  }
  s.listener = listenOnLoopback(s.port);
  // Started last, because the thread uses the listener and the context at once.
  s.acceptThread = std::thread([&s] { s.acceptLoop(); });
}

TlsFront::~TlsFront() {
  State& s = *state_;
  // Set before the shutdown that wakes accept(). Joining the accept thread next means no client or
  // thread can be added while the open sockets are shut down.
  s.stopping = true;
  ::shutdown(s.listener, SHUT_RDWR);
  if (s.acceptThread.joinable()) s.acceptThread.join();
  ::close(s.listener);
  {
    std::lock_guard lock(s.mutex);
    for (int socket : s.open) ::shutdown(socket, SHUT_RDWR);
  }
  // Joined without the mutex, since each ending thread needs it in track().
  for (auto& connection : s.connections) connection.join();
  SSL_CTX_free(s.context);
}

uint16_t TlsFront::port() const {
  return state_->port;
}

std::string TlsFront::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

}  // namespace quillmoor::testing
