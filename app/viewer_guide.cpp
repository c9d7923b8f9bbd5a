#include "app/viewer_guide.h"

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "guide/queries/guide_queries.h"
#include "guide/records/guide_store.h"
#include "guide/time/guide_time_parser.h"
#include "platform/base/mutex.h"
#include "platform/foundation/unicode_text.h"

namespace quillmoor::app {

namespace {

// The wall clock, or one instant once pinned. Pinned before the first load in practice; a load
// that already read "now" keeps what it read.
class ViewerClock final : public Clock {
 public:
  // Reads the atomic once and decides on that copy, so a pin arriving in between cannot mix the
  // two cases.
  Instant now() const override {
    const int64_t pinned = pinned_.load(std::memory_order_acquire);
    if (pinned == kUnpinned) return Clock::system()->now();
    return Instant(std::chrono::microseconds(pinned));
  }
  bool pinned() const { return pinned_.load(std::memory_order_acquire) != kUnpinned; }
  void pin(Instant at) { pinned_.store(at.time_since_epoch().count(), std::memory_order_release); }

 private:
  // Doubles as the "not pinned" mark, so this one count cannot itself be pinned.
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

  // Hands the end to the longest-waiting taker, or stores it when nobody waits. Ends and takers
  // are never both queued, since each side looks for the other under the lock before it queues
  // itself.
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
    // Called with the lock released, so a taker may ask for the next end at once without
    // deadlocking on the mutex.
    taker(std::move(end));
  }

  // True means `deliver` has been called or will be when an end comes. With two requests waiting,
  // the first end goes to the first request and the second end to the second.
  bool take(std::function<void(Value)> deliver) {
    std::optional<Value> end;
    {
      MutexLock lock(mutex_);
      // Without observers no end would ever come, and a queued request would wait for good.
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

Value milliseconds(std::optional<Instant> at) {
  if (!at) return Value();
  return Value::number(static_cast<double>(at->time_since_epoch().count()) / 1000.0);
}

// The channels of the guide last stored that pages and search leave out (fewer than two
// programmes still to come when it was stored), for a search to say what it could not show.
class HiddenChannels {
 public:
  void set(guide::GuideTable hidden) {
    MutexLock lock(mutex_);
    hidden_ = std::make_shared<const guide::GuideTable>(std::move(hidden));
  }
  int64_t matching(std::string_view text) const {
    std::shared_ptr<const guide::GuideTable> hidden;
    {
      MutexLock lock(mutex_);
      hidden = hidden_;
    }
    if (!hidden || text.empty()) return 0;
    const std::string needle = unicode::foldForSearch(text);
    int64_t count = 0;
    for (const guide::StoreEntry& entry : hidden->entries()) {
      if (unicode::containsFolded(entry.searchName, needle)) ++count;
    }
    return count;
  }

 private:
  mutable Mutex mutex_;
  std::shared_ptr<const guide::GuideTable> hidden_ GUARDED_BY(mutex_);
};

HiddenChannels& hiddenChannels() {
  static HiddenChannels instance;
  return instance;
}

// The load's end as the script takes it; a stored guide's channels are sorted into shown and
// hidden at the viewer's "now", by the module's own rule for summaries.
Value endOf(const guide::GuideLoadOutcome& outcome) {
  const auto* stored = std::get_if<guide::LoadStored>(&outcome.end);
  if (!stored) {
    return Value::map({{"stored", Value::boolean(false)},
                       {"reason", Value::string(outcome.diagnosticLine().value_or(""))}});
  }
  const Instant now = viewerClock()->now();
  const guide::GuideTimeParser parser;
  guide::GuideTable hidden;
  int64_t shown = 0;
  for (const guide::GuideEntry& entry : stored->entries) {
    if (guide::summariseChannel(entry.channel, now, parser)) {
      ++shown;
    } else {
      hidden.putCanonical(entry.key, entry.channel);
    }
  }
  const auto hiddenCount = static_cast<int64_t>(hidden.size());
  hiddenChannels().set(std::move(hidden));
  const guide::GuideLoadFigures& f = outcome.figures;
  // A guide read from the copy kept while its server could not give it: why, and how old.
  const bool kept = f.bodyOrigin && f.bodyOrigin->source == UrlSession::BodySource::kKeptCopy;
  return Value::map(
      {{"stored", Value::boolean(true)},
       {"shown", Value::integer(shown)},
       {"hidden", Value::integer(hiddenCount)},
       {"endedFrom", milliseconds(f.endedFrom)},
       {"endedUntil", milliseconds(f.endedUntil)},
       {"keptBecause", kept ? Value::string(f.bodyOrigin->keptBecause) : Value()},
       {"keptSecondsAgo", kept ? Value::integer(f.bodyOrigin->keptSecondsAgo) : Value()}});
}

// The line the module wrote last, held while standard error is the screen, until its load's end
// says whether the viewer's own line will tell the same.
class HeldLine {
 public:
  void write(const guide::DiagnosticSink& to, std::string_view line) {
    std::optional<std::string> before;
    {
      MutexLock lock(mutex_);
      before = std::exchange(held_, std::string(line));
      to_ = to;
    }
    if (before) to(*before);
  }
  // Writes the held line unless it is `replaced`.
  void release(const std::optional<std::string>& replaced) {
    std::optional<std::string> line;
    guide::DiagnosticSink to;
    {
      MutexLock lock(mutex_);
      line = std::exchange(held_, std::nullopt);
      to = to_;
    }
    if (line && line != replaced && to) to(*line);
  }

 private:
  Mutex mutex_;
  std::optional<std::string> held_ GUARDED_BY(mutex_);
  guide::DiagnosticSink to_ GUARDED_BY(mutex_);
};

HeldLine& heldLine() {
  static HeldLine instance;
  return instance;
}

std::atomic<int> gEndStatus{0};

}  // namespace

std::shared_ptr<const Clock> viewerClock() {
  return theClock();
}

bool pinViewerClock(std::string_view text) {
  std::optional<Instant> at = guide::GuideTimeParser().parse(text);
  if (!at) return false;
  pinViewerClock(*at);
  return true;
}

void pinViewerClock(Instant at) {
  theClock()->pin(at);
}

guide::LoadObserverFactory watchGuideLoads(guide::LoadObserverFactory observe) {
  loadEnds().watch();
  return [observe = std::move(observe)] {
    guide::GuideLoadObserver observer = observe ? observe() : guide::GuideLoadObserver{};
    observer.ended = [first = std::move(observer.ended)](const guide::GuideLoadOutcome& outcome) {
      if (first) first(outcome);
      // A failed load's line is the reason the viewer's own line gives.
      heldLine().release(outcome.stored() ? std::nullopt : outcome.diagnosticLine());
      loadEnds().ended(endOf(outcome));
    };
    return observer;
  };
}

guide::DiagnosticSink screenDiagnostics(guide::DiagnosticSink to) {
  return [to = std::move(to)](std::string_view line) { heldLine().write(to, line); };
}

int64_t hiddenChannelsMatching(std::string_view text) {
  return hiddenChannels().matching(text);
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
