/*
 * Writes a made-up XMLTV guide of any size to a sink, the same document each time for the same
 * shape. writeGuide() runs one GuideWriter, which streams the header, the channels and their
 * programmes through a buffer and counts what it wrote. Nothing about a channel is stored between
 * passes: its profile is worked out from the guide's seed and its index whenever it is needed.
 * Each channel's seed in turn feeds separate random streams for its profile, times, schedule and
 * texts, so the order of draws within a stream is part of the output.
 */
#include "bench/generator/guide_generator.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/generator/guide_vocabulary.h"
#include "bench/generator/internal/document_buffer.h"
#include "bench/generator/internal/random.h"
#include "bench/generator/internal/xmltv_time_text.h"

namespace quillmoor::bench {
namespace {

using internal::DocumentBuffer;
using internal::Random;
using internal::shareThreshold;

constexpr int64_t kMinute = 60;
constexpr int64_t kDay = 86400;

// Offsets in the forms guides write; one per channel.
struct Zone {
  std::string_view text;
  // Has to agree with text, since the local digits come from this and the suffix from text:
  // "-03:30" is -(3 * 3600 + 30 * 60) = -12600.
  int offsetSeconds;
};
constexpr Zone kZones[] = {
    {"+0000", 0},     {"+0100", 3600},   {"+0200", 7200},    {"-0500", -18000},
    {"+0530", 19800}, {"+05:30", 19800}, {"-03:30", -12600}, {"+0900", 32400},
};

// Programme lengths in minutes, weighted towards the half hour and the hour.
constexpr int kDurations[] = {15, 20, 25, 30, 30, 30, 30, 35, 45,  45,  50,
                              55, 60, 60, 60, 60, 75, 90, 90, 105, 120, 120};

// Titles repeat within a channel, as series do.
constexpr uint32_t kShowsPerChannel = 24;

// Labels of the independent random streams. Times have a stream of their own, so content options
// never move the timeline.
enum Stream : uint64_t {
  // Labels must differ, or two streams under one channel seed would draw the same numbers.
  // Changing a value changes the document a given seed produces.
  kChannelStream = 1,
  kProgrammeStream = 2,
  kShowStream = 3,
  kTimelineStream = 4,
  kScheduleStream = 5,
  kShowTextStream = 6
};

// The shape's shares in the form Random::chance() takes. GuideWriter fills them by position and
// all are uint64_t, so a reordering here compiles but swaps their meaning. slotVaried and
// freshDesc matter only with repeatShows.
struct Thresholds {
  uint64_t nonAscii, decomposed, icon, descMissing, slotVaried, freshDesc;
};

// What the channel element and its programmes have in common. The two pointers are borrowed, from
// kZones and from vocabularyFor().
struct ChannelProfile {
  int number = 0;  // 1-based
  const Vocabulary* vocabulary = nullptr;
  const Zone* zone = nullptr;
  bool hasIcon = false;
  std::string id;
  std::string name;
  uint64_t seed = 0;
};

// Takes one draw from random; the list must not be empty.
std::string_view pick(Random& random, std::span<const std::string_view> list) {
  return list[random.below(static_cast<uint32_t>(list.size()))];
}

// Ids are the name's words with spaces and XML specials left out, the number and a country suffix:
// readable, unique, and in the channel's own script.
std::string idFrom(const std::string& name, int number, Script script) {
  // Indexed by the numeric value of Script, so the order here must follow that enum.
  static constexpr std::string_view kSuffix[] = {".uk", ".fr", ".ru", ".cn"};
  std::string id;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 letters stay whole. Digits are dropped with the
    // spaces, and the number the name ends in is added back once below: "Nova Prime 12" gives
    // "NovaPrime12" and the suffix.
    if (byte >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) id += c;
  }
  id += std::to_string(number);
  id += kSuffix[static_cast<int>(script)];
  return id;
}

// Depends only on the seed, the thresholds and the index, so calling it again for the same channel
// gives the same profile, and adding channels leaves the earlier ones as they were. A new draw in
// the middle shifts all the draws after it.
ChannelProfile makeProfile(const GuideShape& shape, const Thresholds& t, int index) {
  ChannelProfile p;
  p.number = index + 1;
  p.seed = Random::derive(shape.seed, static_cast<uint64_t>(index));
  Random random(Random::derive(p.seed, kChannelStream));

  Script script = Script::kAscii;
  bool decomposed = false;
  if (random.chance(t.nonAscii)) {
    script = static_cast<Script>(1 + random.below(3));
    // The second chance is drawn only for accented Latin, so decomposedShare is a share of those
    // channels, not of all.
    decomposed = script == Script::kAccentedLatin && random.chance(t.decomposed);
  }
  p.vocabulary = &vocabularyFor(script, decomposed);
  p.zone = &kZones[random.below(std::size(kZones))];
  p.hasIcon = random.chance(t.icon);

  const std::string_view first = pick(random, p.vocabulary->nameWords);
  p.name += first;
  p.name += ' ';
  if (random.below(2) == 0) {
    const std::string_view second = pick(random, p.vocabulary->nameWords);
    // A second word equal to the first is dropped, not drawn again, so a name can have one word
    // more often than half the time.
    if (second != first) {
      p.name += second;
      p.name += ' ';
    }
  }
  p.name += std::to_string(p.number);
  p.id = idFrom(p.name, p.number, script);
  return p;
}

// Writes one document: write() adds to counts_ and is meant to be called once. It keeps a
// reference to the shape, which must outlive it.
class GuideWriter {
 public:
  GuideWriter(const GuideShape& shape, OutputSink& sink)
      : shape_(shape), out_(sink), thresholds_{shareThreshold(shape.nonAsciiShare),
                                               shareThreshold(shape.decomposedShare),
                                               shareThreshold(shape.iconShare),
                                               shareThreshold(shape.descMissingShare),
                                               shareThreshold(shape.slotVariedShare),
                                               shareThreshold(shape.freshDescShare)} {
    span_ = shape.days * kDay;
    // The span opens on a five-minute mark, the given share of it before now.
    const auto past = static_cast<int64_t>(static_cast<double>(span_) * shape.pastShare);
    // Integer division rounds down to a multiple of 300 s: with now 1000000, one day and a
    // pastShare of 0.25, 978400 becomes 978300.
    spanStart_ = (shape.now - past) / (5 * kMinute) * (5 * kMinute);
  }

