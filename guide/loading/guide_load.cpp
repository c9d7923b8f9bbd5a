#include "guide/loading/guide_load.h"

#include <optional>

#include "guide/loading/epg_list_builder.h"
#include "guide/loading/xmltv_reader.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/url.h"

namespace quillmoor::guide {

namespace {

// What one load reads. Touched by the transfer thread while chunks arrive, then by the delegate
// queue at the end; the session orders the two.
struct LoadState {
  LoadState(GuideLoadRequest r, GuideLoadCompletion c)
      : request(std::move(r)),
        completion(std::move(c)),
        reader(XmltvReader::Sink{
            [this](Channel channel) { builder().addChannel(std::move(channel)); },
            [this](const Programme& programme) { builder().addProgramme(programme); }}) {}

  // The load time is taken once, when the first record is built.
  EpgListBuilder& builder() {
    if (!builder_) builder_.emplace(request.clock->now());
    return *builder_;
  }

  void onChunk(std::span<const char> bytes) {
    if (!reader.feed(bytes)) builder_.reset();  // failed for good: keep nothing
  }

  GuideLoadOutcome outcome(std::optional<TransferError> error, bool hasData) {
    if (error) return {LoadEndedUnanswered{std::move(error)}};
    if (!hasData) return {LoadEndedUnanswered{}};
    if (!reader.finish()) {
      builder_.reset();
      return {LoadReadFailed{*reader.error()}};
    }
    LoadStored stored{builder().finishEntries()};
    builder_.reset();
    return {std::move(stored)};
  }

  GuideLoadRequest request;
  GuideLoadCompletion completion;
  XmltvReader reader;
  std::optional<EpgListBuilder> builder_;
};

void fetch(std::shared_ptr<LoadState> load) {
  std::optional<Url> url = Url::fromText(load->request.urlText);
  if (!url) return load->completion({LoadRejected{}});
  auto session = load->request.session;
  session->streamTask(
      *url,
      [load](std::span<const char> bytes) {
        load->onChunk(bytes);
        return true;  // read to the end: only the whole body tells a read failure from a transfer
                      // error
      },
      [load](std::optional<TransferError> error, bool hasData) {
        load->completion(load->outcome(std::move(error), hasData));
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
