// Fuzzes the search text, channel id and page number paths of the queries over a loaded guide.
//
// The store is built once, through the reader and the list builder, from a fixed guide of 45
// channels (names in several scripts, composed and decomposed, mixed case; some with too few
// programmes left to be summarised). Input: eight bytes of page number, then the text, used as
// search text and as channel id.
//
// Checks, beyond the sanitizers: a page holds at most 20 summaries, all from its own window of the
// store and in store order, and a negative page is empty; search answers in store order, and for
// an ASCII text it finds exactly the qualifying ASCII-named channels whose lowercased name holds
// the lowercased text; every summary has two programmes that end after now; a channel found by id
// has an id canonically equal to the text; a current programme starts before now and ends after.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "guide/loading/epg_list_builder.h"
#include "guide/loading/xmltv_reader.h"
#include "guide/queries/guide_queries.h"
#include "guide/records/guide_store.h"
#include "platform/foundation/unicode_text.h"

namespace {

using namespace quillmoor;
using namespace quillmoor::guide;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "guide_query_fuzzer: %s\n", what);
  std::abort();
}

const char* const kNames[] = {
    "News 24",
    "Caf\xc3\xa9 Premi\xc3\xa8re",
    "Cafe\xcc\x81 Deux",
    "\xd0\xa1\xd0\x9f\xd0\x9e\xd0\xa0\xd0\xa2 TV",
    "\xe6\x9d\xb1\xe4\xba\xac \xe3\x83\x86\xe3\x83\xac\xe3\x83\x93",
    "\xc4\xb0stanbul",
    "Stra\xc3\x9f"
    "e",
    "\xc7\x85"
    "emal",
    "KELVIN \xe2\x84\xaa",
    "Kids & Family",
    "  spaced  ",
};
const char* const kIds[] = {"", "CaseID", "caseid", "cafe\xcc\x81", "caf\xc3\xa9 "};

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Around now = 2025-01-01 12:00:00 UTC.
std::string fixedGuide() {
  std::string xml = "<tv>";
  std::string programmes;
  for (int i = 0; i < 45; ++i) {
    std::string id = i < 5 ? kIds[i] : "c" + std::to_string(i);
    std::string name = std::string(kNames[i % std::size(kNames)]) + " " + std::to_string(i);
    xml += "<channel id=\"" + escape(id) + "\"><display-name>" + escape(name) + "</display-name>";
    if (i % 3) xml += "<icon src=\"http://img/" + std::to_string(i) + ".png\"/>";
    xml += "</channel>";
    // Two ended (one exactly at now), two on air (overlapping), one to come. Every fourth channel
    // has only the one to come left, so it is stored but not summarised and has nothing on air;
    // every seventh has a stop that does not parse.
    const char* const times[][2] = {
        {"20250101100000 +0000", "20250101113000 +0000"},
        {"20250101113000 +0000", "20250101130000 +0100"},
        {"20250101120000 +0000", "20250101133000 +0000"},
        {"20250101133000 GMT+01:00", "20250101140000 GMT+01:00"},
        {"20250101140000", "20250101150000 "},
    };
    for (int p : i % 4 == 0 ? std::vector<int>{0, 1, 4} : std::vector<int>{0, 1, 2, 3, 4}) {
      std::string stop = (i % 7 == 0 && p == 3) ? "2025-01-01" : times[p][1];
      programmes += std::string("<programme start=\"") + times[p][0] + "\" stop=\"" + stop +
                    "\" channel=\"" + escape(id) + "\"><title>T" + std::to_string(p) +
                    "</title></programme>";
    }
  }
  return xml + programmes + "</tv>";
}

const Instant kNow = *GuideTimeParser().parse("20250101120000 +0000");

struct Fixture {
  GuideSnapshot store;
  std::vector<bool> asciiQualifies;  // per position: ASCII name and summarisable
  std::vector<std::string> lowerNames;
};

