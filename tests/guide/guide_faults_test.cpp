// Loads from URLs that fail, over every transport: for each fault, the line the load writes, what
// the callback receives and what the store holds afterwards. The session has short limits, as a
// user on a bad network would want, so stalls and endless bodies end within seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "guide_test_kit.h"
#include "tests/support/compression.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_http_server.h"
#include "tests/support/tls_front.h"

namespace quillmoor::guide {
namespace {

using quillmoor::testing::Response;
using quillmoor::testing::TempFile;
using quillmoor::testing::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::at;
using testkit::GuideProbe;
using testkit::LoadOutcome;

const char* const kNow = "20250101120000 +0000";

// Two channels with programmes that have not ended.
std::string guide() {
  // Both programmes run from 11:00 to 13:00, so at the fixed noon each is the current one. The
  // text is 366 bytes long, and the cuts below count on its layout: byte 100 falls in the second
  // channel and byte 150 in the first programme's start tag, which begins at 137.
  return "<?xml version=\"1.0\"?><tv>"
         "<channel id=\"a\"><display-name>A</display-name></channel>"
         "<channel id=\"b\"><display-name>B</display-name></channel>"
         "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"a\">"
         "<title>A now</title></programme>"
         "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"b\">"
         "<title>B now</title></programme>"
         "</tv>";
}

// Stalls and endless bodies are ended by different limits. A stall sends nothing and falls below
// one byte a second for a whole second. A trickle stays above that rate and is stopped by the two
// seconds allowed for the whole transfer.
std::shared_ptr<UrlSession> impatientSession(std::string trustedAuthorities = "") {
  UrlSession::Options options;
  options.trustedAuthoritiesPemForTests = std::move(trustedAuthorities);
  options.connectTimeout = std::chrono::seconds(5);
  options.lowSpeedBytes = 1;
  options.lowSpeedTime = std::chrono::seconds(1);
  options.maxDuration = std::chrono::seconds(2);
  return UrlSession::create(options);
}

// Three outcomes a row can expect. With kNone the transfer itself failed and the callback is not
// called. With kError a body arrived but could not be read as a guide, and the callback is told
// so. With kStored the guide is in the store.
enum class Answer { kNone, kError, kStored };

// How the row's URL is reached: `where` is a path on the test server for kHttp, and for kHttps
// through a TLS front whose certificate comes from an authority the test made (trusted by the
// session only for kHttpsTrusted); a whole URL text otherwise.
enum class Transport { kHttp, kHttps, kHttpsTrusted, kFile, kOther };

// One row of the table. The transport decides both how the URL is made and which authority the
// session is given; the answer decides which checks run on the outcome.
struct Case {
  const char* name;
  Transport transport;
  std::string where;
  Answer answer;
  std::string line;  // what the line after "start response: ..." starts with (none when stored)
};

// A folder of the test's own holding a FIFO, removed with everything in it.
class SpecialFiles {
 public:
  // Throws when the folder or the FIFO cannot be made, so a test does not go on with a path that
  // names nothing.
  SpecialFiles() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty is treated like one that is not set. mkdtemp writes the final
    // name over the six X's in place, which is why the pattern is a string of its own.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillmoor-faults-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder");
    // Has to be set before the next step, since fifo() builds its path from it.
    folder_ = pattern;
    if (::mkfifo(fifo().c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO");
  }
  // The FIFO goes first, because rmdir removes only an empty folder.
  ~SpecialFiles() {
    ::unlink(fifo().c_str());
    ::rmdir(folder_.c_str());
  }
  const std::string& folder() const { return folder_; }
  // The name looks like that of any guide, so only the file's type tells it apart. A plain
  // blocking open for reading would wait here for a writer, and none comes.
  std::string fifo() const { return folder_ + "/guide.xml"; }

 private:
  std::string folder_;
};

// Every way a load can go wrong on its way in, whatever carries it: the line the load writes,
// what the callback receives and what the store holds afterwards.
TEST(GuideFaults, EachFaultGivesTheLineTheAnswerAndTheStoreItsKindSays) {
  TestHttpServer server;
  TestHttpServer other;  // another origin to redirect to
  const std::string body = guide();
  // Forty bytes cover the gzip header and the start of the data, but not the trailer that marks a
  // whole stream.
  const std::string cutGzip = testing::gzipCompress(body).substr(0, 40);

  server.serve("/stall-after-headers",
               {.body = body, .fault = Response::Fault::kStallAfterHeaders});
  server.serve("/stall-before-headers",
               {.body = body, .fault = Response::Fault::kStallBeforeHeaders});
  // At three bytes a millisecond, two seconds bring about 6 KB. That is far below what the load
  // may drain, so the session's time limit is what ends this row.
  server.serve("/endless-trickle", {.body = "<tv>" + body.substr(body.find("<channel")),
                                    .fault = Response::Fault::kSlowBody,
                                    .bytesPerTick = 3,
                                    .tick = std::chrono::milliseconds(1),
                                    .endless = true});
  // This row ends as a read failure only if the 16 MB of the drain arrive before the session's two
  // seconds are over. A much shorter limit would turn it into a timeout.
  server.serve("/endless-flood", {.body = body, .endless = true});
  server.serve("/endless-junk", {.body = "junk ", .endless = true});
  // The first bytes fail as XML, and the reset comes at byte 50000, while the load is still
  // draining. The spaces only make the body long enough for that.
  server.serve("/junk-then-reset", {.body = "junk" + std::string(100000, ' '),
                                    .fault = Response::Fault::kResetMidBody,
                                    .cutAt = 50000});
  // The hr is never closed, so the end tag of body does not match. That tag starts at column 28
  // and its name at 30, the column the line reports.
  server.serve("/404-not-xml",
               {.status = 404, .body = "<html><body><h1>404</h1><hr></body></html>"});
  // Forty bytes every 2 ms deliver the 366 bytes in about ten ticks, well within each limit: slow
  // alone is no fault.
  server.serve("/slow-but-whole", {.body = body,
                                   .fault = Response::Fault::kSlowBody,
                                   .bytesPerTick = 40,
                                   .tick = std::chrono::milliseconds(2)});
  server.serve("/cut", {.body = body, .fault = Response::Fault::kCutMidBody, .cutAt = 100});
  server.serve("/reset", {.body = body, .fault = Response::Fault::kResetMidBody, .cutAt = 100});
  server.serve("/closed", {.fault = Response::Fault::kCloseWithoutResponse});
  // A chunked body has no length to fall short of; the missing last chunk is what tells the
  // session that it was cut.
  server.serve(
      "/cut-chunked",
      {.body = body, .fault = Response::Fault::kCutMidBody, .cutAt = 100, .chunked = true});
  // With neither a length nor chunks, the closed connection looks like the normal end of the body.
  // The cut is found by the parser instead, inside the start tag that byte 150 falls in, hence an
  // unclosed token.
  server.serve(
      "/undelimited-cut",
      {.body = body, .fault = Response::Fault::kCutMidBody, .cutAt = 150, .endless = true});
  // The length promises 50 bytes more than are sent, so the session sees a partial transfer
  // although the guide itself is whole.
  server.serve("/long-length", {.body = body, .contentLength = body.size() + 50});
  // The session takes 150 bytes as the whole body and is content; the parser then finds the open
  // start tag.
  server.serve("/short-length-mid-element", {.body = body, .contentLength = 150});
  // The length ends the body right after the root, so the junk behind it does not reach the parser
  // and the guide is stored.
  server.serve("/short-length-after-root", {.body = body + "<junk>", .contentLength = body.size()});
  // Two layers, undone in two places: the session removes the one named by the encoding, and the
  // load removes the inner one as it would for a gzip file.
  server.serve("/gzip-twice", {.body = testing::gzipCompress(testing::gzipCompress(body)),
                               .contentEncoding = "gzip"});
  server.serve("/deflate", {.body = testing::deflateCompress(body), .contentEncoding = "deflate"});
  server.serve("/unknown-encoding", {.body = body, .contentEncoding = "x-martian"});
  // The session believes the header and fails to decode the body, so this is a transfer error and
  // not a read failure, even though the body is a good guide.
  server.serve("/plain-said-gzip", {.body = body, .contentEncoding = "gzip"});
  server.serve("/gzip-cut-with-encoding", {.body = cutGzip, .contentEncoding = "gzip"});
  server.serve("/xz-said-gzip", {.body = testing::xzCompress(body), .contentEncoding = "gzip"});
  // No encoding is named here or in the next row, so the session passes the gzip bytes on and the
  // load itself finds the damage. That makes both read failures.
  server.serve("/gzip-then-junk", {.body = testing::gzipCompress(body) + "junk"});
  server.serve("/damaged.gz", {.body = testing::gzipCompress(body).substr(0, 60)});
  server.serve("/empty", {.body = ""});
  server.serve("/404", testing::htmlPage(404));
  server.serve("/500", testing::htmlPage(500));
  // The status does not decide the outcome: a body that reads as a guide is stored even under a
  // 500.
  server.serve("/error-status-with-guide", {.status = 500, .body = body});
  // A 204 has no body, so the parser gets an empty document and reports that it found no element.
  server.serve("/no-content", {.status = 204});
  server.serve("/huge-header",
               {.body = body, .headers = {{"X-Padding", std::string(300000, 'p')}}});
  server.serve("/redirect-without-location", testing::htmlPage(302));
  // Each hop leads to the next, from hop0 to hop11, with 307 and 301 in turn. Starting at hop1
  // takes ten redirects and starting at hop0 takes eleven, one on each side of the limit.
  for (int i = 0; i < 11; ++i) {
    server.redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1), i % 2 ? 301 : 307);
  }
  server.serve("/hop11", {.body = body});
  // Redirects to itself, so it runs into the same limit as the long chain.
  server.redirect("/loop", "/loop");
  // The second server listens on a port of its own, which is enough to make it another origin.
  other.serve("/guide.xml", {.body = body});
  server.redirect("/to-other-origin", other.url("/guide.xml"));
  server.redirect("/to-ftp", "ftp://127.0.0.1/guide.xml");
  // A file URL loads when it is given directly, but not when a redirect leads to it: redirects may
  // use fewer protocols than the first URL.
  server.redirect("/to-file", "file:///etc/passwd");
  server.redirect("/to-nowhere", "http://127.0.0.1:1/guide.xml");
  TempFile file(body);
  // Well-formed and with a tv root, so it gets past the XML checks and fails only for having no
  // programme.
  TempFile channelOnly("<tv><channel id='a'><display-name>A</display-name></channel></tv>");
  SpecialFiles special;
  server.serve("/guide.xml", {.body = body});
  const testing::TestCertificates certificates;
  // The front passes requests on to the plain server's port, so the https rows use the same paths
  // as the http ones. It is declared after the server and the certificates and is therefore
  // destroyed before them.
  const testing::TlsFront tls(certificates, server.port());

