/*
 * Draws the state of running loads as one line of text. Loads record their figures in the watch,
 * the status line's thread reads them back through the lambda given in the constructor, and
 * loadProgressText words them.
 */
#include "guide/progress/load_progress_line.h"

#include <algorithm>

#include "platform/console/number_text.h"
#include "platform/foundation/diagnostic_line.h"

namespace quillmoor::guide {

std::string loadProgressText(const LoadProgress& progress, double bytesPerSecond) {
  using console::byteSize;
  std::string text = "guide: " + byteSize(static_cast<double>(progress.bytesReceived));
  if (progress.totalBytes) {
    text += " of " + byteSize(static_cast<double>(*progress.totalBytes));
    // A declared length of zero still shows as a size but gets no share, which would divide by
    // zero. The division drops the fraction: 199 of 200 bytes gives 19900 / 200 = 99.
    if (*progress.totalBytes > 0) {
      // A server may send more than it declared; the share stops at the whole.
      const uint64_t percent =
          std::min<uint64_t>(100, progress.bytesReceived * 100 / *progress.totalBytes);
      text += " (" + std::to_string(percent) + "%)";
    }
  }
  if (progress.fromCache) text += " from the cache";
  // A negative rate is shown as zero.
  text += ", " + byteSize(std::max(0.0, bytesPerSecond)) + "/s, " +
          console::plural(progress.programmesRead, "programme read", "programmes read");
  return text;
}

std::shared_ptr<LoadProgressLine> LoadProgressLine::onStandardError() {
  return std::make_shared<LoadProgressLine>(stderr, console::isTerminal(stderr));
}

// The lambda reads watch_ through this, which is sound because watch_ is declared, and so
// constructed, before line_.
LoadProgressLine::LoadProgressLine(std::FILE* stream, bool terminal)
    : line_(stream, terminal, [this] {
        console::StatusLine::Reading reading;
        LoadProgressWatch::Reading now = watch_.read(LoadProgressWatch::Clock::now());
        reading.underWay = now.watching;
        // A watched load may have no figures to show yet; the text is then left unset while
        // underWay is still reported.
        if (now.figures) {
          reading.text = loadProgressText(now.figures->progress, now.figures->bytesPerSecond);
        }
        return reading;
      }) {}

GuideLoadObserver LoadProgressLine::observe() {
  GuideLoadObserver observer;
  if (!line_.drawn()) return observer;
  std::shared_ptr<LoadProgressWatch::Load> load = watch_.add();
  // Woken after the load is added, so that the thread finds it in the watch.
  line_.wake();
  // Holds just the load; it is beforeEnd that keeps the line itself alive until the load ends.
  observer.progress = [load](const LoadProgress& progress) { load->record(progress); };
  observer.beforeEnd = [self = shared_from_this(), load] {
    // Out of the watch first: once the line is erased, the load cannot be drawn again.
    self->watch_.remove(load);
    self->line_.erase();
  };
  return observer;
}

std::function<void(std::string_view)> LoadProgressLine::diagnostics() {
  if (!line_.drawn()) {
    return [stream = line_.stream()](std::string_view line) { writeDiagnosticLine(stream, line); };
  }
  return [self = shared_from_this()](std::string_view text) { self->line_.writeLine(text); };
}

}  // namespace quillmoor::guide
