#include "guide/loading/parallel_xmltv_reader.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "guide/loading/epg_list_builder.h"
#include "guide/loading/internal/xmltv_handler.h"
#include "guide/loading/memory_budget.h"
#include "platform/xml/document_prologue.h"
#include "platform/xml/xml_stream_reader.h"

namespace quillmoor::guide {

namespace {

using internal::XmltvHandler;

// A piece never grows past this many times the asked-for length without a cut: beyond it the
// rest of the body is read sequentially.
constexpr size_t kMaxPieceFactor = 8;

bool isNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// Where a piece may end: just after a newline whose line opens a `programme` or `channel` element
// (after blanks). Searches `text` from `from`; npos when none is found yet, with `resume` set to
// where the next search must start once more bytes have come.
size_t findCut(std::string_view text, size_t from, size_t& resume) {
  static constexpr std::string_view kNames[] = {"programme", "channel"};
  constexpr size_t kLongest = 1 + 9 + 1;  // '<', "programme", the byte after the name
  for (size_t at = from;;) {
    const size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) {
      resume = text.size();
      return newline;
    }
    size_t p = newline + 1;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p + kLongest > text.size()) {
      resume = newline;  // too few bytes to tell yet
      return std::string_view::npos;
    }
    if (text[p] == '<') {
      for (std::string_view name : kNames) {
        if (text.compare(p + 1, name.size(), name) == 0 && isNameEnd(text[p + 1 + name.size()])) {
          return newline + 1;
        }
      }
    }
    at = newline + 1;
  }
}

// The LF bytes of a text, eight at a time: a byte-by-byte count cost as much as a tenth of a
// piece's parse.
size_t countNewlines(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  size_t count = 0;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    const uint64_t x = word ^ (kOnes * '\n');  // a zero byte where an LF was
    // The high bit of each byte that is zero, and of no other.
    count += static_cast<size_t>(std::popcount(~(((x & kLow7) + kLow7) | x | kLow7)));
  }
  for (; at < text.size(); ++at) count += text[at] == '\n';
  return count;
}

// Line ends as the XML parser counts them: LF, CR LF and a lone CR each end one line. Most guides
// have no CR at all: then a plain count of LF bytes does.
size_t countLineEnds(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return countNewlines(text);
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n') {
      ++count;
    } else if (text[at] == '\r') {
      ++count;
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    }
  }
  return count;
}

// One stretch of the body, parsed apart.
struct Piece {
  explicit Piece(MemoryAccount* memory) : charge(memory) {}
  int index = 0;
  std::string bytes;
  bool last = false;
  // Set by the parser that read it.
  bool ok = false;
  RecordBatch batch;
  bool sawChannel = false;
  bool sawProgramme = false;
  size_t lineEnds = 0;           // in its bytes (for the first piece, after the prologue)
  std::string declaredEncoding;  // the first piece's, which holds the XML declaration
  MemoryCharge charge;           // its bytes, and its records once parsed
};

// A parser reading the body from some point on, as one sequential parser would.
struct SequentialRead {
  SequentialRead(EpgListBuilder& builder, const ParallelReadOptions& options)
      : handler(RecordSink{[&builder](Channel c) { builder.addChannel(std::move(c)); },
                           [&builder](const Programme& p) { builder.addProgramme(p); }},
                options.memory),
        parser(handler, options.xmlBlockSize, {options.maxTokenBytes, options.memory}) {}
  XmltvHandler handler;
  xml::XmlStreamReader parser;
};

}  // namespace

int parsersForAvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

struct ParallelXmltvReader::State {
  State(Instant t, ParallelReadOptions o)
      : options(std::move(o)),
        loadTime(t),
        builder(t),
        maxInFlight(2 * std::max(1, options.parsers)),
        currentCharge(options.memory),
        builderCharge(options.memory) {
    options.pieceBytes = std::max<size_t>(options.pieceBytes, 1);
    if (!options.watchedIds.empty()) builder.watch(options.watchedIds);
  }

  enum class Mode { kPrologue, kPieces, kSequential, kFailed };

  ParallelReadOptions options;
  Instant loadTime;

  // --- the feeding thread's own ---
  Mode mode = Mode::kPrologue;
  xml::DocumentPrologue prologue;
  std::string prologueBytes;  // the document's first bytes, up to the root's start tag
  std::string closing;        // the root's end tag, which closes every piece but the last
  std::string current;        // bytes not yet in a piece
  size_t searchFrom = 0;
  int submitted = 0;
  std::unique_ptr<SequentialRead> sequential;
  std::vector<std::thread> threads;

