// quillmoor-bench-floor: what a plain read and a handler-less expat pass cost on a guide's bytes,
// the floor that whole loads are compared against.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/command_line.h"
#include "bench/common/median.h"
#include "bench/floor/byte_source.h"
#include "bench/floor/floor_runs.h"

namespace {

using quillmoor::bench::ByteSource;
using quillmoor::bench::FloorResult;
using quillmoor::bench::FloorRun;
using quillmoor::bench::RunOptions;

// Goes to standard output for --help and to standard error after a usage error. The 256 KiB and
// the default of 3 are plain text here, so a change to kFloorChunk or RunOptions::repeat has to be
// made here too.
constexpr std::string_view kUsage = R"(usage: quillmoor-bench-floor [--repeat N] [--tsv] FILE...
For each FILE (plain, gzip or xz), measures in separate processes: reading the file, decompressing
it (compressed files only) and expat with no handlers over the document, fed in 256 KiB chunks as
it is read. Prints the median and best seconds of N runs (default 3), MB/s and peak RSS.
--tsv prints tab-separated rows for scripts. MB are 10^6 bytes.
)";

// One measure and its results, one per round in round order. The best time and the tables read
// results.front(), so a row needs at least one round before it is printed; the lower bound of 1 on
// --repeat ensures that.
struct Row {
  FloorRun run;
  std::vector<FloorResult> results;

  // An even number of runs averages the middle two: 0.2, 0.3, 0.5 and 0.9 s give 0.4 s.
  double medianSeconds() const {
    std::vector<double> seconds;
    for (const auto& r : results) seconds.push_back(r.seconds);
    return quillmoor::bench::median(seconds);
  }
  double bestSeconds() const {
    double best = results.front().seconds;
    for (const auto& r : results) best = std::min(best, r.seconds);
    return best;
  }
  int64_t peakRssKb() const {
    int64_t peak = 0;
    for (const auto& r : results) peak = std::max(peak, r.peakRssKb);
    return peak;
  }
};

double megabytes(int64_t bytes) {
  return static_cast<double>(bytes) / 1e6;
}

// Measures one file and prints its rows only after every round has succeeded, so a failure leaves
// an error line and no partial rows. False tells main() to stop.
bool measure(const std::string& path, int repeat, bool tsv) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::cerr << "quillmoor-bench-floor: cannot open " << path << ": " << std::strerror(errno)
              << "\n";
    return false;
  }
  ByteSource::Format format;
  try {
    quillmoor::bench::warmPageCache(path);
    // Opening the source reads the first chunk to tell the format, and for a compressed file feeds
    // it to the decoder, so a damaged start can already throw here. The temporary closes the file
    // at the end of the statement.
    format = ByteSource(path).format();
  } catch (const std::exception& e) {
    std::cerr << "quillmoor-bench-floor: " << e.what() << "\n";
    return false;
  }

  std::vector<Row> rows{{FloorRun::kIdle, {}}, {FloorRun::kRead, {}}};
  if (format != ByteSource::Format::kPlain) rows.push_back({FloorRun::kDecompress, {}});
  // Expat stays last: documentBytes below is taken from rows.back(), and this row counts document
  // bytes for plain and compressed files alike.
  rows.push_back({FloorRun::kExpat, {}});
  // Rounds over all runs, so drift on the machine touches every row alike.
  for (int round = 0; round < repeat; ++round) {
    for (auto& row : rows) {
      FloorResult result = quillmoor::bench::runFloor(row.run, path);
      if (!result.error.empty()) {
        std::cerr << "quillmoor-bench-floor: " << result.error << "\n";
        return false;
      }
      row.results.push_back(result);
    }
  }

  const int64_t documentBytes = rows.back().results.front().bytes;
  if (tsv) {
    for (const auto& row : rows) {
      const double median = row.medianSeconds();
      // The nine columns follow the header main() prints. Throughput uses the row's own bytes:
      // 150,000,000 bytes in a 0.5 s median is 300.0 MB/s, and a median of 0 prints 0.0 instead of
      // dividing by it.
      std::printf("%s\t%s\t%s\t%lld\t%lld\t%.4f\t%.4f\t%.1f\t%lld\n", path.c_str(),
                  quillmoor::bench::formatLabel(format).c_str(),
                  quillmoor::bench::floorRunName(row.run), static_cast<long long>(st.st_size),
                  static_cast<long long>(documentBytes), median, row.bestSeconds(),
                  median > 0 ? megabytes(row.results.front().bytes) / median : 0.0,
                  static_cast<long long>(row.peakRssKb()));
    }
    return true;
  }
  std::printf(
      "%s: %s, file %.2f MB, document %.2f MB; %d runs each, warm page cache, %zu KiB chunks\n",
      path.c_str(), quillmoor::bench::formatLabel(format).c_str(), megabytes(st.st_size),
      megabytes(documentBytes), repeat, quillmoor::bench::kFloorChunk / 1024);
  std::printf("  %-20s %10s %10s %10s %10s %12s\n", "measure", "MB", "median s", "best s", "MB/s",
              "peak RSS MB");
  for (const auto& row : rows) {
    const double median = row.medianSeconds();
    const int64_t bytes = row.results.front().bytes;
    // The idle child reads nothing, so only its memory gets a figure: the baseline for the other
    // rows' peaks.
    if (row.run == FloorRun::kIdle) {
      std::printf("  %-20s %10s %10s %10s %10s %12.1f\n", floorRunName(row.run), "-", "-", "-", "-",
                  row.peakRssKb() / 1024.0);
      continue;
    }
    std::printf("  %-20s %10.2f %10.3f %10.3f %10.1f %12.1f\n", floorRunName(row.run),
                megabytes(bytes), median, row.bestSeconds(),
                median > 0 ? megabytes(bytes) / median : 0.0, row.peakRssKb() / 1024.0);
  }
  return true;
}

// No options of its own.
RunOptions parse(int argc, char** argv) {
  return quillmoor::bench::readRunOptions(argc, argv, kUsage,
                                          [](std::string_view, int&) { return false; });
}

}  // namespace

int main(int argc, char** argv) {
  const RunOptions options =
      quillmoor::bench::readCommandLine("quillmoor-bench-floor", kUsage, parse, argc, argv);
  if (options.tsv) {
    std::printf(
        "file\tformat\tmeasure\tfile_bytes\tdocument_bytes\tmedian_s\tbest_s\tmb_per_s\tpeak_rss_"
        "kb\n");
  }
  // Stops at the first file that fails; the rows of the files before it are already printed.
  for (const auto& file : options.files) {
    if (!measure(file, options.repeat, options.tsv)) return 1;
  }
  return 0;
}
