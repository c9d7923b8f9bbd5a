// What kind of error a transfer ends in, for every way one fails: the kind tells a caller what
// can help (a kept copy for an origin it cannot reach, a resume for a cut body), the description
// tells a person what happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/net/cache_test_fixture.h"
#include "tests/support/temp_file.h"

namespace quillmoor {
namespace {

using cachetest::fetch;
using Kind = TransferError::Kind;
using testing::Response;
using ::testing::StartsWith;
using testing::TempFile;
using testing::TestHttpServer;

std::shared_ptr<UrlSession> impatientSession() {
  UrlSession::Options options;
  options.connectTimeout = std::chrono::seconds(5);
  options.lowSpeedTime = std::chrono::seconds(1);
  options.maxDuration = std::chrono::seconds(2);
  return UrlSession::create(options);
}

TEST(TransferError, EachFailureHasTheKindThatSaysWhatCanHelp) {
  TestHttpServer server;
  const std::string body(4000, 'x');
  server.serve("/cut", {.body = body, .fault = Response::Fault::kCutMidBody, .cutAt = 100});
  server.serve("/reset", {.body = body, .fault = Response::Fault::kResetMidBody, .cutAt = 100});
  server.serve("/stall-after-headers",
               {.body = body, .fault = Response::Fault::kStallAfterHeaders});
  server.serve("/stall-before-headers",
               {.body = body, .fault = Response::Fault::kStallBeforeHeaders});
  server.serve("/closed", {.fault = Response::Fault::kCloseWithoutResponse});
  server.serve("/unknown-encoding", {.body = body, .contentEncoding = "x-martian"});
  server.serve("/whole", {.body = body});
  server.redirect("/loop", "/loop");
  server.redirect("/to-ftp", "ftp://127.0.0.1/guide.xml");
  TempFile file(body);
  const std::string folder = file.path().substr(0, file.path().rfind('/'));

  struct Case {
    const char* name;
    std::string url;
    Kind kind;
    std::string description;  // what it starts with
    std::optional<size_t> stopAfter = std::nullopt;
  };
  const Case cases[] = {
      {"a closed port", "http://127.0.0.1:1/guide.xml", Kind::kUnreachable,
       "Couldn't connect to server"},
      {"a close without a response", server.url("/closed"), Kind::kUnreachable,
       "Server returned nothing"},
      {"a stall before the headers", server.url("/stall-before-headers"), Kind::kUnreachable,
       "Timeout was reached"},
      {"a missing file", "file:///nonexistent/guide.xml", Kind::kUnreachable,
       "Couldn't read a file:// file"},
      {"a body cut short", server.url("/cut"), Kind::kCut, "Transferred a partial file"},
      {"a reset mid-body", server.url("/reset"), Kind::kCut, "Failure when receiving data"},
      {"a stall after the headers", server.url("/stall-after-headers"), Kind::kCut,
       "Timeout was reached"},
      {"an encoding nobody knows", server.url("/unknown-encoding"), Kind::kMalformed,
       "Unrecognized or bad HTTP Content or Transfer-Encoding"},
      {"ftp", "ftp://127.0.0.1/guide.xml", Kind::kRefused, "Unsupported protocol"},
      {"a redirect to ftp", server.url("/to-ftp"), Kind::kRefused, "Unsupported protocol"},
      {"a redirect loop", server.url("/loop"), Kind::kRefused,
       "Number of redirects hit maximum amount"},
      {"a file URL naming a directory", "file://" + folder, Kind::kRefused,
       "the file URL names a directory"},
      {"a handler that stops the body", server.url("/whole"), Kind::kCancelled, "cancelled", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = impatientSession();
    const cachetest::Fetched fetched = fetch(*session, c.url, c.stopAfter);
    ASSERT_TRUE(fetched.error);
    EXPECT_EQ(fetched.error->kind, c.kind);
    EXPECT_THAT(fetched.error->description, StartsWith(c.description));
  }
  // And a whole body is no error at all.
  auto session = impatientSession();
  EXPECT_FALSE(fetch(*session, server.url("/whole")).error);
}

}  // namespace
}  // namespace quillmoor
