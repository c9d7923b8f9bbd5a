// quillmoor-bench-cache: what the URL session's HTTP cache saves a person who loads the same guide
// again: `quillmoor-guide URL count` from its start to its exit, side by side in each round.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/command_line.h"
#include "bench/common/median.h"
#include "bench/floor/floor_runs.h"
#include "bench/load/guide_server.h"
#include "bench/load/load_runs.h"
#include "platform/net/url.h"

namespace {

using namespace quillmoor::bench;
namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    R"(usage: quillmoor-bench-cache [--repeat N] [--now EPOCH] [--tsv] FILE
Times `quillmoor-guide URL count` on the guide FILE from the program's start to its exit, in each
round one run of each row: from a file URL; over loopback HTTP from a server that sends an ETag,
with an empty cache (first load) and again (revalidated: the server answers 304); from a server
that sends Cache-Control max-age, once the entry is kept (fresh: no request); and with --no-cache.
The cache is a temporary folder (XDG_CACHE_HOME) emptied at the start of each round and removed
at the end. Prints the median and best seconds of N rounds (default 3), the ratio to the file
load, the median peak resident memory of the program and its ratio to the file load's, and where the body came from with the body bytes moved, as `quillmoor-guide URL check --json`
reports them in a run of each row after the rounds.
)";

// The order matters twice. The values index the seconds, peaks and moved tables in run, where 0
// must be the file row that the ratios divide by. kRows repeats the order for running: kFirst
// fills the cache that kRevalidated then finds. A new row belongs in both lists, at the same
// place.
enum class Row { kFile, kFirst, kRevalidated, kFresh, kNoCache };
constexpr Row kRows[] = {Row::kFile, Row::kFirst, Row::kRevalidated, Row::kFresh, Row::kNoCache};

const char* rowName(Row row) {
  switch (row) {
    case Row::kFile:
      return "file URL";
    case Row::kFirst:
      return "HTTP, first load";
    case Row::kRevalidated:
      return "HTTP, revalidated (304)";
    case Row::kFresh:
      return "HTTP, fresh entry";
    case Row::kNoCache:
      return "HTTP, --no-cache";
  }
  return "?";
}

// now is a fixed instant, not the clock's, so that repeated benchmarks ask the tool about the same
// moment. A guide made around another instant needs a matching --now.
struct Options {
  RunOptions run;  // --repeat N, --tsv, FILE
  int64_t now = 1781000000;
};

