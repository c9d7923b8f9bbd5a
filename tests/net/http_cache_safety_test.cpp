// The HTTP cache as careful on reading as on writing, bounded across processes, and left whole by
// a writer that fails or dies at any step.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/net/http_cache.h"
#include "platform/net/http_cache_policy.h"
#include "tests/net/cache_test_fixture.h"

namespace quillmoor {
namespace {

using namespace cachetest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every way a file of the cache, or the folder, may not be what the cache wrote: each is never
// served, never waited on, and said in one line; the load goes to the network.
TEST_F(CacheTest, WhatIsNotAPrivateRegularFileOfTheUsersIsNeverServed) {
  const bool canChown = ::geteuid() == 0;
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* name;
    const char* line;  // what the one line says
    std::function<void(const fs::path& record, const fs::path& body)> apply;
    bool needsChown = false;
  };
  auto toFifo = [](const fs::path& file) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  };
  auto toLink = [&](const fs::path& file) {
    const fs::path target = outside / file.filename();
    fs::rename(file, target);
    fs::create_symlink(target, file);
  };
  const Case cases[] = {
      {"the record a FIFO", "an entry's record is a FIFO, not a regular file",
       [&](const fs::path& record, const fs::path&) { toFifo(record); }},
      {"the body a FIFO", "an entry's body is a FIFO, not a regular file",
       [&](const fs::path&, const fs::path& body) { toFifo(body); }},
      {"the record a link to a whole record", "an entry's record is a symbolic link",
       [&](const fs::path& record, const fs::path&) { toLink(record); }},
      {"the body a link to the whole body", "an entry's body is a symbolic link",
       [&](const fs::path&, const fs::path& body) { toLink(body); }},
      {"the record readable by others", "an entry's record may be read or written by other users",
       [](const fs::path& record, const fs::path&) { ::chmod(record.c_str(), 0644); }},
      {"the body of another user", "an entry's body belongs to another user",
       [](const fs::path&, const fs::path& body) {
         ASSERT_EQ(::chown(body.c_str(), 65534, -1), 0);
       },
       true},
      {"the folder writable by others", "the cache folder may be written by other users",
       [&](const fs::path&, const fs::path&) { ::chmod(folder_.c_str(), 0777); }},
      {"the folder of another user", "the cache folder belongs to another user",
       [&](const fs::path&, const fs::path&) { ASSERT_EQ(::chown(folder_.c_str(), 65534, -1), 0); },
       true},
  };
  const std::string body = bodyOf(300 * 1024);
  std::string notRun;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsChown && !canChown) {
      notRun += std::string(notRun.empty() ? "" : ", ") + c.name;
      continue;
    }
    const std::string path = pathFor(c.name);
    server_.serve(path, {.body = body, .headers = {{"Cache-Control", "max-age=3600"}}});
    auto cached = session();
    fetch(*cached, server_.url(path));
    ASSERT_EQ(files(".meta").size(), 1u);
    const fs::path record = files(".meta").front();
    const fs::path bodyFile = files(".body").front();
    c.apply(record, bodyFile);
    const auto outsideTimes = fs::exists(outside / record.filename())
                                  ? fs::last_write_time(outside / record.filename())
                                  : fs::file_time_type();
    Fetched refused = fetch(*session(), server_.url(path));
    EXPECT_EQ(refused.source, Source::kNetwork);
    EXPECT_EQ(refused.body, body);
    EXPECT_FALSE(refused.error);
    EXPECT_EQ(server_.requestCount(path), 2);
    EXPECT_THAT(lines(), ElementsAre(HasSubstr("HTTP cache: " + std::string(c.line))));
    // Nothing outside the folder is touched through a link.
    if (fs::exists(outside / record.filename())) {
      EXPECT_EQ(fs::last_write_time(outside / record.filename()), outsideTimes);
    }
    ::chown(folder_.c_str(), ::geteuid(), -1);
    fs::remove_all(folder_);
    fs::remove_all(outside);
    fs::create_directories(outside);
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  if (!notRun.empty()) {
    GTEST_SKIP() << "giving a file to another user needs CAP_CHOWN; not run: " << notRun;
  }
}

