// quillmoor-bench-progress: what watching a load costs. For each FILE, whole loads from its file
// URL (BackgroundManager::getEpg to the load's end, each in a child process of its own) without a
// progress observer and with the progress line of guide/progress drawn as at a terminal (to
// /dev/null), taken in turns so that both see the same machine.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/command_line.h"
#include "bench/common/median.h"
#include "bench/load/load_runs.h"
#include "platform/net/url.h"

namespace {

using namespace quillmoor::bench;

constexpr std::string_view kUsage =
    R"(usage: quillmoor-bench-progress [--repeat N] [--now EPOCH] FILE...
For each FILE (an XMLTV guide), loads its file URL N times (default 5) without a progress observer
and N times with the progress line drawn as at a terminal (to /dev/null), in turns, each load in a
process of its own, "now" pinned at EPOCH (default 1781000000). Prints the median and best seconds
of each and the ratio of the medians (watched / unwatched).
)";

struct Options {
  int repeat = 5;
  int64_t now = 1781000000;
  std::vector<std::string> files;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") exitWithUsage(kUsage);
    if (arg == "--repeat") {
      options.repeat = optionNumber(arg, optionValue(argc, argv, i), 1, 1000);
    } else if (arg == "--now") {
      options.now = optionNumber<int64_t>(arg, optionValue(argc, argv, i), 0, INT64_MAX);
    } else {
      addFileArgument(arg, options.files);
    }
  }
  if (options.files.empty()) throw UsageError{"no file given"};
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = readCommandLine("quillmoor-bench-progress", kUsage, parse, argc, argv);
  std::printf("%-32s %11s %11s %12s %12s %7s\n", "guide", "plain med", "plain best", "watched med",
              "watched best", "ratio");
  for (const std::string& file : options.files) {
    const std::string url = quillmoor::fileUrlFromPath(std::filesystem::absolute(file));
    std::vector<double> plain;
    std::vector<double> watched;
    for (int run = 0; run < options.repeat; ++run) {
      for (bool progress : {false, true}) {
        const LoadResult result = runLoad(url, options.now, 0, progress);
        if (!result.error.empty()) {
          std::fprintf(stderr, "quillmoor-bench-progress: %s: %s\n", file.c_str(),
                       result.error.c_str());
          return 1;
        }
        (progress ? watched : plain).push_back(result.seconds);
      }
    }
    const double plainMedian = median(plain);
    const double watchedMedian = median(watched);
    std::printf("%-32s %11.3f %11.3f %12.3f %12.3f %7.3f\n",
                std::filesystem::path(file).filename().c_str(), plainMedian,
                *std::min_element(plain.begin(), plain.end()), watchedMedian,
                *std::min_element(watched.begin(), watched.end()), watchedMedian / plainMedian);
  }
  return 0;
}