  // --- shared with the parsers ---
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Piece>> queue;      // GUARDED_BY(mutex): waiting for a parser
  std::map<int, std::shared_ptr<Piece>> parsed;  // GUARDED_BY(mutex): parsed, not merged
  int merged = 0;                                // GUARDED_BY(mutex): pieces merged, in order
  int finishedPieces = 0;                        // GUARDED_BY(mutex): parsed, merged or not
  int firstFailed = INT_MAX;                     // GUARDED_BY(mutex)
  bool stopping = false;                         // GUARDED_BY(mutex)
  EpgListBuilder builder;                        // GUARDED_BY(mutex) while parsers run
  bool sawChannel = false;                       // GUARDED_BY(mutex)
  bool sawProgramme = false;                     // GUARDED_BY(mutex)
  size_t lineEndsMerged = 0;                     // GUARDED_BY(mutex)
  const int maxInFlight;
  int sequentialFrom = -1;
  std::atomic<uint64_t> held{0};        // builder.heldBytes() as of the last merge or feed
  std::atomic<uint64_t> programmes{0};  // builder.programmesRead(), likewise
  std::string declaredEncoding;         // GUARDED_BY(mutex): the first piece's
  uint64_t bytesFed = 0;                // the feeding thread's own
  MemoryCharge currentCharge;           // the feeding thread's own: `current`
  MemoryCharge builderCharge;           // GUARDED_BY(mutex) while parsers run: the merged records

  void noteBuilder() {  // REQUIRES(mutex) while parsers run
    held.store(builder.heldBytes(), std::memory_order_relaxed);
    programmes.store(builder.programmesRead(), std::memory_order_relaxed);
    builderCharge.set(builder.heldBytes());
  }

  bool overBudget() const { return options.memory && options.memory->spent(); }

  ~State() {
    {
      std::lock_guard lock(mutex);
      queue.clear();  // nobody waits for pieces not yet begun
    }
    stopParsers();
  }

  // --- parsers ---

  void startParsers() {
    for (int i = 0; i < options.parsers; ++i) threads.emplace_back([this] { parserLoop(); });
  }

