#include "guide/loading/internal/parser_threads.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "guide/loading/memory_budget.h"
#include "guide/loading/parallel_xmltv_reader.h"
#include "platform/xml/xml_stream_reader.h"

namespace quillmoor::guide::internal {

namespace {
constexpr std::chrono::milliseconds kIdleBeforeRelease{2};
}  // namespace

ParserThreads& ParserThreads::shared() {
  // Never destroyed: its threads outlive every static object.
  static ParserThreads* const threads = [] {
    boundAllocatorArenas();  // where the program did not already
    return new ParserThreads(processParserThreads());
  }();
  return *threads;
}

ParserThreads::ParserThreads(int threads) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, std::max<size_t>(kStackBytes, PTHREAD_STACK_MIN));
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  for (int i = 0; i < std::max(1, threads); ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, &ParserThreads::start, this) != 0) break;
    ++threads_;
  }
  ::pthread_attr_destroy(&attributes);
}

void* ParserThreads::start(void* self) {
  static_cast<ParserThreads*>(self)->work();
  return nullptr;
}

void ParserThreads::run(std::function<void()> job) {
  if (threads_ == 0) return job();  // none could be made: the caller parses
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.signal();
}

void ParserThreads::work() {
  xml::XmlStreamReader::keepMemoryOnThisThread();
  for (;;) {
    std::function<void()> job;
    {
      MutexLock lock(mutex_);
      // Idle for a moment (not just between two pieces of a read that waits for its bytes): the
      // parser's memory kept for the next piece is given back.
      if (jobs_.empty() && !changed_.waitFor(kIdleBeforeRelease) && jobs_.empty()) {
        lock.unlock();
        xml::XmlStreamReader::releaseMemoryKeptOnThisThread();
        lock.lock();
      }
      while (jobs_.empty()) changed_.wait();
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace quillmoor::guide::internal
