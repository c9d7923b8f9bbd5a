#include "platform/net/http_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace quillmoor {

namespace {

using http_cache::StoredResponse;

constexpr std::string_view kRecordMagic = "quillmoor http cache 1";
constexpr std::string_view kRecordSuffix = ".meta";
constexpr std::string_view kBodySuffix = ".body";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string keyOf(const std::string& url) {
  const XXH128_hash_t hash = XXH3_128bits(url.data(), url.size());
  return hex(hash.high64) + hex(hash.low64);
}

std::string randomName() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return hex(generator());
}

std::optional<uint64_t> number(std::string_view text, int base = 10) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Writes all of `bytes`; errno tells why when it answers false.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 1024 * 1024) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// A record as written: each line "name value", the last one "end CHECKSUM" over all before it.
struct Record {
  StoredResponse response;
  std::string bodyName;
  uint64_t size = 0;
  uint64_t checksum = 0;
};

std::string recordText(const Record& record) {
  const StoredResponse& r = record.response;
  std::string text(kRecordMagic);
  text += "\nbody " + record.bodyName;
  text += "\nlength " + std::to_string(record.size);
  text += "\nchecksum " + hex(record.checksum);
  text += "\ntold-length " + (r.toldLength ? std::to_string(*r.toldLength) : std::string("none"));
  text += "\nstatus " + std::to_string(r.status) + " " + r.reason;
  text += "\nredirected " + std::string(r.redirected ? "1" : "0");
  text += "\ntimes " + std::to_string(r.requestTime) + " " + std::to_string(r.responseTime);
  for (const auto& [name, value] : r.headers) text += "\nfield " + name + ": " + value;
  text += "\n";
  text += "end " + hex(XXH3_64bits(text.data(), text.size())) + "\n";
  return text;
}

std::optional<Record> parseRecord(std::string_view text) {
  const size_t endLine = text.rfind("end ");
  if (endLine == std::string_view::npos || endLine == 0 || text[endLine - 1] != '\n' ||
      !text.ends_with("\n")) {
    return std::nullopt;
  }
  const std::string_view body = text.substr(0, endLine);
  std::optional<uint64_t> sum = number(text.substr(endLine + 4, text.size() - endLine - 5), 16);
  if (!sum || *sum != XXH3_64bits(body.data(), body.size())) return std::nullopt;

  Record record;
  StoredResponse& r = record.response;
  size_t at = 0;
  bool first = true;
  while (at < body.size()) {
    const size_t newline = body.find('\n', at);
    const std::string_view line = body.substr(at, newline - at);
    at = newline + 1;
    if (first) {
      if (line != kRecordMagic) return std::nullopt;
      first = false;
      continue;
    }
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    if (name == "body") {
      record.bodyName = value;
    } else if (name == "length") {
      record.size = number(value).value_or(0);
    } else if (name == "checksum") {
      record.checksum = number(value, 16).value_or(0);
    } else if (name == "told-length") {
      if (value != "none") r.toldLength = number(value);
    } else if (name == "status") {
      const size_t gap = value.find(' ');
      r.status = static_cast<long>(number(value.substr(0, gap)).value_or(0));
      if (gap != std::string_view::npos) r.reason = value.substr(gap + 1);
    } else if (name == "redirected") {
      r.redirected = value == "1";
    } else if (name == "times") {
      const size_t gap = value.find(' ');
      if (gap == std::string_view::npos) return std::nullopt;
      r.requestTime = static_cast<int64_t>(number(value.substr(0, gap)).value_or(0));
      r.responseTime = static_cast<int64_t>(number(value.substr(gap + 1)).value_or(0));
    } else if (name == "field") {
      const size_t colon = value.find(": ");
      if (colon == std::string_view::npos) return std::nullopt;
      r.headers.emplace_back(value.substr(0, colon), value.substr(colon + 2));
    }
  }
  // A body name is ours alone: a key, a dash, a random part and the suffix, never a path.
  if (record.bodyName.find('/') != std::string::npos || !record.bodyName.ends_with(kBodySuffix) ||
      record.size == 0) {
    return std::nullopt;
  }
  return record;
}

