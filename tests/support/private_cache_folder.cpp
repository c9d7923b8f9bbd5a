// Every test process, and every program it starts, keeps its HTTP cache in a folder of its own:
// no test reads or writes the user's cache, and tests running at once (in this build or another)
// never share one. Compiled into each test program (quillmoor_testsupport's sources), it runs
// before main: XDG_CACHE_HOME names a new temporary folder, removed when the process exits.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct PrivateCacheFolder {
  std::string folder;

  PrivateCacheFolder() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/quillmoor-test-cache-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      // No temporary folder: a cache folder that cannot be made keeps every load off the disk.
      pattern = "/nonexistent/quillmoor-test-cache";
    } else {
      folder = pattern;
    }
    ::setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
  }
  ~PrivateCacheFolder() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

const PrivateCacheFolder privateCacheFolder;

}  // namespace
