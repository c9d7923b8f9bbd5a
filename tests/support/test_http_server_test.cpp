// The test server against libcurl: every fault must look to a real client as declared.
#include "tests/support/test_http_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/compression.h"
#include "tests/support/generated_body.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_front.h"

namespace quillmoor::testing {
namespace {

using Fault = Response::Fault;
using namespace std::chrono_literals;

// What one transfer left with the client. bodyLimit and firstBytes are set beforehand and steer
// keepBody(); the callbacks and fetch() fill in the rest. status stays 0 when no response arrives.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
  size_t bodyLimit = 0;              // the client gives up after this many body bytes (0: no limit)
  std::latch* firstBytes = nullptr;  // counted down when the first body bytes arrive
};

// libcurl's write callback. Returning anything but the number of bytes offered ends the transfer
// with CURLE_WRITE_ERROR, which is how bodyLimit makes the client leave.
size_t keepBody(char* data, size_t size, size_t count, void* userdata) {
  auto* fetched = static_cast<Fetched*>(userdata);
  // Tested before the append, while an empty body still means that nothing has arrived. The latch
  // is thus counted down once, however many pieces follow.
  if (fetched->firstBytes && fetched->body.empty() && size * count > 0) {
    fetched->firstBytes->count_down();
  }
  fetched->body.append(data, size * count);
  // The piece that reaches the limit is kept whole, so the body can end up longer than bodyLimit.
  if (fetched->bodyLimit != 0 && fetched->body.size() >= fetched->bodyLimit) return 0;
  return size * count;
}

// Called once per header line, the status line included. When redirects are followed, the headers
// of each response are appended one after another.
size_t keepHeader(char* data, size_t size, size_t count, void* userdata) {
  static_cast<Fetched*>(userdata)->headers.append(data, size * count);
  return size * count;
}

// One GET with libcurl. The 10 s limit only keeps a broken test from hanging.
Fetched fetch(const std::string& url, const std::function<void(CURL*)>& configure = {},
              size_t bodyLimit = 0, std::latch* firstBytes = nullptr) {
  Fetched fetched;
  fetched.bodyLimit = bodyLimit;
  fetched.firstBytes = firstBytes;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, since several tests call fetch() from many
  // threads at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched);
  // Runs after the defaults so that a test can override them, as the stall test does with its 200
  // ms limit.
  if (configure) configure(curl);
  fetched.code = curl_easy_perform(curl);
  // Gives 0 when the connection ended before a status line came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  curl_easy_cleanup(curl);
  return fetched;
}

// Each byte tells its offset modulo 10, so lost or shifted bytes show up in a comparison:
// digits(12) is "012345678901".
std::string digits(size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

TEST(TestHttpServer, ServesTheBodyAndRecordsTheRequest) {
  TestHttpServer server;
  server.serve("/guide.xml", {.body = "<tv/>", .headers = {{"Content-Type", "application/xml"}}});

  // The query goes out with the request but plays no part in choosing the route: target keeps
  // "?day=1" and path drops it.
  Fetched fetched = fetch(server.url("/guide.xml?day=1"));

  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, "<tv/>");
  EXPECT_NE(fetched.headers.find("Content-Type: application/xml\r\n"), std::string::npos);
  EXPECT_NE(fetched.headers.find("Content-Length: 5\r\n"), std::string::npos);
  // The server records a request before it answers, so the count is settled once fetch() has
  // returned.
  EXPECT_EQ(server.requestCount("/guide.xml"), 1);
  std::vector<Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/guide.xml?day=1");
  // Asked for in lower case although libcurl sends "Host", which also checks that names are
  // compared without case.
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
}

// libcurl reports CURLE_OK for an error status unless told to fail on one, so the 404 shows only
// in status. A request for a path without a route is counted like any other.
TEST(TestHttpServer, UnknownPathAnswers404WithAnHtmlPage) {
  TestHttpServer server;
  Fetched fetched = fetch(server.url("/missing.xml"));
  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.status, 404);
  EXPECT_NE(fetched.headers.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(fetched.body.find("<html>"), std::string::npos);
  EXPECT_EQ(server.requestCount("/missing.xml"), 1);
}

TEST(TestHttpServer, ServedErrorStatusKeepsItsBody) {
  TestHttpServer server;
  server.serve("/down", htmlPage(503));
  Fetched fetched = fetch(server.url("/down"));
  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.status, 503);
  EXPECT_NE(fetched.body.find("503"), std::string::npos);
}

