/*
 * Forks a child that answers HTTP requests for a list of files, and ties its life to an object in
 * the parent. The constructor builds the URL paths before the fork, so parent and child hold the
 * same ones, then waits to read the port from one pipe. A second pipe carries no data: the child
 * ends when the parent's end of it closes. stop() closes that end first and then reaps the child,
 * as waiting first would never return.
 */
#include "bench/load/guide_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tests/support/test_http_server.h"

namespace quillmoor::bench {
namespace {

constexpr size_t kPiece = 256 * 1024;

// The file's bytes, read piece by piece for each request.
testing::GeneratedBody fileBody(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  }
  testing::GeneratedBody body;
  body.size = static_cast<uint64_t>(st.st_size);
  body.start = [path]() -> testing::GeneratedBody::Producer {
    // Copies of the producer share this descriptor, so the -1 written at the end reaches them all.
    // A failed open also leaves -1, and the body then ends without a piece.
    auto fd = std::make_shared<int>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return [fd](std::string& piece) {
      if (*fd < 0) return false;
      piece.resize(kPiece);
      const ssize_t n = ::read(*fd, piece.data(), kPiece);
      if (n <= 0) {
        ::close(*fd);
        *fd = -1;
        return false;
      }
      piece.resize(static_cast<size_t>(n));
      return true;
    };
  };
  return body;
}

// "/0/etag/guide.xml" for "/0/guide.xml" with an ETag.
std::string validatedPath(const std::string& path, GuideServer::Validation validation) {
  if (validation == GuideServer::Validation::kNone) return path;
  const size_t name = path.find('/', 1);
  return path.substr(0, name) +
         (validation == GuideServer::Validation::kETag ? "/etag" : "/fresh") + path.substr(name);
}

[[noreturn]] void serverMain(const std::vector<std::string>& paths,
                             const std::vector<std::string>& files, int portOut, int control) {
  try {
    testing::TestHttpServer server;
    for (size_t i = 0; i < files.size(); ++i) {
      testing::Response response;
      response.generated = fileBody(files[i]);
      server.serve(paths[i], response);
      testing::Response tagged = response;
      tagged.etag = "\"" + std::to_string(response.generated->size.value_or(0)) + "\"";
      server.serve(validatedPath(paths[i], GuideServer::Validation::kETag), std::move(tagged));
      // Set only after the plain and tagged responses have been handed over, so neither carries
      // Cache-Control.
      response.headers = {{"Cache-Control", "max-age=3600"}};
      server.serve(validatedPath(paths[i], GuideServer::Validation::kFresh), std::move(response));
    }
    const uint16_t port = server.port();
    if (::write(portOut, &port, sizeof port) != sizeof port) _exit(1);
    ::close(portOut);
    // Serves until the parent closes its end of the control pipe.
    char byte;
    for (;;) {
      const ssize_t n = ::read(control, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
  } catch (const std::exception& e) {
    const char* what = e.what();
    if (::write(2, what, std::strlen(what)) < 0) _exit(1);
  }
  // Ends the child here, without returning into its copy of the constructor or flushing stdio
  // buffers inherited from the parent. The status is 0 even after an exception; the parent notices
  // that failure by the missing port.
  _exit(0);
}

}  // namespace

GuideServer::GuideServer(const std::vector<std::string>& files) {
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    const size_t slash = file.find_last_of('/');
    // The index keeps equal names apart: a/guide.xml and b/guide.xml become /0/guide.xml and
    // /1/guide.xml.
    paths_.push_back("/" + std::to_string(i) + "/" +
                     (slash == std::string::npos ? file : file.substr(slash + 1)));
  }
  int portPipe[2];
  int controlPipe[2];
  if (::pipe2(portPipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  if (::pipe2(controlPipe, O_CLOEXEC) != 0) {
    ::close(portPipe[0]);
    ::close(portPipe[1]);
    throw std::runtime_error("cannot make a pipe");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
  // The child drops its copy of the control pipe's write end; while it held one, its own read
  // would never see the end.
  if (pid_ == 0) {
    ::close(portPipe[0]);
    ::close(controlPipe[1]);
    serverMain(paths_, files, portPipe[1], controlPipe[0]);
  }
  ::close(portPipe[1]);
  ::close(controlPipe[0]);
  control_ = controlPipe[1];
  ssize_t got;
  // With the parent's copy of the write end closed, a child that dies early makes this read return
  // 0 instead of blocking.
  do {
    got = ::read(portPipe[0], &port_, sizeof port_);
  } while (got < 0 && errno == EINTR);
  ::close(portPipe[0]);
  if (got != sizeof port_) {
    // No destructor runs for an object whose constructor throws, so the child is reaped here.
    stop();
    throw std::runtime_error("the guide server did not start");
  }
}

GuideServer::~GuideServer() {
  stop();
}

void GuideServer::stop() {
  if (control_ >= 0) ::close(control_);
  control_ = -1;
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

std::string GuideServer::url(size_t index, Validation validation) const {
  return "http://127.0.0.1:" + std::to_string(port_) + validatedPath(paths_.at(index), validation);
}

}  // namespace quillmoor::bench
