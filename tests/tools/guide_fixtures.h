// Small guides written for the tools' tests, and a folder to write them in.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace quillmoor::tools::testing
