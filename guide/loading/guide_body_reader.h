// Reads a guide's body, as the transfer delivers it, into the entries to store.
//
// A gzip or xz body (told by its first bytes) is decompressed on a thread of its own, pipelined
// with the parsers: the transfer hands its chunks over and goes on receiving. The decoded body is
// read by a ParallelXmltvReader (parallel_xmltv_reader.h). The outcome is the one XmltvReader
// gives for the same body: the same entries, or the same failure description.
//
// Memory: at most an eighth of the options' bytesInFlight (never more than kMaxQueuedBytes) of
// compressed body wait for the decompressor (feed blocks beyond), plus what the xz decoder holds
// (xml/body_decoder.h: its threads, as many as the parsers, hold at most bytesInFlight) and what
// the parallel reader holds; all are charged to the options' memory account.
// Once it is spent, nothing more is decompressed (the queued bytes are dropped), feed answers
// false, and finish gives the budget's read failure.
//
// Failures: finish alone decides how a read ends (the layers below only stop), and the first
// failure seen is the one it reports. A budget spent before the body failed is the budget's
// failure, though the compressed body is then left unfinished (and would be found cut short); a
// body that could not be decompressed before the budget was spent fails as such; a budget spent
// by the end is the budget's failure, whatever the document gave.
//
// Threads: feed is called by one thread at a time (the transfer's), finish once after the last
// feed, from any thread; the reader's own threads end in finish or on destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "guide/loading/body_read.h"
#include "guide/loading/parallel_xmltv_reader.h"
#include "platform/foundation/clock.h"

namespace quillmoor::guide {

class GuideBodyReader {
 public:
  static constexpr size_t kMaxQueuedBytes = 1 << 20;

  GuideBodyReader(Instant loadTime, ParallelReadOptions options);
  ~GuideBodyReader();
  GuideBodyReader(const GuideBodyReader&) = delete;
  GuideBodyReader& operator=(const GuideBodyReader&) = delete;

  // False once the body has failed for good (it cannot be decompressed, or it is not
  // well-formed); finish then gives the failure at once, and more bytes change nothing.
  bool feed(std::span<const char> bytes);
  // The failure's description, or the entries in store order; and what the read saw
  // (load_figures.h), in its parts: the records' (channels and programmes), the document's (bytes
  // after decompression, declared encoding and, for a document that is not well-formed, where it
  // failed) and the body's own (its compression). Once.
  BodyRead finish();
  // An estimate of the memory the records read so far hold (EpgListBuilder::heldBytes), and the
  // programmes read so far. Any thread.
  uint64_t heldBytes() const;
  uint64_t programmesRead() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmoor::guide