Options parse(int argc, char** argv) {
  Options o;
  // The callback sees words that may be this program's own. Returning false hands a word back as
  // not known here; i is a reference so that taking the value of --now can move the reader past
  // it.
  o.run = readRunOptions(argc, argv, kUsage, [&](std::string_view word, int& i) {
    if (word != "--now") return false;
    o.now = optionNumber<int64_t>(word, optionValue(argc, argv, i), 0, 253'370'000'000);
    return true;
  });
  if (o.run.files.size() != 1) throw UsageError{"one FILE is measured"};
  return o;
}

// Three ways to the same guide file, so that differences between rows come from transport and
// cache and not from the content.
struct Subject {
  std::string fileUrl;
  std::string etagUrl;
  std::string freshUrl;
};

// The URL and options of a row's run.
std::pair<std::string, std::vector<std::string>> commandOf(Row row, const Subject& s) {
  // kFirst and kRevalidated run the very same command; what differs is the state of the cache when
  // their turn comes. kNoCache asks for that URL too, so its option alone sets it apart from the
  // revalidated row.
  switch (row) {
    case Row::kFile:
      return {s.fileUrl, {}};
    case Row::kFirst:
    case Row::kRevalidated:
      return {s.etagUrl, {}};
    case Row::kFresh:
      return {s.freshUrl, {}};
    case Row::kNoCache:
      return {s.etagUrl, {"--no-cache"}};
  }
  return {};
}

LoadResult runRow(Row row, const Subject& s, int64_t now,
                  const std::vector<std::string>& command = {"count"},
                  std::string* output = nullptr) {
  auto [url, options] = commandOf(row, s);
  LoadResult result = runTool(url, now, options, command, output);
  // One failed run ends the whole benchmark, so no median is made from a row with runs missing.
  // The row's name goes into the message because two rows share a command.
  if (!result.error.empty())
    throw std::runtime_error(std::string(rowName(row)) + ": " + result.error);
  return result;
}

// One round, the cache empty at its start: every row once, each after what it needs.
void runRound(const Subject& s, int64_t now, const fs::path& cache,
              const std::function<void(Row, const LoadResult&, const std::string&)>& took,
              const std::vector<std::string>& command) {
  // Removing a folder that does not exist is no error, which covers the first round. Without this
  // step the first load of a later round would find the entry of the round before.
  fs::remove_all(cache);
  for (Row row : kRows) {
    // The fresh row needs its entry: one run the round does not count.
    if (row == Row::kFresh) runRow(row, s, now);
    std::string output;
    LoadResult result = runRow(row, s, now, command, &output);
    took(row, result, output);
  }
}

// "key":value of the JSON the check wrote, as text ("" when missing).
std::string jsonField(const std::string& json, const std::string& key) {
  // Expects no space around the colon. In {"source":"abc","bytesMoved":12} the key source is found
  // at 1 and its value begins at 1 + 6 + 3 = 10, the 3 being two quotes and the colon. A quote
  // stands there, so from moves to 11, to becomes 14 and the result is abc. bytesMoved is found at
  // 16, its value runs from 29 up to the brace at 31, and the result is 12.
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  size_t from = at + key.size() + 3;
  size_t to = json[from] == '"' ? json.find('"', ++from) : json.find_first_of(",}", from);
  return json.substr(from, to - from);
}

int run(const Options& options) {
  const std::string& path = options.run.files.front();
  // Done before the first timed run, so that round one is not slower merely for reading the guide
  // from disk.
  warmPageCache(path);
  // Has to live until the last run is over, since its destructor stops the process that answers
  // both HTTP URLs.
  GuideServer server({path});
  Subject s;
  s.fileUrl = quillmoor::fileUrlFromPath(fs::absolute(path));
  s.etagUrl = server.url(0, GuideServer::Validation::kETag);
  s.freshUrl = server.url(0, GuideServer::Validation::kFresh);
  // mkdtemp writes the folder's real name over the X's in place, so it needs a writable string,
  // and home may be taken from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "quillmoor-bench-cache-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  const fs::path home = pattern;
  ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
  // The folder under XDG_CACHE_HOME that runRound empties. It has to be the one the tool keeps its
  // cache in, or the first load would not start from nothing.
  const fs::path cache = home / "quillmoor";

  std::vector<std::vector<double>> seconds(std::size(kRows));
  std::vector<std::vector<double>> peaks(std::size(kRows));  // MiB
  for (int r = 0; r < options.run.repeat; ++r) {
    runRound(s, options.now, cache,
             [&](Row row, const LoadResult& result, const std::string&) {
               seconds[static_cast<size_t>(row)].push_back(result.seconds);
               peaks[static_cast<size_t>(row)].push_back(static_cast<double>(result.peakRssKb) /
                                                         1024.0);
               // The carriage return rewrites one line in place, and the trailing spaces cover
               // what a longer row name left behind.
               if (!options.run.tsv) {
                 std::fprintf(stderr, "\r[round %d/%d] %s %.3f s        ", r + 1,
                              options.run.repeat, rowName(row), result.seconds);
               }
             },
             {"count"});
  }
  std::vector<std::pair<std::string, std::string>> moved(std::size(kRows));
  // A further round, from an empty cache again, so each row meets the same cache state as in the
  // timed rounds. It runs another command, so its seconds and peaks are dropped and just the two
  // JSON fields are kept.
  runRound(s, options.now, cache,
           [&](Row row, const LoadResult&, const std::string& output) {
             moved[static_cast<size_t>(row)] = {jsonField(output, "source"),
                                                jsonField(output, "bytesMoved")};
           },
           {"check", "--json"});
  fs::remove_all(home);
  if (!options.run.tsv) std::fprintf(stderr, "\n");

  // The ratios compare medians with medians: a row at 0.6 s against a file load at 0.5 s shows
  // 1.200, and the file row itself shows 1.000.
  const double file = median(seconds[0]);
  const double filePeak = median(peaks[0]);
  if (options.run.tsv) {
    std::printf(
        "file\tmeasure\truns\tmedian_s\tbest_s\tx_file\tsource\tbytes_moved\tpeak_mib\t"
        "x_file_peak\n");
  } else {
    std::printf("%s, quillmoor-guide URL count from start to exit, median of %d rounds\n",
                path.c_str(), options.run.repeat);
    std::printf("  %-26s %8s %8s %8s %9s %8s  %-18s %s\n", "measure", "median s", "best s",
                "x file", "peak MiB", "x peak", "body from", "body bytes moved");
  }
  for (Row row : kRows) {
    // Holds one entry for each round, as a failed run would have thrown before this point.
    // min_element is dereferenced below, so the list must not be empty.
    const auto& runs = seconds[static_cast<size_t>(row)];
    const double m = median(runs);
    const double best = *std::min_element(runs.begin(), runs.end());
    const auto& [source, bytes] = moved[static_cast<size_t>(row)];
    const double peak = median(peaks[static_cast<size_t>(row)]);
    if (options.run.tsv) {
      std::printf("%s\t%s\t%zu\t%.4f\t%.4f\t%.3f\t%s\t%s\t%.1f\t%.3f\n", path.c_str(),
                  rowName(row), runs.size(), m, best, m / file, source.c_str(), bytes.c_str(),
                  peak, peak / filePeak);
    } else {
      std::printf("  %-26s %8.3f %8.3f %8.3f %9.1f %8.3f  %-18s %s\n", rowName(row), m, best,
                  m / file, peak, peak / filePeak, source.c_str(), bytes.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runProgram("quillmoor-bench-cache", kUsage, parse, run, argc, argv);
}
