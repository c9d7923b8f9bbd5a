// quillmoor-bench-progress: what watching a load costs. For each FILE, whole loads from its file
// URL (BackgroundManager::getEpg to the load's end, each in a child process of its own) without a
// progress observer and with the progress line of guide/progress drawn as at a terminal (to
// /dev/null), taken in turns so that both see the same machine.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/load/load_runs.h"
#include "platform/foundation/url.h"

namespace {

using quillmoor::bench::LoadResult;
using quillmoor::bench::runLoad;

constexpr std::string_view kUsage =
    R"(usage: quillmoor-bench-progress [--repeat N] [--now EPOCH] FILE...
For each FILE (an XMLTV guide), loads its file URL N times (default 5) without a progress observer
and N times with the progress line drawn as at a terminal (to /dev/null), in turns, each load in a
process of its own, "now" pinned at EPOCH (default 1781000000). Prints the median and best seconds
of each and the ratio of the medians (watched / unwatched).
)";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool parseNumber(std::string_view text, int64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  int64_t repeat = 5;
  int64_t now = 1781000000;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--repeat" || arg == "--now") && i + 1 < argc) {
      int64_t& value = arg == "--repeat" ? repeat : now;
      if (!parseNumber(argv[++i], value) || value <= 0) {
        std::fprintf(stderr, "quillmoor-bench-progress: %s takes a positive number\n", argv[i - 1]);
        return 2;
      }
    } else if (arg.starts_with("-")) {
      std::fputs(kUsage.data(), arg == "--help" || arg == "-h" ? stdout : stderr);
      return arg == "--help" || arg == "-h" ? 0 : 2;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  std::printf("%-32s %10s %10s %10s %10s %8s\n", "guide", "plain med", "plain best", "watched med",
              "watched best", "ratio");
  for (const std::string& file : files) {
    const std::string url = quillmoor::fileUrlFromPath(std::filesystem::absolute(file));
    std::vector<double> plain;
    std::vector<double> watched;
    for (int64_t run = 0; run < repeat; ++run) {
      for (bool progress : {false, true}) {
        const LoadResult result = runLoad(url, now, 0, progress);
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
    std::printf("%-32s %10.3f %10.3f %10.3f %10.3f %8.3f\n",
                std::filesystem::path(file).filename().c_str(), plainMedian,
                *std::min_element(plain.begin(), plain.end()), watchedMedian,
                *std::min_element(watched.begin(), watched.end()), watchedMedian / plainMedian);
  }
  return 0;
}
