// Transfers cut short and resumed: what the cache keeps of a cut body, how the next load asks for
// the rest, and that whatever the server answers, the load sees one whole body or a fresh start,
// never a splice of two.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/net/http_cache.h"
#include "platform/net/http_cache_policy.h"
#include "platform/net/url_session.h"
#include "tests/net/cache_test_fixture.h"
#include "tests/support/test_http_server.h"

namespace quillmoor {
namespace {

using namespace cachetest;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr size_t kBodyBytes = 2 * 1024 * 1024;

class ResumeTest : public CacheTest {
 protected:
  // The body cut after 60 % of it by `fault`: the load sees the transfer error it always did,
  // and the cache keeps the part with its record. Answers the bytes the load was handed (a reset
  // loses what was still in flight).
  size_t cutAtSixtyPercent(UrlSession& cached, const std::string& path, const std::string& body,
                           Response::Fault fault = Response::Fault::kCutMidBody) {
    server_.serve(path,
                  {.body = body, .fault = fault, .cutAt = body.size() * 6 / 10, .etag = "\"v1\""});
    const Fetched cut = fetch(cached, server_.url(path));
    EXPECT_TRUE(cut.error);
    EXPECT_THAT(files(".part"), SizeIs(1));
    EXPECT_THAT(files(".meta"), IsEmpty());
    return cut.body.size();
  }
  // What a session without a cache hands on for `path` as it is served now.
  Fetched uncached(const std::string& path) {
    return fetch(*UrlSession::create({}), server_.url(path));
  }
  std::optional<std::string> lastRange(const std::string& path) const {
    std::optional<std::string> range;
    for (const testing::Request& request : server_.requests()) {
      if (request.path == path) range = request.header("Range");
    }
    return range;
  }
};

TEST_F(ResumeTest, ACutBodyIsResumedAndTheLoadSeesTheWholeBodyAsOneTransfer) {
  const std::string body = bodyOf(kBodyBytes);
  const struct {
    const char* name;
    Response::Fault fault;
    bool keepsAllSent;  // a reset loses what was in flight
  } cuts[] = {
      {"a clean close", Response::Fault::kCutMidBody, true},
      {"a reset", Response::Fault::kResetMidBody, false},
      {"a time-out after the headers", Response::Fault::kStallAfterHeaders, true},
  };
  auto cached = session(HttpCacheOptions::kDefaultSizeLimit, nullptr,
                        [](UrlSession::Options& o) { o.lowSpeedTime = std::chrono::seconds(1); });
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string path = pathFor(cut.name);
    const size_t kept = cutAtSixtyPercent(*cached, path, body, cut.fault);
    ASSERT_GT(kept, 0u);
    if (cut.keepsAllSent) {
      EXPECT_EQ(kept, body.size() * 6 / 10);
    }
    // The part counts toward the folder's limit.
    HttpCacheOptions options;
    options.folder = folder_.string();
    EXPECT_EQ(HttpCache(options, nullptr).bytesHeld(), kept);
    server_.releaseStalls();

    server_.serve(path, {.body = body, .etag = "\"v1\""});
    const Fetched resumed = fetch(*cached, server_.url(path));
    EXPECT_EQ(lastRange(path), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(resumed.seen(), uncached(path).seen());
    EXPECT_TRUE(resumed.toldBeforeFirstChunk);
    EXPECT_EQ(resumed.source, Source::kResumed);
    EXPECT_EQ(resumed.origin.bytesKept, kept);
    EXPECT_EQ(resumed.origin.bytesMoved, body.size() - kept);
    if (cut.keepsAllSent) {
      EXPECT_LE(resumed.origin.bytesMoved, body.size() * 45 / 100);
    }
    for (const testing::Request& request : server_.requests()) {
      if (request.header("Range")) {
        EXPECT_EQ(request.header("If-Range"), "\"v1\"");
      }
    }
    // The whole body is the entry now, checked whole: the next load is a 304 that serves it.
    EXPECT_THAT(files(".part"), IsEmpty());
    const Fetched again = fetch(*cached, server_.url(path));
    EXPECT_EQ(again.source, Source::kCacheUnchanged);
    EXPECT_EQ(again.body, body);
    fs::remove_all(folder_);
  }
}

// The server's answer to the request for the rest, when it is not the rest of the kept part: the
// load gets the body now served, whole, from its first byte, and the part is gone.
TEST_F(ResumeTest, AnAnswerThatDoesNotContinueThePartStartsOver) {
  const std::string body = bodyOf(kBodyBytes);
  const std::string changed = bodyOf(kBodyBytes, 'A');
  const struct {
    const char* name;
    Response now;
    int requests;  // for the load after the cut: the 206 refused costs a second request
  } answers[] = {
      {"the guide changed (new ETag)", {.body = changed, .etag = "\"v2\""}, 1},
      {"a server that ignores ranges",
       {.body = changed, .etag = "\"v1\"", .ignoresRanges = true},
       1},
      {"a 206 from another byte", {.body = body, .etag = "\"v1\"", .rangeSkew = 1000}, 2},
      {"a 206 with another validator",
       {.body = body, .etag = "\"v1\"", .partialEtag = "\"v9\""},
       2},
      {"a 206 of another length, same ETag", {.body = changed + "more", .etag = "\"v1\""}, 2},
  };
  auto cached = session();
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    const std::string path = pathFor(answer.name);
    cutAtSixtyPercent(*cached, path, body);
    server_.serve(path, answer.now);
    const int before = server_.requestCount(path);
    const Fetched fetched = fetch(*cached, server_.url(path));
    EXPECT_EQ(server_.requestCount(path) - before, answer.requests);
    EXPECT_EQ(fetched.seen(), uncached(path).seen());
    EXPECT_EQ(fetched.body, answer.now.body);
    EXPECT_EQ(fetched.source, Source::kNetwork);
    EXPECT_THAT(files(".part"), IsEmpty());
    EXPECT_THAT(files(".meta"), SizeIs(1));
    fs::remove_all(folder_);
  }
}

// A part that may not be resumed is never used: the load asks for the whole body.
TEST_F(ResumeTest, ADamagedOrDayOldPartIsDroppedAndTheBodyFetchedWhole) {
  const std::string body = bodyOf(kBodyBytes);
  const struct {
    const char* name;
    std::function<void(const fs::path& record, const fs::path& part)> apply;
  } damages[] = {
      {"a byte of the part changed",
       [](const fs::path&, const fs::path& part) {
         std::fstream f(part, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(1000);
         f.put('#');
       }},
      {"the part a day old",
       [](const fs::path& record, const fs::path&) {
         fs::last_write_time(record, fs::file_time_type::clock::now() - std::chrono::hours(25));
       }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string path = pathFor(damage.name);
    cutAtSixtyPercent(*session(), path, body);
    damage.apply(files(".part").front(), files(".body").front());
    server_.serve(path, {.body = body, .etag = "\"v1\""});
    // A new session, as the next run: its cache sweeps the folder when first used.
    const Fetched fetched = fetch(*session(), server_.url(path));
    EXPECT_EQ(lastRange(path), std::nullopt);
    EXPECT_EQ(fetched.seen(), uncached(path).seen());
    EXPECT_EQ(fetched.source, Source::kNetwork);
    EXPECT_THAT(files(".part"), IsEmpty());
    fs::remove_all(folder_);
  }
}

// A writer that lives keeps its body and the record of how far it came, whatever another
// session's sweep (as another process's) finds: only a dead writer's become a part. Done, the
// writer leaves no record of its progress behind.
TEST_F(ResumeTest, ALiveWritersProgressIsLeftToItByAnotherSessionsSweep) {
  const std::string body = bodyOf(kBodyBytes);
  server_.serve("/live", {.body = body,
                          .fault = Response::Fault::kStallAfterHeaders,
                          .cutAt = body.size() * 6 / 10,
                          .etag = "\"v1\""});
  auto writing = session();
  Fetched held;
  std::thread load([&] { held = fetch(*writing, server_.url("/live")); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (files(".check").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_THAT(files(".check"), SizeIs(1));
  server_.serve("/other", {.body = body, .etag = "\"o\""});
  EXPECT_EQ(fetch(*session(), server_.url("/other")).body, body);
  EXPECT_THAT(files(".check"), SizeIs(1));
  EXPECT_THAT(files(".part"), IsEmpty());

  server_.releaseStalls();
  load.join();
  EXPECT_EQ(held.body, body);
  EXPECT_THAT(files(".check"), IsEmpty());
  EXPECT_THAT(files(".part"), IsEmpty());
  EXPECT_THAT(files(".tmp"), IsEmpty());
  EXPECT_EQ(fetch(*session(), server_.url("/live")).source, Source::kCacheUnchanged);
}

// A part is no body: it is never served whole, not while fresh and not in a failed server's place.
TEST_F(ResumeTest, APartIsNeverServedAsAWholeBody) {
  const std::string body = bodyOf(kBodyBytes);
  auto cached = session();
  server_.serve("/fresh", {.body = body,
                           .headers = {{"Cache-Control", "max-age=3600"}},
                           .fault = Response::Fault::kCutMidBody,
                           .cutAt = body.size() / 2,
                           .etag = "\"v1\""});
  ASSERT_TRUE(fetch(*cached, server_.url("/fresh")).error);
  ASSERT_THAT(files(".part"), SizeIs(1));
  server_.serve("/fresh", testing::unavailablePage());
  const Fetched failed = fetch(*cached, server_.url("/fresh"));
  EXPECT_EQ(failed.status->code, 503);
  EXPECT_EQ(failed.source, Source::kNetwork);
  server_.refuseConnections();
  const Fetched refused = fetch(*cached, server_.url("/fresh"));
  ASSERT_TRUE(refused.error);
  EXPECT_FALSE(refused.source);
  EXPECT_EQ(server_.requestCount("/fresh"), 2);
  server_.acceptConnections();
}

TEST(HttpCachePolicy, OnlyAStrongValidatorNamesAPartAndOnlyItsOwnRestContinuesIt) {
  using http_cache::StoredResponse;
  const struct {
    const char* name;
    http_cache::HeaderFields headers;
    std::optional<std::string> validator;
  } validators[] = {
      {"a strong ETag", {{"ETag", "\"v1\""}}, "\"v1\""},
      {"a weak ETag", {{"ETag", "W/\"v1\""}}, std::nullopt},
      {"Last-Modified a day before Date",
       {{"Last-Modified", "Thu, 31 Dec 2026 10:00:00 GMT"},
        {"Date", "Fri, 01 Jan 2027 10:00:00 GMT"}},
       "Thu, 31 Dec 2026 10:00:00 GMT"},
      {"Last-Modified a second before Date",
       {{"Last-Modified", "Fri, 01 Jan 2027 09:59:59 GMT"},
        {"Date", "Fri, 01 Jan 2027 10:00:00 GMT"}},
       std::nullopt},
      {"Last-Modified without Date",
       {{"Last-Modified", "Thu, 31 Dec 2026 10:00:00 GMT"}},
       std::nullopt},
      {"no validator", {}, std::nullopt},
  };
  for (const auto& v : validators) {
    SCOPED_TRACE(v.name);
    StoredResponse response;
    response.headers = v.headers;
    EXPECT_EQ(http_cache::strongValidator(response), v.validator);
  }

  StoredResponse cut;
  cut.toldLength = 1000;
  cut.headers = {{"ETag", "\"v1\""}};
  const struct {
    const char* name;
    http_cache::HeaderFields partial;
    bool continues;
  } partials[] = {
      {"the rest", {{"ETag", "\"v1\""}, {"Content-Range", "bytes 600-999/1000"}}, true},
      {"another start", {{"ETag", "\"v1\""}, {"Content-Range", "bytes 0-999/1000"}}, false},
      {"another total", {{"ETag", "\"v1\""}, {"Content-Range", "bytes 600-1099/1100"}}, false},
      {"short of the end", {{"ETag", "\"v1\""}, {"Content-Range", "bytes 600-899/1000"}}, false},
      {"another ETag", {{"ETag", "\"v2\""}, {"Content-Range", "bytes 600-999/1000"}}, false},
      {"a weak ETag", {{"ETag", "W/\"v1\""}, {"Content-Range", "bytes 600-999/1000"}}, false},
      {"no ETag", {{"Content-Range", "bytes 600-999/1000"}}, false},
      {"no Content-Range", {{"ETag", "\"v1\""}}, false},
  };
  for (const auto& p : partials) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(http_cache::continuesFrom(cut, 600, p.partial), p.continues);
  }
}

}  // namespace
}  // namespace quillmoor
