// What the HTTP cache's tests share: a transfer run to its end with everything it handed on, and
// a session whose cache lives in a folder of the test's own, with the lines it writes.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/http_cache.h"
#include "platform/net/url_session.h"
#include "tests/support/test_http_server.h"

namespace quillmoor::cachetest {

namespace fs = std::filesystem;
using Source = UrlSession::BodySource;
using testing::Response;
using testing::TestHttpServer;

// Everything a transfer handed on, in the order it came.
struct Fetched {
  std::optional<Source> source;
  UrlSession::BodyOrigin origin;
  std::optional<uint64_t> told;
  std::string body;
  std::optional<TransferError> error;
  bool hasData = false;
  std::optional<HttpStatus> status;
  bool toldBeforeFirstChunk = true;

  // What a load can see: everything but the source.
  auto seen() const {
    return std::make_tuple(told, body, error ? error->description : "", hasData,
                           status ? status->text() : "");
  }
};

// Runs one streamed transfer to its end. `stopAfter`: the chunk handler answers false once that
// many bytes have come. `confirm`: what the load answers when asked to confirm a body (none: it
// is not asked).
inline Fetched fetch(UrlSession& session, const std::string& url,
                     std::optional<size_t> stopAfter = std::nullopt,
                     std::optional<bool> confirm = std::nullopt) {
  auto fetched = std::make_shared<Fetched>();
  auto ended = std::make_shared<std::promise<void>>();
  session.streamTask(
      *Url::fromText(url),
      [fetched, stopAfter](std::span<const char> chunk) {
        if (!fetched->told && !fetched->source) fetched->toldBeforeFirstChunk = false;
        fetched->body.append(chunk.data(), chunk.size());
        return !stopAfter || fetched->body.size() < *stopAfter;
      },
      [fetched, ended](std::optional<TransferError> error, bool hasData,
                       std::optional<HttpStatus> status) {
        fetched->error = std::move(error);
        fetched->hasData = hasData;
        fetched->status = std::move(status);
        ended->set_value();
      },
      [fetched](uint64_t length) {
        if (!fetched->body.empty()) fetched->toldBeforeFirstChunk = false;
        fetched->told = length;
      },
      [fetched](const UrlSession::BodyOrigin& origin) {
        if (!fetched->body.empty() || fetched->told) fetched->toldBeforeFirstChunk = false;
        fetched->source = origin.source;
        fetched->origin = origin;
      },
      confirm ? UrlSession::ConfirmHandler([taken = *confirm] { return taken; })
              : UrlSession::ConfirmHandler());
  // A failsafe only: a transfer that hangs is a failure, not a test that never ends.
  if (ended->get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the transfer of " << url << " never ended";
    return Fetched{};
  }
  return *fetched;
}

inline std::string bodyOf(size_t bytes, char seed = 'a') {
  std::string body(bytes, ' ');
  for (size_t i = 0; i < bytes; ++i) body[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
  return body;
}

// "/a-case-name" for a case named "a case name".
inline std::string pathFor(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '-');
  return "/" + name;
}

inline std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A session whose cache lives in a folder of the test's own, with the lines it writes.
class CacheTest : public ::testing::Test {
 protected:
  CacheTest() {
    std::string pattern = (fs::temp_directory_path() / "quillmoor-cache-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    folder_ = root_ / "cache";
  }
  ~CacheTest() override { fs::remove_all(root_); }

  std::shared_ptr<UrlSession> session(
      uint64_t limit = HttpCacheOptions::kDefaultSizeLimit,
      std::shared_ptr<http_cache::WriteFaults> faults = nullptr,
      const std::function<void(UrlSession::Options&)>& configure = {}) {
    UrlSession::Options options;
    options.cache = HttpCacheOptions{};
    options.cache->folder = folder_.string();
    options.cache->sizeLimit = limit;
    options.cache->faults = std::move(faults);
    if (configure) configure(options);
    options.diagnostics = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    return UrlSession::create(std::move(options));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The folder's entries and temporary files; its lock file is no entry.
  std::vector<fs::path> files(std::string_view suffix = "") const {
    std::vector<fs::path> found;
    if (!fs::exists(folder_)) return found;
    for (const auto& item : fs::directory_iterator(folder_)) {
      if (item.path().filename() == "lock") continue;
      if (item.path().string().ends_with(suffix)) found.push_back(item.path());
    }
    return found;
  }

  TestHttpServer server_;
  fs::path root_;
  fs::path folder_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quillmoor::cachetest