  void stopParsers() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  }

  void parserLoop() {
    for (;;) {
      std::shared_ptr<Piece> piece;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        piece = std::move(queue.front());
        queue.pop_front();
        // A piece after one that failed is not worth parsing: it is read sequentially. Past the
        // budget nothing is.
        if (overBudget()) firstFailed = std::min(firstFailed, piece->index);
        if (piece->index > firstFailed || overBudget()) {
          parsed.emplace(piece->index, std::move(piece));
          ++finishedPieces;
          changed.notify_all();
          continue;
        }
      }
      parse(*piece);
      std::lock_guard lock(mutex);
      if (!piece->ok) firstFailed = std::min(firstFailed, piece->index);
      parsed.emplace(piece->index, std::move(piece));
      ++finishedPieces;
      mergeReady();
      changed.notify_all();
    }
  }

  void parse(Piece& piece) {
    RecordBatchMaker maker(loadTime);
    if (!options.watchedIds.empty()) maker.watch(options.watchedIds);
    XmltvHandler handler(RecordSink{[&maker](Channel c) { maker.addChannel(std::move(c)); },
                                    [&maker](const Programme& p) { maker.addProgramme(p); }},
                         options.memory);
    xml::XmlStreamReader parser(handler, options.xmlBlockSize,
                                {options.maxTokenBytes, options.memory});
    std::string_view bytes = piece.bytes;
    if (piece.index > 0) parser.feed(prologueBytes);
    parser.feed(bytes);
    if (!piece.last) parser.feed(closing);
    parser.finish();
    piece.ok = !parser.error() && !handler.failure();
    if (!piece.ok) return;
    piece.batch = maker.take();
    piece.charge.set(piece.bytes.size() + piece.batch.heldBytes);
    piece.sawChannel = handler.sawChannel();
    piece.sawProgramme = handler.sawProgramme();
    piece.lineEnds = countLineEnds(piece.index == 0 ? bytes.substr(prologueBytes.size()) : bytes);
    if (piece.index == 0) piece.declaredEncoding = parser.declaredEncoding();
  }

  // Merges the parsed pieces that come next in document order, up to the first that failed;
  // they are no longer needed.
  void mergeReady() {  // REQUIRES(mutex)
    for (auto it = parsed.find(merged); it != parsed.end() && merged < firstFailed;
         it = parsed.find(merged)) {
      Piece& piece = *it->second;
      builder.merge(std::move(piece.batch));
      sawChannel = sawChannel || piece.sawChannel;
      sawProgramme = sawProgramme || piece.sawProgramme;
      lineEndsMerged += piece.lineEnds;
      if (piece.index == 0) declaredEncoding = std::move(piece.declaredEncoding);
      parsed.erase(it);
      ++merged;
      noteBuilder();
    }
  }

  // --- the feeding thread ---

  void submit(std::string bytes, bool last) {
    auto piece = std::make_shared<Piece>(options.memory);
    piece->index = submitted++;
    piece->bytes = std::move(bytes);
    piece->last = last;
    piece->charge.set(piece->bytes.size());
    if (threads.empty()) startParsers();
    {
      std::unique_lock lock(mutex);
      // Bounded memory: wait while enough pieces are held already.
      changed.wait(lock, [&] {
        return piece->index - merged < maxInFlight || firstFailed != INT_MAX || overBudget();
      });
      queue.push_back(std::move(piece));
    }
    changed.notify_all();
  }

  bool anyFailed() {
    std::lock_guard lock(mutex);
    return firstFailed != INT_MAX;
  }

  // Reads the body sequentially from piece `from` on: waits for every submitted piece, then
  // places a parser where a sequential one would stand at that piece's start, and feeds it the
  // held pieces and the bytes not yet cut.
  bool switchToSequential(int from) {
    std::map<int, std::shared_ptr<Piece>> held;
    bool seenChannel = false, seenProgramme = false;
    size_t lineEnds = 0;
    {
      std::unique_lock lock(mutex);
      firstFailed = std::min(firstFailed, from);
      changed.notify_all();
      changed.wait(lock, [&] { return finishedPieces == submitted; });
      mergeReady();
      from = firstFailed;
      held = std::move(parsed);
      parsed.clear();
      seenChannel = sawChannel;
      seenProgramme = sawProgramme;
      lineEnds = lineEndsMerged;
    }
    stopParsers();
    sequentialFrom = from;
    mode = Mode::kSequential;
    sequential = std::make_unique<SequentialRead>(builder, options);
    if (from > 0) {
      sequential->handler.resume(seenChannel, seenProgramme);
      sequential->parser.feed(prologueBytes);
      sequential->parser.feed(std::string(lineEnds, '\n'));
    }
    for (auto& [index, piece] : held) {
      if (index >= from && !feedSequential(piece->bytes)) return false;
    }
    std::string rest = std::move(current);
    current.clear();
    return feedSequential(rest);
  }

  // As a sequential reader, a failure of the reading rules does not stop the parser: a document
  // that is not well-formed further on fails as such.
  bool feedSequential(std::string_view bytes) {
    if (mode == Mode::kFailed) return false;
    const bool fed = sequential->parser.feed(bytes);
    noteBuilder();
    if (!fed || overBudget()) mode = Mode::kFailed;
    return mode != Mode::kFailed;
  }

  bool feed(std::span<const char> bytes) {
    bytesFed += bytes.size();
    if (overBudget()) return giveUp();
    switch (mode) {
      case Mode::kFailed:
        return false;
      case Mode::kSequential:
        return feedSequential(std::string_view(bytes.data(), bytes.size()));
      case Mode::kPrologue:
        return feedPrologue(bytes);
      case Mode::kPieces:
        break;
    }
    current.append(bytes.data(), bytes.size());
    return cutPieces();
  }

  // Past the budget: nothing more is read, and the bytes not yet parsed are let go. The parsers
  // leave what they have not begun; finish ends them.
  bool giveUp() {
    mode = Mode::kFailed;
    current = std::string();
    currentCharge.set(0);
    return false;
  }

  bool feedPrologue(std::span<const char> bytes) {
    current.append(bytes.data(), bytes.size());
    if (!currentCharge.set(current.size())) return giveUp();
    switch (prologue.scan(bytes)) {
      case xml::DocumentPrologue::State::kNeedMore:
        return true;
      case xml::DocumentPrologue::State::kRefused:
        return switchToSequential(0);
      case xml::DocumentPrologue::State::kFound:
        break;
    }
    prologueBytes = current.substr(0, prologue.length());
    closing = "</" + prologue.rootName() + ">";
    searchFrom = prologue.length();
    mode = Mode::kPieces;
    return cutPieces();
  }

  bool cutPieces() {
    if (!currentCharge.set(current.size())) return giveUp();
    if (anyFailed()) return switchToSequential(submitted);
    while (current.size() >= options.pieceBytes) {
      size_t resume = 0;
      const size_t cut = findCut(current, std::max(searchFrom, options.pieceBytes - 1), resume);
      if (cut == std::string::npos) {
        searchFrom = resume;
        if (current.size() > kMaxPieceFactor * options.pieceBytes) {
          return switchToSequential(submitted);
        }
        return true;
      }
      std::string rest = current.substr(cut);
      current.resize(cut);
      submit(std::exchange(current, std::move(rest)), false);
      currentCharge.set(current.size());
      searchFrom = 0;
      if (overBudget()) return giveUp();
    }
    return true;
  }

  std::variant<std::string, std::vector<GuideEntry>> finish() {
    auto read = finishReading();
    if (!overBudget()) return read;
    // Whatever the reading said, the load held more than its budget. What was read is freed with
    // the reader.
    stopParsers();
    return overBudgetText(options.memory->limit());
  }

  std::variant<std::string, std::vector<GuideEntry>> finishReading() {
    if (overBudget()) {
      giveUp();
      return std::string();
    }
    if (mode == Mode::kPrologue) {
      prologue.finish();
      switchToSequential(0);
    } else if (mode == Mode::kPieces) {
      submit(std::exchange(current, std::string()), true);
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return finishedPieces == submitted; });
      const bool failed = firstFailed != INT_MAX;
      lock.unlock();
      if (failed) {
        switchToSequential(submitted);
      } else {
        stopParsers();
        return finishDocument(sawChannel, sawProgramme);
      }
    }
    if (!sequential) return std::string();  // given up before reading sequentially
    if (mode != Mode::kFailed) sequential->parser.finish();
    if (!sequential->parser.error() && !sequential->handler.failure()) {
      sequential->handler.finishDocument();
    }
    if (sequential->parser.error()) return *sequential->parser.error();
    if (sequential->handler.failure()) return *sequential->handler.failure();
    noteBuilder();
    return builder.finishEntries();
  }

  // Every piece was read apart: what a sequential reader checks once the document has ended.
  std::variant<std::string, std::vector<GuideEntry>> finishDocument(bool channel, bool programme) {
    if (!channel) return std::string("the tv element has no channel child");
    if (!programme) return std::string("the tv element has no programme child");
    noteBuilder();
    return builder.finishEntries();
  }
};

