// Runs the benchmark tools as a user would, each argument as it is (no shell reads the command, so
// a path may hold spaces or any other character), and reads back what they printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::bench::testing {

struct ToolRun {
  int exitCode = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// A fresh folder under the test's temporary folder, removed with its contents on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// A program (a path, or a name looked up in PATH) and its arguments.
using Command = std::vector<std::string>;

// `text` split at its spaces: for options written in a test ("--channels 20 --days 2"), never for a
// path, which goes as an argument of its own.
Command words(std::string_view text);
Command operator+(Command command, const Command& more);

struct RunLimits {
  // The largest file the program may write (RLIMIT_FSIZE); the limit's signal is ignored, so a
  // write past it fails with EFBIG as the program sees it.
  std::optional<uint64_t> fileSizeBytes;
};

// Runs `command` to its end; standard output and error are captured into scratch files.
ToolRun runTool(const Command& command, const ScratchDir& scratch, RunLimits limits = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

}  // namespace quillmoor::bench::testing
