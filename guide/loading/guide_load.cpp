#include "guide/loading/guide_load.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "guide/loading/guide_body_reader.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/net/url.h"

namespace quillmoor::guide {

namespace {

// What one load reads. Touched by the transfer thread while chunks arrive, then by the load's own
// queue at the end; the session orders the two (its completion follows the last chunk), and the
// hop from its delegate queue to the load's queue keeps that order.
struct LoadState {
  using Clock = std::chrono::steady_clock;

  LoadState(GuideLoadRequest r, GuideLoadCompletion c)
      : request(std::move(r)), completion(std::move(c)), memory(request.memoryBudget) {}

  // The load time is taken once, when the body starts to arrive.
  GuideBodyReader& reader() {
    if (!reader_) {
      ParallelReadOptions options;
      options.parsers = std::max(0, request.parsers);
      options.watchedIds = request.watchedIds;
      options.memory = &memory;
      options.maxTokenBytes = tokenLimitFor(request.memoryBudget);
      // The pieces in flight, and the bytes waiting for a cut (up to 8 pieces), are charged too:
      // a small budget or a small document gets small pieces, so that the budget is left for the
      // records. The transfer's size is the document's at least.
      fitToBudget(options, request.memoryBudget, expectedBytes);
      reader_.emplace(request.clock->now(), std::move(options));
      bodyRead = true;
    }
    return *reader_;
  }

  // Finishes the reader (its threads end) and frees it, keeping what it read. Once.
  void finishReader() {
    if (!reader_) return;
    read = reader_->finish();
    reader_.reset();
  }

  // The body reader gave up on the body (it failed, or the budget was spent, here or on a thread
  // of the read): it says how the read ended; give the memory back.
  void stopReading() {
    failedAt = Clock::now();
    finishReader();
    ::malloc_trim(0);
  }

  // Answers false to end the transfer.
  bool onChunk(std::span<const char> bytes) {
    bytesReceived += bytes.size();
    if (!failedAt) {
      if (!reader().feed(bytes) || memory.spent()) stopReading();
      reportProgress();
      return true;
    }
    reportProgress();
    drained += bytes.size();
    if (drained > kDrainBytesAfterFailure || pastDrainTime()) {
      cutShort = true;
      return false;
    }
    return true;
  }

  void reportProgress() {
    if (request.progress) {
      // A resumed body is mostly the network's: only the bodies the cache gives whole count.
      const bool fromCache = source && source->source != UrlSession::BodySource::kNetwork &&
                             source->source != UrlSession::BodySource::kResumed;
      request.progress({bytesReceived, expectedBytes, programmesRead(), fromCache});
    }
  }

  uint64_t programmesRead() const {
    if (reader_) return reader_->programmesRead();
    return read ? read->records.programmesRead : 0;
  }

  bool pastDrainTime() const {
    return failedAt && Clock::now() - *failedAt > kDrainTimeAfterFailure;
  }

  GuideLoadOutcome outcome(std::optional<TransferError> error, bool hasData,
                           std::optional<HttpStatus> status) {
    GuideLoadOutcome outcome = endOf(std::move(error), hasData, std::move(status));
    finishReader();  // the transfer failed while the body was read
    // The pieces, the parsers' buffers and the decompressor's freed memory sit in the arenas of
    // threads that have ended: give it back to the system rather than keep it for the next load.
    if (bodyRead && !failedAt) ::malloc_trim(0);
    using Ending = GuideLoadFigures::Ending;
    const Ending ending = outcome.stored()       ? Ending::kStored
                          : outcome.readFailed() ? Ending::kReadFailed
                                                 : Ending::kNotRead;
    if (!read) read.emplace();  // no body was read
    outcome.figures =
        GuideLoadFigures::whole({source, bytesReceived, memory.peak()}, read->body,
                                std::move(read->document), std::move(read->records), ending);
    return outcome;
  }