// Adds request header fields to a fetch.
std::function<void(CURL*)> withFields(curl_slist*& fields, std::vector<std::string> lines) {
  // libcurl keeps a pointer to the list and does not copy it. The caller therefore owns it through
  // `fields` and frees it only after the fetch has ended.
  for (const std::string& line : lines) fields = curl_slist_append(fields, line.c_str());
  return [&fields](CURL* curl) { curl_easy_setopt(curl, CURLOPT_HTTPHEADER, fields); };
}

// One request against a body of 100 bytes with the ETag "v1". contentRange is searched for as a
// substring, so a case may give the whole header line or just its value.
struct RangeCase {
  const char* name;
  std::vector<std::string> fields;
  bool ignoresRanges;
  long status;
  std::string body;
  std::string contentRange;  // the Content-Range sent, or "" for none
};

TEST(TestHttpServer, RangesAreAnsweredOnlyForTheSameVersion) {
  const std::string body = digits(100);
  // With 100 bytes, "bytes=60-" yields the 40 bytes 60 to 99, while 100 is already one past the
  // last byte and yields 416. An If-Range naming "v0" gets the whole body with status 200, so a
  // client cannot join halves of two versions.
  const RangeCase cases[] = {
      {"range of this version",
       {"Range: bytes=60-", "If-Range: \"v1\""},
       false,
       206,
       body.substr(60),
       "Content-Range: bytes 60-99/100"},
      {"range without If-Range", {"Range: bytes=0-"}, false, 206, body, "bytes 0-99/100"},
      {"range of another version", {"Range: bytes=60-", "If-Range: \"v0\""}, false, 200, body, ""},
      {"server that does not resume",
       {"Range: bytes=60-", "If-Range: \"v1\""},
       true,
       200,
       body,
       ""},
      {"range past the end", {"Range: bytes=100-"}, false, 416, "", "bytes */100"},
  };
  TestHttpServer server;
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer of the previous case; one server and one path serve them all.
    server.serve("/guide.xml", {.body = body, .etag = "\"v1\"", .ignoresRanges = c.ignoresRanges});
    curl_slist* fields = nullptr;
    Fetched fetched = fetch(server.url("/guide.xml"), withFields(fields, c.fields));
    curl_slist_free_all(fields);
    EXPECT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.status, c.status);
    // A 416 brings an HTML error page, whose text is not what this test is about.
    if (c.status != 416) {
      EXPECT_EQ(fetched.body, c.body);
    }
    if (c.contentRange.empty()) {
      // A whole answer must not claim to be a part.
      EXPECT_EQ(fetched.headers.find("Content-Range"), std::string::npos);
    } else {
      EXPECT_NE(fetched.headers.find(c.contentRange), std::string::npos) << fetched.headers;
    }
  }
}