  GuideCounts write() {
    out_.put(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
        "<tv generator-info-name=\"quillmoor-guide-gen\" "
        "generator-info-url=\"https://quillmoor.example/guide-gen\">\n");
    if (shape_.interleave) {
      for (int i = 0; i < shape_.channels; ++i) {
        const ChannelProfile p = makeProfile(shape_, thresholds_, i);
        writeChannel(p);
        writeProgrammes(p);
      }
    } else {
      // Each profile is made twice, here and in the loop below, so only one is held at a time
      // however many channels there are. The ids match because makeProfile() repeats itself
      // exactly.
      for (int i = 0; i < shape_.channels; ++i) writeChannel(makeProfile(shape_, thresholds_, i));
      for (int i = 0; i < shape_.channels; ++i)
        writeProgrammes(makeProfile(shape_, thresholds_, i));
    }
    out_.put("</tv>\n");
    out_.flush();
    counts_.channels = shape_.channels;
    counts_.documentBytes = out_.bytesWritten();
    return counts_;
  }

 private:
  void writeChannel(const ChannelProfile& p) {
    out_.put("  <channel id=\"");
    out_.putEscaped(p.id, true);
    out_.put("\">\n    <display-name lang=\"");
    out_.put(p.vocabulary->lang);
    out_.put("\">");
    out_.putEscaped(p.name);
    out_.put("</display-name>\n");
    if (p.hasIcon) {
      out_.put("    <icon src=\"https://logos.quillmoor.example/c");
      out_.put(std::to_string(p.number));
      out_.put(".png\"/>\n");
    }
    out_.put("  </channel>\n");
    out_.flushIfFull();
  }

