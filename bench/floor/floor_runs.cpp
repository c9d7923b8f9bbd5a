/*
 * Times four ways of passing over one file, each in a child process, to show what the bytes cost
 * before real parsing work is added. runFloor starts the child, which runs measure; that picks a
 * pass through work, times it and fills a fixed-size Report for the parent. The read and
 * decompress passes share readAll and differ just in its decode flag. Failures inside a pass
 * become text in the report, while warmPageCache runs in the calling process and lets them
 * propagate.
 */
#include "bench/floor/floor_runs.h"

#include <expat.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "bench/common/child_run.h"
#include "bench/floor/byte_source.h"

namespace quillmoor::bench {
namespace {

int64_t readAll(const std::string& path, bool decode) {
  ByteSource source(path, decode);
  std::vector<char> chunk(kFloorChunk);
  int64_t total = 0;
  while (const size_t n = source.read(chunk.data(), chunk.size())) total += static_cast<int64_t>(n);
  return total;
}

int64_t parseWithExpat(const std::string& path) {
  ByteSource source(path);
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) throw std::runtime_error("cannot create an expat parser");
  int64_t total = 0;
  try {
    for (;;) {
      // Read straight into expat's own buffer: no copy between the file and the parser.
      void* buffer = XML_GetBuffer(parser, static_cast<int>(kFloorChunk));
      if (buffer == nullptr) throw std::runtime_error("expat is out of memory");
      const size_t n = source.read(static_cast<char*>(buffer), kFloorChunk);
      total += static_cast<int64_t>(n);
      // A read of 0 bytes is still handed over, with the final flag set. That last call is where
      // expat reports a document that stops in the middle of an element.
      if (XML_ParseBuffer(parser, static_cast<int>(n), n == 0) == XML_STATUS_ERROR) {
        throw std::runtime_error(path + ": " + XML_ErrorString(XML_GetErrorCode(parser)) +
                                 " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) +
                                 ", column " + std::to_string(XML_GetCurrentColumnNumber(parser)));
      }
      if (n == 0) break;
    }
  } catch (...) {
    // Reading and parsing can both throw, and the parser is a plain C handle that no destructor
    // frees.
    XML_ParserFree(parser);
    throw;
  }
  XML_ParserFree(parser);
  return total;
}

int64_t work(FloorRun run, const std::string& path) {
  switch (run) {
    case FloorRun::kIdle:
      return 0;
    case FloorRun::kRead:
      return readAll(path, false);
    case FloorRun::kDecompress:
      return readAll(path, true);
    case FloorRun::kExpat:
      return parseWithExpat(path);
  }
  return 0;
}

// What a child sends back through its pipe.
struct Report {
  // Crosses the pipe as raw bytes, so it holds no pointers: a std::string here would arrive
  // pointing into the child's memory.
  int64_t bytes;
  double seconds;
  char error[512];
};

void measure(FloorRun run, const std::string& path, Report& report) {
  try {
    const auto began = std::chrono::steady_clock::now();
    // Opening the file and creating the parser fall inside the timed part.
    report.bytes = work(run, path);
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  } catch (const std::exception& e) {
    setReportError(report.error, e.what());
  }
}

}  // namespace

const char* floorRunName(FloorRun run) {
  switch (run) {
    case FloorRun::kIdle:
      return "idle process";
    case FloorRun::kRead:
      return "read";
    case FloorRun::kDecompress:
      return "decompress";
    case FloorRun::kExpat:
      return "expat, no handlers";
  }
  return "?";
}

FloorResult runFloor(FloorRun run, const std::string& path) {
  FloorResult result;
  Report report{};
  const ChildRun child =
      runInChild<Report>(report, [&](Report& into) { measure(run, path, into); });
  // Here the child gave no complete report, so its figures are not used; a failure caught by
  // measure arrives in report.error instead.
  if (!child.error.empty()) {
    result.error = child.error;
    return result;
  }
  result.bytes = report.bytes;
  result.seconds = report.seconds;
  result.peakRssKb = child.peakRssKb;
  result.error = report.error;
  return result;
}

void warmPageCache(const std::string& path) {
  readAll(path, false);
}

}  // namespace quillmoor::bench