// Plays a broken download and its resumption: half the body, then a range from the first byte not
// received. The two parts must join without a gap or an overlap.
TEST(TestHttpServer, RangeOfAGeneratedBodyStartsAtItsByteAndCanBeCut) {
  const GeneratedBody generated = repeatedBody("<tv>", "0123456789", 10000, "</tv>");
  const std::string whole = collect(generated);
  TestHttpServer server;
  server.serve("/big.xml", cutAtPercent({.generated = generated, .etag = "\"g\""}, 50));
  Fetched cut = fetch(server.url("/big.xml"));
  // The headers still declare the full length, so the early close counts as a partial file.
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  // cutAtPercent() rounds down just as the halving here does: a length of 9 gives 4 both ways. The
  // check is an ASSERT because the next request starts at this size.
  ASSERT_EQ(cut.body, whole.substr(0, whole.size() / 2));

  // The same body and ETag without the fault, so the If-Range below still matches.
  server.serve("/big.xml", {.generated = generated, .etag = "\"g\""});
  curl_slist* fields = nullptr;
  Fetched rest = fetch(server.url("/big.xml"),
                       withFields(fields, {"Range: bytes=" + std::to_string(cut.body.size()) + "-",
                                           "If-Range: \"g\""}));
  curl_slist_free_all(fields);
  EXPECT_EQ(rest.code, CURLE_OK);
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(cut.body + rest.body, whole);
}

TEST(TestHttpServer, RefusedConnectionsAndBackAgainOnTheSamePort) {
  TestHttpServer server;
  server.serve("/guide.xml", {.body = "<tv/>"});
  // Taken once and used for both fetches, so the second succeeds only if the server is back on the
  // same port.
  const std::string url = server.url("/guide.xml");
  server.refuseConnections();
  // The port is still bound but no longer listening, so the system refuses the connection at once
  // and the client does not run into its time limit.
  EXPECT_EQ(fetch(url).code, CURLE_COULDNT_CONNECT);
  server.acceptConnections();
  Fetched fetched = fetch(url);
  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.body, "<tv/>");
  // The refused attempt never became a request, so only the second fetch counts.
  EXPECT_EQ(server.requestCount("/guide.xml"), 1);
}

TEST(TestHttpServer, PagesOfAServerInTrouble) {
  TestHttpServer server;
  server.serve("/down", unavailablePage());
  server.serve("/portal", portalPage());
  Fetched down = fetch(server.url("/down"));
  EXPECT_EQ(down.status, 503);
  EXPECT_NE(down.headers.find("Retry-After: 120"), std::string::npos);
  // This page has an ETag, so the answer passes through withValidator(). The request names no ETag
  // and no range, so it stays a 200 and merely gains the ETag header.
  Fetched portal = fetch(server.url("/portal"));
  EXPECT_EQ(portal.status, 200);
  EXPECT_NE(portal.headers.find("Cache-Control: max-age=86400"), std::string::npos);
  EXPECT_NE(portal.headers.find("ETag: \"portal-sign-in\""), std::string::npos);
  EXPECT_NE(portal.body.find("<html>"), std::string::npos);
}

