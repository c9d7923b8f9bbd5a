// quillmoor-bench-pugixml: the whole-tree way of loading a guide, the reference the load benchmark
// is set beside. It parses the file into a pugixml document, copies each channel's and programme's
// fields into records, drops the programmes that ended before "now" and groups the others under
// the channel they name, as the guide module keeps them; then frees the document.
//
// Each run is a process of its own (its peak resident set is its own); the time runs from opening
// the file to the grouped records with the document freed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "bench/common/child_run.h"
#include "bench/common/command_line.h"
#include "bench/common/median.h"
#include "guide/records/records.h"
#include "guide/time/guide_time_parser.h"

namespace {

using quillmoor::Instant;
using quillmoor::bench::optionNumber;
using quillmoor::bench::optionValue;
using quillmoor::guide::Channel;
using quillmoor::guide::Programme;

// The default of 1781000000 quoted here is a second copy of Options::now, so change the two
// together.
constexpr std::string_view kUsage =
    R"(usage: quillmoor-bench-pugixml [--repeat N] [--now EPOCH] [--tsv] FILE...
For each plain XMLTV FILE, loads the guide the whole-tree way in separate processes: pugixml parses
the file into a document, each channel's and programme's fields are copied into records, programmes
whose stop is not after "now" (EPOCH, default 1781000000) are dropped and the rest grouped under
their channel. Prints the median and best seconds of N runs (default 3), peak RSS and the programmes
kept. --tsv prints tab-separated rows in the columns of quillmoor-bench-load --tsv. MB are
10^6 bytes.
)";

constexpr const char* kMeasure = "pugixml DOM, grouped (reference)";

// Filled by load in the child process and handed to measure through runInChild. It holds only
// numbers and a flag, so nothing in it points into the child's memory.
struct Report {
  double seconds = 0;
  int64_t documentBytes = 0;
  int64_t channels = 0;  // declared channels that kept any programme
  int64_t programmes = 0;
  bool parsed = false;
};

// Keeps a missing element apart from an empty one: no title gives nullopt, an empty title gives
// "". Only the node's first direct text is taken, so text inside nested markup is left out.
std::optional<std::string> textOrNone(const pugi::xml_node& node) {
  if (!node) return std::nullopt;
  return std::string(node.child_value());
}

