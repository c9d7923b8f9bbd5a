// The URL session's HTTP cache, seen as a load sees it: what a transfer hands on, where its body
// came from, what the server was asked, and what lies in the cache folder afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "platform/net/http_cache.h"
#include "platform/net/http_cache_policy.h"
#include "platform/net/url_session.h"
#include "tests/net/cache_test_fixture.h"
#include "tests/support/compression.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_http_server.h"
#include "tests/support/tls_front.h"

namespace quillmoor {
namespace {

using namespace cachetest;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The entry has an ETag but no max-age or Expires, so it is stale at once: the second load has to
// ask, and a 304 brings no body, so all 700 KiB must come from disk. seen() and told then show
// that the load cannot tell the two ways apart.
TEST_F(CacheTest, AStaleEntryIsRevalidatedAndA304ServesTheStoredBodyAsTheTransferDid) {
  const std::string body = bodyOf(700 * 1024);
  const std::string url = server_.url("/guide.xml");
  server_.serve("/guide.xml", {.body = body, .etag = "\"v1\""});
  auto cached = session();
  Fetched first = fetch(*cached, url);
  Fetched second = fetch(*cached, url);
  EXPECT_EQ(first.source, Source::kNetwork);
  EXPECT_EQ(second.source, Source::kCacheUnchanged);
  EXPECT_EQ(first.body, body);
  EXPECT_EQ(second.seen(), first.seen());
  EXPECT_EQ(second.told, body.size());
  EXPECT_TRUE(second.toldBeforeFirstChunk);

  // Last-Modified is sent back as If-Modified-Since.
  const std::string modified = "Tue, 01 Dec 2026 10:00:00 GMT";
  server_.serve("/dated.xml", {.body = body, .headers = {{"Last-Modified", modified}}});
  fetch(*cached, server_.url("/dated.xml"));
  // The server is now scripted to answer 304 whatever it is asked, so the body can only come from
  // the entry. That the right condition was sent is checked below from the recorded request. The
  // 304 repeats the stored date because a differing validator would not count as being about this
  // body.
  server_.serve("/dated.xml", {.status = 304, .headers = {{"Last-Modified", modified}}});
  Fetched dated = fetch(*cached, server_.url("/dated.xml"));
  EXPECT_EQ(dated.source, Source::kCacheUnchanged);
  EXPECT_EQ(dated.body, body);

  std::vector<testing::Request> requests = server_.requests();
  // In order: guide, guide asked again, dated, dated asked again. A further or missing request
  // would shift these indexes, so the count is asserted before any of them is used.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("If-None-Match"), std::nullopt);
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(requests[3].header("If-Modified-Since"), modified);
  EXPECT_THAT(lines(), IsEmpty());
}

// Three lifetimes are compared by where the second load comes from and by how many requests the
// server counted. The source alone would not show that a fresh entry asked nothing.
TEST_F(CacheTest, AFreshEntryIsServedWithoutARequestUntilItsLifetimeEnds) {
  server_.serve("/fresh.xml",
                {.body = "fresh", .headers = {{"Cache-Control", "public, max-age=3600"}}});
  server_.serve("/expired.xml", {.body = "old", .headers = {{"Cache-Control", "max-age=0"}}});
  // no-cache beats the hour of max-age: the response may be kept but must be asked about on every
  // load. The ETag is what lets the server answer with a 304 instead of the body.
  server_.serve(
      "/no-cache.xml",
      {.body = "asked", .headers = {{"Cache-Control", "no-cache, max-age=3600"}}, .etag = "\"n\""});
  auto cached = session();
  fetch(*cached, server_.url("/fresh.xml"));
  Fetched again = fetch(*cached, server_.url("/fresh.xml"));
  EXPECT_EQ(again.source, Source::kCacheFresh);
  EXPECT_EQ(again.body, "fresh");
  // No request was made for this load, so the status line has to be rebuilt from what the record
  // holds.
  EXPECT_EQ(again.status->text(), "HTTP 200 OK");
  EXPECT_EQ(server_.requestCount("/fresh.xml"), 1);

  // Stale at once, and no validator to ask with: each load goes to the network.
  fetch(*cached, server_.url("/expired.xml"));
  EXPECT_EQ(fetch(*cached, server_.url("/expired.xml")).source, Source::kNetwork);
  EXPECT_EQ(server_.requestCount("/expired.xml"), 2);

  fetch(*cached, server_.url("/no-cache.xml"));
  EXPECT_EQ(fetch(*cached, server_.url("/no-cache.xml")).source, Source::kCacheUnchanged);
  EXPECT_EQ(server_.requestCount("/no-cache.xml"), 2);
}

// The second load asks with the first ETag, which no longer matches, so the server sends the whole
// new body. The third must ask with the new ETag; had the old record stayed, the server would send
// the body again and the source would be kNetwork.
TEST_F(CacheTest, ANewBodyReplacesTheEntryAndTheOldBodyFile) {
  auto cached = session();
  const std::string url = server_.url("/guide.xml");
  server_.serve("/guide.xml", {.body = "first version", .etag = "\"1\""});
  fetch(*cached, url);
  server_.serve("/guide.xml", {.body = "second version", .etag = "\"2\""});
  Fetched changed = fetch(*cached, url);
  EXPECT_EQ(changed.source, Source::kNetwork);
  EXPECT_EQ(changed.body, "second version");
  Fetched again = fetch(*cached, url);
  EXPECT_EQ(again.source, Source::kCacheUnchanged);
  EXPECT_EQ(again.body, "second version");
  // Replacing an entry must also remove the body it pointed to, or every change of a guide would
  // leave a file behind.
  EXPECT_EQ(files(".body").size(), 1u);
}

TEST_F(CacheTest, EveryEncodingAndFramingReachesTheLoadAsTheTransferHandedIt) {
  const std::string body = bodyOf(300 * 1024, 'k');
  server_.serve("/plain", {.body = body, .etag = "\"p\""});
  server_.serve("/chunked", {.body = body, .chunked = true, .etag = "\"c\""});
  server_.serve("/gzip",
                {.body = testing::gzipCompress(body), .contentEncoding = "gzip", .etag = "\"g\""});
  // The max-age sends this one through the path that asks nothing, while the three above go
  // through a 304. Both paths must hand on the same thing, so the loop only requires that the
  // source is not kNetwork.
  server_.serve("/fresh-gzip", {.body = testing::gzipCompress(body),
                                .headers = {{"Cache-Control", "max-age=600"}},
                                .contentEncoding = "gzip"});
  auto cached = session();
  // This session is given no cache options and serves as the reference: what it sees of a plain
  // transfer is what the cached load must look like.
  auto plain = UrlSession::create({});
  for (const char* path : {"/plain", "/chunked", "/gzip", "/fresh-gzip"}) {
    SCOPED_TRACE(path);
    Fetched network = fetch(*plain, server_.url(path));
    fetch(*cached, server_.url(path));
    Fetched fromCache = fetch(*cached, server_.url(path));
    EXPECT_NE(fromCache.source, Source::kNetwork);
    EXPECT_EQ(fromCache.seen(), network.seen());
    // The gzip responses carry compressed bytes, yet the load must receive the decoded text from
    // the cache too, neither still compressed nor decoded twice.
    EXPECT_EQ(fromCache.body, body);
  }
}

// The body is 2 MiB and the handler's limit 1000, so the stop comes long before the end, both in
// the transfer and in the cached read. The two endings are then compared with each other.
TEST_F(CacheTest, AHandlerThatStopsACachedBodyEndsItAsItEndsATransfer) {
  const std::string body = bodyOf(2 * 1024 * 1024);
  server_.serve("/guide.xml", {.body = body, .etag = "\"v\""});
  auto cached = session();
  Fetched network = fetch(*cached, server_.url("/guide.xml"), 1000);
  // A transfer stopped by its handler keeps nothing.
  EXPECT_THAT(files(".meta"), IsEmpty());
  // The stopped load kept nothing, so a whole load is needed here to fill the cache before the
  // cached body can be stopped.
  fetch(*cached, server_.url("/guide.xml"));
  Fetched fromCache = fetch(*cached, server_.url("/guide.xml"), 1000);
  EXPECT_EQ(fromCache.source, Source::kCacheUnchanged);
  // Both errors are dereferenced below, so the test must end here if either is missing.
  ASSERT_TRUE(network.error && fromCache.error);
  EXPECT_EQ(fromCache.error->kind, network.error->kind);
  EXPECT_EQ(fromCache.error->description, "cancelled");
  EXPECT_EQ(fromCache.hasData, network.hasData);
}

// Each response is loaded twice: the second source and the count of 2 show that nothing was
// reused, and the empty folder shows that nothing was even written, so a later session could not
// find it either.
TEST_F(CacheTest, ResponsesThatMayNotBeKeptWriteNothingAndAlwaysGoToTheNetwork) {
  struct Case {
    const char* name;
    Response response;
  };
  // The first, third and last cases carry an ETag, which would otherwise be reason enough to keep
  // them; this shows that no-store, the 404 status and Vary: * each override a validator.
  const Case cases[] = {
      {"no-store",
       {.body = "x", .headers = {{"Cache-Control", "max-age=60, no-store"}}, .etag = "\"s\""}},
      {"no validator and no freshness", {.body = "x"}},
      {"not found", {.status = 404, .body = "x", .etag = "\"e\""}},
      {"varies on everything", {.body = "x", .headers = {{"Vary", "*"}}, .etag = "\"v\""}},
  };
  auto cached = session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pathFor(c.name);
    server_.serve(path, c.response);
    fetch(*cached, server_.url(path));
    EXPECT_EQ(fetch(*cached, server_.url(path)).source, Source::kNetwork);
    EXPECT_EQ(server_.requestCount(path), 2);
    EXPECT_THAT(files(), IsEmpty());
  }
  // A no-store answer to a revalidation removes what was kept.
  server_.serve("/later-no-store", {.body = "kept", .etag = "\"1\""});
  fetch(*cached, server_.url("/later-no-store"));
  server_.serve("/later-no-store",
                {.body = "private now", .headers = {{"Cache-Control", "no-store"}}});
  // This load asks with the ETag of the kept body and gets a 200 with no-store. The old entry must
  // go as well, not just the new body be left unkept, or the next load could still find the old
  // one.
  EXPECT_EQ(fetch(*cached, server_.url("/later-no-store")).body, "private now");
  EXPECT_THAT(files(), IsEmpty());