TEST(TlsFront, AnExpiredCertificateIsRefusedWhereACurrentOneIsTrusted) {
  TestHttpServer server;
  server.serve("/guide.xml", {.body = "<tv/>"});
  // Carries the port of the first front over to the second. Each front is destroyed at the end of
  // its round, before the next is constructed.
  uint16_t port = 0;
  for (auto validity :
       {TestCertificates::Validity::kCurrent, TestCertificates::Validity::kExpired}) {
    const TestCertificates certificates(validity);
    const TlsFront front(certificates, server.port(), port);
    port = front.port();
    // The client trusts the authority of the same round, so the two rounds differ in the server
    // certificate's dates and not in who signed it.
    Fetched fetched = fetch(front.url("/guide.xml"), [&certificates](CURL* curl) {
      // CURL_BLOB_COPY makes libcurl take its own copy, since this blob is gone when the lambda
      // returns. The cast is needed because the struct's data pointer is not const.
      curl_blob authority{const_cast<char*>(certificates.authorityPem.data()),
                          certificates.authorityPem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &authority);
    });
    if (validity == TestCertificates::Validity::kCurrent) {
      EXPECT_EQ(fetched.code, CURLE_OK);
      EXPECT_EQ(fetched.body, "<tv/>");
    } else {
      EXPECT_EQ(fetched.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(fetched.code);
    }
  }
}

// One declared fault and how it must look from the client's side.
struct FaultCase {
  const char* name;
  Response response;
  CURLcode code;             // what the client ends with
  std::string receivedBody;  // the body bytes the client got
};

TEST(TestHttpServer, FaultsReachTheClientAsDeclared) {
  const std::string body = digits(100);
  // The client judges completeness by the framing. With 150 declared and 100 sent it reports a
  // partial file; with 40 declared it stops after 40 bytes and is content. A cut chunked body
  // lacks its closing chunk, so it is partial too. The digits have no gzip header, so decoding
  // fails before any byte is delivered.
  const FaultCase cases[] = {
      {"cut",
       {.body = body, .fault = Fault::kCutMidBody, .cutAt = 10},
       CURLE_PARTIAL_FILE,
       body.substr(0, 10)},
      {"cut at start", {.body = body, .fault = Fault::kCutMidBody}, CURLE_PARTIAL_FILE, ""},
      {"cut chunked",
       {.body = body, .fault = Fault::kCutMidBody, .cutAt = 10, .chunked = true},
       CURLE_PARTIAL_FILE,
       body.substr(0, 10)},
      {"reset",
       {.body = body, .fault = Fault::kResetMidBody, .cutAt = 10},
       CURLE_RECV_ERROR,
       body.substr(0, 10)},
      {"close without response",
       {.body = body, .fault = Fault::kCloseWithoutResponse},
       CURLE_GOT_NOTHING,
       ""},
      {"declared length too long", {.body = body, .contentLength = 150}, CURLE_PARTIAL_FILE, body},
      {"declared length too short",
       {.body = body, .contentLength = 40},
       CURLE_OK,
       body.substr(0, 40)},
      {"chunked", {.body = body, .chunked = true}, CURLE_OK, body},
      {"empty body", {}, CURLE_OK, ""},
      {"gzip that is not",
       {.body = body, .contentEncoding = "gzip"},
       CURLE_BAD_CONTENT_ENCODING,
       ""},
  };
  TestHttpServer server;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/fault", c.response);
    Fetched fetched = fetch(server.url("/fault"), [](CURL* curl) {
      // Setting this option makes libcurl decode by Content-Encoding. Without it the false gzip
      // body would arrive as plain bytes and count as a success.
      curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    });
    EXPECT_EQ(fetched.code, c.code) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, c.receivedBody);
  }
}

TEST(TestHttpServer, StallsHoldTheClientUntilItGivesUp) {
  const std::string body = digits(100);
  TestHttpServer server;
  server.serve("/after", {.body = body, .fault = Fault::kStallAfterHeaders, .cutAt = 7});
  server.serve("/before", {.body = body, .fault = Fault::kStallBeforeHeaders});
  // 200 ms replaces the default 10 s limit, as the stall would otherwise last that long.
  auto shortLimit = [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 200L); };

  // When the client gives up, its connection thread is still waiting in stall(); the server's
  // destructor wakes and joins it.
  Fetched after = fetch(server.url("/after"), shortLimit);
  EXPECT_EQ(after.code, CURLE_OPERATION_TIMEDOUT);
  // The headers came before the stall, so the status is known although the transfer timed out.
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, body.substr(0, 7));

  Fetched before = fetch(server.url("/before"), shortLimit);
  EXPECT_EQ(before.code, CURLE_OPERATION_TIMEDOUT);
  // Not even a status line was sent, so libcurl has no status to give.
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.headers, "");
}