  void writeProgrammes(const ChannelProfile& p) {
    if (shape_.repeatShows) {
      writeRecurringProgrammes(p);
      return;
    }
    Random random(Random::derive(p.seed, kProgrammeStream));
    Random timeline(Random::derive(p.seed, kTimelineStream));
    // Above 0, the count decides where the channel ends and span_ plays no part. The start is then
    // at most 299 s of rounding plus two 300 s steps before now, 899 s in all, which is less than
    // the shortest programme's 900 s.
    const int counted = shape_.programmesPerChannel;
    // Counted programmes open on air at now: the shortest lasts 15 minutes, so it ends after now.
    int64_t start = counted > 0 ? shape_.now / (5 * kMinute) * (5 * kMinute) -
                                      timeline.between(0, 2) * 5 * kMinute
                                : spanStart_ - timeline.between(0, 11) * 5 * kMinute;
    // Moves with the drawn start, so each channel covers a full span. The last programme starts
    // before end and may run past it, by up to 115 minutes for a 120-minute one.
    const int64_t end = start + span_;
    int sequence = 0;
    while (counted > 0 ? sequence < counted : start < end) {
      // Drawn from timeline and not from random, so a change in descriptions or icons leaves every
      // start and stop in place.
      const int64_t stop = start + kDurations[timeline.below(std::size(kDurations))] * kMinute;
      writeProgramme(p, random, start, stop, ++sequence);
      start = stop;
      ++counts_.programmes;
      out_.flushIfFull();
    }
  }

  // One day's slots, as (minute of the day, show), drawn once a channel: every day airs them again.
  void writeRecurringProgrammes(const ChannelProfile& p) {
    Random schedule(Random::derive(p.seed, kScheduleStream));
    std::vector<std::pair<int64_t, uint32_t>> slots;
    const int64_t opening = schedule.between(0, 11) * 5 * kMinute;
    // The first slot opens the day at 0, and slots are added until one would start at or past the
    // day's end.
    for (int64_t at = 0; at < kDay;) {
      slots.emplace_back(at, schedule.below(kShowsPerChannel));
      at += kDurations[schedule.below(std::size(kDurations))] * kMinute;
    }
    Random random(Random::derive(p.seed, kProgrammeStream));
    const int64_t firstDay = spanStart_ - opening;
    int sequence = 0;
    for (int day = 0; day < shape_.days; ++day) {
      for (size_t i = 0; i < slots.size(); ++i) {
        const int64_t start = firstDay + day * kDay + slots[i].first;
        // The day's last slot is cut at kDay, where the next day's first begins: one opening at
        // 84600 lasts 30 minutes even if 120 were drawn.
        const int64_t stop =
            firstDay + day * kDay + (i + 1 < slots.size() ? slots[i + 1].first : kDay);
        // The replacement comes from the same 24 shows, so it can be the scheduled one again.
        const uint32_t show = random.chance(thresholds_.slotVaried) ? random.below(kShowsPerChannel)
                                                                    : slots[i].second;
        writeProgramme(p, random, start, stop, ++sequence, show);
        ++counts_.programmes;
        out_.flushIfFull();
      }
    }
  }

  // show: the show a recurring schedule airs, or none to draw one and a fresh description.
  void writeProgramme(const ChannelProfile& p, Random& random, int64_t start, int64_t stop,
                      int sequence, std::optional<uint32_t> recurring = std::nullopt) {
    const Vocabulary& v = *p.vocabulary;
    out_.put("  <programme start=\"");
    putTime(start, *p.zone);
    out_.put("\" stop=\"");
    putTime(stop, *p.zone);
    out_.put("\" channel=\"");
    out_.putEscaped(p.id, true);
    out_.put("\">\n");

    const uint32_t show = recurring ? *recurring : random.below(kShowsPerChannel);
    // The title is drawn from a stream of its own, so it takes nothing from random and is the same
    // at every airing of the show.
    putElement("title", v.lang, showTitle(p, show));

    // With a descMean of 0 no chance is drawn, which shifts the later content draws of the channel
    // but not its times.
    if (shape_.descMean > 0 && !random.chance(thresholds_.descMissing)) {
      if (recurring && !random.chance(thresholds_.freshDesc)) {
        // The show's own description, the same at every airing.
        Random showText(Random::derive(Random::derive(p.seed, kShowTextStream), show));
        // The length is the first draw from showText and the words follow, so both repeat with the
        // show.
        makeDescription(showText, v, descriptionLength(showText));
      } else {
        makeDescription(random, v, descriptionLength(random));
      }
      putElement("desc", v.lang, scratch_);
    }
    if (random.below(2) == 0) putElement("category", "en", pick(random, categories()));
    if (random.below(5) == 0) {
      out_.put("    <icon src=\"https://images.quillmoor.example/p/");
      out_.put(std::to_string(p.number));
      out_.put("/");
      out_.put(std::to_string(sequence));
      out_.put(".jpg\"/>\n");
    }
    if (random.below(10) < 3) {
      out_.put("    <episode-num system=\"xmltv_ns\">");
      // xmltv_ns counts from zero, as season.episode.part/parts. The season is fixed per show:
      // show 17 at sequence 30 gives "3.4.0/1", season 4, episode 5.
      out_.put(std::to_string(show % 7));
      out_.put(".");
      out_.put(std::to_string(sequence % 26));
      out_.put(".0/1</episode-num>\n");
    }
    out_.put("  </programme>\n");
  }