  using enum Transport;
  // Built after the files, the folder and the servers, because some rows take their URLs and paths
  // from them.
  const Case cases[] = {
      {"no URL", kOther, "", Answer::kNone, "Error: Invalid URL"},
      {"a space in the URL", kOther, "http://host/with space", Answer::kNone, "Error: Invalid URL"},
      {"a bad escape", kOther, "http://host/%zz", Answer::kNone, "Error: Invalid URL"},
      {"a relative URL", kOther, "guide.xml", Answer::kNone, "Error: unsupported URL"},
      {"ftp", kOther, "ftp://127.0.0.1/guide.xml", Answer::kNone, "Error: Unsupported protocol"},
      {"a closed port", kOther, "http://127.0.0.1:1/guide.xml", Answer::kNone,
       "Error: Couldn't connect to server"},
      {"a missing file", kFile, "file:///nonexistent/guide.xml", Answer::kNone,
       "Error: Couldn't read a file:// file"},
      {"a file", kFile, file.url(), Answer::kStored, ""},
      {"a file URL naming a directory", kFile, "file://" + special.folder(), Answer::kNone,
       "Error: the file URL names a directory, not a regular file (" + special.folder() + ")"},
      {"a file URL naming a FIFO", kFile, "file://" + special.fifo(), Answer::kNone,
       "Error: the file URL names a FIFO, not a regular file (" + special.fifo() + ")"},
      {"a file URL naming a device", kFile, "file:///dev/null", Answer::kNone,
       "Error: the file URL names a device, not a regular file (/dev/null)"},
      {"a file with no programme", kFile, channelOnly.url(), Answer::kError,
       "the tv element has no programme child"},
      {"https from an authority the session does not trust", kHttps, "/guide.xml", Answer::kNone,
       "Error: SSL peer certificate or SSH remote key was not OK (SSL certificate problem: unable "
       "to get local issuer certificate)"},
      {"https from an authority the session trusts", kHttpsTrusted, "/guide.xml", Answer::kStored,
       ""},
      {"https cut short of its length", kHttpsTrusted, "/cut", Answer::kNone,
       "Error: Transferred a partial file"},
      {"a 404 page over https", kHttpsTrusted, "/404", Answer::kError,
       "HTTP 404 Not Found: the body is not a guide (the root element is \"html\", not \"tv\")"},
      {"a stall after the headers", kHttp, "/stall-after-headers", Answer::kNone,
       "Error: Timeout was reached"},
      {"a stall before the headers", kHttp, "/stall-before-headers", Answer::kNone,
       "Error: Timeout was reached"},
      {"an endless trickle", kHttp, "/endless-trickle", Answer::kNone,
       "Error: Timeout was reached"},
      // Once the document has failed the load drains at most 16 MB (or 10 s) and ends: an endless
      // body is a read failure, not a transfer that runs until the session gives up.
      {"an endless flood", kHttp, "/endless-flood", Answer::kError,
       "junk after document element at line 1, column"},
      {"an endless junk body", kHttp, "/endless-junk", Answer::kError,
       "syntax error at line 1, column 0"},
      // ... but a transfer error within that bound still wins.
      {"junk, then a reset", kHttp, "/junk-then-reset", Answer::kNone,
       "Error: Failure when receiving data from the peer (Recv failure: Connection reset by peer)"},
      {"a slow body that ends", kHttp, "/slow-but-whole", Answer::kStored, ""},
      {"a body cut short of its length", kHttp, "/cut", Answer::kNone,
       "Error: Transferred a partial file"},
      {"a reset mid-body", kHttp, "/reset", Answer::kNone,
       "Error: Failure when receiving data from the peer (Recv failure: Connection reset by peer)"},
      {"a close without a response", kHttp, "/closed", Answer::kNone,
       "Error: Server returned nothing"},
      {"a chunked body cut short", kHttp, "/cut-chunked", Answer::kNone,
       "Error: Transferred a partial file"},
      {"a body without a length that ends early", kHttp, "/undelimited-cut", Answer::kError,
       "unclosed token"},
      {"a Content-Length longer than the body", kHttp, "/long-length", Answer::kNone,
       "Error: Transferred a partial file"},
      {"a Content-Length that ends mid-element", kHttp, "/short-length-mid-element", Answer::kError,
       "unclosed token"},
      {"a Content-Length that ends right after the root", kHttp, "/short-length-after-root",
       Answer::kStored, ""},
      {"gzip transfer encoding of a gzip file", kHttp, "/gzip-twice", Answer::kStored, ""},
      {"deflate transfer encoding", kHttp, "/deflate", Answer::kStored, ""},
      {"a transfer encoding nobody knows", kHttp, "/unknown-encoding", Answer::kNone,
       "Error: Unrecognized or bad HTTP Content or Transfer-Encoding"},
      {"a plain body said to be gzip", kHttp, "/plain-said-gzip", Answer::kNone,
       "Error: Unrecognized or bad HTTP Content or Transfer-Encoding"},
      // The session does not notice a gzip stream cut short inside a whole response: the document
      // it gives is cut short instead.
      {"gzip transfer encoding of a cut gzip body", kHttp, "/gzip-cut-with-encoding",
       Answer::kError, "no element found"},
      {"gzip transfer encoding of an xz body", kHttp, "/xz-said-gzip", Answer::kNone,
       "Error: Unrecognized or bad HTTP Content or Transfer-Encoding"},
      {"a gzip body followed by junk", kHttp, "/gzip-then-junk", Answer::kError,
       "the gzip data is damaged"},
      {"a gzip file cut short", kHttp, "/damaged.gz", Answer::kError, "the gzip data is cut short"},
      {"an empty body", kHttp, "/empty", Answer::kError, "no element found at line 1, column 0"},
      // An error status leads the line; the outcome is still the read failure.
      {"a 404 page", kHttp, "/404", Answer::kError,
       "HTTP 404 Not Found: the body is not a guide (the root element is \"html\", not \"tv\")"},
      {"a 500 page", kHttp, "/500", Answer::kError,
       "HTTP 500 Internal Server Error: the body is not a guide (the root element is \"html\", not "
       "\"tv\")"},
      {"a 404 page that is not XML", kHttp, "/404-not-xml", Answer::kError,
       "HTTP 404 Not Found: the body is not a guide (mismatched tag at line 1, column 30)"},
      {"an error status with a guide for its body", kHttp, "/error-status-with-guide",
       Answer::kStored, ""},
      {"no content", kHttp, "/no-content", Answer::kError, "no element found"},
      // libcurl's own words for a header past its limit.
      {"a header longer than the session takes", kHttp, "/huge-header", Answer::kNone,
       "Error: Out of memory"},
      {"a redirect without a location", kHttp, "/redirect-without-location", Answer::kError,
       "HTTP 302 Found: the body is not a guide (the root element is \"html\", not \"tv\")"},
      {"ten redirects", kHttp, "/hop1", Answer::kStored, ""},
      {"eleven redirects", kHttp, "/hop0", Answer::kNone,
       "Error: Number of redirects hit maximum amount"},
      {"a redirect loop", kHttp, "/loop", Answer::kNone,
       "Error: Number of redirects hit maximum amount"},
      {"a redirect to another origin", kHttp, "/to-other-origin", Answer::kStored, ""},
      {"a redirect to ftp", kHttp, "/to-ftp", Answer::kNone, "Error: Unsupported protocol"},
      {"a redirect to a file", kHttp, "/to-file", Answer::kNone, "Error: Unsupported protocol"},
      {"a redirect to a closed port", kHttp, "/to-nowhere", Answer::kNone,
       "Error: Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own probe and session, so no stored guide or open connection carries over
    // from the row before. Only the trusted https rows are given the test's authority; the plain
    // https row must fail for lack of it.
    GuideProbe probe(
        at(kNow),
        impatientSession(c.transport == kHttpsTrusted ? certificates.authorityPem : std::string()));
    // Something is stored before: a load empties the store whatever becomes of it.
    probe.module().changeMyDictionary([](GuideTable& t) { t.put("old", Value::map({})); });
    // Only the server rows hold a path that needs a host and port put in front; file and other
    // rows already hold the text to load, even when it is not a valid URL.
    const std::string url = c.transport == kHttp ? server.url(c.where)
                            : c.transport == kHttps || c.transport == kHttpsTrusted
                                ? tls.url(c.where)
                                : c.where;
    LoadOutcome outcome = probe.load(url);
    switch (c.answer) {
      case Answer::kNone:
        // A failed transfer shows only in the written line and the emptied store, both checked
        // further down.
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
      // A load that stores writes just the line about the start of the response; a second line
      // would mean a failure was reported.
      EXPECT_EQ(outcome.lines.size(), 1u);
      // Two are the guide's own channels; the entry put in beforehand would raise the count if it
      // had stayed.
      EXPECT_EQ(outcome.count, 2);
      // Shows that the content came through too, and not just the right number of channels.
      EXPECT_EQ(probe.current("b").find("title")->asString(), "B now");
    } else {
      // An assertion that stops the test, because the second line is read next and must exist. It
      // also means that the rows after a wrong count are not run.
      ASSERT_EQ(outcome.lines.size(), 2u);
      // Only the start is compared, as some lines go on with a position or a detail that the row
      // leaves out.
      EXPECT_THAT(outcome.lines[1], StartsWith(c.line));
      // Zero although an entry was stored before the load: a failed load leaves the store empty
      // and does not keep the earlier guide.
      EXPECT_EQ(outcome.count, 0);
    }
  }
}

}  // namespace
}  // namespace quillmoor::guide