TEST(TestHttpServer, ReleasedStallsSendTheRest) {
  const std::string body = digits(100);
  TestHttpServer server;
  server.serve("/after", {.body = body, .fault = Fault::kStallAfterHeaders, .cutAt = 30});
  server.serve("/before", {.body = body, .fault = Fault::kStallBeforeHeaders});

  // Each is written by one client thread and read only after that thread is joined.
  Fetched after, before;
  std::thread afterClient([&] { after = fetch(server.url("/after")); });
  std::thread beforeClient([&] { before = fetch(server.url("/before")); });
  // releaseStalls() frees only connections already stalled. One that stalled after it would wait
  // for another release and run into the client's time limit, so both must be waiting first.
  ASSERT_TRUE(server.waitForStalls(2));
  server.releaseStalls();
  afterClient.join();
  beforeClient.join();

  EXPECT_EQ(after.code, CURLE_OK);
  EXPECT_EQ(after.body, body);
  EXPECT_EQ(before.code, CURLE_OK);
  EXPECT_EQ(before.body, body);
}

TEST(TestHttpServer, DestructionEndsEveryConnectionStillOpen) {
  // Held by pointer so that the test can destroy the server while its clients are still reading.
  auto server = std::make_unique<TestHttpServer>();
  server->serve("/stall", {.body = digits(100), .fault = Fault::kStallAfterHeaders, .cutAt = 5});
  server->serve("/trickle", {.body = "<programme/>",
                             .fault = Fault::kSlowBody,
                             .tick = 1ms,
                             .endless = true,
                             .chunked = true});
  server->serve("/silent", {.fault = Fault::kStallBeforeHeaders});
  // The URLs are copied out beforehand because the client threads must not touch the server once
  // it is being destroyed.
  const std::string stallUrl = server->url("/stall");
  const std::string trickleUrl = server->url("/trickle");
  const std::string silentUrl = server->url("/silent");

  Fetched stalled, trickled, silent;
  std::latch trickling(1);
  std::thread a([&] { stalled = fetch(stallUrl); });
  std::thread b([&] { trickled = fetch(trickleUrl, {}, 0, &trickling); });
  std::thread c([&] { silent = fetch(silentUrl); });
  // The two stalls are /stall and /silent. The trickling connection does not stall, so the latch
  // tells when its first bytes have arrived. After both waits, all three transfers are known to be
  // under way.
  ASSERT_TRUE(server->waitForStalls(2));
  trickling.wait();
  // Returns only when every connection thread is joined, so a connection that failed to end would
  // hang the test here.
  server.reset();
  a.join();
  b.join();
  c.join();

  // 100 bytes were declared and 5 arrived.
  EXPECT_EQ(stalled.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(stalled.body, "01234");
  // Chunked framing is what makes this end visible: the closing chunk is absent. Without chunks or
  // a declared length, a close would pass for the normal end of the body.
  EXPECT_EQ(trickled.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(silent.code, CURLE_GOT_NOTHING);
}

TEST(TestHttpServer, SlowBodyArrivesWholeOneSliceAtATime) {
  const std::string body = digits(50);
  TestHttpServer server;
  server.serve("/slow", {.body = body, .fault = Fault::kSlowBody, .bytesPerTick = 5, .tick = 2ms});

  auto started = std::chrono::steady_clock::now();
  Fetched fetched = fetch(server.url("/slow"));
  auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.body, body);
  // 50 bytes at 5 a slice make ten slices. The client may be done as soon as the tenth arrives,
  // before its tick has passed, so only nine ticks, 18 ms, are certain. There is no upper bound,
  // since a busy machine may take longer.
  EXPECT_GE(elapsed, 9 * 2ms);  // ten slices, a tick after each
}

TEST(TestHttpServer, EndlessBodyRepeatsUntilTheClientLeaves) {
  TestHttpServer server;
  server.serve(
      "/endless",
      {.body = "abc", .fault = Fault::kSlowBody, .bytesPerTick = 64, .tick = 1ms, .endless = true});

  // The body has no end of its own, so the client leaves after 3000 bytes.
  Fetched fetched = fetch(server.url("/endless"), {}, 3000);

  // Comes from keepBody() refusing the piece that reached the limit, not from the server.
  EXPECT_EQ(fetched.code, CURLE_WRITE_ERROR);
  EXPECT_EQ(fetched.headers.find("Content-Length"), std::string::npos);
  ASSERT_GE(fetched.body.size(), 3000u);
  // The repetitions must join without a seam, whatever pieces they were sent in: byte 4 is "b" and
  // byte 3000 is "a" again.
  for (size_t i = 0; i < fetched.body.size(); ++i) ASSERT_EQ(fetched.body[i], "abc"[i % 3]) << i;
}

TEST(TestHttpServer, RedirectsAreFollowedAndLoopsStopped) {
  TestHttpServer server;
  server.serve("/guide.xml", {.body = "<tv/>"});
  server.redirect("/old.xml", "/guide.xml", 301);
  server.redirect("/loop-a", "/loop-b");
  // One leg of the loop is a path and the other an absolute URL, so both forms of Location are
  // followed.
  server.redirect("/loop-b", server.url("/loop-a"));
  // Lives to the end of the test, so the file is really there to be read if the client were to
  // follow the redirect.
  TempFile secret("secret");
  server.redirect("/to-file", secret.url());
  auto follow = [](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  };

  Fetched moved = fetch(server.url("/old.xml"), follow);
  EXPECT_EQ(moved.code, CURLE_OK);
  EXPECT_EQ(moved.body, "<tv/>");
  EXPECT_EQ(server.requestCount("/old.xml"), 1);
  EXPECT_EQ(server.requestCount("/guide.xml"), 1);

  Fetched looped = fetch(server.url("/loop-a"), follow);
  EXPECT_EQ(looped.code, CURLE_TOO_MANY_REDIRECTS);
  // The first request and the five redirects allowed make six, three for each path. The sixth
  // answer is one more redirect, and there the client stops.
  EXPECT_EQ(server.requestCount("/loop-a") + server.requestCount("/loop-b"), 6);

  Fetched escaped = fetch(server.url("/to-file"), follow);
  EXPECT_EQ(escaped.code, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(escaped.body.find("secret"), std::string::npos);
}

TEST(TestHttpServer, CompressedBodiesDecodeToTheOriginal) {
  const std::string guide = "<tv>" + digits(5000) + "</tv>";
  TestHttpServer server;
  server.serve("/gzip", {.body = gzipCompress(guide), .contentEncoding = "gzip"});
  server.serve("/deflate", {.body = deflateCompress(guide), .contentEncoding = "deflate"});
  // The Content-Encoding header of each answer picks the decoder, so one setting serves both
  // paths.
  auto decode = [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); };

  for (const char* path : {"/gzip", "/deflate"}) {
    SCOPED_TRACE(path);
    Fetched fetched = fetch(server.url(path), decode);
    EXPECT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.body, guide);
  }
}

