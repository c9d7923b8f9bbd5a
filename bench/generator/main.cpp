// quillmoor-guide-gen: writes a deterministic XMLTV guide for benchmarks and tests.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/common/command_line.h"
#include "bench/generator/guide_generator.h"
#include "bench/generator/output_sink.h"

namespace {

using quillmoor::bench::Compression;
using quillmoor::bench::GuideShape;
using quillmoor::bench::optionNumber;
using quillmoor::bench::UsageError;

// The defaults in this text are written by hand and held elsewhere: most in GuideShape's
// initialisers, the level as the -1 that OutputSink::open reads as 6. A changed default has to be
// changed in both places.
constexpr std::string_view kUsage = R"(usage: quillmoor-guide-gen [options] -o FILE
Writes a deterministic XMLTV guide. FILE ending in .gz or .xz is compressed; "-" is standard output.

  --size small|medium|large  200 x 3 days, 2,000 x 7 (about 150 MB), 10,000 x 7 (about 750 MB)
  --channels N               number of channels (default 200)
  --days N                   days of programmes per channel (default 3)
  --seed N                   random seed (default 1)
  --now EPOCH_SECONDS        the instant the guide is placed around (default: the current time)
  --past-share X             share of each channel's days before now (default 0.15)
  --non-ascii X              share of channels named in accented Latin, Cyrillic or CJK (default 0.3)
  --decomposed X             share of accented Latin channels written in NFD (default 0.25)
  --icons X                  share of channels with an icon (default 0.7)
  --desc-mean BYTES          mean description length (default 155; 0 for none)
  --desc-missing X           share of programmes without a description (default 0.05)
  --interleave               each channel followed by its programmes (default: all channels first)
  --programmes N             N programmes a channel, the first on air at now (default: as many as
                             the days cover; not with --repeat-shows)
  --repeat-shows             shows recur daily, as on real channels: one schedule of slots a channel,
                             aired every day with its shows' titles and descriptions
  --slot-varied X            with --repeat-shows: share of airings of another show (default 0.25)
  --fresh-desc X             with --repeat-shows: share of airings with a description of their
                             own (default 0.5)
  --compress auto|none|gzip|xz   override the choice by file name
  --level N                  compression level 0-9 (default 6)
  --quiet                    no summary on standard error
)";

// What parse gathers: shape goes to writeGuide as it stands, the rest chooses and opens the sink.
// A level of -1 means that none was asked for and leaves the choice to the format.
struct Options {
  GuideShape shape;
  std::string output;
  std::string compress = "auto";
  int level = -1;
  bool quiet = false;
};

// Both ends are allowed, and a share is a fraction: 0.15 is fifteen percent, while 15 is out of
// range.
double share(std::string_view option, std::string_view text) {
  return optionNumber<double>(option, text, 0.0, 1.0);
}

