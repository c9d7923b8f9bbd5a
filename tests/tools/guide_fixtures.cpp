#include "tests/tools/guide_fixtures.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quillmoor::tools::testing {

std::string guideText(int channels, int year) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
  char line[256];
  for (int c = 1; c <= channels; ++c) {
    std::snprintf(line, sizeof line,
                  "  <channel id=\"ch%02d\"><display-name>%s %02d</display-name></channel>\n", c,
                  c % 7 == 0 ? "News" : "Channel", c);
    text += line;
  }
  for (int c = 1; c <= channels; ++c) {
    // Each programme lasts an hour and starts when the one before stops: p = 0 runs 10:00 to 11:00
    // and p = 2 runs 12:00 to 13:00, UTC.
    for (int p = 0; p < 3; ++p) {
      std::snprintf(line, sizeof line,
                    "  <programme channel=\"ch%02d\" start=\"%04d0101%02d0000 +0000\" "
                    "stop=\"%04d0101%02d0000 +0000\"><title>Show %d of %02d</title></programme>\n",
                    c, year, 10 + p, year, 11 + p, p + 1, c);
      text += line;
    }
  }
  return text + "</tv>\n";
}

TempFolder::TempFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillmoor-tools-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern names the real folder only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // With an error_code, a failed removal is reported here instead of thrown out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(const std::string& name, const std::string& text) const {
  std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
  // The text may still sit in the stream's buffer, so a failed write may show only after the
  // flush.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::string reportLine(const std::string& report, const std::string& label) {
  std::string padded = label;
  padded.resize(12, ' ');
  const size_t at = report.find("\n" + padded);
  if (at == std::string::npos) return "";
  const size_t from = at + 1 + padded.size();
  return report.substr(from, report.find('\n', from) - from);
}

std::string withThousands(size_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

std::filesystem::path cacheFolder() {
  return std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "quillmoor";
}

std::vector<std::filesystem::path> cacheFiles(std::string_view suffix) {
  std::vector<std::filesystem::path> found;
  if (!std::filesystem::exists(cacheFolder())) return found;
  for (const auto& item : std::filesystem::directory_iterator(cacheFolder())) {
    if (item.path().string().ends_with(suffix)) found.push_back(item.path());
  }
  return found;
}

}  // namespace quillmoor::tools::testing
