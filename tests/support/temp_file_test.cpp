/*
 * Checks that the file of a TempFile holds the right content while it has an owner and is gone
 * afterwards. The tests read the file back by its path, once also through libcurl from its URL,
 * and use access() to see that it no longer exists.
 */
#include "tests/support/temp_file.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/generated_body.h"

namespace quillmoor::testing {
namespace {

std::string readWhole(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // A count smaller than what libcurl passed in would make it abort the transfer.
  return size * count;
}

TEST(TempFile, HoldsItsContentUntilDestroyed) {
  // Declared outside the block, so that the path can still be checked once the file's owner is
  // destroyed.
  std::string path;
  {
    TempFile file("<tv/>", ".xml.gz");
    path = file.path();
    EXPECT_TRUE(path.ends_with(".xml.gz"));
    EXPECT_EQ(readWhole(path), "<tv/>");

    std::string fetched;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, file.url().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    EXPECT_EQ(fetched, "<tv/>");
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(TempFile, MovingHandsOverTheFile) {
  TempFile first("one");
  const std::string path = first.path();
  TempFile second = std::move(first);
  EXPECT_EQ(second.path(), path);
  EXPECT_EQ(readWhole(path), "one");

  TempFile third("three");
  const std::string thirdPath = third.path();
  third = std::move(second);  // the file third held goes away
  EXPECT_NE(::access(thirdPath.c_str(), F_OK), 0);
  EXPECT_EQ(readWhole(third.path()), "one");
}

TEST(TempFile, WritesAGeneratedBody) {
  // This makes 240009 bytes, which repeatedBody gives in four pieces, so the file takes several
  // rounds of writing. The file and collect each start a production of their own.
  GeneratedBody body = repeatedBody("<tv>", "<programme/>", 20000, "</tv>");
  TempFile file(body);
  EXPECT_EQ(readWhole(file.path()), collect(body));
}

}  // namespace
}  // namespace quillmoor::testing
