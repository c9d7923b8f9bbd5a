// The floor benchmark, run as its command line: it reads plain, gzip and xz guides to the same
// document, and reports unreadable or broken input instead of figures.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/bench/tool_run.h"

namespace quillmoor::bench::testing {
namespace {

const std::string kGenerator = QUILLMOOR_GUIDE_GEN;
const std::string kFloor = QUILLMOOR_BENCH_FLOOR;

struct Row {
  std::string file, format, measure;
  long long fileBytes, documentBytes;
  double medianSeconds, bestSeconds, megabytesPerSecond;
  long long peakRssKb;
};

// Turns tab-separated output into rows, skipping the header. The column count is checked before
// any field is indexed; a bad row fails the test but is passed over, so later rows are still read.
// std::getline yields no field after a trailing tab, so a row whose last cell is empty counts as
// eight fields and is reported.
std::vector<Row> parseTsv(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() != 9) {
      ADD_FAILURE() << "bad row: " << line;
      continue;
    }
    rows.push_back({f[0], f[1], f[2], std::stoll(f[3]), std::stoll(f[4]), std::stod(f[5]),
                    std::stod(f[6]), std::stod(f[7]), std::stoll(f[8])});
  }
  return rows;
}

class BenchFloorTest : public ::testing::Test {
 protected:
  // The fixed "now" and equal options make every file hold the same document, and the file name's
  // ending selects the compression. The check is an EXPECT because a fatal assertion cannot be
  // used in a function that returns a value.
  std::string guide(const std::string& file) {
    const std::string path = scratch_.path(file);
    const ToolRun run =
        runTool(Command{kGenerator} + words("--channels 20 --days 2 --now 1781000000 --quiet -o") +
                    Command{path},
                scratch_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return path;
  }

  ScratchDir scratch_;
};

TEST_F(BenchFloorTest, MeasuresEveryFormatOverTheSameDocument) {
  const std::string plain = guide("g.xml");
  const std::string gz = guide("g.xml.gz");
  const std::string xz = guide("g.xml.xz");
  // The plain file's size is the document size expected in every row, compressed inputs included,
  // while fileBytes is compared with each file's own size on disk.
  const long long documentBytes = static_cast<long long>(readFile(plain).size());

  const ToolRun run = runTool({kFloor, "--repeat", "2", "--tsv", plain, gz, xz}, scratch_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<Row> rows = parseTsv(run.out);

  std::map<std::string, std::vector<std::string>> measures;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file + " " + r.measure);
    measures[r.file].push_back(r.measure);
    EXPECT_EQ(r.documentBytes, documentBytes);
    EXPECT_EQ(r.fileBytes, static_cast<long long>(readFile(r.file).size()));
    EXPECT_GT(r.peakRssKb, 0);
    EXPECT_LE(r.bestSeconds, r.medianSeconds);
    // The idle process row is exempt from the throughput check.
    if (r.measure != "idle process") {
      EXPECT_GT(r.megabytesPerSecond, 0);
    }
  }
  using Measures = std::vector<std::string>;
  // The vectors compare order as well as content: the steps must be printed in this sequence, and
  // only compressed files have a decompress step.
  EXPECT_EQ(measures[plain], (Measures{"idle process", "read", "expat, no handlers"}));
  EXPECT_EQ(measures[gz], (Measures{"idle process", "read", "decompress", "expat, no handlers"}));
  EXPECT_EQ(measures[xz], (Measures{"idle process", "read", "decompress", "expat, no handlers"}));
  const std::map<std::string, std::string> formats{{plain, "plain"}, {gz, "gzip"}, {xz, "xz"}};
  for (const auto& r : rows) EXPECT_EQ(r.format, formats.at(r.file)) << r.file;

  // Without --tsv the tool prints a table for reading, so only fragments of it are looked for.
  const ToolRun table = runTool({kFloor, "--repeat", "1", gz}, scratch_);
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("gzip, file"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("expat, no handlers"), std::string::npos) << table.out;
}

TEST_F(BenchFloorTest, BrokenInputEndsWithTheReasonAndNoFigures) {
  const std::string gz = readFile(guide("whole.xml.gz"));
  const std::string xz = readFile(guide("whole.xml.xz"));
  writeFile(scratch_.path("malformed.xml"), "<tv>\n  <channel id=\"a\">\n</tv>\n");
  // Keeping the first half leaves the format's opening bytes in place, so the input is still
  // recognised and fails for its missing end.
  writeFile(scratch_.path("truncated.xml.gz"), gz.substr(0, gz.size() / 2));
  writeFile(scratch_.path("truncated.xml.xz"), xz.substr(0, xz.size() / 2));
  std::string corrupt = gz;
  // The changed bytes lie past gzip's ten-byte fixed header, so the file still starts as gzip. XOR
  // with a nonzero value changes every one of the hundred bytes.
  for (size_t i = 100; i < 200; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  writeFile(scratch_.path("corrupt.xml.gz"), corrupt);

  struct Case {
    const char* file;
    std::string message;
  };
  const Case cases[] = {
      {"missing.xml",
       "cannot open " + scratch_.path("missing.xml") + ": No such file or directory"},
      {"malformed.xml", scratch_.path("malformed.xml") + ": mismatched tag at line 3, column 2"},
      {"truncated.xml.gz", scratch_.path("truncated.xml.gz") + ": the gzip data is cut short"},
      {"truncated.xml.xz", scratch_.path("truncated.xml.xz") + ": the xz data is cut short"},
      {"corrupt.xml.gz", scratch_.path("corrupt.xml.gz") + ": the gzip data is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ToolRun run = runTool({kFloor, "--repeat", "1", scratch_.path(c.file)}, scratch_);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }

  struct Usage {
    const char* args;
    const char* message;
  };
  // Command-line mistakes exit with 2, whereas the unreadable or broken inputs above exit with 1.
  for (const Usage& u : {Usage{"", "no file given"}, Usage{"--repeat 0 x.xml", "--repeat: '0'"},
                         Usage{"--fast x.xml", "unknown option '--fast'"}}) {
    SCOPED_TRACE(u.args);
    const ToolRun run = runTool(Command{kFloor} + words(u.args), scratch_);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(u.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace quillmoor::bench::testing
