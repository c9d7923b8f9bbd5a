// The streaming XML reader on expat. Bytes are fed chunk by chunk as they arrive; the handler is
// told of each element's start (with its attributes), its character data and its end. Nothing of
// the document is kept: a handler that needs something keeps it itself.
//
// Encodings: UTF-8, UTF-16 (by byte-order mark, declaration or the first bytes), ISO-8859-1,
// US-ASCII, and the single-byte charsets ICU knows that keep ASCII's bytes (windows-1252,
// ISO-8859-15, KOI8-R, ...); the handler always receives UTF-8. Multi-byte charsets other than
// UTF-8 and UTF-16 are refused ("unknown encoding"). A document that is not well-formed, not valid
// in its encoding, or that declares entities or attribute lists in its document type (nothing a
// DOCTYPE says changes what is read, and the external subset is never fetched) fails with a
// message of the form "<what> at line L, column C". How the body is cut into chunks never changes
// the outcome. Names are matched by the handler exactly as written: no namespace processing.
//
// Limits (XmlReadLimits): a single start tag, end tag, comment, processing instruction, CDATA
// section, markup declaration or reference longer than the token limit, or a text delivered to the
// handler that grows past it, ends the document with "a comment longer than the limit of 64 MiB at
// line L, column C", the place being where the token (for a text, its element) starts. A token
// still being read is caught once it passes the limit, so the reader never holds much more. With a
// memory account, the bytes of the token being read are charged to it, and reading stops within a
// block of the account being spent (by anyone): "the memory budget is spent at line L, column C".
// Reading time stays linear in the length of any token only with an expat that defers reparsing
// (2.6.0, or a distribution's backport); the build refuses any other.
//
// A reader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/memory_account.h"

namespace quillmoor::xml {

// What one reading may hold (see above).
struct XmlReadLimits {
  static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
  uint64_t maxTokenBytes = kNoLimit;
  // Charged with the bytes of the token being read; none: nothing is charged or watched.
  MemoryAccount* memory = nullptr;
};

// Attributes of one start tag, valid only during the startElement call.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** pairs) : pairs_(pairs) {}
  // The value of the attribute named `name`, or no value.
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  friend class XmlStreamReader;
  // Pairs that are settled only when first asked for: `settle(context, pairs)` gives the pairs to
  // read, once, before the first find.
  using Settle = const char** (*)(void* context, const char** pairs);
  XmlAttributes(const char** pairs, Settle settle, void* context)
      : pairs_(pairs), settle_(settle), context_(context) {}

  mutable const char** pairs_;
  mutable Settle settle_ = nullptr;
  void* context_ = nullptr;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // depth is 1 for the root element. line/column locate the start tag (1-based line, 0-based
  // column). Answer true to be given this element's own text through characters(); text nobody
  // asked for is never decoded, which keeps the reader close to expat's own speed.
  virtual bool startElement(std::string_view name, const XmlAttributes& attributes, int depth,
                            long line, long column) = 0;
  // Character data directly inside an element whose start asked for it (entities and CDATA
  // decoded), not that of its child elements; one element's text may come in several pieces.
  virtual void characters(std::string_view text, int depth) = 0;
  virtual void endElement(std::string_view name, int depth) = 0;
};

class XmlStreamReader {
 public:
  // expat is given the body in blocks of `blockSize` bytes (the last one shorter), however it was
  // cut into chunks for feed(): what expat reports depends on where its input is cut, and this way
  // a document reads the same on every network. Tests may ask for small blocks.
  static constexpr size_t kBlockSize = 64 * 1024;
  explicit XmlStreamReader(XmlHandler& handler, size_t blockSize = kBlockSize,
                           XmlReadLimits limits = {});
  ~XmlStreamReader();
  XmlStreamReader(const XmlStreamReader&) = delete;
  XmlStreamReader& operator=(const XmlStreamReader&) = delete;

  // For a thread that reads piece after piece: the memory of a reader that ends on it is kept
  // for its next reader, until the thread releases it (when it goes idle) or ends.
  static void keepMemoryOnThisThread();
  static void releaseMemoryKeptOnThisThread();

  // Feeds the next bytes. False once the document has failed (see error()).
  bool feed(std::span<const char> bytes);
  // Feeds `count` copies of `blank` (' ' or '\n') that stand for bytes another reader read, so
  // that this one stands on the line and column that one stood on; a failure's excerpt never
  // shows them, nor what came before them. False once the document has failed.
  bool feedStandIns(char blank, size_t count);
  // Ends the document. False when it is not a whole well-formed document.
  bool finish();
  // Why the document failed, or no value.
  const std::optional<std::string>& error() const { return error_; }

  // Where a failed document failed: 1-based line, 0-based column, and the text of that line
  // around the column as expat still holds it (at most kExcerptWidth bytes, cut at UTF-8
  // character boundaries, "..." where cut, as before the last stand-in; empty when expat kept
  // none of it). Taken only at the
  // failure, so reading costs nothing more.
  struct FailurePlace {
    long line = 0;
    long column = 0;
    std::string excerpt;
  };
  static constexpr size_t kExcerptWidth = 100;
  const std::optional<FailurePlace>& failurePlace() const { return failurePlace_; }
  // The encoding the XML declaration names, as written; empty when it names none.
  const std::string& declaredEncoding() const;

 private:
  struct Parser;
  bool decideEncoding(bool whole);
  bool feedBlocks(std::span<const char> bytes);
  bool beginBlock();
  bool parseGathered(bool last);
  bool checkHeldToken();
  bool failedParse();
  void fail(std::string what, long line, long column);
  void noteFailurePlace(long line, long column);
  std::unique_ptr<Parser> parser_;
  std::optional<std::string> error_;
  std::optional<FailurePlace> failurePlace_;
};

}  // namespace quillmoor::xml
