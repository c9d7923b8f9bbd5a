// quillmoor: the process entry point.
//
//   quillmoor --bundle FILE [ARGUMENT...]
//
// runs FILE as the bundle in the script host, with every registered module offered and the
// ARGUMENTs as the script's `scriptArguments`. The process ends by itself once no work is left
// (no timer, method call, load or unanswered callback or promise), with status 0; at the first
// uncaught exception, rejected promise nobody handled or unreadable bundle it ends at once with
// status 1. Wrong usage ends with status 2.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/serial_queue.h"
#include "platform/scripthost/run_loop.h"
#include "platform/scripthost/script_host.h"

namespace {

using namespace quillmoor;

class BundleFile final : public scripthost::ScriptHostDelegate {
 public:
  explicit BundleFile(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> bundleLocation() override { return path_; }

 private:
  std::string path_;
};

int usage() {
  std::fputs("usage: quillmoor --bundle FILE [ARGUMENT...]\n", stderr);
  return 2;
}

int runBundle(std::string path, std::vector<std::string> arguments) {
  // This thread is the main thread: module set-up that asks for it runs here.
  auto mainThread = std::make_shared<scripthost::RunLoop>();
  BundleFile delegate(std::move(path));
  std::atomic<bool> failed{false};

  scripthost::ScriptHostOptions options;
  options.delegate = &delegate;
  options.mainThread = mainThread;
  options.scriptArguments = std::move(arguments);
  options.onError = [&failed, mainThread](const scripthost::ScriptError&) {
    failed = true;
    mainThread->stop();
  };
  options.onIdle = [mainThread] { mainThread->stop(); };

  std::shared_ptr<scripthost::ScriptHost> host = scripthost::ScriptHost::create(std::move(options));
  mainThread->run();
  if (failed) {
    // Work still in flight (a load, a timer) is abandoned, not waited for.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  host.reset();
  dispatch::SerialQueue::waitUntilAllIdle();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() < 2 || args[0] != "--bundle") return usage();
  std::vector<std::string> scriptArguments(args.begin() + 2, args.end());
  return runBundle(std::string(args[1]), std::move(scriptArguments));
}
