#include "guide/loading/xmltv_reader.h"

#include "guide/loading/internal/xmltv_handler.h"
#include "platform/compression/body_decoder.h"
#include "platform/xml/xml_stream_reader.h"

namespace quillmoor::guide {

using internal::XmltvHandler;

struct XmltvReader::State {
  State(Sink sink, size_t xmlBlockSize, uint64_t maxTokenBytes)
      : handler(std::move(sink)),
        parser(handler, xmlBlockSize, {maxTokenBytes, nullptr}),
        decoder([this](std::span<const char> bytes) { return parser.feed(bytes); }) {}
  XmltvHandler handler;
  xml::XmlStreamReader parser;
  compression::BodyDecoder decoder;
  bool finished = false;
};

XmltvReader::XmltvReader(Sink sink, size_t xmlBlockSize, uint64_t maxTokenBytes)
    : state_(std::make_unique<State>(std::move(sink), xmlBlockSize, maxTokenBytes)) {}
XmltvReader::~XmltvReader() = default;

bool XmltvReader::feed(std::span<const char> bytes) {
  return state_->decoder.feed(bytes);
}

bool XmltvReader::finish() {
  if (!state_->finished) {
    state_->finished = true;
    if (state_->decoder.finish()) state_->parser.finish();
    if (!state_->parser.error() && !state_->decoder.error()) state_->handler.finishDocument();
  }
  return !error();
}

std::optional<std::string> XmltvReader::error() const {
  // A document that cannot be decoded or parsed fails as such, whatever its records said so far.
  if (state_->decoder.error()) return state_->decoder.error();
  if (state_->parser.error()) return state_->parser.error();
  return state_->handler.failure();
}

std::optional<std::string> XmltvReader::readAll(std::span<const char> body, Sink sink) {
  XmltvReader reader(std::move(sink));
  reader.feed(body);
  reader.finish();
  return reader.error();
}

}  // namespace quillmoor::guide
