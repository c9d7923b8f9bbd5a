/*
 * Reads layout text into a tree of PaneDescriptions for each controller, and builds live panes
 * from those trees on request. load() finds and reads the file and passes its text to parse(),
 * which goes line by line and uses readPane() for the attributes. Parsing stops at the first
 * error, and each level adds its part to the message: the reason, then the line number, then the
 * file name. Descriptions are only read after parsing, so one layout can make many independent
 * controllers.
 */
#include "platform/uikit/layout.h"

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

namespace quillmoor::uikit {

namespace {

using PaneDescription = Layout::PaneDescription;

// Takes the next word off the front of rest and leaves the space after it: "  a b" gives "a" and
// leaves " b". Only spaces separate words. An empty result means nothing was left. The word is a
// view into the caller's text, not a copy.
std::string_view nextWord(std::string_view& rest) {
  size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  size_t end = rest.find(' ');
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return word;
}

bool readNumbers(std::string_view text, std::array<double, 4>& numbers) {
  for (size_t i = 0; i < numbers.size(); ++i) {
    size_t comma = text.find(',');
    // The first three parts must be followed by a comma and the fourth must not: "1,2,3" fails at
    // the third part, "1,2,3,4,5" at the fourth.
    if ((i + 1 < numbers.size()) != (comma != std::string_view::npos)) return false;
    std::string_view part = text.substr(0, comma);
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), numbers[i]);
    // The whole part must be used up, so "10px" is refused instead of being read as 10.
    if (ec != std::errc() || end != part.data() + part.size()) return false;
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  return true;
}

// A quoted text at the front of `rest`, with \" and \\ escapes; `rest` is left after it.
std::optional<std::string> readQuoted(std::string_view& rest) {
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::string text;
  for (size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return text;
    }
    if (c == '\\') {
      // Steps onto the escaped character, so an escaped quote does not end the text. A backslash
      // at the very end, or before any other character, refuses the text.
      if (++i == rest.size() || (rest[i] != '"' && rest[i] != '\\')) return std::nullopt;
      c = rest[i];
    }
    text.push_back(c);
  }
  return std::nullopt;
}

// Reads "key=value ..." after the word "pane".
bool readPane(std::string_view rest, PaneDescription& pane, std::string& error) {
  while (true) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return true;
    rest.remove_prefix(start);
    // The key is everything up to the next '=', spaces included: in "wide frame=0,0,1,1" it is
    // "wide frame", which is then refused as unknown.
    size_t equals = rest.find('=');
    if (equals == std::string_view::npos) {
      error = "expected key=value, found \"" + std::string(nextWord(rest)) + "\"";
      return false;
    }
    std::string_view key = rest.substr(0, equals);
    rest.remove_prefix(equals + 1);
    // Read straight from rest, since a caption may hold spaces and nextWord() would cut it at the
    // first one.
    if (key == "caption") {
      std::optional<std::string> caption = readQuoted(rest);
      if (!caption) {
        error = "caption needs a quoted text";
        return false;
      }
      pane.caption = std::move(*caption);
      continue;
    }
    std::array<double, 4> numbers{};
    std::string_view value = nextWord(rest);
    // Checked before the numbers, so a misspelt key is reported as unknown and not as having bad
    // numbers.
    if (key != "frame" && key != "background") {
      error = "unknown pane attribute \"" + std::string(key) + "\"";
      return false;
    }
    if (!readNumbers(value, numbers)) {
      error = std::string(key) + " needs four numbers separated by commas";
      return false;
    }
    if (key == "frame") {
      pane.frame = Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
    } else {
      pane.background = Colour::fromComponents(numbers[0], numbers[1], numbers[2], numbers[3]);
    }
  }
}

// Builds new panes depth first. A pane without a frame gets an empty rectangle at the origin, and
// children are appended in file order, so later ones lie on top.
std::shared_ptr<Pane> makePane(const PaneDescription& description) {
  std::shared_ptr<Pane> pane = Pane::make(description.frame.value_or(Rect{}));
  if (description.background) pane->setBackground(*description.background);
  pane->setCaption(description.caption);
  for (const PaneDescription& child : description.children) pane->append(makePane(child));
  return pane;
}

}  // namespace

