// quillmoor-guide on a guide that never ends, under an address-space limit (ulimit -v): the load
// stops at the memory budget worked out from that limit, and the tool exits with its "could not be
// read" status instead of being killed. Peak memory is large, so it does not run under a
// sanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "tests/app/program_run.h"
#include "tests/support/generated_body.h"
#include "tests/support/test_http_server.h"

namespace quillmoor {
namespace {

using app::testing::kGuideTool;
using app::testing::ProgramRun;
using app::testing::runProgram;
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

  // 2.5 GiB of address space (prlimit sets it, as ulimit -v 2621440 would): three quarters of it
  // less 64 MiB, 1.8 GiB, is the budget of the records.
  const ProgramRun run = runProgram({"/usr/bin/prlimit", "--as=2684354560", kGuideTool, "--at",
                                     "20250101120000 +0000", server.url("/endless.xml"), "count"});

  ASSERT_LT(run.status, 128) << "ended by signal " << run.status - 128 << "\n" << run.err;
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("the guide needs more memory than the budget of 1.8 GiB for its "
                                 "records\n"));
  EXPECT_THAT(run.err, HasSubstr("quillmoor-guide: the guide could not be read\n"));
}

}  // namespace
}  // namespace quillmoor
