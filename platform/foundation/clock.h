// Instants and the clock that gives "now".
//
// An Instant is a point in time with microsecond precision (UTC, Unix epoch). Code that needs the
// present asks a Clock, so tests can pin it to the second. Clocks are thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace quillmoor {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;

  // The wall clock.
  static std::shared_ptr<const Clock> system();
  // A clock that always answers the given instant.
  static std::shared_ptr<const Clock> fixed(Instant at);
};

// The default text form of a date: "2026-12-14 13:56:25 +0000" (UTC, whole seconds).
std::string defaultDateText(Instant at);

}  // namespace quillmoor
