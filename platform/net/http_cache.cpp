// The cache's entries on disk: finding one, removing one, its record brought up to date, the
// folder's lock, the room bodies may take and the sweep of what dead writers left.
#include "platform/net/http_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "platform/net/internal/body_checksum.h"
#include "platform/net/internal/cache_files.h"
#include "platform/net/internal/cache_lock.h"
#include "platform/net/internal/cache_record.h"

namespace quillmoor {

using http_cache::StoredResponse;
using namespace http_cache::internal;

std::optional<std::string> defaultHttpCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/quillmoor";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/quillmoor";
  return std::nullopt;
}

namespace {

// The key of a whole entry's record or a partial one's; none for any other file.
std::optional<std::string> keyOfRecord(const std::string& name) {
  for (std::string_view suffix : {kRecordSuffix, kPartialSuffix}) {
    if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  }
  return std::nullopt;
}

}  // namespace

// ----- Entry -----

HttpCache::Entry::~Entry() {
  if (fd_ >= 0) ::close(fd_);
}

HttpCache::Entry::Entry(Entry&& other) noexcept
    : response_(std::move(other.response_)),
      bodyName_(std::move(other.bodyName_)),
      checksum_(other.checksum_),
      size_(other.size_),
      fd_(std::exchange(other.fd_, -1)) {}

HttpCache::Entry& HttpCache::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    response_ = std::move(other.response_);
    bodyName_ = std::move(other.bodyName_);
    checksum_ = other.checksum_;
    size_ = other.size_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool HttpCache::Entry::verified() const {
  return fd_ >= 0 && checksumOfFile(fd_, size_) == checksum_;
}

bool HttpCache::Entry::serve(const std::function<bool(std::span<const char>)>& piece) const {
  // One piece in memory at a time, whatever the body's size: a cached guide costs what a
  // transferred one does.
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size_)));
  for (uint64_t at = 0; at < size_; at += kPieceBytes) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size_ - at));
    std::span<char> part(buffer.data(), length);
    if (!readAt(fd_, part, at)) return false;
    if (!piece(part)) return false;
  }
  return true;
}

// ----- the cache -----

HttpCache::HttpCache(HttpCacheOptions options, Diagnostics diagnostics)
    : options_(std::move(options)), diagnostics_(std::move(diagnostics)) {}

HttpCache::~HttpCache() = default;

void HttpCache::warn(const std::string& what, int error) {
  if (diagnostics_) {
    diagnostics_("HTTP cache: " + what + " (" + options_.folder + ": " + std::strerror(error) +
                 "); the load goes on without it");
  }
}

void HttpCache::refused(const std::string& what, const std::string& why) {
  sayOnce("HTTP cache: " + what + " " + why + " (" + options_.folder +
          "), so it is not used; the load goes to the network");
}

void HttpCache::sayOnce(const std::string& line) {
  if (!diagnostics_) return;
  {
    MutexLock lock(saidMutex_);
    if (!said_.insert(line).second) return;
  }
  diagnostics_(line);
}

http_cache::FaultAction HttpCache::fault(http_cache::WriteStep step) {
  return options_.faults ? options_.faults->before(step) : http_cache::FaultAction::kProceed;
}

std::optional<HttpCache::Folder> HttpCache::readableFolder() {
  if (!options_.unavailable.empty()) {
    sayOnce(options_.unavailable);
    return std::nullopt;
  }
  if (options_.folder.empty()) return std::nullopt;
  OpenFolder folder = openFolder(options_.folder);
  if (folder.refusal) {
    refused("the cache folder", folder.refusal->what);
    return std::nullopt;
  }
  if (!folder.fd) return std::nullopt;
  sweepOnce(folder.fd.get());
  return Folder{std::move(folder.fd)};
}

