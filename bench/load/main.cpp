// quillmoor-bench-load: a whole guide load (getEpg to its callback) against the floor of reading
// the same bytes, with the memory it holds at its peak and once it has answered.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/command_line.h"
#include "bench/common/median.h"
#include "bench/floor/byte_source.h"
#include "bench/floor/floor_runs.h"
#include "bench/load/guide_server.h"
#include "bench/load/load_runs.h"
#include "platform/net/url.h"

namespace {

using namespace quillmoor::bench;

// Both --help and main hand this text out. The defaults it names (3 runs, now 1781000000) are
// written by hand here and again in Options, so a change to one needs the other.
constexpr std::string_view kUsage =
    R"(usage: quillmoor-bench-load [--repeat N] [--now EPOCH] [--transport http|file|both] [--parsers N,...] [--warm-baseline] [--tsv] FILE...
For each FILE (an XMLTV guide, plain, gzip or xz), measures in separate processes: the floor (a plain
read of the file, and expat with no handlers over its document, decompressing on the way), and
whole loads through BackgroundManager::getEpg, from the call to its callback, over loopback HTTP
(the file's bytes as they lie on disk) and from a file URL. "now" is pinned at EPOCH (default
1781000000, what scripts/bench generates its guides around), so programmes that ended before it
are dropped. Prints the median and best seconds of N runs (default 3), the ratio to the expat
floor, peak RSS, RSS once the callback ran and after malloc_trim(0), each also as a ratio to the
document's uncompressed size, the programmes kept and the trimmed RSS above the process's own
baseline per kept programme. A compressed FILE whose document has the size of a plain FILE's is
also compared with that plain load. Loads use as many parsers as the cores allow; --parsers 1,2,4
adds file loads of each plain FILE with those parser counts. With the file transport, the row
"quillmoor-guide count" times that program on the file URL from its start to its exit.
--warm-baseline takes each load's baseline after it has loaded a guide of one programme (the
loader's code paged in, its threads started), as the tool's figures on real guides are taken.
--tsv prints tab-separated rows. MB are 10^6 bytes.
)";

// Selects which runner runOnce calls: runFloor for the first three, runLoad for the two loads,
// runTool for the last. Together with a parser count it also identifies a Row within its Subject.
enum class Measure { kRead, kDecompress, kExpat, kLoadHttp, kLoadFile, kTool };

