// Loads from a server that misbehaves on the wire: for each fault, the line the load writes, what
// the callback receives and what the store holds afterwards. The session has short limits, as a
// user on a bad network would want, so stalls and endless bodies end within seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guide_test_kit.h"
#include "tests/support/compression.h"
#include "tests/support/test_http_server.h"

namespace quillmoor::guide {
namespace {

using quillmoor::testing::Response;
using quillmoor::testing::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::at;
using testkit::GuideProbe;
using testkit::LoadOutcome;

const char* const kNow = "20250101120000 +0000";

// Two channels with programmes that have not ended.
std::string guide() {
  return "<?xml version=\"1.0\"?><tv>"
         "<channel id=\"a\"><display-name>A</display-name></channel>"
         "<channel id=\"b\"><display-name>B</display-name></channel>"
         "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"a\">"
         "<title>A now</title></programme>"
         "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"b\">"
         "<title>B now</title></programme>"
         "</tv>";
}

std::shared_ptr<UrlSession> impatientSession() {
  UrlSession::Options options;
  options.connectTimeout = std::chrono::seconds(5);
  options.lowSpeedBytes = 1;
  options.lowSpeedTime = std::chrono::seconds(1);
  options.maxDuration = std::chrono::seconds(2);
  return UrlSession::create(options);
}

enum class Answer { kNone, kError, kStored };

struct Case {
  const char* name;
  std::string path;
  Answer answer;
  std::string line;  // what the line after "start response: ..." starts with (none when stored)
};

TEST(GuideFaults, EachFaultGivesTheLineTheAnswerAndTheStoreItsKindSays) {
  TestHttpServer server;
  TestHttpServer other;  // another origin to redirect to
  const std::string body = guide();
  const std::string cutGzip = testing::gzipCompress(body).substr(0, 40);

  server.serve("/stall-after-headers",
               {.body = body, .fault = Response::Fault::kStallAfterHeaders});
  server.serve("/stall-before-headers",
               {.body = body, .fault = Response::Fault::kStallBeforeHeaders});
  server.serve("/endless-trickle", {.body = "<tv>" + body.substr(body.find("<channel")),
                                    .fault = Response::Fault::kSlowBody,
                                    .bytesPerTick = 3,
                                    .tick = std::chrono::milliseconds(1),
                                    .endless = true});
  server.serve("/endless-flood", {.body = body, .endless = true});
  server.serve("/slow-but-whole", {.body = body,
                                   .fault = Response::Fault::kSlowBody,
                                   .bytesPerTick = 40,
                                   .tick = std::chrono::milliseconds(2)});
  server.serve(
      "/cut-chunked",
      {.body = body, .fault = Response::Fault::kCutMidBody, .cutAt = 100, .chunked = true});
  server.serve(
      "/undelimited-cut",
      {.body = body, .fault = Response::Fault::kCutMidBody, .cutAt = 150, .endless = true});
  server.serve("/short-length-mid-element", {.body = body, .contentLength = 150});
  server.serve("/short-length-after-root", {.body = body + "<junk>", .contentLength = body.size()});
  server.serve("/gzip-twice", {.body = testing::gzipCompress(testing::gzipCompress(body)),
                               .contentEncoding = "gzip"});
  server.serve("/deflate", {.body = testing::deflateCompress(body), .contentEncoding = "deflate"});
  server.serve("/unknown-encoding", {.body = body, .contentEncoding = "x-martian"});
  server.serve("/gzip-cut-with-encoding", {.body = cutGzip, .contentEncoding = "gzip"});
  server.serve("/xz-said-gzip", {.body = testing::xzCompress(body), .contentEncoding = "gzip"});
  server.serve("/gzip-then-junk", {.body = testing::gzipCompress(body) + "junk"});
  server.serve("/error-status-with-guide", {.status = 500, .body = body});
  server.serve("/no-content", {.status = 204});
  server.serve("/huge-header",
               {.body = body, .headers = {{"X-Padding", std::string(300000, 'p')}}});
  server.serve("/redirect-without-location", testing::htmlPage(302));
  for (int i = 0; i < 11; ++i) {
    server.redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1), i % 2 ? 301 : 307);
  }
  server.serve("/hop11", {.body = body});
  other.serve("/guide.xml", {.body = body});
  server.redirect("/to-other-origin", other.url("/guide.xml"));
  server.redirect("/to-ftp", "ftp://127.0.0.1/guide.xml");
  server.redirect("/to-nowhere", "http://127.0.0.1:1/guide.xml");

