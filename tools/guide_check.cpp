#include "tools/guide_check.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "guide/queries/guide_queries.h"
#include "guide/time/guide_time_parser.h"
#include "platform/console/number_text.h"
#include "platform/foundation/unicode_text.h"
#include "platform/foundation/url.h"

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
  std::string folded = unicode::foldForSearch(id);
  std::erase_if(folded, [](char c) { return c == ' ' || c == '\t'; });
  return folded;
}

std::string outcomeName(const GuideLoadOutcome& outcome) {
  if (outcome.stored()) return "stored";
  if (outcome.readFailed()) return "read failed";
  if (outcome.rejected()) return "not a URL";
  return "not loaded";
}

std::span<const Value> programmesOf(const Value& channel) {
  const Value* list = channel.find("programmes");
  return list ? list->asList() : std::span<const Value>();
}

std::optional<Instant> timeOf(const Value& programme, std::string_view key,
                              const GuideTimeParser& parser) {
  const Value* text = programme.find(key);
  if (!text || !text->isString()) return std::nullopt;
  return parser.parse(text->asString());
}

void checkId(CheckedId& checked, const GuideCheck& check, const GuideSnapshot& store) {
  const GuideLoadFigures& figures = check.figures;
  const std::string key = unicode::canonicalKey(checked.id);
  const std::string loose = looseKey(checked.id);
  for (const std::string& declared : figures.declaredIds) {
    if (unicode::canonicalKey(declared) == key) {
      checked.declaredAs = declared;
    } else if (looseKey(declared) == loose) {
      checked.lookAlikes.push_back(declared);
    }
  }
  for (const auto& watched : figures.watched) {
    if (watched.id == checked.id) checked.programmes = watched;
  }
  GuideTimeParser parser;
  if (store && !store->empty()) {
    Value channel = guide::findChannel(store, checked.id);
    if (channel.isMap()) {
      for (const Value& programme : programmesOf(channel)) {
        ++checked.kept;
        std::optional<Instant> start = timeOf(programme, "start", parser);
        std::optional<Instant> stop = timeOf(programme, "stop", parser);
        if (!start || !stop) continue;
        if (*start <= check.now && check.now < *stop && checked.onAir.isNull()) {
          checked.onAir = programme;
        } else if (*start > check.now) {
          const Value* best = checked.next.isNull() ? nullptr : &checked.next;
          if (!best || *start < *timeOf(*best, "start", parser)) checked.next = programme;
        }
      }
      checked.shown = guide::summariseChannel(channel, check.now, parser).has_value();
    }
  }
  if (checked.shown) return;
  const auto& p = checked.programmes;
  const std::string unreadable =
      p.stopNotATime ? ", " + std::to_string(p.stopNotATime) + " with a stop missing or not a time"
                     : "";
  if (!check.outcome.starts_with("stored")) {
    checked.why = "the guide was not stored (" + check.outcome + ")";
  } else if (!checked.declaredAs) {
    checked.why = "the guide declares no channel with this id";
    if (p.read) {
      checked.why += ", although " + std::to_string(p.read) + " of its programmes name it";
    }
    if (!checked.lookAlikes.empty()) checked.why += "; ids differ in letter case or spaces";
  } else if (p.read == 0) {
    checked.why = "the channel is declared but no programme names it";
  } else if (checked.kept == 0) {
    checked.why = "none of its " + std::to_string(p.read) +
                  " programmes is kept: " + std::to_string(p.ended) + " had already ended" +
                  unreadable;
  } else {
    checked.why =
        "fewer than two of its programmes are still to come (pages and search show a "
        "channel only while two are)";
  }
}

// "2026-12-14 18:30:00 +0000" in the local time zone.
std::string localText(Instant at) {
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(at));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

std::string shortLocal(Instant at) {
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
  std::string line = (start ? shortLocal(*start).substr(11) : "--:--") + "-" +
                     (stop ? shortLocal(*stop).substr(11) : "--:--");
  if (title && title->isString()) line += "  " + std::string(title->asString());
  return line;
}

