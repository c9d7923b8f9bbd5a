// Serial dispatch queues: work items run one at a time, in submission order, on a worker thread
// of the queue's own.
//
// Any thread may submit. A queue lives as long as any handle to it or any work item queued on it:
// dropping the last handle does not cancel queued work. The worker thread starts on demand and
// ends after a short idle spell, so an idle queue holds no thread.
//
// Work items must not throw; an exception escaping one ends the process (std::terminate), as for
// any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillmoor::dispatch {

enum class QualityOfService { kUserInteractive, kUserInitiated, kDefault, kUtility, kBackground };

class SerialQueue {
 public:
  static std::shared_ptr<SerialQueue> create(std::string label,
                                             QualityOfService qos = QualityOfService::kDefault);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> work);

  const std::string& label() const;
  // True when called from a work item of this queue.
  bool isCurrent() const;

  // Blocks until every queue in the process is idle and its worker thread has ended. For tests and
  // for orderly process exit.
  static void waitUntilAllIdle();

 private:
  struct Impl;
  explicit SerialQueue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmoor::dispatch
