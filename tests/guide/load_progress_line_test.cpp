// The progress line of guide loads: its words, and what it writes on a terminal and elsewhere.
// A pipe stands in for the terminal; the programs at a real pseudo-terminal are tested with the
// tools (tests/tools/load_progress_test.cpp).
#include "guide/progress/load_progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace quillmoor::guide {
namespace {

TEST(LoadProgressText, SaysBytesTotalShareRateAndProgrammes) {
  struct Case {
    LoadProgress progress;
    double rate;
    std::string text;
  };
  const Case cases[] = {
      {{0, std::nullopt, 0}, 0, "guide: 0 B, 0 B/s, 0 programmes read"},
      {{999, std::nullopt, 1}, 999, "guide: 999 B, 999 B/s, 1 programme read"},
      {{48'213'000, 192'700'000, 118'442},
       61'300'000,
       "guide: 48.2 MB of 192.7 MB (25%), 61.3 MB/s, 118,442 programmes read"},
      {{1'500, 3'000, 7}, 1'000, "guide: 1.5 kB of 3.0 kB (50%), 1.0 kB/s, 7 programmes read"},
      // A server that sends more than it declared: the share stops at the whole.
      {{5'000, 4'000, 2}, 0, "guide: 5.0 kB of 4.0 kB (100%), 0 B/s, 2 programmes read"},
      // An empty body declared: no share of nothing.
      {{0, 0, 0}, 0, "guide: 0 B of 0 B, 0 B/s, 0 programmes read"},
      {{2'500'000'000'000, std::nullopt, 3}, 2e9, "guide: 2.5 TB, 2.0 GB/s, 3 programmes read"},
      // A body from the URL session's cache says so, with or without its length.
      {{48'213'000, 192'700'000, 118'442, true},
       900'000'000,
       "guide: 48.2 MB of 192.7 MB (25%) from the cache, 900.0 MB/s, 118,442 programmes read"},
      {{999, std::nullopt, 1, true}, 999, "guide: 999 B from the cache, 999 B/s, 1 programme read"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadProgressText(c.progress, c.rate), c.text);
  }
}

// Reads what a line writes through a pipe.
class PipeReader {
 public:
  PipeReader() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    read_ = ends[0];
    stream_ = ::fdopen(ends[1], "w");
  }
  ~PipeReader() {
    closeWriter();
    ::close(read_);
  }
  std::FILE* stream() { return stream_; }
  void closeWriter() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
  }
  // Reads until `text` appears after what earlier waits matched. The deadline only guards against
  // a line that never comes.
  bool waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      if (size_t at = seen_.find(text, consumed_); at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline || !readSome(1000)) return false;
    }
  }
  // Everything, once the writer has closed.
  const std::string& all() {
    while (readSome(60'000)) {
    }
    return seen_;
  }
  size_t consumed() const { return consumed_; }

 private:
  bool readSome(int timeoutMs) {
    pollfd wait{read_, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) <= 0) return true;  // nothing yet: try again
    char buffer[4096];
    ssize_t n = ::read(read_, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int read_ = -1;
  std::FILE* stream_ = nullptr;
  std::string seen_;
  size_t consumed_ = 0;
};

const std::string kErase = "\r\x1b[K";

TEST(LoadProgressLine, OnATerminalDrawsInPlaceStepsAsideForLinesAndGoesWhenTheLoadEnds) {
  PipeReader pipe;
  auto line = std::make_shared<LoadProgressLine>(pipe.stream(), true);
  auto diagnostics = line->diagnostics();
  GuideLoadObserver observer = line->observe();
  ASSERT_TRUE(observer.progress && observer.beforeEnd);
  observer.progress({1'500, 3'000, 7});

  ASSERT_TRUE(pipe.waitFor(kErase + "guide: 1.5 kB of 3.0 kB (50%), ")) << pipe.all();
  ASSERT_TRUE(pipe.waitFor(", 7 programmes read")) << pipe.all();
  // A diagnostic line takes the progress line away first; the line comes back after it.
  diagnostics("Error: something");
  ASSERT_TRUE(pipe.waitFor(kErase + "Error: something\n")) << pipe.all();
  observer.progress({3'000, 3'000, 12});
  ASSERT_TRUE(pipe.waitFor(kErase + "guide: 3.0 kB of 3.0 kB (100%), ")) << pipe.all();
  ASSERT_TRUE(pipe.waitFor("12 programmes read")) << pipe.all();

  observer.beforeEnd();
  diagnostics("the load's own line");
  observer = {};
  line.reset();
  diagnostics = nullptr;  // the last holder: the line's thread has ended
  pipe.closeWriter();
  const std::string& all = pipe.all();
  // Taken away at the end, and never drawn again.
  const std::string tail = kErase + "the load's own line\n";
  ASSERT_GE(all.size(), tail.size());
  EXPECT_EQ(all.substr(all.size() - tail.size()), tail) << all;
  EXPECT_EQ(all.find("guide:", pipe.consumed()), std::string::npos) << all;
}

TEST(LoadProgressLine, ShowsTheLatestOfSeveralLoads) {
  PipeReader pipe;
  auto line = std::make_shared<LoadProgressLine>(pipe.stream(), true);
  GuideLoadObserver first = line->observe();
  GuideLoadObserver second = line->observe();
  first.progress({100, std::nullopt, 1});
  second.progress({200, std::nullopt, 2});
  ASSERT_TRUE(pipe.waitFor("guide: 200 B, ")) << pipe.all();
  second.beforeEnd();
  ASSERT_TRUE(pipe.waitFor(kErase + kErase + "guide: 100 B, ")) << pipe.all();
  first.beforeEnd();
}

TEST(LoadProgressLine, AwayFromATerminalAsksTheLoadNothingAndWritesOnlyItsLines) {
  PipeReader pipe;
  auto line = std::make_shared<LoadProgressLine>(pipe.stream(), false);
  GuideLoadObserver observer = line->observe();
  EXPECT_FALSE(observer.progress);
  EXPECT_FALSE(observer.beforeEnd);
  line->diagnostics()("start response: now");
  line.reset();
  pipe.closeWriter();
  EXPECT_EQ(pipe.all(), "start response: now\n");
}

}  // namespace
}  // namespace quillmoor::guide
