// Runs the benchmark tools as a user would, from a shell, and reads back what they printed.
#pragma once

#include <cstdint>
#include <string>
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

// commandLine is run by /bin/sh; standard output and error are captured into scratch files.
ToolRun runTool(const std::string& commandLine, const ScratchDir& scratch);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

}  // namespace quillmoor::bench::testing
