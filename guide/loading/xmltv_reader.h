// Reads the channels and programmes of an XMLTV document as it streams, without building a tree.
//
// For each `channel` and `programme` child of the root `tv` it keeps just what the reading rules
// need and hands over a Channel or a Programme when the element ends, in document order:
//   Channel:   display_name = text of the first `display-name` child (none fails the document);
//              icon = `src` of the first `icon` child that has one; id = `id` attribute (required).
//   Programme: stop, channel, start attributes; title and desc = text of the first such child.
// Names match exactly (letter case counts, no namespaces); an element's text is its own character
// data, not that of nested elements, untrimmed.
//
// The document fails, with a message, when it is not well-formed, when the root is not `tv`, when a
// channel fails to read, or when `tv` has no `channel` or no `programme` child. After the first
// failure no more records are handed over. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "guide/records/records.h"

namespace quillmoor::guide {

// Where records go as they are read. A programme handed over is valid only during the call: the
// reader reuses its buffers.
struct RecordSink {
  std::function<void(Channel)> channel;
  std::function<void(const Programme&)> programme;
};

class XmltvReader {
 public:
  using Sink = RecordSink;

  // The XML parser gets the body in blocks of `xmlBlockSize` bytes however it is fed, so that the
  // outcome never depends on the chunks (see platform/xml/xml_stream_reader.h); tests may ask for
  // small blocks.
  // A token longer than `maxTokenBytes` fails the document (platform/xml/xml_stream_reader.h).
  static constexpr size_t kXmlBlockSize = 64 * 1024;
  explicit XmltvReader(Sink sink, size_t xmlBlockSize = kXmlBlockSize,
                       uint64_t maxTokenBytes = std::numeric_limits<uint64_t>::max());
  ~XmltvReader();
  XmltvReader(const XmltvReader&) = delete;
  XmltvReader& operator=(const XmltvReader&) = delete;

  // Feeds the next bytes of the body (compressed bodies are decompressed here). False once the
  // body cannot be decoded or parsed; feeding more is then harmless.
  bool feed(std::span<const char> bytes);
  // Ends the document. False when reading it failed; see error().
  bool finish();
  // The failure's description, or no value.
  std::optional<std::string> error() const;

  // Reads a whole text; convenience for callers that already hold the body.
  static std::optional<std::string> readAll(std::span<const char> body, Sink sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmoor::guide
