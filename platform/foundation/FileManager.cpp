/*
 * Implements the file operations on POSIX calls and std::filesystem, turning each kind of failure
 * into an `Error` through the two `fail` overloads. Reads gather the whole file in memory, and
 * text reads add a UTF-8 check on top. An atomic write runs in a fixed order: temporary sibling,
 * permission bits, data, fsync, close, rename, then fsync of the folder. The standard folders are
 * looked up from the environment at each call. The only state kept between calls is a random
 * generator per thread.
 */
#include "FileManager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "Path.h"
#include "StringReading.h"

namespace foundation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";

// Returns false in every case, so a bool method can end with `return fail(...)`. With code ENOENT,
// "Cannot open" and path /a, the description reads: Cannot open "/a": No such file or directory.
bool fail(Error* error, int code, const std::string& what, const std::string& path) {
  if (error) {
    error->domain = kPosixErrorDomain;
    error->code = code;
    error->localizedDescription = what + " \"" + path + "\": " + std::strerror(code);
    error->userInfo = Dictionary{{"NSFilePath", Value(path)}};
  }
  return false;
}

bool fail(Error* error, const std::error_code& code, const std::string& what, const std::string& path) {
  // A zero value becomes EIO, so a failure is never reported with the code that means success.
  return fail(error, code.value() ? code.value() : EIO, what, path);
}

std::optional<std::string> absoluteEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  // An empty setting fails this test too, since its first character is the terminating NUL.
  if (value && value[0] == '/') return std::string(value);
  return std::nullopt;
}

// A folder from an XDG setting, or the home folder plus `fallback` when the setting is unset
// or relative (relative settings are to be ignored).
std::optional<std::string> xdgDirectory(const char* setting, const char* fallback) {
  if (auto path = absoluteEnvironmentPath(setting)) return path;
  auto home = FileManager::homeDirectory();
  if (!home) return std::nullopt;
  return Path::appendingPathComponent(*home, fallback);
}

// `write` may accept only part of the range: if it takes 4 of 10 bytes, the next round starts 4
// bytes on with 6 left. On false, errno still holds the reason, which the caller reads.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Opens a new, uniquely named file beside `path`. The kernel applies the umask to 0666.
int createTemporarySibling(const std::string& path, std::string& temporaryPath) {
  // One generator per thread needs no lock, and seeding happens once in each thread.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // The file has to be in the target's own folder because `rename` cannot cross file systems.
  const std::string folder = Path::deletingLastPathComponent(path);
  const std::string stem = "." + Path::lastPathComponent(path) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    temporaryPath = Path::appendingPathComponent(folder.empty() ? "." : folder, stem + suffix);
    // O_EXCL makes the call fail with EEXIST when the name is taken, even by a symbolic link, so
    // an existing file is never opened here.
    const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name collision is worth another attempt; other errors go back at once with errno
    // intact.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool FileManager::exists(const std::string& path) {
  struct stat info;
  // Also false when `stat` fails for another reason, such as a parent folder that may not be
  // searched.
  return ::stat(path.c_str(), &info) == 0;
}

bool FileManager::isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileManager::createDirectory(const std::string& path, Error* error) {
  std::error_code code;
  fs::create_directories(path, code);
  // The outcome is judged by what is on disk, so a folder made meanwhile by another process counts
  // as success.
  if (isDirectory(path)) return true;
  return fail(error, code ? code : std::make_error_code(std::errc::not_a_directory), "Cannot create folder", path);
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path, Error* error) {
  std::error_code code;
  fs::directory_iterator entries(path, code);
  if (code) {
    fail(error, code, "Cannot list folder", path);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : entries) names.push_back(entry.path().filename().string());
  return names;
}

bool FileManager::removeItem(const std::string& path, Error* error) {
  std::error_code code;
  const auto removed = fs::remove_all(path, code);
  if (code) return fail(error, code, "Cannot remove", path);
  // `remove_all` reports a missing path as zero removals without an error, so that case gets its
  // own code.
  if (removed == 0) return fail(error, ENOENT, "Cannot remove", path);
  return true;
}

bool FileManager::copyItem(const std::string& source, const std::string& destination, Error* error) {
  std::error_code code;
  const fs::file_status sourceStatus = fs::symlink_status(source, code);
  if (code || !fs::exists(sourceStatus)) return fail(error, code ? code.value() : ENOENT, "Cannot copy", source);
  // The link itself is examined, so a dangling link at the destination also counts as existing.
  if (fs::exists(fs::symlink_status(destination, code))) return fail(error, EEXIST, "Cannot copy to", destination);
  // A folder copied into itself would grow for as long as the copy runs.
  if (fs::is_directory(sourceStatus)) {
    // The trailing slash limits the match to whole components: copying /a/b to /a/b/c is refused,
    // to /a/bc is not.
    const std::string from = fs::canonical(source, code).string() + "/";
    // The weak form is needed because the destination does not exist yet.
    const std::string to = fs::weakly_canonical(destination, code).string();
    if (!code && to.starts_with(from)) return fail(error, EINVAL, "Cannot copy a folder into itself:", destination);
  }
  fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
  if (code) return fail(error, code, "Cannot copy to", destination);
  return true;
}

std::optional<Data> FileManager::readFile(const std::string& path, Error* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, errno, "Cannot open", path);
    return std::nullopt;
  }
  Data bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      // Saved first, as `close` may overwrite errno.
      const int code = errno;
      ::close(fd);
      fail(error, code, "Cannot read", path);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  ::close(fd);
  // An empty file gives an empty `Data`, distinct from the empty optional of a failure.
  return bytes;
}

std::optional<std::string> FileManager::readTextFile(const std::string& path, Error* error) {
  auto bytes = readFile(path, error);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!isValidUtf8(text)) {
    fail(error, EILSEQ, "Not UTF-8 text", path);
    return std::nullopt;
  }
  return text;
}

bool FileManager::writeAtomically(const std::string& path, const Data& bytes, Error* error) {
  std::string temporaryPath;
  const int fd = createTemporarySibling(path, temporaryPath);
  if (fd < 0) return fail(error, errno, "Cannot create a temporary file for", path);

  struct stat existing;
  // The mask drops the file type bits: 0100640 becomes 0640. When `path` does not exist, the mode
  // from creation stays.
  if (::stat(path.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);

  // The data must be on disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temporaryPath.c_str());
    return fail(error, code, "Cannot write", path);
  }
  // A failed `close` skips the rename, so up to this point every failure leaves the old file
  // untouched.
  if (::close(fd) != 0 || ::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporaryPath.c_str());
    return fail(error, code, "Cannot write", path);
  }
  // The rename itself is only durable once the folder's entry is on disk.
  const std::string folder = Path::deletingLastPathComponent(path);
  const int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open the folder does not change the result, since the new content is already in
  // place.
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return true;
}

bool FileManager::writeAtomically(const std::string& path, std::string_view text, Error* error) {
  return writeAtomically(path, Data(text.begin(), text.end()), error);
}

std::optional<std::string> FileManager::homeDirectory() {
  if (auto home = absoluteEnvironmentPath("HOME")) return home;
  std::vector<char> buffer(16 * 1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  // A user without an entry gives a zero result with `found` null, hence both tests. `pw_dir`
  // points into `buffer`, so it is copied into a string before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

std::optional<std::string> FileManager::applicationSupportDirectory() {
  return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

std::optional<std::string> FileManager::configurationDirectory() { return xdgDirectory("XDG_CONFIG_HOME", ".config"); }

std::string FileManager::temporaryDirectory() { return absoluteEnvironmentPath("TMPDIR").value_or("/tmp"); }

}  // namespace foundation
