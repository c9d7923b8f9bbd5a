// One body read two ways, for the checks that the parallel reading of a guide gives exactly what
// one sequential parser gives: the sequential XmltvReader with one EpgListBuilder, and the
// GuideBodyReader that the load uses (decompressing on its own thread, parsing in pieces). No
// test framework here: the body fuzzer uses it too.
#pragma once

#include <limits>
#include <span>
#include <string>
#include <vector>

#include "guide/loading/epg_list_builder.h"
#include "guide/loading/guide_body_reader.h"
#include "guide/loading/xmltv_reader.h"

namespace quillmoor::guide::testkit {

// A read's outcome in comparable form: the failure, or each entry's key and its map as JSON.
struct ReadResult {
  std::string error;  // empty when read
  std::vector<std::string> entries;
  // What the load's figures say of the read (GuideBodyReader only; not compared by ==).
  std::string figures;

  bool operator==(const ReadResult& other) const {
    return error == other.error && entries == other.entries;
  }
  std::string describe() const {
    if (!error.empty()) return "failed: " + error;
    std::string text = std::to_string(entries.size()) + " entries";
    for (size_t i = 0; i < entries.size() && i < 3; ++i) text += "\n  " + entries[i].substr(0, 300);
    return text;
  }
};

inline ReadResult resultOf(std::vector<GuideEntry> entries) {
  ReadResult result;
  for (const GuideEntry& e : entries) result.entries.push_back(e.key + " " + e.channel.toJson());
  return result;
}

// Every figure but the bytes received, which differ between a compressed body and its document;
// for a failed read the bytes of XML, which tell how far reading ran ahead of the failure; and the
// failing line's excerpt (see below).
inline std::string figuresText(const DocumentFigures& d, const RecordFigures& f, bool failed) {
  std::string text = "encoding " + d.encoding;
  if (!failed) text += ", xml " + std::to_string(d.bytesOfXml);
  if (d.failurePlace) {
    // The excerpt is what expat still holds of the line, which depends on where its buffer began.
    text += ", failed at " + std::to_string(d.failurePlace->line) + ":" +
            std::to_string(d.failurePlace->column);
  }
  text += "\nchannels " + std::to_string(f.channelsDeclared) + " declared, " +
          std::to_string(f.duplicateChannelIds) + " duplicate:";
  for (const std::string& id : f.declaredIds) text += " " + id;
  text += "\nprogrammes " + std::to_string(f.programmesRead) + " read, " +
          std::to_string(f.programmesKept) + " kept, " + std::to_string(f.droppedEnded) +
          " ended, " + std::to_string(f.droppedStopNotATime) + " no stop, " +
          std::to_string(f.droppedChannelNotDeclared) + " undeclared:";
  for (const auto& [id, count] : f.topUndeclared) text += " " + id + "=" + std::to_string(count);
  for (const auto& w : f.watched) {
    text += "\nwatched " + w.id + ": " + std::to_string(w.read) + " " + std::to_string(w.ended) +
            " " + std::to_string(w.stopNotATime) + " " + std::to_string(w.notEnded);
  }
  return text;
}

inline ReadResult readSequentially(std::span<const char> body, Instant now, size_t blockSize,
                                   uint64_t maxTokenBytes = std::numeric_limits<uint64_t>::max()) {
  EpgListBuilder builder(now);
  XmltvReader reader(RecordSink{[&](Channel c) { builder.addChannel(std::move(c)); },
                                [&](const Programme& p) { builder.addProgramme(p); }},
                     blockSize, maxTokenBytes);
  reader.feed(body);
  if (!reader.finish()) return ReadResult{*reader.error(), {}, {}};
  return resultOf(builder.finishEntries());
}

// Fed in chunks of `chunk` bytes, as a transfer would.
inline ReadResult readInPieces(std::span<const char> body, Instant now, ParallelReadOptions options,
                               size_t chunk = 4096) {
  GuideBodyReader reader(now, options);
  for (size_t at = 0; at < body.size(); at += chunk) {
    reader.feed(body.subspan(at, std::min(chunk, body.size() - at)));
  }
  BodyRead read = reader.finish();
  ReadResult result;
  if (const std::string* error = read.failure()) {
    result.error = *error;
  } else {
    result = resultOf(std::move(std::get<std::vector<GuideEntry>>(read.entries)));
  }
  result.figures = figuresText(read.document, read.records, !result.error.empty());
  return result;
}

}  // namespace quillmoor::guide::testkit