const Fixture& fixture() {
  static const Fixture built = [] {
    EpgListBuilder builder(kNow);
    std::string xml = fixedGuide();
    auto error = XmltvReader::readAll(
        xml, XmltvReader::Sink{[&](Channel c) { builder.addChannel(std::move(c)); },
                               [&](const Programme& p) { builder.addProgramme(p); }});
    if (error) fault(error->c_str());
    GuideStore store;
    for (const Value& map : builder.finish()) store.put(map.find("id")->asString(), map);
    Fixture f;
    f.store = store.snapshot();
    for (const StoreEntry& entry : f.store->entries()) {
      std::string name(entry.channel.find("display_name")->asString());
      bool qualifies = summariseChannel(entry.channel, kNow, GuideTimeParser()).has_value();
      f.asciiQualifies.push_back(qualifies && unicode::isAscii(name));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      f.lowerNames.push_back(name);
    }
    return f;
  }();
  return built;
}

// The store position of the channel a summary is of.
size_t positionOf(const GuideTable& table, const Value& summary) {
  const StoreEntry* entry = table.find(summary.find("id")->asString());
  if (!entry) fault("a summary of a channel the store does not hold");
  return static_cast<size_t>(entry - table.entries().data());
}

void checkSummary(const Value& summary, const GuideTimeParser& parser) {
  const Value* programmes = summary.find("programmes");
  if (!programmes || programmes->asList().size() != kProgrammesPerSummary) {
    fault("a summary without exactly two programmes");
  }
  for (const Value& p : programmes->asList()) {
    auto stop = parser.parse(p.find("stop")->asString());
    if (!stop || *stop <= kNow) fault("a summarised programme that has ended");
  }
  if (!summary.find("icon")->isString()) fault("a summary whose icon is not a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = fixture();
  const GuideTable& table = *f.store;
  const GuideTimeParser parser;
  FuzzedDataProvider input(data, size);
  const int64_t page = input.ConsumeIntegral<int64_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();

  const Value paged = pageOfChannels(f.store, page, kNow, parser);
  if (paged.asList().size() > static_cast<size_t>(kPageSize)) fault("a page of more than 20");
  if (page < 0 && !paged.asList().empty()) fault("a negative page that is not empty");
  size_t last = 0;
  for (const Value& summary : paged.asList()) {
    checkSummary(summary, parser);
    size_t at = positionOf(table, summary);
    if (static_cast<int64_t>(at) / kPageSize != page) fault("a summary from another page");
    if (at < last) fault("a page out of store order");
    last = at;
  }

  const Value found = searchChannels(f.store, text, kNow, parser);
  std::vector<bool> inAnswer(table.size(), false);
  last = 0;
  for (const Value& summary : found.asList()) {
    checkSummary(summary, parser);
    size_t at = positionOf(table, summary);
    if (at < last || (at == last && inAnswer[at])) fault("a search answer out of store order");
    inAnswer[at] = true;
    last = at;
  }
  if (!text.empty() && unicode::isAscii(text)) {
    std::string needle = text;
    for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = 0; at < table.size(); ++at) {
      if (!f.asciiQualifies[at]) continue;
      bool expected = f.lowerNames[at].find(needle) != std::string::npos;
      if (expected != inAnswer[at]) fault("search disagrees with a plain lowercase substring test");
    }
  }

  const Value channel = findChannel(f.store, text);
  if (!channel.isNull() &&
      unicode::canonicalKey(channel.find("id")->asString()) != unicode::canonicalKey(text)) {
    fault("found a channel whose id is not the text");
  }
  const Value current = currentProgramme(f.store, text, kNow, parser);
  if (!current.isNull()) {
    if (channel.isNull()) fault("a current programme of a channel that is not there");
    auto start = parser.parse(current.find("start")->asString());
    auto stop = parser.parse(current.find("stop")->asString());
    if (!start || !stop || !(*start < kNow && kNow < *stop))
      fault("a current programme not on air");
  }
  return 0;
}
