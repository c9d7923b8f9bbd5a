/*
 * Finds resource files by looking first at single-file replacements, then in one folder. The
 * process-wide value sits behind a lock and is handed out as a copy, so a lookup runs without the
 * lock and a later setMain() does not change copies already taken. Until one is set, each request
 * works out the default folder afresh.
 */
#include "platform/foundation/app_resources.h"

#include <system_error>

#include "platform/base/mutex.h"

namespace quillmoor {

namespace {

Mutex gMainMutex;
std::optional<AppResources> gMain GUARDED_BY(gMainMutex);  // none: the default folder

// Replacements are stored and looked up under this same text, so both sides must build it here; an
// empty extension adds no dot.
std::string key(std::string_view name, std::string_view extension) {
  std::string text(name);
  if (!extension.empty()) {
    text.push_back('.');
    text.append(extension);
  }
  return text;
}

}  // namespace

AppResources AppResources::main() {
  MutexLock lock(gMainMutex);
  if (gMain) return *gMain;
  return AppResources(defaultFolder());
}

void AppResources::setMain(AppResources resources) {
  MutexLock lock(gMainMutex);
  gMain = std::move(resources);
}

std::filesystem::path AppResources::defaultFolder() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path folder =
      error ? std::filesystem::current_path(error) : executable.parent_path();
  std::filesystem::path beside = folder / "quillmoor.resources";
  // An installed program (PREFIX/bin) has its resources in PREFIX/share/quillmoor instead.
  std::filesystem::path installed = (folder / ".." / kInstalledFolder).lexically_normal();
  // The folder beside the executable wins when both exist, and is also the answer when neither
  // does. For /opt/q/bin the installed candidate is /opt/q/share/quillmoor.
  if (!std::filesystem::is_directory(beside, error) &&
      std::filesystem::is_directory(installed, error)) {
    return installed;
  }
  return beside;
}

AppResources AppResources::replacing(std::string_view name, std::string_view extension,
                                     std::filesystem::path path) const {
  AppResources copy = *this;
  // absolute() fails on the empty path (and when the working directory is gone); the path is then
  // kept as given, and whoever reads the file reports it.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  copy.replaced_[key(name, extension)] = error ? std::move(path) : std::move(absolute);
  return copy;
}

std::optional<std::filesystem::path> AppResources::pathFor(std::string_view name,
                                                           std::string_view extension) const {
  const std::string file = key(name, extension);
  // A replacement is returned without checking that its file exists. The tests below guard the
  // folder only: a name with a slash could lead out of it.
  if (auto found = replaced_.find(file); found != replaced_.end()) return found->second;
  if (file.empty() || file.find('/') != std::string::npos) return std::nullopt;
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(folder_ / file, error);
  if (error || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

}  // namespace quillmoor