std::optional<HttpCache::Folder> HttpCache::writableFolder() {
  if (!options_.unavailable.empty() || options_.folder.empty()) return std::nullopt;
  OpenFolder folder = makeFolder(options_.folder);
  if (folder.refusal) {
    refused("the cache folder", folder.refusal->what);
    return std::nullopt;
  }
  if (!folder.fd) {
    warn("cannot make the cache folder", errno);
    return std::nullopt;
  }
  sweepOnce(folder.fd.get());
  return Folder{std::move(folder.fd)};
}

std::optional<HttpCache::Entry> HttpCache::open(const std::string& url) {
  return openRecord(url, false);
}

std::optional<HttpCache::Entry> HttpCache::openPartial(const std::string& url) {
  return openRecord(url, true);
}

std::optional<HttpCache::Entry> HttpCache::openRecord(const std::string& url, bool partial) {
  std::optional<Folder> folder = readableFolder();
  if (!folder) return std::nullopt;
  const int dir = folder->fd.get();
  const std::string key = keyOf(url);
  const std::string record = partial ? partialRecordName(key) : recordName(key);
  std::optional<Refusal> refusal;
  std::optional<std::string> text = readSmallFile(dir, record, &refusal);
  if (refusal) {
    refused("an entry's record", refusal->what);
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  std::optional<Record> parsed = parseRecord(*text, key);
  if (!parsed) {
    ::unlinkat(dir, record.c_str(), 0);
    return std::nullopt;
  }
  OpenFile body = openPrivateFile(dir, parsed->bodyName);
  if (body.refusal) {
    refused("an entry's body", body.refusal->what);
    return std::nullopt;
  }
  if (!body.fd || body.size != parsed->size) {
    // Another process may have replaced the entry meanwhile: remove the record only if it is
    // still the one read.
    if (readSmallFile(dir, record) == text) partial ? dropPartial(url) : drop(url);
    return std::nullopt;
  }
  // A use, for least recently used; the record's own times, never a link's target. A part keeps
  // the time it was cut: its age says when it goes.
  if (!partial) ::utimensat(dir, record.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);

  Entry entry;
  entry.response_ = std::move(parsed->response);
  entry.bodyName_ = std::move(parsed->bodyName);
  entry.checksum_ = parsed->checksum;
  entry.size_ = parsed->size;
  entry.fd_ = body.fd.release();
  return entry;
}

void HttpCache::drop(const std::string& url) {
  dropRecord(url, false);
}

void HttpCache::dropPartial(const std::string& url) {
  dropRecord(url, true);
}

void HttpCache::dropRecord(const std::string& url, bool partial) {
  if (options_.folder.empty()) return;
  OpenFolder folder = openFolder(options_.folder);
  if (!folder.fd || folder.refusal) return;
  const int dir = folder.fd.get();
  const std::string key = keyOf(url);
  const std::string record = partial ? partialRecordName(key) : recordName(key);
  std::optional<std::string> text = readSmallFile(dir, record);
  ::unlinkat(dir, record.c_str(), 0);
  if (!text) return;
  if (std::optional<Record> parsed = parseRecord(*text, key)) {
    ::unlinkat(dir, parsed->bodyName.c_str(), 0);
  }
}

HttpCache::RecordWritten HttpCache::writeRecord(int folder, const std::string& record,
                                                const StoredResponse& response,
                                                const std::string& bodyName, uint64_t size,
                                                uint64_t checksum) {
  const std::string text = recordText({response, bodyName, size, checksum});
  const std::string temporary = record + "-" + randomName() + std::string(kTemporarySuffix);
  FileHandle file = createPrivateFile(folder, temporary);
  if (!file) {
    warn("cannot keep a response", errno);
    return RecordWritten::kFailed;
  }
  const bool written = writeAll(file.get(), text);
  const int error = errno;
  if (!file.close() || !written) {
    ::unlinkat(folder, temporary.c_str(), 0);
    warn("cannot keep a response", written ? errno : error);
    return RecordWritten::kFailed;
  }
  switch (fault(http_cache::WriteStep::kRenameRecord)) {
    case http_cache::FaultAction::kProceed:
      break;
    case http_cache::FaultAction::kFail:
      ::unlinkat(folder, temporary.c_str(), 0);
      warn("cannot keep a response", ENOSPC);
      return RecordWritten::kFailed;
    case http_cache::FaultAction::kStop:
      return RecordWritten::kStopped;
  }
  if (::renameat(folder, temporary.c_str(), folder, record.c_str()) != 0) {
    const int renameError = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    warn("cannot keep a response", renameError);
    return RecordWritten::kFailed;
  }
  return RecordWritten::kYes;
}

void HttpCache::refresh(const std::string& url, const Entry& entry, StoredResponse response) {
  std::optional<Folder> folder = writableFolder();
  if (!folder) return;
  FolderLock lock(folder->fd.get());
  writeRecord(folder->fd.get(), recordName(keyOf(url)), response, entry.bodyName_, entry.size_,
              entry.checksum_);
}

uint64_t HttpCache::bytesHeld() const {
  OpenFolder folder = openFolder(options_.folder);
  if (!folder.fd) return 0;
  return holdingsOf(filesOf(folder.fd.get())).bytes;
}

uint64_t HttpCache::effectiveLimit() const {
  OpenFolder folder = openFolder(options_.folder);
  if (!folder.fd) return options_.sizeLimit;
  return limitFor(folder.fd.get(), options_.sizeLimit, holdingsOf(filesOf(folder.fd.get())));
}

void HttpCache::sweepOnce(int folder) {
  std::call_once(swept_, [this, folder] {
    FolderLock lock(folder);
    if (lock) sweep(folder);
  });
}

namespace {

// Cuts the file `name` of the folder to `size` bytes when it is still the file `opened` (read
// only) is.
bool truncateSame(int folder, const std::string& name, int opened, uint64_t size) {
  FileHandle file(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat mine {};
  struct stat theirs {};
  return file && ::fstat(file.get(), &mine) == 0 && ::fstat(opened, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino &&
         ::ftruncate(file.get(), static_cast<off_t>(size)) == 0;
}

// A dead writer's body "K-R.tmp" with its checkpoint "K-R.check" becomes the part "K-R.body" of
// the checkpoint's length, recorded by the checkpoint as "K.part", when its first bytes hash to
// the checkpoint's checksum; a checkpoint that does not check out goes (and its body with the
// other dead temporaries). A live writer's (its body locked) is left.
// REQUIRES: the folder's lock is held.
void keepCheckpointedPart(int folder, const std::string& checkpoint) {
  const std::string base = checkpoint.substr(0, checkpoint.size() - kCheckpointSuffix.size());
  const size_t dash = base.find('-');
  if (dash == std::string::npos) return;
  const std::string key = base.substr(0, dash);
  const std::string temporary = base + std::string(kTemporarySuffix);
  OpenFile body = openPrivateFile(folder, temporary);
  if (body.refusal) return;                                               // not ours to judge
  if (body.fd && ::flock(body.fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // its writer lives
  std::optional<std::string> text = readSmallFile(folder, checkpoint);
  std::optional<Record> record = text ? parseRecord(*text, key) : std::nullopt;
  bool sound = body.fd && record && record->bodyName == base + std::string(kBodySuffix) &&
               record->response.toldLength && record->size <= body.size &&
               record->size < *record->response.toldLength &&
               http_cache::strongValidator(record->response).has_value();
  sound = sound && checksumOfFile(body.fd.get(), record->size) == record->checksum;
  sound = sound && truncateSame(folder, temporary, body.fd.get(), record->size) &&
          ::renameat(folder, temporary.c_str(), folder, record->bodyName.c_str()) == 0;
  // An earlier part's body, named by no record now, goes with the other orphans.
  if (!sound ||
      ::renameat(folder, checkpoint.c_str(), folder, partialRecordName(key).c_str()) != 0) {
    ::unlinkat(folder, checkpoint.c_str(), 0);
  }
}

}  // namespace

// REQUIRES: the folder's lock is held, so no live writer is between its renames.
void HttpCache::sweep(int folder) {
  for (const FolderFile& file : filesOf(folder)) {
    if (file.name.ends_with(kCheckpointSuffix)) keepCheckpointedPart(folder, file.name);
  }
  std::set<std::string> named;
  const std::vector<FolderFile> files = filesOf(folder);
  const auto dayAgo = std::chrono::system_clock::now() - std::chrono::hours(24);
  for (const FolderFile& file : files) {
    const std::optional<std::string> key = keyOfRecord(file.name);
    if (!key) continue;
    std::optional<std::string> text = readSmallFile(folder, file.name);
    std::optional<Record> record = text ? parseRecord(*text, *key) : std::nullopt;
    if (!record) continue;
    // A body cut short a day ago is not worth resuming: its guide has moved on.
    if (file.name.ends_with(kPartialSuffix) && file.modified < dayAgo) {
      ::unlinkat(folder, file.name.c_str(), 0);
      continue;  // its body is no one's now, and goes below
    }
    named.insert(record->bodyName);
  }
  for (const FolderFile& file : files) {
    const bool orphanBody = file.name.ends_with(kBodySuffix) && !named.contains(file.name);
    // A writer holds its temporary body locked until it renames it; a lock that can be taken
    // means its writer is gone. A temporary record is only ever written under the folder's lock.
    const bool deadTemporary =
        file.name.ends_with(kTemporarySuffix) && !isLockedByAWriter(folder, file.name);
    if (orphanBody || deadTemporary) ::unlinkat(folder, file.name.c_str(), 0);
  }
}

// REQUIRES: the folder's lock is held.
void HttpCache::trim(int folder, uint64_t needed, const std::string& ownTemporary) {
  struct Kept {
    std::string record;
    std::string body;
    std::chrono::system_clock::time_point used;
    uint64_t bytes = 0;
  };
  const std::vector<FolderFile> files = filesOf(folder);
  std::map<std::string, uint64_t> bodyBytes;
  for (const FolderFile& file : files) {
    if (file.name.ends_with(kBodySuffix)) bodyBytes[file.name] = file.bytes;
  }
  std::vector<Kept> entries;
  for (const FolderFile& file : files) {
    const std::optional<std::string> key = keyOfRecord(file.name);
    if (!key) continue;
    std::optional<std::string> text = readSmallFile(folder, file.name);
    std::optional<Record> record = text ? parseRecord(*text, *key) : std::nullopt;
    if (!record || ownTemporary.starts_with(*key)) continue;  // never the entry being replaced
    auto body = bodyBytes.find(record->bodyName);
    entries.push_back(
        {file.name, record->bodyName, file.modified, body == bodyBytes.end() ? 0 : body->second});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Kept& a, const Kept& b) { return a.used < b.used; });
  uint64_t freed = 0;
  for (const Kept& entry : entries) {
    if (freed >= needed) break;
    ::unlinkat(folder, entry.record.c_str(), 0);
    ::unlinkat(folder, entry.body.c_str(), 0);
    freed += entry.bytes;
  }
}

// REQUIRES: the folder's lock is held. Whether `total` more bytes fit beside everything held,
// once entries least recently used are removed as needed.
bool HttpCache::reserve(int folder, const std::string& ownTemporary, uint64_t total) {
  Holdings held = holdingsOf(filesOf(folder));
  const uint64_t limit = limitFor(folder, options_.sizeLimit, held);
  if (total > limit) return false;
  if (held.bytes + total <= limit) return true;
  trim(folder, held.bytes + total - limit, ownTemporary);
  held = holdingsOf(filesOf(folder));
  return held.bytes + total <= limit;
}

}  // namespace quillmoor
