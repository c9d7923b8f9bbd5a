/*
 * Gives the time through two clocks, one reading the system clock in microseconds and one holding
 * a set instant, and writes an instant as UTC text.
 */
#include "platform/foundation/clock.h"

#include <ctime>

namespace quillmoor {

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
  }
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(Instant at) : at_(at) {}
  Instant now() const override { return at_; }

 private:
  Instant at_;
};

}  // namespace

std::shared_ptr<const Clock> Clock::system() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

std::shared_ptr<const Clock> Clock::fixed(Instant at) {
  return std::make_shared<FixedClock>(at);
}

std::string defaultDateText(Instant at) {
  // floor goes to the earlier second before 1970 too: half a second before the epoch becomes -1,
  // hence 23:59:59 and not 00:00:00.
  auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm parts{};
  gmtime_r(&t, &parts);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return buf;
}

}  // namespace quillmoor
