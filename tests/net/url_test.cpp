#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/net/url.h"

namespace quillmoor {
namespace {

TEST(Url, AcceptsUrlTextsAndRefusesOthers) {
  for (const char* ok : {"http://example.org/guide.xml", "https://h:8080/a?b=c&d=%20#f",
                         "file:///tmp/guide.xml", "guide.xml", "HTTP://X/", "ftp://x/y"}) {
    SCOPED_TRACE(ok);
    ASSERT_TRUE(Url::fromText(ok).has_value());
    EXPECT_EQ(Url::fromText(ok)->absoluteText(), ok);
  }
  EXPECT_EQ(Url::fromText("HTTP://X/")->scheme(), "http");
  EXPECT_EQ(Url::fromText("guide.xml")->scheme(), "");
  for (const char* bad : {"", " ", "http://a b/", "http://x/%", "http://x/%2", "http://x/%zz",
                          "http://x/\xc3\xa9", "http://x/<y>", "http://x/\"", "http://x/{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Url::fromText(bad).has_value());
  }
}

TEST(Url, FileUrlsEscapeWhatAUrlCannotHoldAndReadBackToThePath) {
  struct Case {
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"/tmp/a b/\xc3\xbc#?.xml", "file:///tmp/a%20b/%C3%BC%23%3F.xml"},
      {"/x/a-b_c.d~e+f,g;h=i@j:k", "file:///x/a-b_c.d~e+f,g;h=i@j:k"},
      {"/x/!$&'()*", "file:///x/!$&'()*"},
      {"/x/50%/[h]", "file:///x/50%25/%5Bh%5D"},
      {"/x/{y}|\\^`\"<>", "file:///x/%7By%7D%7C%5C%5E%60%22%3C%3E"},
      {"/", "file:///"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileUrlFromPath(c.path), c.url);
    EXPECT_TRUE(Url::fromText(c.url).has_value());
    EXPECT_EQ(pathFromFileUrl(c.url), c.path);
  }
}

TEST(Url, OnlyALocalFileUrlNamesAPath) {
  struct Case {
    const char* text;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file://localhost/a%20b", "/a b"},
      {"file:///a%2", "/a%2"},  // a '%' without two hex digits stays as written
      {"file:///a%zz", "/a%zz"},
      {"file://host/a", std::nullopt},
      {"file://", std::nullopt},
      {"file:/a", std::nullopt},
      {"http://localhost/a", std::nullopt},
      {"/a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pathFromFileUrl(c.text), c.path);
  }
}

TEST(Url, ForDisplayHidesThePasswordAndSecretParametersOnly) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"http://alice:pw1@127.0.0.1:9/xmltv.php?username=alice&password=Sekrit9",
       "http://alice:***@127.0.0.1:9/xmltv.php?username=alice&password=***"},
      // Every name that names a secret, in any letter case, escaped or spelled with separators.
      {"https://h/g?PASS=a&passwd=b&Pwd=c&token=d&KEY=e&secret=f&auth=g&api_key=h&accessToken=i",
       "https://h/g?PASS=***&passwd=***&Pwd=***&token=***&KEY=***&secret=***&auth=***&api_key=***"
       "&accessToken=***"},
      {"https://h/g?pass%77ord=a;X-Auth=b&client.secret=c&sid=d",
       "https://h/g?pass%77ord=***;X-Auth=***&client.secret=***&sid=***"},
      {"http://h/g?pw=a&PW=b&user_pw=c&adminPw=d&pword=e&passcode=f",
       "http://h/g?pw=***&PW=***&user_pw=***&adminPw=***&pword=***&passcode=***"},
      // Names that only look alike, empty values, a name with no value and the fragment stay.
      {"http://h/g?username=alice&passage=x&keys2=y&pws=w&password=&token&v=1#password=z",
       "http://h/g?username=alice&passage=x&keys2=y&pws=w&password=&token&v=1#password=z"},
      // A user with no password, an empty password, a password holding ':' or '@'.
      {"http://alice@h/g", "http://alice@h/g"},
      {"http://alice:@h/g", "http://alice:@h/g"},
      {"http://alice:a:b@c@h:8080?pwd=1", "http://alice:***@h:8080?pwd=***"},
      // '@' and ':' after the authority are not a user-info.
      {"http://h/a:b@c?x=1", "http://h/a:b@c?x=1"},
      {"file:///tmp/a:b@c.xml", "file:///tmp/a:b@c.xml"},
      // What was typed as a URL, valid or not, and a path.
      {"ftp://u:p w@h/?key=k k", "ftp://u:***@h/?key=***"},
      {"guide.xml?token=t", "guide.xml?token=***"},
      {"/tmp/guide.xml", "/tmp/guide.xml"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(urlForDisplay(c.text), c.shown);
  }
}

}  // namespace
}  // namespace quillmoor
