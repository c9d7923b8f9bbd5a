#include "guide/loading/guide_load.h"

#include <malloc.h>

#include <chrono>
#include <optional>
#include <string>

#include "guide/loading/epg_list_builder.h"
#include "guide/loading/xmltv_reader.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/url.h"

namespace quillmoor::guide {

namespace {

// What one load reads. Touched by the transfer thread while chunks arrive, then by the delegate
// queue at the end; the session orders the two.
struct LoadState {
  using Clock = std::chrono::steady_clock;

  LoadState(GuideLoadRequest r, GuideLoadCompletion c)
      : request(std::move(r)),
        completion(std::move(c)),
        reader(XmltvReader::Sink{[this](Channel channel) {
                                   if (failedAt) return;
                                   builder().addChannel(std::move(channel));
                                   checkBudget();
                                 },
                                 [this](const Programme& programme) {
                                   if (failedAt) return;
                                   builder().addProgramme(programme);
                                   checkBudget();
                                 }}) {}

  // The load time is taken once, when the first record is built.
  EpgListBuilder& builder() {
    if (!builder_) {
      builder_.emplace(request.clock->now());
      if (!request.watchedIds.empty()) builder_->watch(request.watchedIds);
    }
    return *builder_;
  }

  // Keeps the builder's figures, frees what it built.
  void dropBuilder() {
    if (!builder_) return;
    figures = builder_->takeFigures();
    builder_.reset();
  }

  void checkBudget() {
    if (builder_->heldBytes() <= request.memoryBudget) return;
    overBudget = true;
    fail();
  }

  // The document has failed for good: keep nothing, and give the memory back.
  void fail() {
    failedAt = Clock::now();
    dropBuilder();
    ::malloc_trim(0);
  }

  // Answers false to end the transfer.
  bool onChunk(std::span<const char> bytes) {
    bytesReceived += bytes.size();
    if (!failedAt) {
      if (!reader.feed(bytes) && !failedAt) fail();
      return true;
    }
    drained += bytes.size();
    if (drained > kDrainBytesAfterFailure || pastDrainTime()) {
      cutShort = true;
      return false;
    }
    return true;
  }

  bool pastDrainTime() const {
    return failedAt && Clock::now() - *failedAt > kDrainTimeAfterFailure;
  }

  std::string failure() const {
    if (overBudget) {
      return "the guide needs more memory than the budget of " +
             memorySizeText(request.memoryBudget) + " for its records";
    }
    return *reader.error();
  }

  GuideLoadOutcome outcome(std::optional<TransferError> error, bool hasData,
                           std::optional<HttpStatus> status) {
    GuideLoadOutcome outcome = endOf(std::move(error), hasData, std::move(status));
    dropBuilder();
    outcome.figures = std::move(figures);
    outcome.figures.bytesReceived = bytesReceived;
    reader.noteDocument(outcome.figures);
    return outcome;
  }

  GuideLoadOutcome endOf(std::optional<TransferError> error, bool hasData,
                         std::optional<HttpStatus> status) {
    // A transfer error within the drain bound wins; one that came after it (the load ended the
    // transfer, or it stalled meanwhile) does not.
    const bool readFailedFirst = failedAt && (cutShort || pastDrainTime());
    if (error && !readFailedFirst) return {LoadEndedUnanswered{std::move(error)}};
    if (!error && !hasData) return {LoadEndedUnanswered{}};
    if (failedAt || !reader.finish()) return {LoadReadFailed{failure(), std::move(status)}};
    return {LoadStored{builder().finishEntries()}};
  }

  GuideLoadRequest request;
  GuideLoadCompletion completion;
  XmltvReader reader;
  std::optional<EpgListBuilder> builder_;
  std::optional<Clock::time_point> failedAt;
  bool overBudget = false;
  uint64_t drained = 0;
  bool cutShort = false;
  GuideLoadFigures figures;  // the builder's, once it is gone
  uint64_t bytesReceived = 0;
};

void fetch(std::shared_ptr<LoadState> load) {
  std::optional<Url> url = Url::fromText(load->request.urlText);
  if (!url) return load->completion({LoadRejected{}});
  auto session = load->request.session;
  session->streamTask(
      *url, [load](std::span<const char> bytes) { return load->onChunk(bytes); },
      [load](std::optional<TransferError> error, bool hasData, std::optional<HttpStatus> status) {
        load->completion(load->outcome(std::move(error), hasData, std::move(status)));
      });
}

}  // namespace

void startGuideLoad(GuideLoadRequest request, GuideLoadCompletion completion) {
  auto load = std::make_shared<LoadState>(std::move(request), std::move(completion));
  auto queue = dispatch::SerialQueue::create(std::string(kLoadQueueLabel),
                                             dispatch::QualityOfService::kBackground);
  queue->async([load = std::move(load)]() mutable { fetch(std::move(load)); });
}

}  // namespace quillmoor::guide