const char* measureName(Measure m) {
  switch (m) {
    case Measure::kRead:
      return "read";
    case Measure::kDecompress:
      return "decompress";
    case Measure::kExpat:
      return "expat, no handlers";
    case Measure::kLoadHttp:
      return "load over HTTP";
    case Measure::kLoadFile:
      return "load from file";
    case Measure::kTool:
      return "quillmoor-guide count";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can still
  // warn when a new measure has no name.
  return "?";
}

// kTool is left out although the program loads the guide too: runTool sets neither the RSS figures
// nor the programmes kept, so the columns built from them have nothing to show for it.
bool isLoad(Measure m) {
  return m == Measure::kLoadHttp || m == Measure::kLoadFile;
}

// One run of any measure, in the load's terms (floor runs fill seconds, bytes and peak only).
struct Sample {
  double seconds = 0;
  int64_t bytes = 0;
  LoadResult load;
};

// One printed line. Each round of run appends one sample, and the figures below need at least one:
// best() reads samples.front() without a check.
struct Row {
  Measure measure;
  std::vector<Sample> samples;
  int parsers = 0;  // loads: how many parsers; 0 for as many as the cores

  std::string name() const {
    std::string text = measureName(measure);
    // Only rows from --parsers get the suffix, which keeps them apart from the default load: 0
    // gives "load from file", 1 "load from file, 1 parser" and 4 "load from file, 4 parsers".
    if (parsers > 0)
      text += ", " + std::to_string(parsers) + (parsers == 1 ? " parser" : " parsers");
    return text;
  }

  // Copies one field of each sample as a double, so seconds and KB counts share the code and the
  // samples keep their order. Each column takes its own median, so the figures on one line may
  // come from different runs.
  template <typename Field>
  double medianOf(Field field) const {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(static_cast<double>(field(s)));
    return median(values);
  }
  double seconds() const {
    return medianOf([](const Sample& s) { return s.seconds; });
  }
  double best() const {
    double b = samples.front().seconds;
    for (const Sample& s : samples) b = std::min(b, s.seconds);
    return b;
  }
  double peakKb() const {
    return medianOf([](const Sample& s) { return s.load.peakRssKb; });
  }
  double afterKb() const {
    return medianOf([](const Sample& s) { return s.load.rssAfterKb; });
  }
  double trimmedKb() const {
    return medianOf([](const Sample& s) { return s.load.rssTrimmedKb; });
  }
  double baseKb() const {
    return medianOf([](const Sample& s) { return s.load.baseRssKb; });
  }
};

// Filled in stages: run sets the path, size, format, rows and file URL first, the HTTP URL once
// the server exists, and the samples last.
struct Subject {
  std::string path;
  int64_t fileBytes = 0;
  ByteSource::Format format = ByteSource::Format::kPlain;
  std::vector<Row> rows;
  std::string httpUrl;
  std::string fileUrl;

  // The parser count must match too, so the default of 0 finds the ordinary load and not one of
  // the --parsers rows. Returns null for a measure that was not asked for; the pointer leads into
  // rows and does not survive adding to them.
  const Row* row(Measure m, int parsers = 0) const {
    for (const Row& r : rows) {
      if (r.measure == m && r.parsers == parsers) return &r;
    }
    return nullptr;
  }
  // The length comes from the expat run, so this works only after the first round. It relies on
  // run giving every subject an expat row.
  int64_t documentBytes() const { return row(Measure::kExpat)->samples.front().bytes; }
};

struct Options {
  int repeat = 3;
  int64_t now = 1781000000;
  bool http = true;
  bool file = true;
  bool tsv = false;
  bool warm = false;             // each load's baseline is taken after a guide of one programme
  std::vector<int> parserTable;  // extra file loads of plain guides with these parser counts
  std::vector<std::string> files;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i on to the option's value, so it must be called just once per option; a second call
    // would swallow the next argument.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError{"missing value for " + std::string(arg)};
      return argv[++i];
    };
    if (arg == "--repeat") {
      o.repeat = optionNumber<int>(arg, value(), 1, 1000);
    } else if (arg == "--now") {
      o.now = optionNumber<int64_t>(arg, value(), 0, 253'370'000'000);
    } else if (arg == "--transport") {
      const std::string_view t = value();
      if (t != "http" && t != "file" && t != "both") {
        throw UsageError{"invalid value for --transport: '" + std::string(t) + "'"};
      }
      // "both" leaves the two flags true and no accepted value clears both. print depends on that:
      // it uses a subject's HTTP or file load row without a null check.
      o.http = t != "file";
      o.file = t != "http";
    } else if (arg == "--tsv") {
      o.tsv = true;
    } else if (arg == "--warm-baseline") {
      o.warm = true;
    } else if (arg == "--parsers") {
      const std::string_view list = value();
      // For "1,2,4" the items start at 0, 2 and 4; the last find returns npos, which min turns
      // into the length 5, and at becomes 6 and ends the loop. Because of <=, an empty list or a
      // trailing comma passes an empty item to optionNumber instead of being skipped.
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        o.parserTable.push_back(optionNumber<int>(arg, list.substr(at, comma - at), 1, 256));
        at = comma + 1;
      }
    } else if (arg == "-h" || arg == "--help") {
      exitWithUsage(kUsage);
    } else if (arg.starts_with("-")) {
      // Comes after the known options, so anything else with a leading dash is refused. A file
      // whose name starts with a dash has to be given as ./-name.
      throw UsageError{"unknown option '" + std::string(arg) + "'"};
    } else {
      o.files.emplace_back(arg);
    }
  }
  if (o.files.empty()) throw UsageError{"no file given"};
  return o;
}

std::string fileUrl(const std::string& path) {
  return quillmoor::fileUrlFromPath(std::filesystem::absolute(path));
}

// Throws as soon as a run reports an error, so one failed run ends the whole benchmark before
// print and no median is taken over fewer runs than asked for.
Sample runOnce(const Row& row, const Subject& subject, int64_t now, bool warm) {
  const Measure m = row.measure;
  Sample sample;
  // Must come before the isLoad test: the tool is not a load by that test and would otherwise be
  // timed as an expat floor run.
  if (m == Measure::kTool) {
    sample.load = runTool(subject.fileUrl, now);
    if (!sample.load.error.empty()) throw std::runtime_error(sample.load.error);
    sample.seconds = sample.load.seconds;
    return sample;
  }
  if (!isLoad(m)) {
    // The last arm takes whatever is left, so a new floor measure needs its own arm here or it
    // will be timed as expat.
    const FloorRun run = m == Measure::kRead         ? FloorRun::kRead
                         : m == Measure::kDecompress ? FloorRun::kDecompress
                                                     : FloorRun::kExpat;
    FloorResult r = runFloor(run, subject.path);
    if (!r.error.empty()) throw std::runtime_error(r.error);
    sample.seconds = r.seconds;
    sample.bytes = r.bytes;
    // Stored in the load's field so that Row::peakKb serves floor rows and loads alike.
    sample.load.peakRssKb = r.peakRssKb;
    return sample;
  }
  sample.load = runLoad(m == Measure::kLoadHttp ? subject.httpUrl : subject.fileUrl, now,
                        row.parsers, false, warm);
  if (!sample.load.error.empty()) {
    throw std::runtime_error(std::string(measureName(m)) + " of " + subject.path + ": " +
                             sample.load.error);
  }
  sample.seconds = sample.load.seconds;
  return sample;
}