struct FolderFile {
  std::string name;
  uint64_t bytes = 0;
  std::chrono::system_clock::time_point modified;
};

std::vector<FolderFile> filesOf(const std::string& folder) {
  std::vector<FolderFile> files;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return files;
  while (dirent* item = ::readdir(dir)) {
    struct stat info {};
    if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    files.push_back({item->d_name, static_cast<uint64_t>(info.st_size),
                     std::chrono::system_clock::time_point(
                         std::chrono::seconds(info.st_mtim.tv_sec) +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             std::chrono::nanoseconds(info.st_mtim.tv_nsec)))});
  }
  ::closedir(dir);
  return files;
}

}  // namespace

std::optional<std::string> defaultHttpCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/quillmoor";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/quillmoor";
  return std::nullopt;
}

// ----- Entry -----

HttpCache::Entry::~Entry() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
}

HttpCache::Entry::Entry(Entry&& other) noexcept
    : response_(std::move(other.response_)),
      bodyName_(std::move(other.bodyName_)),
      checksum_(other.checksum_),
      size_(other.size_),
      data_(std::exchange(other.data_, nullptr)) {}

HttpCache::Entry& HttpCache::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
    response_ = std::move(other.response_);
    bodyName_ = std::move(other.bodyName_);
    checksum_ = other.checksum_;
    size_ = other.size_;
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

bool HttpCache::Entry::verified() const {
  return data_ && XXH3_64bits(data_, size_) == checksum_;
}

bool HttpCache::Entry::serve(const std::function<bool(std::span<const char>)>& piece) const {
  for (uint64_t at = 0; at < size_; at += kPieceBytes) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size_ - at));
    if (!piece(std::span<const char>(data_ + at, length))) return false;
  }
  return true;
}

// ----- the cache -----

HttpCache::HttpCache(HttpCacheOptions options, Diagnostics diagnostics)
    : options_(std::move(options)), diagnostics_(std::move(diagnostics)) {}

HttpCache::~HttpCache() = default;

std::string HttpCache::pathOf(std::string_view name) const {
  return options_.folder + "/" + std::string(name);
}

void HttpCache::warn(const std::string& what, int error) {
  if (diagnostics_) {
    diagnostics_("HTTP cache: " + what + " (" + options_.folder + ": " + std::strerror(error) +
                 "); the load goes on without it");
  }
}

bool HttpCache::prepareFolder() {
  // Parents are made as XDG asks (0700); the folder itself always ends 0700 and ours.
  const std::string& folder = options_.folder;
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    warn("cannot make the cache folder", errno);
    return false;
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    warn("cannot use the cache folder", errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    warn("the cache folder is not a folder of this user's", EACCES);
    return false;
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    warn("cannot make the cache folder private", errno);
    return false;
  }
  return true;
}

std::optional<HttpCache::Entry> HttpCache::open(const std::string& url) {
  const std::string key = keyOf(url);
  const std::string recordPath = pathOf(key + std::string(kRecordSuffix));
  std::optional<std::string> text = readSmallFile(recordPath);
  if (!text) return std::nullopt;
  std::optional<Record> record = parseRecord(*text);
  if (!record || !record->bodyName.starts_with(key)) {
    ::unlink(recordPath.c_str());
    return std::nullopt;
  }
  const int fd = ::open(pathOf(record->bodyName).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) != record->size) {
    if (fd >= 0) ::close(fd);
    // Another process may have replaced the entry meanwhile: remove the record only if it is
    // still the one read.
    if (readSmallFile(recordPath) == text) drop(url);
    return std::nullopt;
  }
  void* data = ::mmap(nullptr, record->size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (data == MAP_FAILED) return std::nullopt;
  ::madvise(data, record->size, MADV_SEQUENTIAL);
  ::utimensat(AT_FDCWD, recordPath.c_str(), nullptr, 0);  // a use, for least recently used

  Entry entry;
  entry.response_ = std::move(record->response);
  entry.bodyName_ = std::move(record->bodyName);
  entry.checksum_ = record->checksum;
  entry.size_ = record->size;
  entry.data_ = static_cast<const char*>(data);
  return entry;
}

