// A TLS front for the test server: listens on 127.0.0.1 (a port the system picks) with a test
// server certificate, and passes each connection's bytes to and from a plain TCP port on
// 127.0.0.1 (a TestHttpServer's), so that everything the test server answers, faults included,
// reaches the client through TLS. A client that does not trust the certificate ends the handshake
// and the front closes that connection.
//
// Threads: one accept thread and one thread per connection, all owned by the front. The
// destructor stops accepting, ends every connection and joins every thread before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/test_certificates.h"

namespace quillmoor::testing {

class TlsFront {
 public:
  // Listens at once, on `port` (0: one the system picks; another front's port once that front is
  // gone, so that a URL outlives a change of certificate). Throws std::runtime_error when no
  // socket or TLS context can be had.
  TlsFront(const TestCertificates& certificates, uint16_t backendPort, uint16_t port = 0);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  uint16_t port() const;
  // "https://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmoor::testing