std::string percent(size_t part, size_t whole) {
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f %%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace

GuideCheck checkGuide(const std::string& url, const GuideLoadOutcome& outcome,
                      const GuideSnapshot& store, Instant now,
                      const std::vector<std::string>& ids) {
  GuideCheck check;
  check.url = urlForDisplay(url);
  check.outcome = outcomeName(outcome);
  check.problem = outcome.diagnosticLine();
  check.figures = outcome.figures;
  check.now = now;
  GuideTimeParser parser;
  if (outcome.stored() && store) {
    check.channelsStored = store->size();
    for (const guide::StoreEntry& entry : store->entries()) {
      bool onAir = false;
      for (const Value& programme : programmesOf(entry.channel)) {
        std::optional<Instant> start = timeOf(programme, "start", parser);
        std::optional<Instant> stop = timeOf(programme, "stop", parser);
        if (start && (!check.firstStart || *start < *check.firstStart)) check.firstStart = start;
        if (stop && (!check.lastStop || *stop > *check.lastStop)) check.lastStop = stop;
        if (start && stop && *start <= now && now < *stop) onAir = true;
      }
      if (onAir) ++check.channelsOnAir;
    }
  }
  for (const std::string& id : ids) {
    CheckedId checked;
    checked.id = id;
    checkId(checked, check, store);
    check.ids.push_back(std::move(checked));
  }
  return check;
}

std::string checkText(const GuideCheck& check) {
  const GuideLoadFigures& f = check.figures;
  GuideTimeParser parser;
  std::string out;
  auto line = [&out](const std::string& label, const std::string& text) {
    std::string padded = label;
    padded.resize(std::max<size_t>(label.size(), 12), ' ');
    out += padded + text + "\n";
  };
  line("guide", check.url);
  line("checked at", localText(check.now));
  if (check.outcome == "not a URL" || check.outcome == "not loaded") {
    line("outcome", "not loaded: " + check.problem.value_or(""));
    return out;
  }
  std::string document = plural(f.bytesReceived, "byte", "bytes") + " received";
  if (f.compression == "gzip" || f.compression == "xz") {
    document += ", " + f.compression + "-compressed, " + thousands(f.bytesOfXml) + " bytes of XML";
  } else {
    document += ", not compressed";
  }
  document += ", encoding " + (f.encoding.empty() ? "not declared (read as UTF-8)" : f.encoding);
  line("document", document);
  if (check.outcome == "read failed") {
    line("outcome", "could not be read: " + check.problem.value_or(""));
    if (f.failurePlace && !f.failurePlace->excerpt.empty()) {
      line("", "line " + std::to_string(f.failurePlace->line) + ": " + f.failurePlace->excerpt);
    }
  } else {
    line("outcome", "stored");
  }
  line("channels",
       plural(f.channelsDeclared, "declared", "declared") + " (" +
           plural(f.duplicateChannelIds, "duplicate id", "duplicate ids") + "), " +
           thousands(check.channelsStored) + " stored, " +
           thousands(f.declaredIds.size() - std::min(f.declaredIds.size(), check.channelsStored)) +
           " with no kept programme");
  line("programmes", thousands(f.programmesRead) + " read, " + thousands(f.programmesKept) +
                         " kept; dropped: " + thousands(f.droppedEnded) + " already ended, " +
                         thousands(f.droppedStopNotATime) + " stop missing or not a time, " +
                         thousands(f.droppedChannelNotDeclared) + " channel not declared");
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
  if (check.outcome == "stored") {
    line("on air now", thousands(check.channelsOnAir) + " of " +
                           plural(check.channelsStored, "stored channel", "stored channels") +
                           " (" + percent(check.channelsOnAir, check.channelsStored) + ")");
  }
  for (const CheckedId& id : check.ids) {
    out += "\n";
    line("channel", jsonQuoted(id.id));
    if (id.declaredAs) {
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
    line("programmes", thousands(id.programmes.read) + " in the guide, " + thousands(id.kept) +
                           " kept (" + thousands(id.programmes.ended) + " ended, " +
                           thousands(id.programmes.stopNotATime) + " stop missing or not a time)");
    line("on air", id.onAir.isNull() ? "nothing" : programmeLine(id.onAir, parser));
    line("next", id.next.isNull() ? "nothing" : programmeLine(id.next, parser));
    line("shown", id.shown ? "yes, in pages and search" : "no: " + id.why);
  }
  return out;
}

std::string checkJson(const GuideCheck& check) {
  const GuideLoadFigures& f = check.figures;
  auto integer = [](uint64_t n) { return Value::integer(static_cast<int64_t>(n)); };
  auto textOrNull = [](const std::optional<std::string>& text) {
    return text ? Value::string(*text) : Value();
  };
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
        {"why", id.shown ? Value() : Value::string(id.why)},
    }));
  }
  const bool read = check.outcome == "stored" || check.outcome == "read failed";
  Value report = Value::map({
      {"guide", Value::string(check.url)},
      {"checkedAt", Value::string(localText(check.now))},
      {"outcome", Value::string(check.outcome)},
      {"problem", textOrNull(check.problem)},
      {"document",
       read ? Value::map({{"bytesReceived", integer(f.bytesReceived)},
                          {"compression", Value::string(f.compression)},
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
                                    {"channelNotDeclared", integer(f.droppedChannelNotDeclared)}})},
            {"undeclaredChannels", Value::list(std::move(undeclared))}})},
      {"keptSpan", check.firstStart && check.lastStop
                       ? Value::map({{"from", Value::string(localText(*check.firstStart))},
                                     {"to", Value::string(localText(*check.lastStop))}})
                       : Value()},
      {"onAirNow", Value::map({{"channels", integer(check.channelsOnAir)},
                               {"of", integer(check.channelsStored)}})},
      {"ids", Value::list(std::move(ids))},
  });
  return report.toJson() + "\n";
}

}  // namespace quillmoor::tools
