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
  explicit LoadState(GuideLoadRequest r)
      : request(std::move(r)),
        reader(XmltvReader::Sink{
            [this](Channel c) { builder().addChannel(std::move(c)); },
            [this](const Programme& p) { builder().addProgramme(p); }}) {}

  // The load time is taken once, when the first record is built.
  EpgListBuilder& builder() {
    if (!builder_) builder_.emplace(request.clock->now());
    return *builder_;
  }

  void onChunk(std::span<const char> bytes) {
    if (!reader.feed(bytes)) builder_.reset();  // failed for good: keep nothing
  }

  void complete(std::optional<TransferError> error, bool hasData) {
    if (error) {
      request.diagnostics("Error: " + error->description);
      return;
    }
    if (!hasData) {
      request.diagnostics("Error: No data returned");
      return;
    }
    if (!reader.finish()) {
      builder_.reset();
      request.diagnostics(*reader.error());
      request.answer({Value(), Value::string("error")});
      return;
    }
    std::vector<Value> maps = builder().finish();
    builder_.reset();
    for (const Value& map : maps) request.put(map);
    maps.clear();
    request.answer({Value::boolean(true)});
  }

  GuideLoadRequest request;
  XmltvReader reader;
  std::optional<EpgListBuilder> builder_;
};

void fetch(std::shared_ptr<LoadState> load) {
  std::optional<Url> url = Url::fromText(load->request.urlText);
  if (!url) {
    load->request.diagnostics("Error: Invalid URL");
    return;
  }
  auto session = load->request.session;
  session->streamTask(
      *url,
      [load](std::span<const char> bytes) {
        load->onChunk(bytes);
        return true;  // read to the end: only the whole body tells a read failure from a transfer error
      },
      [load](std::optional<TransferError> error, bool hasData) {
        load->complete(std::move(error), hasData);
      });
}

}  // namespace

void startGuideLoad(GuideLoadRequest request) {
  auto load = std::make_shared<LoadState>(std::move(request));
  auto queue = dispatch::SerialQueue::create(std::string(kLoadQueueLabel),
                                             dispatch::QualityOfService::kBackground);
  queue->async([load = std::move(load)]() mutable { fetch(std::move(load)); });
}

}  // namespace quillmoor::guide
