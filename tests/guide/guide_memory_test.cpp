// Memory held by a load: a guide of several hundred megabytes, plain or compressed, is read as it
// streams, and the process's peak resident memory grows by a small fraction of the body.
// Measured with the kernel's peak resident set (VmHWM), so it cannot run under a sanitizer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "guide_test_kit.h"
#include "tests/support/compression.h"
#include "tests/support/generated_body.h"
#include "tests/support/test_http_server.h"

namespace quillmoor::guide {
namespace {

using quillmoor::testing::GeneratedBody;
using quillmoor::testing::TestHttpServer;
using testkit::at;
using testkit::GuideProbe;

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << field << " not in /proc/self/status";
  return 0;
}

// Starts a new peak: the kernel resets VmHWM to the current resident set.
bool resetPeak() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  clearRefs.flush();
  return clearRefs.good();
}

// About 400 MB: three channels, a million and a half programmes of "a" that ended a year ago, then
// two of "a" and one of "b" still to come.
GeneratedBody hugeGuide() {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
      "<channel id=\"a\"><display-name>A</display-name></channel>\n"
      "<channel id=\"b\"><display-name>B</display-name></channel>\n"
      "<channel id=\"c\"><display-name>C</display-name></channel>\n";
  const std::string ended =
      "<programme start=\"20240101100000 +0000\" stop=\"20240101110000 +0000\" channel=\"a\">"
      "<title>Long gone</title><desc>" +
      std::string(150, 'x') + "</desc></programme>\n";
  const std::string tail =
      "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"a\">"
      "<title>A now</title></programme>\n"
      "<programme start=\"20250101130000 +0000\" stop=\"20250101140000 +0000\" channel=\"a\">"
      "<title>A next</title></programme>\n"
      "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"b\">"
      "<title>B now</title></programme>\n</tv>\n";
  return testing::repeatedBody(head, ended, 1'550'000, tail);
}

TEST(GuideMemory, AGuideOfSeveralHundredMegabytesIsReadInBoundedMemory) {
  const GeneratedBody plain = hugeGuide();
  ASSERT_GT(*plain.size, 400'000'000u);
  TestHttpServer server;
  server.serve("/guide.xml", {.generated = plain});
  server.serve("/guide.xml.gz", {.generated = testing::gzipCompress(plain)});

  for (const char* path : {"/guide.xml", "/guide.xml.gz"}) {
    SCOPED_TRACE(path);
    GuideProbe probe(at("20250101120000 +0000"));
    const bool reset = resetPeak();
    const int64_t before = statusKiB(reset ? "VmRSS" : "VmHWM");
    testkit::LoadOutcome outcome = probe.load(server.url(path));
    const int64_t growthKiB = statusKiB("VmHWM") - before;

    EXPECT_TRUE(outcome.stored());
    EXPECT_EQ(outcome.count, 2);
    EXPECT_EQ(probe.channel("a").find("programmes")->asList().size(), 2u);
    EXPECT_EQ(probe.current("b").find("title")->asString(), "B now");
    // The body is 400 MB; what a load holds is its buffers and the programmes it keeps.
    EXPECT_LT(growthKiB, 64 * 1024) << "peak resident memory grew by " << growthKiB << " KiB";
    std::cout << path << ": peak resident memory grew by " << growthKiB / 1024 << " MiB\n";
  }
}

}  // namespace
}  // namespace quillmoor::guide
