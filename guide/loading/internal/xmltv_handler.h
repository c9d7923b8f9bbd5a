// The XMLTV reading rules as an XML handler: for each `channel` and `programme` child of the root
// `tv` it keeps what the rules need and hands over a Channel or a Programme when the element ends
// (see xmltv_reader.h for the rules and failures). Internal to the guide's loading; one thread at
// a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "guide/loading/xmltv_reader.h"
#include "guide/records/records.h"
#include "platform/foundation/memory_account.h"
#include "platform/xml/xml_stream_reader.h"

namespace quillmoor::guide::internal {

using xml::XmlAttributes;

inline std::optional<std::string> attribute(const XmlAttributes& attributes,
                                            std::string_view name) {
  auto value = attributes.find(name);
  return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

// Sets `field` to the attribute's value, reusing the field's buffer where it can.
inline void assignAttribute(std::optional<std::string>& field, const XmlAttributes& attributes,
                            std::string_view name) {
  auto value = attributes.find(name);
  if (!value) {
    field.reset();
  } else if (field) {
    field->assign(*value);
  } else {
    field.emplace(*value);
  }
}

// Sets `field` to `text`; an absent field takes up `spare`'s buffer.
inline void assignText(std::optional<std::string>& field, const std::string& text,
                       std::string& spare) {
  if (!field) field.emplace(std::move(spare));
  field->assign(text);
}

// Keeps an absent field's buffer in `spare` for the next field that is present.
inline void clearText(std::optional<std::string>& field, std::string& spare) {
  if (!field) return;
  spare = std::move(*field);
  field.reset();
}

inline std::string where(long line, long column) {
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Which child of a channel or programme is collecting its text.
enum class Field { kNone, kDisplayName, kTitle, kDesc };

class XmltvHandler final : public xml::XmlHandler {
 public:
  // The text being gathered is charged to `memory` (none: to nobody).
  explicit XmltvHandler(RecordSink sink, MemoryAccount* memory = nullptr)
      : sink_(std::move(sink)), textCharge_(memory) {
    fieldText_.reserve(kTextBufferBytes);
    spareTitle_.reserve(kTextBufferBytes);
    spareDesc_.reserve(kTextBufferBytes);
  }

  bool startElement(std::string_view name, const XmlAttributes& attributes, int depth, long line,
                    long column) override {
    if (depth == 1) {
      rootIsTv_ = name == "tv";
      if (!rootIsTv_) fail("the root element is \"" + std::string(name) + "\", not \"tv\"");
      return false;
    }
    if (failure_ || !rootIsTv_) return false;
    if (depth == 2) {
      startRecord(name, attributes, line, column);
    } else if (depth == 3) {
      startField(name, attributes);
      return field_ != Field::kNone;
    }
    return false;
  }

  // Past the budget the reader stops within a block; the text is charged as its buffer grows,
  // which is rarely (the buffer is reused).
  void characters(std::string_view text, int depth) override {
    if (depth != 3 || field_ == Field::kNone) return;
    fieldText_.append(text);
    if (fieldText_.capacity() != textCharge_.bytes()) textCharge_.set(fieldText_.capacity());
  }

  void endElement(std::string_view, int depth) override {
    if (failure_) return;
    if (depth == 3 && field_ != Field::kNone) {
      endField();
    } else if (depth == 2) {
      endRecord();
    }
  }

  // Failures found once the whole document has been read.
  void finishDocument() {
    if (failure_) return;
    if (auto why = missingChildren(sawChannel_, sawProgramme_)) fail(std::move(*why));
  }

  // What a whole document lacks when its children showed a channel and a programme as said
  // (none: nothing), for documents whose children were read by several handlers.
  static std::optional<std::string> missingChildren(bool sawChannel, bool sawProgramme) {
    if (!sawChannel) return "the tv element has no channel child";
    if (!sawProgramme) return "the tv element has no programme child";
    return std::nullopt;
  }

  const std::optional<std::string>& failure() const { return failure_; }
  bool sawChannel() const { return sawChannel_; }
  bool sawProgramme() const { return sawProgramme_; }

  // Takes up a document whose earlier children were read elsewhere: what they showed counts as
  // seen here. REQUIRES: called before the first byte is parsed.
  void resume(bool sawChannel, bool sawProgramme) {
    sawChannel_ = sawChannel;
    sawProgramme_ = sawProgramme;
  }

 private:
  enum class Record { kNone, kChannel, kProgramme };

  // The buffers a field's text passes through are made this big at once, not grown a programme
  // at a time: the blocks a growing buffer leaves behind are small enough for the allocator to
  // keep in the thread's own cache, where the parser threads, reading piece after piece, kept
  // hundreds among a load's records and held their pages. A buffer past the cache's sizes (1032
  // bytes in glibc) goes back to the heap whole; most titles and descriptions fit in it.
  static constexpr size_t kTextBufferBytes = 1536;

  void fail(std::string why) {
    if (!failure_) failure_ = std::move(why);
  }

  void startRecord(std::string_view name, const XmlAttributes& attributes, long line, long column) {
    if (name == "channel") {
      record_ = Record::kChannel;
      sawChannel_ = true;
      channel_ = Channel{};
      channelId_ = attribute(attributes, "id");
      displayNames_ = 0;
      recordAt_ = where(line, column);
    } else if (name == "programme") {
      record_ = Record::kProgramme;
      sawProgramme_ = true;
      // The previous programme's buffers are reused: most programmes have the same fields.
      assignAttribute(programme_.stop, attributes, "stop");
      assignAttribute(programme_.channel, attributes, "channel");
      assignAttribute(programme_.start, attributes, "start");
      titleSeen_ = false;
      descSeen_ = false;
    } else {
      record_ = Record::kNone;
    }
  }

  void startField(std::string_view name, const XmlAttributes& attributes) {
    field_ = Field::kNone;
    if (record_ == Record::kChannel) {
      if (name == "display-name") {
        if (displayNames_++ == 0) field_ = Field::kDisplayName;
      } else if (name == "icon" && !channel_.icon) {
        channel_.icon = attribute(attributes, "src");
      }
    } else if (record_ == Record::kProgramme) {
      if (name == "title" && !titleSeen_) field_ = Field::kTitle;
      if (name == "desc" && !descSeen_) field_ = Field::kDesc;
    }
    fieldText_.clear();
  }

  void endField() {
    switch (field_) {
      case Field::kDisplayName:
        channel_.display_name = fieldText_;
        break;
      case Field::kTitle:
        assignText(programme_.title, fieldText_, spareTitle_);
        titleSeen_ = true;
        break;
      case Field::kDesc:
        assignText(programme_.desc, fieldText_, spareDesc_);
        descSeen_ = true;
        break;
      case Field::kNone:
        break;
    }
    field_ = Field::kNone;
  }

  void endRecord() {
    if (record_ == Record::kChannel) {
      if (displayNames_ == 0) {
        fail("the channel element" + recordAt_ + " has no display-name child");
      } else if (!channelId_) {
        fail("the channel element" + recordAt_ + " has no id attribute");
      } else {
        channel_.id = std::move(*channelId_);
        if (sink_.channel) sink_.channel(std::move(channel_));
      }
    } else if (record_ == Record::kProgramme) {
      if (!titleSeen_) clearText(programme_.title, spareTitle_);
      if (!descSeen_) clearText(programme_.desc, spareDesc_);
      if (sink_.programme) sink_.programme(programme_);
    }
    record_ = Record::kNone;
  }

  RecordSink sink_;
  bool rootIsTv_ = false;
  bool sawChannel_ = false;
  bool sawProgramme_ = false;
  std::optional<std::string> failure_;

  Record record_ = Record::kNone;
  Channel channel_;
  std::optional<std::string> channelId_;
  int displayNames_ = 0;
  std::string recordAt_;
  Programme programme_;
  std::string spareTitle_;  // an absent title's buffer, kept for the next
  std::string spareDesc_;
  bool titleSeen_ = false;
  bool descSeen_ = false;
  Field field_ = Field::kNone;
  std::string fieldText_;
  MemoryCharge textCharge_;
};

}  // namespace quillmoor::guide::internal
