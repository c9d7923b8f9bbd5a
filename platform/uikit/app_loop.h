// AppLoop: the application loop. It serves the main thread and makes every call of the
// application's delegate there: launched, opened URL, continued activity, allowed orientations.
//
// The loop is also the main thread's executor (mainThread()): other layers, the script host first,
// post work to it from any thread, and it runs between the delegate calls, in the order posted.
//
// Ending. On the phone the loop never ends. On Linux it ends when end() is called, or by itself:
// when nothing holds it open (holdOpen(), e.g. launch-time events not yet delivered, or a launcher
// told to keep running) and every quiet check (addQuietCheck(), e.g. "the script host has no work
// left") answers yes. Checks run when the last hold is released and each time an idle notice
// (idleNotice()) arrives; a check that finds all quiet asks again after the work already posted to
// the main thread has run, and the loop ends if the answer is still yes.
//
// Thread safety: one AppLoop at a time, made on the thread that will run it, which is the main
// thread from then on. mainThread(), end() and the functions idleNotice() and ender() give may be
// used from any thread; everything else belongs to the main thread. Work posted after the loop is
// gone is dropped.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/executor.h"
#include "platform/uikit/app_events.h"

namespace quillmoor::dispatch {
class RunLoop;
}  // namespace quillmoor::dispatch

namespace quillmoor::uikit {

class AppLoop {
 public:
  AppLoop();
  ~AppLoop();
  AppLoop(const AppLoop&) = delete;
  AppLoop& operator=(const AppLoop&) = delete;

  // The loop alive now, or null. Main thread.
  static AppLoop* shared();

  std::shared_ptr<dispatch::Executor> mainThread() const;

  void setDelegate(std::shared_ptr<AppEvents> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<AppEvents>& delegate() const { return delegate_; }

  // The delegate calls. With no delegate: yes, no, no and all orientations.
  bool launch(const LaunchOptions& options);
  // Asked of the delegate; where opened links go from there is platform/linking's road.
  bool openUrl(const Url& url, const OpenOptions& options);
  bool continueActivity(const linking::Activity& activity, const RestoreHandler& restore);
  // The delegate's answer, or all four orientations when it gives none.
  OrientationMask allowedOrientations(const AppWindow* window);

  // Serves the main thread until the loop ends; answers the status it ended with.
  int run();
  // Ends the loop after the task it is running. The first status given counts. Any thread.
  void end(int status);
  bool ended() const;

  void holdOpen();
  void releaseHold();
  void addQuietCheck(std::function<bool()> check);
  // A function that asks the loop, from any thread and at any time, to check whether it may end.
  std::function<void()> idleNotice() const;
  // A function that calls end() from any thread, and does nothing once the loop is gone.
  std::function<void(int status)> ender() const;

 private:
  struct EndState;
  static void endLoop(EndState& state, dispatch::RunLoop& loop, int status);
  bool quiet() const;
  void checkQuiet();

  std::shared_ptr<dispatch::RunLoop> loop_;
  std::shared_ptr<AppEvents> delegate_;
  int holds_ = 0;
  std::vector<std::function<bool()>> quietChecks_;
  std::shared_ptr<EndState> end_;
};

}  // namespace quillmoor::uikit
