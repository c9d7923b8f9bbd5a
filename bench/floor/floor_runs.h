// The floor of a guide load: what reading the same bytes costs with nothing done to them.
//
// Each run happens in a child process of its own, so its peak resident set is its own and not
// the largest of everything run before it. Runs are made one at a time; the functions are not
// meant to be called from several threads at once.
#pragma once

#include <cstdint>
#include <string>

namespace quillmoor::bench {

// Every run reads and hands on this much at a time.
inline constexpr size_t kFloorChunk = 256 * 1024;

enum class FloorRun {
  kIdle,        // a child that does nothing: the resident-set baseline
  kRead,        // the file's own bytes, read into one reused chunk
  kDecompress,  // the document bytes out of a gzip or xz file, into one reused chunk
  kExpat,       // expat with no handlers over the document bytes, fed as they are read
};

const char* floorRunName(FloorRun run);

struct FloorResult {
  int64_t bytes = 0;  // file bytes for kRead, document bytes otherwise
  double seconds = 0;
  int64_t peakRssKb = 0;  // the child's ru_maxrss
  std::string error;      // empty when the run succeeded
};

// Runs one measurement of path in a child process.
FloorResult runFloor(FloorRun run, const std::string& path);

// Reads the file through once, so that every run finds it in the page cache alike. Throws
// std::runtime_error as ByteSource does.
void warmPageCache(const std::string& path);

}  // namespace quillmoor::bench
