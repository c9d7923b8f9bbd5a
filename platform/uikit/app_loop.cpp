/*
 * Runs the main thread's queue and forwards the delegate calls, with a fallback answer when no
 * delegate is set. Posted tasks find the loop through gShared, or learn that it is gone; EndState
 * and the RunLoop are shared, so a function from ender() can outlive the AppLoop. Holds and quiet
 * checks meet in checkQuiet(), which ends the loop with status 0.
 */
#include "platform/uikit/app_loop.h"

#include <atomic>
#include <cassert>

#include "platform/dispatch/run_loop.h"

namespace quillmoor::uikit {

namespace {
AppLoop* gShared = nullptr;  // main thread only
}  // namespace

struct AppLoop::EndState {
  std::atomic<bool> ended{false};
  std::atomic<int> status{0};
};

AppLoop::AppLoop()
    : loop_(std::make_shared<dispatch::RunLoop>()), end_(std::make_shared<EndState>()) {
  assert(!gShared && "one AppLoop at a time");
  gShared = this;
}

AppLoop::~AppLoop() {
  loop_->close();
  // Released before gShared is cleared, so a delegate destroyed here can still reach shared().
  delegate_.reset();
  if (gShared == this) gShared = nullptr;
}

AppLoop* AppLoop::shared() {
  return gShared;
}

std::shared_ptr<dispatch::Executor> AppLoop::mainThread() const {
  return loop_;
}

bool AppLoop::launch(const LaunchOptions& options) {
  return delegate_ ? delegate_->launched(*this, options) : true;
}

bool AppLoop::openUrl(const Url& url, const OpenOptions& options) {
  return delegate_ ? delegate_->openedUrl(*this, url, options) : false;
}

bool AppLoop::continueActivity(const linking::Activity& activity, const RestoreHandler& restore) {
  return delegate_ ? delegate_->continueActivity(*this, activity, restore) : false;
}

OrientationMask AppLoop::allowedOrientations(const AppWindow* window) {
  std::optional<OrientationMask> answer;
  if (delegate_) answer = delegate_->allowedOrientations(*this, window);
  return answer.value_or(orientation::kAll);
}

int AppLoop::run() {
  if (!end_->ended) loop_->run();
  return end_->status;
}

void AppLoop::endLoop(EndState& state, dispatch::RunLoop& loop, int status) {
  bool expected = false;
  // Only the call that flips `ended` stores its status: end(2) followed by end(0) leaves 2.
  if (state.ended.compare_exchange_strong(expected, true)) state.status = status;
  loop.stop();
}

void AppLoop::end(int status) {
  endLoop(*end_, *loop_, status);
}

std::function<void(int)> AppLoop::ender() const {
  return [state = end_, loop = loop_](int status) { endLoop(*state, *loop, status); };
}

bool AppLoop::ended() const {
  return end_->ended;
}

void AppLoop::holdOpen() {
  ++holds_;
}

void AppLoop::releaseHold() {
  assert(holds_ > 0);
  if (holds_ > 0 && --holds_ == 0) checkQuiet();
}

void AppLoop::addQuietCheck(std::function<bool()> check) {
  quietChecks_.push_back(std::move(check));
}

std::function<void()> AppLoop::idleNotice() const {
  return [loop = loop_] {
    // The task looks the loop up when it runs instead of capturing `this`, so a late notice
    // touches no dead AppLoop.
    loop->post([] {
      if (AppLoop* app = shared()) app->checkQuiet();
    });
  };
}

bool AppLoop::quiet() const {
  if (holds_ > 0 || ended()) return false;
  for (const auto& check : quietChecks_) {
    if (!check()) return false;
  }
  return true;
}

void AppLoop::checkQuiet() {
  if (!quiet()) return;
  // What the checks' subjects posted here before answering (a mount's notice) runs first.
  loop_->post([] {
    // A hold taken in the meantime cancels this end; a later release or idle notice has to ask
    // again.
    if (AppLoop* app = shared(); app && app->quiet()) app->end(0);
  });
}

}  // namespace quillmoor::uikit
