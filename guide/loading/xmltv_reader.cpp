#include "guide/loading/xmltv_reader.h"

#include "platform/xml/body_decoder.h"
#include "platform/xml/xml_stream_reader.h"

namespace quillmoor::guide {

namespace {

using xml::XmlAttributes;

std::optional<std::string> attribute(const XmlAttributes& attributes, std::string_view name) {
  auto value = attributes.find(name);
  return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

// Sets `field` to the attribute's value, reusing the field's buffer where it can.
void assignAttribute(std::optional<std::string>& field, const XmlAttributes& attributes,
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

void assignText(std::optional<std::string>& field, const std::string& text) {
  if (field) {
    field->assign(text);
  } else {
    field.emplace(text);
  }
}

std::string where(long line, long column) {
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Which child of a channel or programme is collecting its text.
enum class Field { kNone, kDisplayName, kTitle, kDesc };

class XmltvHandler final : public xml::XmlHandler {
 public:
  explicit XmltvHandler(XmltvReader::Sink sink) : sink_(std::move(sink)) {}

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

  void characters(std::string_view text, int depth) override {
    if (depth == 3 && field_ != Field::kNone) fieldText_.append(text);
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
    if (!sawChannel_) {
      fail("the tv element has no channel child");
    } else if (!sawProgramme_) {
      fail("the tv element has no programme child");
    }
  }

  const std::optional<std::string>& failure() const { return failure_; }

 private:
  enum class Record { kNone, kChannel, kProgramme };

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
        assignText(programme_.title, fieldText_);
        titleSeen_ = true;
        break;
      case Field::kDesc:
        assignText(programme_.desc, fieldText_);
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
      if (!titleSeen_) programme_.title.reset();
      if (!descSeen_) programme_.desc.reset();
      if (sink_.programme) sink_.programme(programme_);
    }
    record_ = Record::kNone;
  }

  XmltvReader::Sink sink_;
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
  bool titleSeen_ = false;
  bool descSeen_ = false;
  Field field_ = Field::kNone;
  std::string fieldText_;
};

}  // namespace

struct XmltvReader::State {
  State(Sink sink, size_t xmlBlockSize)
      : handler(std::move(sink)),
        parser(handler, xmlBlockSize),
        decoder([this](std::span<const char> bytes) {
          bytesOfXml += bytes.size();
          return parser.feed(bytes);
        }) {}
  XmltvHandler handler;
  xml::XmlStreamReader parser;
  xml::BodyDecoder decoder;
  bool finished = false;
  uint64_t bytesOfXml = 0;
};

XmltvReader::XmltvReader(Sink sink, size_t xmlBlockSize)
    : state_(std::make_unique<State>(std::move(sink), xmlBlockSize)) {}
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

void XmltvReader::noteDocument(GuideLoadFigures& figures) const {
  switch (state_->decoder.format()) {
    case xml::BodyDecoder::Format::kUndecided:
      figures.compression = "";
      break;
    case xml::BodyDecoder::Format::kPlain:
      figures.compression = "none";
      break;
    case xml::BodyDecoder::Format::kGzip:
      figures.compression = "gzip";
      break;
    case xml::BodyDecoder::Format::kXz:
      figures.compression = "xz";
      break;
  }
  figures.bytesOfXml = state_->bytesOfXml;
  figures.encoding = state_->parser.declaredEncoding();
  if (const auto& place = state_->parser.failurePlace(); place && !state_->decoder.error()) {
    figures.failurePlace =
        GuideLoadFigures::FailurePlace{place->line, place->column, place->excerpt};
  }
}

std::optional<std::string> XmltvReader::readAll(std::span<const char> body, Sink sink) {
  XmltvReader reader(std::move(sink));
  reader.feed(body);
  reader.finish();
  return reader.error();
}

}  // namespace quillmoor::guide
