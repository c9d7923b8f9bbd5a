// The road of opened links: which requests carry a link, and who sees it in which order.
#include "platform/linking/opened_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoor::linking {
namespace {

using Seen = std::vector<std::string>;

// One object takes both roles and writes to one shared list, so the order between watchers and
// receivers can be read directly from that list. It keeps a reference to the list, which must
// therefore outlive it.
struct Witness final : LinkWatcher, LinkReceiver {
  Witness(std::string name, Seen& seen) : name(std::move(name)), seen(seen) {}
  void sawLink(const std::string& link) override { seen.push_back(name + " saw " + link); }
  void openLink(std::string link) override { seen.push_back(name + " got " + link); }
  std::string name;
  Seen& seen;
};

TEST(OpenedLinks, OnlyUrlsAndWebBrowsingPagesAreLinks) {
  const std::string web(kWebBrowsingActivity);
  struct Case {
    Activity activity;
    std::optional<std::string> link;
  };
  // The web browsing type and a URL are both needed: the second case has the type without a URL,
  // the third a URL under another type, and both give no link.
  const Case cases[] = {
      {{web, Url::fromText("https://a.example/p?q=1")}, "https://a.example/p?q=1"},
      {{web, std::nullopt}, std::nullopt},
      {{"quillmoor.activity.watching", Url::fromText("https://a.example/")}, std::nullopt},
      {{"", std::nullopt}, std::nullopt},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.activity.type);
    EXPECT_EQ(OpenedLinks::linkOf(each.activity), each.link);
  }
}

TEST(OpenedLinks, WatchersSeeEachLinkBeforeReceiversGetItAndReleasedOnesDropOut) {
  Seen seen;
  auto first = std::make_shared<Witness>("first", seen);
  auto second = std::make_shared<Witness>("second", seen);
  // The two roles are registered in opposite orders, receivers first then second, watchers second
  // then first. The expected list can then show that each role keeps its own order and that
  // watchers go first even though a receiver was registered earliest.
  OpenedLinks::addReceiver(first);
  OpenedLinks::addWatcher(second);
  OpenedLinks::addReceiver(second);
  OpenedLinks::addWatcher(first);

  EXPECT_TRUE(OpenedLinks::openUrl(*Url::fromText("quillmoor://guide?url=x")));
  // Answers true although its type makes it no link; the expected list below has no entry for it.
  EXPECT_TRUE(OpenedLinks::continueActivity({"other", Url::fromText("https://a.example/")}));
  EXPECT_TRUE(OpenedLinks::continueActivity(
      {std::string(kWebBrowsingActivity), Url::fromText("file:///srv/g.xml")}));
  EXPECT_EQ(seen, (Seen{"second saw quillmoor://guide?url=x", "first saw quillmoor://guide?url=x",
                        "first got quillmoor://guide?url=x", "second got quillmoor://guide?url=x",
                        "second saw file:///srv/g.xml", "first saw file:///srv/g.xml",
                        "first got file:///srv/g.xml", "second got file:///srv/g.xml"}));

  // The road holds neither alive: once released, they are no longer called.
  seen.clear();
  // Drops the only owning pointer, so first disappears from both roles at once while second keeps
  // both of its calls.
  first.reset();
  EXPECT_TRUE(OpenedLinks::openUrl(*Url::fromText("https://a.example/later")));
  EXPECT_EQ(seen,
            (Seen{"second saw https://a.example/later", "second got https://a.example/later"}));
  second.reset();
  // With no watcher or receiver left, opening a link still answers true.
  EXPECT_TRUE(OpenedLinks::openUrl(*Url::fromText("https://a.example/nobody")));
}

}  // namespace
}  // namespace quillmoor::linking