  // A file URL goes through the same session, but its content is already on disk, and the cache
  // must stay out of it.
  testing::TempFile file("<tv/>");
  fetch(*cached, file.url());
  EXPECT_THAT(files(), IsEmpty());
}

// Overwrites `bytes` of the file at `offset`.
void overwrite(const fs::path& file, uint64_t offset, std::string_view bytes) {
  // Opening for both reading and writing keeps the rest of the file. With std::ios::out alone the
  // file would be cut to nothing first, and the damage would be a short body rather than changed
  // bytes.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Changes the byte at `offset` of the file.
void flipByte(const fs::path& file, uint64_t offset) {
  std::string text = fileText(file);
  // Flipping one bit always gives a different byte and leaves the length as it was, so a check of
  // the size alone cannot catch it. The at() above throws if the offset lies outside the file.
  overwrite(file, offset, std::string(1, static_cast<char>(text.at(offset) ^ 0x20)));
}

TEST_F(CacheTest, ADamagedEntryIsNeverServedAndTheLoadGoesToTheNetwork) {
  // Six blocks of the body's checksum, the last a short one, checked by several threads at once.
  constexpr uint64_t kBlock = HttpCache::kPieceBytes;
  // Five whole blocks and 1000 bytes. Offset 5 * kBlock - 1 is thus the last byte of the fifth
  // block, and 5 * kBlock + 500 lies in the middle of the short sixth one.
  const std::string body = bodyOf(5 * kBlock + 1000);
  struct Damage {
    const char* name;
    std::function<void(const fs::path& record, const fs::path& bodyFile)> apply;
  };
  const Damage damages[] = {
      {"the body's first byte changed",
       [](const fs::path&, const fs::path& bodyFile) { flipByte(bodyFile, 0); }},
      {"a byte in a middle block changed",
       [](const fs::path&, const fs::path& bodyFile) { flipByte(bodyFile, 2 * kBlock + 777); }},
      {"the last byte of a whole block changed",
       [](const fs::path&, const fs::path& bodyFile) { flipByte(bodyFile, 5 * kBlock - 1); }},
      {"a byte of the short last block changed",
       [](const fs::path&, const fs::path& bodyFile) { flipByte(bodyFile, 5 * kBlock + 500); }},
      {"the body's last byte changed",
       [&body](const fs::path&, const fs::path& bodyFile) { flipByte(bodyFile, body.size() - 1); }},
      {"two whole blocks swapped",
       [&body](const fs::path&, const fs::path& bodyFile) {
         // Both writes take their bytes from the body in memory, not from the file, so the second
         // is not spoiled by the first. The length stays the same and the blocks stay whole, only
         // in the wrong places: a checksum that ignores position would accept them.
         overwrite(bodyFile, kBlock, std::string_view(body).substr(3 * kBlock, kBlock));
         overwrite(bodyFile, 3 * kBlock, std::string_view(body).substr(kBlock, kBlock));
       }},
      {"the body cut short",
       [](const fs::path&, const fs::path& bodyFile) { fs::resize_file(bodyFile, 4096); }},
      {"the body gone", [](const fs::path&, const fs::path& bodyFile) { fs::remove(bodyFile); }},
      {"the record cut short",
       [](const fs::path& record, const fs::path&) {
         // Half of a record is what a write that broke off could leave; what remains may still
         // read as sensible lines.
         fs::resize_file(record, fs::file_size(record) / 2);
       }},
      {"a byte of the record changed",
       [](const fs::path& record, const fs::path&) {
         std::string text = fileText(record);
         // The word and its space are seven characters, so this is the first character of the
         // value. Flipping the lowest bit turns a digit into its neighbour, such as 4 into 5, so
         // the record stays well formed and only its content is wrong.
         text[text.find("length ") + 7] ^= 1;
         std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
       }},
  };
  auto cached = session();
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string path = pathFor(damage.name);
    // An hour of freshness means that an undamaged entry would be served without asking. The
    // damage therefore has to be found from the files alone, with no answer from the server to
    // help.
    server_.serve(path, {.body = body, .headers = {{"Cache-Control", "max-age=3600"}}});
    fetch(*cached, server_.url(path));
    // front() below is this round's entry only because the folder holds a single one, which is why
    // it is removed at the end of each round.
    ASSERT_EQ(files(".meta").size(), 1u);
    damage.apply(files(".meta").front(), files(".body").front());
    Fetched refused = fetch(*cached, server_.url(path));
    // A refused entry must cost the load nothing but a request: no error and no partial body, just
    // a second whole transfer.
    EXPECT_EQ(refused.source, Source::kNetwork);
    EXPECT_EQ(refused.body, body);
    EXPECT_EQ(server_.requestCount(path), 2);
    // Replaced by the whole body just transferred.
    EXPECT_EQ(fetch(*cached, server_.url(path)).source, Source::kCacheFresh);
    // The same session goes on to the next case, so it must be able to make its folder again after
    // it has vanished.
    fs::remove_all(folder_);
  }
}

TEST_F(CacheTest, TheCacheIsPrivateAndNeverHoldsTheUrl) {
  ::umask(022);
  // The query holds a user name and password, as guide addresses often do. The second load still
  // has to find the entry, so the cache must recognise the URL without writing it down.
  const std::string secret = "/get.php?username=alice&password=s3cr3t-Pa55";
  server_.serve("/get.php", {.body = "<tv/>", .etag = "\"x\""});
  auto cached = session();
  fetch(*cached, server_.url(secret));
  EXPECT_EQ(fetch(*cached, server_.url(secret)).source, Source::kCacheUnchanged);
  // Under the umask set above, files and folders made with the usual modes would be readable by
  // others (0644 and 0755). Exactly 0700 here and 0600 below shows that the cache asks for the
  // narrower modes itself.
  EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
  ASSERT_EQ(files().size(), 2u);
  for (const fs::path& file : files()) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Both the file name and the content are searched, in the record as well as in the body, since
    // a key or a debugging field in either would give the address away.
    for (const std::string& part : {std::string("s3cr3t"), std::string("alice"),
                                    std::string("get.php"), std::string("127.0.0.1")}) {
      EXPECT_THAT(file.filename().string(), Not(HasSubstr(part)));
      EXPECT_THAT(fileText(file), Not(HasSubstr(part)));
    }
  }
  // A folder left readable by others is made private again before anything is written in it.
  fs::permissions(folder_, fs::perms::all);
  server_.serve("/other", {.body = "<tv/>", .etag = "\"y\""});
  // The tightening happens on a write, so a URL that is not yet kept is loaded to cause one.
  fetch(*cached, server_.url("/other"));
  EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
}