double mb(double bytes) {
  return bytes / 1e6;
}
// The RSS figures count units of 1024 bytes while mb divides by 10^6, so they pass through here
// first: 200000 KB is 204800000 bytes, printed as 204.8 MB.
double kbToBytes(double kb) {
  return kb * 1024.0;
}

// The plain subject whose document is as long as this compressed one's, if any.
const Subject* plainTwin(const std::vector<Subject>& subjects, const Subject& s) {
  if (s.format == ByteSource::Format::kPlain) return nullptr;
  for (const Subject& other : subjects) {
    // Only the lengths are compared, not the contents, and the first plain file that fits is
    // taken.
    if (other.format == ByteSource::Format::kPlain && other.documentBytes() == s.documentBytes()) {
      return &other;
    }
  }
  return nullptr;
}

// The 17 names must stay in the order of the values in print's tab-separated printf; nothing else
// ties the two together.
void printTsvHeader() {
  std::printf(
      "file\tformat\tmeasure\truns\tfile_bytes\tdocument_bytes\tmedian_s\tbest_s\tx_expat\t"
      "x_plain_load\tpeak_rss_kb\trss_after_kb\trss_trimmed_kb\tbase_rss_kb\tchannels\t"
      "programmes\tbytes_per_programme\n");
}

void print(const std::vector<Subject>& subjects, const Options& options) {
  if (options.tsv) printTsvHeader();
  for (const Subject& s : subjects) {
    const double doc = static_cast<double>(s.documentBytes());
    // The divisor of the "x expat" column, so the expat row itself shows 1. When it is 0 the ratio
    // is printed as 0.
    const double floor = s.row(Measure::kExpat)->seconds();
    const Subject* twin = plainTwin(subjects, s);
    if (!options.tsv) {
      const Row* load =
          s.row(Measure::kLoadHttp) ? s.row(Measure::kLoadHttp) : s.row(Measure::kLoadFile);
      std::printf(
          "%s: %s, file %.2f MB, document %.2f MB; %lld channels and %lld programmes kept at now "
          "%lld; median of %d runs, warm page cache\n",
          s.path.c_str(), formatLabel(s.format).c_str(), mb(static_cast<double>(s.fileBytes)),
          mb(doc), static_cast<long long>(load->samples.front().load.channels),
          static_cast<long long>(load->samples.front().load.programmes),
          static_cast<long long>(options.now), options.repeat);
      std::printf("  %-24s %8s %8s %8s %8s %9s %6s %9s %6s %9s %6s %8s\n", "measure", "median s",
                  "best s", "x expat", "x plain", "peak MB", "x doc", "after MB", "x doc",
                  "trim MB", "x doc", "B/prog");
    }
    for (const Row& r : s.rows) {
      const double seconds = r.seconds();
      const bool load = isLoad(r.measure);
      const Sample& first = r.samples.front();
      double xPlain = 0;
      if (twin && load) {
        // Like is compared with like: HTTP with HTTP, file with file, at the same parser count.
        // Without a plain twin xPlain stays 0, shown as "-" in the table and 0.000 in the
        // tab-separated rows.
        if (const Row* plain = twin->row(r.measure, r.parsers)) xPlain = seconds / plain->seconds();
      }
      const double programmes = static_cast<double>(first.load.programmes);
      // What the kept guide costs per programme, baseline taken off: 150000 KB trimmed over a base
      // of 30000 KB with 400000 programmes is 122880000 / 400000, about 307 bytes. The test for
      // zero covers a load that kept no programmes.
      const double perProgramme =
          load && programmes > 0 ? kbToBytes(r.trimmedKb() - r.baseKb()) / programmes : 0;
      if (options.tsv) {
        std::printf(
            "%s\t%s\t%s\t%zu\t%lld\t%lld\t%.4f\t%.4f\t%.3f\t%.3f\t%.0f\t%.0f\t%.0f\t%.0f\t%lld\t%"
            "lld\t%.1f\n",
            s.path.c_str(), formatLabel(s.format).c_str(), r.name().c_str(), r.samples.size(),
            static_cast<long long>(s.fileBytes), static_cast<long long>(doc), seconds, r.best(),
            floor > 0 ? seconds / floor : 0, xPlain, r.peakKb(), load ? r.afterKb() : 0,
            load ? r.trimmedKb() : 0, load ? r.baseKb() : 0,
            static_cast<long long>(first.load.channels),
            static_cast<long long>(first.load.programmes), perProgramme);
        continue;
      }
      char xPlainText[16] = "-";
      if (xPlain > 0) std::snprintf(xPlainText, sizeof xPlainText, "%.2f", xPlain);
      // Prints the first seven of the twelve columns and leaves the line open; each branch below
      // must add the other five and the newline.
      std::printf("  %-24s %8.3f %8.3f %8.2f %8s %9.1f %6.2f", r.name().c_str(), seconds, r.best(),
                  floor > 0 ? seconds / floor : 0, xPlainText, mb(kbToBytes(r.peakKb())),
                  kbToBytes(r.peakKb()) / doc);
      if (load) {
        std::printf(" %9.1f %6.2f %9.1f %6.2f %8.0f\n", mb(kbToBytes(r.afterKb())),
                    kbToBytes(r.afterKb()) / doc, mb(kbToBytes(r.trimmedKb())),
                    kbToBytes(r.trimmedKb()) / doc, perProgramme);
      } else {
        std::printf(" %9s %6s %9s %6s %8s\n", "-", "-", "-", "-", "-");
      }
    }
    if (!options.tsv) {
      const Row* any =
          s.row(Measure::kLoadHttp) ? s.row(Measure::kLoadHttp) : s.row(Measure::kLoadFile);
      std::printf("  (baseline RSS of a load process before getEpg: %.1f MB)\n",
                  mb(kbToBytes(any->baseKb())));
    }
  }
}

