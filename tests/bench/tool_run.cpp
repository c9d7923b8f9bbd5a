#include "tests/bench/tool_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quillmoor::bench::testing {

ScratchDir::ScratchDir() {
  std::string pattern = ::testing::TempDir() + "quillmoor-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  dir_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

ToolRun runTool(const std::string& commandLine, const ScratchDir& scratch) {
  const std::string outPath = scratch.path("tool.out");
  const std::string errPath = scratch.path("tool.err");
  const int status = std::system(("(" + commandLine + ") >" + outPath + " 2>" + errPath).c_str());
  ToolRun run;
  if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool fileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

}  // namespace quillmoor::bench::testing
