// Test kit for the guide module: a module on a pinned clock whose diagnostic lines are recorded,
// a session wrapper that tells when transfers have finished, and blocking forms of the methods
// (a load waits on the load's own end, never on time).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "guide/module/background_manager.h"
#include "guide/time/guide_time_parser.h"
#include "platform/net/url_session.h"

namespace quillmoor::guide::testkit {

inline Instant at(std::string_view guideTime) {
  auto instant = GuideTimeParser().parse(guideTime);
  if (!instant) ADD_FAILURE() << "bad guide time in test: " << guideTime;
  return instant.value_or(Instant{});
}

// Records diagnostic lines; lets a test wait for a line. The lines live as long as the last sink
// handed out, so a load still running when a test gives up on it writes nowhere harmful.
class LineRecorder {
 public:
  DiagnosticSink sink() {
    return [state = state_](std::string_view line) {
      std::lock_guard lock(state->mutex);
      state->lines.emplace_back(line);
      state->changed.notify_all();
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
  }
  // Forgets the lines recorded so far (a long test's own record would look like a leak).
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->lines.clear();
    state_->lines.shrink_to_fit();
  }
  bool waitFor(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
      for (const auto& l : state_->lines) {
        if (l == line) return true;
      }
      return false;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Wraps a session and counts transfers whose completion has run to its end.
class CountingSession final : public UrlSession {
 public:
  explicit CountingSession(std::shared_ptr<UrlSession> inner) : inner_(std::move(inner)) {}

  void dataTask(const Url& url, DataCompletion done) override {
    inner_->dataTask(url, std::move(done));
  }
  void streamTask(const Url& url, ChunkHandler onChunk, StreamCompletion done,
                  LengthHandler onLength, SourceHandler onSource,
                  ConfirmHandler onConfirm) override {
    {
      std::lock_guard lock(mutex_);
      ++started_;
    }
    inner_->streamTask(
        url, std::move(onChunk),
        [this, text = url.absoluteText(), done = std::move(done)](
            std::optional<TransferError> e, bool hasData, std::optional<HttpStatus> status) {
          done(std::move(e), hasData, std::move(status));
          std::lock_guard lock(mutex_);
          ++finished_;
          ++finishedByUrl_[text];
          changed_.notify_all();
        },
        std::move(onLength), std::move(onSource), std::move(onConfirm));
  }
  // Waits until `count` transfers have finished (their completion returned).
  bool waitForFinished(int count, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return finished_ >= count; });
  }
  int finishedFor(const std::string& url) const {
    std::lock_guard lock(mutex_);
    auto it = finishedByUrl_.find(url);
    return it == finishedByUrl_.end() ? 0 : it->second;
  }
  bool waitForFinishedFor(const std::string& url, int count,
                          std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      auto it = finishedByUrl_.find(url);
      return it != finishedByUrl_.end() && it->second >= count;
    });
  }
  int started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::shared_ptr<UrlSession> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int finished_ = 0;
  std::map<std::string, int> finishedByUrl_;
};

// What one load gave: whether the callback ran, with what, and the lines written.
struct LoadOutcome {
  bool answered = false;
  std::vector<Value> answer;
  std::vector<std::string> lines;
  int64_t count = 0;  // store size afterwards

  bool stored() const {
    return answered && answer.size() == 1 && answer[0] == Value::boolean(true);
  }
  bool readFailed() const {
    return answered && answer.size() == 2 && answer[0].isNull() &&
           answer[1] == Value::string("error");
  }
};

// A module on a pinned clock with recorded diagnostics, and blocking calls.
class GuideProbe {
 public:
  explicit GuideProbe(Instant now, std::shared_ptr<UrlSession> inner = UrlSession::shared())
      : session_(std::make_shared<CountingSession>(std::move(inner))) {
    GuideEnvironment env;
    env.clock = Clock::fixed(now);
    env.session = session_;
    env.diagnostics = lines_.sink();
    module_ = BackgroundManager::create(env);
  }

  BackgroundManager& module() { return *module_; }
  std::shared_ptr<BackgroundManager> shared() { return module_; }
  LineRecorder& lines() { return lines_; }
  CountingSession& session() { return *session_; }

  // Starts a load and waits for it to end (its outcome has taken effect: line, puts, answer).
  // `limit` only guards against a load that never ends.
  LoadOutcome load(const std::string& url, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto answer = std::make_shared<std::optional<std::vector<Value>>>();
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    // The answer is given before the load's observer runs, on the same thread.
    module_->getEpg(url, scripthost::ResponseCallback([answer](std::vector<Value> a) {
                      *answer = std::move(a);
                    }),
                    GuideLoadObserver{[ended](const GuideLoadOutcome&) { ended->set_value(); }});
    LoadOutcome outcome;
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "load of " << url << " never ended";
      return outcome;
    }
    if (*answer) {
      outcome.answered = true;
      outcome.answer = std::move(**answer);
    }
    outcome.lines = lines_.lines();
    outcome.count = count();
    return outcome;
  }

  int64_t count() {
    int64_t n = -1;
    module_->getCount(
        scripthost::ResponseCallback([&n](std::vector<Value> a) { n = a.at(0).asInteger(); }));
    return n;
  }

  template <typename Call>
  Value ask(Call call) {
    Value result = Value::string("unanswered");
    auto promise = scripthost::Promise::make(
        [&result](Value v) { result = std::move(v); },
        [&result](std::string, std::string) { result = Value::string("rejected"); });
    call(*module_, promise.resolve, promise.reject);
    return result;
  }
  Value channel(const std::string& id) {
    return ask([&](BackgroundManager& m, auto res, auto rej) { m.getEpgWithId(id, res, rej); });
  }
  Value current(const std::string& id) {
    return ask(
        [&](BackgroundManager& m, auto res, auto rej) { m.getCurrentEPGById(id, res, rej); });
  }
  Value page(int64_t n) {
    return ask(
        [&](BackgroundManager& m, auto res, auto rej) { m.getEPGListWithPaging(n, res, rej); });
  }
  Value search(std::optional<std::string> text) {
    return ask(
        [&](BackgroundManager& m, auto res, auto rej) { m.getEpgListWithSearch(text, res, rej); });
  }

 private:
  LineRecorder lines_;
  std::shared_ptr<CountingSession> session_;
  std::shared_ptr<BackgroundManager> module_;
};

}  // namespace quillmoor::guide::testkit