// Compares a received body with a fresh production of the generator, piece by piece.
void expectSameAsGenerated(const std::string& received, const GeneratedBody& body) {
  // A fresh production supplies the expected bytes piece by piece, so they need not be held whole
  // beside the received body.
  auto produce = body.start();
  std::string piece;
  size_t offset = 0;
  while (produce(piece)) {
    // compare() clips its range to what is left, so a body that is too short fails here. The
    // ASSERT leaves at the first difference, which also keeps offset from passing the end of
    // received.
    ASSERT_EQ(received.compare(offset, piece.size(), piece), 0) << "at " << offset;
    offset += piece.size();
    // Each production starts from an empty piece, so offset advances by its bytes alone.
    piece.clear();
  }
  // Catches bytes received beyond the end of the generated body, which the loop does not look at.
  EXPECT_EQ(received.size(), offset);
}

TEST(TestHttpServer, GeneratedBodiesStreamWithTheirLength) {
  const GeneratedBody guide = repeatedBody(
      "<tv><channel id=\"a\"><display-name>A</display-name></channel>",
      "<programme channel=\"a\" start=\"20300101000000 +0000\" stop=\"20300101010000 +0000\"/>",
      200000, "</tv>");
  TestHttpServer server;
  server.serve("/big.xml", {.generated = guide});
  server.serve("/big.xml.gz", {.contentEncoding = "gzip", .generated = gzipCompress(guide)});

  Fetched plain = fetch(server.url("/big.xml"));
  EXPECT_EQ(plain.code, CURLE_OK);
  EXPECT_NE(plain.headers.find("Content-Length: " + std::to_string(*guide.size)),
            std::string::npos);
  expectSameAsGenerated(plain.body, guide);

  Fetched gzipped = fetch(server.url("/big.xml.gz"),
                          [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); });
  EXPECT_EQ(gzipped.code, CURLE_OK);
  // Compared with the uncompressed generator, as libcurl has already decoded the body.
  expectSameAsGenerated(gzipped.body, guide);
}