Options parse(int argc, char** argv) {
  Options o;
  // Without --now the guide is placed around the current second, so two runs with the same seed
  // differ. Repeating a run takes the same --now, which the closing summary prints.
  o.shape.now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Called just in the branches of options that take a value, so a flag such as --interleave
    // leaves the next word alone. It captures i by reference, so that optionValue works on the
    // loop's own position.
    auto value = [&] { return quillmoor::bench::optionValue(argc, argv, i); };
    if (arg == "--size") {
      // Sets channels and days; options after it may change either.
      const std::string_view name = value();
      // The preset is laid over the shape read so far, so seed, shares and the rest survive, but
      // earlier channels and days do not: "--channels 50 --size small" gives 200 channels, "--size
      // small --channels 50" gives 50.
      auto preset = quillmoor::bench::applyPreset(name, o.shape);
      if (!preset) throw UsageError{"unknown size '" + std::string(name) + "'"};
      o.shape = *preset;
    } else if (arg == "--channels") {
      o.shape.channels = optionNumber<int>(arg, value(), 1, 10'000'000);
    } else if (arg == "--days") {
      o.shape.days = optionNumber<int>(arg, value(), 1, 366);
    } else if (arg == "--seed") {
      o.shape.seed = optionNumber<uint64_t>(arg, value(), 0, UINT64_MAX);
    } else if (arg == "--now") {
      // Years 1971 to 9998, so every local time has four digits.
      o.shape.now = optionNumber<int64_t>(arg, value(), 31'536'000, 253'370'000'000);
    } else if (arg == "--past-share") {
      o.shape.pastShare = share(arg, value());
    } else if (arg == "--non-ascii") {
      o.shape.nonAsciiShare = share(arg, value());
    } else if (arg == "--decomposed") {
      o.shape.decomposedShare = share(arg, value());
    } else if (arg == "--icons") {
      o.shape.iconShare = share(arg, value());
    } else if (arg == "--desc-mean") {
      o.shape.descMean = optionNumber<int>(arg, value(), 0, 1'000'000);
    } else if (arg == "--desc-missing") {
      o.shape.descMissingShare = share(arg, value());
    } else if (arg == "--interleave") {
      o.shape.interleave = true;
    } else if (arg == "--programmes") {
      // The least value is 1 because 0 in the shape means that the days decide how many programmes
      // there are.
      o.shape.programmesPerChannel = optionNumber<int>(arg, value(), 1, 100'000);
    } else if (arg == "--repeat-shows") {
      o.shape.repeatShows = true;
    } else if (arg == "--slot-varied") {
      o.shape.slotVariedShare = share(arg, value());
    } else if (arg == "--fresh-desc") {
      o.shape.freshDescShare = share(arg, value());
    } else if (arg == "--compress") {
      o.compress = value();
      // An unlisted word has to be stopped here: compressionOf treats whatever it does not
      // recognise as auto.
      if (o.compress != "auto" && o.compress != "none" && o.compress != "gzip" &&
          o.compress != "xz") {
        throw UsageError{"invalid value for --compress: '" + o.compress + "'"};
      }
    } else if (arg == "--level") {
      o.level = optionNumber<int>(arg, value(), 0, 9);
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "-o" || arg == "--output") {
      o.output = value();
    } else if (arg == "-h" || arg == "--help") {
      quillmoor::bench::exitWithUsage(kUsage);
    } else {
      throw UsageError{"unknown option '" + std::string(arg) + "'"};
    }
  }
  if (o.output.empty()) throw UsageError{"no output file (-o FILE)"};
  // Tested after the loop, so the order of the two options does not matter. writeGuide requires
  // that they are not combined.
  if (o.shape.programmesPerChannel > 0 && o.shape.repeatShows) {
    throw UsageError{"--programmes and --repeat-shows do not go together"};
  }
  return o;
}

// An explicit choice wins over the file name. With auto the name decides, and "-" has no ending to
// go by, so compressed standard output needs --compress gzip or xz.
Compression compressionOf(const Options& o) {
  if (o.compress == "gzip") return Compression::kGzip;
  if (o.compress == "xz") return Compression::kXz;
  if (o.compress == "none") return Compression::kNone;
  return quillmoor::bench::compressionForPath(o.output);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options =
      quillmoor::bench::readCommandLine("quillmoor-guide-gen", kUsage, parse, argc, argv);
  const auto began = std::chrono::steady_clock::now();
  // Tells a failed open from a later failure. If open throws, a file already at that path may be
  // somebody's earlier guide, and the handler must not remove it.
  bool opened = false;
  try {
    auto sink =
        quillmoor::bench::OutputSink::open(options.output, compressionOf(options), options.level);
    opened = true;
    // writeGuide also finishes the sink, which may happen once, so there is no finish call here.
    // The time taken below therefore includes flushing the compressor and closing the file.
    const auto counts = quillmoor::bench::writeGuide(options.shape, *sink);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    // The summary goes to standard error because with "-" standard output carries the document
    // itself.
    if (!options.quiet) {
      std::fprintf(stderr,
                   "quillmoor-guide-gen: wrote %s: %lld channels, %lld programmes, "
                   "%lld document bytes, now %lld, %.2f s\n",
                   options.output.c_str(), static_cast<long long>(counts.channels),
                   static_cast<long long>(counts.programmes),
                   static_cast<long long>(counts.documentBytes),
                   static_cast<long long>(options.shape.now), took.count());
    }
  } catch (const std::exception& e) {
    // By now unwinding has destroyed the sink, so nothing here writes to the file any more.
    std::cerr << "quillmoor-guide-gen: " << e.what() << "\n";
    // A truncated guide must not pass for a whole one; devices and pipes are left alone.
    struct stat st {};
    if (opened && options.output != "-" && ::stat(options.output.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      ::unlink(options.output.c_str());
    }
    return 1;
  }
  return 0;
}
