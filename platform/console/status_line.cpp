#include "platform/console/status_line.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/foundation/diagnostic_line.h"

namespace quillmoor::console {

namespace {

// Back to the line's start, then erase to its end.
constexpr std::string_view kErase = "\r\x1b[K";

// The width of the terminal on `stream`, or none when it does not say.
size_t columnsOf(std::FILE* stream) {
  struct winsize size {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// The descriptor of the terminal a status line is showing on, or -1: what a signal handler may read
// (it may take no lock).
std::atomic<int> gShownOn{-1};

// A drawing and the handler's erase never interleave. A drawing counts itself in gDrawing and
// writes only while no signal is ending the process; the handler marks the end, then waits for a
// drawing under way on another thread before it erases. The atomics are sequentially consistent,
// so either the drawing sees the end or the handler sees the drawing.
std::atomic<bool> gEnding{false};
std::atomic<int> gDrawing{0};
// The handler interrupted this thread's own drawing, which cannot finish before it: no waiting.
thread_local bool tDrawing = false;

void waitForDrawingElsewhere() {
  if (tDrawing) return;
  // One write to a terminal; bounded, should the terminal have stopped reading.
  for (int i = 0; i < 200 && gDrawing.load() > 0; ++i) {
    struct timespec millisecond {
      0, 1'000'000
    };
    ::nanosleep(&millisecond, nullptr);
  }
}

// While a line is shown, what is typed at a terminal on standard input is not echoed, so it never
// lands on the line; it is read as typed once the line is gone. The settings to restore, kept for
// the signal handler too.
struct termios gTyped {};
std::atomic<bool> gEchoHeld{false};

void holdEcho() {
  if (gEchoHeld.load() || ::isatty(STDIN_FILENO) != 1) return;
  struct termios quiet {};
  if (::tcgetattr(STDIN_FILENO, &quiet) != 0 || (quiet.c_lflag & ECHO) == 0) return;
  gTyped = quiet;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) gEchoHeld.store(true);
}

void releaseEcho() {
  if (gEchoHeld.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &gTyped);
}

extern "C" void eraseAndEnd(int signal) {
  gEnding.store(true);
  waitForDrawingElsewhere();
  if (const int fd = gShownOn.exchange(-1); fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, kErase.data(), kErase.size());
  }
  releaseEcho();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void eraseStatusLineOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = eraseAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

bool isTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

StatusLine::StatusLine(std::FILE* stream, bool terminal, Source source)
    : stream_(stream), terminal_(terminal), source_(std::move(source)) {}

StatusLine::~StatusLine() {
  std::thread thread;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    thread.swap(thread_);
  }
  wake_.signalAll();
  if (thread.joinable()) thread.join();
}

void StatusLine::wake() {
  if (!terminal_) return;
  {
    MutexLock lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.signalAll();
}

void StatusLine::erase() {
  MutexLock lock(mutex_);
  eraseShown();
}

void StatusLine::writeLine(std::string_view line) {
  if (!terminal_) return writeDiagnosticLine(stream_, line);
  MutexLock lock(mutex_);
  eraseShown();
  writeDiagnosticLine(stream_, line);
}

void StatusLine::run() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    Reading reading = source_();
    if (!reading.underWay) {
      wake_.wait();
      continue;
    }
    if (reading.text) show(std::move(*reading.text));
    const auto next = CondVar::Clock::now() + kInterval;
    while (!stopping_ && wake_.waitUntil(next)) {
    }
  }
  eraseShown();
}

void StatusLine::show(std::string text) {
  if (size_t columns = columnsOf(stream_); columns > 1 && text.size() >= columns) {
    text.resize(columns - 1);
  }
  if (shown_ && text == text_) return;
  std::string out(kErase);
  out += text;
  // Known to the handler before it can be seen, so a signal in between still takes it away.
  gShownOn.store(::fileno(stream_));
  holdEcho();
  write(out);
  text_ = std::move(text);
  shown_ = true;
}

void StatusLine::eraseShown() {
  if (!shown_) return;
  gShownOn.store(-1);
  write(kErase);
  releaseEcho();
  shown_ = false;
  text_.clear();
}

void StatusLine::write(std::string_view bytes) {
  tDrawing = true;
  gDrawing.fetch_add(1);
  if (!gEnding.load()) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream_);
    std::fflush(stream_);
  }
  gDrawing.fetch_sub(1);
  tDrawing = false;
}

}  // namespace quillmoor::console