ParallelXmltvReader::ParallelXmltvReader(Instant loadTime, ParallelReadOptions options)
    : state_(std::make_unique<State>(loadTime, std::move(options))) {
  if (state_->options.parsers <= 1) {
    state_->sequential = std::make_unique<SequentialRead>(state_->builder, state_->options);
    state_->mode = State::Mode::kSequential;
  }
}

ParallelXmltvReader::~ParallelXmltvReader() = default;

bool ParallelXmltvReader::feed(std::span<const char> bytes) {
  if (bytes.empty()) return state_->mode != State::Mode::kFailed;
  return state_->feed(bytes);
}

BodyRead ParallelXmltvReader::finish() {
  State& s = *state_;
  BodyRead read{s.finish(), s.builder.takeFigures()};
  GuideLoadFigures document;
  document.bytesOfXml = s.bytesFed;
  if (s.sequential) {
    // A parser placed after the first piece was given the prologue too.
    document.encoding = s.sequential->parser.declaredEncoding();
    if (const auto& place = s.sequential->parser.failurePlace()) {
      document.failurePlace =
          GuideLoadFigures::FailurePlace{place->line, place->column, place->excerpt};
    }
  } else {
    std::lock_guard lock(s.mutex);
    document.encoding = s.declaredEncoding;
  }
  read.figures += document;
  return read;
}

uint64_t ParallelXmltvReader::heldBytes() const {
  return state_->held.load(std::memory_order_relaxed);
}

uint64_t ParallelXmltvReader::programmesRead() const {
  return state_->programmes.load(std::memory_order_relaxed);
}

ParallelXmltvReader::PieceFigures ParallelXmltvReader::pieceFigures() const {
  return {state_->submitted, state_->sequentialFrom};
}

}  // namespace quillmoor::guide
