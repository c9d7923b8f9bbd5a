/*
 * Gathers what a guide load counted and what the store now holds into one GuideCheck, then writes
 * it as labelled text or as a JSON object. checkGuide does the gathering: it settles the outcome,
 * accounts for the programmes read, asks the guide queries about the store and runs checkId for
 * each requested id. checkText and checkJson only read the finished GuideCheck, so both tell the
 * same facts, and both rest on whyNotShown for reasons and on bodySourceName for where the body
 * came from. The time comes in as `now` and travels inside the check; nothing here reads the
 * clock.
 */
#include "tools/guide_check.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "command_line/standard_input_file.h"
#include "guide/queries/guide_queries.h"
#include "guide/time/guide_time_parser.h"
#include "platform/compression/format.h"
#include "platform/console/number_text.h"
#include "platform/console/terminal_text.h"
#include "platform/foundation/unicode_text.h"
#include "platform/foundation/value_source.h"
#include "platform/net/url.h"

namespace quillmoor::tools {

namespace {

using console::plural;
using console::thousands;
using guide::GuideLoadFigures;
using guide::GuideLoadOutcome;
using guide::GuideSnapshot;
using guide::GuideTimeParser;

// Case and spaces ignored, canonical form taken: how a person compares two ids by eye.
std::string looseKey(std::string_view id) {
  // Blanks are dropped after the folding, and only the space and the tab count as blanks. checkId
  // uses this key to suggest look-alikes, never to accept an id as declared.
  std::string folded = unicode::foldForSearch(id);
  std::erase_if(folded, [](char c) { return c == ' ' || c == '\t'; });
  return folded;
}

// A stored guide's outcome is settled by the store (stored or nothing stored).
CheckOutcome outcomeOf(const GuideLoadOutcome& outcome) {
  // No failure kind means stored, even if the store turns out empty; checkGuide changes that case
  // to kNothingStored once it has counted the channels.
  const std::optional<guide::LoadFailureKind> failure = outcome.failureKind();
  if (!failure) return CheckOutcome::kStored;
  switch (*failure) {
    case guide::LoadFailureKind::kRefused:
      return CheckOutcome::kNotAUrl;
    case guide::LoadFailureKind::kTransfer:
      return CheckOutcome::kNotLoaded;
    case guide::LoadFailureKind::kRead:
      return CheckOutcome::kUnreadable;
    case guide::LoadFailureKind::kBudget:
      return CheckOutcome::kOverBudget;
  }
  // The switch has no default, so a compiler can warn when a new failure kind lacks a case. This
  // line serves a value outside the enumerators.
  return CheckOutcome::kNotLoaded;
}

// The JSON wording tells kNotAUrl from kNotLoaded. The text report writes both as "not loaded" and
// leaves the difference to the problem that follows on the same line.
struct OutcomeNames {
  const char* json;  // the JSON's "outcome"
  const char* text;  // the report's outcome line
};

OutcomeNames namesOf(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::kStored:
      return {"stored", "stored"};
    case CheckOutcome::kNothingStored:
      return {"nothing stored", "nothing stored"};
    case CheckOutcome::kUnreadable:
      return {"read failed", "could not be read"};
    case CheckOutcome::kOverBudget:
      return {"over budget", "over the memory budget"};
    case CheckOutcome::kNotLoaded:
      return {"not loaded", "not loaded"};
    case CheckOutcome::kNotAUrl:
      return {"not a URL", "not loaded"};
  }
  return {"", ""};
}

// False for the two outcomes in which no document was read: checkText then ends after its outcome
// line, and checkJson writes a null "document". kUnreadable and kOverBudget answer true, so the
// figures counted up to the failure are still reported.
bool documentRead(CheckOutcome outcome) {
  return outcome != CheckOutcome::kNotLoaded && outcome != CheckOutcome::kNotAUrl;
}

// kNothingStored answers false as well, which is why whyNotShown tests for it again inside its
// first branch.
bool anythingStored(CheckOutcome outcome) {
  return outcome == CheckOutcome::kStored;
}

// A missing key and a value that is not a string both end as nullopt before the parser is asked;
// programmeLine writes such a time as "--:--".
std::optional<Instant> timeOf(const Value& programme, std::string_view key,
                              const GuideTimeParser& parser) {
  const Value* text = programme.find(key);
  if (!text || !text->isString()) return std::nullopt;
  return parser.parse(text->asString());
}

CheckedId checkId(const std::string& id, const GuideCheck& check, const GuideSnapshot& store) {
  CheckedId checked;
  checked.id = id;
  // The canonical key decides whether an id is declared. The loose key is tried only where that
  // fails, so a declared id never ends up both as the match and as a look-alike. When several
  // declared ids share the canonical key, declaredAs keeps the last of them.
  const std::string key = unicode::canonicalKey(id);
  const std::string loose = looseKey(id);
  for (const std::string& declared : check.figures.declaredIds) {
    if (unicode::canonicalKey(declared) == key) {
      checked.declaredAs = declared;
    } else if (looseKey(declared) == loose) {
      checked.lookAlikes.push_back(declared);
    }
  }
  // The load's counts are found by the id exactly as asked, not by its canonical key. Without an
  // entry, `programmes` keeps its default figures.
  for (const auto& watched : check.figures.watched) {
    if (watched.id == id) checked.programmes = watched;
  }
  const GuideTimeParser parser;
  const Value channel = guide::findChannel(store, id);
  // Without a stored channel the answer ends here, with kept at 0, onAir and next null and shown
  // false. declaredAs, lookAlikes and the load's counts are already filled in, and whyNotShown
  // explains the id from those.
  if (!channel.isMap()) return checked;
  checked.kept = guide::programmeCount(store, id).value_or(0);
  checked.onAir = guide::currentProgramme(store, id, check.now, parser);
  checked.next = guide::nextProgramme(store, id, check.now, parser);
  // A channel counts as shown when summariseChannel gives a summary for this `now`. Asking that
  // query, rather than counting programmes here, keeps the check in step when its rule changes.
  checked.shown = guide::summariseChannel(channel, check.now, parser).has_value();
  return checked;
}

// "2026-12-14 18:30:00 +0000" in the local time zone.
std::string localText(Instant at) {
  // Whole seconds convert implicitly to the system clock's own time point, which to_time_t takes,
  // whatever finer tick that clock has.
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(at));
  std::tm local{};
  // localtime_r fills the caller's own tm; plain localtime may share one static buffer between
  // threads, and these functions may run on any thread.
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

std::string shortLocal(Instant at) {
  // Sixteen characters keep the date, hour and minute: "2026-12-14 18:30:00 +0000" becomes
  // "2026-12-14 18:30". programmeLine cuts that again at 11 to leave "18:30". Both offsets depend
  // on the layout in localText and on a four-digit year.
  return localText(at).substr(0, 16);
}

// Named apart from std::quoted, which argument-dependent lookup would otherwise pick for a string.
std::string jsonQuoted(std::string_view text) {
  return Value::string(text).toJson();
}

std::string programmeLine(const Value& programme, const GuideTimeParser& parser) {
  std::optional<Instant> start = timeOf(programme, "start", parser);
  std::optional<Instant> stop = timeOf(programme, "stop", parser);
  const Value* title = programme.find("title");
  // Gives "18:30-19:00  News" for a complete programme and "18:30---:--" for one without a usable
  // stop. A title that is absent or not a string is left out together with its two spaces.
  std::string line = (start ? shortLocal(*start).substr(11) : "--:--") + "-" +
                     (stop ? shortLocal(*stop).substr(11) : "--:--");
  if (title && title->isString()) line += "  " + std::string(title->asString());
  return line;
}

std::string percent(size_t part, size_t whole) {
  // No whole means no share to give, and the division by zero is avoided. Otherwise the figure is
  // rounded to a whole percent, so 1 of 3 gives "33 %".
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f %%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// Where the body came from: "file", "standard input", "network", "cache, unchanged", "cache,
// fresh", "cache, kept copy" or "network, resumed".
std::string bodySourceName(const GuideCheck& check) {
  // The url is looked at before the origin, so a file or standard input is named as such whatever
  // bodyOrigin holds. bytesMoved and bodyText compare the returned names letter for letter, and
  // bodyValue writes them into the JSON, so a change of wording here has to be made there too and
  // reaches the JSON's readers.
  if (check.url == kStandardInputName) return "standard input";
  if (check.url.starts_with("file:")) return "file";
  const auto origin = check.figures.bodyOrigin.value_or(UrlSession::BodyOrigin{});
  switch (origin.source) {
    case UrlSession::BodySource::kNetwork:
      return "network";
    case UrlSession::BodySource::kCacheUnchanged:
      return "cache, unchanged";
    case UrlSession::BodySource::kCacheFresh:
      return "cache, fresh";
    case UrlSession::BodySource::kKeptCopy:
      return "cache, kept copy";
    case UrlSession::BodySource::kResumed:
      return "network, resumed";
  }
  return "network";
}

// The body's bytes that crossed the network for this load.
uint64_t bytesMoved(const GuideCheck& check) {
  const std::string source = bodySourceName(check);
  if (source == "network") return check.figures.bytesReceived;
  if (source == "network, resumed") {
    // The body's bytes less those read from the part kept in the cache.
    const uint64_t kept = check.figures.bodyOrigin->bytesKept;
    return check.figures.bytesReceived > kept ? check.figures.bytesReceived - kept : 0;
  }
  // Files, standard input and the three cache sources come here: none of them moved a body byte
  // over the network.
  return 0;
}

// "3 h ago" and the like, as the session's line says it.
std::string agoText(int64_t seconds) {
  // Units are cut down, not rounded: 119 seconds gives "1 min ago". Hours run on to two full days,
  // so 100000 seconds gives "27 h ago", and 172800 is the first value to be told in days, as "2 d
  // ago".
  if (seconds < 60) return std::to_string(seconds) + " s ago";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
  if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h ago";
  return std::to_string(seconds / 86400) + " d ago";
}

// Call this only when bodyOrigin is set, as checkText does: the resumed and kept-copy branches
// dereference it without a test.
std::string bodyText(const GuideCheck& check) {
  const std::string source = bodySourceName(check);
  if (source == "file") return "read from the file";
  if (source == "standard input") return "read from standard input";
  if (source == "network") {
    return "from the network, " + plural(bytesMoved(check), "byte", "bytes") + " moved";
  }
  if (source == "network, resumed") {
    return "resumed: " + plural(bytesMoved(check), "byte", "bytes") +
           " moved from the network after " +
           plural(check.figures.bodyOrigin->bytesKept, "byte", "bytes") +
           " kept in the cache from a transfer cut short";
  }
  if (source == "cache, unchanged") {
    return "from the cache: the server said it is unchanged (HTTP 304), no body byte moved";
  }
  if (source == "cache, kept copy") {
    const UrlSession::BodyOrigin& origin = *check.figures.bodyOrigin;
    return "the copy kept in the cache: " + origin.keptBecause + "; kept " +
           agoText(origin.keptSecondsAgo) + ", no body byte moved";
  }
  // What is left at this point is "cache, fresh". A new name in bodySourceName would also arrive
  // here and be reported as if no request had been made, so it needs its own branch above.
  return "from the cache while fresh: no request made, no byte moved";
}

// The JSON report's "body": where from and the bytes moved, and for a kept copy why and its age.
Value bodyValue(const GuideCheck& check) {
  const std::optional<UrlSession::BodyOrigin>& origin = check.figures.bodyOrigin;
  // A load without an origin gets a null "body", just as checkText then leaves out its body line.
  if (!origin) return Value();
  // These two fields are written for any source. The kept-copy and resumed cases add their own
  // below, so whoever reads the JSON must expect those keys to be absent otherwise.
  std::vector<std::pair<std::string, Value>> fields = {
      {"source", Value::string(bodySourceName(check))},
      {"bytesMoved", Value::integer(static_cast<int64_t>(bytesMoved(check)))}};
  if (origin->source == UrlSession::BodySource::kKeptCopy) {
    fields.emplace_back("keptBecause", Value::string(origin->keptBecause));
    fields.emplace_back("keptSecondsAgo", Value::integer(origin->keptSecondsAgo));
  }
  if (origin->source == UrlSession::BodySource::kResumed) {
    fields.emplace_back("bytesKept", Value::integer(static_cast<int64_t>(origin->bytesKept)));
  }
  return Value::map(std::move(fields));
}

}  // namespace

// The order of the steps matters. The figures and `now` are copied in before checkId runs, because
// it reads both from `check`, and the outcome is final before the command in seeThen is
// considered.
GuideCheck checkGuide(const std::string& url, const GuideLoadOutcome& outcome,
                      const GuideSnapshot& store, Instant now, const std::vector<std::string>& ids,
                      const std::string& program) {
  GuideCheck check;
  check.url = urlForDisplay(url);
  check.outcome = outcomeOf(outcome);
  check.problem = outcome.diagnosticLine();
  check.figures = outcome.figures;
  check.now = now;
  const GuideLoadFigures& f = check.figures;
  // droppedStopMissing is left out of the sum because the reports treat it as a part of
  // droppedStopNotATime, and it would count twice. With 100 read, 60 kept, 30 ended, 4 with a bad
  // stop and 1 on an undeclared channel, 95 are accounted for and notStored is 5. The min holds
  // the unsigned result at 0 should the reasons add up to more than was read.
  const size_t accounted =
      f.programmesKept + f.droppedEnded + f.droppedStopNotATime + f.droppedChannelNotDeclared;
  check.notStored = f.programmesRead - std::min(f.programmesRead, accounted);
  const GuideTimeParser parser;
  // Only a load that stored something has its channels counted. For others channelsStored stays 0,
  // which also skips the coverage query and leaves the span and the on-air count unset.
  if (outcome.stored()) check.channelsStored = static_cast<size_t>(guide::channelCount(store));
  // A load can succeed and still leave no channel. This correction to outcomeOf's answer is what
  // the seeThen block and both reports go by.
  if (outcome.stored() && check.channelsStored == 0) check.outcome = CheckOutcome::kNothingStored;
  if (check.channelsStored > 0) {
    const guide::StoreCoverage coverage = guide::storeCoverage(store, now, parser);
    check.firstStart = coverage.firstStart;
    check.lastStop = coverage.lastStop;
    check.channelsOnAir = coverage.channelsOnAir;
  }
  for (const std::string& id : ids) check.ids.push_back(checkId(id, check, store));
  // Offered only when the span of the ended programmes is known. A guide running from 18:00 to
  // 18:40 is looked at from 18:20, since half of its 40 minutes is less than an hour; one that
  // covers a whole day is looked at one hour in. std::min is given its type because its two
  // durations can have different units.
  if (check.outcome == CheckOutcome::kNothingStored && f.endedFrom && f.endedUntil) {
    // An hour into the guide (or half way through a shorter one): most channels on air, the rest
    // of the guide still to come.
    const Instant then =
        *f.endedFrom + std::min<std::chrono::microseconds>(std::chrono::hours(1),
                                                           (*f.endedUntil - *f.endedFrom) / 2);
    const std::string tool = program.empty() ? "quillmoor-guide" : program;
    // Standard input cannot be read a second time, so its advice begins with saving it to a file.
    // The time from guideTimeText contains a space, so shellWord always puts it in quotes.
    check.seeThen =
        url == kStandardInputName
            ? "keep standard input in a file (... > guide.xml), then: " + shellWord(tool) +
                  " --at " + shellWord(guideTimeText(then)) + " guide.xml check"
            : shellWord(tool) + " --at " + shellWord(guideTimeText(then)) + " " +
                  shellWord(check.url) + " check";
  }
  return check;
}

std::string guideTimeText(Instant at) {
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(at));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  // The offset is fixed text, which is right only because gmtime_r supplied UTC fields. 18:30 UTC
  // on 14 December 2026 becomes "20261214183000 +0000".
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
  return text;
}

