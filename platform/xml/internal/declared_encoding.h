// What the start of a document says about its encoding, read before expat sees a byte: the
// byte-order mark and the XML declaration's encoding name. expat knows only the exact names
// "UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE", "ISO-8859-1" and "US-ASCII", and lets a declaration
// overrule a UTF-8 byte-order mark. Here every name ICU takes for UTF-8 or UTF-16 reads as that
// encoding, and a mark and a declaration that disagree are refused. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillmoor::xml::internal {

struct EncodingDecision {
  enum class Kind {
    kUndecided,   // too few bytes yet to tell
    kAsDeclared,  // expat reads the mark and the declaration itself
    kForce,    // expat is told `encoding`, which the declaration spells in a way it does not know
    kRefused,  // `refusal` says why, as "<what> at line L, column C"
  };
  Kind kind = Kind::kUndecided;
  std::string encoding;
  std::string refusal;
};

// Decides from the first bytes of a document. `whole` says that `head` is all there is.
EncodingDecision decideEncoding(std::string_view head, bool whole);

}  // namespace quillmoor::xml::internal
