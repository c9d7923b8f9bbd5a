#include "platform/console/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quillmoor::console {
namespace {

constexpr std::string_view kErase = "\r\x1b[K";

// A terminal of `columns` columns that passes bytes as written (no newline translation); the
// test reads what was drawn on it in order.
class Terminal {
 public:
  explicit Terminal(unsigned short columns) {
    winsize size{24, columns, 0, 0};
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty");
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    stream_ = fdopen(slave, "w");
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Terminal() {
    std::fclose(stream_);
    close(master_);
  }
  std::FILE* stream() const { return stream_; }

  // The next `size` bytes drawn, waiting for them (a minute at most, as a failsafe).
  std::string next(size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (drawn_.size() < read_ + size && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) drawn_.append(buffer, static_cast<size_t>(n));
    }
    std::string bytes = drawn_.substr(std::min(read_, drawn_.size()), size);
    read_ += bytes.size();
    return bytes;
  }

 private:
  int master_ = -1;
  std::FILE* stream_ = nullptr;
  std::string drawn_;
  size_t read_ = 0;
};

// What a source says, set by the test; the source counts how often it was asked.
class Script {
 public:
  StatusLine::Source source() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++asked_;
      changed_.notify_all();
      return reading_;
    };
  }
  void say(bool underWay, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    reading_ = {underWay, std::move(text)};
  }
  // Waits until the source has been asked `more` times after now.
  bool waitForAsks(int more) {
    std::unique_lock lock(mutex_);
    const int until = asked_ + more;
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return asked_ >= until; });
  }
  int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  StatusLine::Reading reading_;
  int asked_ = 0;
};

std::string drawing(std::string_view text) {
  return std::string(kErase) + std::string(text);
}

TEST(StatusLineTest, AwayFromATerminalNothingIsDrawnAndLinesGoAlone) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Script script;
  script.say(true, "loading");
  {
    StatusLine line(file, false, script.source());
    EXPECT_FALSE(line.drawn());
    line.wake();
    line.writeLine("a line");
    line.erase();
  }
  EXPECT_EQ(script.asked(), 0) << "a line that is not drawn asks its source nothing";
  std::rewind(file);
  char buffer[64] = {};
  const size_t size = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buffer, size), "a line\n");
}

// The whole exchange on a terminal of 20 columns, byte for byte: the line is drawn, steps aside
// for a line written through it and comes back, is redrawn only when its text changes, is cut to
// one column less than the width, stays while nothing is under way, and is taken away at the end.
TEST(StatusLineTest, OnATerminalTheLineIsRewrittenInPlaceAndStepsAsideForLines) {
  Terminal terminal(20);
  Script script;
  {
    StatusLine line(terminal.stream(), true, script.source());
    EXPECT_TRUE(line.drawn());
    script.say(true, std::nullopt);  // nothing to show yet: nothing drawn
    line.wake();
    ASSERT_TRUE(script.waitForAsks(1));
    script.say(true, "loading 12%");
    EXPECT_EQ(terminal.next(drawing("loading 12%").size()), drawing("loading 12%"));

    line.writeLine("a line");
    const std::string aside = std::string(kErase) + "a line\n";
    EXPECT_EQ(terminal.next(aside.size()), aside);
    EXPECT_EQ(terminal.next(drawing("loading 12%").size()), drawing("loading 12%"))
        << "the line comes back after the line written through it";

    // Asked again with the same text, the line is not rewritten: the next bytes are the marker's.
    ASSERT_TRUE(script.waitForAsks(2));
    line.writeLine("marker");
    const std::string marker = std::string(kErase) + "marker\n";
    EXPECT_EQ(terminal.next(marker.size()), marker);
    EXPECT_EQ(terminal.next(drawing("loading 12%").size()), drawing("loading 12%"));

    script.say(true, std::string(30, 'x'));
    const std::string cut = drawing(std::string(19, 'x'));
    EXPECT_EQ(terminal.next(cut.size()), cut) << "cut to the width less one column";

    // Nothing under way: the thread sleeps and the line stays until it is erased.
    script.say(false, "never shown");
    ASSERT_TRUE(script.waitForAsks(1));
    line.erase();
    EXPECT_EQ(terminal.next(kErase.size()), kErase);
    line.erase();  // nothing showing: nothing written

    script.say(true, "loading 90%");
    line.wake();
    EXPECT_EQ(terminal.next(drawing("loading 90%").size()), drawing("loading 90%"));
  }
  EXPECT_EQ(terminal.next(kErase.size()), kErase) << "the line is taken away when it ends";
  std::fputs("after", terminal.stream());
  std::fflush(terminal.stream());
  EXPECT_EQ(terminal.next(5), "after") << "nothing else was drawn";
}

}  // namespace
}  // namespace quillmoor::console