std::string shellWord(std::string_view text) {
  // Empty text is not plain, since an unquoted empty word would vanish from the command. Any
  // character outside letters, digits and this list, such as a space, "$" or "~", leads to quotes.
  // The cast is needed because isalnum is undefined for the negative values a char can hold for
  // non-ASCII bytes.
  const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_./:%@+=,-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string word = "'";
  // Nothing can be escaped inside single quotes, so a quote in the text closes the word, adds an
  // escaped quote and opens the word again: it's becomes 'it'\''s'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Reasons are tested from the widest to the narrowest: the load, the declaration, programmes that
// name the channel, their times, and last how many are still to come. The first that holds is the
// answer, so moving a test changes the sentence for an id with several causes.
std::string whyNotShown(const GuideCheck& check, const CheckedId& id) {
  if (id.shown) return "";
  const auto& p = id.programmes;
  if (!anythingStored(check.outcome)) {
    // A declared id in a guide that stored nothing gets no answer in this branch. It goes on to
    // the programme counts below, which can say why none of its own was kept.
    if (check.outcome == CheckOutcome::kNothingStored) {
      if (!id.declaredAs) return "the guide declares no channel with this id, and stored nothing";
    } else {
      return std::string("the guide was not stored (") + namesOf(check.outcome).text + ")";
    }
  }
  if (!id.declaredAs) {
    std::string why = check.figures.channelsDeclared == 0
                          ? "the guide declares no channel at all"
                          : "the guide declares no channel with this id";
    // Programmes may name a channel that the guide does not declare. With three of them the
    // sentence goes on ", although 3 of its programmes name it", where "its" means the guide's.
    if (p.read) {
      why += ", although " + std::to_string(p.read) +
             (p.read == 1 ? " of its programmes names it" : " of its programmes name it");
    }
    if (!id.lookAlikes.empty()) why += "; ids differ in letter case or spaces";
    return why;
  }
  if (p.read == 0) return "the channel is declared but no programme names it";
  // The ended count is written even when it is 0; programmes with a bad stop are mentioned only if
  // there are some.
  if (id.kept == 0) {
    std::string why = "none of its " + std::to_string(p.read) +
                      " programmes is kept: " + std::to_string(p.ended) + " had already ended";
    if (p.stopNotATime) {
      why += ", " + std::to_string(p.stopNotATime) + " with a stop missing or not a time";
    }
    return why;
  }
  // What remains is a declared channel with at least one kept programme that still got no summary.
  return "fewer than two of its programmes are still to come (pages and search show a channel "
         "only while two are)";
}

std::string checkText(const GuideCheck& check) {
  const GuideLoadFigures& f = check.figures;
  GuideTimeParser parser;
  std::string out;
  // Pads the label to 12 columns; a longer label is kept whole, because the size never goes below
  // its own length. Ids, titles and excerpts taken from the guide pass through textForTerminal
  // here, so any new output that quotes the guide belongs in this helper and not directly in
  // `out`.
  auto line = [&out](const std::string& label, const std::string& text) {
    std::string padded = label;
    padded.resize(std::max<size_t>(label.size(), 12), ' ');
    out += console::textForTerminal(padded + text) + "\n";
  };
  line("guide", check.url);
  line("checked at", localText(check.now));
  const char* outcome = namesOf(check.outcome).text;
  // With no document read, the report is just the guide, the time and the outcome; requested ids
  // get no section. checkJson does list them in this case.
  if (!documentRead(check.outcome)) {
    // The inner parentheses make ": " join a std::string first. `outcome` is a plain char pointer,
    // and two of those cannot be added.
    line("outcome", outcome + (": " + check.problem.value_or("")));
    return out;
  }
  if (f.bodyOrigin) line("body", bodyText(check));
  // The body's bytes, wherever they came from (the body line says where).
  std::string document = plural(f.bytesReceived, "byte", "bytes");
  // A compressed body gets two sizes, as received and unpacked; otherwise the one count is enough.
  if (f.compression != compression::Format::kPlain &&
      f.compression != compression::Format::kUndecided) {
    document += ", " + std::string(compression::formatName(f.compression)) + "-compressed, " +
                thousands(f.bytesOfXml) + " bytes of XML";
  } else {
    document += ", not compressed";
  }
  document += ", encoding " + (f.encoding.empty() ? "not declared (read as UTF-8)" : f.encoding);
  line("document", document);
  if (check.outcome == CheckOutcome::kNothingStored) {
    line("outcome", std::string(outcome) + ": no declared channel kept a programme");
  } else {
    line("outcome", outcome + (check.problem ? ": " + *check.problem : ""));
  }
  // The empty label turns into twelve spaces, which places the excerpt under the outcome's text.
  if (f.failurePlace && !f.failurePlace->excerpt.empty()) {
    line("", "line " + std::to_string(f.failurePlace->line) + ": " + f.failurePlace->excerpt);
  }
  // plural gets the same word twice, as only the formatted number in front of it varies. With 120
  // entries in declaredIds and 100 channels stored, the line ends in "20 with no kept programme";
  // the min stops the unsigned difference from wrapping below 0.
  line("channels",
       plural(f.channelsDeclared, "declared", "declared") + " (" +
           plural(f.duplicateChannelIds, "duplicate id", "duplicate ids") + "), " +
           thousands(check.channelsStored) + " stored, " +
           thousands(f.declaredIds.size() - std::min(f.declaredIds.size(), check.channelsStored)) +
           " with no kept programme");
  // Bad stops are shown as two separate groups: 7 in droppedStopNotATime with 5 in
  // droppedStopMissing reads "5 stop missing, 2 stop not a time". Stops before their start are a
  // part of the ended ones and so stand in brackets behind them.
  line(
      "programmes",
      thousands(f.programmesRead) + " read, " + thousands(f.programmesKept) +
          " kept; dropped: " + thousands(f.droppedEnded) + " already ended" +
          (f.endedStopBeforeStart
               ? " (" + thousands(f.endedStopBeforeStart) +
                     " of them stop before they start: a stop past midnight written with the "
                     "start's date?)"
               : "") +
          ", " + thousands(f.droppedStopMissing) + " stop missing, " +
          thousands(f.droppedStopNotATime - std::min(f.droppedStopNotATime, f.droppedStopMissing)) +
          " stop not a time, " + thousands(f.droppedChannelNotDeclared) + " channel not declared" +
          (check.notStored ? ", " + thousands(check.notStored) + " not stored (" + outcome + ")"
                           : ""));
  // Quoting the ids makes a stray space at either end visible.
  if (!f.topUndeclared.empty()) {
    std::string ids;
    for (const auto& [id, count] : f.topUndeclared) {
      ids += (ids.empty() ? "" : ", ") + jsonQuoted(id) + " " + thousands(count);
    }
    line("undeclared", ids);
  }
  if (check.firstStart && check.lastStop) {
    line("kept span", shortLocal(*check.firstStart) + " to " + shortLocal(*check.lastStop));
  }
  // Written only when nothing was kept, whereas checkJson gives "endedSpan" whenever both ends are
  // known.
  if (f.programmesKept == 0 && f.endedFrom && f.endedUntil) {
    line("ended span", shortLocal(*f.endedFrom) + " to " + shortLocal(*f.endedUntil) +
                           ": every programme had ended by " + shortLocal(check.now));
  }
  if (!check.seeThen.empty()) line("see them", check.seeThen);
  // A guide that was unreadable or over budget gets no on-air line at all.
  if (check.outcome == CheckOutcome::kStored) {
    line("on air now", thousands(check.channelsOnAir) + " of " +
                           plural(check.channelsStored, "stored channel", "stored channels") +
                           " (" + percent(check.channelsOnAir, check.channelsStored) + ")");
  } else if (check.outcome == CheckOutcome::kNothingStored) {
    line("on air now", "nothing: no channel is stored");
  }
  for (const CheckedId& id : check.ids) {
    out += "\n";
    line("channel", jsonQuoted(id.id));
    if (id.declaredAs) {
      // A canonical match can be spelled differently from the id as asked; the guide's own
      // spelling is then shown.
      line("declared", id.declaredAs == id.id ? "yes" : "yes, as " + jsonQuoted(*id.declaredAs));
    } else {
      std::string similar;
      for (const std::string& other : id.lookAlikes)
        similar += (similar.empty() ? "" : ", ") + jsonQuoted(other);
      line("declared", similar.empty() ? "no"
                                       : "no; declared ids that differ only in letter "
                                         "case or spaces: " +
                                             similar);
    }
    // For a single channel, missing stops and stops that are not a time form one number, unlike in
    // the guide's own programmes line.
    line("programmes", thousands(id.programmes.read) + " in the guide, " + thousands(id.kept) +
                           " kept (" + thousands(id.programmes.ended) + " ended, " +
                           thousands(id.programmes.stopNotATime) + " stop missing or not a time)");
    line("on air", id.onAir.isNull() ? "nothing" : programmeLine(id.onAir, parser));
    line("next", id.next.isNull() ? "nothing" : programmeLine(id.next, parser));
    line("shown", id.shown ? "yes, in pages and search" : "no: " + whyNotShown(check, id));
  }
  return out;
}

std::string checkJson(const GuideCheck& check) {
  const GuideLoadFigures& f = check.figures;
  // Value takes signed integers, so the unsigned counts are converted here in one place; they keep
  // their value up to 2^63 - 1.
  auto integer = [](uint64_t n) { return Value::integer(static_cast<int64_t>(n)); };
  auto textOrNull = [](const std::optional<std::string>& text) {
    return text ? Value::string(*text) : Value();
  };
  // A default Value is null, and stays so unless the load noted where it failed.
  Value failure;
  if (f.failurePlace) {
    failure = Value::map({{"line", Value::integer(f.failurePlace->line)},
                          {"column", Value::integer(f.failurePlace->column)},
                          {"excerpt", Value::string(f.failurePlace->excerpt)}});
  }
  std::vector<Value> undeclared;
  for (const auto& [id, count] : f.topUndeclared) {
    undeclared.push_back(Value::map({{"id", Value::string(id)}, {"programmes", integer(count)}}));
  }
  std::vector<Value> ids;
  for (const CheckedId& id : check.ids) {
    std::vector<Value> lookAlikes;
    for (const std::string& other : id.lookAlikes) lookAlikes.push_back(Value::string(other));
    // onAir and next go in as whole programme values, not as the short line of the text report.
    // "why" is written for a shown id too, as null.
    ids.push_back(Value::map({
        {"id", Value::string(id.id)},
        {"declared", Value::boolean(id.declaredAs.has_value())},
        {"declaredAs", textOrNull(id.declaredAs)},
        {"lookAlikes", Value::list(std::move(lookAlikes))},
        {"programmes", integer(id.programmes.read)},
        {"ended", integer(id.programmes.ended)},
        {"stopNotATime", integer(id.programmes.stopNotATime)},
        {"kept", integer(id.kept)},
        {"onAir", id.onAir},
        {"next", id.next},
        {"shown", Value::boolean(id.shown)},
        {"why", id.shown ? Value() : Value::string(whyNotShown(check, id))},
    }));
  }
  const bool read = documentRead(check.outcome);
  // The top-level keys are the same for every outcome, with null where there is nothing to tell.
  // The numbers under "dropped" must not simply be added up: "stopMissing" is already within
  // "stopNotATime", which here is the full count, and "stopBeforeStart" is within "ended".
  Value report = Value::map({
      {"guide", Value::string(check.url)},
      {"checkedAt", Value::string(localText(check.now))},
      {"outcome", Value::string(namesOf(check.outcome).json)},
      {"problem", textOrNull(check.problem)},
      {"body", bodyValue(check)},
      {"document",
       read ? Value::map({{"bytesReceived", integer(f.bytesReceived)},
                          {"compression", Value::string(compression::formatName(f.compression))},
                          {"bytesOfXml", integer(f.bytesOfXml)},
                          {"encoding", f.encoding.empty() ? Value() : Value::string(f.encoding)},
                          {"failure", failure}})
            : Value()},
      {"channels", Value::map({{"declared", integer(f.channelsDeclared)},
                               {"duplicateIds", integer(f.duplicateChannelIds)},
                               {"stored", integer(check.channelsStored)},
                               {"withoutKeptProgramme",
                                integer(f.declaredIds.size() -
                                        std::min(f.declaredIds.size(), check.channelsStored))}})},
      {"programmes",
       Value::map(
           {{"read", integer(f.programmesRead)},
            {"kept", integer(f.programmesKept)},
            {"dropped", Value::map({{"ended", integer(f.droppedEnded)},
                                    {"stopNotATime", integer(f.droppedStopNotATime)},
                                    {"channelNotDeclared", integer(f.droppedChannelNotDeclared)},
                                    {"notStored", integer(check.notStored)},
                                    {"stopMissing", integer(f.droppedStopMissing)},
                                    {"stopBeforeStart", integer(f.endedStopBeforeStart)}})},
            {"undeclaredChannels", Value::list(std::move(undeclared))}})},
      {"keptSpan", check.firstStart && check.lastStop
                       ? Value::map({{"from", Value::string(localText(*check.firstStart))},
                                     {"to", Value::string(localText(*check.lastStop))}})
                       : Value()},
      {"endedSpan", f.endedFrom && f.endedUntil
                        ? Value::map({{"from", Value::string(localText(*f.endedFrom))},
                                      {"to", Value::string(localText(*f.endedUntil))}})
                        : Value()},
      {"seeThen", check.seeThen.empty() ? Value() : Value::string(check.seeThen)},
      {"onAirNow", Value::map({{"channels", integer(check.channelsOnAir)},
                               {"of", integer(check.channelsStored)}})},
      {"ids", Value::list(std::move(ids))},
  });
  return report.toJson() + "\n";
}

}  // namespace quillmoor::tools
