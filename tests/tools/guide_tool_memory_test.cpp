// quillmoor-guide's memory as a user meets it: on a guide that never ends, under an address-space
// limit (ulimit -v), the load stops at the memory budget worked out from that limit, and the tool
// exits with its "could not be read" status instead of being killed; a channel asked for again
// and again costs one answer's memory, not one for every time. Peak memory is large, so these do
// not run under a sanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/generated_body.h"
#include "tests/support/temp_file.h"
#include "tests/support/test_http_server.h"

namespace quillmoor {
namespace {

using app::testing::kGuideTool;
using app::testing::ProgramRun;
using app::testing::runProgram;
using ::testing::HasSubstr;

TEST(QuillmoorGuideMemory, AnEndlessGuideUnderUlimitEndsAsAGuideThatCouldNotBeRead) {
  testing::GeneratedBody body =
      testing::endlessGuide("20250101110000 +0000", "20250101130000 +0000");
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

struct MeasuredRun {
  int status = -1;
  uint64_t outputBytes = 0;
  uint64_t peakKiB = 0;  // the program's own peak resident memory
};

// Runs `command`, counting its standard output without keeping it; the peak is the program's
// alone (wait4), whatever ran before it.
MeasuredRun runCounted(const std::vector<std::string>& command) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  MeasuredRun run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    ADD_FAILURE() << "cannot start " << command[0];
    return run;
  }
  std::vector<char> buffer(1 << 20);
  for (ssize_t n; (n = read(ends[0], buffer.data(), buffer.size())) > 0;) {
    run.outputBytes += static_cast<uint64_t>(n);
  }
  close(ends[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.peakKiB = static_cast<uint64_t>(usage.ru_maxrss);
  return run;
}

// A channel asked for again and again: each answer is written and freed before the next is made,
// so ten answers of 40 MB cost about what one does, not ten times it.
TEST(QuillmoorGuideMemory, AnswersAreWrittenAsTheyAreMadeNotHeldToTheEnd) {
  std::string guide = "<tv><channel id=\"a\"><display-name>A</display-name></channel>\n";
  const std::string desc(300, 'd');
  tm first{};
  first.tm_year = 2090 - 1900;
  first.tm_mday = 1;
  const time_t kStart = timegm(&first);
  for (int i = 0; i < 100000; ++i) {
    // Five-minute programmes from 1 January 2090, one after another.
    char times[2][32];
    for (int end = 0; end < 2; ++end) {
      const time_t at = kStart + 300 * (i + end);
      tm fields{};
      gmtime_r(&at, &fields);
      std::strftime(times[end], sizeof times[end], "%Y%m%d%H%M%S +0000", &fields);
    }
    guide += std::string("<programme channel=\"a\" start=\"") + times[0] + "\" stop=\"" + times[1] +
             "\"><title>Show " + std::to_string(i) + "</title><desc>" + desc +
             "</desc></programme>\n";
  }
  guide += "</tv>\n";
  const testing::TempFile file(guide);
  guide = std::string();

  std::vector<std::string> once{kGuideTool, "--at", "20900101000000 +0000", file.path()};
  std::vector<std::string> tenTimes = once;
  once.insert(once.end(), {"channel", "a"});
  for (int i = 0; i < 10; ++i) tenTimes.insert(tenTimes.end(), {"channel", "a"});

  const MeasuredRun one = runCounted(once);
  const MeasuredRun ten = runCounted(tenTimes);
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(ten.status, 0);
  ASSERT_EQ(ten.outputBytes, 10 * one.outputBytes);
  ASSERT_GT(one.outputBytes, 30u << 20) << "the answer is too small to show anything";
  // Holding them all would take nine answers more; two are allowed for the allocator.
  EXPECT_LT(ten.peakKiB, one.peakKiB + 2 * one.outputBytes / 1024)
      << "one answer: " << one.peakKiB << " KiB, ten: " << ten.peakKiB << " KiB, an answer is "
      << one.outputBytes / 1024 << " KiB";
}

}  // namespace
}  // namespace quillmoor