TEST(TestHttpServer, ServesManyClientsAtOnce) {
  constexpr int kClients = 16;
  TestHttpServer server;
  for (int i = 0; i < kClients; ++i) {
    // The lengths run from 1000 to 1015, so no two clients expect the same body and a mixed-up
    // answer would show.
    server.serve("/c" + std::to_string(i), {.body = digits(1000 + i)});
  }
  // Sized before the threads start: each writes to its own element and the vector does not grow,
  // so no lock is needed.
  std::vector<Fetched> results(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop changes it while earlier threads are still running.
    clients.emplace_back([&, i] { results[i] = fetch(server.url("/c" + std::to_string(i))); });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(results[i].code, CURLE_OK) << i;
    EXPECT_EQ(results[i].body, digits(1000 + i)) << i;
  }
}

// A figure from /proc/self/status, such as "Threads".
long processStatus(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow directly, so a longer field name with the same beginning does not
    // match. Indexing at the line's very end is allowed and gives a null character.
    if (line.starts_with(field) && line[field.size()] == ':') {
      // The number follows a tab, which stol skips.
      return std::stol(line.substr(field.size() + 1));
    }
  }
  // No such field, or the file could not be opened.
  return -1;
}

// A long run of loads must leave neither a running thread nor an unjoined one (each holding its
// stack) behind for every connection it made. A connection's thread may still be closing when
// its client's fetch returns, and on a busy machine several may be; so wait until they have all
// ended, then let one more connection join them.
TEST(TestHttpServer, FinishedConnectionsGiveBackTheirThreads) {
  TestHttpServer server;
  server.serve("/guide.xml", {.body = "<tv/>"});
  // One load before the baseline, so that whatever a first load sets up is not counted as left
  // behind.
  ASSERT_EQ(fetch(server.url("/guide.xml")).code, CURLE_OK);
  ASSERT_TRUE(server.waitForConnectionsToEnd());
  const long threadsBefore = processStatus("Threads");
  for (int i = 0; i < 200; ++i) ASSERT_EQ(fetch(server.url("/guide.xml")).code, CURLE_OK);
  // A connection marks itself finished before it lowers the count waited for here. At zero, the
  // next accept therefore finds every earlier thread ready to join.
  ASSERT_TRUE(server.waitForConnectionsToEnd());
  ASSERT_EQ(fetch(server.url("/guide.xml")).code, CURLE_OK);  // its accept joins the 200
  EXPECT_EQ(server.heldConnectionThreads(), 1);               // only the last connection's
  // The one extra allows for the last connection's thread, which may still be closing.
  EXPECT_LE(processStatus("Threads"), threadsBefore + 1);
}

TEST(TestHttpServer, WaitingForARequestThatNeverComesTimesOut) {
  TestHttpServer server;
  // Nothing signals the server's condition here, so the wait ends by its deadline and the count is
  // checked once more before false is returned.
  EXPECT_FALSE(server.waitForRequests("/never", 1, 20ms));
  EXPECT_FALSE(server.waitForStalls(1, 20ms));
}

}  // namespace
}  // namespace quillmoor::testing
