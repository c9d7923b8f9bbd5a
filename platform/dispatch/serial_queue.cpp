#include "platform/dispatch/serial_queue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "platform/base/mutex.h"
#include "platform/dispatch/spin_wait.h"

namespace quillmoor::dispatch {

namespace {

// Counts worker threads that are alive in the whole process (see waitUntilAllIdle). Workers are
// detached and may outlive main, so this state is never destroyed.
struct Workers {
  Mutex mutex;
  CondVar idle{&mutex};
  int live GUARDED_BY(mutex) = 0;
};
Workers& workers() {
  static Workers* const instance = new Workers;
  return *instance;
}

constexpr auto kIdleSpell = std::chrono::milliseconds(200);

thread_local const void* tCurrentQueue = nullptr;

int niceFor(QualityOfService qos) {
  switch (qos) {
    case QualityOfService::kUserInteractive:
      return 0;
    case QualityOfService::kUserInitiated:
      return 0;
    case QualityOfService::kDefault:
      return 0;
    case QualityOfService::kUtility:
      return 5;
    case QualityOfService::kBackground:
      return 10;
  }
  return 0;
}

}  // namespace

struct SerialQueue::Impl : std::enable_shared_from_this<SerialQueue::Impl> {
  std::string label;
  QualityOfService qos;
  Mutex mutex;
  CondVar wake{&mutex};
  std::deque<std::function<void()>> items GUARDED_BY(mutex);
  bool workerRunning GUARDED_BY(mutex) = false;
  // Set with each item submitted, cleared when the worker finds the queue empty; read without the
  // lock while the worker watches for work before it sleeps (spin_wait.h).
  std::atomic<bool> hasItems{false};

  void run() {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    if (int nice = niceFor(qos))
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
    tCurrentQueue = this;
    MutexLock lock(mutex);
    for (;;) {
      if (items.empty()) {
        hasItems.store(false, std::memory_order_relaxed);
        lock.unlock();
        spinUntilSet(hasItems);
        lock.lock();
      }
      if (!waitForItem()) break;
      std::function<void()> work = std::move(items.front());
      items.pop_front();
      lock.unlock();
      work();
      work = nullptr;  // release what the item held before taking the lock again
      lock.lock();
    }
    workerRunning = false;
  }

  // False when the queue stayed empty for kIdleSpell: the worker ends.
  bool waitForItem() REQUIRES(mutex) {
    const auto deadline = CondVar::Clock::now() + kIdleSpell;
    while (items.empty()) {
      if (!wake.waitUntil(deadline)) return !items.empty();
    }
    return true;
  }
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label, QualityOfService qos) {
  auto impl = std::make_shared<Impl>();
  impl->label = std::move(label);
  impl->qos = qos;
  return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(impl)));
}

SerialQueue::~SerialQueue() = default;

void SerialQueue::async(std::function<void()> work) {
  {
    MutexLock lock(impl_->mutex);
    impl_->items.push_back(std::move(work));
    impl_->hasItems.store(true, std::memory_order_release);
    if (impl_->workerRunning) {
      impl_->wake.signal();
      return;
    }
    impl_->workerRunning = true;
  }
  {
    Workers& all = workers();
    MutexLock count(all.mutex);
    ++all.live;
  }
  // The worker keeps the queue's state alive until it has run every item.
  std::thread([impl = impl_]() mutable {
    impl->run();
    impl.reset();
    Workers& all = workers();
    MutexLock count(all.mutex);
    if (--all.live == 0) all.idle.signalAll();
  }).detach();
}

const std::string& SerialQueue::label() const {
  return impl_->label;
}
bool SerialQueue::isCurrent() const {
  return tCurrentQueue == impl_.get();
}

void SerialQueue::waitUntilAllIdle() {
  Workers& all = workers();
  MutexLock lock(all.mutex);
  while (all.live != 0) all.idle.wait();
}

}  // namespace quillmoor::dispatch
