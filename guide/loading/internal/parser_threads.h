// The process's parser threads: made on first use, kept for the life of the process and shared
// by every load, so that a load starts no thread of its own and the allocator's per-thread arenas
// stop at the threads there are (a thread made per load would take a fresh arena each time).
// Their number is processParserThreads() (parallel_xmltv_reader.h); their stacks are small
// (kStackBytes), since parsing needs little (measured below).
//
// A job runs on one of the threads, in the order jobs were given, and must not wait for another
// job: the threads are few and shared. Any thread may give jobs. The threads never end; the jobs
// left when the process exits are not run. Where no thread could be made (the address space is
// exhausted), a job runs on the thread that gives it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "platform/base/mutex.h"

namespace quillmoor::guide::internal {

class ParserThreads {
 public:
  // Parsing a piece (expat, the reading rules, the records) touched at most 14 KiB of stack, its
  // thread's static TLS included, over the sample guides, the hostile documents and the parallel
  // reads of the tests (a stack filled with a pattern, measured at exit). Eighteen times that.
  static constexpr size_t kStackBytes = 256 * 1024;

  // The process's threads, made on the first call.
  static ParserThreads& shared();

  // Makes up to `threads` threads (at least one, as far as the system allows).
  explicit ParserThreads(int threads);
  ParserThreads(const ParserThreads&) = delete;
  ParserThreads& operator=(const ParserThreads&) = delete;

  void run(std::function<void()> job) EXCLUDES(mutex_);
  // The threads made.
  int size() const { return threads_; }

 private:
  static void* start(void* self);
  void work() EXCLUDES(mutex_);

  int threads_ = 0;  // set once, by the constructor
  Mutex mutex_;
  CondVar changed_{&mutex_};
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
};

}  // namespace quillmoor::guide::internal