  void putTime(int64_t at, const Zone& zone) {
    std::array<char, 14> digits;
    internal::formatXmltvTime(at, zone.offsetSeconds, digits.data());
    // The array has no terminating zero, so its length is passed along.
    out_.put({digits.data(), digits.size()});
    out_.put(' ');
    out_.put(zone.text);
  }

  // Only text is escaped; name and lang go out as they are and must hold no XML specials.
  void putElement(std::string_view name, std::string_view lang, std::string_view text) {
    out_.put("    <");
    out_.put(name);
    out_.put(" lang=\"");
    out_.put(lang);
    out_.put("\">");
    out_.putEscaped(text);
    out_.put("</");
    out_.put(name);
    out_.put(">\n");
  }

  // Returns title_, which the next call overwrites, so use it before asking for another title.
  const std::string& showTitle(const ChannelProfile& p, uint32_t show) {
    Random random(Random::derive(Random::derive(p.seed, kShowStream), show));
    const auto& v = *p.vocabulary;
    title_.clear();
    const int words = 1 + static_cast<int>(random.below(4));
    for (int i = 0; i < words; ++i) {
      if (i > 0) title_ += v.wordSeparator;
      title_ += pick(random, i == 0 ? v.nameWords : v.words);
    }
    return title_;
  }

  int descriptionLength(Random& random) {
    // As int64_t, so 9 * m below does not overflow int. The three buckets hold 50, 35 and 15 in
    // 100: a mean of 200 gives 50 to 100, 100 to 300 or 300 to 900 bytes, averaging about 197.
    const int64_t m = shape_.descMean;
    const uint32_t bucket = random.below(100);
    if (bucket < 50) return static_cast<int>(random.between(m / 4, m / 2));
    if (bucket < 85) return static_cast<int>(random.between(m / 2, 3 * m / 2));
    return static_cast<int>(random.between(3 * m / 2, 9 * m / 2));
  }

  // Sentences of 5 to 14 words until the text reaches length bytes.
  void makeDescription(Random& random, const Vocabulary& v, int length) {
    // The result stays in scratch_ until the next call. Length counts bytes, not characters, and
    // whole sentences are added, so the text can run past it by part of a sentence; a length of 0
    // leaves it empty.
    scratch_.clear();
    while (static_cast<int>(scratch_.size()) < length) {
      const int words = 5 + static_cast<int>(random.below(10));
      for (int i = 0; i < words; ++i) {
        if (i > 0) scratch_ += v.wordSeparator;
        scratch_ += pick(random, v.words);
      }
      scratch_ += v.sentenceEnd;
    }
    while (!scratch_.empty() && scratch_.back() == ' ') scratch_.pop_back();
  }

  const GuideShape& shape_;
  DocumentBuffer out_;
  Thresholds thresholds_;
  int64_t span_ = 0;
  int64_t spanStart_ = 0;
  GuideCounts counts_;
  std::string scratch_;
  std::string title_;
};

}  // namespace

// Replaces only channels and days and keeps the rest of the shape; an unknown name gives nullopt.
// Without repeatShows, a programmesPerChannel above 0 still overrides the days.
std::optional<GuideShape> applyPreset(std::string_view name, GuideShape shape) {
  if (name == "small") {
    shape.channels = 200;
    shape.days = 3;
  } else if (name == "medium") {
    shape.channels = 2000;
    shape.days = 7;
  } else if (name == "large") {
    shape.channels = 10000;
    shape.days = 7;
  } else {
    return std::nullopt;
  }
  return shape;
}

GuideCounts writeGuide(const GuideShape& shape, OutputSink& sink) {
  GuideCounts counts = GuideWriter(shape, sink).write();
  // Comes after write() has flushed its buffer, so the sink has the whole document by then. If
  // write() throws, finish() is not called.
  sink.finish();
  return counts;
}

}  // namespace quillmoor::bench
