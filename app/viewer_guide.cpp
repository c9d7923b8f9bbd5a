#include "app/viewer_guide.h"

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "guide/time/guide_time_parser.h"
#include "platform/base/mutex.h"

namespace quillmoor::app {

namespace {

// The wall clock, or one instant once pinned. Pinned before the first load in practice; a load
// that already read "now" keeps what it read.
class ViewerClock final : public Clock {
 public:
  Instant now() const override {
    const int64_t pinned = pinned_.load(std::memory_order_acquire);
    if (pinned == kUnpinned) return Clock::system()->now();
    return Instant(std::chrono::microseconds(pinned));
  }
  bool pinned() const { return pinned_.load(std::memory_order_acquire) != kUnpinned; }
  void pin(Instant at) { pinned_.store(at.time_since_epoch().count(), std::memory_order_release); }

 private:
  static constexpr int64_t kUnpinned = INT64_MIN;
  std::atomic<int64_t> pinned_{kUnpinned};
};

const std::shared_ptr<ViewerClock>& theClock() {
  static const auto instance = std::make_shared<ViewerClock>();
  return instance;
}

// The ends of the loads the script started, in the order it started them (the module's method
// queue makes their observers in call order), each taken once by the script.
class LoadEnds {
 public:
  void watch() {
    MutexLock lock(mutex_);
    watched_ = true;
  }

  void ended(Value end) {
    std::function<void(Value)> taker;
    {
      MutexLock lock(mutex_);
      if (takers_.empty()) {
        ends_.push_back(std::move(end));
        return;
      }
      taker = std::move(takers_.front());
      takers_.pop_front();
    }
    taker(std::move(end));
  }

  bool take(std::function<void(Value)> deliver) {
    std::optional<Value> end;
    {
      MutexLock lock(mutex_);
      if (!watched_) return false;
      if (ends_.empty()) {
        takers_.push_back(std::move(deliver));
        return true;
      }
      end = std::move(ends_.front());
      ends_.pop_front();
    }
    deliver(std::move(*end));
    return true;
  }

 private:
  Mutex mutex_;
  bool watched_ GUARDED_BY(mutex_) = false;
  std::deque<Value> ends_ GUARDED_BY(mutex_);
  std::deque<std::function<void(Value)>> takers_ GUARDED_BY(mutex_);
};

LoadEnds& loadEnds() {
  static LoadEnds instance;
  return instance;
}

Value endOf(const guide::GuideLoadOutcome& outcome) {
  if (outcome.stored()) return Value::map({{"stored", Value::boolean(true)}});
  return Value::map({{"stored", Value::boolean(false)},
                     {"reason", Value::string(outcome.diagnosticLine().value_or(""))}});
}

std::atomic<int> gEndStatus{0};

}  // namespace

std::shared_ptr<const Clock> viewerClock() {
  return theClock();
}

bool pinViewerClock(std::string_view text) {
  std::optional<Instant> at = guide::GuideTimeParser().parse(text);
  if (!at) return false;
  theClock()->pin(*at);
  return true;
}

guide::LoadObserverFactory watchGuideLoads(guide::LoadObserverFactory observe) {
  loadEnds().watch();
  return [observe = std::move(observe)] {
    guide::GuideLoadObserver observer = observe ? observe() : guide::GuideLoadObserver{};
    observer.ended = [first = std::move(observer.ended)](const guide::GuideLoadOutcome& outcome) {
      if (first) first(outcome);
      loadEnds().ended(endOf(outcome));
    };
    return observer;
  };
}

bool viewerClockPinned() {
  return theClock()->pinned();
}

int viewerEndStatus() {
  return gEndStatus.load();
}

void setViewerEndStatus(int status) {
  gEndStatus.store(status);
}

bool takeNextLoadEnd(std::function<void(Value end)> deliver) {
  return loadEnds().take(std::move(deliver));
}

}  // namespace quillmoor::app
