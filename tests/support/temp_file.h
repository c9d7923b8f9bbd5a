// A file in the temporary folder that lives as long as its owner, for loads from file:// URLs.
//
// The file is written whole by the constructor and removed by the destructor. Movable, not
// copyable. Construction throws std::runtime_error when the file cannot be written.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/generated_body.h"

namespace quillmoor::testing {

class TempFile {
 public:
  // `suffix` ends the file's name, e.g. ".xml" or ".xml.gz".
  explicit TempFile(std::string_view content, std::string_view suffix = ".xml");
  // Writes a generated body piece by piece, never holding it whole.
  explicit TempFile(const GeneratedBody& content, std::string_view suffix = ".xml");
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // "file://" and the absolute path, percent-encoded where a URL needs it.
  std::string url() const;

 private:
  std::string path_;  // empty once moved from
};

}  // namespace quillmoor::testing
