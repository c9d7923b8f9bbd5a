// Watching for work a little before sleeping.
//
// Handing work to a thread that sleeps costs a wake-up: on a machine with several cores, far more
// than a small task itself (tens of microseconds where a method call takes a few). A thread that
// has just finished its work watches a flag for a short spell before it sleeps, so that work handed
// over within the spell is taken at once. The spell is bounded and follows work only, so an idle
// program still sleeps. The watcher yields while it watches, so on one CPU the thread that is to
// hand it the work runs.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace quillmoor::dispatch {

inline constexpr std::chrono::microseconds kSpinBeforeSleep{50};

// True as soon as `flag` is set, false once the spell has passed without it.
inline bool spinUntilSet(const std::atomic<bool>& flag,
                         std::chrono::microseconds spell = kSpinBeforeSleep) {
  const auto until = std::chrono::steady_clock::now() + spell;
  do {
    if (flag.load(std::memory_order_acquire)) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return flag.load(std::memory_order_acquire);
}

}  // namespace quillmoor::dispatch