// Prepares all subjects, then starts the server, then measures, then prints. Nothing is printed to
// standard output until every round is done.
int run(const Options& options) {
  std::vector<Subject> subjects;
  for (const std::string& path : options.files) {
    struct stat st {};
    // Checks every file before any is measured, so a mistyped last path does not cost the runs of
    // the others.
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot open " + path);
    Subject s;
    s.path = path;
    s.fileBytes = st.st_size;
    warmPageCache(path);
    s.format = ByteSource(path).format();
    s.rows.push_back({Measure::kRead, {}});
    if (s.format != ByteSource::Format::kPlain) s.rows.push_back({Measure::kDecompress, {}});
    // Added whatever the format or transport, because documentBytes and the floor in print use
    // this row unchecked. The order of these pushes is both the order of the runs in a round and
    // that of the printed lines.
    s.rows.push_back({Measure::kExpat, {}});
    if (options.http) s.rows.push_back({Measure::kLoadHttp, {}});
    if (options.file) s.rows.push_back({Measure::kLoadFile, {}});
    // The extra parser counts apply to file loads of plain guides only, so --parsers adds no rows
    // with --transport http or for a compressed file.
    if (options.file && s.format == ByteSource::Format::kPlain) {
      for (int parsers : options.parserTable) s.rows.push_back({Measure::kLoadFile, {}, parsers});
    }
    if (options.file) s.rows.push_back({Measure::kTool, {}});
    s.fileUrl = fileUrl(path);
    subjects.push_back(std::move(s));
  }
  std::unique_ptr<GuideServer> server;
  if (options.http) {
    // The server gets the files in the order of subjects, which is why index i names the same file
    // in both. It is held until run returns, so it outlives the HTTP loads.
    server = std::make_unique<GuideServer>(options.files);
    for (size_t i = 0; i < subjects.size(); ++i) subjects[i].httpUrl = server->url(i);
  }
  // Rounds over every measure of every file, so drift on the machine touches all rows alike.
  for (int round = 0; round < options.repeat; ++round) {
    for (Subject& s : subjects) {
      for (Row& r : s.rows) {
        // After the last round each row holds exactly options.repeat samples: two files of five
        // rows with three rounds make 30 runs.
        r.samples.push_back(runOnce(r, s, options.now, options.warm));
        if (!options.tsv) {
          // The carriage return redraws one status line, and the trailing blanks cover what a
          // longer text left behind. It goes to standard error, so the table on standard output
          // can be redirected alone.
          std::fprintf(stderr, "\r[round %d/%d] %s: %s %.3f s        ", round + 1, options.repeat,
                       s.path.c_str(), r.name().c_str(), r.samples.back().seconds);
        }
      }
    }
  }
  if (!options.tsv) std::fprintf(stderr, "\n");
  print(subjects, options);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runProgram("quillmoor-bench-load", kUsage, parse, run, argc, argv);
}