TEST_F(CacheTest, ACacheFolderThatLinksToAPrivateFolderOfTheUsersIsFollowed) {
  const fs::path real = root_ / "elsewhere";
  fs::create_directory(real);
  fs::permissions(real, fs::perms::owner_all);
  fs::create_directory_symlink(real, folder_);
  server_.serve("/guide.xml", {.body = "<tv/>", .headers = {{"Cache-Control", "max-age=3600"}}});
  auto cached = session();
  EXPECT_EQ(fetch(*cached, server_.url("/guide.xml")).source, Source::kNetwork);
  EXPECT_EQ(fetch(*cached, server_.url("/guide.xml")).source, Source::kCacheFresh);
  EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), 3);
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(CacheTest, AnAgeTooLargeToHoldIsNeverFresh) {
  server_.serve("/guide.xml",
                {.body = "<tv/>",
                 .headers = {{"Cache-Control", "max-age=1"}, {"Age", "9223372036854775807"}},
                 .etag = "\"a\""});
  auto cached = session();
  fetch(*cached, server_.url("/guide.xml"));
  // Asked again every time, and a 304 carrying the same Age keeps it stale.
  EXPECT_EQ(fetch(*cached, server_.url("/guide.xml")).source, Source::kCacheUnchanged);
  EXPECT_EQ(fetch(*cached, server_.url("/guide.xml")).source, Source::kCacheUnchanged);
  EXPECT_EQ(server_.requestCount("/guide.xml"), 3);
}

TEST(HttpCacheFolder, WithNoHomeAndARelativeXdgFolderOneLineSaysThereIsNoCache) {
  const std::string xdg = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  ::unsetenv("HOME");
  UrlSession::Options options;
  options.cache = UrlSession::defaultCache();
  ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(options.cache->folder, "");
  std::vector<std::string> lines;
  std::mutex mutex;
  options.diagnostics = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  };
  TestHttpServer server;
  server.serve("/guide.xml", {.body = "<tv/>", .headers = {{"Cache-Control", "max-age=3600"}}});
  auto session = UrlSession::create(options);
  EXPECT_EQ(fetch(*session, server.url("/guide.xml")).source, Source::kNetwork);
  EXPECT_EQ(fetch(*session, server.url("/guide.xml")).source, Source::kNetwork);
  EXPECT_THAT(lines, ElementsAre("HTTP cache: no cache folder (HOME is not set, and "
                                 "XDG_CACHE_HOME is not an absolute path); guides are not kept "
                                 "between runs"));
}

// Eight caches on one folder share nothing but the folder, as eight processes would: writing at
// once, they keep the limit between them.
TEST_F(CacheTest, TheLimitHoldsForWritersThatShareOnlyTheFolder) {
  constexpr uint64_t kLimit = 512 * 1024;
  constexpr int kWriters = 8;
  const std::string body = bodyOf(150 * 1024);
  std::vector<std::shared_ptr<UrlSession>> sessions;
  for (int i = 0; i < kWriters; ++i) {
    server_.serve("/guide-" + std::to_string(i), {.body = body,
                                                  .fault = Response::Fault::kSlowBody,
                                                  .bytesPerTick = 16 * 1024,
                                                  .tick = std::chrono::milliseconds(5),
                                                  .etag = "\"" + std::to_string(i) + "\""});
    sessions.push_back(session(kLimit));
  }
  std::atomic<bool> done = false;
  uint64_t mostHeld = 0;
  std::thread watcher([&] {
    while (!done) {
      // The folder is counted under its own lock, as a writer reserving room sees it: without it,
      // a body counted before it is trimmed and a temporary body counted after it grew into that
      // room would add up to more than the folder ever held at once.
      const int lock = ::open((folder_ / "lock").c_str(), O_RDONLY | O_CLOEXEC);
      if (lock < 0) continue;  // no writer has reserved room yet
      ::flock(lock, LOCK_EX);
      uint64_t held = 0;
      std::error_code ignored;
      // Bodies, kept and being written: what the limit bounds (records are a few hundred bytes).
      for (const char* suffix : {".body", ".tmp"}) {
        for (const fs::path& file : files(suffix)) {
          const uintmax_t size = fs::file_size(file, ignored);
          if (!ignored) held += size;
        }
      }
      ::close(lock);
      mostHeld = std::max(mostHeld, held);
      std::this_thread::yield();  // let the writers have the lock between counts
    }
  });
  std::vector<std::thread> writers;
  std::vector<Fetched> fetched(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back(
        [&, i] { fetched[i] = fetch(*sessions[i], server_.url("/guide-" + std::to_string(i))); });
  }
  for (std::thread& writer : writers) writer.join();
  done = true;
  watcher.join();
  for (const Fetched& each : fetched) EXPECT_EQ(each.body, body);
  EXPECT_LE(mostHeld, kLimit);
  EXPECT_GE(files(".body").size(), 1u);
  EXPECT_THAT(files(".tmp"), IsEmpty());
  EXPECT_THAT(lines(), IsEmpty());
}

