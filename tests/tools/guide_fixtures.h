// Small guides written for the tools' tests, and a folder to write them in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::tools::testing {

// A guide of `channels` channels ("ch01", "Channel 01", ...; every seventh is named "News ..."),
// each with three programmes on 1 January of `year` (a year to come keeps them all; a past one
// keeps nothing).
std::string guideText(int channels, int year = 2090);

// A fresh folder in the temporary folder, removed with its content when the value dies.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `text` to `name` in the folder and answers its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// The text after `label` and its padding on a check report's line, or "" when there is none.
std::string reportLine(const std::string& report, const std::string& label);

// 1234567 as "1,234,567", as the report writes counts.
std::string withThousands(size_t n);

// The HTTP cache's folder of this test process (its private XDG_CACHE_HOME), and the files in it
// whose names end with `suffix`.
std::filesystem::path cacheFolder();
std::vector<std::filesystem::path> cacheFiles(std::string_view suffix);

}  // namespace quillmoor::tools::testing
