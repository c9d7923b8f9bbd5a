// Executor: somewhere to run work later, one item at a time, on one thread.
//
// The script host is handed the main thread's executor by whoever creates it (the application
// loop, or a RunLoop that the creator runs on its own thread) and runs main-thread set-up and
// root-view notices there.
#pragma once

#include <functional>

namespace quillmoor::dispatch {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` later on the executor's thread. Any thread may post.
  virtual void post(std::function<void()> task) = 0;
  // True on the executor's thread.
  virtual bool isCurrent() const = 0;
};

}  // namespace quillmoor::dispatch