void HttpCache::drop(const std::string& url) {
  const std::string key = keyOf(url);
  const std::string recordPath = pathOf(key + std::string(kRecordSuffix));
  std::optional<std::string> text = readSmallFile(recordPath);
  ::unlink(recordPath.c_str());
  if (!text) return;
  if (std::optional<Record> record = parseRecord(*text);
      record && record->bodyName.starts_with(key)) {
    ::unlink(pathOf(record->bodyName).c_str());
  }
}

void HttpCache::writeRecord(const std::string& key, const StoredResponse& response,
                            const std::string& bodyName, uint64_t size, uint64_t checksum) {
  const std::string text = recordText({response, bodyName, size, checksum});
  const std::string finalPath = pathOf(key + std::string(kRecordSuffix));
  const std::string temporary =
      pathOf(key + std::string(kRecordSuffix) + "-" + randomName() + std::string(kTemporarySuffix));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return warn("cannot keep a response", errno);
  const bool written = writeAll(fd, text);
  const int error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    return warn("cannot keep a response", error);
  }
  if (::rename(temporary.c_str(), finalPath.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    warn("cannot keep a response", renameError);
  }
}

void HttpCache::refresh(const std::string& url, const Entry& entry, StoredResponse response) {
  if (!prepareFolder()) return;
  writeRecord(keyOf(url), response, entry.bodyName_, entry.size_, entry.checksum_);
}

uint64_t HttpCache::bytesHeld() const {
  uint64_t held = 0;
  for (const FolderFile& file : filesOf(options_.folder)) {
    if (file.name.ends_with(kBodySuffix) || file.name.ends_with(kTemporarySuffix)) {
      held += file.bytes;
    }
  }
  return held;
}

uint64_t HttpCache::effectiveLimit() const {
  struct statvfs space {};
  if (::statvfs(options_.folder.c_str(), &space) != 0) return options_.sizeLimit;
  const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  return std::min(options_.sizeLimit, (available + bytesHeld()) / 4);
}

void HttpCache::trim() {
  const auto now = std::chrono::system_clock::now();
  std::vector<FolderFile> files = filesOf(options_.folder);
  struct Kept {
    std::string recordName;
    std::chrono::system_clock::time_point used;
    uint64_t bytes = 0;
  };
  std::map<std::string, Kept> byBody;  // body name -> the entry whose record names it
  std::map<std::string, uint64_t> bodyBytes;
  uint64_t held = 0;
  for (const FolderFile& file : files) {
    const bool abandoned = now - file.modified > kAbandonedAfter;
    if (file.name.ends_with(kTemporarySuffix)) {
      if (abandoned) {
        ::unlink(pathOf(file.name).c_str());
      } else {
        held += file.bytes;  // a body being written now
      }
    } else if (file.name.ends_with(kBodySuffix)) {
      bodyBytes[file.name] = file.bytes;
    } else if (file.name.ends_with(kRecordSuffix)) {
      std::optional<std::string> text = readSmallFile(pathOf(file.name));
      std::optional<Record> record = text ? parseRecord(*text) : std::nullopt;
      if (record) byBody[record->bodyName] = {file.name, file.modified, record->size};
    }
  }
  std::vector<Kept> entries;
  for (const auto& [name, bytes] : bodyBytes) {
    auto owner = byBody.find(name);
    if (owner == byBody.end()) {
      // A body no record names: its writer died between the two renames, or its entry was
      // replaced while a reader had it open. Young ones may be about to be named.
      const auto file =
          std::find_if(files.begin(), files.end(),
                       [&body = name](const FolderFile& f) { return f.name == body; });
      if (now - file->modified > kAbandonedAfter) {
        ::unlink(pathOf(name).c_str());
      } else {
        held += bytes;
      }
      continue;
    }
    held += bytes;
    entries.push_back(owner->second);
    entries.back().bytes = bytes;
    entries.back().recordName += "\n" + name;  // record and body, removed together
  }
  const uint64_t limit = effectiveLimit();
  std::sort(entries.begin(), entries.end(),
            [](const Kept& a, const Kept& b) { return a.used < b.used; });
  for (const Kept& entry : entries) {
    if (held <= limit) break;
    const size_t newline = entry.recordName.find('\n');
    ::unlink(pathOf(entry.recordName.substr(0, newline)).c_str());
    ::unlink(pathOf(entry.recordName.substr(newline + 1)).c_str());
    held -= entry.bytes;
  }
}