  const Case cases[] = {
      {"a stall after the headers", "/stall-after-headers", Answer::kNone,
       "Error: Timeout was reached"},
      {"a stall before the headers", "/stall-before-headers", Answer::kNone,
       "Error: Timeout was reached"},
      {"an endless trickle", "/endless-trickle", Answer::kNone, "Error: Timeout was reached"},
      {"an endless flood", "/endless-flood", Answer::kNone, "Error: Timeout was reached"},
      {"a slow body that ends", "/slow-but-whole", Answer::kStored, ""},
      {"a chunked body cut short", "/cut-chunked", Answer::kNone,
       "Error: Transferred a partial file"},
      {"a body without a length that ends early", "/undelimited-cut", Answer::kError,
       "unclosed token"},
      {"a Content-Length that ends mid-element", "/short-length-mid-element", Answer::kError,
       "unclosed token"},
      {"a Content-Length that ends right after the root", "/short-length-after-root",
       Answer::kStored, ""},
      {"gzip transfer encoding of a gzip file", "/gzip-twice", Answer::kStored, ""},
      {"deflate transfer encoding", "/deflate", Answer::kStored, ""},
      {"a transfer encoding nobody knows", "/unknown-encoding", Answer::kNone,
       "Error: Unrecognized or bad HTTP Content or Transfer-Encoding"},
      // The session does not notice a gzip stream cut short inside a whole response: the document
      // it gives is cut short instead.
      {"gzip transfer encoding of a cut gzip body", "/gzip-cut-with-encoding", Answer::kError,
       "no element found"},
      {"gzip transfer encoding of an xz body", "/xz-said-gzip", Answer::kNone,
       "Error: Unrecognized or bad HTTP Content or Transfer-Encoding"},
      {"a gzip body followed by junk", "/gzip-then-junk", Answer::kError,
       "the gzip data is damaged"},
      {"an error status with a guide for its body", "/error-status-with-guide", Answer::kStored,
       ""},
      {"no content", "/no-content", Answer::kError, "no element found"},
      {"a header longer than the session takes", "/huge-header", Answer::kNone, "Error: "},
      {"a redirect without a location", "/redirect-without-location", Answer::kError,
       "the root element is \"html\", not \"tv\""},
      {"ten redirects", "/hop1", Answer::kStored, ""},
      {"eleven redirects", "/hop0", Answer::kNone, "Error: Number of redirects hit maximum amount"},
      {"a redirect to another origin", "/to-other-origin", Answer::kStored, ""},
      {"a redirect to ftp", "/to-ftp", Answer::kNone, "Error: Unsupported protocol"},
      {"a redirect to a closed port", "/to-nowhere", Answer::kNone,
       "Error: Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuideProbe probe(at(kNow), impatientSession());
    // Something is stored before: a load empties the store whatever becomes of it.
    probe.module().changeMyDictionary([](GuideTable& t) { t.put("old", Value::map({})); });
    LoadOutcome outcome = probe.load(server.url(c.path));
    switch (c.answer) {
      case Answer::kNone:
        EXPECT_FALSE(outcome.answered);
        break;
      case Answer::kError:
        EXPECT_TRUE(outcome.readFailed());
        break;
      case Answer::kStored:
        EXPECT_TRUE(outcome.stored());
        break;
    }
    if (c.answer == Answer::kStored) {
      EXPECT_EQ(outcome.lines.size(), 1u);
      EXPECT_EQ(outcome.count, 2);
      EXPECT_EQ(probe.current("b").find("title")->asString(), "B now");
    } else {
      ASSERT_EQ(outcome.lines.size(), 2u);
      EXPECT_THAT(outcome.lines[1], StartsWith(c.line));
      EXPECT_EQ(outcome.count, 0);
    }
  }
}

}  // namespace
}  // namespace quillmoor::guide
