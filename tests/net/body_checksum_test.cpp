// A body's checksum, as its writer streams it and as a reader checks its file on several threads:
// the two agree for every length and every split into pieces, the first bytes of a body check as
// a shorter body's would (a part is checked so), and a file shorter than asked has none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/net/internal/body_checksum.h"
#include "tests/net/cache_test_fixture.h"
#include "tests/support/temp_file.h"

namespace quillmoor::http_cache::internal {
namespace {

uint64_t streamed(std::string_view bytes, size_t piece) {
  BodyChecksum checksum;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    checksum.update(std::span<const char>(part.data(), part.size()));
  }
  return checksum.digest();
}

TEST(BodyChecksum, TheStreamedChecksumIsTheFilesForEveryLengthAndSplit) {
  const size_t lengths[] = {1, kBlockBytes - 1, kBlockBytes, kBlockBytes + 1, 9 * kBlockBytes + 17};
  const size_t pieces[] = {1000, kBlockBytes, 3 * kBlockBytes + 5};
  for (size_t length : lengths) {
    const std::string body = cachetest::bodyOf(length);
    const testing::TempFile file(body, ".body");
    const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (size_t piece : pieces) {
      SCOPED_TRACE(std::to_string(length) + " bytes in pieces of " + std::to_string(piece));
      EXPECT_EQ(checksumOfFile(fd, length), streamed(body, piece));
      EXPECT_EQ(checksumOfFile(fd, length - 1), streamed(body.substr(0, length - 1), piece));
    }
    EXPECT_EQ(checksumOfFile(fd, length + 1), std::nullopt);
    std::string changed = body;
    changed.back() ^= 1;
    EXPECT_NE(streamed(changed, kBlockBytes), streamed(body, kBlockBytes));
    ::close(fd);
  }
}

}  // namespace
}  // namespace quillmoor::http_cache::internal
