// UIApplicationMain: the process's way into the application loop.
//
// Makes the application loop on the calling thread (the main thread from then on), makes the
// delegate of the class registered as `delegateClassName` (delegate_classes.h), launches it, hands
// it the launch-time URLs and activities, and serves the main thread. `principalClassName` names
// the application class; null is the default (and only) one.
//
// On Linux it first reads the command line (launch_command.h): --help prints the options (and the
// application's resource usage.txt, when it has one) and answers 0; wrong usage, a --resources
// directory that is not there included, answers 2. It answers 1, with a line naming the file and
// the folder, when there is no --bundle and the resources hold no main.jsbundle, and when the
// delegate class is unknown. With --keep-running the loop is held open until standard input
// ends. Otherwise it runs until the loop ends (app_loop.h)
// and answers the loop's status. With status 0 it releases the delegate and waits for the
// dispatch queues to go idle before returning; with any other status the work still in flight is
// abandoned: standard streams are flushed and the process exits at once with that status.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quillmoor::uikit {

// What the running launcher hands the application as opened links: whether it reads them from
// standard input (--keep-running), which is then its alone, and how many URLs and activities it
// hands over at launch. All zero until UIApplicationMain has read a command line; any thread.
struct LaunchLinks {
  bool fromStandardInput = false;
  size_t atLaunch = 0;
};
LaunchLinks launchLinks();

// The rows of the options the program reads itself before the launcher, for --help to list among
// the launcher's (launchUsage); none unless set. Set once, before UIApplicationMain.
void setProgramOptionsUsage(std::string rows);

// Calls `then` once the launcher has read standard input's last link (--keep-running) and handed
// it to the application: on the main thread, after that link was opened and before the loop is
// let go. At once, on the calling thread, when the launcher reads no links from standard input or
// has read them all. Any thread.
void whenLinkInputEnds(std::function<void()> then);

int UIApplicationMain(int argc, char** argv, const char* principalClassName,
                      const char* delegateClassName);

}  // namespace quillmoor::uikit
