// The entry's fate: a body written under a temporary name as it arrives, in room reserved for it
// under the folder's lock, staged whole with its checksum, and renamed into place with its record
// once confirmed.
//
// The body is written off the transfer's thread: the transfer copies each chunk into a piece of
// kPieceBytes and hands full pieces to the writer's own queue, which reserves room, writes,
// hashes and records checkpoints. Chunks arrive a few kilobytes at a time; a write of a whole piece
// costs the file system a fraction of what as many small writes would, and the transfer pays for
// the copy alone. At most kPiecesInFlight pieces wait (a slow disk holds the transfer back, never
// the memory).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/base/mutex.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/net/http_cache.h"
#include "platform/net/internal/body_checksum.h"
#include "platform/net/internal/cache_files.h"
#include "platform/net/internal/cache_lock.h"
#include "platform/net/internal/cache_record.h"

namespace quillmoor {

using http_cache::FaultAction;
using http_cache::StoredResponse;
using http_cache::WriteStep;
using namespace http_cache::internal;

namespace {

constexpr size_t kPiecesInFlight = 8;

// Room is reserved in steps, so that the folder's lock is taken a few times a body, not a chunk.
uint64_t reservationStep(uint64_t limit) {
  return std::clamp<uint64_t>(limit / 16, 64 * 1024, 16 * 1024 * 1024);
}

// Removes the body the record `text` named, when it named one other than `kept`.
void removeEntryBody(int folder, const std::optional<std::string>& text, const std::string& key,
                     const std::string& kept) {
  if (!text) return;
  if (std::optional<Record> parsed = parseRecord(*text, key); parsed && parsed->bodyName != kept) {
    ::unlinkat(folder, parsed->bodyName.c_str(), 0);
  }
}

}  // namespace

// The file's state (from `folder` to `nextCheckpoint`) belongs to the writer's queue while
// pieces are pending, and to the transfer's thread once drain() has returned; the mutex's
// hand-over orders the two.
struct HttpCache::Writer::State {
  HttpCache* cache = nullptr;
  FileHandle folder;
  std::string key;
  std::string bodyName;
  std::string temporary;
  FileHandle fd;
  uint64_t written = 0;
  uint64_t reserved = 0;
  uint64_t step = 0;
  BodyChecksum checksum;
  // The record a part of the body would have, once checkpointAs() was called.
  std::optional<StoredResponse> checkpointed;
  std::string checkpoint;  // its file, "K-R.check"
  uint64_t checkpointEvery = 0;
  uint64_t nextCheckpoint = 0;

  // The transfer's side.
  std::vector<char> filling;  // the piece being filled
  std::shared_ptr<dispatch::SerialQueue> queue;
  std::atomic<bool> writing = true;     // false once the writer gave up or stopped
  std::atomic<bool> abandoned = false;  // pieces still waiting are dropped unwritten
  Mutex mutex;
  CondVar changed{&mutex};
  std::deque<std::vector<char>> pending GUARDED_BY(mutex);  // full pieces, in order
  size_t inFlight GUARDED_BY(mutex) = 0;                    // pending, and the one being written
  std::vector<std::vector<char>> spare GUARDED_BY(mutex);   // written pieces, to fill again

  ~State() {
    abandoned = true;
    drain(false);
    giveUp();
  }
  void giveUp() {
    writing = false;
    if (!fd) return;
    dropCheckpoint();
    fd.close();
    ::unlinkat(folder.get(), temporary.c_str(), 0);
  }
  void dropCheckpoint() {
    if (!checkpointed) return;
    checkpointed.reset();
    ::unlinkat(folder.get(), checkpoint.c_str(), 0);
  }
  // Records how far the body is, written beside its name and renamed in, under the folder's lock
  // so that no sweep sees it half-way. Silent when it cannot: the body is written as before, only
  // a kill would leave nothing.
  void writeCheckpoint() {
    const int dir = folder.get();
    const std::string text = recordText({*checkpointed, bodyName, written, checksum.digest()});
    const std::string beside = checkpoint + "-" + randomName() + std::string(kTemporarySuffix);
    FolderLock lock(dir);
    if (!lock) return;
    FileHandle file = createPrivateFile(dir, beside);
    if (!file) return;
    const bool whole = writeAll(file.get(), text);
    if (!file.close() || !whole || ::renameat(dir, beside.c_str(), dir, checkpoint.c_str()) != 0) {
      ::unlinkat(dir, beside.c_str(), 0);
    }
  }
  // As a killed writer: the file stays as it lies, its lock released.
  void stop() {
    writing = false;
    fd.close();
  }
  // Room for `bytes` more than written, reserved in the folder's account; gives up when there
  // is none (silently: a body too large is simply not kept) or the file cannot grow (one line).
  bool makeRoom(uint64_t bytes) {
    if (written + bytes <= reserved) return true;
    const uint64_t wanted = std::max(written + bytes, reserved + step);
    FolderLock lock(folder.get());
    if (!lock || !cache->reserve(folder.get(), temporary, wanted - reserved)) {
      giveUp();
      return false;
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(wanted)) != 0) {
      const int error = errno;
      giveUp();
      cache->warn("cannot keep a response", error);
      return false;
    }
    reserved = wanted;
    return true;
  }

