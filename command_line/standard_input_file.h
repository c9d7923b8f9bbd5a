// StandardInputFile: what a program reads from its standard input, kept in a file of its own, so
// that a load reads it through a file URL like any other guide (a URL session reads regular files
// only, never a pipe or a terminal). A command line names standard input as "-".
//
// One reader at a time: standard input is read to its end. Any thread. The file has no name in the
// temporary folder (it is reached through this process's descriptor), so nothing is left there
// however the process ends, by a signal too; it is freed when the value dies or remove() is called.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

inline constexpr std::string_view kStandardInputName = "-";

class StandardInputFile {
 public:
  // Copies standard input, to its end, into a fresh file in the temporary folder.
  static StandardInputFile read();

  StandardInputFile(StandardInputFile&& other) noexcept;
  StandardInputFile& operator=(StandardInputFile&&) = delete;
  StandardInputFile(const StandardInputFile&) = delete;
  ~StandardInputFile();

  // The file's URL; none when standard input could not be read or kept (then problem() says why).
  const std::optional<std::string>& url() const { return url_; }
  const std::string& problem() const { return problem_; }
  // Frees the file now (a load that has ended has read it); the URL names nothing after.
  void remove();

 private:
  StandardInputFile() = default;

  int fd_ = -1;
  std::optional<std::string> url_;
  std::string problem_;
};

}  // namespace quillmoor
