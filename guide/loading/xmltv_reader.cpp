#include "guide/loading/xmltv_reader.h"

#include <optional>

#include "guide/loading/internal/xmltv_handler.h"
#include "platform/compression/body_decoder.h"
#include "platform/xml/xml_stream_reader.h"

namespace quillmoor::guide {

using internal::XmltvHandler;

struct XmltvReader::State {
  State(Sink sink, size_t xmlBlockSize, uint64_t maxTokenBytes)
      : handler(std::move(sink)), parser(handler, xmlBlockSize, {maxTokenBytes, nullptr}) {}

  // Makes the decoder for the format told and hands it the bytes held until then.
  bool decode(compression::Format format) {
    if (format == compression::Format::kUndecided) return true;
    decoder.emplace(format, [this](std::span<const char> bytes) { return parser.feed(bytes); });
    return decoder->feed(sniffer.takeHead());
  }

  XmltvHandler handler;
  xml::XmlStreamReader parser;
  compression::FormatSniffer sniffer;               // the first bytes, until they tell the format
  std::optional<compression::BodyDecoder> decoder;  // once they have
  bool finished = false;
};

XmltvReader::XmltvReader(Sink sink, size_t xmlBlockSize, uint64_t maxTokenBytes)
    : state_(std::make_unique<State>(std::move(sink), xmlBlockSize, maxTokenBytes)) {}
XmltvReader::~XmltvReader() = default;

bool XmltvReader::feed(std::span<const char> bytes) {
  State& s = *state_;
  if (s.decoder) return s.decoder->feed(bytes);
  return s.decode(s.sniffer.add(bytes));
}

bool XmltvReader::finish() {
  if (!state_->finished) {
    State& s = *state_;
    s.finished = true;
    if (!s.decoder) s.decode(s.sniffer.end());
    if (s.decoder->finish()) s.parser.finish();
    if (!s.parser.error() && !s.decoder->error()) s.handler.finishDocument();
  }
  return !error();
}

std::optional<std::string> XmltvReader::error() const {
  // A document that cannot be decoded or parsed fails as such, whatever its records said so far.
  if (state_->decoder && state_->decoder->error()) return state_->decoder->error();
  if (state_->parser.error()) return state_->parser.error();
  return state_->handler.failure();
}

std::optional<std::string> XmltvReader::readAll(std::span<const char> body, Sink sink) {
  XmltvReader reader(std::move(sink));
  // The results of feed and finish are not looked at, since error asks the stages themselves.
  reader.feed(body);
  reader.finish();
  return reader.error();
}

}  // namespace quillmoor::guide