// A null node is fine here, since pugixml then finds no attribute: a channel without an icon
// element gives nullopt, while src="" gives an empty string.
std::optional<std::string> attributeOrNone(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

struct Grouped {
  std::vector<Channel> channels;                                       // in document order
  std::unordered_map<std::string, std::vector<Programme>> programmes;  // by `channel` text
};

// The time covers reading, parsing, copying, grouping, freeing the document and the final count.
// The grouped records are still alive when the clock is read, so freeing them is not timed.
void load(const std::string& path, Instant now, Report& report) {
  const auto began = std::chrono::steady_clock::now();
  Grouped grouped;
  {
    // Declared in the inner block so that its destructor runs before the clock is read; moved
    // outside, the cost of freeing the tree would drop out of the result.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(path.c_str());
    // pugixml reports a failure in its result, so load carries on over whatever tree there is and
    // leaves it to measure to reject the run.
    report.parsed = static_cast<bool>(parsed);
    std::error_code unknown;
    report.documentBytes = static_cast<int64_t>(std::filesystem::file_size(path, unknown));
    const quillmoor::guide::GuideTimeParser times;
    // Without a tv element this is a null node with no children, and the guide simply comes out
    // empty.
    for (const pugi::xml_node child : document.child("tv").children()) {
      const std::string_view name = child.name();
      if (name == "channel") {
        grouped.channels.push_back(Channel{child.child("display-name").child_value(),
                                           attributeOrNone(child.child("icon"), "src"),
                                           child.attribute("id").value()});
      } else if (name == "programme") {
        // The values are matched to the fields by position, and all are optional strings, so
        // swapping two would still compile. The fields are copied before the stop is tested, so
        // dropped programmes cost their copies too.
        Programme programme{attributeOrNone(child, "stop"), textOrNone(child.child("title")),
                            attributeOrNone(child, "channel"), textOrNone(child.child("desc")),
                            attributeOrNone(child, "start")};
        if (!programme.stop) continue;
        const std::optional<Instant> stop = times.parse(*programme.stop);
        // An unreadable stop drops the programme just as a missing one does. A stop equal to now
        // is dropped as well: with now at 1781000000, the first stop kept is 1781000001.
        if (!stop || *stop <= now) continue;
        // Copied out because the next line moves the programme away. A programme without a channel
        // attribute goes under the empty key.
        std::string key = programme.channel.value_or(std::string());
        grouped.programmes[std::move(key)].push_back(std::move(programme));
      }
    }
  }
  // Programmes naming an undeclared channel were grouped above, at their full cost, but are not
  // counted here.
  for (const Channel& channel : grouped.channels) {
    auto list = grouped.programmes.find(channel.id);
    if (list == grouped.programmes.end() || list->second.empty()) continue;
    ++report.channels;
    report.programmes += static_cast<int64_t>(list->second.size());
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

struct Run {
  Report report;
  int64_t peakRssKb = 0;
};

// Needs a repeat of at least 1, since the best time and the first report are read from the
// collected runs. One failed run gives up the whole file.
bool measure(const std::string& path, Instant now, int repeat, bool tsv) {
  std::vector<Run> runs;
  for (int i = 0; i < repeat; ++i) {
    Run run;
    const quillmoor::bench::ChildRun child = quillmoor::bench::runInChild<Report>(
        run.report, [&](Report& report) { load(path, now, report); });
    if (!child.error.empty() || !run.report.parsed) {
      std::cerr << "quillmoor-bench-pugixml: " << path << ": "
                << (child.error.empty() ? "the document does not parse" : child.error) << "\n";
      return false;
    }
    run.peakRssKb = child.peakRssKb;
    runs.push_back(run);
  }
  std::vector<double> seconds;
  // The highest peak of all runs is reported, while the size and counts come from the first run,
  // as each run loads the same file.
  int64_t peakRssKb = 0;
  for (const Run& run : runs) {
    seconds.push_back(run.report.seconds);
    peakRssKb = std::max(peakRssKb, run.peakRssKb);
  }
  const double median = quillmoor::bench::median(seconds);
  const double best = *std::min_element(seconds.begin(), seconds.end());
  const Report& first = runs.front().report;
  if (tsv) {
    // The columns of quillmoor-bench-load's rows, so that the two read as one table; what this
    // program does not measure is 0.
    const auto bytes = static_cast<long long>(first.documentBytes);
    std::printf("%s\tplain\t%s\t%d\t%lld\t%lld\t%.4f\t%.4f\t0\t0\t%lld\t0\t0\t0\t%lld\t%lld\t0\n",
                path.c_str(), kMeasure, repeat, bytes, bytes, median, best,
                static_cast<long long>(peakRssKb), static_cast<long long>(first.channels),
                static_cast<long long>(first.programmes));
    return true;
  }
  // The peak is in units of 1024 bytes and MB are 10^6 bytes: 500000 KB prints as 512.0 MB, or
  // 5.12 x a document of 100 MB.
  std::printf(
      "%s: document %.2f MB; %d runs\n  median %.3f s, best %.3f s, peak RSS %.1f MB "
      "(%.2f x document), %lld channels, %lld programmes kept\n",
      path.c_str(), static_cast<double>(first.documentBytes) / 1e6, repeat, median, best,
      static_cast<double>(peakRssKb) * 1024 / 1e6,
      static_cast<double>(peakRssKb) * 1024 / static_cast<double>(first.documentBytes),
      static_cast<long long>(first.channels), static_cast<long long>(first.programmes));
  return true;
}

struct Options {
  quillmoor::bench::RunOptions run;
  int64_t now = 1781000000;  // --now EPOCH
};

Options parse(int argc, char** argv) {
  Options o;
  // Takes --now with its value and returns false for any other word; without it, o.now keeps its
  // default.
  o.run = quillmoor::bench::readRunOptions(argc, argv, kUsage, [&](std::string_view word, int& i) {
    if (word != "--now") return false;
    o.now = optionNumber<int64_t>(word, optionValue(argc, argv, i), 0, 253'370'000'000);
    return true;
  });
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options =
      quillmoor::bench::readCommandLine("quillmoor-bench-pugixml", kUsage, parse, argc, argv);
  if (options.run.tsv) {
    std::printf(
        "file\tformat\tmeasure\truns\tfile_bytes\tdocument_bytes\tmedian_s\tbest_s\t"
        "x_expat\tx_plain_load\tpeak_rss_kb\trss_after_kb\trss_trimmed_kb\tbase_rss_kb\t"
        "channels\tprogrammes\tbytes_per_programme\n");
  }
  // One fixed instant serves all files and runs, never the current time, so the same file keeps
  // the same programmes whenever the benchmark is run.
  const Instant at{std::chrono::seconds(options.now)};
  for (const auto& file : options.run.files) {
    if (!measure(file, at, options.run.repeat, options.run.tsv)) return 1;
  }
  return 0;
}
