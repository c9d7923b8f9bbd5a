// Reads a decoded XMLTV body on several parsers at once, with the outcome of one sequential read.
//
// The body is cut into pieces before the `programme` and `channel` elements, the children of the
// root: at the starts of the lines they open, or just after the tag before them in a guide written
// on one line (internal/piece_cutter.h). Each piece is parsed by a parser of its own, after the
// document's prologue (so it is read in the document's encoding and declarations) and before a
// closing root tag; the pieces' records are merged in document order.
//
// Whatever a piece meets, the outcome is the one a single sequential read gives, error text and
// position included: when a piece fails (its cut fell inside a comment, a CDATA section, a nested
// element..., or the document is faulty there), when no cut can be found within a bounded length,
// or when the encoding cannot be cut safely (UTF-16), the body is read sequentially from the start
// of that piece on, by a parser placed exactly where one sequential parser would stand at that
// point: after the prologue, on the same line and column, having seen what the earlier pieces
// held.
//
// Memory: at most `maxPiecesInFlight` pieces are held at once (feed blocks until a parser is
// free); the document is never held whole. fitToBudget sizes the pieces and their number from
// the bytes a load may keep in flight, which follow from its budget and its document's size, not
// from the cores. With a memory account (ParallelReadOptions::memory),
// everything the reader holds is charged to it: the bytes not yet cut, the pieces and their
// records until they are merged, the merged records, the text being gathered and the token the
// XML parser holds. Once the account is spent, by the reader or anyone, no more bytes are parsed:
// feed answers false, the parsers leave the pieces they have not begun, and finish ends them and
// frees what was read. What finish gives then is not the read's end: the body reader, which
// decides how a read ends, reports the budget's failure (guide_body_reader.h).
//
// Tokens: a token longer than `maxTokenBytes` ends the document as a read failure naming the
// limit and the line (see platform/xml/xml_stream_reader.h), in parallel as in sequence. Threads:
// feed and finish are called by one thread at a time; the pieces are parsed on at most `parsers`
// of the process's parser threads (internal/parser_threads.h), which every read shares; finish
// and the destructor return once none of them works for this read any more. With one parser it
// reads sequentially on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "guide/loading/body_read.h"
#include "guide/loading/load_outcome.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/memory_account.h"

namespace quillmoor::guide {

struct ParallelReadOptions {
  int parsers = 1;
  // Channel ids whose programmes are counted one by one (GuideLoadFigures::watched).
  std::vector<std::string> watchedIds;
  size_t pieceBytes = 1 << 20;  // a piece ends at the first cut at or after this length
  // The most pieces held at once, parsed or waiting to be merged; 0: two a parser.
  int maxPiecesInFlight = 0;
  // What the body's readers may keep in flight besides: the compressed bytes waiting to be
  // decompressed, and the xz decoder's threads. 0: no bound of their own (GuideBodyReader's).
  uint64_t bytesInFlight = 0;
  size_t xmlBlockSize = 64 * 1024;
  uint64_t maxTokenBytes = std::numeric_limits<uint64_t>::max();
  // Charged with what the reader holds; must outlive the reader. None: nothing is charged.
  MemoryAccount* memory = nullptr;
};

// The number of parsers the cores of this process allow (its CPU affinity), at least 1.
int parsersForAvailableCores();

// The process's parser threads, which every read shares: one for each core the process may use,
// fewer when the default memory budget is small (a parser at work holds a few MiB). Worked out
// once; any thread.
int processParserThreads();

// The bytes a load under `budget` keeps in flight (pieces held, bytes waiting to be cut or
// decompressed, the xz decoder's threads) for a document of about `documentBytes` (its transfer's
// size, which a compressed body's document exceeds; none: unknown): a sixteenth of the budget, at
// most 16 MiB, and no more than a sixteenth of the document (or 64 KiB, when that is more). A
// 12 MB guide keeps 750 KB in flight.
uint64_t bytesInFlightFor(uint64_t budget, std::optional<uint64_t> documentBytes);

// Shapes `options` for a load under `budget`: parsers (when 0: as many as the process's threads
// allow, and no more than give each two pieces of 16 KiB in flight), pieces of
// bytesInFlightFor(...) / (2 x parsers) (between 1 KiB and 1 MiB) and as many of them in flight
// as those bytes hold (2 to 2 x parsers).
void fitToBudget(ParallelReadOptions& options, uint64_t budget,
                 std::optional<uint64_t> documentBytes);

class ParallelXmltvReader {
 public:
  ParallelXmltvReader(Instant loadTime, ParallelReadOptions options);
  ~ParallelXmltvReader();
  ParallelXmltvReader(const ParallelXmltvReader&) = delete;
  ParallelXmltvReader& operator=(const ParallelXmltvReader&) = delete;

  // The next decoded bytes. False once the document has failed for good; more bytes are then
  // ignored.
  bool feed(std::span<const char> bytes);
  // Ends the document: the reader's description of the failure, or the entries to store; and
  // what the read saw (load_figures.h): the records' figures, and the document's (the bytes read,
  // the declared encoding and where a failed document failed); the body's part is left to the
  // body reader. Once.
  DocumentRead finish();
  // An estimate of the memory the records merged so far hold (EpgListBuilder::heldBytes). Any
  // thread.
  uint64_t heldBytes() const;
  // The programmes read so far, as of the last merge. Any thread.
  uint64_t programmesRead() const;

  // How many pieces were parsed apart, and from which piece on the body was read sequentially
  // (-1: never). For tests and benchmarks.
  struct PieceFigures {
    int pieces = 0;
    int sequentialFrom = -1;
  };
  PieceFigures pieceFigures() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmoor::guide