  static GuideLoadOutcome readFailure(std::string why, std::optional<HttpStatus> status,
                                      bool overBudget) {
    return overBudget ? GuideLoadOutcome::overBudget(std::move(why), std::move(status))
                      : GuideLoadOutcome::unreadable(std::move(why), std::move(status));
  }

  GuideLoadOutcome endOf(std::optional<TransferError> error, bool hasData,
                         std::optional<HttpStatus> status) {
    // A transfer error within the drain bound wins; one that came after it (the load ended the
    // transfer, or it stalled meanwhile) does not.
    const bool readFailedFirst = failedAt && (cutShort || pastDrainTime());
    if (error && !readFailedFirst) return GuideLoadOutcome::transferFailed(std::move(error));
    if (!error && !hasData) return GuideLoadOutcome::transferFailed(std::nullopt);
    // Read to the end now, unless it already was (the session asked, or the read gave up).
    if (!read) readToTheEnd();
    if (const std::string* failure = read->failure()) {
      if (read->overBudget && !failedAt) ::malloc_trim(0);
      return readFailure(*failure, std::move(status), read->overBudget);
    }
    return GuideLoadOutcome::storedGuide(
        std::move(std::get<std::vector<GuideEntry>>(read->entries)));
  }

  // The last pieces are merged only now: past the budget, finish says so.
  void readToTheEnd() {
    reader();
    finishReader();
  }

  // Asked by the session before a whole body becomes its cache's entry: the document is read to
  // its end here, so that a body that is no guide (a captive portal's page) never replaces one.
  bool confirm() {
    if (failedAt) return false;
    readToTheEnd();
    return read->failure() == nullptr;
  }

  GuideLoadRequest request;
  GuideLoadCompletion completion;
  std::shared_ptr<dispatch::SerialQueue> queue;  // the load's own: the fetch, then the end
  MemoryAccount memory;                          // what the reader holds; it outlives the reader
  std::optional<GuideBodyReader> reader_;
  bool bodyRead = false;  // a reader was made
  // What the reader gave, once it is gone: read to the end when the session asked or at the
  // transfer's end, or given up early.
  std::optional<BodyRead> read;
  std::optional<Clock::time_point> failedAt;  // the read gave up
  uint64_t drained = 0;
  bool cutShort = false;
  uint64_t bytesReceived = 0;
  std::optional<uint64_t> expectedBytes;         // as the session told it, before the first chunk
  std::optional<UrlSession::BodyOrigin> source;  // likewise
};

void fetch(std::shared_ptr<LoadState> load) {
  std::optional<Url> url = Url::fromText(load->request.urlText);
  if (!url) return load->completion(GuideLoadOutcome::refused());
  auto session = load->request.session;
  session->streamTask(
      *url, [load](std::span<const char> bytes) { return load->onChunk(bytes); },
      [load](std::optional<TransferError> error, bool hasData, std::optional<HttpStatus> status) {
        // The session's delegate queue only delivers the end: the last pieces, the block and the
        // outcome's puts run on the load's own queue, so one load's end never holds up the
        // completions of the process's other transfers.
        load->queue->async(
            [load, error = std::move(error), hasData, status = std::move(status)]() mutable {
              load->completion(load->outcome(std::move(error), hasData, std::move(status)));
            });
      },
      [load](uint64_t expected) { load->expectedBytes = expected; },
      [load](const UrlSession::BodyOrigin& origin) { load->source = origin; },
      [load] { return load->confirm(); });
}

}  // namespace

void startGuideLoad(GuideLoadRequest request, GuideLoadCompletion completion) {
  auto load = std::make_shared<LoadState>(std::move(request), std::move(completion));
  load->queue = dispatch::SerialQueue::create(std::string(kLoadQueueLabel),
                                              dispatch::QualityOfService::kBackground);
  load->queue->async([load]() mutable { fetch(std::move(load)); });
}

}  // namespace quillmoor::guide