// ----- writing -----

struct HttpCache::Writer::State {
  HttpCache* cache = nullptr;
  std::string url;
  std::string key;
  std::string bodyName;
  std::string temporary;
  int fd = -1;
  uint64_t written = 0;
  uint64_t limit = 0;
  XXH3_state_t* hash = nullptr;

  ~State() {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
    }
    if (hash) XXH3_freeState(hash);
  }
  void giveUp() {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    ::unlink(temporary.c_str());
  }
};

HttpCache::Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpCache::Writer::~Writer() = default;

bool HttpCache::Writer::append(std::span<const char> bytes) {
  State& s = *state_;
  if (s.fd < 0) return false;
  if (s.written + bytes.size() > s.limit) {
    s.giveUp();
    return false;
  }
  if (!writeAll(s.fd, std::string_view(bytes.data(), bytes.size()))) {
    const int error = errno;
    s.giveUp();
    s.cache->warn("cannot keep a response", error);
    return false;
  }
  XXH3_64bits_update(s.hash, bytes.data(), bytes.size());
  s.written += bytes.size();
  return true;
}

void HttpCache::Writer::commit(StoredResponse response) {
  State& s = *state_;
  if (s.fd < 0 || s.written == 0) return s.giveUp();
  const int fd = std::exchange(s.fd, -1);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(s.temporary.c_str());
    return s.cache->warn("cannot keep a response", error);
  }
  const std::string bodyPath = s.cache->pathOf(s.bodyName);
  if (::rename(s.temporary.c_str(), bodyPath.c_str()) != 0) {
    const int error = errno;
    ::unlink(s.temporary.c_str());
    return s.cache->warn("cannot keep a response", error);
  }
  // The body the record names now is removed once the new record is in place.
  const std::string recordPath = s.cache->pathOf(s.key + std::string(kRecordSuffix));
  std::optional<std::string> earlier = readSmallFile(recordPath);
  s.cache->writeRecord(s.key, response, s.bodyName, s.written, XXH3_64bits_digest(s.hash));
  if (earlier) {
    if (std::optional<Record> record = parseRecord(*earlier);
        record && record->bodyName != s.bodyName && record->bodyName.starts_with(s.key)) {
      ::unlink(s.cache->pathOf(record->bodyName).c_str());
    }
  }
  s.cache->trim();
}

std::unique_ptr<HttpCache::Writer> HttpCache::startWriting(const std::string& url,
                                                           std::optional<uint64_t> expectedBytes) {
  if (!prepareFolder()) return nullptr;
  auto state = std::make_unique<Writer::State>();
  state->cache = this;
  state->url = url;
  state->key = keyOf(url);
  state->limit = effectiveLimit();
  if (expectedBytes && *expectedBytes > state->limit) return nullptr;
  const std::string random = randomName();
  state->bodyName = state->key + "-" + random + std::string(kBodySuffix);
  state->temporary = pathOf(state->key + "-" + random + std::string(kTemporarySuffix));
  state->fd = ::open(state->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (state->fd < 0) {
    warn("cannot keep a response", errno);
    return nullptr;
  }
  state->hash = XXH3_createState();
  XXH3_64bits_reset(state->hash);
  return std::unique_ptr<Writer>(new Writer(std::move(state)));
}

}  // namespace quillmoor