  // On the writer's queue: one piece written, hashed and, now and then, checkpointed.
  void write(std::span<const char> bytes) {
    if (!fd || abandoned) return;
    switch (cache->fault(WriteStep::kAppendBody)) {
      case FaultAction::kProceed:
        break;
      case FaultAction::kFail:
        giveUp();
        cache->warn("cannot keep a response", ENOSPC);
        return;
      case FaultAction::kStop:
        stop();
        return;
    }
    if (!makeRoom(bytes.size())) return;
    if (!writeAll(fd.get(), std::string_view(bytes.data(), bytes.size()))) {
      const int error = errno;
      giveUp();
      cache->warn("cannot keep a response", error);
      return;
    }
    checksum.update(bytes);
    written += bytes.size();
    if (checkpointed && written >= nextCheckpoint) {
      writeCheckpoint();
      nextCheckpoint = written + checkpointEvery;
    }
  }
  void writeNext() {
    std::vector<char> piece;
    {
      MutexLock lock(mutex);
      piece = std::move(pending.front());
      pending.pop_front();
    }
    write(piece);
    piece.clear();
    MutexLock lock(mutex);
    spare.push_back(std::move(piece));
    --inFlight;
    changed.signalAll();
  }

  // The transfer's side: the piece filled is handed to the queue, once fewer than
  // kPiecesInFlight wait.
  void send() {
    {
      MutexLock lock(mutex);
      while (inFlight >= kPiecesInFlight) changed.wait();
      pending.push_back(std::move(filling));
      ++inFlight;
      if (!spare.empty()) {
        filling = std::move(spare.back());
        spare.pop_back();
      } else {
        filling = {};
      }
    }
    queue->async([this] { writeNext(); });
  }
  void take(std::span<const char> bytes) {
    while (!bytes.empty()) {
      if (filling.capacity() < kPieceBytes) filling.reserve(kPieceBytes);
      const size_t part = std::min(bytes.size(), kPieceBytes - filling.size());
      filling.insert(filling.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(part));
      bytes = bytes.subspan(part);
      if (filling.size() == kPieceBytes) send();
    }
  }
  // Waits until every piece handed on is written (the one being filled too, when `all`): the
  // file's state is the caller's again.
  void drain(bool all = true) {
    if (all && !filling.empty() && writing) send();
    MutexLock lock(mutex);
    while (inFlight > 0) changed.wait();
  }
};

struct HttpCache::StagedBody::State {
  HttpCache* cache = nullptr;
  FileHandle folder;
  std::string key;
  std::string bodyName;
  std::string temporary;
  FileHandle fd;  // still open, so that the body stays locked as its writer's
  uint64_t size = 0;
  uint64_t checksum = 0;
  StoredResponse response;

  ~State() {
    if (fd) ::unlinkat(folder.get(), temporary.c_str(), 0);
  }
};

HttpCache::Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpCache::Writer::~Writer() = default;

bool HttpCache::Writer::append(std::span<const char> bytes) {
  State& s = *state_;
  if (!s.writing) return false;
  s.take(bytes);
  return s.writing;
}

void HttpCache::Writer::checkpointAs(StoredResponse response) {
  State& s = *state_;
  s.drain();
  if (!s.fd || !response.toldLength) return;
  // Every sixteenth of the body, at least 64 KiB and at most 8 MiB apart: a kill loses at most
  // that much, for a few small files a body.
  s.checkpointEvery = std::clamp<uint64_t>(*response.toldLength / 16, 64 * 1024, 8 * 1024 * 1024);
  s.nextCheckpoint = s.written + s.checkpointEvery;
  s.checkpoint =
      s.bodyName.substr(0, s.bodyName.size() - kBodySuffix.size()) + std::string(kCheckpointSuffix);
  s.checkpointed = std::move(response);
}

std::optional<HttpCache::StagedBody> HttpCache::Writer::finish(StoredResponse response) {
  State& s = *state_;
  s.drain();
  s.dropCheckpoint();  // whole, the body is confirmed or goes
  if (!s.fd || s.written == 0) {
    s.giveUp();
    return std::nullopt;
  }
  // The reservation's unused tail goes back to the account.
  if (::ftruncate(s.fd.get(), static_cast<off_t>(s.written)) != 0) {
    const int error = errno;
    s.giveUp();
    s.cache->warn("cannot keep a response", error);
    return std::nullopt;
  }
  auto staged = std::make_unique<StagedBody::State>();
  staged->cache = s.cache;
  staged->folder = std::move(s.folder);
  staged->key = s.key;
  staged->bodyName = s.bodyName;
  staged->temporary = s.temporary;
  staged->fd = std::move(s.fd);
  staged->size = s.written;
  staged->checksum = s.checksum.digest();
  staged->response = std::move(response);
  return StagedBody(std::move(staged));
}

