#include "guide/loading/parallel_xmltv_reader.h"

#include <sched.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "guide/loading/internal/merged_records.h"
#include "guide/loading/internal/ordered_merge.h"
#include "guide/loading/internal/parser_pool.h"
#include "guide/loading/internal/piece.h"
#include "guide/loading/internal/piece_cutter.h"
#include "guide/loading/internal/sequential_fallback.h"
#include "guide/loading/internal/xmltv_handler.h"
#include "guide/loading/memory_budget.h"

namespace quillmoor::guide {

using internal::MergedRecords;
using internal::OrderedMerge;
using internal::ParserPool;
using internal::Piece;
using internal::PieceCutter;
using internal::SequentialFallback;
using internal::XmltvHandler;

int parsersForAvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
// What one parser at work holds: its piece, the records it made of it, expat's buffers.
constexpr uint64_t kBudgetPerParserThread = 4 * kMiB;
constexpr uint64_t kMostBytesInFlight = 16 * kMiB;
constexpr uint64_t kLeastBytesInFlight = 64 * kKiB;  // for a small document under a large budget
constexpr uint64_t kSmallestPiece = 1 * kKiB;
constexpr uint64_t kLargestPiece = 1 * kMiB;
// A parser of its own is worth its set-up (a parser, the prologue) for pieces of this much.
constexpr uint64_t kSmallestPieceAParser = 16 * kKiB;

}  // namespace

int processParserThreads() {
  static const int threads = static_cast<int>(
      std::min<uint64_t>(parsersForAvailableCores(),
                         std::max<uint64_t>(1, defaultMemoryBudget() / kBudgetPerParserThread)));
  return threads;
}

uint64_t bytesInFlightFor(uint64_t budget, std::optional<uint64_t> documentBytes) {
  uint64_t bytes = std::min(budget / 16, kMostBytesInFlight);
  if (documentBytes) bytes = std::min(bytes, std::max(*documentBytes / 16, kLeastBytesInFlight));
  return std::max<uint64_t>(bytes, 1);
}

void fitToBudget(ParallelReadOptions& options, uint64_t budget,
                 std::optional<uint64_t> documentBytes) {
  const uint64_t inFlight = bytesInFlightFor(budget, documentBytes);
  if (options.parsers <= 0) {
    options.parsers = static_cast<int>(
        std::clamp<uint64_t>(inFlight / (2 * kSmallestPieceAParser), 1, processParserThreads()));
  }
  const uint64_t twoEach = 2 * static_cast<uint64_t>(options.parsers);
  options.pieceBytes = std::clamp(inFlight / twoEach, kSmallestPiece, kLargestPiece);
  options.maxPiecesInFlight =
      static_cast<int>(std::clamp<uint64_t>(inFlight / options.pieceBytes, 2, twoEach));
  options.bytesInFlight = inFlight;
}

// The feeding thread's side of a read: it cuts the body, queues the pieces for the pool, and
// turns to a sequential read when the pieces cannot give its outcome. The pool's threads touch
// only the merge (and through it the records) and the cutter's frame, which is fixed by then.
struct ParallelXmltvReader::State {
  State(Instant t, ParallelReadOptions o)
      : options(withPieceBytes(std::move(o))),
        loadTime(t),
        records(t, options.watchedIds, options.memory),
        texts(records.builder.texts()),
        keys(records.builder.keys()),
        cutter(options.pieceBytes, options.memory),
        merge(records,
              options.maxPiecesInFlight > 0 ? options.maxPiecesInFlight
                                            : 2 * std::max(1, options.parsers),
              options.memory),
        pool(
            options.parsers,
            [this](Piece& piece) {
              parsePiece(piece, cutter.frame(), loadTime, options, texts, keys);
            },
            merge) {}

  static ParallelReadOptions withPieceBytes(ParallelReadOptions o) {
    o.pieceBytes = std::max<size_t>(o.pieceBytes, 1);
    return o;
  }

  enum class Mode { kCutting, kSequential, kFailed };

  const ParallelReadOptions options;
  const Instant loadTime;
  MergedRecords records;
  SharedTextPool& texts;  // the records' pool, which the parsers write to (thread-safe)
  ChannelKeyTable& keys;  // the records' key numbers, likewise
  PieceCutter cutter;
  OrderedMerge merge;
  ParserPool pool;
  std::unique_ptr<SequentialFallback> fallback;
  Mode mode = Mode::kCutting;
  uint64_t bytesFed = 0;
  int submitted = 0;
  int sequentialFrom = -1;

  bool overBudget() const { return options.memory && options.memory->spent(); }

  void readSequentially() {
    fallback = std::make_unique<SequentialFallback>(records, options);
    mode = Mode::kSequential;
  }

  bool feed(std::span<const char> bytes) {
    bytesFed += bytes.size();
    if (overBudget()) return giveUp();
    switch (mode) {
      case Mode::kFailed:
        return false;
      case Mode::kSequential:
        return feedSequential(std::string_view(bytes.data(), bytes.size()));
      case Mode::kCutting:
        break;
    }
    if (auto answer = unlessCut(cutter.add(bytes))) return *answer;
    if (merge.anyFailed()) return switchToSequential(submitted);
    for (std::string piece;;) {
      if (auto answer = unlessCut(cutter.next(piece))) return *answer;
      submit(std::move(piece), false);
      if (overBudget()) return giveUp();
    }
  }

