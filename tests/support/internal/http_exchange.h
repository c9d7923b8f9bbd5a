// One HTTP exchange on a connected socket: reading the request, writing the response with its
// fault. Used by the test server's connection threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tests/support/test_http_server.h"

namespace quillmoor::testing::internal {

// What a response waits on; implemented by the server so that shutdown wakes every wait.
class Pacing {
 public:
  virtual ~Pacing() = default;
  // Waits `duration`; false when the server is shutting down.
  virtual bool pause(std::chrono::milliseconds duration) = 0;
  // Waits until stalls are released (true) or the server is shutting down (false).
  virtual bool stall() = 0;
};

// ASCII letters compared without case, as header names are.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Reads one request head (request line and headers). None when the peer closes first, the head
// is malformed or longer than 64 KiB.
std::optional<Request> readRequest(int socket);

enum class Ending { kClose, kReset };

// Writes `response` to the socket as `request` asked (no body for HEAD), leaving out its first
// `skip` body bytes (a range), and tells how the connection must end. Stops early when the peer
// goes away or the server shuts down.
Ending writeResponse(int socket, const Request& request, const Response& response, Pacing& pacing,
                     uint64_t skip = 0);

}  // namespace quillmoor::testing::internal