HttpCache::StagedBody::StagedBody(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpCache::StagedBody::StagedBody(StagedBody&&) noexcept = default;
HttpCache::StagedBody::~StagedBody() = default;

void HttpCache::StagedBody::confirm() {
  State& s = *state_;
  if (!s.fd) return;
  const int folder = s.folder.get();
  FolderLock lock(folder);
  switch (s.cache->fault(WriteStep::kRenameBody)) {
    case FaultAction::kProceed:
      break;
    case FaultAction::kFail:
      s.cache->warn("cannot keep a response", ENOSPC);
      return;  // the temporary body goes with the state
    case FaultAction::kStop:
      s.fd.close();
      return;
  }
  if (::renameat(folder, s.temporary.c_str(), folder, s.bodyName.c_str()) != 0) {
    s.cache->warn("cannot keep a response", errno);
    return;
  }
  // The body the record names now is removed once the new record is in place.
  const std::string record = recordName(s.key);
  std::optional<std::string> earlier = readSmallFile(folder, record);
  const RecordWritten named =
      s.cache->writeRecord(folder, recordName(s.key), s.response, s.bodyName, s.size, s.checksum);
  s.fd.close();
  if (named == RecordWritten::kStopped) return;  // as killed between the renames
  if (named == RecordWritten::kFailed) {
    ::unlinkat(folder, s.bodyName.c_str(), 0);  // unnamed, the new body is no entry
    return;
  }
  removeEntryBody(folder, earlier, s.key, s.bodyName);
  // A whole body leaves no part of any earlier one to resume.
  const std::string partial = partialRecordName(s.key);
  std::optional<std::string> cut = readSmallFile(folder, partial);
  ::unlinkat(folder, partial.c_str(), 0);
  removeEntryBody(folder, cut, s.key, s.bodyName);
}

bool HttpCache::Writer::keepPartial(StoredResponse response) {
  State& s = *state_;
  s.drain();
  s.dropCheckpoint();  // the part kept now says more
  if (!s.fd || s.written == 0) {
    s.giveUp();
    return false;
  }
  if (::ftruncate(s.fd.get(), static_cast<off_t>(s.written)) != 0) {
    const int error = errno;
    s.giveUp();
    s.cache->warn("cannot keep a response", error);
    return false;
  }
  const int folder = s.folder.get();
  FolderLock lock(folder);
  if (!lock || ::renameat(folder, s.temporary.c_str(), folder, s.bodyName.c_str()) != 0) {
    s.giveUp();
    return false;
  }
  const std::string record = partialRecordName(s.key);
  std::optional<std::string> earlier = readSmallFile(folder, record);
  const RecordWritten named =
      s.cache->writeRecord(folder, record, response, s.bodyName, s.written, s.checksum.digest());
  s.fd.close();
  if (named == RecordWritten::kStopped) return false;
  if (named == RecordWritten::kFailed) {
    ::unlinkat(folder, s.bodyName.c_str(), 0);
    return false;
  }
  removeEntryBody(folder, earlier, s.key, s.bodyName);
  return true;
}

std::unique_ptr<HttpCache::Writer> HttpCache::startWriting(const std::string& url,
                                                           std::optional<uint64_t> expectedBytes) {
  std::optional<Folder> folder = writableFolder();
  if (!folder) return nullptr;
  auto state = std::make_unique<Writer::State>();
  state->cache = this;
  state->key = keyOf(url);
  const std::string random = randomName();
  state->bodyName = state->key + "-" + random + std::string(kBodySuffix);
  state->temporary = state->key + "-" + random + std::string(kTemporarySuffix);
  const int dir = folder->fd.get();
  {
    // Made and locked under the folder's lock, so that no sweep takes it for a dead writer's.
    FolderLock lock(dir);
    const Holdings held = holdingsOf(filesOf(dir));
    const uint64_t limit = limitFor(dir, options_.sizeLimit, held);
    if (expectedBytes && *expectedBytes > limit) return nullptr;
    state->step = reservationStep(limit);
    switch (fault(WriteStep::kCreateBody)) {
      case FaultAction::kProceed:
        break;
      case FaultAction::kFail:
        warn("cannot keep a response", ENOSPC);
        return nullptr;
      case FaultAction::kStop:
        createPrivateFile(dir, state->temporary);
        return nullptr;
    }
    state->fd = createPrivateFile(dir, state->temporary);
    if (!state->fd) {
      warn("cannot keep a response", errno);
      return nullptr;
    }
    lockAsWriter(state->fd.get());
    const uint64_t first = expectedBytes ? *expectedBytes : state->step;
    const bool room = reserve(dir, state->temporary, first);
    if (!room || ::ftruncate(state->fd.get(), static_cast<off_t>(first)) != 0) {
      const int error = errno;
      state->fd.close();
      ::unlinkat(dir, state->temporary.c_str(), 0);
      if (room) warn("cannot keep a response", error);
      return nullptr;
    }
    state->reserved = first;
  }
  state->folder = std::move(folder->fd);
  state->queue = dispatch::SerialQueue::create("quillmoor.http-cache.writer",
                                               dispatch::QualityOfService::kUtility);
  return std::unique_ptr<Writer>(new Writer(std::move(state)));
}

}  // namespace quillmoor
