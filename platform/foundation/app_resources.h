// AppResources: the files the application ships beside its code (the script bundle, the launch
// screen), looked up by name and extension.
//
// On Linux the application's resources are one folder: by default "quillmoor.resources" beside the
// executable (the build copies app/resources there), or share/quillmoor beside an installed
// program's bin folder. A launcher may point the process at another
// folder, or stand one file in for a resource (the command line's --bundle), before anything looks
// a resource up.
//
// Thread safety: an AppResources value is immutable once made; any thread may look up in it. The
// process's resources (main()) are set with setMain(), under a lock, and read as a copy.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

class AppResources {
 public:
  explicit AppResources(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The process's resources; until setMain() is called, the folder beside the executable.
  static AppResources main();
  static void setMain(AppResources resources);
  // "quillmoor.resources" in the folder that holds the running executable; for an installed
  // program without that folder (PREFIX/bin/quillmoor), PREFIX/share/quillmoor when it exists.
  static std::filesystem::path defaultFolder();
  // Where an installation keeps the resources, relative to its prefix.
  static constexpr std::string_view kInstalledFolder = "share/quillmoor";

  // A copy in which `name`.`extension` is the file at `path` (made absolute when it can be),
  // whatever the folder holds. Never throws on a path that names nothing, the empty one included.
  AppResources replacing(std::string_view name, std::string_view extension,
                         std::filesystem::path path) const;

  // The file of resource `name` with `extension` ("main", "jsbundle": main.jsbundle), when it
  // exists; none when it does not.
  std::optional<std::filesystem::path> pathFor(std::string_view name,
                                               std::string_view extension) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::map<std::string, std::filesystem::path> replaced_;  // "name.extension" -> file
};

}  // namespace quillmoor