TEST_F(CacheTest, TheSizeLimitHoldsOverManyUrlsAndTheLeastRecentlyUsedGoFirst) {
  // Six bodies of 16 KiB make 96 KiB and fit; a seventh would make 112 KiB and does not. With
  // /keep always among them, about five guides can stay at a time out of the forty loaded.
  constexpr uint64_t kLimit = 100 * 1024;
  const std::string body = bodyOf(16 * 1024);
  auto cached = session(kLimit);
  // Only bodies are added up; the records are not part of what the limit bounds.
  auto heldBytes = [&] {
    uint64_t held = 0;
    for (const fs::path& file : files(".body")) held += fs::file_size(file);
    return held;
  };
  server_.serve("/keep", {.body = body, .etag = "\"k\""});
  for (int i = 0; i < 40; ++i) {
    const std::string path = "/guide-" + std::to_string(i);
    server_.serve(path, {.body = body, .etag = "\"" + std::to_string(i) + "\""});
    fetch(*cached, server_.url(path));
    // One URL used again and again stays while others come and go.
    fetch(*cached, server_.url("/keep"));
    EXPECT_LE(heldBytes(), kLimit) << "after " << i;
  }
  // The lower bound catches a cache that clears far too much: 100 KiB less 32 KiB is 68 KiB, which
  // takes at least five bodies.
  EXPECT_GE(heldBytes(), kLimit - 2 * body.size());
  EXPECT_EQ(fetch(*cached, server_.url("/keep")).source, Source::kCacheUnchanged);
  EXPECT_EQ(fetch(*cached, server_.url("/guide-39")).source, Source::kCacheUnchanged);
  // The oldest guide is asked for last because this load keeps its body again and may push out
  // another, which would spoil the two checks above.
  EXPECT_EQ(fetch(*cached, server_.url("/guide-0")).source, Source::kNetwork);

  // A body larger than the whole limit is not kept, with a declared length or without.
  server_.serve("/huge", {.body = bodyOf(kLimit + 1), .etag = "\"h\""});
  // Without a declared length the excess shows only once the bytes have arrived, so a write
  // already begun has to be abandoned. The checks after the loop make sure that it leaves no
  // temporary file and is not reported as a failure.
  server_.serve("/huge-chunked", {.body = bodyOf(kLimit + 1), .chunked = true, .etag = "\"c\""});
  for (const char* path : {"/huge", "/huge-chunked"}) {
    fetch(*cached, server_.url(path));
    EXPECT_EQ(fetch(*cached, server_.url(path)).source, Source::kNetwork) << path;
  }
  EXPECT_THAT(files(".tmp"), IsEmpty());
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(CacheTest, AWriteThatFailsSkipsCachingWithOneLineAndTheLoadStillSucceeds) {
  const std::string body = bodyOf(1024 * 1024);
  server_.serve("/guide.xml", {.body = body, .etag = "\"v\""});
  auto cached = session();
  {
    // Writes past 64 KiB fail as they do on a full disk (EFBIG here, ENOSPC there).
    struct sigaction ignore {};
    // The default action of SIGXFSZ ends the process. Only when it is ignored does the write
    // return EFBIG, which is the failure this test needs.
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ::sigaction(SIGXFSZ, &ignore, &before);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again without privileges. It
    // holds for every file the process writes, hence the restoring right after the load and before
    // any expectation.
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The body is 1 MiB, so the cache fails after part of it has been written, while the transfer
    // is still running and has to go on.
    Fetched loaded = fetch(*cached, server_.url("/guide.xml"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &before, nullptr);
    EXPECT_EQ(loaded.body, body);
    EXPECT_FALSE(loaded.error);
  }
  EXPECT_THAT(lines(), ElementsAre(HasSubstr("HTTP cache: cannot keep a response (" +
                                             folder_.string() + ": File too large)")));
  // The part that did fit must be removed too; left behind, it would take up room on a disk that
  // may be full.
  EXPECT_THAT(files(), IsEmpty());
  EXPECT_EQ(fetch(*cached, server_.url("/guide.xml")).source, Source::kNetwork);

  // A cache folder that cannot be made: the same, and nothing is written anywhere.
  fs::create_directories(root_ / "blocked");
  // A regular file stands where a parent folder would have to be, so making the folder fails for
  // any user. Taking away permissions would not stop root.
  std::ofstream(root_ / "blocked" / "file") << "x";
  UrlSession::Options options;
  options.cache = HttpCacheOptions{};
  options.cache->folder = (root_ / "blocked" / "file" / "cache").string();
  std::vector<std::string> blockedLines;
  options.diagnostics = [&](std::string_view line) { blockedLines.emplace_back(line); };
  Fetched loaded = fetch(*UrlSession::create(options), server_.url("/guide.xml"));
  EXPECT_EQ(loaded.body, body);
  EXPECT_THAT(blockedLines, ElementsAre(HasSubstr("HTTP cache: cannot make the cache folder")));
}

// Every way a server can fail to give the body, each with a whole entry kept: the kept body is
// served with one line saying why; with maxStale 0 the failure is handed on as it was.
TEST_F(CacheTest, AKeptCopyAnswersForAServerThatCannotBeReachedOrFails) {
  const std::string body = bodyOf(40 * 1024);
  const testing::TestCertificates current;
  // Both authorities are trusted in configure below, so the only thing wrong with the second
  // certificate is its date, and the failure is about that.
  const testing::TestCertificates expired(testing::TestCertificates::Validity::kExpired);
  auto tls = std::make_unique<testing::TlsFront>(current, server_.port());
  const uint16_t tlsPort = tls->port();
  struct Outage {
    const char* name;
    std::string url;
    std::function<void()> breakServer;
    std::string line;   // the kept copy's line, up to its age
    std::string error;  // what the transfer ends with when no copy may be used ("" for none)
  };
  // The .invalid top-level domain is reserved and never resolves, so this case needs no change to
  // the server; its breakServer does nothing.
  const std::string unresolvable = "http://quillmoor-guide.invalid/guide.xml";
  const Outage outages[] = {
      {"connection refused", server_.url("/refused"), [&] { server_.refuseConnections(); },
       "the server could not be reached (Couldn't connect to server); using the copy kept ",
       "Couldn't connect to server"},
      {"a name that does not resolve", unresolvable, [] {},
       "the server could not be reached (Couldn't resolve host name); using the copy kept ",
       "Couldn't resolve host name"},
      {"no headers before the time-out", server_.url("/stall"),
       [&] { server_.serve("/stall", {.fault = Response::Fault::kStallBeforeHeaders}); },
       "the server could not be reached (Timeout was reached); using the copy kept ",
       "Timeout was reached"},
      {"an expired certificate", "https://127.0.0.1:" + std::to_string(tlsPort) + "/tls",
       [&] {
         // The old front must be gone before the new one is built, because the new one takes over
         // the same port. Assigning without the reset would build the new one first, while the
         // port was still in use. The same port keeps the URL, and with it the entry, the same.
         tls.reset();
         tls = std::make_unique<testing::TlsFront>(expired, server_.port(), tlsPort);
       },
       "the server could not be reached (SSL peer certificate or SSH remote key was not OK); "
       "using the copy kept ",
       "SSL peer certificate or SSH remote key was not OK"},
      {"a 502 page", server_.url("/bad-gateway"),
       [&] { server_.serve("/bad-gateway", testing::htmlPage(502)); },
       "the server answered HTTP 502 Bad Gateway; using the copy kept ", ""},
  };
  auto configure = [&](UrlSession::Options& options) {
    options.trustedAuthoritiesPemForTests = current.authorityPem + expired.authorityPem;
    // Without this the stalled case would wait for the session's usual time-out, in both the
    // cached and the strict session.
    options.lowSpeedTime = std::chrono::seconds(1);
  };
  auto cached = session(HttpCacheOptions::kDefaultSizeLimit, nullptr, configure);
  {
    // The name that does not resolve had its body kept while it did.
    HttpCacheOptions options;
    // The same folder as the session's, so what is written here directly is what the session later
    // finds.
    options.folder = folder_.string();
    HttpCache cache(options, nullptr);
    // The steps of a write in order: start with the expected length, append the body, finish with
    // the record, then confirm. An entry that is staged but not confirmed would not be there for
    // the outage.
    std::unique_ptr<HttpCache::Writer> writer = cache.startWriting(unresolvable, body.size());
    ASSERT_TRUE(writer && writer->append(body));
    http_cache::StoredResponse stored;
    stored.reason = "OK";
    stored.requestTime = stored.responseTime = static_cast<int64_t>(std::time(nullptr));
    // An ETag and no lifetime: the entry is stale at once, so the load has to try the server and
    // fail before it may use the copy.
    stored.headers = {{"ETag", "\"kept\""}};
    std::optional<HttpCache::StagedBody> staged = writer->finish(stored);
    ASSERT_TRUE(staged);
    staged->confirm();
  }
  for (const Outage& outage : outages) {
    SCOPED_TRACE(outage.name);
    // The last slash starts the path, as each of these URLs has a path of one part: "/guide.xml"
    // for the unresolvable name and "/tls" for the HTTPS one.
    const std::string path = outage.url.substr(outage.url.rfind('/'));
    server_.serve(path, {.body = body, .etag = "\"kept\""});
    if (outage.url != unresolvable) {
      ASSERT_EQ(fetch(*cached, outage.url).body, body);
    }
    outage.breakServer();
    // Lines from earlier cases are not cleared, so only the growth by one is checked, and the
    // newest line is the one compared.
    const size_t linesBefore = lines().size();

    const Fetched kept = fetch(*cached, outage.url);
    EXPECT_EQ(kept.source, Source::kKeptCopy);
    EXPECT_EQ(kept.body, body);
    EXPECT_FALSE(kept.error);
    // The reason handed to the load and the one in the diagnostic line must agree; adding the
    // common ending makes both comparable with the same expected text.
    EXPECT_EQ(kept.origin.keptBecause + "; using the copy kept ", outage.line);
    ASSERT_EQ(lines().size(), linesBefore + 1);
    EXPECT_THAT(lines().back(), StartsWith(outage.line));
    EXPECT_THAT(lines().back(), EndsWith(" ago"));

    // A second session on the same folder still has the kept copy within reach. The only
    // difference that matters is maxStale, so the changed outcome is due to that alone.
    auto strict =
        session(HttpCacheOptions::kDefaultSizeLimit, nullptr, [&](UrlSession::Options& options) {
          configure(options);
          options.cache->maxStale = std::chrono::seconds(0);
        });
    const Fetched failed = fetch(*strict, outage.url);
    EXPECT_EQ(failed.source == Source::kKeptCopy, false);
    // A 502 is a complete answer and not a failed transfer: without a copy to fall back on, the
    // load gets the server's page and status instead of an error.
    if (outage.error.empty()) {
      EXPECT_EQ(failed.status->code, 502);
      EXPECT_THAT(failed.body, HasSubstr("<html>"));
    } else {
      ASSERT_TRUE(failed.error);
      EXPECT_THAT(failed.error->description, StartsWith(outage.error));
    }
    // Refusing connections affects the whole server, and the next cases must first load their body
    // from it, so it has to accept again before the loop goes on.
    if (outage.url == server_.url("/refused")) server_.acceptConnections();
    server_.releaseStalls();
  }
}

// No-store responses are never kept, so nothing stale is ever served for them; and a body the
// load did not confirm never replaces the one kept.
TEST_F(CacheTest, OnlyConfirmedBodiesAreKeptAndNoStoreIsNeverServedStale) {
  auto cached = session();
  server_.serve("/secret.xml", {.body = "secret", .headers = {{"Cache-Control", "no-store"}}});
  ASSERT_EQ(fetch(*cached, server_.url("/secret.xml")).body, "secret");

  const std::string guide = bodyOf(4096);
  server_.serve("/guide.xml", {.body = guide, .etag = "\"g\""});
  // The last argument says whether the load confirms the body. This guide is confirmed and becomes
  // the entry that the two pages below must not displace.
  ASSERT_EQ(fetch(*cached, server_.url("/guide.xml"), std::nullopt, true).body, guide);
  // A page that is no guide, with validators of its own, and one without: neither is confirmed.
  for (Response page : {testing::portalPage(), testing::htmlPage(200)}) {
    server_.serve("/guide.xml", page);
    EXPECT_EQ(fetch(*cached, server_.url("/guide.xml"), std::nullopt, false).source,
              Source::kNetwork);
  }
  server_.serve("/guide.xml", {.body = guide, .etag = "\"g\""});
  const Fetched back = fetch(*cached, server_.url("/guide.xml"), std::nullopt, true);
  // The server answered 304 for the guide's ETag, so the entry and its validator are still the
  // guide's. Had a page replaced it, the load would have asked with the page's validators, or with
  // none, and received the body again.
  EXPECT_EQ(back.source, Source::kCacheUnchanged);
  EXPECT_EQ(back.body, guide);

  server_.refuseConnections();
  const Fetched secret = fetch(*cached, server_.url("/secret.xml"));
  ASSERT_TRUE(secret.error);
  EXPECT_THAT(secret.error->description, StartsWith("Couldn't connect to server"));
  // Both URLs meet the same refusing server; only what was kept earlier makes one load fail and
  // the other succeed.
  EXPECT_EQ(fetch(*cached, server_.url("/guide.xml")).source, Source::kKeptCopy);
}

TEST(HttpCacheFolder, ComesFromXdgCacheHomeOrTheHomeFolder) {
  // The values are copied into strings at once, because the pointer getenv returns may no longer
  // be valid after the setenv calls below. The environment belongs to the whole process, so it is
  // put back at the end for the tests that follow.
  const std::string xdg = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(defaultHttpCacheFolder(), "/x/cache/quillmoor");
  ::setenv("XDG_CACHE_HOME", "relative", 1);  // XDG: a relative path is ignored
  EXPECT_EQ(defaultHttpCacheFolder(), "/home/u/.cache/quillmoor");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(defaultHttpCacheFolder(), "/home/u/.cache/quillmoor");
  ::unsetenv("HOME");
  // With neither variable usable there is no folder at all, rather than one relative to the
  // working directory.
  EXPECT_EQ(defaultHttpCacheFolder(), std::nullopt);
  ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
}

// ----- the rules -----

TEST(HttpCachePolicy, WhatMayBeStoredAndHowLongItStaysFresh) {
  using http_cache::HeaderFields;
  constexpr int64_t kSent = 1800000000;  // the request; the response came a second later
  struct Case {
    const char* name;
    HeaderFields headers;
    bool stored;
    // Age counts from the request, not from the response: with max-age=60 the entry is fresh at
    // second 59 and stale at second 60. An Age of 20 takes its part as well, 60 - 20 - 1 = 39.
    int64_t lastFresh;  // the last second after the request at which it is fresh (0: never)
  };
  const std::string date = "Fri, 15 Jan 2027 08:00:01 GMT";  // kSent + 1
  // The largest Age here is the greatest 64-bit signed value, so adding even the one second of
  // delay must not wrap round to a small or negative age that would look fresh. The twenty-digit
  // one does not fit at all and must also count as old, not as absent.
  const Case cases[] = {
      {"etag only", {{"ETag", "\"a\""}}, true, 0},
      {"last-modified only", {{"Last-Modified", "Thu, 01 Jan 2026 00:00:00 GMT"}}, true, 0},
      {"max-age", {{"Cache-Control", "max-age=60"}}, true, 59},
      {"max-age among others, quoted",
       {{"cache-control", "private, max-age=\"60\", x=\"a,b\""}},
       true,
       59},
      {"max-age less the age the server gives",
       {{"Cache-Control", "max-age=60"}, {"Age", "20"}},
       true,
       39},
      {"an age as large as can be held",
       {{"Cache-Control", "max-age=1"}, {"Age", "9223372036854775807"}},
       true,
       0},
      {"an age larger than can be held",
       {{"Cache-Control", "max-age=1"}, {"Age", "99999999999999999999"}},
       true,
       0},
      {"expires at the end of time from the start of it",
       {{"Date", "Thu, 01 Jan 1970 00:00:00 GMT"},
        {"Expires", "Fri, 31 Dec 9999 23:59:59 GMT"},
        {"Age", "9223372036854775807"}},
       true,
       0},
      {"expires from date",
       {{"Date", date}, {"Expires", "Fri, 15 Jan 2027 08:01:01 GMT"}},
       true,
       59},
      {"max-age wins over expires",
       {{"Date", date},
        {"Expires", "Fri, 15 Jan 2027 09:00:01 GMT"},
        {"Cache-Control", "max-age=10"}},
       true,
       9},
      {"expires not a date", {{"Expires", "0"}, {"ETag", "\"a\""}}, true, 0},
      {"malformed max-age", {{"Cache-Control", "max-age=soon"}, {"ETag", "\"a\""}}, true, 0},
      {"two max-ages", {{"Cache-Control", "max-age=60"}, {"Cache-Control", "max-age=90"}}, true, 0},
      {"no-cache", {{"Cache-Control", "no-cache, max-age=60"}}, true, 0},
      {"no-store", {{"Cache-Control", "max-age=60, no-store"}}, false, 0},
      {"vary star", {{"Vary", "*"}, {"ETag", "\"a\""}}, false, 0},
      {"nothing to go by", {{"Content-Type", "text/xml"}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http_cache::mayStore(200, c.headers), c.stored);
    if (!c.stored) continue;
    http_cache::StoredResponse response;
    // Freshness is judged from the kept fields only, as it is for an entry read back from disk. If
    // keptFields dropped Cache-Control, Age, Date or Expires, rows of this table would fail.
    response.headers = http_cache::keptFields(c.headers);
    response.requestTime = kSent;
    response.responseTime = kSent + 1;
    if (c.lastFresh > 0) {
      // The two seconds on either side of the end pin it exactly; an error of one second in either
      // direction fails one of them.
      EXPECT_TRUE(http_cache::isFresh(response, kSent + c.lastFresh));
      EXPECT_FALSE(http_cache::isFresh(response, kSent + c.lastFresh + 1));
    } else {
      // This is the moment the response arrived, the earliest at which it could be used. Not fresh
      // then means never fresh, since age only grows.
      EXPECT_FALSE(http_cache::isFresh(response, kSent + 1));
    }
    // A redirect's own freshness is unknown: always asked again.
    response.redirected = true;
    EXPECT_FALSE(http_cache::isFresh(response, kSent + 1));
  }
  // A 206 holds only part of the body, so even a validator does not make it fit to be kept as the
  // whole.
  EXPECT_FALSE(http_cache::mayStore(206, {{"ETag", "\"a\""}}));
  EXPECT_THAT(http_cache::keptFields({{"Set-Cookie", "s=1"}, {"ETag", "\"a\""}}),
              ElementsAre(std::make_pair(std::string("ETag"), std::string("\"a\""))));
}

TEST(HttpCachePolicy, A304UpdatesTheStoredFieldsOnlyWhenItIsAboutTheStoredBody) {
  http_cache::StoredResponse stored;
  stored.headers = {{"ETag", "W/\"v1\""}, {"Cache-Control", "max-age=0"}, {"Vary", "x"}};
  // The stored ETag is weak and the one in the 304 is strong, yet they match: the W/ prefix is
  // left out of the comparison.
  EXPECT_TRUE(http_cache::notModifiedMatches(stored, {{"ETag", "\"v1\""}}));
  // A 304 that carries no validator is taken to be about the stored body, as there is nothing in
  // it that disagrees.
  EXPECT_TRUE(http_cache::notModifiedMatches(stored, {{"Date", "x"}}));
  EXPECT_FALSE(http_cache::notModifiedMatches(stored, {{"ETag", "\"v2\""}}));
  // Every validator the 304 carries must agree with the entry's.
  http_cache::StoredResponse dated;
  dated.headers = {{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}};
  EXPECT_TRUE(
      http_cache::notModifiedMatches(dated, {{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}}));
  EXPECT_FALSE(
      http_cache::notModifiedMatches(dated, {{"Last-Modified", "Wed, 02 Dec 2026 10:00:00 GMT"}}));
  // The ETag agrees, but the entry has no Last-Modified for the second validator to match, and one
  // that cannot be matched counts as a disagreement.
  EXPECT_FALSE(
      http_cache::notModifiedMatches(stored, {{"ETag", "\"v1\""}, {"Last-Modified", "x"}}));
  http_cache::StoredResponse updated =
      http_cache::updatedBy(stored, {{"Cache-Control", "max-age=60"}, {"Server", "s"}}, 10, 11);
  // The new Cache-Control replaces the old one instead of joining it, which matters because two
  // max-age values make an entry never fresh. Fields the 304 does not mention stay, and Server is
  // not among those kept.
  EXPECT_THAT(updated.headers,
              ElementsAre(std::make_pair(std::string("ETag"), std::string("W/\"v1\"")),
                          std::make_pair(std::string("Vary"), std::string("x")),
                          std::make_pair(std::string("Cache-Control"), std::string("max-age=60"))));
  EXPECT_EQ(updated.responseTime, 11);
  // The request went out at 10, so at 60 the entry is 50 seconds old, within the new lifetime of
  // 60. Under the old max-age=0 it would be stale.
  EXPECT_TRUE(http_cache::isFresh(updated, 60));
}

}  // namespace
}  // namespace quillmoor
