// Serves guide files over loopback HTTP from a process of its own, so that the server's threads
// and memory are never counted in a measured load and the benchmark's own process stays
// single-threaded (safe to fork measuring children from).
//
// Each file is answered byte for byte as it lies on disk (a .gz or .xz file as its compressed
// bytes, with no Content-Encoding), read in pieces as it is sent. One thread uses a GuideServer.
//
// Each file has three URLs: one answered with no validator and no freshness (nothing a cache may
// keep), one with an ETag (a request naming it is answered 304) and one with Cache-Control
// max-age=3600.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor::bench {

class GuideServer {
 public:
  // Starts the server process and waits until it listens. Throws std::runtime_error.
  explicit GuideServer(const std::vector<std::string>& files);
  // Stops the server process and waits for it.
  ~GuideServer();
  GuideServer(const GuideServer&) = delete;
  GuideServer& operator=(const GuideServer&) = delete;

  enum class Validation { kNone, kETag, kFresh };
  // The URL of files[index], answered with `validation`.
  std::string url(size_t index, Validation validation = Validation::kNone) const;

 private:
  void stop();

  pid_t pid_ = -1;
  int control_ = -1;  // closing it tells the server to end
  uint16_t port_ = 0;
  std::vector<std::string> paths_;
};

}  // namespace quillmoor::bench
