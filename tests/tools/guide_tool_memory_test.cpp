// quillmoor-guide on a guide that never ends, under an address-space limit (ulimit -v): the load
// stops at the memory budget worked out from that limit, and the tool exits with its "could not be
// read" status instead of being killed. Peak memory is large, so it does not run under a
// sanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <limits>
#include <string>

#include "tests/support/generated_body.h"
#include "tests/support/test_http_server.h"

namespace quillmoor {
namespace {

using ::testing::HasSubstr;

TEST(QuillmoorGuideMemory, AnEndlessGuideUnderUlimitEndsAsAGuideThatCouldNotBeRead) {
  const std::string head = "<tv><channel id=\"a\"><display-name>A</display-name></channel>\n";
  const std::string unit =
      "<programme start=\"20250101110000 +0000\" stop=\"20250101130000 +0000\" channel=\"a\">"
      "<title>Again</title><desc>" +
      std::string(2000, 'd') + "</desc></programme>\n";
  testing::GeneratedBody body =
      testing::repeatedBody(head, unit, std::numeric_limits<uint64_t>::max(), "");
  body.size.reset();  // no length: the body never ends
  testing::TestHttpServer server;
  server.serve("/endless.xml", {.generated = body});

  // 2.5 GiB of address space: three quarters of it less 64 MiB, 1.8 GiB, is the budget of the
  // records.
  const std::string command = "ulimit -v 2621440 && exec " + std::string(QUILLMOOR_BIN_DIR) +
                              "/quillmoor-guide --at '20250101120000 +0000' " +
                              server.url("/endless.xml") + " count 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_THAT(output, HasSubstr("the guide needs more memory than the budget of 1.8 GiB for its "
                                "records\n"));
  EXPECT_THAT(output, HasSubstr("quillmoor-guide: the guide could not be read\n"));
}

}  // namespace
}  // namespace quillmoor