std::optional<Layout> Layout::load(std::string_view name, const AppResources& resources,
                                   std::string& error) {
  std::optional<std::filesystem::path> path = resources.pathFor(name, "layout");
  if (!path) {
    error = "no layout \"" + std::string(name) + "\" in " + resources.folder().string();
    return std::nullopt;
  }
  std::ifstream file(*path, std::ios::binary);
  std::ostringstream text;
  // An empty file ends here too: inserting a buffer that yields no characters sets the stream's
  // failbit.
  if (!file || !(text << file.rdbuf())) {
    error = "cannot read " + path->string();
    return std::nullopt;
  }
  std::optional<Layout> layout = parse(text.str(), error);
  if (!layout) error = path->filename().string() + " " + error;
  return layout;
}

std::optional<Layout> Layout::parse(std::string_view text, std::string& error) {
  Layout layout;
  PaneDescription* controller = nullptr;  // the controller being read; its pane once it has one
  bool controllerHasPane = false;
  std::vector<PaneDescription*> open;  // open[d - 1]: the last pane read at depth d
  size_t lineNumber = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    return std::nullopt;
  };

  while (!text.empty()) {
    ++lineNumber;
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t indent = line.find_first_not_of(' ');
    // Blank and comment lines are skipped before the indentation checks, so they may have any
    // number of leading spaces.
    if (indent == std::string_view::npos || line[indent] == '#') continue;
    if (line[indent] == '\t') return fail("indent with spaces, not tabs");
    if (indent % 2 != 0) return fail("indent by two spaces a level");
    const size_t depth = indent / 2;
    std::string_view rest = line.substr(indent);
    std::string_view word = nextWord(rest);

    if (word == "initial" || word == "controller") {
      if (depth != 0) return fail(std::string(word) + " must not be indented");
      std::string_view name = nextWord(rest);
      if (name.empty() || !nextWord(rest).empty())
        return fail(std::string(word) + " takes one name");
      if (word == "initial") {
        // The name is looked up only after the last line, so "initial" may come before the
        // controller it names; a later "initial" replaces this one.
        layout.initial_ = name;
        continue;
      }
      auto [entry, added] = layout.controllers_.try_emplace(std::string(name));
      if (!added) return fail("controller \"" + std::string(name) + "\" is described twice");
      // Map entries stay where they are when others are added, so this pointer holds while the
      // layout is read.
      controller = &entry->second;
      controllerHasPane = false;
      open.clear();
      continue;
    }
    if (word != "pane") return fail("unknown item \"" + std::string(word) + "\"");
    if (!controller || depth == 0) return fail("a pane belongs inside a controller");
    // After a pane at depth 1, open has one entry: depth 2 is its child, while depth 3 would have
    // no parent.
    if (depth > open.size() + 1) return fail("pane indented deeper than its parent allows");

    PaneDescription pane;
    std::string why;
    if (!readPane(rest, pane, why)) return fail(why);
    // Leaves just the ancestors of the new pane; the check above means this never grows the list.
    // It must come before the push_back below, which can move earlier siblings in memory and leave
    // pointers to them dangling.
    open.resize(depth - 1);
    PaneDescription* placed = nullptr;
    if (depth == 1) {
      // Without this, a second pane would overwrite the first together with its children.
      if (controllerHasPane) return fail("a controller has one pane; nest the others in it");
      *controller = std::move(pane);
      controllerHasPane = true;
      placed = controller;
    } else {
      open.back()->children.push_back(std::move(pane));
      placed = &open.back()->children.back();
    }
    open.push_back(placed);
  }
  if (!layout.initial_.empty() && !layout.controllers_.contains(layout.initial_)) {
    error = "the initial controller \"" + layout.initial_ + "\" is not described";
    return std::nullopt;
  }
  return layout;
}

std::shared_ptr<PaneController> Layout::makeInitialController() const {
  return initial_.empty() ? nullptr : makeController(initial_);
}

std::shared_ptr<PaneController> Layout::makeController(std::string_view name) const {
  auto found = controllers_.find(name);
  if (found == controllers_.end()) return nullptr;
  return std::make_shared<PaneController>(makePane(found->second));
}

}  // namespace quillmoor::uikit