  // What feed answers when the cutter has no piece to give; none when it has.
  std::optional<bool> unlessCut(PieceCutter::Cut cut) {
    switch (cut) {
      case PieceCutter::Cut::kOverBudget:
        return giveUp();
      case PieceCutter::Cut::kNeedMore:
        return true;
      case PieceCutter::Cut::kCannotCut:
        return switchToSequential(submitted);
      case PieceCutter::Cut::kPiece:
        break;
    }
    return std::nullopt;
  }

  // Past the budget: nothing more is read, and the bytes not yet parsed are let go. The parsers
  // leave what they have not begun; finish ends them.
  bool giveUp() {
    mode = Mode::kFailed;
    cutter.drop();
    return false;
  }

  void submit(std::string bytes, bool last) {
    auto piece = internal::makePiece(options.memory);
    piece->index = submitted++;
    piece->bytes = std::move(bytes);
    piece->last = last;
    piece->charge.set(piece->bytes.size());
    merge.waitForRoom(piece->index);  // bounded memory
    pool.queue(std::move(piece));
  }

  // Reads the body sequentially from piece `from` on: waits for every submitted piece, then
  // places a parser where a sequential one would stand at that piece's start, and feeds it the
  // held pieces and the bytes not yet cut.
  bool switchToSequential(int from) {
    OrderedMerge::Handover handover = merge.stopAt(from, submitted);
    pool.stop();
    sequentialFrom = handover.from;
    readSequentially();
    if (handover.from > 0) {
      fallback->resumeAfter(cutter.frame().prologue, handover.seen.lineEnds, handover.seen.column,
                            handover.seen.channel, handover.seen.programme);
    }
    for (auto& [index, piece] : handover.held) {
      if (index >= handover.from && !feedSequential(piece->bytes)) return false;
    }
    return feedSequential(cutter.takeRest());
  }

  bool feedSequential(std::string_view bytes) {
    if (!fallback->feed(bytes)) mode = Mode::kFailed;
    return mode != Mode::kFailed;
  }

  // Past the budget, whatever the reading said is the body reader's to overrule (it decides a
  // read's end); the parsers are ended here, and what was read is freed with the reader.
  std::variant<std::string, std::vector<GuideEntry>> finish() {
    auto read = finishReading();
    if (overBudget()) pool.stop();
    return read;
  }

  std::variant<std::string, std::vector<GuideEntry>> finishReading() {
    if (overBudget()) {
      giveUp();
      return std::string();  // given up: nothing was read to the end
    }
    if (mode == Mode::kCutting) {
      if (cutter.end() == PieceCutter::Cut::kCannotCut) {
        switchToSequential(0);  // the prologue never came whole
      } else {
        submit(cutter.takeRest(), true);
        if (merge.waitForAll(submitted)) {
          switchToSequential(submitted);
        } else {
          pool.stop();
          return finishDocument();
        }
      }
    }
    if (!fallback) return std::string();  // given up before reading sequentially
    return fallback->finish();
  }

  // Every piece was read apart: what the reading rules check once the document has ended.
  std::variant<std::string, std::vector<GuideEntry>> finishDocument() {
    const OrderedMerge::Seen seen = merge.seen();
    if (auto why = XmltvHandler::missingChildren(seen.channel, seen.programme)) return *why;
    records.note();
    return records.builder.finishEntries();
  }
};

ParallelXmltvReader::ParallelXmltvReader(Instant loadTime, ParallelReadOptions options)
    : state_(std::make_unique<State>(loadTime, std::move(options))) {
  if (state_->options.parsers <= 1) state_->readSequentially();
}

ParallelXmltvReader::~ParallelXmltvReader() = default;

bool ParallelXmltvReader::feed(std::span<const char> bytes) {
  if (bytes.empty()) return state_->mode != State::Mode::kFailed;
  return state_->feed(bytes);
}

DocumentRead ParallelXmltvReader::finish() {
  State& s = *state_;
  DocumentRead read{s.finish(), s.records.builder.takeFigures(), {}};
  read.document.bytesOfXml = s.bytesFed;
  if (s.fallback) {
    // A parser placed after the first piece was given the prologue too.
    read.document.encoding = s.fallback->declaredEncoding();
    if (const auto& place = s.fallback->failurePlace()) {
      read.document.failurePlace =
          DocumentFigures::FailurePlace{place->line, place->column, place->excerpt};
    }
  } else {
    read.document.encoding = s.merge.declaredEncoding();
  }
  return read;
}

uint64_t ParallelXmltvReader::heldBytes() const {
  return state_->records.held.load(std::memory_order_relaxed);
}

uint64_t ParallelXmltvReader::programmesRead() const {
  return state_->records.programmes.load(std::memory_order_relaxed);
}

ParallelXmltvReader::PieceFigures ParallelXmltvReader::pieceFigures() const {
  return {state_->submitted, state_->sequentialFrom};
}

}  // namespace quillmoor::guide
