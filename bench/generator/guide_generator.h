// The deterministic XMLTV guide generator for benchmarks and tests.
//
// A GuideShape fixes everything about a guide: the same shape (seed and "now" included) always
// gives the same bytes. Each channel's programmes are contiguous, 15 to 120 minutes long, and cover
// `days` days starting a share of that span before "now", so part of every channel's programmes
// has ended when the guide is read at "now". The document is written in pieces of about 1 MiB as
// it is made; it is never held whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bench/generator/output_sink.h"

namespace quillmoor::bench {

struct GuideShape {
  uint64_t seed = 1;
  int channels = 200;
  int days = 3;
  // Shares in [0, 1].
  double nonAsciiShare = 0.3;      // channels named in accented Latin, Cyrillic or CJK script
  double decomposedShare = 0.25;   // of the accented Latin channels: written in NFD
  double iconShare = 0.7;          // channels with an icon
  double descMissingShare = 0.05;  // programmes without a description
  double pastShare = 0.15;         // of each channel's span that lies before now
  // Description lengths in bytes: half short (mean/4 to mean/2), a third around the mean, the
  // rest long (up to 4.5 x mean); the mean comes out at about descMean.
  int descMean = 155;       // makes the medium preset about 150 MB
  int64_t now = 0;          // Unix seconds
  bool interleave = false;  // each channel element followed by its programmes
  // When positive: each channel has this many programmes, the first on air at now (it began up to
  // ten minutes before), instead of those its days cover.
  int programmesPerChannel = 0;
  // Shows recur as on real channels: each channel's day is a fixed schedule of slots that comes
  // back every day with the same show (its title and, but for a fresh episode's, its
  // description); otherwise every programme draws its show and writes a description of its own.
  bool repeatShows = false;
  double slotVariedShare = 0.25;  // with repeatShows: airings of a slot showing another show
  double freshDescShare = 0.5;    // with repeatShows: airings with a description of their own
};

// "small", "medium" or "large": channels and days of the preset on top of the given shape.
std::optional<GuideShape> applyPreset(std::string_view name, GuideShape shape);

struct GuideCounts {
  int64_t channels = 0;
  int64_t programmes = 0;
  int64_t documentBytes = 0;  // before any compression
};

// Writes the whole document to sink and finishes it. Throws what the sink throws.
// REQUIRES: shape's counts positive and shares within [0, 1]; programmesPerChannel not with
// repeatShows.
GuideCounts writeGuide(const GuideShape& shape, OutputSink& sink);

}  // namespace quillmoor::bench