// A writer that fails or stops (as a killed process does) at one step, on command.
class FaultAt final : public http_cache::WriteFaults {
 public:
  FaultAt(http_cache::WriteStep step, http_cache::FaultAction action)
      : step_(step), action_(action) {}
  http_cache::FaultAction before(http_cache::WriteStep step) override {
    if (step != step_ || hit_.exchange(true)) return http_cache::FaultAction::kProceed;
    return action_;
  }
  bool hit() const { return hit_; }

 private:
  http_cache::WriteStep step_;
  http_cache::FaultAction action_;
  std::atomic<bool> hit_ = false;
};

TEST_F(CacheTest, AWriterThatFailsOrDiesAtAnyStepLeavesNoEntryThatIsServed) {
  using Step = http_cache::WriteStep;
  using Action = http_cache::FaultAction;
  struct Case {
    const char* name;
    Step step;
    Action action;
  };
  const Case cases[] = {
      {"fails making its body", Step::kCreateBody, Action::kFail},
      {"fails writing its body", Step::kAppendBody, Action::kFail},
      {"fails renaming its body", Step::kRenameBody, Action::kFail},
      {"fails renaming its record", Step::kRenameRecord, Action::kFail},
      {"dies as it makes its body", Step::kCreateBody, Action::kStop},
      {"dies writing its body", Step::kAppendBody, Action::kStop},
      {"dies before renaming its body", Step::kRenameBody, Action::kStop},
      {"dies between the two renames", Step::kRenameRecord, Action::kStop},
  };
  const std::string first = bodyOf(400 * 1024, 'a');
  const std::string second = bodyOf(400 * 1024, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pathFor(c.name);
    server_.serve(path, {.body = first, .etag = "\"1\""});
    fetch(*session(), server_.url(path));
    server_.serve(path, {.body = second, .etag = "\"2\""});
    auto fault = std::make_shared<FaultAt>(c.step, c.action);
    Fetched faulted =
        fetch(*session(HttpCacheOptions::kDefaultSizeLimit, fault), server_.url(path));
    ASSERT_TRUE(fault->hit());
    EXPECT_EQ(faulted.body, second);
    EXPECT_FALSE(faulted.error);
    if (c.action == Action::kFail) {
      EXPECT_THAT(lines(), ElementsAre(HasSubstr("cannot keep a response (" + folder_.string() +
                                                 ": No space left on device)")));
    } else {
      EXPECT_THAT(lines(), IsEmpty());
    }
    // The next process: the whole new guide, whatever was left; what a dead writer left is
    // swept as it starts, and the guide it then keeps is served.
    auto next = session();
    EXPECT_EQ(fetch(*next, server_.url(path)).body, second);
    EXPECT_THAT(files(".tmp"), IsEmpty());
    EXPECT_EQ(files(".body").size(), files(".meta").size());
    Fetched kept = fetch(*next, server_.url(path));
    EXPECT_EQ(kept.source, Source::kCacheUnchanged);
    EXPECT_EQ(kept.body, second);
    fs::remove_all(folder_);
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
}

}  // namespace
}  // namespace quillmoor
