#pragma once
// Files and folders: existence tests, folder creation and listing, removal, copying, whole-file
// reads and crash-safe writes, and the user's standard folders. Every operation is safe from any
// thread; failures come back as a false flag or an empty optional, with the reason in `error`
// (domain "NSPOSIXErrorDomain", code errno) when the caller asks for it.

#include <optional>
#include <string>
#include <vector>

#include "Error.h"
#include "Value.h"

namespace foundation {

class FileManager {
 public:
  // False for a dangling symbolic link, as for a missing file.
  static bool exists(const std::string& path);
  static bool isDirectory(const std::string& path);

  // Creates the folder and any missing intermediate folders. True when it exists as a folder
  // afterwards, also when it was already there.
  static bool createDirectory(const std::string& path, Error* error = nullptr);
  // Entry names (not paths) in no particular order, hidden ones included; none when the folder
  // cannot be listed.
  static std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                                     Error* error = nullptr);
  // Removes a file, a symbolic link (not its target) or a whole folder. False when nothing was there.
  static bool removeItem(const std::string& path, Error* error = nullptr);
  // Copies a file or a whole folder (symbolic links as links, permissions kept). Fails, changing
  // nothing, when `destination` already exists or lies inside the folder being copied.
  static bool copyItem(const std::string& source, const std::string& destination, Error* error = nullptr);

  static std::optional<Data> readFile(const std::string& path, Error* error = nullptr);
  // None also when the bytes are not valid UTF-8.
  static std::optional<std::string> readTextFile(const std::string& path, Error* error = nullptr);
  // Writes through a temporary file in the same folder, flushed to disk and renamed over `path`,
  // so that readers (and a crash at any moment) see the old content or the new, never a mix.
  // An existing file keeps its permission bits; a new one gets 0666 less the umask.
  static bool writeAtomically(const std::string& path, const Data& bytes, Error* error = nullptr);
  static bool writeAtomically(const std::string& path, std::string_view text, Error* error = nullptr);

  // $HOME, or the password database's home folder when HOME is unset; none when neither exists.
  static std::optional<std::string> homeDirectory();
  // The Application Support equivalent: $XDG_DATA_HOME when absolute, else ~/.local/share.
  static std::optional<std::string> applicationSupportDirectory();
  // $XDG_CONFIG_HOME when absolute, else ~/.config.
  static std::optional<std::string> configurationDirectory();
  // $TMPDIR when set and absolute, else /tmp.
  static std::string temporaryDirectory();
};

}  // namespace foundation
