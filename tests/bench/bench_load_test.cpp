// The load and query benchmarks, run as their command lines: a load keeps exactly the programmes of
// the guide that end after the pinned "now", in every format and over both transports, and a load
// that cannot be made ends the run with its reason instead of figures; the progress benchmark
// loads with and without the progress line.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "guide/time/guide_time_parser.h"
#include "tests/bench/parsed_guide.h"
#include "tests/bench/tool_run.h"

namespace quillmoor::bench::testing {
namespace {

const std::string kGenerator = QUILLMOOR_GUIDE_GEN;
const std::string kLoad = QUILLMOOR_BENCH_LOAD;
const std::string kQueries = QUILLMOOR_BENCH_QUERIES;
const std::string kProgress = QUILLMOOR_BENCH_PROGRESS;
constexpr long long kNow = 1781000000;

using Row = std::map<std::string, std::string>;

// Keys each cell by its column name, taken from the first non-empty line, so the tests do not
// depend on column positions. A header "file, measure" and a row "g.xml, read" give {file: g.xml,
// measure: read}. A row of another width fails the test; its surplus cells are dropped, and a cell
// it lacks makes a later at() throw.
std::vector<Row> parseTsv(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> head;
  for (std::string field; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    while (std::getline(cells, field, '\t')) fields.push_back(field);
    if (head.empty()) {
      head = fields;
      continue;
    }
    EXPECT_EQ(fields.size(), head.size()) << line;
    Row row;
    for (size_t i = 0; i < fields.size() && i < head.size(); ++i) row[head[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// Reads the cell as a double and cuts off the fraction, so "12.9" gives 12. An absent column or a
// cell that is not a number throws, which ends the test as a failure.
long long number(const Row& row, const std::string& column) {
  return static_cast<long long>(std::stod(row.at(column)));
}

class BenchLoadTest : public ::testing::Test {
 protected:
  // Every guide is made with the same options and the same pinned time, so files that differ only
  // in their ending carry one document. The tests compare the tools' counts against that pinned
  // time.
  std::string guide(const std::string& file) {
    const std::string path = scratch_.path(file);
    const ToolRun run = runTool({kGenerator, "--channels", "20", "--days", "2", "--now",
                                 std::to_string(kNow), "--quiet", "-o", path},
                                scratch_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return path;
  }

  ScratchDir scratch_;
};

// Computes the expected counts from the plain document with a separate parser, then requires them
// of every load row, whatever the format, transport or number of parsers.
TEST_F(BenchLoadTest, EveryFormatAndTransportKeepsTheProgrammesThatEndAfterNow) {
  const std::string plain = guide("g.xml");
  const std::string gz = guide("g.xml.gz");
  const std::string xz = guide("g.xml.xz");
  const std::string document = readFile(plain);

  // What the store must hold, read independently of the engine.
  const ParsedGuide parsed = parseGuide(document);
  ASSERT_EQ(parsed.error, "");
  std::set<std::string> declared;
  for (const auto& c : parsed.channels) declared.insert(c.id);
  const Instant now{std::chrono::seconds(kNow)};
  guide::GuideTimeParser times;
  long long kept = 0;
  std::set<std::string> channelsKept;
  for (const auto& p : parsed.programmes) {
    auto stop = times.parse(p.stop);
    // Three conditions decide: the end time can be read, it is strictly later than now, and the
    // channel is declared. A programme ending exactly at now is not counted. A channel enters
    // channelsKept only through a kept programme, so one whose programmes have all ended is not
    // expected in the store.
    if (stop && *stop > now && declared.count(p.channel)) {
      ++kept;
      channelsKept.insert(p.channel);
    }
  }
  // Both bounds are needed for the counts to prove anything: with nothing kept, or with everything
  // kept, a load that ignored the end times could still match.
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, static_cast<long long>(parsed.programmes.size()));  // some have ended

  const ToolRun run =
      runTool({kLoad, "--repeat", "2", "--parsers", "1,2", "--tsv", plain, gz, xz}, scratch_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::map<std::string, std::vector<std::string>> measures;
  for (const Row& r : parseTsv(run.out)) {
    const std::string& measure = r.at("measure");
    SCOPED_TRACE(r.at("file") + " " + measure);
    measures[r.at("file")].push_back(measure);
    // The size is that of the unpacked document, so it is the same for the plain, gzip and xz
    // files.
    EXPECT_EQ(number(r, "document_bytes"), static_cast<long long>(document.size()));
    EXPECT_EQ(number(r, "runs"), 2);
    EXPECT_GT(number(r, "peak_rss_kb"), 0);
    // The prefix matches the HTTP load, the file load and the file loads with a given number of
    // parsers; the other measures keep no programmes to compare.
    if (measure.starts_with("load")) {
      EXPECT_EQ(number(r, "programmes"), kept);
      EXPECT_EQ(number(r, "channels"), static_cast<long long>(channelsKept.size()));
      EXPECT_GT(number(r, "base_rss_kb"), 0);
      EXPECT_GE(number(r, "rss_after_kb"), number(r, "base_rss_kb"));
      // A compressed body is compared with the plain load of the same document.
      EXPECT_EQ(std::stod(r.at("x_plain_load")) > 0, r.at("format") != "plain");
    }
    if (measure == "quillmoor-guide count") {
      EXPECT_EQ(number(r, "channels"), static_cast<long long>(channelsKept.size()));
    }
  }
  using Measures = std::vector<std::string>;
  // The parser table is made of plain guides only; every file is timed through quillmoor-guide.
  const Measures plainMeasures{"read",
                               "expat, no handlers",
                               "load over HTTP",
                               "load from file",
                               "load from file, 1 parser",
                               "load from file, 2 parsers",
                               "quillmoor-guide count"};
  const Measures packedMeasures{"read",           "decompress",     "expat, no handlers",
                                "load over HTTP", "load from file", "quillmoor-guide count"};
  // The order of the rows is checked too, as each vector was filled in the order of the output.
  EXPECT_EQ(measures[plain], plainMeasures);
  EXPECT_EQ(measures[gz], packedMeasures);
  EXPECT_EQ(measures[xz], packedMeasures);

  // With a warm baseline (taken after a load of a guide of one programme) the measured load
  // keeps the same programmes, and its memory is still measured above that baseline.
  const ToolRun warm = runTool(
      {kLoad, "--repeat", "1", "--transport", "file", "--warm-baseline", "--tsv", plain}, scratch_);
  ASSERT_EQ(warm.exitCode, 0) << warm.err;
  int warmLoads = 0;
  for (const Row& r : parseTsv(warm.out)) {
    if (r.at("measure") != "load from file") continue;
    ++warmLoads;
    EXPECT_EQ(number(r, "programmes"), kept);
    EXPECT_GT(number(r, "base_rss_kb"), 0);
    EXPECT_GE(number(r, "peak_rss_kb"), number(r, "base_rss_kb"));
  }
  // The loop above skips other rows, so without this count it would also pass on output that has
  // no load row at all.
  EXPECT_EQ(warmLoads, 1);

  // Pinned after every programme's end, the load keeps nothing and still answers.
  const ToolRun late = runTool(
      {kLoad, "--repeat", "1", "--transport", "file", "--now", "1900000000", plain}, scratch_);
  // The time given is 119,000,000 seconds, about 1,377 days, after the guide's own "now", far past
  // a two-day guide. An empty result is a success here, not a failed load.
  ASSERT_EQ(late.exitCode, 0) << late.err;
  EXPECT_NE(late.out.find("0 channels and 0 programmes kept at now 1900000000"), std::string::npos)
      << late.out;
}

TEST_F(BenchLoadTest, ALoadThatCannotBeMadeEndsTheRunWithItsReason) {
  // The page is well-formed XML, so the parser accepts it and the load fails on its root element.
  writeFile(scratch_.path("page.xml"), "<html><body>Not found</body></html>\n");
  struct Case {
    Command args;
    int exitCode;
    std::string message;
  };
  // Exit code 1 marks an input that cannot be opened or loaded, and 2 a command line that is
  // refused.
  const Case cases[] = {
      {{"--transport", "http", scratch_.path("page.xml")},
       1,
       "load over HTTP of " + scratch_.path("page.xml") +
           ": the load failed: the root element is \"html\", not \"tv\""},
      {{"--transport", "file", scratch_.path("page.xml")},
       1,
       "load from file of " + scratch_.path("page.xml") + ": the load failed: the root element"},
      {{scratch_.path("missing.xml")}, 1, "cannot open " + scratch_.path("missing.xml")},
      {{}, 2, "no file given"},
      {words("--transport ftp g.xml"), 2, "invalid value for --transport: 'ftp'"},
      {words("--repeat 0 g.xml"), 2, "invalid value for --repeat: '0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The case's arguments follow a valid "--repeat 1", so the "--repeat 0" case also shows that a
    // later, repeated option is still checked.
    const ToolRun run = runTool(Command{kLoad, "--repeat", "1"} + c.args, scratch_);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(BenchLoadTest, QueryBenchmarksRunNativeAndFromScriptOnALoadedGuide) {
  const std::string plain = guide("g.xml");
  // The adjacent literals join into one regular expression of three alternatives. The $ keeps
  // store:20 from also matching longer numbers such as store:200, and the tiny minimum time keeps
  // the run short.
  const ToolRun run = runTool({kQueries, "--guide=" + plain,
                               "--benchmark_filter=BM_GetCount/store:20$|BM_Script/noop/|"
                               "BM_Script/getEpgWithId",
                               "--benchmark_min_time=0.001"},
                              scratch_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("channels: 20"), std::string::npos) << run.err;
  // The space after "store:20" has to follow the name directly, so a longer benchmark name cannot
  // satisfy the search.
  for (const char* name : {"BM_GetCount/store:20 ", "BM_Script/noop/manual_time",
                           "BM_Script/getEpgWithId/manual_time", "x_noop="}) {
    EXPECT_NE(run.out.find(name), std::string::npos) << name << "\n" << run.out;
  }

  writeFile(scratch_.path("page.xml"), "<html/>\n");
  // A guide that cannot be loaded exits with 1, while leaving out --guide below is a usage error
  // and exits with 2.
  const ToolRun broken = runTool({kQueries, "--guide=" + scratch_.path("page.xml")}, scratch_);
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_NE(broken.err.find("cannot load " + scratch_.path("page.xml")), std::string::npos)
      << broken.err;
  const ToolRun usage = runTool({kQueries}, scratch_);
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.err.find("usage: quillmoor-bench-queries --guide=FILE"), std::string::npos);
}

TEST_F(BenchLoadTest, TheProgressBenchmarkLoadsWithAndWithoutTheLineOrSaysWhyNot) {
  const std::string path = guide("g.xml");
  const ToolRun run = runTool({kProgress, "--repeat", "1", path}, scratch_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A header and one row: the guide, two medians and two bests, and the ratio of the medians.
  std::istringstream lines(run.out);
  std::string header;
  std::string row;
  std::getline(lines, header);
  std::getline(lines, row);
  std::istringstream cells(row);
  std::string name;
  double figures[5] = {};
  cells >> name >> figures[0] >> figures[1] >> figures[2] >> figures[3] >> figures[4];
  // The stream has failed if the row has fewer than six fields or if a figure is not a number, so
  // this one check covers all the reads above. Further text after the sixth field would go
  // unnoticed.
  ASSERT_TRUE(cells) << run.out;
  // The row shows the bare file name although the full path was passed.
  EXPECT_EQ(name, "g.xml");
  for (double figure : figures) EXPECT_GT(figure, 0) << run.out;

  writeFile(scratch_.path("page.xml"), "<html><body>Not found</body></html>\n");
  const ToolRun failed = runTool({kProgress, "--repeat", "1", scratch_.path("page.xml")}, scratch_);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.err.find("the load failed: the root element"), std::string::npos) << failed.err;
  // The guide itself is good here, so the exit code of 2 comes from the option alone.
  const ToolRun wrong = runTool({kProgress, "--repeat", "0", path}, scratch_);
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_NE(wrong.err.find("invalid value for --repeat: '0'"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace quillmoor::bench::testing
